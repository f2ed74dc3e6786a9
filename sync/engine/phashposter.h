// The reply handler of a copy by hash: the service makes a file from content it already
// holds. Never parked: a refusal simply fails.
#pragma once

#include "preplyhandler.h"
#include "psyncrequests.h"

namespace PSync {

class PHashPoster : public PRequestReplyHandler<PReplyHandler, PSyncPostHashRequest>
{
    Q_OBJECT

public:
    using PRequestReplyHandler::PRequestReplyHandler;

protected:
    void judgeReply(QNetworkReply *reply) override;
};

}
