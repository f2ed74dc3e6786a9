#include "dauthreqqueue.h"

namespace PDownload {

DAuthReqQueue::DAuthReqQueue(QObject *parent) : QObject(parent)
{
}

void DAuthReqQueue::enqueue(const PDLq &record)
{
    m_queue.append(record);
    m_index.insert(record.key(), record);
    ++m_parkedPerKey[record.key()];
}

PDLq DAuthReqQueue::dequeue()
{
    if (m_queue.isEmpty())
        return PDLq();
    const PDLq record = m_queue.takeFirst();
    // The oldest goes first, so a later record of the same key still owns the index entry.
    auto count = m_parkedPerKey.find(record.key());
    if (count != m_parkedPerKey.end() && --count.value() > 0)
        return record;
    m_parkedPerKey.remove(record.key());
    m_index.remove(record.key());
    return record;
}

bool DAuthReqQueue::hasPending() const
{
    return !m_queue.isEmpty();
}

PDLq DAuthReqQueue::parkedFor(const QString &key) const
{
    return m_index.value(key);
}

}
