// The first problem met with the schedule file or with a schedule read from it: a code (1 the
// XML cannot be parsed, 3 an illegal value, 4 no file, no data or no write, 5 a path in two
// schedules; 0 none) and its text.
#pragma once

#include <QString>

struct ScheduleError
{
    int code = 0;
    QString text;

    // Records the problem; false, so that a failing step can `return error.fail(...)`.
    bool fail(int failureCode, const QString &failureText)
    {
        code = failureCode;
        text = failureText;
        return false;
    }
};
