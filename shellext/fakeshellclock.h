// A clock for tests: it stands still until moved.
#pragma once

#include "pshellclock.h"

#include <atomic>

class FakeShellClock : public PShellClock
{
public:
    explicit FakeShellClock(qint64 startMs = 1000)
        : m_now(startMs)
    {
    }
    qint64 nowMs() const override { return m_now.load(); }
    void advance(qint64 ms) { m_now += ms; }
    void set(qint64 ms) { m_now = ms; }

private:
    std::atomic<qint64> m_now;
};
