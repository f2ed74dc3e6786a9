// The backup scheduler: the schedule file, the folders' change watching and the timing of
// scans. It lives on the GUI thread and keeps a copy of every live backup folder's managed
// mountpoint through its base. Here only what the controller uses of it.
#pragma once

#include "peltomanagedobject.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

class PBackupScheduler : public PeltoManagedObject
{
    Q_OBJECT

public:
    explicit PBackupScheduler(QObject *parent = nullptr);

    void setScheduleFile(const QFileInfo &file);
    QFileInfo scheduleFile() const { return m_scheduleFile; }

    // Called directly on the GUI thread.
    void stopWatchingAll();
    bool isWatching() const { return !m_watched.isEmpty(); }
    void watch(const QString &path) { m_watched.append(path); }
    QStringList watchedPaths() const { return m_watched; }

public slots:
    void mountPointAdded(const QString &name, qint64 id);
    void mountPointDeleted(const QString &name, const QString &path);
    void scanFinished(const QString &name);
    void uploadStoppedAsRequested();
    void scanningStoppedAsRequested();
    void hasFilesUploading(int count);
    void pathChanged(const QString &path);

signals:
    void scheduleUpdated(QDateTime last, QDateTime next, QDateTime started, bool running);
    void queueFullScan(qint64 mountpointId);
    void queueEventScan(const QString &path);
    void stopUploading(const QString &name);
    void stopScanning();
    void mountPointIsWaitingForSchedule(const QString &name);
    void schedulingChangeOk(bool ok, bool scheduled);

private:
    QFileInfo m_scheduleFile;
    QStringList m_watched;
};
