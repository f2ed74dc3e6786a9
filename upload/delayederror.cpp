/*
 * Hands an upload instance back through errorCompletedDelay() once its delay is over, by a
 * single-shot timer or by a queued call.
 */
#include "delayederror.h"

#include <QMetaObject>
#include <QTimer>

#include <limits>

delayedError::delayedError(PUpload::UploadInstance *instance, qint64 delayMs, QObject *parent)
    : QObject(parent), m_instance(instance)
{
    if (delayMs <= 0) {
        // Queued, so the creator can connect to the signal first; cancel() returns false here,
        // having no timer to stop.
        QMetaObject::invokeMethod(
            this, [this] { emit errorCompletedDelay(m_instance, this); }, Qt::QueuedConnection);
        return;
    }
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &delayedError::timeout);
    // QTimer takes an int, so longer delays are capped at 2147483647 ms, about 24.8 days.
    m_timer->start(int(qMin<qint64>(delayMs, std::numeric_limits<int>::max())));
}

void delayedError::timeout()
{
    if (m_timer) {
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    emit errorCompletedDelay(m_instance, this);
}

bool delayedError::cancel()
{
    if (!m_timer)
        return false;
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
    return true;
}

bool delayedError::isActive() const
{
    return m_timer && m_timer->isActive();
}
