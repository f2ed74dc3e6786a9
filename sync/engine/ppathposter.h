// The reply handler of a create-folder request. A folder the service holds as deleted, or
// an item of that name in the way, is moved aside first (an inner move).
#pragma once

#include "psyncrequests.h"

#include "pftperrorhelper.h"

#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace PSync {

class PPathPoster : public QObject, public PftpErrorHelper
{
    Q_OBJECT

public:
    PPathPoster(QNetworkReply *reply, const PSyncPostPathRequest &request);
    ~PPathPoster() override;

    bool succeeded() const { return m_succeeded; }
    PSyncPostPathRequest request() const { return m_request; }

    bool retryRequest(QNetworkAccessManager *manager) override;
    void abandonRequest() override;
    QString requestDescription() const override;

public slots:
    void finishedPost();

signals:
    void completed();

private:
    void release(QNetworkReply *reply);

    bool m_succeeded = false;
    QPointer<QNetworkReply> m_reply;
    PSyncPostPathRequest m_request;
};

}
