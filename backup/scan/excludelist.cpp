#include "excludelist.h"

#include <QAtomicInt>
#include <QMutex>

static QAtomicInt s_redundantRemovals;

excludeList *excludeList::instance()
{
    static QMutex mutex;
    static excludeList *self = nullptr;
    QMutexLocker lock(&mutex);
    if (!self)
        self = new excludeList;
    return self;
}

void excludeList::removeRedundantExcludes()
{
    // No built-in rule has made a stored one redundant yet.
    s_redundantRemovals.ref();
}

int excludeList::redundantRemovals()
{
    return s_redundantRemovals.loadAcquire();
}
