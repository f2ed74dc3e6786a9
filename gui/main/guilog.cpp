/*
 * Looks the logger up on the first call and keeps the pointer for later ones.
 */
#include "guilog.h"

#include "plog.h"

plog::Logger *guiLog()
{
    static plog::Logger *const log = plog::logger("GUI");
    return log;
}
