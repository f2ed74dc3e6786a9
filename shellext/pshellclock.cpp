/*
 * Provides the process's one steady clock, started by the first call.
 */
#include "pshellclock.h"

PShellClock *PSteadyShellClock::shared()
{
    static PSteadyShellClock clock;
    return &clock;
}
