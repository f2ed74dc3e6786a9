// Connection state of the notification worker: keep-alive pings, the deadline of a
// connection attempt, and reconnection with a growing, jittered delay.
#pragma once

#include "intervals.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace PNote {

class StateManager : public QObject
{
    Q_OBJECT
public:
    explicit StateManager(int logOptions, const Intervals &intervals = Intervals());

    void setConnected(bool connected, int socketError);
    void receivedPong();
    void reset();
    void setLogOptions(int options) { m_logOptions = options; }
    // A connection attempt begins: it must reach a confirmed subscription in time.
    void attemptStarted();
    // While the worker holds its reading back for the caller, the pong would wait unread
    // behind the events: no keep-alive runs then, and a fresh one starts when reading goes
    // on. Events have just arrived in quantity, so the connection was alive.
    void setReadingHeld(bool held);

    int reconnectionDelay(int attempts, int socketError) const;
    int reconnectionJitter() const;

    bool isConnected() const { return m_connected; }
    int attempts() const { return m_attempts; }
    int retryInterval() const { return m_retryTimer.interval(); }
    bool isRetrying() const { return m_retryTimer.isActive(); }

signals:
    void retry();
    void ping();
    void force_dc();

public slots:
    void ping_ready();
    void ping_timeout();
    void timeout();

private slots:
    void attemptDeadlinePassed();

private:
    bool traces(int bit) const { return (m_logOptions & bit) != 0; }

    QTimer m_retryTimer;
    QTimer m_pingTimer;
    QTimer m_pingTimeoutTimer;
    QTimer m_attemptTimer;
    bool m_connected = false;
    bool m_disconnectedState = false;
    bool m_everConnected = false;
    bool m_readingHeld = false;
    int m_attempts = 0;
    QElapsedTimer m_lossClock;
    int m_logOptions = 0;
    Intervals m_intervals;
};

}
