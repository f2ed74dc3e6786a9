// What every benchmark program needs around its measurement: the process's peak memory and
// an event loop that runs until a condition holds, with an end.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <functional>

namespace bench {

// Peak resident memory of the process so far, in KiB.
inline long peakRssKb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the event loop until `done` holds; false after `timeoutMs`.
inline bool runUntil(const std::function<bool()> &done, qint64 timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}
