// The folder cache: every folder row of the sync database in memory, as a tree over the row
// ids, with a busy count per folder. While a file at or below a folder is worked on, the
// folder is NotUpdated (the file manager shows it as working); when the last work ends it is
// Updated again, and each such step is written to the row at once. The cache creates folder
// rows on demand (and the folder on disk first when it is missing) and renames and deletes
// whole subtrees in memory and in the database.
//
// One cache per sync context, made by the sync event queue (its parent) and living on the
// sync thread with the database and the ignore list; no locks. Every look-up by path, id or
// key is hashed; only the case-insensitive fallback of renameFolder visits every folder.
//
//   construct -> initialize (rows into the indexes, root files onto the root's id)
//             -> hasFolder / getOrCreateFolderId / addWork / clearWork / renameFolder ...
#pragma once

#include "psyncfolder.h"
#include "psyncstate.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>

namespace PDao {
class PSyncDatabase;
}

namespace PSync {

class PIgnoreList;

// One cached folder; owned by the cache.
class PSyncFolderCacheEntry
{
public:
    explicit PSyncFolderCacheEntry(const PSyncFolder &folder) : m_folder(folder) {}

    QString localPath() const { return m_folder.localPath; }
    QString localHash() const { return m_folder.localHash; }
    FolderState state() const { return m_folder.state; }
    void setState(FolderState state) { m_folder.state = state; }
    void setParentId(qint64 id) { m_folder.parentId = id; }
    void setFolder(const PSyncFolder &folder) { m_folder = folder; }
    // Local path, key and relative path follow `path`; the remote path is `path` rebased
    // from the local to the remote root.
    bool setNewPath(const QString &path, const SyncRootPaths &roots);
    // True when the count was 0 before.
    bool addWork() { return m_workCount++ == 0; }
    // True when the count was 1 before. Not kept from going below 0.
    bool clearWork() { return m_workCount-- == 1; }
    int workCount() const { return m_workCount; }

    const PSyncFolder &folder() const { return m_folder; }
    PSyncFolder &folder() { return m_folder; }

private:
    int m_workCount = 0;
    PSyncFolder m_folder;
};

class PSyncFolderCache : public QObject
{
    Q_OBJECT

public:
    // The ignore list and the database are not owned and must outlive the cache.
    PSyncFolderCache(PIgnoreList *ignoreList, const SyncRootPaths &roots, PDao::PSyncDatabase *database,
                     QObject *parent = nullptr);
    ~PSyncFolderCache() override;

    // Loads every folder row once; a second call only warns.
    bool initialize();
    // Inserts the root folder's row and caches it.
    bool initializeRoot(const PSyncFolder &root);

    // Exact (case-sensitive) path look-ups.
    bool hasFolder(const QString &localPath) const;
    // The default record (not valid, id -1) when not cached.
    PSyncFolder getFolder(const QString &localPath) const;
    // The caller tests hasFolder first; an uncached path answers NotUpdated.
    FolderState folderState(const QString &localPath) const;
    // Row id of the cached parent folder, 0 when it is not cached; creates nothing.
    qint64 parentFolderId(const QString &path) const;
    // 0 for the local root, else getOrCreateFolderId of the parent path.
    qint64 parentFolderIdForFile(const QString &path);
    qint64 folderIdForPath(const QString &localPath);
    // Row id; 0 for the local root; -1 on failure, for a path ending in "/" and for a path
    // outside the local root. A missing folder is created on disk (registered with the
    // ignore list as BusyLocalFolder first) and in the table, ancestors first.
    qint64 getOrCreateFolderId(const QString &localPath);

    // Busy counting for the folders at and above a working file.
    void addWork(const QString &filePath);
    void clearWork(const QString &filePath);

    bool updateEmptyFolder(const QString &localPath, bool empty);
    // Every NotUpdated folder becomes Updated and is saved; stops at the first failed save.
    bool saveAll();
    bool renameFolder(const QString &oldLocal, const QString &newLocal, const QString &oldRemote,
                      const QString &newRemote);
    // Deletes the folder's row, the rows below it and their file rows in one transaction.
    // When the transaction is rolled back the cache keeps every entry, as the rows stay.
    bool removeFolder(const QString &localPath);
    bool deleteFolder(PSyncFolderCacheEntry *entry);

    // The entries stay owned by the cache; valid until its next change.
    QList<PSyncFolderCacheEntry *> entries() const { return m_byLocalPath.values(); }
    QList<PSyncFolderCacheEntry *> entriesByRemote() const { return m_byRemotePath.values(); }
    // The busy count of a cached folder; 0 for an uncached path.
    int workCount(const QString &localPath) const;
    int size() const { return m_byId.size(); }

signals:
    void stateChanged(const QString &localPath);

public slots:
    // The database deleted the row to make room during a move.
    void databaseInvalidatedFolder(qint64 id);

private:
    using EntryList = QList<PSyncFolderCacheEntry *>;

    PSyncFolderCacheEntry *adopt(const PSyncFolder &folder);
    void indexEntry(PSyncFolderCacheEntry *entry);
    void unindexEntry(PSyncFolderCacheEntry *entry, bool destroy);
    bool saveEntry(PSyncFolderCacheEntry *entry);
    // Deletes the rows below `parentId`; the entries whose rows went are appended to
    // `deleted`, to be dropped once the transaction commits.
    bool deleteChildren(qint64 parentId, EntryList *deleted);
    bool doRename(const QString &oldLocal, const QString &newLocal);
    qint64 createFolderRow(const QString &localPath);
    void changeWork(const QString &filePath, bool add);

    PIgnoreList *m_ignoreList;
    const SyncRootPaths m_roots;
    PDao::PSyncDatabase *m_database;
    bool m_initialized = false;

    std::unordered_map<const PSyncFolderCacheEntry *, std::unique_ptr<PSyncFolderCacheEntry>> m_owned;
    QHash<qint64, PSyncFolderCacheEntry *> m_byId;
    QMultiHash<qint64, PSyncFolderCacheEntry *> m_byParent;
    QHash<QString, PSyncFolderCacheEntry *> m_byLocalPath;
    QHash<QString, PSyncFolderCacheEntry *> m_byRemotePath;
    QHash<QString, PSyncFolderCacheEntry *> m_byLocalHash;
};

// The root, then each path from the root down to `path`: the root text followed by the
// path's elements below the root's element count (those are not compared with the root).
QStringList splitPathAncestors(const QString &path, const QString &root);

}
