// The first base of the reply handlers: a single-shot time-out that starts with the
// request, and the time since the request began (or was last restarted).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace PSync {

class PHttpTimeout : public QObject
{
    Q_OBJECT

public:
    explicit PHttpTimeout(int timeoutMs, QObject *parent = nullptr);
    ~PHttpTimeout() override;

    int timeoutMs() const { return m_timeoutMs; }
    // Milliseconds since construction or the last restartTimeout().
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    bool timeoutRunning() const { return m_timer.isActive(); }

    // Starts the time-out again with the same interval and restarts the clock.
    void restartTimeout();

public slots:
    // Runs once per start of the time-out; the base does nothing.
    virtual void Timeout();

protected:
    // A handler whose reply has ended needs no time-out any more.
    void stopTimeout() { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_timeoutMs;
};

}
