#include "thequeue.h"

#include "pmanagedmountpoint.h"
#include "pmanagedmountpointmapper.h"
#include "pndao.h"
#include "plog.h"

#include <QThread>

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
    PNDAO *dao = PNDAO::instance();
    // The row signals are raised by queued invocation on the database object once its lock
    // is released; the file deletions are emitted under that lock, so they must be queued.
    connect(dao, &PNDAO::mountpointInserted, this, &TheQueue::mountpointInserted);
    connect(dao, &PNDAO::mountpointRemoved, this, &TheQueue::mountpointRemoved);
    connect(dao, &PNDAO::filesDeletedFromMountpoint, this, &TheQueue::filesDeletedFromMountpoint,
            Qt::QueuedConnection);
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
    Q_ASSERT(thread() == QThread::currentThread());
    for (const PNMPL &row : PNDAO::selectMountpoints())
        addMaster(row);
    s_loadMountpointsCount.ref();
}

void TheQueue::addMaster(const PNMPL &row)
{
    if (m_masters.contains(row.id()) || PManagedMountpointMapper::instance()->hasMaster(row.id()))
        return;
    auto *master = new PManagedMountpoint(row, this);
    m_masters.insert(row.id(), master);
    if (master->isNetworkDrive())
        master->setNetworkDrive();
    master->setState(Pn::MountpointReady);
}

void TheQueue::mountpointInserted(PNMPL mpl)
{
    addMaster(mpl);
}

void TheQueue::mountpointRemoved(PNMPL mpl)
{
    // Destroying the master announces the folder's removal to every holder of a copy.
    delete m_masters.take(mpl.id());
}

void TheQueue::filesDeletedFromMountpoint(qint64 mountpointId, qint64 files, qint64 bytes)
{
    if (PManagedMountpoint *master = m_masters.value(mountpointId))
        master->deleteFiles(files, bytes);
}

void TheQueue::uploadCompletedSlot(const QString &, Pn::UploadError, PNFileRevision) {}

void TheQueue::deleteMountpointRequest(const QString &name)
{
    emit deleteMountPointConfirm(name, false);
}

bool TheQueue::queueFile(PNFLq file)
{
    if (!PNDAO::insertQueuedFile(file))
        return false;
    if (PManagedMountpoint *master = m_masters.value(file.mp()))
        master->addQueuedFiles(1, file.size(), file.cmd());
    return true;
}

void TheQueue::startCountFiles(qint64 mountpointId)
{
    PManagedMountpoint *master = m_masters.value(mountpointId);
    if (!master)
        return;
    master->setState(Pn::MountpointCounting);
    master->setFiles(0, 0);
}

void TheQueue::countFile(qint64 mountpointId, qint64 bytes)
{
    PManagedMountpoint *master = m_masters.value(mountpointId);
    if (!master) {
        s_log->warn(QStringLiteral("Could not count file for unknown mp %1"), mountpointId);
        return;
    }
    master->addFiles(1, bytes);
}

void TheQueue::finishCountFiles(qint64 mountpointId)
{
    PManagedMountpoint *master = m_masters.value(mountpointId);
    if (!master) {
        s_log->warn(QStringLiteral("Could not finish count files for unknown mp %1"), mountpointId);
        return;
    }
    if (!PNDAO::updateMountpoint(master->toMPL()))
        s_log->error(QStringLiteral("Could not write the totals of mp %1"), mountpointId);
}

void TheQueue::countUnchangedFile(qint64, qint64, qint64) {}
