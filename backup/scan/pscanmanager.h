// The single owner of the backup folders' scan jobs. It turns requests for full scans (by
// folder id or name) and event scans (by changed path) into PScanner jobs, keeps them in one
// first-in first-out queue, and on its tick starts the next one when none runs, the program
// is not paused, the network is connected and the last account record is not full. It aborts
// jobs when the program pauses, the network goes, the account fills up, a folder is being
// deleted or the component stops; relays the scanners' gone paths; and reports newly
// excluded paths as gone folders.
//
// Made once on the GUI thread and moved to the engine thread, where every slot runs; other
// threads reach it by queued signals and queued calls by name (stop, deleteMountpointRequest).
// It owns its scanners: every job, queued or running, ends in scanFinishedRun, which releases
// it with deleteLater(); an aborted job that never started ends there at once. It keeps its
// own copies of the backup folders' managed mountpoints (PeltoManagedObject).
#pragma once

#include "peltomanagedobject.h"
#include "scandeleteevent.h"

#include "accountinfo.h"
#include "mountpointstate.h"
#include "pnmpl.h"
#include "stoplatch.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class PScanner;
class PScanUploadQueue;
class QTimer;
class excludeList;

class PScanManager : public PeltoManagedObject
{
    Q_OBJECT

public:
    // The tick that starts the next job.
    static constexpr int kTickMs = 1000;

    explicit PScanManager(QObject *parent = nullptr);
    ~PScanManager() override;

    // Given by the controller after creation; every scanner hands its files to it.
    void setUploadQueue(PScanUploadQueue *queue) { m_queue = queue; }
    PScanUploadQueue *uploadQueue() const { return m_queue; }
    // Before the manager starts; tests shorten it.
    void setTickInterval(int ms) { m_tickMs = ms; }
    bool isStopping() const { return m_stopping; }
    bool isStarted() const { return m_started; }
    // Every live job, queued or running, in the order queued.
    QList<PScanner *> jobs() const { return m_scanners; }
    int jobCount() const { return m_scanners.size(); }
    int queuedCount() const { return m_queued.size(); }
    bool isRunningJob() const { return m_running != nullptr; }
    // The backup folder of a path: the folder itself, or the one the path lies below.
    PManagedMountpoint *mountpointForPath(const QString &path) const;

public slots:
    void queueScanByMpId(qint64 mpid);
    void queueScanByMpname(const QString &mpname);
    void queueEventScan(const QString &path);
    void startScan(qint64 mplId, qint64 capacity, qint64 usage);
    void queueScanByPath(const QString &path);
    void processQueues();
    void scanFinishedRun(PScanner *scanner);
    void stopScanning();
    // The project's form of the stop with a wait condition: the latch is released once no
    // job is left (at once when none runs).
    void stop(Pelto::StopLatchPtr latch);
    void quitIncomming();
    void deleteMountpointRequest(const QString &mpname);
    void excludesUpdated(const QStringList &added, const QStringList &removed);
    void MountpointStateChanged(Pn::MountpointState newstate);
    void ApplicationPaused();
    void ApplicationResumed();
    void NetConnected();
    void NetDisconnected();
    void AccountInfoChanged(Pelto::AccountInfo info);
    void setupCompletedSlot();
    void mountPointUpdate(QList<PNMPL *> mpls);
    void addedMountpoint(PNMPL mpl);
    void removedMountpoint(qint64 mpid);
    void connectedStateChanged(bool connected);
    void pausedStateChanged(bool paused);

signals:
    void scanStarted(const QString &mpname);
    void scanMpDone(const QString &name);
    // A full scan was aborted (started or still queued): the folder was not scanned to the
    // end, so it is no longer being scanned but counts as not done.
    void scanMpAborted(const QString &name);
    void deletedPath(scanDeleteEvent event);
    void deleteMountPointConfirm(const QString &mpname, bool didAbort);
    void abortedAll();
    void readyToQuit();
    // Declared for the folder list and the scheduler; never emitted.
    void scanCompleted(const QString &path);
    void scanMp(const QString &name);
    void scanCycleDone(const QString &mpname, qint64 newfiles, qint64 unchangedfiles, qint64 modifiedfiles,
                       qint64 newsize, qint64 unchangedsize, qint64 modifiedsize);
    void scanCycleDoneEvent(const QString &mpname, qint64 newfiles, qint64 unchangedfiles, qint64 modifiedfiles,
                            qint64 newsize, qint64 unchangedsize, qint64 modifiedsize, bool event);
    void scanCycleComplete(const QString &mpname, qint64 newfiles, qint64 unchangedfiles, qint64 modifiedfiles,
                           qint64 deletedfiles, qint64 newsize, qint64 unchangedsize, qint64 modifiedsize,
                           qint64 deletedsize);
    void scanCycleCompleteEvent(const QString &mpname, qint64 newfiles, qint64 unchangedfiles,
                                qint64 modifiedfiles, qint64 deletedfiles, qint64 newsize, qint64 unchangedsize,
                                qint64 modifiedsize, qint64 deletedsize, bool event);
    void modifiedFile(const QString &mpname, qlonglong oldsize, qlonglong newsize);

private:
    // Creates the exclusion rules and the tick, once.
    void startManager();
    bool refuseBeforeSetup() const;
    void enqueue(PScanner *scanner);
    void forget(PScanner *scanner);
    void release(PScanner *scanner);
    // Aborts every job, or those of one folder; the count of jobs aborted.
    int abortAll();
    int abortJobsOf(qint64 mountpointId);
    void wakeWaiter();
    void watchState(qint64 mountpointId);

    PScanUploadQueue *m_queue = nullptr;
    QList<PScanner *> m_scanners;
    QList<PScanner *> m_queued;
    PScanner *m_running = nullptr;
    // Folders whose delete waits for their aborted jobs to end, with the name to answer.
    QHash<qint64, QString> m_deleteConfirms;
    excludeList *m_excluder = nullptr;
    QTimer *m_tick = nullptr;
    int m_tickMs = kTickMs;
    Pelto::AccountInfo m_account;
    bool m_setupComplete = false;
    bool m_paused = false;
    bool m_netConnected = false;
    bool m_started = false;
    bool m_cleaningUp = false;
    bool m_stopping = false;
    bool m_quitRequested = false;
    Pelto::StopLatchPtr m_waiter;
};
