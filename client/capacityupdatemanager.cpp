/*
 * Emits checkCapacity() on a timer tick once the spacing has passed. update() neither records the
 * refresh nor stops the timer, so the signal repeats on each tick until markUpdated() or
 * stopWaiting() is called.
 */
#include "capacityupdatemanager.h"

#include "monotonicclock.h"

namespace Pelto {

CapacityUpdateManager::CapacityUpdateManager(QObject *parent) : QObject(parent), m_clock(MonotonicClock::system())
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &CapacityUpdateManager::update);
}

void CapacityUpdateManager::setClock(MonotonicClock *clock)
{
    m_clock = clock ? clock : MonotonicClock::system();
}

bool CapacityUpdateManager::isDue() const
{
    // With the last update at 5000, a reading of 605000 is still too early and 605001 is due.
    return m_lastUpdateMs < 0 || m_clock->nowMs() - m_lastUpdateMs > kMinimumSpacingMs;
}

void CapacityUpdateManager::startWaiting()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void CapacityUpdateManager::markUpdated()
{
    m_lastUpdateMs = m_clock->nowMs();
}

void CapacityUpdateManager::update()
{
    if (isDue())
        emit checkCapacity();
}

}
