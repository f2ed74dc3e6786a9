/*
 * Fills the kept share request from the reply, with id and web address on success or an error text
 * on failure, and mirrors its outcome in the base class's result.
 */
#include "psharefolderparser.h"

#include "sharereplies.h"

#include "pnservererror.h"
#include "plog.h"

#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *shareParserLog = plog::logger("PShareFolderParser");
}

PShareFolderParser::PShareFolderParser(QNetworkReply *reply, const PSyncShareRequest &request, QObject *parent)
    : PReplyHandler(reply), m_request(request)
{
    // The base constructor takes only the reply, so the parent is set afterwards.
    setParent(parent);
}

void PShareFolderParser::judgeReply(QNetworkReply *reply)
{
    // Read once, up front, because both branches may parse it and a second readAll() would return
    // nothing.
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        m_request.succeeded = false;
        // A 409 gets a fixed text without parsing the body; other errors use the message the
        // service sent.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 409) {
            m_request.errorText = QStringLiteral("Already shared");
        } else {
            QXmlStreamReader reader(body);
            m_request.errorText = PNServerError(&reader).message();
        }
        shareParserLog->trace("Got FAIL for share %1", m_request.remotePath);
    } else {
        const ShareFolderResult result = ShareFolderResult::read(body);
        m_request.succeeded = true;
        m_request.shareId = result.uuid;
        m_request.webUrl = result.url;
    }
    m_succeeded = m_request.succeeded;
}

}
