// The time constants of the link worker and its cache, in milliseconds unless named
// otherwise. The defaults are the extension's; tests hand in others.
#pragma once

#include <QtGlobal>

struct PVentilatorIntervals
{
    // While queries are out on the link the worker ticks this often (it also drains the
    // request queues, which otherwise wake it themselves).
    int tickMs = 1;
    // Every this many ticks the worker looks for questions that waited too long.
    int timeoutCheckTicks = 50;
    // A question unanswered for longer than this is answered with no overlay.
    qint64 queryTimeoutMs = 500;
    // A question answered by its time-out is remembered this long for its late answer (which
    // redraws the item); then it is forgotten, so a hung main program cannot fill memory.
    qint64 timedOutKeepMs = 60000;
    // The cache drops entries older than this on its purge ...
    qint64 cacheEntryMaxAgeMs = 20;
    // ... which runs this often while it holds entries.
    int cachePurgeMs = 100;
};
