// The backup-folder list behind the main window's Backup page. Here only what the start-up
// uses of it: the maintenance state while the start-up tasks run, its wiring to the backup
// scheduler and the scan manager, and the scan of every folder once the first-run setup is
// done. It lives on the GUI thread.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

class PScanManager;

class pnMountPointModel : public QObject
{
    Q_OBJECT

public:
    // Created on first use; never deleted.
    static pnMountPointModel *instance();

    // Our startScan() to the manager's, its scanStarted(), scanMpDone() and scanMpAborted() to our slots.
    void connectScanManager(PScanManager *scanManager);

    // Asks for a scan of every listed backup folder that an exclusion does not keep out.
    void scanAllMountpoints();

    void setMaintenance(bool on);
    bool isInMaintenance() const { return m_maintenance; }

    bool isScanning(const QString &name) const { return m_scanning.contains(name); }
    bool isWaitingForSchedule(const QString &name) const { return m_waiting.contains(name); }
    // The folder is not there (its path or drive gone, or another drive in its place).
    bool isAbsent(const QString &name) const { return m_absent.contains(name); }
    // The watcher does not see the folder's changes: it is scanned at an interval only.
    bool isCheckedByScheduleOnly(const QString &name) const { return m_scheduleOnly.contains(name); }
    // What the folder's row says of its state; empty while nothing is amiss.
    QString stateText(const QString &name) const;
    QDateTime lastScheduledRun() const { return m_lastRun; }
    QDateTime nextScheduledRun() const { return m_nextRun; }

public slots:
    void scheduleUpdated(QDateTime last, QDateTime next, QDateTime started, bool running);
    void mountPointIsWaitingForSchedule(const QString &name);
    void mountPointIsNotPresent(const QString &name);
    void mountPointIsNowPresent(const QString &name);
    void mountPointIsCheckedByScheduleOnly(const QString &name);
    void mountPointIsWatched(const QString &name);
    void scanStarted(const QString &name);
    void scanFinished(const QString &name);

signals:
    void maintainanceChanged(bool on);
    // A folder whose creation succeeded, for the scheduler.
    void mountPointAdded(const QString &name, qint64 id);
    // Folder id, then the last and the next scheduled run in seconds since 1970 (0 when
    // there is none); the scan manager does not read the two times.
    void startScan(qint64 mountpointId, qint64 lastRun, qint64 nextRun);

private:
    pnMountPointModel() = default;

    bool m_maintenance = false;
    QDateTime m_lastRun;
    QDateTime m_nextRun;
    QSet<QString> m_scanning;
    QSet<QString> m_waiting;
    QSet<QString> m_absent;
    QSet<QString> m_scheduleOnly;
};
