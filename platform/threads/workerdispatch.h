// The event dispatcher of the program's worker threads (transfers, sync, watchers): Qt's own
// instead of the GLib one, which wakes a thread once for all its ready sockets and timers and
// so halves the processor time of a large download. Nothing off the GUI thread uses GLib
// sources. Called before the application object is made; a value the user set stays.
#pragma once

#include <QtGlobal>

namespace Platform {

inline void useQtDispatcherOnWorkerThreads()
{
    if (!qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB"))
        qputenv("QT_NO_THREADED_GLIB", "1");
}

}
