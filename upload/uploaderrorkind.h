// The result kind of one upload attempt: every finished upload is reported with one, and the
// per-folder error tallies count by it.
#pragma once

#include <QMetaType>
#include <QString>

namespace Pn {

enum UploadError {
    AccountLocked = 0,
    AuthError = 1,
    NoError = 2,
    CapacityError = 3,
    OtherError = 4,
    ExcludedError = 5,
    MissingFileError = 6,
    LockedFileError = 7,
    MountpointDeletedError = 8,
    PausedError = 9,
    Quitting = 10,
    ScheduleChangeError = 11,
    InvalidError = 12,
    FakedError = 13,
    // Not an upload's: a scan passed the entry over, its name not being UTF-8.
    UnreadableNameError = 14,
};

}

// The text shown beside a failed file; values outside the enumeration read "Invalid Error".
QString uploadErrorName(Pn::UploadError error);

Q_DECLARE_METATYPE(Pn::UploadError)
