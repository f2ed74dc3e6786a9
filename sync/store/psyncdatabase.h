// The sync database, db/dlsq.db in the data folder: the sync state, the sync folder's files
// and folders, the blocked entries and the shared folders, under the connection "DLSYNC".
//
// Made, used and destroyed on the sync thread only (a Qt connection belongs to the thread
// that opened it); no locks. Pointers to loaded states stay owned by the store.
//
//   setDataFolder -> isOpen (open: file, connection, schema pass in one transaction,
//   synchronous off) -> loadState(true) -> statements ... -> close
//
// The operations are split by table: psyncdatabase.cpp (file and schema),
// psyncdatabasestates.cpp, psyncdatabasefiles.cpp, psyncdatabasefolders.cpp,
// psyncdatabaseblocks.cpp and psyncdatabaserepair.cpp (path-case repairs).
#pragma once

#include "blockedentry.h"
#include "psyncfile.h"
#include "psyncfolder.h"
#include "psyncstate.h"
#include "sharedfolder.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class PDLq;

namespace plog {
class Logger;
}

namespace PDao {

class PSyncDatabase : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kConnectionName = "DLSYNC";

    explicit PSyncDatabase(QObject *parent = nullptr);
    ~PSyncDatabase() override;

    void setDataFolder(const QString &folder) { m_dataFolder = folder; }
    QString databasePath() const;
    // Opens on the first call and after a failed or closed one; true at once while open.
    bool isOpen();
    bool open();
    bool createTables();
    bool close();
    // Empties states, folders and files; blocked and share rows stay.
    void resetState();

    // States and queues.
    bool insertState(PSync::PSyncState state);
    bool updateState(PSync::PSyncState *state);
    bool dropStates();
    bool loadDatabaseState();
    bool loadDatabaseQueues();
    QStringList getAllUuidsForQueue(const QString &queueId);
    PSync::PSyncState *currentState();
    QString currentStateIdentifier() const;
    PSync::PSyncState *getState(const QString &identifier);
    bool hasStates() const { return !m_states.empty(); }
    bool loadState(bool full);
    // Path-case and user-name repair (start-up load): each check is true when there is
    // nothing to repair; each fix rewrites the state, folder and file rows in one
    // transaction and is false only when the replacement state cannot be stored (the old
    // state then stays).
    bool checkStateCase();
    bool fixStateCase();
    bool checkUsernameCase();
    bool setUsernameToLowerCase();

    // File rows.
    bool insertFile(const PSync::PSyncFile &file);
    bool updateFile(const PSync::PSyncFile &file);
    bool removeFileByLocalHash(const QString &hash);
    bool removeFileById(const PSync::PSyncFile &file);
    PSync::PSyncFile getFileByRemoteHash(const QString &hash);
    PSync::PSyncFile getFileByLocalHash(const QString &hash);
    PSync::PSyncFile hasChecksum(const QString &checksum, const QString &localPath);
    QString getLocalPathByChecksum(const QString &checksum);
    QList<PSync::PSyncFile> getUpdatedFiles();
    QList<PSync::PSyncFile> getAllFiles();
    QList<PSync::PSyncFile> getPendingRenames();
    QHash<QString, PSync::PSyncFile> getFilesInFolder(qint64 folderId);
    bool clearUploadingFiles(int *cleared = nullptr);
    bool dropFiles();
    bool updateFileFromItem(const PDLq &item);
    // Every file row, one at a time, for full passes that need not hold them all; the
    // callback answers false to stop. False when the statement failed.
    bool forEachFile(const std::function<bool(const PSync::PSyncFile &)> &visit);
    // The columns the confirmations compare of every row in UpdatedFileState, one row at a
    // time without a row record: a synchronised folder of 100,000 files is read in well under
    // a second. False when the statement failed.
    struct UpdatedFileColumns
    {
        QString localPath;
        qint64 localSize = 0;
        qint64 modified = 0;
        QString remotePath;
        QString checksum;
    };
    bool forEachUpdatedFile(const std::function<void(const UpdatedFileColumns &)> &visit);

    // Folder rows.
    qint64 getParentID(const QString &localPath);
    PSync::PSyncFolder getFolderByLocalHash(const QString &hash, bool *error = nullptr);
    PSync::PSyncFolder getFolderByLocalPath(const QString &localPath);
    PSync::PSyncFolder getFolderByRemoteHash(const QString &hash);
    // Records the caller owns.
    std::vector<std::unique_ptr<PSync::PSyncFolder>> getAllFolders(bool *error);
    QList<PSync::PSyncFolder> getAllFolderRecords();
    QMap<QString, PSync::PSyncFolder> getChildFolders(const PSync::PSyncFolder &parent);
    bool insertFolder(PSync::PSyncFolder &folder);
    bool updateFolder(const PSync::PSyncFolder &folder);
    bool updateFolderRecovering(PSync::PSyncFolder &folder);
    bool deleteFolder(const PSync::PSyncFolder &folder);
    bool deleteFolderFiles(const PSync::PSyncFolder &folder);
    bool deleteAllFolders();
    bool dropFolders();
    bool startRename(const QString &oldLocal, const QString &newLocal, const QString &oldRemote,
                     const QString &newRemote);
    bool resolveCacheConflict(const PSync::PSyncFolder &oldFolder, PSync::PSyncFolder &newFolder);
    // Every folder row, one at a time; as forEachFile.
    bool forEachFolder(const std::function<bool(const PSync::PSyncFolder &)> &visit);

    // Whether a file or folder row may hold `localPath` in some letter case (its own
    // included): false means that none does. A filter over every row's path without case,
    // read on the first call and kept by every insert and update of a row; the callers
    // look at the disk and the exact keys for the rest.
    bool mayHoldCaseVariant(const QString &localPath);

    // Blocked entries and shares.
    bool insertBlock(PSync::BlockedEntry &entry);
    bool updateBlock(const PSync::BlockedEntry &entry);
    bool removeBlock(const PSync::BlockedEntry &entry);
    bool getBlocks(QList<PSync::BlockedEntry> *entries);
    bool insertShare(const PSync::SharedFolder &share);
    bool updateShare(const PSync::SharedFolder &share);
    bool removeShare(const PSync::SharedFolder &share);
    QList<PSync::SharedFolder> getShares();

    QSqlDatabase database() const { return m_db; }

signals:
    // A folder row was deleted to make room during a move; its cache entry must go.
    void invalidatedCache(qint64 folderId);

private:
    // Prepares `sql` on the connection.
    QSqlQuery prepare(const char *sql) const;
    // The statements every event runs, prepared once per open and kept; `sql` must be a
    // string constant (its address is the key).
    QSqlQuery &cached(const char *sql);
    // Runs one step of the schema pass (a CREATE statement).
    bool execSchema(const char *sql, QString *errorText);
    void unregister();
    // Rewrites the path keys of a file written with the older keys, once (its user_version
    // records it); part of the schema pass.
    bool upgradePathKeys();
    void noteCaseVariant(const QString &localPath);
    // Replaces the current state by one with the same identifier and status and the given
    // roots (null confirmed uuid, zero counts), then reloads the states.
    bool replaceCurrentState(const QString &localRoot, const QString &remoteRoot, const char *insertMessage);
    bool repairRows(const QString &localRoot, const QString &remoteRoot, const char *insertMessage,
                    const std::function<void(PSync::PSyncFolder &)> &folderChange,
                    const std::function<void(PSync::PSyncFile &)> &fileChange);

    bool m_ready = false;
    QSqlDatabase m_db;
    QHash<const char *, QSqlQuery> m_cached;
    QString m_dataFolder;
    // Ordered, so that "the first loaded state" is the same in every run.
    std::map<QString, std::unique_ptr<PSync::PSyncState>> m_states;
    PSync::PSyncState m_emptyState;
    // Dropped and replaced states stay alive: callers may still hold pointers to them. They
    // come only from resets and start-up loads, so few ever gather.
    std::vector<std::unique_ptr<PSync::PSyncState>> m_droppedStates;
    // syncCaseFoldedDigest of every row's local path, once read (mayHoldCaseVariant).
    QSet<quint64> m_caseFilter;
    bool m_caseFilterBuilt = false;
};

// The store's logger "PSDB".
plog::Logger *syncDbLog();

}
