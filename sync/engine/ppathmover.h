// The reply handler of a move or rename of a remote path; also the handler of an inner
// move, which renames the item that blocked another request.
#pragma once

#include "psyncrequests.h"

#include "pftperrorhelper.h"

#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace PSync {

class PPathMover : public QObject, public PftpErrorHelper
{
    Q_OBJECT

public:
    PPathMover(QNetworkReply *reply, const PSyncMoveRequest &request);
    ~PPathMover() override;

    bool succeeded() const { return m_succeeded; }
    PSyncMoveRequest request() const { return m_request; }

    bool retryRequest(QNetworkAccessManager *manager) override;
    void abandonRequest() override;
    QString requestDescription() const override;

public slots:
    void finishedPost();

signals:
    void completed();

private:
    PSyncMoveRequest m_request;
    QPointer<QNetworkReply> m_reply;
    bool m_succeeded = false;
};

}
