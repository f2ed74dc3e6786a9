// The upload queue manager of backups (TheQueue): the batch of work between the scanner, which decides
// that a file must be uploaded, and the uploader. The queue itself is the table pnt_flq; the
// manager inserts rows, hands them to the uploader on a 250 ms tick (at most 100 out at
// once), books each result on the backed-up file's row and on its backup folder, and removes
// finished rows. It owns the master managed mountpoint of every backup folder and keeps their
// counters in step, purges work when folders go or exclusions change, and sends locked files
// and files whose next upload lies in the future to its two side queues.
//
//   scanner ── queueFile ──▶ pnt_flq ── tick ──▶ startUploading ──▶ uploader
//                                 ▲                                     │
//                                 └── removeQueuedFile ◀── uploadCompletedSlot
//
// A batch ends when as many rows completed as were queued; then the six counters go back to
// 0 and the "Upload completed!" message goes to the state hub.
//
// Locked files (uploader result 7) wait in the locked-file queue; when no copy request is out
// and the batch is small, checkLockedQueue sends them in one batch to the shadow-copy client
// on the copy thread, and lockQueueProcessed queues each copy made (the row's alternative
// path) or, failing that, the file itself again. A copy is deleted on every final outcome of
// its row: uploaded, failed, stopped, purged, or not queued at all.
//
//   uploader ─ 7 ─▶ lockedQueue ─ checkLockedQueue ─▶ VssBackup (copy thread)
//                                                        │ completedCopy
//   pnt_flq ◀── queueFile(copy) ◀── lockQueueProcessed ◀─┘
//
// Created on the GUI thread, moved to the engine thread and initialised there (init()); every
// slot and method runs on that thread. It takes no lock of its own: the database serialises
// its statements. Clock, tick interval and the shadow-copy link are injectable for tests.
#pragma once

#include "mountpointstate.h"
#include "pnflq.h"
#include "pnmpl.h"
#include "scanuploadqueue.h"
#include "uploaderrorkind.h"

#include "pcopyfileoperation.h"
#include "requester.h"

#include "stoplatch.h"
#include "pnfilerevision.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PDelayedFileQueue;
class PErrorCounter;
class PLockedFileQueue;
class PManagedMountpoint;
class QThread;
class QTimer;
class VssBackup;
class excludeList;

class TheQueue : public QObject, public PScanUploadQueue
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 250;
    // Rows handed to the uploader and not finished, at most.
    static constexpr qint64 kMaxOutstanding = 100;
    // Locked files are sent for copies only while fewer rows than this are out and unfinished.
    static constexpr qint64 kMaxOutForCopies = 100;
    // How long the end of the manager waits for a copy request still out.
    static constexpr int kCopyThreadWaitMs = 5000;

    explicit TheQueue(QObject *parent = nullptr);
    ~TheQueue() override;

    // What the scanner calls, directly on the engine thread. queueFile is true only when the
    // row was inserted.
    bool queueFile(PNFLq row) override;
    void countFile(qint64 mountpointId, qint64 bytes) override;
    void startCountFiles(qint64 mountpointId) override;
    void finishCountFiles(qint64 mountpointId) override;
    void abortCountFiles(qint64 mountpointId) override;
    void countUnchangedFile(qint64, qint64, qint64) override {}
    void skipUnreadableName(qint64 mountpointId, const QString &path) override;

    // How often init() and loadMountpoints() have run in this process.
    static int initCount();
    static int loadMountpointsCount();

    // Tests: the current time in seconds since 1970, and the tick's interval.
    void setClock(std::function<qint64()> secondsSinceEpoch);
    void setTickInterval(int ms);
    bool isTicking() const;
    // Ports, waits and keys of the shadow-copy link, for the requests that follow.
    void setCopyLinkSettings(const Requester::Settings &settings) { m_copyLinkSettings = settings; }
    bool isCopying() const { return m_copying; }
    QThread *copyThread() const { return m_copyThread.get(); }
    // Copies queued in place of their locked files, by path hash.
    int trackedCopies() const { return m_copies.size(); }

    qint64 outstandingFiles() const { return m_outstandingFiles; }
    qint64 outstandingBytes() const { return m_outstandingBytes; }
    qint64 completedFiles() const { return m_completedFiles; }
    qint64 completedBytes() const { return m_completedBytes; }
    qint64 queuedFiles() const { return m_queuedFiles; }
    qint64 queuedBytes() const { return m_queuedBytes; }
    QList<QString> outstandingHashes() const { return m_outstanding.keys(); }
    bool isPaused() const { return m_paused; }
    bool isConnected() const { return m_netConnected; }
    bool isStopping() const { return m_stopping; }
    // The master of a backup folder, or null.
    PManagedMountpoint *master(qint64 mountpointId) const { return m_mountpointsById.value(mountpointId); }
    PLockedFileQueue *lockedQueue() const { return m_lockedQueue; }
    PDelayedFileQueue *delayedQueue() const { return m_delayedQueue; }
    PErrorCounter *errorCounter() const { return m_errorCounter; }

signals:
    // completedFiles, queuedFiles, completedBytes, queuedBytes of the batch.
    void QueueState(qint64 files, qint64 bytes, qint64 newFiles, qint64 newBytes);
    void startUploading(PNFLq file);
    void clearFiles(QSet<QString> files);
    void deleteMountPointConfirm(const QString &name, bool flag);
    void ErrorListResponse(QList<QPair<Pn::UploadError, QString>> errors);
    // A locked file left the shadow-copy path.
    void request_remove_handing_upload(const QString &path);
    void ClearRequestResponse(qint64 mountpointId);

public slots:
    void ErrorListRequest(qint64 mountpointId);
    void ClearErrorRequest(qint64 mountpointId, QStringList paths);
    void init();
    void loadMountpoints();
    void uploadCompletedSlot(const QString &hash, Pn::UploadError error, PNFileRevision revision);
    void deleteMountpointRequest(const QString &name);
    void mountpointInserted(PNMPL mpl);
    void mountpointDeleted(PNMPL mpl);
    void mountpointCreated(qint64 mountpointId);
    void filesDeletedFromMountpoint(qint64 mountpointId, qint64 files, qint64 bytes);
    void ApplicationPaused();
    void ApplicationResumed();
    void NetConnected();
    void NetDisconnected();
    // Answers the latch once every upload asked to stop has reported (at once when none is).
    void stop(Pelto::StopLatchPtr latch);
    bool existsInQueue(const PNFLq &row);
    void tick();
    void checkLockedQueue();
    // Takes the rows; deletes them.
    void checkDelayedQueue(QList<PNFLq *> rows);
    void excludesUpdated(const QStringList &added, const QStringList &removed);
    void lockQueueProcessed(QList<PCopyFileOperation *> operations);

private:
    qint64 now() const;
    bool isInFuture(qint64 nextUpload) const;
    // Out with the uploader, or waiting in the locked or the delayed queue.
    bool isHeldOutsideTheTable(const PNFLq &row) const;

    // Batch counters and the folder masters, kept in step.
    void addToCount(const PNFLq &row);
    void removeFromCount(const PNFLq &row);
    // The row's share of the rows out and of its folder's waiting files; its master, or null
    // (nothing counted) for a folder without one.
    PManagedMountpoint *leaveOutstanding(const PNFLq &row);
    void completeCount(const PNFLq &row);
    void zeroCounters();

    void processCompletedFiles(const QString &hash, const PNFileRevision &revision);
    void processErrorFile(const QString &hash, Pn::UploadError error);
    void finishBatch();
    // Ends the batch at once: every row out is asked to stop.
    void clearAll();
    void stopCheck();
    // A master for the row unless the folder has one.
    PManagedMountpoint *addMaster(const PNMPL &row);
    PManagedMountpoint *findMountpointForPath(const QString &path) const;

    // A locked file that leaves the shadow-copy path without an upload: off its folder's
    // waiting files, its queue row deleted, its table row removed.
    void dropLockedRow(const PNFLq &row);
    // Its queue row is in pnt_flq (also when the lookup fails: then the count stays exact in
    // the usual case).
    bool isStillQueued(const PNFLq &row) const;
    // Puts a locked file back into the upload queue, as its copy when `copyPath` is set.
    void requeueLockedRow(PNFLq *row, const QString &copyPath);
    // The copy queued for `hash`, when there is one, leaves the disk.
    void dropCopy(const QString &hash);
    // The copies of queued rows (not out, not stopping) that `matches` selects leave the disk.
    void dropQueuedCopies(const std::function<bool(const PNFLq &)> &matches);
    static void removeCopyFile(const QString &path);

    QTimer *m_tickTimer;
    QHash<QString, PNFLq> m_outstanding;
    QSet<QString> m_handedOut;
    QSet<QString> m_stopRequested;
    QSet<QString> m_deletionPending;
    QString m_pendingDeletion;
    qint64 m_outstandingFiles = 0;
    qint64 m_outstandingBytes = 0;
    qint64 m_completedFiles = 0;
    qint64 m_completedBytes = 0;
    qint64 m_queuedFiles = 0;
    qint64 m_queuedBytes = 0;
    PLockedFileQueue *m_lockedQueue = nullptr;
    PDelayedFileQueue *m_delayedQueue = nullptr;
    // Made on the first locked batch; a copy request runs on it at a time.
    std::unique_ptr<QThread> m_copyThread;
    QPointer<VssBackup> m_copyJob;
    bool m_copying = false;
    Requester::Settings m_copyLinkSettings;
    // Rows queued with a shadow copy as their alternative path, until their final outcome.
    QHash<QString, PNFLq> m_copies;
    PErrorCounter *m_errorCounter;
    excludeList *m_excludes;
    // Children of this object. Ordered by id, so that whatever walks them does so the same way
    // each run.
    QMap<qint64, PManagedMountpoint *> m_mountpointsById;
    QHash<QString, PManagedMountpoint *> m_mountpointsByName;
    // What a folder showed before a full scan zeroed it, for an abort to put back.
    struct CountsBeforeScan
    {
        Pn::MountpointState state = Pn::MountpointNew;
        qint64 files = 0;
        qint64 bytes = 0;
    };
    QHash<qint64, CountsBeforeScan> m_countsBeforeScan;
    bool m_initialised = false;
    bool m_paused = false;
    bool m_netConnected = false;
    bool m_stopping = false;
    Pelto::StopLatchPtr m_stopWaiter;
    std::function<qint64()> m_clock;
};
