/*
 * Judges the reply to a copy by hash: success takes both HTTP status 200 and a body whose file is
 * in state COMPLETED. Otherwise the reason is logged and m_succeeded stays untouched.
 */
#include "phashposter.h"

#include "pnfile.h"
#include "plog.h"

#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *hashLog = plog::logger("PPathPoster");
}

void PHashPoster::judgeReply(QNetworkReply *reply)
{
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        QXmlStreamReader reader(reply->readAll());
        const PNFile file(&reader);
        if (file.state() == QLatin1String("COMPLETED"))
            m_succeeded = true;
        else
            hashLog->error("Failed to post hash or something");
    } else {
        hashLog->trace("Failed cphash %1", m_request.remotePath);
    }
}

}
