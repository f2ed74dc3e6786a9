/*
 * Keeps one entry per path and lets a timer weed out the old ones. insert() starts that timer when
 * needed, and tick() stops it once the table is empty.
 */
#include "pventilatorcache.h"

#include "pshellclock.h"

PVentilatorCache::PVentilatorCache(PShellClock *clock, const PVentilatorIntervals &intervals, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_maxAgeMs(intervals.cacheEntryMaxAgeMs)
{
    m_purgeTimer.setInterval(intervals.cachePurgeMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, &PVentilatorCache::tick);
}

PVentilatorCache::~PVentilatorCache()
{
    qDeleteAll(m_table);
}

void PVentilatorCache::insert(const QString &path, qint64 state)
{
    const qint64 now = m_clock->nowMs();
    auto it = m_table.find(path);
    if (it != m_table.end()) {
        (*it)->updatedMs = now;
        (*it)->state = state;
        return;
    }
    m_table.insert(path, new OverlayCacheEntry{now, path, state});
    if (!m_purgeTimer.isActive())
        m_purgeTimer.start();
}

bool PVentilatorCache::contains(const QString &path) const
{
    return m_table.contains(path);
}

qint64 PVentilatorCache::value(const QString &path) const
{
    const OverlayCacheEntry *entry = m_table.value(path);
    // A stored state can be 0 too, so only contains() tells a missing entry from one that holds 0.
    return entry ? entry->state : 0;
}

void PVentilatorCache::tick()
{
    const qint64 now = m_clock->nowMs();
    for (auto it = m_table.begin(); it != m_table.end();) {
        // With the default age of 20 ms an entry last updated 20 ms ago stays; at 21 ms it goes.
        if (now - (*it)->updatedMs > m_maxAgeMs) {
            delete *it;
            it = m_table.erase(it);
        } else {
            ++it;
        }
    }
    if (m_table.isEmpty())
        m_purgeTimer.stop();
}
