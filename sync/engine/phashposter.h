// The reply handler of a copy by hash: the service makes a file from content it already
// holds. Never parked: a refusal simply fails.
#pragma once

#include "psyncrequests.h"

#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace PSync {

class PHashPoster : public QObject
{
    Q_OBJECT

public:
    PHashPoster(QNetworkReply *reply, const PSyncPostHashRequest &request);
    ~PHashPoster() override;

    bool succeeded() const { return m_succeeded; }
    PSyncPostHashRequest request() const { return m_request; }

public slots:
    void finishedPost();

signals:
    void completed();

private:
    bool m_succeeded = false;
    QPointer<QNetworkReply> m_reply;
    PSyncPostHashRequest m_request;
};

}
