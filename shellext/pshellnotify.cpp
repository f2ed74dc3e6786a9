/*
 * Keeps one replaceable callback for the process and passes each refresh to it on the calling
 * thread.
 */
#include "pshellnotify.h"

#include <QMutex>

namespace PShellNotify {

namespace {
QMutex s_sinkLock;
Sink &sink()
{
    static Sink installed;
    return installed;
}
}

void setSink(Sink replacement)
{
    QMutexLocker locker(&s_sinkLock);
    sink() = std::move(replacement);
}

void changeNotify(long event, unsigned flags, const QString &path)
{
    // Copied under the lock but called outside it, so a sink may itself call setSink() without
    // deadlock.
    Sink current;
    {
        QMutexLocker locker(&s_sinkLock);
        current = sink();
    }
    if (current)
        current(event, flags, path);
}

}
