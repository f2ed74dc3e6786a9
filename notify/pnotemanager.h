// The notification library's front object: start, pause and stop the connection to the
// notification server, answer its credentials questions, and receive each change event
// through pathEvent and metaEvent. It lives in the caller's thread and never blocks; the
// work runs on a thread of the library's own.
#pragma once

#include "credentials.h"
#include "error.h"
#include "hostinfo.h"
#include "intervals.h"
#include "pnotification.h"
#include "subscription.h"

#include <QMetaObject>
#include <QObject>

class QThread;

namespace PNote {

class WebsocketManager;

class PNOTE_EXPORT PNoteManager : public QObject
{
    Q_OBJECT
public:
    PNoteManager(PNote::HostInfo host, PNote::Credentials credentials, int logOptions);
    ~PNoteManager() override;

    PNote::Error start();
    PNote::Error stop();
    PNote::Error pause();

    void setUserAgentData(const QString &userAgent);
    void setLogOptions(int options);
    // Time constants of the connection; like the user agent they count only when set
    // before the first start().
    void setIntervals(const PNote::Intervals &intervals);

    PNote::HostInfo host() const;
    PNote::Credentials crendentials() const;
    bool isstarted() const;
    bool isstopped() const;
    QString stateString() const;
    bool assertState() const;

public slots:
    void authenticationProvided(PNote::Credentials credentials);

signals:
    void possibleMissingEvents(Subscription subscription);
    void pathEvent(PNotification notification);
    void metaEvent(PNotification notification);
    void connected();
    void stopped();
    void disconnected();
    void started(Subscription subscription);
    void paused();
    void authenticationRequired(Credentials *credentials);

private slots:
    void websocketManagerError(PNote::Error error);
    void connectedInternal();
    void disconnectedInternal();
    void startedInternal(Subscription subscription);
    void stopppedInternal();
    void pausedInternal();
    void authenticationRequiredInternal(Credentials credentials);

private:
    bool traces(int bit) const { return (m_logOptions & bit) != 0; }
    void createWorker();
    void connectForwarding();
    void cutForwarding();
    void invokeWorker(const char *slot);
    void sendCredentialsToWorker(const Credentials &credentials);

    QString m_userAgent;
    HostInfo m_host;
    Credentials m_credentials;
    Subscription m_subscription;
    bool m_started = false;
    bool m_starting = false;
    bool m_paused = false;
    bool m_pausing = false;
    bool m_stopped = true;
    bool m_stopping = false;
    int m_logOptions = 0;
    WebsocketManager *m_worker = nullptr;
    QThread *m_thread = nullptr;
    Intervals m_intervals;
    // The worker's event batches, emitted here one event at a time.
    QMetaObject::Connection m_eventForward;
};

}
