// The reply handler of a create-folder request. A folder the service holds as deleted, or
// an item of that name in the way, is moved aside first (an inner move).
#pragma once

#include "preplyhandler.h"
#include "psyncrequests.h"

namespace PSync {

class PPathPoster : public PRequestReplyHandler<PRetryableReplyHandler, PSyncPostPathRequest>
{
    Q_OBJECT

public:
    using PRequestReplyHandler::PRequestReplyHandler;

    QString requestDescription() const override;

protected:
    void judgeReply(QNetworkReply *reply) override;
};

}
