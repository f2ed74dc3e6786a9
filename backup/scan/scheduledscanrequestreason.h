// Why the backup scheduler asks the user about a scan. The reason chooses the question's
// texts, travels back with the answer and chooses the stored choice that the answer updates.
#pragma once

#include <QMetaType>

namespace Pn {
enum ScheduledScanRequestReason {
    InvalidReason = 0,
    IncompleteUpload = 1,
    AddedNewMountPointWhileScheduled = 2,
    MissedScanXTimesNoDuration = 3,
    MissedScanDueToDisconnectedMp = 4,
};
}
Q_DECLARE_METATYPE(Pn::ScheduledScanRequestReason)
