// Values that cross into and out of the sync controller by queued calls.
#pragma once

// The sync state record is the sync store's (a row of pnt_states). Spelled as a path because
// the tray reads this header without linking the store.
#include "psyncstate.h"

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

// A shell or tray command that failed in a way the user must see; the tray shows the message.
struct Error
{
    enum Source : qint32 {
        Sync = 0,
        Sharer = 1,
    };

    qint32 code = Sync;
    QString message; // translated

    Error() = default;
    Error(qint32 errorCode, const QString &text) : code(errorCode), message(text) {}

    // For logs: "Error from Sharer - Message ...".
    QString toString() const
    {
        const QString source = code == Sync ? QStringLiteral("Sync") : code == Sharer ? QStringLiteral("Sharer") : QString();
        return QStringLiteral("Error from %1 - Message %2").arg(source, message);
    }
};

}

Q_DECLARE_METATYPE(PSync::SetupResponse)
Q_DECLARE_METATYPE(PError::Error)
