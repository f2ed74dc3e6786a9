/*
 * Takes a reply from watch() through finishedPost() to the subclass's judgeReply() and a queued
 * completed(). A retry puts a new reply in the same place and goes through the same steps.
 */
#include "preplyhandler.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace PSync {

PReplyHandler::PReplyHandler(QNetworkReply *reply)
{
    watch(reply);
}

PReplyHandler::~PReplyHandler()
{
    if (m_reply)
        m_reply->deleteLater();
}

void PReplyHandler::finishedPost()
{
    QNetworkReply *reply = m_reply;
    // A direct call has no sender and so does nothing.
    if (!reply || reply != sender())
        return;
    judgeReply(reply);
    m_reply = nullptr;
    // Deleted later because this slot runs inside the reply's own finished() signal.
    reply->deleteLater();
    announceCompletedLater();
}

void PReplyHandler::watch(QNetworkReply *reply)
{
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &PReplyHandler::finishedPost);
}

void PReplyHandler::announceCompletedLater()
{
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

bool PRetryableReplyHandler::retryRequest(QNetworkAccessManager *manager)
{
    return resend(manager, freshFailedRequest());
}

void PRetryableReplyHandler::abandonRequest()
{
    resetErrorState();
    // Set before the queued signal, so its receiver reads a failure.
    m_succeeded = false;
    announceCompletedLater();
}

bool PRetryableReplyHandler::resend(QNetworkAccessManager *manager, const QNetworkRequest &request)
{
    resetErrorState();
    watch(manager->post(request, QByteArray()));
    return true;
}

}
