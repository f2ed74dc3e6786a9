// The one process-wide source of login tokens: fetches them from the service, keeps the
// latest for five minutes, spaces its requests, hands tokens to every object that asked
// (by a queued call of its slot receiveToken(PToken)), and waits for new credentials when
// the service refuses the stored ones.
#pragma once

#include "ptoken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class MonotonicClock;
class QNetworkAccessManager;

namespace PSync {

class PTokenParser;

struct PTokenStoreTiming
{
    qint64 cacheMs = PToken::kLifetimeMs; // a cached token is handed out this long
    qint64 spacingMs = 10000;             // between requests, once the unspaced ones are used
    int retryMs = 10000;                  // after a request that brought no token
    int parserTimeoutMs = 5000;           // of one request
};

class PTokenStore : public QObject
{
    Q_OBJECT

public:
    using Timing = PTokenStoreTiming;
    static constexpr int kUnspacedRequests = 2;

    // Becomes the process-wide store (replacing an earlier one). The manager is not owned;
    // the token address is built on the web host, the white-label profile's by default.
    explicit PTokenStore(QNetworkAccessManager *manager, const QString &webHost = QString(),
                         const Timing &timing = Timing(), MonotonicClock *clock = nullptr);
    ~PTokenStore() override;

    static PTokenStore *instance();

    // Any thread: queued calls of the process-wide store's slots; nothing without a store.
    static void requestToken();
    static void requestTokenAsync(QObject *receiver);
    static void invalidateToken(const PToken &token);

    PToken cachedToken() const { return m_token; }
    bool retryPending() const { return m_retryPending; }
    int retryDelayMs() const { return m_retryTimer.interval(); }

signals:
    void gotToken(PToken token);

public slots:
    void startGetToken();
    void getTokenAsync(QObject *receiver);
    void getToken();
    void deliverToken(const PToken &token);
    void invalidateTokenPrivate(PToken token);
    void getTokenFinishedPrivate();
    void startDelayedTimeout();
    void NewCredentialsProvided(const QString &user, const QString &password);

private:
    void scheduleRetry(qint64 delayMs);

    QNetworkAccessManager *m_manager;
    QString m_webHost;
    Timing m_timing;
    MonotonicClock *m_clock;
    QList<QPointer<QObject>> m_receivers;
    PToken m_token;
    qint64 m_tokenArrivedMs = -1;
    qint64 m_lastRequestMs;
    PTokenParser *m_current = nullptr;
    bool m_retryPending = false;
    int m_unspacedRequests = kUnspacedRequests;
    QTimer m_retryTimer;
};

}
