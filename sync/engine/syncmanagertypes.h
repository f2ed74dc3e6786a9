// Values that cross into and out of the sync controller by queued calls.
#pragma once

#include <QMetaType>
#include <QString>

namespace PSync {

// The sync engine's state as the tray and the shell see it.
struct PSyncState
{
    int state = 0;
    qint64 files = 0;
    qint64 bytes = 0;
};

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

Q_DECLARE_METATYPE(PSync::PSyncState)
Q_DECLARE_METATYPE(PSync::SetupResponse)
Q_DECLARE_METATYPE(PError::Error)
