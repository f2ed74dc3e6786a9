// What the sync request client's reply handlers share: the one reply a handler watches,
// the result its creator reads after completed(), and the release of the reply with a
// queued completed(), so that every completion is an event of its own. Handlers whose
// refused request can be parked and sent again add the error helper.
#pragma once

#include "pftperrorhelper.h"

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace PSync {

class PReplyHandler : public QObject
{
    Q_OBJECT

public:
    // The reply's finished() reaches finishedPost(); the reply stays its manager's child.
    explicit PReplyHandler(QNetworkReply *reply);
    // A reply still held (released before it finished) goes with the handler.
    ~PReplyHandler() override;

    bool succeeded() const { return m_succeeded; }

public slots:
    // Judges the reply, then forgets it, deletes it later and announces completed(). A
    // reply of an earlier try is ignored.
    void finishedPost();

signals:
    void completed();

protected:
    // The handler's own reading of its finished reply: the result and what is to follow.
    virtual void judgeReply(QNetworkReply *reply) = 0;
    // Holds the reply in place of the earlier one and routes its finished().
    void watch(QNetworkReply *reply);
    void announceCompletedLater();

    bool m_succeeded = false;

private:
    QPointer<QNetworkReply> m_reply;
};

class PRetryableReplyHandler : public PReplyHandler, public PftpErrorHelper
{
    Q_OBJECT

public:
    using PReplyHandler::PReplyHandler;

    // POST of the failed request again, empty body, with the current identity's headers.
    bool retryRequest(QNetworkAccessManager *manager) override;
    // Clears the refusal and the result, and announces completed().
    void abandonRequest() override;

protected:
    // Clears the refusal and posts the request with an empty body as the reply to watch.
    bool resend(QNetworkAccessManager *manager, const QNetworkRequest &request);
};

// A handler that keeps the request record it answers, for its creator to read back.
template <typename Handler, typename Request>
class PRequestReplyHandler : public Handler
{
public:
    PRequestReplyHandler(QNetworkReply *reply, const Request &request) : Handler(reply), m_request(request) {}

    Request request() const { return m_request; }

protected:
    const Request m_request;
};

}
