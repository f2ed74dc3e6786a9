// Values that cross into and out of the sync controller by queued calls.
#pragma once

// The sync state record is the sync store's (a row of pnt_states). Spelled as a path because
// the tray reads this header without linking the store.
#include "../store/psyncstate.h"

#include <QMetaType>
#include <QString>

namespace PSync {

// The answer to a sync set-up request.
struct SetupResponse
{
    bool ok = false;
    QString localPath;
    QString remotePath;
};

}

namespace PError {

// A shell or tray command that failed.
struct Error
{
    int code = 0;
    QString text;
};

}

Q_DECLARE_METATYPE(PSync::SetupResponse)
Q_DECLARE_METATYPE(PError::Error)
