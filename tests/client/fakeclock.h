// A clock that moves only when the test says so.
#pragma once

#include "monotonicclock.h"

#include <QAtomicInteger>

class FakeClock : public MonotonicClock
{
public:
    explicit FakeClock(qint64 startMs = 1000000) : m_now(startMs) {}

    qint64 nowMs() const override { return m_now.loadRelaxed(); }
    void advance(qint64 ms) { m_now.fetchAndAddRelaxed(ms); }

private:
    QAtomicInteger<qint64> m_now;
};
