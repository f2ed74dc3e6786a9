// A clock that only moves forward: the time since some fixed moment, in milliseconds,
// 64 bits wide so that it never wraps. Waits, spacing and ages are measured with it; tests
// put a clock of their own in its place.
#pragma once

#include <QtGlobal>

class MonotonicClock
{
public:
    virtual ~MonotonicClock();

    virtual qint64 nowMs() const = 0;

    // The process-wide monotonic clock (QElapsedTimer).
    static MonotonicClock *system();
};
