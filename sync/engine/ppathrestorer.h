// The reply handler of a restore of a deleted remote folder.
#pragma once

#include "preplyhandler.h"
#include "psyncrequests.h"

namespace PSync {

class PPathRestorer : public PRequestReplyHandler<PRetryableReplyHandler, PSyncPostPathRequest>
{
    Q_OBJECT

public:
    using PRequestReplyHandler::PRequestReplyHandler;

    QString requestDescription() const override;

protected:
    void judgeReply(QNetworkReply *reply) override;
};

}
