// The network side of the download engine, on a thread of its own. The download queue hands it
// records with startDownload; it runs at most maxDownloads of them at once, each through a
// download instance, relays their progress to the download table at most every 100 ms per
// record, and reports every record it accepted exactly once with addCompletedDownload or
// addErrorDownload. Downloads refused for credentials or a locked account are parked and
// restarted when the problem is resolved.
//
//   startDownload -> pending --tick (50 ms)--> prepare: 0 -> running -> downloadFinished -> report
//                                                      5 -> preparing (one check at a time)
//                                                           -> running, or done already;
//                                                           withdrawn: reported as a clear (3),
//                                                           or 2 while paused
//                                                      1, 3, 4, 7, 8 -> report
//
// Made by the download component on the GUI thread and moved to its thread; init makes the
// network access manager, the rate controller and the timers there. The instances are its
// children and live on the same thread, so no table needs a lock. stop releases the latch once
// nothing runs, prepares or waits any more.
#pragma once

#include "dauthreqqueue.h"
#include "downloadtypes.h"
#include "pdlq.h"
#include "pdownloadinstance.h"

#include "accountinfo.h"
#include "stoplatch.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslError>
#include <QVariant>

class PRateController;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace PDownload {

class PDownloader : public QObject
{
    Q_OBJECT

public:
    explicit PDownloader(QObject *parent = nullptr);
    ~PDownloader() override;

    // How often init(...) has run in this process.
    static int initCount();

    // Tests shorten the intervals before init.
    void setTiming(const DownloadTiming &timing) { m_timing = timing; }

    bool isInitialized() const { return m_initialized; }
    bool isPaused() const { return m_paused; }
    int maxDownloads() const { return m_maxDownloads; }
    int pendingCount() const { return m_pending.size(); }
    int runningCount() const { return m_running.size(); }
    int preparingCount() const { return m_preparing.size(); }
    // The existing-file check running now: 0 or 1.
    int checkingCount() const { return m_checking ? 1 : 0; }
    int parkedForCredentials() const { return m_authQueue ? m_authQueue->count() : 0; }
    int parkedForLockedAccount() const { return m_lockedQueue ? m_lockedQueue->count() : 0; }
    PRateController *rateController() const { return m_rate; }
    QNetworkAccessManager *networkAccessManager() const { return m_manager; }

signals:
    void addedDownload(PDLq item);
    void updatedDownload(PDLq item, PDownload::DownloadFileAction action);
    void removedDownload(PDLq item);
    void addCompletedDownload(PDLq item);
    void addErrorDownload(PDLq item, PDownload::DownloadError error, QVariant detail);
    void readyToQuit();
    void clearDownloadsForQueue(const QString &queueId);

public slots:
    void init(const QString &user, const QString &password, qint64 rate, bool paused, int maxDownloads);
    void startDownload(PDLq item);
    void stopDownload(PDLq item);
    void stopDownloadingError(const QString &queueId);
    void checkReadyToQuit();
    void downloadRateChanged(qint64 rate);
    void stop(Pelto::StopLatchPtr latch);
    void AccountUnlocked();
    void NewCredentialsProvided(const QString &user, const QString &password);
    void DelayedStartAfterNewCredentials();
    void progress();
    void updateProgressTick();
    void tick();
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void maxDownloadsChanged(int count);
    void downloadFinished(PDLq item, PDownload::DownloadError error);
    void checkExistingFileFinished(bool ok);
    void AccountInfoChanged(Pelto::AccountInfo info);
    void NetConnected();
    void NetDisconnected();
    void ApplicationPaused();
    void ApplicationResumed();

private:
    using InstancePtr = QPointer<PDownloadInstance>;

    void startInstance(PDownloadInstance *instance);
    void startCheck(PDownloadInstance *instance);
    void startNextCheck();
    void discard(PDownloadInstance *instance);
    void reportWithdrawnCheck(PDownloadInstance *instance);
    void restartParked(DAuthReqQueue *queue);
    void reportPrepareFailure(PDownloadInstance *instance, int result);

    bool m_initialized = false;
    bool m_paused = false;
    bool m_stopping = false;
    bool m_credentialsProblem = false;
    bool m_credentialsRequested = false;
    bool m_accountLocked = false;
    bool m_netConnected = false;
    int m_maxDownloads = 2;
    qint64 m_rateValue = 0;
    QString m_user;
    QString m_password;
    DownloadTiming m_timing;
    Pelto::AccountInfo m_accountInfo;

    QTimer *m_tick = nullptr;
    QTimer *m_progressTimer = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    PRateController *m_rate = nullptr;

    QList<InstancePtr> m_pending;
    QHash<QString, InstancePtr> m_pendingByKey;
    QList<InstancePtr> m_running;
    QHash<QString, InstancePtr> m_runningByKey;
    // Waiting for, or running, the existing-file check; `m_checking` is the one running.
    QList<InstancePtr> m_preparingOrder;
    QHash<QString, InstancePtr> m_preparing;
    InstancePtr m_checking;
    QSet<QString> m_stoppedKeys;

    QHash<QString, PDLq> m_progressRecords;
    QHash<QString, qint64> m_unshownCounts;
    QHash<QString, qint64> m_shownCounts;

    DAuthReqQueue *m_authQueue = nullptr;
    DAuthReqQueue *m_lockedQueue = nullptr;
    Pelto::StopLatchPtr m_stopLatch;
};

}
