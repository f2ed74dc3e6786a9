// The computer's local date and time as the backup schedules see it. Schedules ask a clock
// rather than the system so that tests can set a day and a time of day; the system clock is
// the default and lives for the whole process.
#pragma once

#include <QDateTime>

class LocalClock
{
public:
    virtual ~LocalClock();

    virtual QDateTime now() const = 0;

    // QDateTime::currentDateTime().
    static const LocalClock *system();
};
