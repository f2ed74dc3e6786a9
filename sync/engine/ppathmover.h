// The reply handler of a move or rename of a remote path; also the handler of an inner
// move, which renames the item that blocked another request.
#pragma once

#include "preplyhandler.h"
#include "psyncrequests.h"

namespace PSync {

class PPathMover : public PRequestReplyHandler<PRetryableReplyHandler, PSyncMoveRequest>
{
    Q_OBJECT

public:
    using PRequestReplyHandler::PRequestReplyHandler;

    bool retryRequest(QNetworkAccessManager *manager) override;
    void abandonRequest() override;
    QString requestDescription() const override;

protected:
    void judgeReply(QNetworkReply *reply) override;
};

}
