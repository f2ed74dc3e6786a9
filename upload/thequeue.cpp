#include "thequeue.h"

#include "plog.h"

static auto *s_log = plog::logger("UPLQ");
static QAtomicInt s_initCount;
static QAtomicInt s_loadMountpointsCount;

TheQueue::TheQueue(QObject *parent)
    : QObject(parent)
{
}

int TheQueue::initCount()
{
    return s_initCount.loadAcquire();
}

int TheQueue::loadMountpointsCount()
{
    return s_loadMountpointsCount.loadAcquire();
}

void TheQueue::init()
{
    s_initCount.ref();
}

void TheQueue::stop(Pelto::StopLatchPtr latch)
{
    if (m_stopping)
        return;
    m_stopping = true;
    s_log->info("Stopping %1", objectName());
    if (latch)
        latch->release();
}

void TheQueue::loadMountpoints()
{
    s_loadMountpointsCount.ref();
}

void TheQueue::uploadCompletedSlot(const QString &, Pn::UploadError, PNFileRevision) {}

void TheQueue::deleteMountpointRequest(const QString &name)
{
    emit deleteMountPointConfirm(name, false);
}
