// The persistent download queue db/dlq.db: one row per queue (pnt_queue), one per committed
// file still to download (pnt_queuedfiles) and one per failed file waiting for its retry
// (pnt_errors). Every open queue's row is also kept in memory with live counters, so the
// checks for waiting work and the progress totals never query the file.
//
// A child of the download queue on the engine thread; the queue is its only user, its
// signals reach the queue by direct connection, and the connection "DLQUEUE" is used by no
// other object. Statement failures are logged and reported by the result, never thrown.
//
// Life of a file row: Comitted -> Started (handed out) -> deleted when done, or
// -> DownloadError with an error row -> Started again when the error row is taken for a
// retry. At every open, sync queues and their error rows go and Started becomes Comitted.
#pragma once

#include "downloadsqlitefile.h"
#include "pdlq.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class QSqlRecord;

namespace PDao {

// One queue's row with its counters.
struct PDownloadQueueRow
{
    static constexpr const char *kUserKind = "USER";
    static constexpr const char *kSyncKind = "SYNC";

    // A row read back from pnt_queue; invalid when a column was missing.
    static PDownloadQueueRow fromRecord(const QSqlRecord &record);

    bool valid = true;
    qint64 id = 0;
    QString queueId;
    QString basePath;
    qint64 remainingFiles = 0;
    qint64 remainingBytes = 0;
    qint64 totalFiles = 0;
    qint64 totalBytes = 0;
    qint64 committedFiles = 0;
    qint64 committedBytes = 0;
    QString kind = QLatin1String(kUserKind);
};

class PDownloadDatabase : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kConnectionName = "DLQUEUE";
    // The one queue id a clear never touches.
    static constexpr const char *kKeptQueueId = "SYNC_QUEUE_LOL";

    explicit PDownloadDatabase(QObject *parent = nullptr);
    ~PDownloadDatabase() override;

    void setDataFolder(const QString &folder) { m_file.setDataFolder(folder); }
    QString filePath() const { return m_file.path(); }
    // True at once when open; else opens the file and loads the state. The result is the
    // open's: a failed load is only logged.
    bool init();
    bool unload();
    bool isInitialized() const { return m_initialized; }

    bool beginTransaction();
    // Commits when `commit`, else rolls back.
    bool endTransaction(bool commit);

    bool createQueue(const QString &queueId, const QString &basePath, qint64 totalFiles, qint64 totalBytes);
    bool createSyncQueue(const QString &queueId, const QString &basePath, qint64 totalFiles, qint64 totalBytes);
    bool hasQueue(const QString &queueId) const { return m_queues.contains(queueId); }
    QString basePathForQueue(const QString &queueId) const;
    // The queue served first: the oldest open queue.
    QString firstQueueId() const { return m_order.isEmpty() ? QString() : m_order.first(); }

    // Stores a committed file and counts it into its queue's committed totals.
    bool addToQueue(const PDLq &record);
    // One Comitted file of the queue; the invalid record when none waits or on failure
    // (which also sets *error).
    PDLq getFromQueue(const QString &queueId, bool *error);
    bool setUploading(const PDLq &record);
    bool setError(const PDLq &record);
    // The first error row whose record `skip` does not pass over, its file set to Started
    // and the row deleted. The invalid record when there is none (*error clear) or when the
    // file's status could not be set (*error set).
    PDLq getFromErrorQueue(bool *error, const std::function<bool(const PDLq &)> &skip = {});
    bool deleteFromErrorQueue(const PDLq &record);
    bool deleteFromErrorQueue(qint64 errorId);
    // Deletes the file's row once it is Verified (or when forced) and counts it down; the
    // last file of a fully committed queue completes the queue.
    bool completeFromQueue(const PDLq &record, bool force);
    // By value: a caller may pass the id held by the row that completing removes.
    bool completeQueue(QString queueId);
    // Counts files as committed and done without storing them (refused or lost on the way),
    // so that their queue can still complete.
    bool countOutOfQueue(const QString &queueId, qint64 files, qint64 bytes);
    bool dropQueue(QString queueId);
    bool dropErrorsForQueue(const QString &queueId);
    qint64 errorCountForQueue(const QString &queueId, bool *error);
    QSet<QString> clearableQueueIds() const;

    bool hasPending() const { return !m_queues.isEmpty() && remainingFiles() > 0; }
    bool hasError() const { return m_errorCount != 0; }
    qint64 errorCount() const { return m_errorCount; }

    qint64 remainingFiles() const;
    qint64 remainingBytes() const;
    qint64 completedFiles() const { return totalFiles() - remainingFiles(); }
    qint64 completedBytes() const { return totalBytes() - remainingBytes(); }
    qint64 committedFiles() const;
    qint64 totalFiles() const;
    qint64 totalBytes() const;

signals:
    void commitQueueTriggered(const QString &queueId, qint64 committedFiles, qint64 committedBytes,
                              qint64 totalFiles, qint64 totalBytes, const QString &basePath);
    void queue_completed(const QString &queueId);

private:
    bool createTables();
    bool createTable(const char *table, const char *createSql, const char *indexSql);
    void upgradeColumns();
    bool loadState();
    bool resetStartedDownloads();
    bool insertQueue(const QString &queueId, const QString &basePath, qint64 totalFiles, qint64 totalBytes,
                     const char *kind);
    bool insertQueuedFile(const PDLq &record);
    bool updateQueue(const PDao::PDownloadQueueRow &row);
    bool setFileStatus(qint64 id, int status);
    // Writes the counters back, or completes the queue when nothing is left of it.
    void finishOrUpdate(PDownloadQueueRow &row);
    void forgetQueue(QString queueId);
    qint64 sum(qint64 PDownloadQueueRow::*field) const;

    PDownload::DownloadSqliteFile m_file;
    bool m_initialized = false;
    QHash<QString, PDownloadQueueRow> m_queues;
    // Queue ids in the order their queues were opened.
    QStringList m_order;
    qint64 m_errorCount = 0;
};

}
