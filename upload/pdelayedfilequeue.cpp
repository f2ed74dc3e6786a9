#include "pdelayedfilequeue.h"

#include "plog.h"

#include <limits>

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
    }
    return true;
}

int PDelayedFileQueue::purge(const QString &prefix)
{
    if (prefix.size() < 2 || m_byPath.isEmpty())
        return 0;
    int purged = 0;
    for (auto it = m_byPath.begin(); it != m_byPath.end();) {
        if (it.key().startsWith(prefix)) {
            dfLog()->trace(QStringLiteral("Purging file %1"), it.key());
            PNFLq *row = it.value();
            m_byTime.remove(row->nextUpload(), row);
            delete row;
            it = m_byPath.erase(it);
            ++purged;
        } else {
            ++it;
        }
    }
    m_earliest = 0;
    for (auto it = m_byTime.cbegin(); it != m_byTime.cend(); ++it) {
        if (m_earliest == 0 || it.key() < m_earliest)
            m_earliest = it.key();
    }
    becomeIdleWhenEmpty();
    return purged;
}

void PDelayedFileQueue::becomeIdleWhenEmpty()
{
    if (m_byPath.isEmpty()) {
        m_idle = true;
        m_earliest = 0;
    }
}
