/*
 * Keeps time-stamped byte counts per key and turns them into speeds on request. addBytes() stores
 * each sample twice, in its item and in the total; rateFor() and totalRate() both go through
 * rateOf(), which drops expired samples from the one list it is given and divides the sum of the
 * rest by a span. A key must be registered with addItem() first, since samples for an unknown key
 * are discarded.
 */
#include "pratemonitor.h"

#include "monotonicclock.h"

#include <QDebug>

PRateMonitor::PRateMonitor(const MonotonicClock *clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    m_total.name = QStringLiteral("this");
}

PRateMonitor::~PRateMonitor() = default;

qint64 PRateMonitor::now() const
{
    return (m_clock ? m_clock : MonotonicClock::system())->nowMs();
}

void PRateMonitor::addItem(const QString &key)
{
    if (m_items.count(key)) {
        qDebug() << "Unable to add duplicate item" << key;
        return;
    }
    auto item = std::make_unique<Item>();
    item->name = key;
    m_items.emplace(key, std::move(item));
}

void PRateMonitor::addBytes(const QString &key, qint64 bytes)
{
    const auto it = m_items.find(key);
    if (it == m_items.end()) {
        qDebug() << "Unable to add bytes to missing item" << key << bytes;
        return;
    }
    Item &item = *it->second;
    const qint64 t = now();
    // The span starts at the first sample, not at addItem(). removeItem() clears the mark, so a
    // key added again gets a fresh start.
    if (!m_started.contains(key)) {
        item.startedMs = t;
        m_started.insert(key);
    }
    item.samples.append({t, bytes});
    m_total.samples.append({t, bytes});
}

void PRateMonitor::removeItem(const QString &key)
{
    const auto it = m_items.find(key);
    if (it == m_items.end()) {
        qDebug() << "Unable to remove missing item" << key;
        return;
    }
    // The item's samples stay in the total: they expire from it with the window.
    m_items.erase(it);
    m_started.remove(key);
}

qint64 PRateMonitor::rateFor(const QString &key)
{
    const auto it = m_items.find(key);
    if (it == m_items.end()) {
        // The text is the one the tables have always printed for this case.
        qDebug() << "Unable to remove missing item" << key;
        return 0;
    }
    return rateOf(*it->second, true);
}

qint64 PRateMonitor::totalRate()
{
    return rateOf(m_total, false);
}

int PRateMonitor::sampleCount(const QString &key) const
{
    const auto it = m_items.find(key);
    return it == m_items.end() ? 0 : int(it->second->samples.size());
}

qint64 PRateMonitor::rateOf(Item &item, bool spanFromStart)
{
    const qint64 t = now();
    // Samples arrive oldest first, so the expired ones are a prefix.
    int expired = 0;
    // A sample exactly 5000 ms old already counts as expired.
    while (expired < item.samples.size() && t - item.samples.at(expired).takenMs >= kWindowMs)
        ++expired;
    if (expired)
        item.samples.erase(item.samples.begin(), item.samples.begin() + expired);
    qint64 sum = 0;
    for (const Sample &sample : qAsConst(item.samples))
        sum += sample.bytes;

    qint64 span = kWindowMs;
    // Three samples of 1000 bytes, the first taken 2000 ms ago, give 3000 / 2.0 = 1500 bytes per
    // second; over the whole window they would read as 600.
    if (spanFromStart && item.startedMs >= 0 && t - item.startedMs < kWindowMs) {
        span = t - item.startedMs;
        if (span <= 0)
            span = kMinimumSpanMs;
    }
    return qint64(double(sum) / (double(span) / 1000.0));
}
