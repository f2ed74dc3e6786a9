// The state of one backup folder as its managed mountpoints keep it. Only these values are
// ever assigned; the scan manager aborts a folder's scans when it sees MountpointDeleting.
#pragma once

#include <QMetaType>

namespace Pn {

enum MountpointState {
    MountpointNew = 0,       // just constructed
    MountpointReady = 1,     // loaded from, or inserted into, the database
    MountpointCreated = 3,   // registered on the service
    MountpointCounting = 4,  // a scan counts the folder (its totals were zeroed)
    MountpointDeleting = 8,  // the user deletes the folder: updates stop
};

}

Q_DECLARE_METATYPE(Pn::MountpointState)
