/*
 * Runs one file copy on a pool thread and turns its end into the event's completion. start() packs
 * the values taken over in the constructor into a copy instance and hands it to the future
 * watcher; the watcher's finished signal leads to finishedCopying, which reads the result and
 * sends eventCompleted. abort() sets a flag that nothing here reads, so an aborted copy takes the
 * same path.
 */
#include "pcopyevent.h"

#include "log/plog.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>

namespace PSync {

namespace {

plog::Logger *copyEventLog()
{
    static plog::Logger *log = plog::logger("PCPYE");
    return log;
}

}

PCopyEvent::PCopyEvent(const PDLq &item, const QString &source, const QString &target)
    : m_item(item)
    , m_watcher(new QFutureWatcher<Pelto::CopyResult>(this))
    , m_size(item.remoteSize())
    , m_modified(item.modified())
    , m_source(source)
    , m_target(target)
    , m_checksum(item.checksum())
{
    connect(m_watcher, &QFutureWatcherBase::finished, this, &PCopyEvent::finishedCopying);
    connect(m_watcher, &QFutureWatcherBase::resultReadyAt, this, &PCopyEvent::copyResultFinishedAt);
}

QString PCopyEvent::description() const
{
    return QStringLiteral("Copy %1 >> %2 --- %3").arg(m_source, m_target, m_item.owner().toString());
}

bool PCopyEvent::isValid() const
{
    return QFileInfo::exists(m_source);
}

bool PCopyEvent::start()
{
    if (!markStarted())
        return false;
    Pelto::CopyFileInstance instance;
    instance.source = m_source;
    instance.target = m_target;
    instance.temporaryPath = PDownload::downloadTempPath(m_target);
    instance.modified = m_modified;
    instance.size = m_size;
    instance.checksum = m_checksum;
    // The global pool: every copy of a download event runs at once, as many as there are cores.
    m_watcher->setFuture(QtConcurrent::mapped(QList<Pelto::CopyFileInstance>{instance}, &Pelto::copyFile));
    return true;
}

bool PCopyEvent::abort()
{
    copyEventLog()->trace("Event aborting");
    setAborted();
    return true;
}

void PCopyEvent::copyResultFinishedAt(int)
{
}

void PCopyEvent::finishedCopying()
{
    const QFuture<Pelto::CopyResult> future = m_watcher->future();
    // A future that ended without a result counts as a failed copy; resultAt(0) must not be asked
    // of it.
    m_succeeded = future.resultCount() > 0 && future.resultAt(0).succeeded;
    if (!m_succeeded)
        copyEventLog()->error("Unable to complete copy");
    // Set after a failure too, so the status says nothing about the outcome: succeeded() does, and
    // the download event resets the status before it fetches the file instead.
    m_item.setStatus(PDownload::StatusVerified);
    emit eventCompleted();
}

}
