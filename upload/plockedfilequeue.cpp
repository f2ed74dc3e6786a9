/*
 * Keeps waiting rows in a table keyed by path and runs a repeating timer while that table has
 * entries. add() starts the timer with the first row; takeAll(), or a purge() that empties the
 * table, stops it. The timer only emits checkQueue(), so rows leave when a receiver calls
 * takeAll(), and their paths then stay in a second table until removeCopying() is called.
 */
#include "plockedfilequeue.h"

#include "systemutils.h"

#include "plog.h"

#include <QTimer>

namespace {
plog::Logger *lfLog()
{
    static plog::Logger *log = plog::logger("LFQueue");
    return log;
}
}

PLockedFileQueue::PLockedFileQueue(QObject *parent) : QObject(parent) {}

PLockedFileQueue::~PLockedFileQueue()
{
    // Rows handed out by takeAll() are not deleted here, although m_copyingPaths still holds their
    // pointers: they belong to the caller.
    qDeleteAll(m_pending);
}

bool PLockedFileQueue::add(PNFLq *row)
{
    const QString path = row->absolutePath();
    if (m_pending.contains(path))
        return false;
    m_pending.insert(path, row);
    lfLog()->trace(QStringLiteral("Added %1 to the queue on volume %2"), path, volumeRoot(path));
    start();
    return true;
}

void PLockedFileQueue::start()
{
    if (!m_idle)
        return;
    m_idle = false;
    if (!m_checkTimer) {
        m_checkTimer = new QTimer(this);
        m_checkTimer->setInterval(m_checkIntervalMs);
        connect(m_checkTimer, &QTimer::timeout, this, &PLockedFileQueue::checkQueueTimeOut);
        m_checkTimer->start();
    }
    lfLog()->trace(QStringLiteral("Starting queue!"));
}

void PLockedFileQueue::end()
{
    if (m_idle)
        return;
    m_idle = true;
    if (m_checkTimer) {
        m_checkTimer->stop();
        // takeAll() can run inside this timer's own timeout signal, so the timer must outlive the
        // current call.
        m_checkTimer->deleteLater();
        m_checkTimer = nullptr;
    }
    lfLog()->trace(QStringLiteral("Ending queue!"));
}

void PLockedFileQueue::checkQueueTimeOut()
{
    emit checkQueue();
}

QList<PNFLq *> PLockedFileQueue::takeAll()
{
    QList<PNFLq *> rows;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        rows.append(it.value());
        // Only the key matters from here on; the caller may already have deleted the row behind
        // the pointer.
        m_copyingPaths.insert(it.key(), it.value());
    }
    m_pending.clear();
    end();
    return rows;
}

bool PLockedFileQueue::contains(const QString &absolutePath) const
{
    return m_pending.contains(absolutePath) || m_copyingPaths.contains(absolutePath);
}

void PLockedFileQueue::removeCopying(const QString &absolutePath)
{
    m_copyingPaths.remove(absolutePath);
}

int PLockedFileQueue::purge(const QString &prefix)
{
    if (m_pending.isEmpty())
        return 0;
    int removed = 0;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.key().startsWith(prefix)) {
            delete it.value();
            it = m_pending.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    if (m_pending.isEmpty())
        end();
    return removed;
}
