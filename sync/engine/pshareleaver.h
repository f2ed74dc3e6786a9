// The reply handler of leaving a share (member) or removing it (owner): sets the request's
// succeeded flag from the reply for its creator to take back. A 401 or 423 is only noted;
// the request is not sent again (its creator reports the failure).
#pragma once

#include "preplyhandler.h"
#include "psyncrequests.h"

namespace PSync {

class PShareLeaver : public PRetryableReplyHandler
{
    Q_OBJECT

public:
    PShareLeaver(QNetworkReply *reply, const PSyncClearShareRequest &request, const QString &localRoot,
                 const QString &remoteRoot, QObject *parent = nullptr);

    PSyncClearShareRequest request() const { return m_request; }
    // The service's message of a failed reply; empty otherwise.
    QString errorText() const { return m_errorText; }

    // The form body is not kept, so nothing can be sent again.
    bool retryRequest(QNetworkAccessManager *manager) override;
    QString requestDescription() const override;

protected:
    void judgeReply(QNetworkReply *reply) override;

private:
    PSyncClearShareRequest m_request;
    QString m_localRoot;
    QString m_remoteRoot;
    QString m_errorText;
};

}
