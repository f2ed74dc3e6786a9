/*
 * Keeps a list of waiting instances with their start times and one timer set for whichever falls
 * due first. Each change to the list ends in arm(), which works out the next wait afresh;
 * checkTimeouts() takes out what is due and announces it. The instances themselves are not touched
 * here, their pointers are only compared and passed on.
 */
#include "puploaddelayer.h"

#include "uploadinstance.h"

#include "monotonicclock.h"

#include <QMetaObject>
#include <QTimer>

#include <limits>

namespace PUpload {

PUploadDelayer *PUploadDelayer::instance()
{
    // Only the engine thread asks, so a plain static is enough.
    static PUploadDelayer *s_instance = new PUploadDelayer;
    return s_instance;
}

PUploadDelayer::PUploadDelayer() : m_timer(new QTimer(this))
{
    qRegisterMetaType<PUpload::UploadInstance *>("PUpload::UploadInstance*");
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &PUploadDelayer::checkTimeouts);
}

void PUploadDelayer::setClock(const MonotonicClock *clock)
{
    m_clock = clock;
}

qint64 PUploadDelayer::now() const
{
    return (m_clock ? m_clock : MonotonicClock::system())->nowMs();
}

int PUploadDelayer::nextCheckInMs() const
{
    return m_timer->isActive() ? m_timer->interval() : -1;
}

void PUploadDelayer::addDelay(UploadInstance *instance, int delayMs)
{
    m_entries.append({instance, delayMs, now()});
    arm();
}

void PUploadDelayer::checkTimeouts()
{
    const qint64 t = now();
    for (int i = 0; i < m_entries.size();) {
        const Entry entry = m_entries.at(i);
        // With a start of 1000 and a delay of 500, a check at 1500 leaves the entry and one at
        // 1501 takes it; the + 1 in arm() matches this.
        if (t - entry.startedMs > entry.delayMs) {
            m_entries.removeAt(i);
            UploadInstance *instance = entry.instance;
            QMetaObject::invokeMethod(
                this, [this, instance] { emit finished(instance); }, Qt::QueuedConnection);
        } else {
            ++i;
        }
    }
    arm();
}

void PUploadDelayer::cancelDelay()
{
    // sender() is null when this is called directly instead of through a signal, and then no real
    // instance matches.
    cancelDelayOf(qobject_cast<UploadInstance *>(sender()));
}

void PUploadDelayer::cancelDelayOf(UploadInstance *instance)
{
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries.at(i).instance == instance)
            m_entries.removeAt(i);
    }
    arm();
}

void PUploadDelayer::arm()
{
    if (m_entries.isEmpty()) {
        m_timer->stop();
        return;
    }
    const qint64 t = now();
    qint64 wait = std::numeric_limits<qint64>::max();
    for (const Entry &entry : qAsConst(m_entries))
        wait = qMin(wait, entry.startedMs + entry.delayMs + 1 - t);
    // An overdue entry gives a negative wait, which becomes 0: the check runs on the next pass of
    // the event loop.
    m_timer->start(int(qBound<qint64>(0, wait, std::numeric_limits<int>::max())));
}

}
