// One scan of one backup folder (or, for an event scan, of one changed folder inside it):
// walks the tree on disk depth first, brings the folder-tree and file rows of the backup
// database in line with it, hands new and modified files to the upload queue as "ADD" and
// "MOD" rows, and reports every path gone (or newly excluded) as a scanDeleteEvent.
//
//   startScanning ─ root checks (errors 3..6) ─ root row ─ startCountFiles (full scan)
//        └─ scanFolder(root) ─ per folder: pending events, abort?, exclusion, reparse test,
//             file rows, gone files, sub-folders (walk / report); the writes of consecutive
//             folders share a transaction, committed every kTransactionSliceMs or less
//        └─ finishCountFiles (abortCountFiles for an aborted full scan) ─ finished(this)
//
// Made by the scan manager, which owns it, starts it with a queued startScanning() and
// releases it with deleteLater() after finished(). Lives and runs on the engine thread; the
// only re-entry is the event processing at the start of each folder and every
// kEngineSliceMs inside a large one, where abortScanning() may arrive (it takes effect at the
// next folder). finished() comes exactly once: at a refusal, at the end of the walk, or from
// abortScanning() when the walk is not running.
#pragma once

#include "pscanresult.h"

#include "pndao.h"
#include "pndfolder.h"
#include "pnfl.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class PManagedMountpoint;
class PScanUploadQueue;
class excludeList;
class scanDeleteEvent;

namespace ScanFileSystem {
class Listing;
}

class PScanner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path)
    Q_PROPERTY(int error READ error)
    Q_PROPERTY(QString errorString READ errorString)

public:
    enum ScannError {
        NoError = 0,
        Aborted = 1,
        CompletedWithError = 2,
        NoExcluder = 3,
        PathMissing = 4,
        HiddenRoot = 5,
        NotAFolder = 6,
    };
    Q_ENUM(ScannError)

    enum Type { EventScan = 0, FullScan = 1 };

    // How long the scan's writes gather in one transaction at most before they are committed.
    // Every commit writes each page it changed, and new files land on pages all over the two
    // path digest indexes: commits a few times a second instead of one per folder or per 40 ms
    // write a fraction of the pages. Other threads' reads do not wait for the transaction and
    // their writes get in through the store's yield, so the length costs them nothing; it
    // bounds the page cache the transaction fills and how late other threads see the rows.
    static constexpr int kTransactionSliceMs = 500;
    // The commit holds the engine thread, and once the indexes outgrow the cache each row of a
    // slice dirties a page of its own: a slice whose commit took longer than this is followed by
    // shorter ones (down to kShortestTransactionSliceMs), one well under it by longer ones.
    static constexpr int kCommitBudgetMs = 25;
    static constexpr int kShortestTransactionSliceMs = 20;
    // The stored file rows of a folder are read this many at a time, for the same reason.
    static constexpr int kStoredRowsPerRead = 2000;
    // The longest the walk keeps the engine thread before it handles the thread's events (the
    // uploader and the upload queue manager share it): inside a folder of 100,000 files too.
    static constexpr int kEngineSliceMs = 20;

    // Copies the folder's id and name from `mountpoint`, which it does not keep.
    PScanner(PScanUploadQueue *queue, const QString &path, PManagedMountpoint *mountpoint, bool recursive,
             QObject *parent = nullptr);
    ~PScanner() override;

    // The rules the walk asks: the scan manager's, shared by its scanners and not owned.
    void setExcluder(excludeList *excluder);

    QString path() const { return m_path; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    bool isFullScan() const { return m_type == FullScan; }
    int error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    bool isAborted() const { return m_aborted; }
    bool isRunning() const { return m_running; }
    bool isRecursive() const { return m_recursive; }
    qint64 mountpointId() const { return m_mountpointId; }
    QString mountpointName() const { return m_mountpointName; }
    const PScanResult *result() const { return &m_result; }

public slots:
    void startScanning();
    void abortScanning();

signals:
    void finished(PScanner *scanner);
    void deletedPath(scanDeleteEvent event);
    void scanStarted(const QString &mpname);

private:
    void fail(ScannError error, const QString &text);
    void finish();
    // Walks one folder and, depth first, what lies below it.
    void scanFolder(const PNDFolder &folder, qint64 folderId, const QString &path, bool recursive);
    // The folder's files from its listing; the names of its folders go to *folders.
    void scanFiles(qint64 folderId, const QString &path, ScanFileSystem::Listing &entries, QStringList *folders);
    // The stored file rows of a folder, by name.
    using StoredFiles = QHash<QString, PNDAO::StoredFile>;
    StoredFiles storedFiles(qint64 folderId, const QString &path);
    // Entries of the folder whose names are not UTF-8: counted and handed to the error list.
    void reportSkippedNames(const QString &path, const QList<QByteArray> &names);
    void scanSubFolders(qint64 folderId, const QString &path, const QStringList &names, bool recursive);
    // The rows are written in transactions of m_sliceMs, over as many folders as fit.
    void beforeWrite();
    void endSlice();
    // Handles the engine thread's events once kEngineSliceMs have passed since it last did.
    void yieldWhenDue();
    void yieldNow();
    // Commits once the transaction's slice is over; then yields when due.
    void commitWhenDue();
    // The next slices' length after a commit that took `commitMs`.
    void fitSliceTo(qint64 commitMs);

    PScanUploadQueue *m_queue = nullptr;
    QPointer<excludeList> m_excluder;
    QString m_path;
    QString m_mountpointName;
    qint64 m_mountpointId = -1;
    int m_type = FullScan;
    ScannError m_error = NoError;
    QString m_errorString;
    bool m_aborted = false;
    bool m_running = false;
    bool m_finished = false;
    bool m_recursive = false;
    bool m_includeHidden = false;
    qint64 m_rootDevice = -1;
    bool m_inTransaction = false;
    QElapsedTimer m_slice;
    qint64 m_sliceMs = kTransactionSliceMs;
    QElapsedTimer m_held;
    PScanResult m_result;
};
