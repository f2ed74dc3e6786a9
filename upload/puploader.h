// The scheduler of every upload of the main program. It takes backup files from the upload
// queue manager (UploadQueueHasFilesTest) and sync uploads from the sync upload events
// (startSyncUpload), makes one upload instance per file and moves it through three gated
// stages: checksum (one at a time, on the idle-priority checksum thread), hash post and
// multipart upload (posts and uploads together at most network/maxuploadthreads).
//
//   checksum queue ─▶ checksumming ─▶ post queue ─▶ posting ─▶ upload queue ─▶ uploading ─▶ reported
//        ▲  side exits: delayed retry (2000 ms), WaitingForOther, parked for credentials or the
//        └─ account unlock, the locked-file path, the stopping set
//
// Every failure is classified by the stage it happened in (completedError): retried after a
// delay, sent to the locked-file path, parked, or reported. Every row accepted is reported
// exactly once: completedUploadTest(hash, outcome, revision) for backup rows,
// completedSyncUpload(row, revision) for sync rows (outcome in the row). A row of an unknown
// backup folder is not accepted and gets no report.
//
// Each instance holds at most one stage slot at a time, and only the slot it holds is given
// back; the stage counter is never reset under live instances, so that posts and uploads stay
// within the configured number also after a requested stop or a lowered setting.
//
// Created on the GUI thread, moved to the engine thread; init() (queued) makes the rate
// limiter, the one network access manager (its connections without Nagle's delay, see
// netsocket/lowdelay.h), the checksum thread and the stage counter there.
// Every slot runs on the engine thread. It owns its instances (no QObject parent; released
// with deleteLater() after their report). stop(latch) answers once the last instance stopped.
#pragma once

#include "pnflq.h"
#include "uploaderrorkind.h"
#include "uploadfileaction.h"

#include "accountinfo.h"
#include "pnfilerevision.h"
#include "stoplatch.h"

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QSslError>

class PManagedMountpoint;
class QAuthenticator;
class delayedError;

namespace PUpload {
class AuthErrorQueue;
class PUploadQueueCounter;
class UploadInstance;
}

class PUploader : public QObject
{
    Q_OBJECT

public:
    explicit PUploader(QObject *parent = nullptr);
    ~PUploader() override;

    static int initCount();

    // Tests and the benchmark: what is live and where.
    int liveCount() const { return m_instances.size(); }
    int stoppingCount() const { return m_stopping.size(); }
    PUpload::PUploadQueueCounter *counter() const { return m_counter; }
    bool hasAuthProblem() const { return m_authProblem; }
    bool isAccountLocked() const { return m_accountLocked; }
    // Posts plus uploads running now, and the most that ran at once since it was made.
    int transfersRunning() const { return int(m_posting.size() + m_uploading.size()); }
    int peakTransfers() const { return m_peakTransfers; }

public slots:
    void init();
    void stop(Pelto::StopLatchPtr latch);
    void UploadQueueHasFilesTest(PNFLq file);
    void startSyncUpload(PNFLq file);
    void addToUploadQueue(PNFLq file);
    void UploadQueueRequestedStop(QSet<QString> files);
    void stopUploading(const QString &name);
    void deleteMountpointRequest(const QString &name);
    void MountpointAdded(qint64 id, const QString &name, const QString &path);
    void MountpointRemoved(qint64 id);
    void MountpointQueueChanged() {}
    void MountpointStateChanged(int) {}
    void processPool();
    void delayedRestartAfterError();
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void NewCredentialsProvided(const QString &user, const QString &password);
    void AccountUnlocked();
    void AccountInfoChanged(Pelto::AccountInfo info);
    void NetConnected();
    void NetDisconnected();
    void ApplicationPaused();
    void ApplicationResumed();
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    // A new connection of the manager finished its handshake.
    void connectionEncrypted(QNetworkReply *reply);

private slots:
    void completedChecksum(PUpload::UploadInstance *instance);
    void completedPost(PUpload::UploadInstance *instance);
    void completedUpload(PUpload::UploadInstance *instance);
    void completedError(PUpload::UploadInstance *instance);
    void completedDependency(PUpload::UploadInstance *instance, bool value);
    void completedStop(PUpload::UploadInstance *instance);
    void completedDelaying(PUpload::UploadInstance *instance, delayedError *delay);

signals:
    void addedDownload(PNFLq file);
    void removedDownload(PNFLq file);
    void updatedUpload(PNFLq file, PUpload::UploadFileAction action);
    void completedUploadTest(const QString &path, Pn::UploadError error, PNFileRevision revision);
    void completedSyncUpload(PNFLq file, PNFileRevision revision);
    void uploadStoppedAsRequested();
    void hasFilesUploading(int count);
    void deleteMountPointConfirm(const QString &name, bool flag);

private:
    enum class Stage { None = -1, Checksum = 0, Post = 1, Upload = 2 };

    bool isLive(PUpload::UploadInstance *instance) const;
    // Gives back the slot the instance holds (if any) and takes it out of that stage's set.
    void releaseHeldSlot(PUpload::UploadInstance *instance);
    void addToLockedQueue(PUpload::UploadInstance *instance);
    void delay(PUpload::UploadInstance *instance);
    void completeWithSuccess(PUpload::UploadInstance *instance);
    void completeWithError(PUpload::UploadInstance *instance);
    // Out of the instance list, the queues, the stage sets (slot given back) and the delays.
    void takeOut(PUpload::UploadInstance *instance);
    void forgetContent(PUpload::UploadInstance *instance);
    void stopInstance(PUpload::UploadInstance *instance, Pn::UploadError outcome);
    void stopAll(Pn::UploadError outcome);
    void report(PUpload::UploadInstance *instance, Pn::UploadError outcome, const PNFileRevision &revision);
    void release(PUpload::UploadInstance *instance);
    void stopCheck();
    void cancelDelays();
    void noteTransfers();

    QList<PUpload::UploadInstance *> m_instances;
    QSet<PUpload::UploadInstance *> m_live; // m_instances as a set, for the per-event checks
    QList<PUpload::UploadInstance *> m_checksumQueue;
    QList<PUpload::UploadInstance *> m_postQueue;
    QList<PUpload::UploadInstance *> m_uploadQueue;
    QSet<PUpload::UploadInstance *> m_checksumming;
    QSet<PUpload::UploadInstance *> m_posting;
    QSet<PUpload::UploadInstance *> m_uploading;
    QSet<PUpload::UploadInstance *> m_stopping;
    QHash<PUpload::UploadInstance *, delayedError *> m_delayed;
    QHash<QString, PUpload::UploadInstance *> m_contentInFlight;
    // This thread's copies of the backup folders, by id.
    QMap<qint64, PManagedMountpoint *> m_mountpoints;
    PUpload::PUploadQueueCounter *m_counter = nullptr;
    PUpload::AuthErrorQueue *m_authQueue = nullptr;
    PUpload::AuthErrorQueue *m_lockedQueue = nullptr;
    Pelto::AccountInfo m_account;
    bool m_initialized = false;
    bool m_onlineAtCreation = false;
    bool m_authProblem = false;
    bool m_credentialsRequested = false;
    bool m_credentialsRestart = false;
    bool m_accountLocked = false;
    bool m_unlockRestart = false;
    bool m_stopUploading = false;
    bool m_paused = false;
    bool m_stoppingAll = false;
    int m_peakTransfers = 0;
    Pelto::StopLatchPtr m_stopWaiter;
};
