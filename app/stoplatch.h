// The answer to a stop request that crosses threads. The caller and the receiver share the
// latch, so a receiver that answers before the caller waits is not lost (the done flag
// stays set), and one that answers after the caller gave up touches a latch that still
// exists (the last holder frees it).
#pragma once

#include <QDeadlineTimer>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QSharedPointer>
#include <QWaitCondition>

namespace Pelto {

class StopLatch
{
public:
    // The receiver has stopped; wakes every waiter now and answers every later wait at once.
    void release()
    {
        QMutexLocker lock(&m_mutex);
        m_done = true;
        m_condition.wakeAll();
    }

    // True when released within `timeoutMs`, or already released.
    bool wait(int timeoutMs)
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(timeoutMs);
        while (!m_done) {
            if (!m_condition.wait(&m_mutex, deadline))
                return m_done;
        }
        return true;
    }

    bool isReleased() const
    {
        QMutexLocker lock(&m_mutex);
        return m_done;
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_condition;
    bool m_done = false;
};

// The argument of every component's queued `stop` slot.
using StopLatchPtr = QSharedPointer<StopLatch>;

inline StopLatchPtr makeStopLatch() { return StopLatchPtr::create(); }

}

Q_DECLARE_METATYPE(Pelto::StopLatchPtr)
