/*
 * Supplies the default clock, a single stateless object created on first use and shared by
 * callers.
 */
#include "localclock.h"

namespace {

class SystemLocalClock : public LocalClock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}

LocalClock::~LocalClock() = default;

const LocalClock *LocalClock::system()
{
    static const SystemLocalClock clock;
    return &clock;
}
