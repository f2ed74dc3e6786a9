/*
 * Ties an object to a network reply so that the reply's errors reach one shared debug logger.
 */
#include "downloadqueueparseritem.h"

#include "plog.h"

namespace {

plog::Logger *listingReplyLog()
{
    static plog::Logger *const log = plog::logger("PDLParser");
    return log;
}

}

downloadQueueParserItem::downloadQueueParserItem(QNetworkReply *reply)
    : QObject(reply)
    , m_reply(reply)
{
    // A null reply leaves the item without parent or connection.
    if (reply)
        connect(reply, &QNetworkReply::errorOccurred, this, &downloadQueueParserItem::error);
}

void downloadQueueParserItem::error(QNetworkReply::NetworkError)
{
    listingReplyLog()->debug("NETWORKERROR %1", m_reply ? m_reply->errorString() : QString());
}
