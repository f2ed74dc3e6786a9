/*
 * Four timers drive the connection's life and report through signals: retry asks for a new
 * attempt, ping for a keep-alive, force_dc for dropping the connection. setConnected() is the hub:
 * a loss starts the retry timer with a delay that depends on m_attempts, a success resets that
 * count and schedules the first ping. From there ping_ready() and receivedPong() hand over to each
 * other until a pong is overdue.
 */
#include "statemanager.h"

#include "logoptions.h"

#include <plog.h>

#include <QAbstractSocket>
#include <QDateTime>

#include <algorithm>
#include <random>

namespace PNote {

namespace {
constexpr int kBannerAfterTicks = 4;

plog::Logger *psmLog()
{
    static plog::Logger *log = plog::logger("PSM");
    return log;
}
}

StateManager::StateManager(int logOptions, const Intervals &intervals)
    : m_logOptions(logOptions)
    , m_intervals(intervals)
{
    m_pingTimer.setSingleShot(true);
    m_pingTimeoutTimer.setSingleShot(true);
    m_attemptTimer.setSingleShot(true);
    // The retry timer alone is not single-shot: it goes on ticking at the same interval, counting
    // attempts, until setConnected() or reset() stops or restarts it.
    connect(&m_retryTimer, &QTimer::timeout, this, &StateManager::timeout);
    connect(&m_pingTimer, &QTimer::timeout, this, &StateManager::ping_ready);
    connect(&m_pingTimeoutTimer, &QTimer::timeout, this, &StateManager::ping_timeout);
    connect(&m_attemptTimer, &QTimer::timeout, this, &StateManager::attemptDeadlinePassed);
}

void StateManager::setConnected(bool connected, int socketError)
{
    const bool changed = m_connected != connected;
    if (changed)
        m_retryTimer.stop();
    m_connected = connected;
    m_attemptTimer.stop();
    if (!connected) {
        const int delay = reconnectionDelay(m_attempts, socketError);
        m_retryTimer.start(delay);
        if (m_everConnected)
            m_lossClock.restart();
        if (traces(LogConnection))
            psmLog()->trace("Reconnect in %1 ms", delay);
    } else if (changed) {
        m_attempts = 0;
        m_disconnectedState = false;
        m_everConnected = true;
    }
    if (connected) {
        m_pingTimer.start(m_intervals.pingIntervalMs);
    } else {
        m_pingTimer.stop();
        m_pingTimeoutTimer.stop();
    }
}

// Counted in steps of delayStepMs: after a close by the remote host, 0, 1 and 2 attempts give 2, 3
// and 4 steps; other errors give 1, 1 and 2. A refused connection or an unknown host starts from
// the floor. The cap applies before the jitter and the floor after it, so a positive jitter can
// carry a capped delay past the cap, but no jitter takes it below the floor.
int StateManager::reconnectionDelay(int attempts, int socketError) const
{
    const Intervals &iv = m_intervals;
    qint64 base;
    if (socketError == QAbstractSocket::ConnectionRefusedError || socketError == QAbstractSocket::HostNotFoundError)
        base = iv.delayFloorMs;
    else if (socketError == QAbstractSocket::RemoteHostClosedError)
        base = std::min<qint64>(qint64(attempts > 0 ? attempts + 2 : 2) * iv.delayStepMs, iv.delayCapMs);
    else
        base = std::min<qint64>(qint64(std::max(attempts, 1)) * iv.delayStepMs, iv.delayCapMs);
    return int(std::max<qint64>(base + reconnectionJitter(), iv.delayFloorMs));
}

int StateManager::reconnectionJitter() const
{
    // Seeded with the current second: attempts of many clients in the same second spread
    // over two values, attempts of one client within a second agree.
    std::minstd_rand generator(std::minstd_rand::result_type(QDateTime::currentSecsSinceEpoch()));
    return (generator() % 2 == 0) ? m_intervals.jitterLowMs : m_intervals.jitterHighMs;
}

void StateManager::timeout()
{
    const qint64 seconds = m_lossClock.isValid() ? m_lossClock.elapsed() / 1000 : 0;
    ++m_attempts;
    // Logged at most once per outage, on the fourth tick; the flag holds until a connection
    // succeeds.
    if (m_attempts >= kBannerAfterTicks && !m_disconnectedState) {
        if (traces(LogStates))
            psmLog()->trace("\n\n\n\n\nDisconnected for %1 seconds. Setting disconnected state\n\n\n", seconds);
        m_disconnectedState = true;
    }
    if (traces(LogStates)) {
        if (m_everConnected)
            psmLog()->trace("Retrying .. Disconnected for %1s / %2 attempts", seconds, m_attempts);
        else
            psmLog()->trace("Retrying .. Disconnected since startup / %1 attempts", m_attempts);
    }
    emit retry();
}

void StateManager::ping_ready()
{
    if (m_readingHeld)
        return;
    if (traces(LogKeepAlive))
        psmLog()->trace("Ping");
    emit ping();
    // The next ping is not scheduled here; receivedPong() does that once the answer is in.
    m_pingTimeoutTimer.start(m_intervals.pingTimeoutMs);
}

void StateManager::receivedPong()
{
    if (traces(LogKeepAlive))
        psmLog()->trace("Pong");
    m_pingTimeoutTimer.stop();
    // A pong that arrives after a loss or a reset must not start the keep-alive again.
    if (m_connected && !m_readingHeld)
        m_pingTimer.start(m_intervals.pingIntervalMs);
}

void StateManager::ping_timeout()
{
    if (traces(LogStates))
        psmLog()->trace("Ping timeout");
    emit force_dc();
    m_pingTimer.stop();
}

void StateManager::reset()
{
    m_retryTimer.stop();
    m_pingTimer.stop();
    m_pingTimeoutTimer.stop();
    m_attemptTimer.stop();
    m_connected = false;
    // Set so that ticks after a reset log no banner before a connection has succeeded.
    m_disconnectedState = true;
    m_attempts = 0;
}

void StateManager::setReadingHeld(bool held)
{
    m_readingHeld = held;
    if (held) {
        m_pingTimer.stop();
        m_pingTimeoutTimer.stop();
    } else if (m_connected) {
        m_pingTimer.start(m_intervals.pingIntervalMs);
    }
}

void StateManager::attemptStarted()
{
    // A repeated call within one attempt leaves the running deadline as it is, so retries cannot
    // push it back.
    if (!m_attemptTimer.isActive())
        m_attemptTimer.start(m_intervals.subscribeDeadlineMs);
}

void StateManager::attemptDeadlinePassed()
{
    if (m_connected)
        return;
    psmLog()->warn("No subscription %1 ms after the connection attempt began; dropping the connection",
                   m_intervals.subscribeDeadlineMs);
    emit force_dc();
}

}
