#include "pmanagedmountpointbroker.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

PManagedMountpointBroker *PManagedMountpointBroker::instance()
{
    static QMutex mutex;
    static PManagedMountpointBroker *self = nullptr;
    QMutexLocker lock(&mutex);
    if (!self) {
        self = new PManagedMountpointBroker;
        // Announcements are posted to the broker's thread: a worker thread that happened to
        // ask first may end, and every later announcement would then be lost.
        if (QCoreApplication *app = QCoreApplication::instance())
            self->moveToThread(app->thread());
    }
    return self;
}
