/*
 * Shares one byte budget per tick among the upload bodies. Bodies call allowance() before a read,
 * and it draws on the budget or, for a body refused often enough, on a loan kept in m_extra.
 * _schedulerTick() turns the loan into the next tick's opening use, adjusts the pressure that
 * shrinks slice(), and wakes the bodies. The device lists hold plain pointers, so removeStarved()
 * must be called before a body goes away.
 */
#include "pnuploadratecontroller.h"

#include "pnsettings.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

pnUploadRateController::pnUploadRateController(QObject *parent, bool startTicking)
    : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &pnUploadRateController::_schedulerTick);
    PNSettings *settings = PNSettings::instance();
    connect(settings, &PNSettings::ratesChanged, this, &pnUploadRateController::rateChanged);
    const qint64 rate = settings->uploadRate();
    if (rate != 0) {
        m_rate = rate;
        // A rate of 100000 gives 20000 bytes per tick, with five ticks a second.
        m_budget = qint64(rate * 0.2);
        m_enabled = true;
    }
    if (startTicking)
        m_timer->start();
}

qint64 pnUploadRateController::slice(qint64 wanted) const
{
    qint64 v = wanted;
    if (m_pressure > 100)
        v = wanted / 12;
    else if (m_pressure > 50)
        v = wanted / 8;
    else if (m_pressure > 10)
        v = wanted / 4;
    else if (m_pressure > 5)
        v = wanted / 2;
    // The floor can exceed what was asked, so allowance() cuts the result to `wanted` again: 4000
    // at pressure 60 gives 500, raised to 1024.
    return qMax<qint64>(v, 1024);
}

qint64 pnUploadRateController::allowance(qint64 wanted, int starvedReads)
{
    if (!m_enabled)
        return wanted;
    const qint64 remaining = m_budget - m_used;
    if (remaining <= 0 && starvedReads < 4)
        return 0;
    // Under pressure a body must sit out three refusals even while budget is left.
    if (m_pressure > 10 && starvedReads < 3)
        return 0;
    qint64 grant = 0;
    if (remaining > 0) {
        grant = qMin(slice(qMin(remaining, wanted)), wanted);
        m_used += grant;
        return grant;
    }
    // The budget is spent and this body was refused four times in a row: it may borrow.
    if (m_extra == 0) {
        grant = qMin(slice(wanted / 2), wanted);
        m_extra = grant;
        return grant;
    }
    // Further loans need nine refusals in a row and stop once their total passes the budget: with
    // a budget of 20000, 16384 wanted and pressure 0, the loans run 8192, 4096, 4096, 4096 and end
    // at 20480.
    if (m_extra > m_budget || starvedReads <= 8)
        return 0;
    grant = qMin(slice(wanted / 4), wanted);
    m_extra += grant;
    return grant;
}

void pnUploadRateController::changeRate(qint64 rate)
{
    m_pressure = 0;
    if (rate != 0) {
        m_enabled = true;
        m_rate = rate;
        m_budget = qint64(rate * 0.2);
        qDebug() << "UploadRateControl active at " << rate << "Per tick" << m_budget;
    } else {
        qDebug() << "UploadRateControl disabled";
        m_enabled = false;
        m_rate = 0;
        m_budget = 0;
    }
}

void pnUploadRateController::rateChanged(PNSettings *const settings)
{
    const qint64 rate = settings->uploadRate();
    if (rate != m_rate)
        changeRate(rate);
}

void pnUploadRateController::addUploadDevice(QObject *device)
{
    m_devices.append(device);
}

void pnUploadRateController::usedNotification(QObject *device)
{
    if (!m_usedList.contains(device))
        m_usedList.append(device);
}

void pnUploadRateController::removeStarved(QObject *device)
{
    m_starvedList.removeAll(device);
    m_usedList.removeAll(device);
    m_devices.removeAll(device);
}

void pnUploadRateController::starvedNotification(QObject *) {}

void pnUploadRateController::_schedulerTick()
{
    if (m_extra > 0)
        m_pressure = qMin(m_pressure + 1, kMaxPressure);
    else
        m_pressure = qMax(m_pressure - 1, 0);
    // At an unchanged rate, a loan above the budget leaves nothing to grant from it for the whole
    // next tick; the excess is not carried further.
    m_used = m_extra;
    m_extra = 0;
    for (QObject *device : qAsConst(m_devices)) {
        if (!m_usedList.contains(device) && !m_starvedList.contains(device))
            m_starvedList.append(device);
    }
    m_usedList.clear();
    while (!m_starvedList.isEmpty()) {
        // Taken off before the call, because the woken body may call removeStarved() and change
        // this list.
        QObject *device = m_starvedList.takeFirst();
        // A direct call by name: the bodies live on this thread; a device without the slot
        // is simply not woken here.
        QMetaObject::invokeMethod(device, "newBytesMightBeReady", Qt::DirectConnection);
    }
    emit newBytesReady();
}

void pnUploadRateController::changeRate(qint64 rate, const QString &key)
{
    if (rate == 0) {
        m_keyed.remove(key);
        return;
    }
    KeyedBudget &entry = m_keyed[key];
    entry.budget = qint64(rate * 0.2);
    entry.used = 0;
}

void pnUploadRateController::removeIfRated(const QString &key)
{
    m_keyed.remove(key);
}
