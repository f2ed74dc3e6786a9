/*
 * Keeps the tree of synced folders in memory in step with its database rows. adopt stores an entry
 * in m_owned, which owns it, and indexEntry enters its bare pointer in hashes keyed by local path,
 * local key, id, parent id and remote path. Those keys are copies of the entry's fields, so an
 * indexed entry has to leave through unindexEntry before such a field changes and be indexed again
 * afterwards. The root must be cached, by initialize or initializeRoot, before rows can be created
 * below it. Renames and deletes change the rows first and the entries after them.
 */
#include "psyncfoldercache.h"

#include "pignorelist.h"
#include "plog.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "syncfilesystem.h"

#include <QFile>
#include <QSqlDatabase>

#include <vector>

namespace PSync {

namespace {

plog::Logger *cacheLog()
{
    static plog::Logger *log = plog::logger("PSFC");
    return log;
}

}

// The same target is stored as pending and applied at once, so the comparison in applyNewPath
// matches. The caller must have unindexed the entry, since its local path, remote path and local
// key change here.
bool PSyncFolderCacheEntry::setNewPath(const QString &path, const SyncRootPaths &roots)
{
    const QFileInfo target(path);
    m_folder.setNewPath(target);
    return m_folder.applyNewPath(target, roots.localRoot, roots.remoteRoot);
}

QStringList splitPathAncestors(const QString &path, const QString &root)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    // The leading "/" yields an empty first element: root "/home/u/Sync" has 4 elements and path
    // "/home/u/Sync/a/b" has 6, so the loop adds "/home/u/Sync/a" and "/home/u/Sync/a/b" after the
    // root. For the root itself it adds nothing.
    const int n = root.split(QLatin1Char('/')).size();
    QStringList ancestors{root};
    QString running = root;
    for (int i = n; i < parts.size(); ++i) {
        running += QLatin1Char('/') + parts.at(i);
        ancestors.append(running);
    }
    return ancestors;
}

PSyncFolderCache::PSyncFolderCache(PIgnoreList *ignoreList, const SyncRootPaths &roots,
                                   PDao::PSyncDatabase *database, QObject *parent)
    : QObject(parent), m_ignoreList(ignoreList), m_roots(roots), m_database(database)
{
    // The database is required, while the ignore list may be null and is tested before each use.
    // No row is read until initialize.
    Q_ASSERT(database);
}

PSyncFolderCache::~PSyncFolderCache() = default;

PSyncFolderCacheEntry *PSyncFolderCache::adopt(const PSyncFolder &folder)
{
    auto owned = std::make_unique<PSyncFolderCacheEntry>(folder);
    // Taken before the move empties `owned`. The entry lives on the heap, so this pointer stays
    // valid when m_owned grows, until unindexEntry is called with destroy set.
    PSyncFolderCacheEntry *entry = owned.get();
    m_owned.emplace(entry, std::move(owned));
    return entry;
}

bool PSyncFolderCache::initialize()
{
    if (m_initialized) {
        cacheLog()->warn("Already initialized...");
        return true;
    }
    bool error = false;
    auto rows = m_database->getAllFolders(&error);
    // Connected before the error test; UniqueConnection keeps a second attempt after a failed load
    // from connecting the slot twice.
    connect(m_database, &PDao::PSyncDatabase::invalidatedCache, this, &PSyncFolderCache::databaseInvalidatedFolder,
            Qt::UniqueConnection);
    if (error) {
        cacheLog()->error("Could not load folders from database");
        return false;
    }
    // Set only after a successful read, so initialize can be called again when loading failed.
    m_initialized = true;
    if (!rows.empty()) {
        const int count = int(rows.size());
        m_byLocalPath.reserve(count);
        m_byLocalHash.reserve(count);
        m_byId.reserve(count);
        m_byParent.reserve(count);
        m_byRemotePath.reserve(count);
        m_owned.reserve(rows.size());
    }
    for (auto &row : rows) {
        indexEntry(adopt(*row));
        // Each loaded row is freed as soon as its entry holds a copy, so the whole table is not
        // kept in memory twice.
        row.reset();
    }
    rows.clear();

    // Files whose folder id does not name the folder they lie in (every file directly in
    // the root at first: no folder has id 0) take the id of the folder that holds them.
    std::vector<PSyncFile> misplaced;
    // With the root's row at id 1, a file "/home/u/Sync/a.txt" stored with folder id 0 finds no
    // folder 0, then finds its parent by path and gets folder id 1. A file whose parent folder is
    // not cached keeps its id.
    m_database->forEachFile([&](const PSyncFile &file) {
        const QString parent = parentPathOf(file.localPath);
        const auto byId = m_byId.constFind(file.folderId);
        if (byId != m_byId.constEnd() && (*byId)->localPath() == parent)
            return true;
        const auto byPath = m_byLocalPath.constFind(parent);
        if (byPath != m_byLocalPath.constEnd()) {
            misplaced.push_back(file);
            misplaced.back().setFolderId((*byPath)->folder().id);
        }
        return true;
    });
    // Written only after the walk has ended, so that file rows are not changed while they are
    // being read.
    for (const PSyncFile &file : misplaced)
        m_database->updateFile(file);
    return true;
}

bool PSyncFolderCache::initializeRoot(const PSyncFolder &root)
{
    // insertFolder needs a record it can write the new row's id into. The copy is indexed only
    // after the insert, because m_byId is keyed by that id.
    PSyncFolder folder = root;
    if (!m_database->insertFolder(folder)) {
        cacheLog()->error("Failed to initialize root: %1",
                          QStringLiteral(" %1 - %2 - %3 - %4")
                              .arg(folder.localPath, folder.localHash, folder.remotePath, folder.remoteHash));
        return false;
    }
    indexEntry(adopt(folder));
    notifyShellUpdate(folder.localPath);
    cacheLog()->trace("Initialized root(%2): %1", folder.localPath, folder.id);
    return true;
}

// Enters the entry under its present keys, after repairing its parent id where that is in doubt:
// when it is -1, or when no cached entry shares it. The parent is searched by path and must be
// indexed already. For example, a folder with parent id -1 below a folder with id 7 gets 7 and its
// row is rewritten; if it already had 7, nothing is written.
void PSyncFolderCache::indexEntry(PSyncFolderCacheEntry *entry)
{
    PSyncFolder &folder = entry->folder();
    if (folder.localPath != m_roots.localRoot && (folder.parentId == -1 || !m_byParent.contains(folder.parentId))) {
        // Written only when the id really changes: the first child of every folder comes
        // here on each start, and rewriting unchanged rows would cost one write per folder.
        const auto parent = m_byLocalPath.constFind(folder.parentLocalPath());
        if (parent != m_byLocalPath.constEnd() && (*parent)->folder().id != folder.parentId) {
            folder.parentId = (*parent)->folder().id;
            m_database->updateFolder(folder);
        }
    }
    m_byLocalPath.insert(folder.localPath, entry);
    m_byLocalHash.insert(folder.localHash, entry);
    m_byId.insert(folder.id, entry);
    // This multi-hash adds a slot at each insert, where the others replace. Indexing an entry
    // twice would list it twice among its parent's children, so it must be unindexed first.
    m_byParent.insert(folder.parentId, entry);
    m_byRemotePath.insert(folder.remotePath, entry);
}

// The keys are read from the entry itself, so this must run before any of them changes, or the old
// slots would stay behind. With destroy set the entry is freed, and the caller's pointer to it is
// dead; without it the entry is still owned and must be indexed again to be found.
void PSyncFolderCache::unindexEntry(PSyncFolderCacheEntry *entry, bool destroy)
{
    const PSyncFolder &folder = entry->folder();
    // An index may hold another entry under the same key (a unique index replaces): only
    // this entry's own slots go.
    const auto dropFrom = [entry](QHash<QString, PSyncFolderCacheEntry *> &index, const QString &key) {
        const auto it = index.find(key);
        if (it != index.end() && *it == entry)
            index.erase(it);
    };
    dropFrom(m_byLocalHash, folder.localHash);
    dropFrom(m_byLocalPath, folder.localPath);
    const auto byId = m_byId.find(folder.id);
    if (byId != m_byId.end() && *byId == entry)
        m_byId.erase(byId);
    // Removes the pair of key and entry, so siblings under the same parent id stay.
    m_byParent.remove(folder.parentId, entry);
    dropFrom(m_byRemotePath, folder.remotePath);
    if (destroy)
        m_owned.erase(entry);
}

bool PSyncFolderCache::saveEntry(PSyncFolderCacheEntry *entry)
{
    // The file manager is notified before the write, and so also when the write fails.
    notifyShellUpdate(entry->localPath());
    return m_database->updateFolder(entry->folder());
}

bool PSyncFolderCache::hasFolder(const QString &localPath) const
{
    return m_byLocalPath.contains(localPath);
}

PSyncFolder PSyncFolderCache::getFolder(const QString &localPath) const
{
    const auto it = m_byLocalPath.constFind(localPath);
    // Hands out a copy; changing it does not reach the cache.
    return it == m_byLocalPath.constEnd() ? PSyncFolder() : (*it)->folder();
}

FolderState PSyncFolderCache::folderState(const QString &localPath) const
{
    const auto it = m_byLocalPath.constFind(localPath);
    return it == m_byLocalPath.constEnd() ? NotUpdated : (*it)->state();
}

int PSyncFolderCache::workCount(const QString &localPath) const
{
    const auto it = m_byLocalPath.constFind(localPath);
    return it == m_byLocalPath.constEnd() ? 0 : (*it)->workCount();
}

// For a file directly in the root this gives the root's real row id, say 1, whereas
// parentFolderIdForFile gives 0 for the same file. The two results are not interchangeable.
qint64 PSyncFolderCache::parentFolderId(const QString &path) const
{
    const auto it = m_byLocalPath.constFind(parentPathOf(path));
    return it == m_byLocalPath.constEnd() ? 0 : (*it)->folder().id;
}

qint64 PSyncFolderCache::parentFolderIdForFile(const QString &path)
{
    if (path == m_roots.localRoot)
        return 0;
    return getOrCreateFolderId(parentPathOf(path));
}

// Not a plain look-up: as in getOrCreateFolderId, an uncached path can create the folder on disk
// and its row.
qint64 PSyncFolderCache::folderIdForPath(const QString &localPath)
{
    return getOrCreateFolderId(localPath);
}

// Works in mutual recursion with createFolderRow, which calls back for the parent until a cached
// folder or the root ends the climb. With only the root cached, "/home/u/Sync/a/b" is first made
// on disk, then the row for "a" is inserted, then the row for "b" with the id of "a" as its
// parent.
qint64 PSyncFolderCache::getOrCreateFolderId(const QString &localPath)
{
    if (localPath == m_roots.localRoot)
        return 0;
    if (localPath.endsWith(QLatin1Char('/')))
        return -1;
    const auto cached = m_byLocalPath.constFind(localPath);
    if (cached != m_byLocalPath.constEnd())
        return (*cached)->folder().id;
    // Only folders of the sync folder get rows; anything else would walk up to "/" and
    // create folders wherever a path pointed.
    if (!isSubPath(m_roots.localRoot, localPath)) {
        cacheLog()->error("Folder outside the sync folder %1", localPath);
        return -1;
    }
    if (!pathExists(localPath)) {
        // The watcher reports only the topmost folder that mkpath creates (the ones below
        // it appear before they are watched), so every missing level is registered.
        if (m_ignoreList) {
            // Registration comes before the folders are made, so the entries are in place when the
            // watcher reports them. For a missing "a/b/c" below the root it registers "c", "b" and
            // "a", stopping at the first level that exists.
            for (QString missing = localPath; missing != m_roots.localRoot && !pathExists(missing);
                 missing = parentPathOf(missing))
                m_ignoreList->addBusyPath(missing, BusyLocalFolder);
        }
        if (!makePathFor(QFileInfo(localPath))) {
            cacheLog()->error("Unable to create localfolder. Aborting database insert %1", localPath);
            return -1;
        }
    }
    return createFolderRow(localPath);
}

qint64 PSyncFolderCache::createFolderRow(const QString &localPath)
{
    const QString remotePath = rebasePath(localPath, m_roots.localRoot, m_roots.remoteRoot);
    PSyncFolder folder(QFileInfo(localPath), m_roots, remotePath);
    // The result is not used, since it is 0 for the root whatever the root's row id is. The
    // parent's real id is read from the cache below, and a parent missing there, whether its
    // creation failed or the root was never cached, ends in -1.
    getOrCreateFolderId(parentPathOf(localPath));
    const auto parent = m_byLocalPath.constFind(folder.parentLocalPath());
    if (parent == m_byLocalPath.constEnd()) {
        cacheLog()->trace("Cache hit invalid parent '%1' for folder '%2'  -  State is now uncertain",
                          folder.parentLocalPath(), localPath);
        return -1;
    }
    folder.parentId = (*parent)->folder().id;
    if (!m_database->insertFolder(folder)) {
        cacheLog()->error("Could not insert folder recursivly %1", localPath);
        return -1;
    }
    // Only after the insert does the record carry its row id, which the index and the return value
    // need.
    indexEntry(adopt(folder));
    return folder.id;
}

// Counts one piece of work at the file's folder and at each cached ancestor up to the root. Only
// the steps 0 to 1 and 1 to 0 change the state and write the row: with two files busy in "a", the
// first addWork saves "a" and the root as NotUpdated, the second only counts, and the second
// clearWork saves both as Updated. Calls must therefore come in pairs. When the file's own folder
// is not cached, no ancestor is counted either.
void PSyncFolderCache::changeWork(const QString &filePath, bool add)
{
    const QString folderPath = parentPathOf(filePath);
    if (!m_byLocalPath.contains(folderPath)) {
        if (add)
            cacheLog()->error("Unable to add working file to unknown folder. filepath : %1", filePath);
        else
            cacheLog()->error("Unable to clear working file to unknown folder. filepath : %1", filePath);
        return;
    }
    const QStringList ancestors = splitPathAncestors(folderPath, m_roots.localRoot);
    for (const QString &path : ancestors) {
        const auto it = m_byLocalPath.constFind(path);
        if (it == m_byLocalPath.constEnd()) {
            if (add)
                cacheLog()->warn("Invalid hit for addwork %1 - %2", path, filePath);
            else
                cacheLog()->warn("Invalid hit for clearwork %1 - %2", path, filePath);
            // A level without an entry is passed over; the levels below it are still counted.
            continue;
        }
        PSyncFolderCacheEntry *entry = *it;
        if (add ? entry->addWork() : entry->clearWork()) {
            entry->setState(add ? NotUpdated : Updated);
            if (!saveEntry(entry)) {
                if (add)
                    cacheLog()->error("unable to save folder that changed states before work");
                else
                    cacheLog()->error("unable to save folder that changed states after work");
            }
        }
    }
}

void PSyncFolderCache::addWork(const QString &filePath)
{
    changeWork(filePath, true);
}

void PSyncFolderCache::clearWork(const QString &filePath)
{
    changeWork(filePath, false);
}

// Sets the state directly, leaving the work count alone. A folder already in the wanted state
// causes no write and no notification.
bool PSyncFolderCache::updateEmptyFolder(const QString &localPath, bool empty)
{
    const auto it = m_byLocalPath.constFind(localPath);
    if (it == m_byLocalPath.constEnd())
        return false;
    const FolderState wanted = empty ? Updated : NotUpdated;
    PSyncFolderCacheEntry *entry = *it;
    if (entry->state() == wanted)
        return true;
    entry->setState(wanted);
    if (saveEntry(entry))
        return true;
    cacheLog()->error("Failed to update empty folder to %2 %1", localPath, folderStateName(wanted));
    return false;
}

bool PSyncFolderCache::saveAll()
{
    for (PSyncFolderCacheEntry *entry : qAsConst(m_byLocalPath)) {
        if (entry->state() != NotUpdated)
            continue;
        // Only the state changes here, not the work count. The state is no index key, so the entry
        // can stay in the hash being walked.
        entry->setState(Updated);
        if (!saveEntry(entry)) {
            cacheLog()->trace("Error saving folder state %1", entry->localPath());
            return false;
        }
    }
    return true;
}

// Renames a folder with all that lies below it, rows first, so a failure in startRename leaves the
// cache as it was. The remote texts given here go to the database only; the entries get their
// remote paths by rebasing the new local path.
bool PSyncFolderCache::renameFolder(const QString &oldLocal, const QString &newLocal, const QString &oldRemote,
                                    const QString &newRemote)
{
    if (m_byLocalPath.contains(oldLocal)) {
        if (!m_database->startRename(oldLocal, newLocal, oldRemote, newRemote)) {
            cacheLog()->error("unable to rename folders in database %1 >> %2", oldLocal, newLocal);
            return false;
        }
        const bool renamed = doRename(oldLocal, newLocal);
        const QStringList oldParts = oldLocal.split(QLatin1Char('/'));
        const QStringList newParts = newLocal.split(QLatin1Char('/'));
        // A rename within the same parent is finished here. After a move to another folder the
        // parent id may still be the old one, because indexEntry keeps an id that a former sibling
        // shares, so it is set from the new path below.
        if (oldParts.size() == newParts.size() && parentPathOf(oldLocal) == parentPathOf(newLocal))
            return renamed;
        PSyncFolderCacheEntry *entry = m_byLocalPath.value(newLocal);
        if (!entry)
            return renamed;
        PSyncFolderCacheEntry *parent = m_byLocalPath.value(entry->folder().parentLocalPath());
        // The parent id is a key of m_byParent, so the entry leaves the indexes before it changes.
        unindexEntry(entry, false);
        if (parent)
            entry->setParentId(parent->folder().id);
        if (!m_database->updateFolder(entry->folder())) {
            // When the update is refused, a row with the same remote key and the same two paths is
            // taken to be in the way. It is deleted and the entry's record inserted in its place.
            // The entry takes over the inserted copy only on success.
            const PSyncFolder other = m_database->getFolderByRemoteHash(entry->folder().remoteHash);
            if (other.isValid() && other.localPath == entry->localPath()
                && other.remotePath == entry->folder().remotePath) {
                if (m_database->deleteFolder(other)) {
                    PSyncFolder copy = entry->folder();
                    if (m_database->insertFolder(copy))
                        entry->setFolder(copy);
                    else
                        cacheLog()->error("unable to insert folder while resolving conflict %1",
                                          entry->folder().toString());
                } else {
                    cacheLog()->error("Unable to delete folder while resolving conflict %1", other.toString());
                }
            } else {
                cacheLog()->error("Unable to update database after parentID update");
            }
        }
        // Reached after a failed update too: without it the entry would still be owned but could
        // no longer be found.
        indexEntry(entry);
        return renamed;
    }
    // The old path in another letter case: the one case-insensitive search, over every key.
    // A file system that keeps letter case may hold the cached folder beside the renamed
    // one (case twins): a folder still there as another item than the new path is not the
    // one renamed.
    for (auto it = m_byLocalPath.constBegin(); it != m_byLocalPath.constEnd(); ++it) {
        if (it.key().compare(oldLocal, Qt::CaseInsensitive) != 0)
            continue;
        if (isOtherItem(it.key(), newLocal)) {
            cacheLog()->trace("Not renaming %1: it is still there beside %2", it.key(), newLocal);
            continue;
        }
        // Copies are needed because the call below changes the hash and the entry that `it` refers
        // to. Returning straight after it means the iterator is not used again.
        const QString cachedOld = it.key();
        const QString cachedRemote = (*it)->folder().remotePath;
        // Busy paths registered under the caller's spelling are moved to the cached one, which is
        // the spelling the rename goes on with.
        if (m_ignoreList && m_ignoreList->takeBusyPaths(oldLocal, newLocal, PeltoCommon::PUuid()))
            m_ignoreList->addBusyPaths(cachedOld, newLocal);
        // Recurses once: for cached "Docs" and given "docs" the call now uses "Docs", an exact
        // key, and takes the first branch.
        return renameFolder(cachedOld, newLocal, cachedRemote, newRemote);
    }
    cacheLog()->trace("No folder to rename... %1 >> %2", oldLocal, newLocal);
    return false;
}

bool PSyncFolderCache::doRename(const QString &oldLocal, const QString &newLocal)
{
    PSyncFolderCacheEntry *entry = m_byLocalPath.value(oldLocal);
    if (!entry)
        return true;
    // The folder is indexed under its new path before its children are handled, so that indexEntry
    // can find it as their parent.
    unindexEntry(entry, false);
    entry->setNewPath(newLocal, m_roots);
    indexEntry(entry);
    // The children are found by row id, which a rename leaves alone. values() returns a separate
    // list, needed because each recursive call takes a child out of m_byParent and puts it back.
    const EntryList children = m_byParent.values(entry->folder().id);
    for (PSyncFolderCacheEntry *child : children) {
        const QString childPath = child->localPath();
        // Joins the child's last element to the new parent path: renaming "/home/u/Sync/a" to
        // "/home/u/Sync/b" turns "/home/u/Sync/a/x" into "/home/u/Sync/b/x".
        doRename(childPath, newLocal + QLatin1Char('/') + childPath.mid(childPath.lastIndexOf(QLatin1Char('/')) + 1));
    }
    return true;
}

bool PSyncFolderCache::removeFolder(const QString &localPath)
{
    PSyncFolderCacheEntry *entry = m_byLocalPath.value(localPath);
    return entry ? deleteFolder(entry) : false;
}

// Removes the rows first and only collects the entries meanwhile, since the children are still
// looked up in m_byParent. Once the entries are dropped, `entry` itself is freed, so a caller must
// not use it after success.
bool PSyncFolderCache::deleteFolder(PSyncFolderCacheEntry *entry)
{
    QSqlDatabase db = m_database->database();
    const bool began = db.transaction();
    bool ok = false;
    EntryList deleted;
    if (m_database->deleteFolder(entry->folder())) {
        ok = deleteChildren(entry->folder().id, &deleted);
        if (!ok)
            cacheLog()->error("Failed to delete children for %1", entry->localPath());
        if (m_database->deleteFolderFiles(entry->folder()))
            deleted.append(entry);
    } else {
        cacheLog()->error("unable to delete from database %1", entry->localHash());
    }
    // Entries leave the cache only together with their rows: after a rollback every row is
    // back, and so must be every entry.
    if (began && ok && db.commit()) {
        for (PSyncFolderCacheEntry *gone : qAsConst(deleted))
            unindexEntry(gone, true);
        return true;
    }
    // Also reached when commit itself fails; the rows are restored and no entry has been touched.
    if (began) {
        db.rollback();
        return false;
    }
    // Without a transaction the deletions cannot be taken back, so the entries whose rows went are
    // dropped even when `ok` is false.
    for (PSyncFolderCacheEntry *gone : qAsConst(deleted))
        unindexEntry(gone, true);
    return ok;
}

// Goes depth first: a child's row is deleted only after the call for its own children returned
// true. A folder without children returns true, which ends the recursion. After a failure the
// remaining siblings are still tried.
bool PSyncFolderCache::deleteChildren(qint64 parentId, EntryList *deleted)
{
    const EntryList children = m_byParent.values(parentId);
    bool ok = true;
    for (PSyncFolderCacheEntry *child : children) {
        if (!deleteChildren(child->folder().id, deleted)) {
            cacheLog()->error("Failed to delete children of child folder %1", child->localPath());
            continue;
        }
        if (!m_database->deleteFolder(child->folder())) {
            cacheLog()->error("Failed to delete child folder %1", child->localPath());
            ok = false;
            continue;
        }
        if (!m_database->deleteFolderFiles(child->folder())) {
            cacheLog()->error("Failed to delete child folder files %1", child->localPath());
            ok = false;
            continue;
        }
        // Appended only when both the folder's row and its file rows were deleted; the indexes
        // stay untouched here.
        deleted->append(child);
    }
    return ok;
}

void PSyncFolderCache::databaseInvalidatedFolder(qint64 id)
{
    PSyncFolderCacheEntry *entry = m_byId.value(id);
    if (!entry) {
        cacheLog()->error("No folder for invalidated signal %1", id);
        return;
    }
    cacheLog()->trace("Invalidated folder %1 - %2", id, entry->folder().toString());
    // The row is already gone, so only memory changes. The trace above has to come first, as the
    // entry is freed here.
    unindexEntry(entry, true);
}

}
