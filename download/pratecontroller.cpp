#include "pratecontroller.h"

#include <QTimer>

PRateController::PRateController(QObject *parent)
    : QObject(parent)
{
}

void PRateController::start(qint64 rate, int tickMs)
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(tickMs);
        connect(m_timer, &QTimer::timeout, this, &PRateController::newSecond);
    }
    m_timer->start();
    changeRate(rate);
}

qint64 PRateController::requestBytes(qint64 wanted, const QString &key)
{
    if (!m_limited) {
        m_used += wanted;
        return wanted;
    }
    const qint64 left = availiablePerTick() - m_used;
    if (left <= 0)
        return 0;
    // A request is never cut down: the last grant of a tick may overdraw the budget by one
    // request, which the instances keep small relative to the budget.
    if (left < wanted) {
        m_used += wanted;
        return wanted;
    }
    if (m_idRate.contains(key)) {
        const qint64 keyLeft = availiablePerTick(key) - m_idUsed.value(key);
        if (keyLeft < wanted)
            return 0;
        m_idUsed[key] += wanted;
    }
    m_used += wanted;
    return wanted;
}

void PRateController::addStarved(const QString &key)
{
    if (!m_starved.contains(key))
        m_starved.append(key);
}

void PRateController::removeStarved(const QString &key)
{
    m_starved.removeAll(key);
}

void PRateController::endRateControllerForId(const QString &key)
{
    m_starved.removeAll(key);
    if (m_idRate.remove(key)) {
        m_idUsed.remove(key);
        m_singleRated.removeAll(key);
    }
}

bool PRateController::isSingleRated(const QString &key) const
{
    return m_singleRated.contains(key);
}

void PRateController::changeRate(qint64 rate)
{
    m_rate = rate;
    m_limited = rate != 0;
}

void PRateController::changeRate(qint64 rate, const QString &key)
{
    if (rate == 0) {
        m_idRate.remove(key);
        m_idUsed.remove(key);
        m_singleRated.removeAll(key);
        return;
    }
    if (!m_idRate.contains(key)) {
        m_idUsed.insert(key, 0);
        m_singleRated.append(key);
    }
    m_idRate.insert(key, rate);
}

qint64 PRateController::availiablePerTick() const
{
    return m_rate / 2;
}

qint64 PRateController::availiablePerTick(const QString &key) const
{
    return m_idRate.value(key) / 2;
}

void PRateController::newSecond()
{
    m_used = 0;
    // A rate of its own is a budget per tick too; left unreset it would serve a key once.
    for (auto it = m_idUsed.begin(); it != m_idUsed.end(); ++it)
        it.value() = 0;
    emit starvedDownloadsGogo();
    emit otherDownloadsGogo();
}
