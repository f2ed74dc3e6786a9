/*
 * Holds rows until their next upload time has passed, then hands them out through checkQueue().
 * The same rows are kept by time and by path, and m_earliest caches the smallest time, with 0 for
 * an empty queue. add() starts a repeating timer when the queue was idle, and the timer goes once
 * nothing is left. Rows still held are deleted with the queue; emitted ones have left it.
 */
#include "pdelayedfilequeue.h"

#include "plog.h"

#include <QTimer>

namespace {
plog::Logger *dfLog()
{
    static plog::Logger *log = plog::logger("DFQueue");
    return log;
}
}

PDelayedFileQueue::PDelayedFileQueue(std::function<qint64()> now, QObject *parent)
    : QObject(parent), m_now(std::move(now))
{
}

PDelayedFileQueue::~PDelayedFileQueue()
{
    qDeleteAll(m_byPath);
}

// On false the row has not been stored, so it stays with the caller.
bool PDelayedFileQueue::add(PNFLq *row)
{
    const QString path = row->absolutePath();
    if (m_byPath.contains(path))
        return false;
    const qint64 at = row->nextUpload();
    if (at < m_now()) {
        dfLog()->trace(QStringLiteral("Ignoring flq %2 added to delay queue with invalid nextupload time %1"), at,
                       path);
        return false;
    }
    if (m_earliest == 0 || at < m_earliest)
        m_earliest = at;
    m_byTime.insert(at, row);
    m_byPath.insert(path, row);
    if (m_idle) {
        m_idle = false;
        dfLog()->trace(QStringLiteral("Starting queue..."));
        if (!m_checkTimer) {
            m_checkTimer = new QTimer(this);
            m_checkTimer->setInterval(m_checkIntervalMs);
            connect(m_checkTimer, &QTimer::timeout, this, &PDelayedFileQueue::checkQueueTimeOut);
            m_checkTimer->start();
        }
    }
    return true;
}

// 7200 seconds left is logged and 7000 is not; from 900 to 3600 nothing is, and below 15 every
// value is.
bool PDelayedFileQueue::logsTick(qint64 secondsLeft)
{
    return (secondsLeft > 3600 && secondsLeft % 600 == 0) || (secondsLeft < 900 && secondsLeft % 60 == 0)
        || (secondsLeft < 60 && secondsLeft % 15 == 0) || secondsLeft < 15;
}

void PDelayedFileQueue::checkQueueTimeOut()
{
    const qint64 now = m_now();
    // Strictly less: a row due at 1000 goes at the first tick that reads 1001 or more. Rows with a
    // later time wait for another tick, even if that time has passed too.
    if (m_earliest != 0 && m_earliest < now) {
        const QList<PNFLq *> rows = m_byTime.values(m_earliest);
        m_byTime.remove(m_earliest);
        for (PNFLq *row : rows)
            m_byPath.remove(row->absolutePath());
        if (rows.size() > 1)
            dfLog()->info(QStringLiteral("Atleast one file has expired!"));
        else
            dfLog()->info(QStringLiteral("One file has expired!"));
        recomputeEarliest();
        becomeIdleWhenEmpty();
        // Emitted last, so a slot that calls add() finds the containers, m_earliest and the idle
        // flag already settled.
        emit checkQueue(rows);
        return;
    }
    if (m_earliest == 0)
        return;
    const qint64 left = m_earliest - now;
    if (logsTick(left))
        dfLog()->trace(QStringLiteral("Tick %1 files in que %2 sec left "), m_byPath.size(), left);
}

int PDelayedFileQueue::purge(const QString &prefix)
{
    // Refuses an empty or one-character prefix; "/" would otherwise match every absolute Unix
    // path.
    if (prefix.size() < 2 || m_byPath.isEmpty())
        return 0;
    int purged = 0;
    for (auto it = m_byPath.begin(); it != m_byPath.end();) {
        if (it.key().startsWith(prefix)) {
            dfLog()->trace(QStringLiteral("Purging file %1"), it.key());
            PNFLq *row = it.value();
            // Must come before the delete and needs the time the row was added with, or the time
            // container keeps a dangling pointer.
            m_byTime.remove(row->nextUpload(), row);
            delete row;
            it = m_byPath.erase(it);
            ++purged;
        } else {
            ++it;
        }
    }
    recomputeEarliest();
    becomeIdleWhenEmpty();
    return purged;
}

void PDelayedFileQueue::recomputeEarliest()
{
    m_earliest = 0;
    for (auto it = m_byTime.cbegin(); it != m_byTime.cend(); ++it) {
        if (m_earliest == 0 || it.key() < m_earliest)
            m_earliest = it.key();
    }
}

void PDelayedFileQueue::becomeIdleWhenEmpty()
{
    if (!m_byPath.isEmpty())
        return;
    m_idle = true;
    m_earliest = 0;
    if (m_checkTimer) {
        m_checkTimer->stop();
        // Deferred, because this can run inside the timer's own timeout signal.
        m_checkTimer->deleteLater();
        m_checkTimer = nullptr;
    }
}
