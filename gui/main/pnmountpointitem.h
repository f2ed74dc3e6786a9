// One row of the backup-folder list: the GUI-side flags of one backup folder (paused,
// connected, scanning, present, adding, restoring, excluded, deleting, ...) and the folder's
// live counters, read from its managed-mountpoint copy whenever asked, reduced to one display
// state. The row stores no counter of its own; it only announces update() so that the view
// repaints.
//
// Created and owned by the list model (pnMountPointModel), read by the row painter; GUI thread
// only. The managed-mountpoint copy belongs to the list model and may be released before the
// row (the broker announces the folder gone while its delete still runs): the row then reads
// no counters and shows Deleting.
#pragma once

#include "pmanagedmountpoint.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

class pnMountPointItem : public QObject
{
    Q_OBJECT

public:
    enum State {
        Adding = 1,
        Initializing = 4,
        Scanning = 5,
        Uploading = 6,
        Disconnected = 7,
        NotFound = 8,
        Paused = 9,
        UpToDate = 10,
        Updated = 11,
        Deleting = 12,
        Overflowing = 13,
        WaitingForFirstScan = 16,
        Incomplete = 17,
        Restoring = 19,
        Excluded = 20,
        Maintenance = 22,
    };
    Q_ENUM(State)

    // How long a delete may run before deleteTimerTimeout(); nothing acts on it.
    static constexpr int kDeleteTimeoutMs = 60000;
    static constexpr int kInitialStatusMark = 2;

    pnMountPointItem(PManagedMountpoint *managed, bool connected, bool paused, bool useSchedule,
                     QObject *parent = nullptr);

    State state() const;

    void setUseSchedule(bool on);
    void setConnected(bool on);
    void setPaused(bool on);
    void setScanning(bool on);
    void setPresent(bool on);
    void setAdding(bool on);
    void setRestoring(bool on);
    void setExcluded(bool on);
    void setDeleting(bool on);
    void setWaitingForFirstScan(bool on);
    // Stores only: the next update() or repaint shows it.
    void setMaintenance(bool on);
    // Only 13 (Overflowing) changes the state; 10 announces itself even when unchanged.
    void setStatusMark(int mark);
    void setNextBackup(const QDateTime &when) { m_nextBackup = when; }

    // Marks the row deleting and (re)starts the delete timer.
    void startDelete();
    // Tests shorten it; takes effect at the next startDelete().
    void setDeleteTimeout(int ms) { m_deleteTimeoutMs = ms; }

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    qint64 mountpointId() const { return m_mountpointId; }
    QDateTime nextBackup() const { return m_nextBackup; }
    int statusMark() const { return m_statusMark; }
    bool useSchedule() const { return m_useSchedule; }
    bool isConnected() const { return m_connected; }
    bool isPaused() const { return m_paused; }
    bool isScanning() const { return m_scanning; }
    bool isPresent() const { return m_present; }
    bool isAdding() const { return m_adding; }
    bool isRestoring() const { return m_restoring; }
    bool isExcluded() const { return m_excluded; }
    bool isDeleting() const { return m_deleting; }
    bool isWaitingForFirstScan() const { return m_waitingForFirstScan; }
    bool isMaintenance() const { return m_maintenance; }
    // Null once the list model released the copy.
    PManagedMountpoint *managedMountpoint() const { return m_managed.data(); }

    // Read from the managed copy at the moment of the call; zeros (totalFiles -1, a local
    // folder) once the copy is gone.
    qint64 errorCount() const;
    qint64 errorBytes() const;
    qint64 capacityErrorCount() const;
    qint64 capacityErrorBytes() const;
    qint64 newFiles() const;
    qint64 modifiedFiles() const;
    qint64 unsynchedFiles() const;
    // -1 while the folder is not counted yet.
    qint64 totalFiles() const;
    qint64 totalBytes() const;
    // Seconds since 1970; 0 when no backup ever completed.
    qint64 lastCompleted() const;
    // (R - unsynched) / R * 100, R the files queued since the queue was last empty; 0 while R
    // is 0, as nothing of this cycle is waiting then.
    double progressPercent() const;
    bool isLocalDrive() const;
    QString ip() const;

signals:
    void deleteTimerTimeout();
    void update();

public slots:
    // Both ignore their arguments: the counters are read when the row is painted.
    void MountpointQueueChanged(qint64, qint64, qint64, qint64, qint64, qint64);
    void MountpointFilesChanged(qint64, qint64);

private:
    State scheduledState(qint64 unsynched) const;
    State unscheduledState(qint64 unsynched) const;

    QString m_name;
    QString m_path;
    int m_statusMark = kInitialStatusMark;
    QTimer *m_deleteTimer = nullptr;
    int m_deleteTimeoutMs = kDeleteTimeoutMs;
    qint64 m_mountpointId = -1;
    QDateTime m_nextBackup;
    bool m_useSchedule = false;
    bool m_connected = false;
    bool m_paused = false;
    bool m_scanning = false;
    bool m_present = true;
    bool m_adding = false;
    bool m_restoring = false;
    bool m_excluded = false;
    bool m_deleting = false;
    bool m_waitingForFirstScan = false;
    bool m_maintenance = false;
    QPointer<PManagedMountpoint> m_managed;
};
