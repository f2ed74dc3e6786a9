/*
 * Judges the reply to a move. When the error body reports a unique-path conflict, it asks through
 * moveDirRequest() for the blocking item to be moved aside, handing over the original request with
 * it.
 */
#include "ppathmover.h"

#include "innermove.h"

#include "pnservererror.h"
#include "requestidentity.h"
#include "plog.h"

#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *moverLog = plog::logger("PPathMover");
}

void PPathMover::judgeReply(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        // The refusal test comes before the body is read: a noted refusal skips the conflict
        // handling, so no inner move is asked for.
        m_succeeded = true;
    } else if (!noteAuthOrLockError(reply)) {
        m_succeeded = false;
        QXmlStreamReader reader(reply->readAll());
        const PNServerError error(&reader);
        if (isUniquePathException(error)) {
            moverLog->trace("Unique exception for path %1", m_request.remoteTo);
            moveDirRequest(this, m_request.isFolder, m_request.localTo, m_request.remoteTo, reply->request());
        }
    }
}

bool PPathMover::retryRequest(QNetworkAccessManager *manager)
{
    // The retry is the same request: an empty body of the same type as the first send.
    QNetworkRequest request = freshFailedRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    moverLog->trace("Move %1 ", loggedUrl(request.url()));
    return resend(manager, request);
}

void PPathMover::abandonRequest()
{
    // Cleared before the base class posts completed(), so the mark is already gone when that
    // signal is delivered.
    clearInnerMovePending();
    PRetryableReplyHandler::abandonRequest();
}

QString PPathMover::requestDescription() const
{
    return QStringLiteral("Move %1 >> %2").arg(m_request.localFrom, m_request.localTo);
}

}
