/*
 * Judges the reply to a folder creation, where both a successful reply and an error can lead to an
 * inner move.
 */
#include "ppathposter.h"

#include "innermove.h"
#include "pathreply.h"

#include "pnservererror.h"
#include "plog.h"

#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *posterLog = plog::logger("PPathPoster");
}

void PPathPoster::judgeReply(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        // An HTTP success can still describe a deleted folder. m_succeeded then keeps its value
        // and the inner move is asked for, with the item type fixed to folder since this request
        // creates nothing else.
        const PathReply answer = PathReply::scan(reply->readAll());
        if (answer.deleted)
            moveDirRequest(this, true, m_request.localPath, m_request.remotePath, reply->request());
        else
            m_succeeded = true;
    } else if (!noteAuthOrLockError(reply)) {
        m_succeeded = false;
        QXmlStreamReader reader(reply->readAll());
        const PNServerError error(&reader);
        if (isUniquePathException(error)) {
            posterLog->trace("Unique exception for path %1", m_request.remotePath);
            moveDirRequest(this, true, m_request.localPath, m_request.remotePath, reply->request());
        }
    }
}

QString PPathPoster::requestDescription() const
{
    return QStringLiteral("PostPath %1").arg(m_request.localPath);
}

}
