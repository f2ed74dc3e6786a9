/*
 * Sends the create request and reduces its reply to m_failed and m_errorText, which are set before
 * finished() is emitted. startSlot() builds and posts the request, networkFinished() judges the
 * reply, and a folder marked deleted goes back through startSlot() with m_restoring set. The
 * manager, its connections and the count of challenges carry over from the first request to the
 * resend, while m_reply is replaced. As the manager may serve other requests, the handlers of its
 * signals first compare the reply with m_reply.
 */
#include "netcreatemountpoint.h"

#include "pnmountpoint.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <atomic>
#include <memory>

namespace {

auto *requestLog = plog::logger("CMPE");

// Shared by all requests; atomic, so that setting it on one thread does not race with a request
// starting on another.
std::atomic<int> s_transferTimeoutMs{netCreateMountpoint::kDefaultTransferTimeoutMs};

const QString kRealm = QStringLiteral("PFTP");
const QString kRestoreQuery = QStringLiteral("?rs=true");

// The first mountPoint element of the body, or none.
std::unique_ptr<PNMountPoint> readMountpoint(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    // The first start element is the root of the document, so a mountPoint is found as the root;
    // another root is skipped with all it holds, and the result is none, as for an empty body.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("mountPoint"))
            return std::make_unique<PNMountPoint>(&reader);
        reader.skipCurrentElement();
    }
    return nullptr;
}

}

netCreateMountpoint::netCreateMountpoint() = default;

netCreateMountpoint::~netCreateMountpoint()
{
    releaseReply();
}

void netCreateMountpoint::setTransferTimeout(int milliseconds)
{
    s_transferTimeoutMs = milliseconds > 0 ? milliseconds : kDefaultTransferTimeoutMs;
}

int netCreateMountpoint::transferTimeout()
{
    return s_transferTimeoutMs;
}

bool netCreateMountpoint::startSlot()
{
    // A manager handed over beforehand is kept; one made here is a child and goes with this
    // object.
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    // startSlot() runs again for a restore. Without this flag each challenge would then arrive
    // twice and count twice against kMaxChallengeAnswers.
    if (!m_managerConnected) {
        m_managerConnected = true;
        connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
                &netCreateMountpoint::authenticationRequired);
        connect(m_manager, &QNetworkAccessManager::sslErrors, this, &netCreateMountpoint::sslErrors);
    }
    // Turns ".../x" into ".../x?rs=true". The test of the ending keeps an address that already has
    // it from being extended and announced again.
    if (m_restoring && !m_url.toString().endsWith(kRestoreQuery)) {
        emit restoring(m_name);
        QUrlQuery query(m_url);
        query.addQueryItem(QStringLiteral("rs"), QStringLiteral("true"));
        m_url.setQuery(query);
    }

    QNetworkRequest request(m_url);
    RequestIdentity::current().addHeaders(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setTransferTimeout(transferTimeout());
    m_reply = m_manager->post(request, QByteArray());
    connect(m_reply, &QNetworkReply::finished, this, &netCreateMountpoint::networkFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &netCreateMountpoint::networkError);

    // A reply that is already over counts as a failed start. It is told by the return value and
    // the error text, without finished(), so the caller has to end the request itself.
    if (!m_reply->isRunning()) {
        requestLog->debug(QStringLiteral("ERROR:: !reply->isRunning() %1"), m_url.toString());
        m_failed = true;
        m_errorText = QCoreApplication::translate("netCreateMountpoint",
                                                  "The connection to %1's servers could not be properly "
                                                  "initialized. There could be something wrong with your "
                                                  "internet connection")
                          .arg(wl_tovena::instance()->productName());
        // Cuts the connections too, so that a late finished() of this reply cannot report a second
        // end.
        releaseReply();
        return false;
    }
    return true;
}

void netCreateMountpoint::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (reply != m_reply)
        return; // another request of a shared manager
    // Not ignored: the reply fails and the create ends with its error text.
    for (const QSslError &error : errors)
        requestLog->debug(QStringLiteral("ERROR::SSL %1"), error.errorString());
}

bool netCreateMountpoint::isServiceHost(const QUrl &url) const
{
    const QUrl service(PNSettings::instance()->baseUrl());
    return url.scheme() == QLatin1String("https") && service.scheme() == QLatin1String("https")
        && url.host().compare(service.host(), Qt::CaseInsensitive) == 0 && url.port(443) == service.port(443);
}

void netCreateMountpoint::authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (reply != m_reply)
        return; // another request of a shared manager
    // Counted before the tests below, so refused challenges use up the allowance as well: the
    // first four may be answered, the fifth leaves the authenticator unfilled. Qt asks again after
    // wrong credentials, and the limit ends that loop.
    ++m_challenges;
    if (m_challenges > kMaxChallengeAnswers)
        return;
    if (authenticator->realm().compare(kRealm, Qt::CaseInsensitive) != 0)
        return;
    // Tests the reply's address, not m_url, because the two differ after a redirect.
    if (!reply || !isServiceHost(reply->url())) {
        requestLog->warn(QStringLiteral("Credentials not sent to %1"), reply ? reply->url().host() : QString());
        return;
    }
    requestLog->debug(QStringLiteral("WARNING:: new credentials asked for %1"), reply->url().toString());
    PNSettings *settings = PNSettings::instance();
    authenticator->setUser(settings->uname());
    authenticator->setPassword(settings->passwd());
}

// Leaves the outcome alone: Qt emits finished() after an error, and networkFinished() sets the
// state there.
void netCreateMountpoint::networkError(QNetworkReply::NetworkError code)
{
    requestLog->debug(QStringLiteral("Network Error %1"), int(code));
}

void netCreateMountpoint::networkFinished()
{
    if (sender() != m_reply)
        requestLog->debug(QStringLiteral("Unknown sender"));
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    if (reply->error() != QNetworkReply::NoError) {
        m_failed = true;
        m_errorText = reply->errorString();
    } else {
        const std::unique_ptr<PNMountPoint> mountpoint = readMountpoint(reply->readAll());
        if (mountpoint && mountpoint->isValid()) {
            m_failed = false;
            m_errorText = QStringLiteral("Success");
        } else if (mountpoint && mountpoint->isDeleted() && m_restoreResends < kMaxRestoreResends) {
            // The first deleted reply finds 0 < 1 and is sent again; the second finds 1 < 1 false
            // and fails in the next branch.
            ++m_restoreResends;
            m_restoring = true;
            releaseReply();
            // Through the event loop, so that this reply's own signals are done with first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // A resend that cannot start has no reply to end it, so finished() is emitted
                    // here; startSlot() has already set the failure.
                    if (!startSlot())
                        emit finished();
                },
                Qt::QueuedConnection);
            return;
        } else if (mountpoint && mountpoint->isDeleted()) {
            m_failed = true;
            m_errorText = QStringLiteral("The backup folder %1 stays deleted on the service").arg(m_name);
        } else {
            m_failed = true;
            // A reply without a usable mountPoint fails with an empty error text, which sets it
            // apart from a network error.
            m_errorText.clear();
        }
    }
    releaseReply();
    emit finished();
}

void netCreateMountpoint::releaseReply()
{
    if (!m_reply)
        return;
    // This may run inside one of the reply's own signals, so the reply is cut off now and deleted
    // later; a direct delete would destroy the sender while it is still emitting.
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = nullptr;
}
