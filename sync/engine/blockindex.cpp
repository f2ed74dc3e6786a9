#include "blockindex.h"

#include <QMutex>

namespace PSync {

namespace {
QMutex s_mutex;
}

BlockIndex *BlockIndex::instance()
{
    static BlockIndex *self = nullptr;
    QMutexLocker lock(&s_mutex);
    if (!self)
        self = new BlockIndex;
    return self;
}

BlockState BlockIndex::state() const
{
    QMutexLocker lock(&s_mutex);
    return m_state;
}

void BlockIndex::setState(const BlockState &state)
{
    {
        QMutexLocker lock(&s_mutex);
        if (m_state == state)
            return;
        m_state = state;
    }
    emit StateChanged(state);
}

}
