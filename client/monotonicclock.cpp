/*
 * Counts milliseconds with a QElapsedTimer started at the first system() call; the function-local
 * static makes concurrent first calls safe.
 */
#include "monotonicclock.h"

#include <QElapsedTimer>

namespace {

class SystemClock : public MonotonicClock
{
public:
    SystemClock() { m_timer.start(); }
    qint64 nowMs() const override { return m_timer.elapsed(); }

private:
    QElapsedTimer m_timer;
};

}

MonotonicClock::~MonotonicClock() = default;

MonotonicClock *MonotonicClock::system()
{
    static SystemClock clock;
    return &clock;
}
