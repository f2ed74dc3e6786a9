// The backup scheduler: decides when the backup folders are scanned. It scans and uploads
// nothing itself; it asks the scan manager for full scans (queueFullScan) and event scans
// (queueEventScan), and learns how a run goes from the scan manager and the uploader.
//
// Two modes, by the setting "ScheduledBackup/useScheduledBackup":
// - event-based: every present folder is scanned in full when scheduling starts; the change
//   watcher (PNFileWatcherThread) watches the folders and the changed folders it reports wait
//   out a debounce (fileSystemEvent) before they go out as event scans; folders on network
//   shares are also scanned in full at an interval ("network/networkscaninterval"), and so
//   is a folder the watcher gave up on (or on a folder below it), which is scanned in full
//   at once and is "checked by schedule only" until it is watched again;
// - scheduled: the first weekly schedule (PScheduleItem) starts runs that scan every folder in
//   full; on start, after a missed or incomplete run, for a folder added or one that a run
//   could not reach, a stored choice or the user (PScanQuestioner) decides whether to scan now.
//
// A run of the scheduled mode:
//   runSchedule ─▶ scans queued (missing folders on the missed list) ─▶ last scan done ─▶
//   last completed time, next run, file saved ─▶ uploads done (when the uploader tells)
// A run whose scans were aborted (pause, disconnection, full account) is recorded as
// incomplete; one left waiting only for missing folders ends, those folders staying missed.
//
// "Present" is the presence test over the mount table (Platform::FolderPresence). One
// scheduler per process, made by the controller on the GUI thread without parent; everything
// here runs on the GUI thread without locks. It owns its schedules and the watcher thread.
// The clock, the tick and the watcher's source are injectable for tests.
#pragma once

#include "peltomanagedobject.h"
#include "pnfilewatcherthread.h"
#include "scheduledscanrequestreason.h"

#include "accountinfo.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <memory>

class LocalClock;
class PManagedMountpoint;
class PScheduleItem;
class QTimer;

// One changed folder waiting out its debounce: due one to two seconds after its last
// change (whole seconds), or at once after more than five further changes.
class fileSystemEvent
{
public:
    fileSystemEvent() = default;
    fileSystemEvent(const QString &path, qint64 now) : m_path(path), m_due(now + 1) {}

    void touch(qint64 now)
    {
        ++m_count;
        m_due = now + 1;
    }
    // `now` in seconds since 1970; 0 takes the current time.
    bool isDue(qint64 now = 0) const;

    QString path() const { return m_path; }
    qint64 due() const { return m_due; }
    int count() const { return m_count; }

private:
    QString m_path;
    qint64 m_due = 0;
    int m_count = 0;
};

class PBackupScheduler : public PeltoManagedObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 1000;
    // A last completed run at least this many days ago counts as missed.
    static constexpr int kMissedDays = 8;

    explicit PBackupScheduler(QObject *parent = nullptr);
    ~PBackupScheduler() override;

    bool loadSchedule(const QFileInfo &file);
    bool saveSchedule();
    QList<PScheduleItem *> schedules() const { return m_schedules; }
    QFileInfo scheduleFile() const { return m_scheduleFile; }

    bool stopWatchingAll();
    void startWatchingPath(const QString &path);
    void stopWatchingPath(const QString &path);
    bool prime();
    bool startSchedule();
    bool checkScheduleRules();
    void emitScheduleStatus(PScheduleItem *schedule);
    void checkPresentness();

    // Tests. The clock must outlive the scheduler; null is the system clock. The tick and
    // the watcher's source and intervals are taken when first used.
    void setClock(const LocalClock *clock);
    void setTickInterval(int ms) { m_tickMs = ms; }
    void setWatchSource(PNFileWatcherThread::SourceFactory factory) { m_sourceFactory = std::move(factory); }
    void setWatchIntervals(int pollMs, int retryMs);
    PNFileWatcherThread *watcherThread() const { return m_watcherThread.get(); }
    bool isActive() const { return m_active; }
    bool isPrimed() const { return m_primed; }
    bool isScheduledMode() const { return m_scheduledMode; }
    bool isSwitchPending() const { return m_switchPending; }
    bool isTicking() const;
    QStringList watchedPaths() const { return m_watched; }
    QStringList notPresentList() const { return m_notPresent; }
    QStringList missedList() const { return m_missed; }
    QStringList networkList() const { return m_network; }
    // Folders whose changes the watcher does not see.
    QStringList unwatchedList() const { return m_unwatched; }
    QStringList queuedNetworkScans() const { return m_queuedNetwork; }
    QStringList outstandingScans() const;
    QStringList pendingChanges() const { return m_pendingOrder; }
    qint64 nextNetworkScan() const { return m_nextNetworkScan; }

signals:
    void stopScanning();
    void stopUploading(const QString &requester);
    void queueFullScan(qint64 mountpointId);
    void queueEventScan(const QString &path);
    void schedulingChangeOk(bool accepted, bool scheduled);
    void scheduleUpdated(QDateTime nextRun, QDateTime lastCompletedUpload, QDateTime interrupted, bool complete);
    void scanningNow();
    void completedScheduledScanning(const QDateTime *lastCompleted);
    void completedScheduledUpload(const QDateTime *lastCompletedUpload);
    void neverCompletedScheduledScan();
    void neverCompletedScheduledUpload();
    void secondsRemaingToSchedule(int seconds);
    void pausedSoNoScanNextTime(int seconds);
    void mountPointIsNotPresent(const QString &name);
    void mountPointIsNowPresent(const QString &name);
    void mountPointIsWaitingForSchedule(const QString &name);
    // The watcher does not see the folder's changes: it is checked by schedule only; and it
    // is watched again.
    void mountPointIsCheckedByScheduleOnly(const QString &name);
    void mountPointIsWatched(const QString &name);

public slots:
    void scanningStoppedAsRequested();
    void uploadStoppedAsRequested();
    void scanFinished(const QString &name);
    // A full scan that was aborted before its end (the scan manager's scanMpAborted).
    void scanAborted(const QString &name);
    void hasFilesUploading(int count);
    void mountPointAdded(const QString &name, qint64 id);
    void mountPointDeleted(const QString &name, const QString &path);
    void AccountInfoChanged(Pelto::AccountInfo info);
    void userReturnedScanRequest(bool scanNow, Pn::ScheduledScanRequestReason reason, QVariant data, int always);
    void runSchedule(PScheduleItem *schedule);
    void pathChanged(const QString &path);
    // The watcher lost changes below a watched folder: it is scanned in full.
    void watchedPathNeedsRescan(const QString &path);
    // The watcher gave up on a watched folder (or on one below it), and watches one again.
    void watchedPathUnwatched(const QString &path);
    void watchedPathWatched(const QString &path);
    void schedulerTimerTimeOut();
    void schedulingStateChange(bool useSchedule);
    void mountPointsChanged();
    void mpAddedStartWatching(qint64 id, const QString &path);
    void NetConnected();
    void NetDisconnected();
    void ApplicationPaused();
    void ApplicationResumed();

private:
    class Presence;

    qint64 nowSecs() const;
    void ensureWatcherThread();
    void ensureScheduleTimer();
    void noteNetworkMountpoint(PManagedMountpoint *mountpoint);
    PManagedMountpoint *mountpointAt(const QString &path) const;
    // Scanned at the network folders' interval: on a share, or not watched.
    bool isScannedBySchedule(const PManagedMountpoint *mountpoint) const;
    void relay(PScheduleItem *schedule);
    void askUser(Pn::ScheduledScanRequestReason reason, const QVariant &data);
    void eventTick(Presence &presence);
    void scheduledTick(Presence &presence);
    void checkPresentness(Presence &presence);
    // The run's scans still to come; false when every outstanding folder is one whose scan
    // was never queued (it was missing).
    bool awaitsQueuedScans() const;
    void finishRun(PScheduleItem *schedule);
    PScheduleItem *firstSchedule() const { return m_schedules.isEmpty() ? nullptr : m_schedules.first(); }

    QList<PScheduleItem *> m_schedules;
    QHash<QString, PScheduleItem *> m_outstanding;
    // Outstanding folders whose scan this run queued.
    QSet<QString> m_runScans;
    bool m_runOpen = false;
    bool m_runAborted = false;
    bool m_runRecordedIncomplete = false;
    QStringList m_notPresent;
    QStringList m_missed;
    QStringList m_network;
    QStringList m_unwatched;
    QStringList m_queuedNetwork;
    qint64 m_nextNetworkScan = 0;
    std::unique_ptr<PNFileWatcherThread> m_watcherThread;
    QStringList m_watched;
    QStringList m_pendingOrder;
    QHash<QString, fileSystemEvent> m_pending;
    bool m_active = false;
    bool m_scheduledMode = false;
    bool m_switchPending = false;
    bool m_filesUploading = false;
    bool m_firstCheck = true;
    QFileInfo m_scheduleFile;
    QTimer *m_scheduleTimer = nullptr;
    bool m_paused = false;
    bool m_netConnected = false;
    bool m_primed = false;
    Pelto::AccountInfo m_account;
    // What the status signals point at.
    QDateTime m_shownLastCompleted;
    QDateTime m_shownLastCompletedUpload;

    const LocalClock *m_clock;
    int m_tickMs = kTickMs;
    PNFileWatcherThread::SourceFactory m_sourceFactory;
    int m_watchPollMs;
    int m_watchRetryMs;
};
