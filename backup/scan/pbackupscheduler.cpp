#include "pbackupscheduler.h"

#include "plog.h"

static auto *s_log = plog::logger("SCHEDULER");

PBackupScheduler::PBackupScheduler(QObject *parent)
    : PeltoManagedObject(parent)
{
}

void PBackupScheduler::setScheduleFile(const QFileInfo &file)
{
    m_scheduleFile = file;
}

void PBackupScheduler::stopWatchingAll()
{
    m_watched.clear();
}

void PBackupScheduler::mountPointAdded(const QString &, qint64) {}

void PBackupScheduler::mountPointDeleted(const QString &name, const QString &path)
{
    s_log->trace("Mountpoint deleted");
    m_watched.removeAll(path);
}

void PBackupScheduler::scanFinished(const QString &) {}

void PBackupScheduler::uploadStoppedAsRequested() {}

void PBackupScheduler::scanningStoppedAsRequested() {}

void PBackupScheduler::hasFilesUploading(int) {}

void PBackupScheduler::pathChanged(const QString &path)
{
    emit queueEventScan(path);
}
