/*
 * Hands events on through popped and poppedMeta, or keeps them while paused. enqueue() drops late
 * non-download events first, then either holds the event or records its id in m_lastUuid and emits
 * it. Held events sit in m_heldList for their order and in m_held for finding duplicates; resume()
 * empties both in id order.
 */
#include "pnotificationqueue.h"

#include <plog.h>

#include <algorithm>

namespace PNote {

namespace {
plog::Logger *queueLog()
{
    static plog::Logger *log = plog::logger("PNoteEventQueue");
    return log;
}
}

PNotificationQueue::PNotificationQueue(QObject *parent)
    : QObject(parent)
{
}

void PNotificationQueue::enqueue(PNotification &notification)
{
    const qint64 last = m_lastUuid.toTimestamp();
    const qint64 stamp = notification.uuid().toTimestamp();
    // With the last passed event at 10000, a non-download event stamped 8999 is dropped and one
    // stamped 9000 still passes; a download is never dropped for its age.
    if (!notification.isDownload() && stamp < last - kStaleMarginMs) {
        queueLog()->trace("Already processed non-download event %1 - %2", m_lastUuid.toString(),
                          notification.toString());
        queueLog()->trace("LAST TS : %1 - NOTE TS : %2 -  DIFF %3", last, stamp, stamp - last);
        return;
    }
    if (m_paused) {
        const QString key = notification.uuid().toString();
        if (m_held.contains(key)) {
            queueLog()->error("Duplicate notification %1", notification.toString());
            return;
        }
        m_held.insert(key, notification);
        m_heldList.append(notification);
        return;
    }
    // Set before the signal, so that a slot asking lastUuid() or isProcessed() already sees this
    // event as passed.
    m_lastUuid = notification.uuid();
    if (notification.Path())
        emit popped(notification);
    else if (notification.Meta())
        emit poppedMeta(notification);
}

bool PNotificationQueue::isProcessed(const PeltoCommon::PUuid &uuid) const
{
    return uuid <= m_lastUuid;
}

bool PNotificationQueue::pausedTooLong() const
{
    return m_paused && m_pauseStarted.isValid() && m_pauseStarted.elapsed() > kMaxPauseMs;
}

void PNotificationQueue::clear()
{
    m_held.clear();
    m_heldList.clear();
}

void PNotificationQueue::pause()
{
    m_paused = true;
    m_pauseStarted.start();
}

void PNotificationQueue::resume()
{
    m_paused = false;
    queueLog()->trace("Resuming... Popping %1 queued notifications", m_heldList.size());
    std::stable_sort(m_heldList.begin(), m_heldList.end(),
                     [](const PNotification &a, const PNotification &b) { return a.uuid() < b.uuid(); });
    // An event leaves both containers before it is emitted, and the list is tested afresh each
    // turn, so a slot may call clear().
    while (!m_heldList.isEmpty()) {
        const PNotification next = m_heldList.takeFirst();
        m_held.remove(next.uuid().toString());
        m_lastUuid = next.uuid();
        emit popped(next);
    }
}

}
