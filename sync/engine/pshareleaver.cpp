/*
 * Turns the reply to an unshare or leave request into a success flag and, on failure, an error
 * text. An error reply is first offered to noteAuthOrLockError(), and only when that declines it
 * is the body parsed for the service's message. A reply without an error is parsed as one share
 * entry, which decides the outcome of an unshare but not of a leave.
 */
#include "pshareleaver.h"

#include "sharereplies.h"

#include "pnservererror.h"
#include "plog.h"

#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *leaverLog = plog::logger("PShareClearer");
}

PShareLeaver::PShareLeaver(QNetworkReply *reply, const PSyncClearShareRequest &request, const QString &localRoot,
                           const QString &remoteRoot, QObject *parent)
    : PRetryableReplyHandler(reply), m_request(request), m_localRoot(localRoot), m_remoteRoot(remoteRoot)
{
    setParent(parent);
}

void PShareLeaver::judgeReply(QNetworkReply *reply)
{
    // Reading empties the reply, so the body is taken once here for the parsers and the trace at
    // the end.
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool outcome = false;
    if (reply->error() != QNetworkReply::NoError) {
        if (!noteAuthOrLockError(reply)) {
            QXmlStreamReader reader(body);
            const PNServerError error(&reader);
            m_errorText = error.message();
            leaverLog->error("Could not unshare folder %2 %1", m_errorText, error.code());
        }
    } else {
        QXmlStreamReader reader(body);
        // Skips the XML declaration and whatever else precedes the root element. An empty or
        // malformed body ends the loop through atEnd().
        while (!reader.atEnd() && !reader.isStartElement())
            reader.readNext();
        const ShareEntry entry = ShareEntry::read(&reader, m_localRoot);
        if (m_request.unshare) {
            outcome = entry.operationType.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0
                && entry.operationText.compare(QLatin1String("SUCCESS"), Qt::CaseInsensitive) == 0;
            leaverLog->trace(outcome ? "Share was removed as requested" : "Not deleted ... WTF?");
        } else {
            // A leave counts as done on any reply without an error, whatever the entry says.
            outcome = true;
            leaverLog->trace("Not deleted but left?");
        }
    }
    leaverLog->trace("GOT RESP %1 %2", status, QString::fromUtf8(body));
    m_request.succeeded = outcome;
    m_succeeded = outcome;
}

bool PShareLeaver::retryRequest(QNetworkAccessManager *)
{
    return false;
}

QString PShareLeaver::requestDescription() const
{
    return QStringLiteral("ClearShare %1").arg(m_request.toString());
}

}
