// The reply handler of a delete of a remote file or folder. A path the service no longer
// holds (404) counts as deleted.
#pragma once

#include "preplyhandler.h"
#include "psyncrequests.h"

namespace PSync {

class PPathDeleter : public PRequestReplyHandler<PRetryableReplyHandler, PSyncDeleteRequest>
{
    Q_OBJECT

public:
    using PRequestReplyHandler::PRequestReplyHandler;

    bool retryRequest(QNetworkAccessManager *manager) override;
    QString requestDescription() const override;

protected:
    void judgeReply(QNetworkReply *reply) override;
};

}
