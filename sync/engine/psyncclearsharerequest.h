// The request that ends the user's part in a share on the service: the owner unshares the
// folder, a member leaves it. Handed to the sync request client's "ClearShare" by queued call
// and carried back by its shareLeaveCompleted with the succeeded flag set by the reply.
#pragma once

#include <QMetaType>
#include <QString>

namespace PSync {

struct PSyncClearShareRequest
{
    QString shareId;
    QString remotePath;
    // Filled in by the request client just before it sends.
    QString token;
    bool unshare = false;
    bool succeeded = false;

    QString toString() const { return QStringLiteral("Path:%1 - ID:%2").arg(remotePath, shareId); }
};

void registerClearShareRequestType();

}

Q_DECLARE_METATYPE(PSync::PSyncClearShareRequest)
