// The reply handler of a restore of a deleted remote folder.
#pragma once

#include "psyncrequests.h"

#include "pftperrorhelper.h"

#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace PSync {

class PPathRestorer : public QObject, public PftpErrorHelper
{
    Q_OBJECT

public:
    PPathRestorer(QNetworkReply *reply, const PSyncPostPathRequest &request);
    ~PPathRestorer() override;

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
    bool m_succeeded = false;
    QPointer<QNetworkReply> m_reply;
    PSyncPostPathRequest m_request;
};

}
