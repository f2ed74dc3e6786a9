// Keeps the capacity refreshes at least ten minutes apart: remembers when the last one
// ended, and while a request waits for its turn, ticks until the refresh is due.
#pragma once

#include <QObject>
#include <QTimer>

class MonotonicClock;

namespace PFTP {
class PftpTask;
}

namespace Pelto {

class CapacityUpdateManager : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMinimumSpacingMs = 600000;
    static constexpr int kTickMs = 1000;

    explicit CapacityUpdateManager(QObject *parent = nullptr);

    // Tests run the clock and the ticks themselves.
    void setClock(MonotonicClock *clock);
    void setTickInterval(int ms) { m_timer.setInterval(ms); }

    // No refresh has ended yet, or the last one ended more than ten minutes ago.
    bool isDue() const;
    bool isWaiting() const { return m_timer.isActive(); }
    void startWaiting();
    void stopWaiting() { m_timer.stop(); }
    void markUpdated();

    PFTP::PftpTask *runningTask() const { return m_task; }
    void setRunningTask(PFTP::PftpTask *task) { m_task = task; }

signals:
    void checkCapacity();

public slots:
    void update();

private:
    PFTP::PftpTask *m_task = nullptr;
    qint64 m_lastUpdateMs = -1; // monotonic; -1 until the first refresh ended
    QTimer m_timer;
    MonotonicClock *m_clock;
};

}
