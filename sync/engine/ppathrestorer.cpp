/*
 * Judges the reply to a folder restore by its body as well as its HTTP status; unlike the create
 * handler it asks for no inner move.
 */
#include "ppathrestorer.h"

#include "pathreply.h"

#include "pnservererror.h"
#include "plog.h"

#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *restorerLog = plog::logger("PPathRestorer");
}

void PPathRestorer::judgeReply(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        // Success needs both answers: the folder is no longer deleted and the reply lists no
        // content. Otherwise m_succeeded is left unset.
        const PathReply answer = PathReply::scan(reply->readAll());
        if (answer.deleted)
            restorerLog->error("Still deleted %1", m_request.remotePath);
        else if (!answer.listsContent)
            m_succeeded = true;
    } else if (!noteAuthOrLockError(reply)) {
        m_succeeded = false;
        QXmlStreamReader reader(reply->readAll());
        const PNServerError error(&reader);
        restorerLog->error("Error restoring path %1", error.message());
    }
}

QString PPathRestorer::requestDescription() const
{
    return QStringLiteral("RestorePath %1").arg(m_request.localPath);
}

}
