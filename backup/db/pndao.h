// The backup database: the one object through which the program reaches db/main.db (backup
// folders, backed-up files, upload queue, folder tree, exclusion rules), and the signal hub
// that announces row changes and relays the upload-error window's requests.
//
// Every operation is static and may be called from any thread. One non-recursive mutex
// serialises every statement; each thread runs its statements on a connection of its own to
// the same file (a Qt SQL connection belongs to the thread that opened it), opened on first
// use and closed when the thread ends. A transaction begun by one thread holds the other
// threads' writes back until it ends or yields a slice; their reads go on and see the last
// commit (with the write-ahead log; with a rollback journal they wait as the writes do).
//
// The file runs with a write-ahead log: a commit is readable by other processes at once.
// While the store is open nothing else in the process may open and close db/main.db (a
// QFile::copy of it, say): closing any descriptor of the file drops every POSIX lock the
// process holds on it, and the next connection of another process (the sqlite3 command line,
// say) to close the file then takes the log for abandoned, checkpoints it and deletes it while
// the store goes on writing to the deleted one. Its commits are then seen by no other
// connection until the store checkpoints.
// Copy a live database with SQLite's own means (VACUUM INTO, the command line's ".backup").
#pragma once

#include "backupconfirmdbfile.h"
#include "excluderule.h"
#include "pndfolder.h"
#include "pnfl.h"
#include "pnflq.h"
#include "pnmpl.h"
#include "uploaderrorkind.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class PNVersion;
class QSqlRecord;

class PNDAO : public QObject
{
    Q_OBJECT

public:
    // Why init failed; the controller offers a reset of the database for every kind but None.
    enum class InitError {
        None,
        Statements,   // the statements resource is missing or holds nothing
        Driver,       // the SQLite driver cannot be loaded
        Transactions, // the driver cannot do transactions
        Open,         // the file cannot be opened (missing folder, no permission)
        Corrupt,      // the file is not a database or fails SQLite's integrity check
        Schema,       // the schema check failed and was rolled back; the file is unchanged
        Upgrade,      // an upgrade step failed and was rolled back; the program should quit
        Patches,      // a start-up repair failed
    };
    Q_ENUM(InitError)

    static constexpr const char *kStatementsResource = ":/res/sql.xml";
    static constexpr const char *kDatabaseFile = "/db/main.db";

    ~PNDAO() override;

    static PNDAO *instance();

    // The data folder whose db/main.db is opened; set before init.
    static void setDataFolder(const QString &dataFolder);
    static QString databaseFilePath();
    // The statements file init reads (the compiled-in resource unless set otherwise).
    static void setStatementsFile(const QString &fileName);

    // Loads the statements, opens the file, checks or upgrades its schema in one transaction,
    // applies the start-up repairs and empties the upload queue. False leaves the file as it
    // was; initError() and initErrorText() then say why.
    static bool init();
    static InitError initError();
    static QString initErrorText();
    static bool isInitialised();
    // Closes every connection; statements fail afterwards and init does not reopen.
    static bool unload();
    // Unloads and frees the instance, so that a later instance() and init() start afresh.
    static void destroy();

    // The SQL text of a statement key ("" when the resource lacks it).
    static QString statement(const QString &key);
    static bool loadStatements(const QString &fileName);

    static bool beginTransaction();
    static bool endTransaction();
    // Gives back the memory the calling thread's connection holds in unused cached pages: a
    // scan fills the page cache, which would otherwise stay full until the thread ends.
    static void releaseMemory();
    static void clearAll();
    static void clearDatabase() { clearAll(); }
    // The row id of this thread's last insert; used inside locked operations only.
    static qint64 lastInsertId();

    // Backup folders (pnt_mpl).
    static bool insertMountpoint(PNMPL &mpl);
    static bool updateMountpoint(const PNMPL &mpl);
    // Records the file system that holds the folder (updateMountpoint leaves it as it is).
    static bool setMountpointIdentity(qint64 id, const QString &identity);
    // Takes no lock: for callers that hold the mutex.
    static PNMPL selectMountpointById(const qint64 &id);
    static PNMPL selectMountpointByName(const QString &name);
    static QList<PNMPL> selectMountpoints();
    static QList<PNMPL> selectAllMountpoints() { return selectMountpoints(); }
    static bool removeMountpoint(const PNMPL &mpl);
    // Announces mountpointCreated(id), queued; false when it could not be posted.
    static bool notifyMountpointCreated(const qint64 &id);
    // Whether a backup folder is the path itself or lies below it; true when unsure.
    static bool matchesMountpoint(const QString &path);
    static bool conflictsWithMountpoint(const QString &path) { return matchesMountpoint(path); }

    // Backed-up files (pnt_fl).
    static PNFL selectFileByHash(const QString &hash);
    static bool insertFile(const PNFL &file);
    static bool updateFile(const PNFL &file);
    static bool removeFileByHash(const QString &hash, const qint64 &size, const qint64 &mountpointId);
    static bool removeFilesForMountpoint(const qint64 &mountpointId);
    static QString hasChecksum(const QString &checksum);
    static QString selectPathByChecksum(const QString &checksum) { return hasChecksum(checksum); }
    // These two take no lock: their slots hold it.
    static int countFilesForMountpoint(const PNMPL &mpl);
    static QList<BackupConfirmDbFile> selectFilesForMountpoint(const PNMPL &mpl);
    static QList<BackupConfirmDbFile> selectFilesChunk(const PNMPL &mpl, int currentid, int max);
    static QHash<QString, PNFL> getFilesForFolder(qint64 folderId);
    // At most `limit` rows of a folder whose row id is above `afterId`, by row id: a huge
    // folder read in parts, so that no single call holds the store for long.
    static QList<PNFL> getFilesForFolderAfter(qint64 folderId, qint64 afterId, int limit);
    static bool setFileRevision(int id, int revision);
    // What a scan compares of a stored file row, and what it needs to write the row back or
    // to report it gone; a folder of 100,000 files held as these stays small.
    struct StoredFile
    {
        qint64 id = -1;
        QString name;
        QString path;
        qint64 size = 0;
        qint64 modified = 0;
        qint64 revision = 0;
        qint64 nextUpload = 0;
        bool checksumEmpty = true;
    };
    // As getFilesForFolderAfter, these values only; `ok` false when the statement failed.
    static QVector<StoredFile> storedFilesForFolderAfter(qint64 folderId, qint64 afterId, int limit, bool *ok);

    // Upload queue (pnt_flq).
    static bool insertQueuedFile(const PNFLq &row);
    // As insertQueuedFile, but a row with the same path hash stays as it is: true when the row
    // was stored, false when one was there already or on failure (`error` set). The existence
    // test and the insert in one statement, for the scan's hand-over of every new file.
    static bool insertQueuedFileIfAbsent(const PNFLq &row, bool *error);
    // Every un-acquired "ADD" row goes out before any "MOD" row; the empty row when none.
    static PNFLq nextQueuedFile(bool *error);
    static bool setQueuedFileAcquired(const PNFLq &row);
    static bool removeQueuedFile(const PNFLq &row);
    static bool removeQueuedFilesForMountpoint(qint64 mountpointId);
    static bool clearUploadQueue();
    static bool existsInQueue(const QString &hash, bool *error);
    static bool queuedFileExists(const QString &hash, bool *error) { return existsInQueue(hash, error); }
    // Counts and deletes the rows in the folder `path` and below it.
    static bool purgeQueuedFilesForExcludedPath(qint64 *modifiedFiles, qint64 *modifiedBytes, qint64 *newFiles,
                                                qint64 *newBytes, const QString &path);
    static bool purgeFilesForExcludedPath(const QString &path, qint64 *modifiedFiles, qint64 *modifiedBytes,
                                          qint64 *newFiles, qint64 *newBytes)
    {
        return purgeQueuedFilesForExcludedPath(modifiedFiles, modifiedBytes, newFiles, newBytes, path);
    }

    // Folder tree (pnt_folder).
    static PNDFolder selectFolderByHash(const QString &hash);
    static QHash<QString, PNDFolder> getFoldersForParent(qint64 folderId);
    static qint64 insertFolder(PNDFolder &folder);
    static bool updateFolder(PNDFolder &folder);
    static bool deleteFolder(const PNDFolder &folder);
    static bool removeFolderRecursive(const PNDFolder &folder, qint64 &files, qint64 &bytes,
                                      const qint64 &mountpointId, const bool &deleteFiles);

    // Exclusion rules (pnt_excludes).
    static bool insertExclude(const ExcludeRule &rule);
    static bool deleteExcludeByPath(const QString &path);
    static QList<ExcludeRule> selectExcludes();
    static void createFirstTimeExclusions();
    static void createFirstTimeExclusions(const QStringList &systemFolders);
    static bool updateExcludes(const QStringList &paths, const QStringList &other);
    static bool setExcludes(const QStringList &paths, const QStringList &other) { return updateExcludes(paths, other); }

signals:
    void GotFilesForMountpoint(QList<BackupConfirmDbFile> files);
    void GotFilesForMountpoint(QList<PNFL> files);
    void GotCountForMountpoint(int count);
    void mountpointInserted(PNMPL mpl);
    void mountpointRemoved(PNMPL mpl);
    void mountpointCreated(qint64 id);
    void filesDeletedFromMountpoint(qint64 mountpointId, qint64 files, qint64 bytes);
    void errorFilesUpdate(QString, QString, qint64, bool);
    void excludesUpdatedAndConfirmed(QStringList added, QStringList removed);
    void gotErrorList(QList<QPair<Pn::UploadError, QString>> errors);
    void errrorsCleared(QString text);
    void requestErrorList(qint64 mountpointId);
    void clearErrorRequest(qint64 mountpointId, QStringList paths);
    void clearErrorResponse(qint64 mountpointId);

public slots:
    void GetFilesForMountpointSlot(PNMPL mpl);
    void GetCountForMountpointSlot(PNMPL mpl);
    void removeAllFilesAndFoldersForMp(qint64 mountpointId);
    void updateExcludesSlot(QStringList paths, QStringList other);
    void clearErrors(QString text, QStringList paths);

private:
    PNDAO();

    static PNDAO *self();
    static QString sqlFor(const char *key);
    static bool openDatabase();
    static bool checkSchema();
    static bool upgradeSchema(const PNVersion &stored, const PNVersion &target);
    static bool rekeyFolders();
    static bool patchDatabase();
    static bool insertCurrentVersion();
    static PNVersion versionFromRecord(const QSqlRecord &record);
    static bool columnExists(const QString &table, const QString &column);
    static bool indexExists(const QString &index);
    static bool tableExistsChecked(const QString &table, bool *error, QString *errorText);
    static bool createFolderTable();
    static bool createMountpointTable();
    static bool createFileTable();
    static bool createQueueTable();
    static bool createExcludesTable();
    static bool createQueueIndexes();
    static void failInit(InitError kind, const QString &text);
    // Runs one statement of the schema; on failure logs `logFormat` (%1 the driver's text) and
    // fails init with `failText` followed by that text.
    static bool runSchemaStatement(const QString &sql, const char *logFormat, const char *failText);

    // Unlocked bodies, for operations that already hold the mutex.
    static bool clearUploadQueueUnlocked();
    static bool removeFilesForMountpointUnlocked(const qint64 &mountpointId);
    static PNDFolder selectFolderByHashUnlocked(const QString &hash);
    static QHash<QString, PNDFolder> getFoldersForParentUnlocked(qint64 folderId);
    static bool deleteFolderUnlocked(qint64 folderId);
    static bool removeMountpointFolders(qint64 mountpointId);
    static bool removeFolderTree(qint64 folderId);
    static bool deleteExcludeByPathUnlocked(const QString &path);
    static QList<ExcludeRule> selectExcludesUnlocked();
    static void refreshExcludeCache();

    QMap<QString, QString> statements;
    QStringList excludeCache;
    bool initialised = false;
    InitError m_initError = InitError::None;
    QString m_initErrorText;
};
