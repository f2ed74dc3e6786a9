// The process-wide download queue. Producers post files with the static functions (any
// thread): the restore path posts user downloads, the sync download events post sync
// downloads. Each queue id is staged in the cache db/dlc.db until its producer commits it,
// then moved into the queue database db/dlq.db; the tick hands the committed files to the
// downloader, at most 51 at a time, and books every answer: done, retried, or given up with
// a line in the restore folder's error log (user downloads) or a report (sync downloads).
//
//   addToQueue ... addToQueue -> staged (dlc.db, Parsed)
//   commitToQueue     -> 9 files per step, steps 20 ms apart -> dlq.db (Comitted)
//   commitToSyncQueue -> every file at once, in one transaction
//   tick (50 ms, and after each answer) -> startDownload (Started) -> completeDownload
//                                                                  or completeDownloadWithError
//
// Created on the GUI thread by the download component and moved to the engine thread, where
// initializeDownloadQueue creates both stores and the timers; everything runs there, so no
// locks. It is never destroyed before the process ends; stop() closes both files.
#pragma once

#include "downloadtypes.h"
#include "pdlq.h"
#include "pdownloadcommitqeueue.h"

#include "initerror.h"
#include "stoplatch.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QVariant>

#include <functional>
#include <memory>

class QTimer;

namespace PDao {
class PDownloadDatabase;
}

namespace PDownload {

class PDownloadCache;

// The tries of a file whose content arrived damaged (errors 10 and 11).
struct RetryCounter
{
    QString remotePath;
    int firstError = 0;
    int count = 1;
};

class PDownloadQueue : public QObject
{
    Q_OBJECT

public:
    // The times that drive the queue; tests shorten them before initializeDownloadQueue.
    struct Timing
    {
        int tickMs = 50;
        int delayedStartMs = 5000;
        int commitStepMs = 20;
        // The wait before retrying a file whose failure the policy retries without limit,
        // doubled at each failure of the same remote path up to the maximum.
        qint64 firstRetryWaitMs = 2000;
        qint64 maxRetryWaitMs = 300000;
        // Monotonic milliseconds; the queue's own clock when empty.
        std::function<qint64()> clock;
    };

    // The tick stops handing out once more than this many files are out (so 51 can be).
    static constexpr int kMaxInFlight = 50;
    static constexpr int kCommitBatch = 9;
    static constexpr int kProgressEvery = 50;
    // A damaged file is given up when its counter exceeds this (three tries in all).
    static constexpr int kRetryLimit = 2;

    explicit PDownloadQueue(QObject *parent = nullptr);
    ~PDownloadQueue() override;

    static PDownloadQueue *instance();
    // Each queues the slot of the same name on the instance; false (and an error line) when
    // there is none.
    static bool addToQueue(const PDLq &record);
    static bool commitToQueue(const QString &queueId, const QString &basePath);
    static bool commitToSyncQueue(const QString &queueId, const QString &basePath);
    static bool dropQueue(const QString &queueId);

    void setTiming(const Timing &timing) { m_timing = timing; }
    int inFlightCount() const { return m_inFlight.size(); }
    // The queue's commit runs in steps.
    bool isCommitting(const QString &queueId) const;
    // The damaged-content counter of a remote path; 0 when it has none.
    int retryCount(const QString &remotePath) const;

signals:
    void startDownload(PDLq item);
    void stopDownloadingError(const QString &queueId);
    // Completed files, completed bytes, total files, total bytes over all open queues.
    void queueChanged(qint64 completedFiles, qint64 completedBytes, qint64 totalFiles, qint64 totalBytes);
    void readyToQuit();
    void clearDownloadCompleted(PDownload::DownloadType type);
    void stopDownloading(PDLq item);
    void parseQueueProgress(qint64 stagedFiles, const QString &queueId);
    void queueCompleted(const QString &queueId);
    void downloadCompleted(PDLq item);
    void downloadSyncfileCompletedButWithError(PDLq item, PDownload::DownloadError error);
    void downloadingCompleted(qint64 files, qint64 bytes);
    void init_complete();

public slots:
    void stop(Pelto::StopLatchPtr latch);
    void applicationIsQuitting();
    // Fails with "Invalid download cache" when either file cannot be opened; always ends
    // with init_complete().
    void initializeDownloadQueue(Pelto::InitError *error, const QString &dataFolder);
    void completeDownload(PDLq item);
    void completeDownloadWithError(PDLq item, PDownload::DownloadError error, QVariant detail);
    void clearDownloadRequested(PDownload::DownloadType type);
    void commitQueueTriggered(const QString &queueId, qint64 committedFiles, qint64 committedBytes,
                              qint64 totalFiles, qint64 totalBytes, const QString &basePath);
    void databaseQueueCompleted(qint64 files, qint64 bytes);
    void delayedStart();
    void _addToQueue(PDLq record);
    void _addToSyncQueue(PDLq record, const QString &basePath, qint64 files, qint64 bytes);
    void _commitToSyncQueue(const QString &queueId, const QString &basePath);
    void _commitToQueue(const QString &queueId, const QString &basePath);
    void _dropQueue(const QString &queueId);
    void startCommitting();
    void finishCommiting(const QString &queueId);
    void tick();
    void NetConnected() {}
    void NetDisconnected() {}
    void ApplicationPaused();
    void ApplicationResumed();

private:
    enum class HandOut { Handed, Nothing, EndTick };
    enum class Move { Moved, Refused, Failed };
    struct RetryWait
    {
        QString queueId;
        qint64 waitMs = 0;
        qint64 notBefore = 0;
    };

    bool storesReady() const;
    void startTimer();
    void emitQueueChanged();
    struct Totals {
        qint64 files;
        qint64 bytes;
    };
    Totals totals() const;
    // After a file left the queue whose totals were `before`.
    void emitQueueChangedAfter(const Totals &before);
    void removeCommitting(const QString &queueId);
    // Moves one staged file into the queue database below `basePath`.
    Move moveStagedFile(PDLq file, const QString &basePath, PDownloadCommitQeueue &totals);
    void refuseUnsafeTarget(const PDLq &file);

    HandOut handOutCommitted();
    HandOut handOutFailed();
    void handOut(const PDLq &record);
    void applyRetryPolicy(const PDLq &record, PDownload::DownloadError error, const QVariant &detail);
    void giveUp(const PDLq &record, PDownload::DownloadError error, const QVariant &detail);
    bool writeErrorLog(const PDLq &record, int error, const QVariant &detail);
    void answerAwaitedStop(const QString &key);
    void finishClear();

    qint64 now() const;
    void waitBeforeRetry(const PDLq &record);
    bool isWaitingForRetry(const QString &remotePath) const;
    void scheduleRetryWake();
    void retryWaitsOver();

    Timing m_timing;
    QElapsedTimer m_clock;
    QString m_dataFolder;
    PDao::PDownloadDatabase *m_db = nullptr;
    PDownloadCache *m_cache = nullptr;
    QTimer *m_tick = nullptr;
    QTimer *m_retryWake = nullptr;
    bool m_quitting = false;
    bool m_paused = false;

    QHash<QString, PDLq> m_inFlight;
    QSet<QString> m_clearing;
    QSet<QString> m_awaitedStops;
    QHash<QString, std::shared_ptr<PDownloadCommitQeueue>> m_commitTotals;
    // Queue id and base path of each user queue whose commit runs in steps, oldest first.
    QList<QPair<QString, QString>> m_committing;
    QHash<QString, RetryCounter> m_retries;

    QHash<QString, RetryWait> m_retryWaits;
    // When each wait ends, for the wake-up timer; stale entries are harmless.
    QMultiMap<qint64, QString> m_retryDue;
    // An error row may be ready for its retry; cleared when a scan found none.
    bool m_errorRowsMayBeDue = true;
};

}
