/*
 * Judges the reply to a delete and, after a refusal, posts the same delete again through the base
 * class's resend().
 */
#include "ppathdeleter.h"

#include "plog.h"
#include "requestidentity.h"

#include <QNetworkReply>

namespace PSync {

namespace {
auto *deleterLog = plog::logger("PPathDeleter");
}

void PPathDeleter::judgeReply(QNetworkReply *reply)
{
    deleterLog->trace("POST(%2) %1", loggedUrl(reply->url()),
                      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    const QNetworkReply::NetworkError error = reply->error();
    // Any other error leaves m_succeeded false, and the helper notes whether it was a refusal that
    // can be retried.
    if (error == QNetworkReply::NoError || error == QNetworkReply::ContentNotFoundError)
        m_succeeded = true;
    else
        noteAuthOrLockError(reply);
}

bool PPathDeleter::retryRequest(QNetworkAccessManager *manager)
{
    // Taken before resend(), which resets the error state.
    const QNetworkRequest request = freshFailedRequest();
    deleterLog->trace("POST %1", loggedUrl(request.url()));
    return resend(manager, request);
}

QString PPathDeleter::requestDescription() const
{
    return QStringLiteral("DeletePath %1").arg(m_request.localPath);
}

}
