// The three process-wide locks of the extension that no thread may hold two of at once: the
// connection state's, the area map's and the log's. Each is a plain non-recursive mutex
// that also notes, per thread, that one of the three is held; taking a second one counts as
// a violation (tests read the count) instead of stopping Explorer.
#pragma once

#include <QMutex>

#include <atomic>

class PSoleLock
{
public:
    void lock();
    void unlock();

    // Whether the calling thread holds one of the three locks now.
    static bool heldByThisThread();
    // How often a thread took one of them while holding another, since the process began.
    static int violations();

private:
    QMutex m_mutex;
    static std::atomic<int> s_violations;
};

class PSoleLocker
{
public:
    explicit PSoleLocker(PSoleLock &lock)
        : m_lock(lock)
    {
        m_lock.lock();
    }
    ~PSoleLocker() { m_lock.unlock(); }
    PSoleLocker(const PSoleLocker &) = delete;
    PSoleLocker &operator=(const PSoleLocker &) = delete;

private:
    PSoleLock &m_lock;
};
