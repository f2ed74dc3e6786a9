/*
 * Supplies login tokens, from a cached one while it is fresh and otherwise by a request to the
 * service. The static functions queue their work to the thread of the registered store. Every
 * attempt goes through startGetToken(), which answers, sends or puts the attempt off with one
 * retry timer. Waiting receivers stay listed through failures and refused credentials until
 * deliverToken() serves them.
 */
#include "ptokenstore.h"

#include "monotonicclock.h"
#include "notificationcenter.h"
#include "ptokenparser.h"
#include "requestidentity.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QAtomicPointer>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace PSync {

namespace {
auto *storeLog = plog::logger("PTokenStore");
QAtomicPointer<PTokenStore> s_instance;
// The last request is taken to lie this far back at construction, so the first ones go
// out at once.
constexpr qint64 kLongAgoMs = 10000LL * 1000;
}

PTokenStore::PTokenStore(QNetworkAccessManager *manager, const QString &webHost, const Timing &timing,
                         MonotonicClock *clock)
    : m_manager(manager),
      m_webHost(webHost.isEmpty() ? wl_tovena::instance()->webHost() : webHost),
      m_timing(timing),
      m_clock(clock ? clock : MonotonicClock::system())
{
    // Queued calls carry a PToken by its type name, which has to be registered for that.
    qRegisterMetaType<PToken>("PToken");
    m_lastRequestMs = m_clock->nowMs() - kLongAgoMs;
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &PTokenStore::startDelayedTimeout);
    // Published last, so that a thread that gets the pointer through instance() sees the members
    // set above.
    s_instance.storeRelease(this);
}

PTokenStore::~PTokenStore()
{
    // Clears the pointer only while it still names this store; a newer one stays registered.
    s_instance.testAndSetOrdered(this, nullptr);
}

PTokenStore *PTokenStore::instance()
{
    return s_instance.loadAcquire();
}

// Without a store the request is dropped silently.
void PTokenStore::requestToken()
{
    if (PTokenStore *store = instance())
        QMetaObject::invokeMethod(store, "getToken", Qt::QueuedConnection);
}

void PTokenStore::requestTokenAsync(QObject *receiver)
{
    if (PTokenStore *store = instance())
        QMetaObject::invokeMethod(store, "getTokenAsync", Qt::QueuedConnection, Q_ARG(QObject *, receiver));
}

void PTokenStore::invalidateToken(const PToken &token)
{
    if (PTokenStore *store = instance())
        QMetaObject::invokeMethod(store, "invalidateTokenPrivate", Qt::QueuedConnection, Q_ARG(PToken, token));
}

void PTokenStore::startGetToken()
{
    const qint64 now = m_clock->nowMs();
    // A fresh token is answered at once and neither uses up the allowance nor counts as a request.
    if (m_token.isValid() && now - m_tokenArrivedMs <= m_timing.cacheMs) {
        deliverToken(m_token);
        return;
    }
    const qint64 sinceLast = now - m_lastRequestMs;
    // With the counter at 1, one call drops it to 0 and may pass at once; the next drops it to -1,
    // and from then on the spacing applies. Each call that gets past the cache counts, even if it
    // sends nothing.
    if (m_unspacedRequests >= 0) // below zero it only says "used up"
        --m_unspacedRequests;
    if (m_unspacedRequests < 0 && sinceLast < m_timing.spacingMs) {
        // With a spacing of 10000 ms and 4000 ms gone, the retry comes in 6000 ms. One already
        // pending will serve this caller too, so its timer is not restarted.
        if (!m_retryPending)
            scheduleRetry(m_timing.spacingMs - sinceLast);
        return;
    }
    const QUrl url = serviceUrl(QStringLiteral("https://") + m_webHost,
                                {QStringLiteral("rest"), QStringLiteral("token"), RequestIdentity::current().user(),
                                 QStringLiteral("createToken")});
    if (!url.isValid()) {
        // No user name yet: nothing to ask for now. While someone waits, the store looks
        // again later; the receivers themselves give up after their own time-out.
        storeLog->warn("No user for a token request");
        // Drops receivers that have been destroyed, so that they do not keep the retries going.
        m_receivers.removeAll(QPointer<QObject>());
        if (!m_receivers.isEmpty() && !m_retryPending)
            scheduleRetry(m_timing.retryMs);
        return;
    }
    QNetworkRequest request(url);
    RequestIdentity::current().addHeaders(request);
    auto *parser = new PTokenParser(m_manager->get(request), m_timing.parserTimeoutMs);
    m_current = parser;
    connect(parser, &PTokenParser::completed, this, &PTokenStore::getTokenFinishedPrivate);
    // Set only when a request really goes out, so attempts that were put off do not lengthen the
    // spacing.
    m_lastRequestMs = now;
    m_retryPending = false;
    // This request takes the place of a pending retry, which would otherwise send another one.
    m_retryTimer.stop();
}

void PTokenStore::getTokenAsync(QObject *receiver)
{
    // Listed first, because a cached token is delivered inside the next call.
    m_receivers.append(QPointer<QObject>(receiver));
    startGetToken();
}

void PTokenStore::getToken()
{
    startGetToken();
}

void PTokenStore::deliverToken(const PToken &token)
{
    // Each entry is removed as it is served, so a receiver gets one token per request. It must
    // have an invokable receiveToken(PToken), which is found by name and runs in the receiver's
    // own thread.
    while (!m_receivers.isEmpty()) {
        QPointer<QObject> receiver = m_receivers.takeFirst();
        if (receiver)
            QMetaObject::invokeMethod(receiver, "receiveToken", Qt::QueuedConnection, Q_ARG(PToken, token));
    }
    emit gotToken(token);
}

void PTokenStore::invalidateTokenPrivate(PToken)
{
    // With the cached token gone, the next attempt passes the cache test and goes on to a request.
    m_token = PToken();
}

void PTokenStore::getTokenFinishedPrivate()
{
    // The parser is known through sender() alone, so this works only as a slot of its signal.
    auto *parser = qobject_cast<PTokenParser *>(sender());
    if (!parser)
        return;
    // A late answer from an earlier parser must not clear the current one.
    if (parser == m_current)
        m_current = nullptr;
    // No retry is timed here, since the same credentials would be refused again; the next attempt
    // waits for new ones.
    if (parser->authFailed()) {
        Account::NotificationCenter *hub = Account::NotificationCenter::instance();
        hub->requestNewCredentials();
        // Several refused requests still leave one connection, and so one restart.
        connect(hub, &Account::NotificationCenter::NewCredentialsProvided, this, &PTokenStore::NewCredentialsProvided,
                Qt::UniqueConnection);
        parser->deleteLater();
        return;
    }
    const PToken token = parser->token();
    parser->deleteLater();
    if (token.isValid()) {
        m_token = token;
        m_tokenArrivedMs = m_clock->nowMs();
        deliverToken(m_token);
        return;
    }
    // Time-outs, network errors and unreadable replies end here; the receivers keep waiting.
    if (!m_retryPending)
        scheduleRetry(m_timing.retryMs);
}

void PTokenStore::startDelayedTimeout()
{
    // Cleared first: were it still set, startGetToken() would not schedule another retry and the
    // waiting receivers would be stuck.
    m_retryPending = false;
    startGetToken();
}

void PTokenStore::NewCredentialsProvided(const QString &, const QString &)
{
    // Undone after one use, so later credential changes do not start requests. The arguments are
    // not needed, as the request takes its identity from RequestIdentity.
    disconnect(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided, this,
               &PTokenStore::NewCredentialsProvided);
    startGetToken();
}

void PTokenStore::scheduleRetry(qint64 delayMs)
{
    m_retryPending = true;
    // Keeps the delay between 0 and the longer of the two intervals: with 10000 and 5000 ms, a
    // delay of 13000 becomes 10000.
    m_retryTimer.start(int(qBound<qint64>(0, delayMs, qMax<qint64>(m_timing.spacingMs, m_timing.retryMs))));
}

}
