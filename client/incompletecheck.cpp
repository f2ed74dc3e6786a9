/*
 * start() sends one GET and arms a request timer, next to the timeout kept by the base class.
 * Either one aborts the reply, and the abort comes back through finishedNetwork() as a cancelled
 * request, so success, failure and timeout share one exit. That slot stops both timers, parses the
 * body into an IncompleteList, emits the affected files and then emits finished(). failed() and
 * errorText() are settled by then.
 */
#include "incompletecheck.h"

#include "notificationcenter.h"
#include "requestidentity.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QDebug>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace PFTP {

namespace {
auto *icLog = plog::logger("IC");
}

IncompleteList::IncompleteList(QXmlStreamReader *reader)
{
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (!reader->isStartElement() || reader->name() != QLatin1String("file"))
            continue;
        // Read before the reader is handed to PNFile, because attributes() describes only the
        // element the reader currently stands on.
        const QString name = reader->attributes().value(QLatin1String("name")).toString();
        PNFile file(reader);
        if (!file.hasValidRevision())
            continue;
        file.setName(name);
        m_files.append(file);
    }
    // Files read before an error stay in the list, so callers must check parseError() first;
    // finishedNetwork() then reports none of them.
    m_parseError = reader->hasError();
    m_parseErrorText = reader->errorString();
}

IncompleteCheck::IncompleteCheck(const QString &path, QNetworkAccessManager *manager, const QString &webHost,
                                 int timeoutMs, int requestTimeoutMs)
    : PHttpTimeout(timeoutMs),
      m_path(path),
      m_manager(manager),
      m_webHost(webHost.isEmpty() ? wl_tovena::instance()->webHost() : webHost)
{
    m_requestTimer.setSingleShot(true);
    m_requestTimer.setInterval(requestTimeoutMs);
    connect(&m_requestTimer, &QTimer::timeout, this, &IncompleteCheck::timeout);
}

IncompleteCheck::~IncompleteCheck()
{
    // deleteLater() rather than delete, since this object may be destroyed while the reply is
    // still emitting a signal.
    if (m_reply)
        m_reply->deleteLater();
}

bool IncompleteCheck::start()
{
    if (!m_manager)
        return false;
    QStringList segments{RequestIdentity::current().user()};
    // Empty parts are dropped, so "/a//b/" adds just "a" and "b" after the user segment.
    segments += m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QUrl url = serviceUrl(QStringLiteral("https://%1/pfs").arg(m_webHost), segments,
                                {{QStringLiteral("mode"), QStringLiteral("ic")}});
    QNetworkRequest request(url);
    RequestIdentity::current().addHeaders(request);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &IncompleteCheck::finishedNetwork);
    icLog->trace("Started %1", url.toString());
    m_requestTimer.start();
    return true;
}

void IncompleteCheck::finishedNetwork()
{
    // Only the current reply's signal is accepted; a direct call or an already handled reply is
    // ignored.
    QNetworkReply *reply = m_reply;
    if (!reply || reply != sender())
        return;
    // Cleared first, so neither timeout can abort a finished reply and a second signal finds
    // nothing to do.
    m_reply = nullptr;
    stopTimeout();
    m_requestTimer.stop();
    // An aborted reply is closed, and reading from a closed device would only produce a warning.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const QNetworkReply::NetworkError error = reply->error();
    // Cancellation is kept apart from other errors: it says nothing about the account, so the lock
    // and authentication flags stay untouched.
    if (error == QNetworkReply::OperationCanceledError) {
        icLog->warn("Request timed out");
        m_failed = true;
        m_errorText = reply->errorString();
    } else if (error != QNetworkReply::NoError) {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 423)
            setAccountLocked(true);
        if (error == QNetworkReply::AuthenticationRequiredError)
            setAuthFailed(true);
        m_failed = true;
        m_errorText = reply->errorString();
    } else {
        QXmlStreamReader reader(body);
        const IncompleteList list(&reader);
        if (list.parseError()) {
            m_failed = true;
            m_errorText = list.parseErrorText();
        } else {
            const QList<PNFile> files = list.files();
            if (!files.isEmpty())
                icLog->trace("Found %1 files", files.size());
            for (const PNFile &file : files) {
                const QString state = file.state();
                // Files in any other state are skipped.
                if (state == QLatin1String("CORRUPT") || state == QLatin1String("INCOMPLETE"))
                    emit addedFile(&file);
            }
        }
    }
    reply->deleteLater();
    // Emitted last, when the result is complete and no member is needed any more.
    emit finished();
}

void IncompleteCheck::Timeout()
{
    if (m_reply) {
        icLog->trace("Aborting %1", m_reply->url().toString());
        // abort() emits the reply's finished signal at once, so finishedNetwork() has run and
        // m_reply is null when it returns.
        m_reply->abort();
    }
}

void IncompleteCheck::timeout()
{
    // While authentication is blocked, a slow reply is no sign of a dead connection, so it is not
    // aborted.
    if (Account::NotificationCenter::instance()->isAuthBlocked()) {
        qDebug() << "timeout when authred";
        return;
    }
    if (m_reply) {
        icLog->warn("Timeout %1", m_reply->url().toString());
        m_reply->abort();
    }
}

bool IncompleteCheck::retryRequest(QNetworkAccessManager *)
{
    return true;
}

void IncompleteCheck::abandonRequest()
{
    // Queued, so listeners hear of the end only after the caller has returned.
    QMetaObject::invokeMethod(this, "finished", Qt::QueuedConnection);
}

QString IncompleteCheck::requestDescription() const
{
    return QStringLiteral("IncompleteCheckNet");
}

}
