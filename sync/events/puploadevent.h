// The upload event (type 4): sends new and changed files of the sync folder to the service.
// It holds a table of local files; each one is compared with its row of the sync database,
// and a file that needs an upload is handed to the uploader (on the engine thread) as a sync
// upload row, at most once per event; the revision the service returns is recorded in the
// row. The controller and the blocked index merge further files into a waiting or running
// event (mergeFile). Logger "PULE".
//
//   start --queued--> startAllFiles: prepareFile per file (row Uploading, or no upload needed)
//         -> startFile (working path, remote path busy, startUploading -> uploader)
//   completedSyncUpload -> completedUpload: row Updated / block / row removed
//   completed + errors == started -> finishedUploading -> eventCompleted
//
// A failed file never fails the event: it becomes a block that the blocked index retries (or,
// when the file went, its row goes). The event fails only when results came after an abort.
// Results of rows this event did not hand out, or that answered already, are not taken.
#pragma once

#include "pabstractevent.h"

#include "pnflq.h"
#include "pnfilerevision.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMultiHash>

namespace PSync {

class PSyncFile;

class PUploadEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    // An event for one local change of a file (added or modified).
    explicit PUploadEvent(const QFileInfo &file);
    // An empty event; files come by mergeFile. The blocked index's retries set the flag.
    explicit PUploadEvent(bool fromBlockIndex);
    ~PUploadEvent() override;

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return Upload; }
    bool isLocalOrigin() const override { return true; }
    // The table holds the path (letter case aside, unless another item is there under it) and
    // that file still has the size taken.
    bool coversPath(const QString &path) const override;
    bool succeeded() const override { return m_errorCount == 0; }

    // Into the table; a completed file changed again is refreshed from disk. True.
    bool addFile(const QFileInfo &file);
    // Before the start as addFile (true); afterwards the file is prepared and handed out at
    // once: true when it went to the uploader.
    bool mergeFile(const QFileInfo &file);
    // True when the table held the path.
    bool removeFile(const QString &path);
    // A file of the table lies at or below the local form of the remote path (exact case).
    bool coversRemotePath(const QString &remotePath) const;
    // Uploads every file that has a row, changed or not.
    void setForced(bool forced);
    bool isForced() const { return m_forceUpload; }
    bool isFromBlockIndex() const { return m_fromBlockIndex; }

    // What the controller reads once the event finished.
    int fileCount() const { return m_files.size(); }
    int startedFileCount() const { return m_startedCount; }
    int completedFileCount() const { return m_completedCount; }
    int errorCount() const { return m_errorCount; }
    // Nothing fills these in this event (a subclass may): empty, 0 and false.
    QList<PNFLq> remainingFiles() const { return m_remaining.values(); }
    int pendingFileCount() const { return m_remaining.size(); }
    bool hasRetries() const { return m_retries > 0; }

    // The table's paths, sorted.
    QStringList filePaths() const;
    bool isFileDone(const QString &path) const;
    bool isHandedOut(const QString &path) const { return m_started.contains(path); }

signals:
    void startUploading(PNFLq file);

public slots:
    void completedUpload(PNFLq file, PNFileRevision revision);
    void finishedUploading();

protected slots:
    void startAllFiles();

protected:
    // False when the file needs no upload (its entry is then done); otherwise its row waits
    // among the pending rows, and its database row is in UploadingFileState.
    virtual bool prepareFile(const QFileInfo &file);
    // Hands the pending row to the uploader; false for a missing file or one handed out
    // before.
    virtual bool startFile(const QFileInfo &file);
    void addRemainingRow(const PNFLq &row) { m_remaining.insert(row.absolutePath(), row); }

private:
    struct FileEntry
    {
        qint64 size = 0;
        qint64 modified = 0;
        bool done = false;
    };
    static FileEntry entryFor(const QFileInfo &file);
    // Re-reads size and time; keeps them when the file cannot be read.
    static void refreshFromDisk(const QString &path, FileEntry &entry);

    void markFileDone(const QString &path, bool count);
    void failedUpload(const PNFLq &row);
    bool completionTestHolds() const { return m_completedCount + m_errorCount == m_startedCount; }
    void disconnectUploader();
    QString remotePathOf(const QString &localPath) const;

    // By absolute path; the strings are shared with the other tables.
    QHash<QString, FileEntry> m_files;
    // The table's paths by their lower-case form, for the case-blind cover question.
    QMultiHash<QString, QString> m_byLowerPath;
    QHash<QString, PNFLq> m_pending;
    // Handed out: whether the result came back; the row's queue time tells its result apart
    // from an older row's of the same file.
    struct Started
    {
        uint queued = 0;
        bool answered = false;
    };
    QHash<QString, Started> m_started;
    QHash<QString, PNFLq> m_remaining;
    int m_startedCount = 0;
    int m_errorCount = 0;
    int m_completedCount = 0;
    int m_retries = 0;
    bool m_fromBlockIndex = false;
    bool m_forceUpload = false;
    bool m_finished = false;
    QMetaObject::Connection m_toUploader;
    QMetaObject::Connection m_fromUploader;
};

}
