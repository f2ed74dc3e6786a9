/*
 * Counts the locks each thread holds, so that lock() can record a second acquisition before it
 * waits on the mutex, where it might block.
 */
#include "psolelock.h"

namespace {
thread_local int t_held = 0;
}

std::atomic<int> PSoleLock::s_violations{0};

void PSoleLock::lock()
{
    if (t_held > 0)
        ++s_violations;
    m_mutex.lock();
    ++t_held;
}

void PSoleLock::unlock()
{
    --t_held;
    m_mutex.unlock();
}

bool PSoleLock::heldByThisThread()
{
    return t_held > 0;
}

int PSoleLock::violations()
{
    return s_violations.load();
}
