// Confirm state event: the three-way comparison and the queue operations it fills.
#include "pconfirmstateevent.h"

#include "confirmlog.h"
#include "pconflictedfileevent.h"
#include "pdeletepathevent.h"
#include "pdownloadevent.h"
#include "peventmaker.h"
#include "plocaldeleteevent.h"
#include "plocalfolderadded.h"
#include "plocalmoveevent.h"
#include "pmoveevent.h"
#include "premotefolderadded.h"
#include "puploadevent.h"

#include "blockindex.h"

#include "psyncdatabase.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "pnotification.h"

#include "log/plog.h"

namespace PSync {

namespace {

// Entries are matched by their own equality and hash, and a QSet has no fixed order, so the order
// of the result means nothing.
template <class Entry>
QSet<Entry> minus(const QSet<Entry> &a, const QSet<Entry> &b)
{
    QSet<Entry> result;
    for (const Entry &entry : a) {
        if (!b.contains(entry))
            result.insert(entry);
    }
    return result;
}

template <class Entry>
QSet<Entry> common(const QSet<Entry> &a, const QSet<Entry> &b)
{
    QSet<Entry> result;
    for (const Entry &entry : a) {
        if (b.contains(entry))
            result.insert(entry);
    }
    return result;
}

// The exact lookup is cheap and comes first; only a miss pays for the walk over the whole map.
// With "/s/Docs" queued, "/s/docs" counts as present, so two spellings of one path do not give two
// events.
template <class Key, class Event>
bool hasKeyIgnoringCase(const QMap<Key, Event> &map, const QString &key)
{
    if (map.contains(key))
        return true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The remote folders that hold a file the database knows as synchronised, at any depth.
// Built once per comparison and only when a missing folder needs it.
struct ConfirmedFileFolders
{
    QSet<QString> paths;
    bool built = false;

    // Climbs from each file's folder and stops at the root's length or at a folder already held,
    // whose parents were added with it. With root "/r", the file "/r/a/b/f" adds "/r/a/b" and
    // "/r/a"; "/r/a/c/g" then adds "/r/a/c" and stops at "/r/a".
    void build(const ConfirmRemoteSet &entries, const QString &remoteRoot)
    {
        for (const ConfirmRemoteEntry &entry : entries) {
            QString folder = parentPathOf(entry.path);
            while (folder.size() > remoteRoot.size() && !paths.contains(folder)) {
                paths.insert(folder);
                folder = parentPathOf(folder);
            }
        }
    }
};

}

// The order of the passes matters. Folders go before files because queueUpload withdraws a remote
// delete queued above its file, and queueLocalDelete skips a path under a queued delete. Local
// passes go before remote ones because the remote side reads what they leave in localFolderAdds,
// conflicts and uploadEvent.
void PConfirmStateEvent::processData()
{
    const bool localFilesEqual = dbFiles == fsFiles;
    const bool remoteFilesEqual = dbRemoteEntries == remoteEntries;
    confirmLog()->info("Folders F:%1 D:%2 R:%3", fsFolders.size(), dbFolders.size(), remoteFolders.size());
    confirmLog()->info("Files F:%1 D:%2 R:%3", fsFiles.size(), dbFiles.size(), remoteListing.size());

    const bool localFoldersEqual = fsFolders == dbFolders;
    const bool remoteFoldersEqual = remoteFolders == dbRemoteFolders;
    if (!localFoldersEqual)
        compareLocalFolders();
    if (!remoteFoldersEqual)
        compareRemoteFolders();
    if (isVerbose()) {
        confirmLog()->trace(localFoldersEqual && remoteFoldersEqual
                                ? QStringLiteral("Folders are in sync : Remote(%1) Filesystem(%2) Database(%3)")
                                : QStringLiteral("Folders are not in sync : Remote(%1) Filesystem(%2) Database(%3)"),
                            remoteFolders.size(), fsFolders.size(), dbFolders.size());
    }

    // Stays empty while the listing equals the database, so localFileChange then sends each
    // changed local file to the upload. Once the listing differs it holds every listed path,
    // unchanged ones too, and a changed local file found in it becomes a conflict unless its row
    // is still downloading.
    QSet<QString> listedPaths;
    ConfirmRemoteSet changed;
    ConfirmRemoteSet gone;
    if (!remoteFilesEqual) {
        listedPaths.reserve(remoteEntries.size());
        for (const ConfirmRemoteEntry &entry : qAsConst(remoteEntries))
            listedPaths.insert(entry.path);
        const ConfirmRemoteSet unchanged = common(dbRemoteEntries, remoteEntries);
        changed = minus(remoteEntries, unchanged);
        gone = minus(dbRemoteEntries, remoteEntries);
    }
    if (!localFilesEqual)
        compareLocalFiles(listedPaths);
    if (!remoteFilesEqual)
        compareRemoteFiles(changed, gone);
    // Needs both file passes done, since it looks for one path in the upload and the other in the
    // download.
    carryPendingRenames();
    if (isVerbose()) {
        confirmLog()->trace(localFilesEqual && remoteFilesEqual
                                ? QStringLiteral("Files are in sync : Remote(%1) Filesystem(%2) Database(%3)")
                                : QStringLiteral("Files are not in sync : Remote(%1) Filesystem(%2) Database(%3)"),
                            remoteFiles.size(), fsFiles.size(), dbFiles.size());
    }
}

// An added and a removed folder that differ in letter case only give one move instead of an add
// and a delete. In a pair, first is the new path and second the old one: "/s/Docs" on disk and
// "/s/docs" in the database queue a move from "/s/docs" to "/s/Docs".
void PConfirmStateEvent::compareLocalFolders()
{
    const ConfirmPairMatcher<QString> match(minus(fsFolders, dbFolders), minus(dbFolders, fsFolders),
                                            [](const QString &a, const QString &r) { return isCaseRenameOf(a, r); });
    for (const QString &added : match.added)
        queueLocalFolderAdd(added);
    for (const QString &removed : match.removed)
        queueLocalDelete(removed);
    for (const auto &pair : match.pairs)
        queueLocalMove(pair.second, pair.first, true);
}

// Works in two rounds. Missing folders first get a delete, then the topmost of them are looked at
// again, because a folder can also be missing for never having been confirmed on the service. The
// second round must follow the first, since it withdraws deletes the first one queued.
void PConfirmStateEvent::compareRemoteFolders()
{
    const ConfirmPairMatcher<QString> match(minus(remoteFolders, dbRemoteFolders), minus(dbRemoteFolders, remoteFolders),
                                            [](const QString &a, const QString &r) { return isCaseRenameOf(a, r); });
    for (const QString &removed : match.removed)
        queueRemoteDelete(removed);
    for (const auto &pair : match.pairs)
        queueRemoteMove(pair.second, pair.first);
    const SyncRootPaths &roots = context().roots;
    const QSet<QString> removed(match.removed.cbegin(), match.removed.cend());
    const QSet<QString> topmost = toPathSet(removed, roots.remoteRoot);
    PSyncFolderCache *cache = context().folderCache;
    ConfirmedFileFolders filesFolders;
    for (const QString &top : sortedByPath(topmost)) {
        const QString local = localOf(top);
        if (localFolderAdds.contains(local))
            continue;
        if (BlockIndex::hasBlockUnder(local)) {
            confirmLog()->trace("Ignoring missing folder due to block %1", local);
            continue;
        }
        const bool cached = cache && cache->hasFolder(local);
        // Only a cached folder in the Updated state is settled as deleted on the service here; one
        // that is not cached, or is in another state, goes on to the local add below.
        if (cached && cache->getFolder(local).state == Updated) {
            queueRemoteDelete(top);
            continue;
        }
        // A folder made here whose creation on the service has not been confirmed yet (a
        // refused or unanswered request) is missing from the listing too: it is new, not
        // deleted on the service, and the delete would put it in the trash before its add runs.
        if (fsFolders.contains(local)) {
            if (!filesFolders.built) {
                filesFolders.build(dbRemoteEntries, roots.remoteRoot);
                filesFolders.built = true;
            }
            // Synchronised files below the folder show that the service has had it, so the deletes
            // stay; with none, those at and below it are withdrawn.
            if (!filesFolders.paths.contains(top))
                dropRemoteDeletesFrom(top);
        }
        queueLocalFolderAdd(local);
    }
    for (const QString &added : match.added)
        queueRemoteFolderAdd(added);
}

// erase hands back the next element, so the iterator is advanced by hand only when nothing was
// taken out. The events are still unstarted and owned by the map, hence the plain delete.
void PConfirmStateEvent::dropRemoteDeletesFrom(const QString &remotePath)
{
    for (auto it = remoteDeletes.begin(); it != remoteDeletes.end();) {
        if (it.key() == remotePath || PDeletePathEvent::isBelowPath(remotePath, it.key())) {
            delete it.value();
            it = remoteDeletes.erase(it);
        } else {
            ++it;
        }
    }
}

// Changes go first because queueLocalDelete passes over a path for which localFileChange queued a
// conflict; with the loops swapped, such a file could get a delete as well.
void PConfirmStateEvent::compareLocalFiles(const QSet<QString> &listedPaths)
{
    if (isVerbose())
        confirmLog()->trace("Local file diff : Database(%1) Filesystem(%2)", dbFiles.size(), fsFiles.size());
    const ConfirmFileSet same = common(dbFiles, fsFiles);
    const ConfirmPairMatcher<ConfirmFileEntry> match(
        minus(fsFiles, same), minus(dbFiles, fsFiles),
        [](const ConfirmFileEntry &a, const ConfirmFileEntry &r) { return a.isCaseRenameOf(r); });
    for (const ConfirmFileEntry &entry : match.added)
        localFileChange(entry.path, listedPaths);
    for (const ConfirmFileEntry &entry : match.removed)
        queueLocalDelete(entry.path);
    for (const auto &pair : match.pairs)
        queueLocalMove(pair.second.path, pair.first.path, false);
}

// Deletes go before changes because remoteFileChange takes back a delete queued for its own path.
// A path with its old entry in gone and its new one in changed can so end as a download; in the
// other order the delete would stay queued.
void PConfirmStateEvent::compareRemoteFiles(const ConfirmRemoteSet &changed, const ConfirmRemoteSet &gone)
{
    if (isVerbose())
        confirmLog()->trace("Remote file diff : Database(%1) Remote(%2)", dbRemoteEntries.size(), remoteEntries.size());
    const ConfirmPairMatcher<ConfirmRemoteEntry> match(
        changed, gone, [](const ConfirmRemoteEntry &a, const ConfirmRemoteEntry &r) { return a.isCaseRenameOf(r); });
    for (const ConfirmRemoteEntry &entry : match.removed)
        queueRemoteDelete(entry.path);
    for (const ConfirmRemoteEntry &entry : match.added)
        remoteFileChange(entry);
    for (const auto &pair : match.pairs)
        queueRemoteMove(pair.second.path, pair.first.path);
}

// A rename still pending can look like two unrelated changes, the new path as an upload and the
// old one as a download. A row for "/s/a.txt" with the new path "/s/b.txt" takes both out of their
// events and queues one move instead.
void PConfirmStateEvent::carryPendingRenames()
{
    if (!uploadEvent || !downloadEvent)
        return;
    for (const PSyncFile &row : qAsConst(pendingRenames)) {
        // Both events are asked before either is changed, so a row with only one half present
        // leaves them as they are.
        if (!uploadEvent->coversPath(row.newPath) || !downloadEvent->coversPath(row.localPath))
            continue;
        if (downloadEvent->removeLocalPath(row.localPath) && uploadEvent->removeFile(row.newPath))
            queueLocalMove(row.localPath, row.newPath, false);
    }
}

void PConfirmStateEvent::queueLocalFolderAdd(const QString &localPath)
{
    if (hasKeyIgnoringCase(localFolderAdds, localPath))
        return;
    if (isVerbose())
        confirmLog()->trace("Path added locally '%1'", localPath);
    PLocalFolderAdded *event = maker().localFolderAdded(localPath);
    event->loadContext(context());
    localFolderAdds.insert(localPath, event);
}

void PConfirmStateEvent::queueRemoteFolderAdd(const QString &remotePath)
{
    if (hasKeyIgnoringCase(remoteFolderAdds, remotePath))
        return;
    if (isVerbose())
        confirmLog()->trace("Path added remotely '%1'", remotePath);
    PRemoteFolderAdded *event = maker().remoteFolderAdded(remotePath, m_stateUuid);
    event->loadContext(context());
    remoteFolderAdds.insert(remotePath, event);
}

// Relies on localFileChange having run before it for files, as a path with a conflict gets no
// delete. Many entries of one removed folder can end in a single event, because a path under a
// queued delete is passed over.
void PConfirmStateEvent::queueLocalDelete(const QString &localPath)
{
    if (conflicts.contains(remoteOf(localPath)))
        return;
    // The event is made for this path, not for the one passed in. An empty result queues nothing,
    // and neither does one no longer than the root: with root "/s/sync", "/s/sync" is refused and
    // "/s/sync/a" goes on.
    const QString top = nearestExistingParent(localPath);
    if (top.isEmpty())
        return;
    // The sync folder itself is never deleted, whatever the disk says of it.
    if (top.size() <= context().roots.localRoot.size())
        return;
    if (hasKeyIgnoringCase(localDeletes, top))
        return;
    for (const PLocalDeleteEvent *queued : qAsConst(localDeletes)) {
        if (queued->isUnderDeletedPath(top))
            return;
    }
    if (isVerbose())
        confirmLog()->trace("Path deleted locally '%1'", top);
    PLocalDeleteEvent *event = maker().localDelete(top);
    event->loadContext(context());
    localDeletes.insert(top, event);
}

// A file waiting for its upload is missing from the listing for that reason alone, so uploadEvent
// must be filled before files are asked about here.
void PConfirmStateEvent::queueRemoteDelete(const QString &remotePath)
{
    if (uploadEvent && uploadEvent->coversRemotePath(remotePath)) {
        if (isVerbose())
            confirmLog()->trace("Ignoring delete event since its really just not uploaded yet %1", remotePath);
        return;
    }
    if (conflicts.contains(remotePath))
        return;
    if (remotePath == context().roots.remoteRoot)
        return;
    for (const PDeletePathEvent *queued : qAsConst(remoteDeletes)) {
        if (PDeletePathEvent::isBelowPath(queued->remotePath(), remotePath))
            return;
    }
    PDeletePathEvent *event = maker().deletePath(QUuid(), remotePath);
    event->loadContext(context());
    // insert would replace the pointer and leak the event behind it; for an absent key the value
    // is null and the delete does nothing.
    delete remoteDeletes.value(remotePath);
    remoteDeletes.insert(remotePath, event);
}

// Keeps out moves that another move takes along: a new move covered by a queued one is dropped,
// and queued moves that the new one covers are deleted before it is appended.
void PConfirmStateEvent::queueLocalMove(const QString &from, const QString &to, bool isFolder)
{
    for (int i = 0; i < localMoves.size();) {
        PLocalMoveEvent *queued = localMoves.at(i);
        if (queued->coversMove(from, to)) {
            confirmLog()->trace("Ignoring %1 >> %2. Covered by %3", from, to, queued->description());
            return;
        }
        if (queued->isCoveredByMove(from, to)) {
            confirmLog()->trace("Replacing %3 with %1 >> %2", from, to, queued->description());
            // takeAt shifts the later moves down by one, so the index stays where it is for the
            // next round.
            delete localMoves.takeAt(i);
            continue;
        }
        ++i;
    }
    PLocalMoveEvent *event = maker().localMove(from, to, isFolder);
    event->loadContext(context());
    localMoves.append(event);
}

void PConfirmStateEvent::queueRemoteMove(const QString &from, const QString &to)
{
    for (int i = 0; i < remoteMoves.size();) {
        PMoveEvent *queued = remoteMoves.at(i);
        if (queued->coversMove(from, to)) {
            confirmLog()->trace("Ignoring %1 >> %2. Covered by %3", from, to, queued->description());
            return;
        }
        if (queued->isCoveredByMove(from, to)) {
            confirmLog()->trace("Replacing %3 with %1 >> %2", from, to, queued->description());
            delete remoteMoves.takeAt(i);
            continue;
        }
        ++i;
    }
    PMoveEvent *event = maker().move(from, to);
    event->loadContext(context());
    remoteMoves.append(event);
}

// Has three outcomes: a path not in listedPaths is uploaded; a listed one whose database row is
// still downloading gets no event, only a row brought up to the listed revision; any other listed
// path becomes a conflict.
void PConfirmStateEvent::localFileChange(const QString &localPath, const QSet<QString> &listedPaths)
{
    const QString remote = remoteOf(localPath);
    if (!listedPaths.contains(remote)) {
        queueUpload(localPath);
        return;
    }
    PDao::PSyncDatabase *db = context().db;
    // Without a database the row is the invalid default, so the conflict branch returns and db
    // cannot be null where updateFile is called.
    PSyncFile row = db ? db->getFileByRemoteHash(syncRemotePathHash(remote)) : PSyncFile();
    if (!row.isValid() || row.state != DownloadingFileState) {
        // A conflict with no remote details of its own: its hash post is
        // refused, this confirmation fails and the next one finds the upload done.
        queueConflict(remote);
        return;
    }
    for (const PDLq &item : qAsConst(remoteListing)) {
        if (item.remotePath() != row.remotePath)
            continue;
        if (item.revision() != row.revision) {
            confirmLog()->trace("New revision for download. %1 :: %2 != %3", item.remotePath(), item.revision(),
                                row.revision);
            row.setRevision(item.revision());
            row.setChecksum(item.checksum());
            row.modified = item.modified();
            row.setRemoteSize(item.remoteSize());
            row.setCreated(item.created());
            db->updateFile(row);
        }
        break;
    }
}

// One upload event gathers the files: the first creates it and later ones are merged in unless
// already covered. A path that has vanished since the scan, or is no regular file, adds nothing.
// Uploading "/r/a/new.txt" withdraws a queued delete of "/r/a".
void PConfirmStateEvent::queueUpload(const QString &localPath)
{
    const QFileInfo file(localPath);
    if (file.exists() && file.isFile()) {
        if (uploadEvent) {
            if (!uploadEvent->coversPath(file.absoluteFilePath()))
                uploadEvent->mergeFile(file);
        } else {
            uploadEvent = maker().upload(file);
            uploadEvent->loadContext(context());
        }
    }
    // A folder delete queued above the file would take the file along.
    const QString remote = remoteOf(localPath);
    for (auto it = remoteDeletes.begin(); it != remoteDeletes.end();) {
        if (PDeletePathEvent::isBelowPath(it.value()->remotePath(), remote)) {
            it.value()->deleteLater();
            it = remoteDeletes.erase(it);
        } else {
            ++it;
        }
    }
}

// A path with a conflict hands its remote details to that event and gets no download, which is why
// conflicts must be queued first. Other changes are gathered in one download event, made by the
// first of them.
void PConfirmStateEvent::remoteFileChange(const ConfirmRemoteEntry &entry)
{
    for (PConflictedFileEvent *conflict : qAsConst(conflicts)) {
        if (conflict->coversPath(entry.path)) {
            conflict->setRemoteInfo(entry);
            return;
        }
    }
    delete remoteDeletes.take(entry.path);
    PNote::PNotification notification(PNote::PathEvent, PNote::Uploaded, entry.path);
    notification.setChecksum(entry.checksum);
    notification.setSize(entry.size);
    notification.setModified(entry.modified);
    notification.setCreated(entry.created);
    notification.setRevision(entry.revision);
    // The account's user: the path's third part is a folder of the remote root's layout.
    notification.setUsername(context().roots.userName);
    notification.setActor(context().roots.userName);
    if (downloadEvent) {
        downloadEvent->addNotification(notification);
    } else {
        downloadEvent = maker().download(notification);
        downloadEvent->loadContext(context());
    }
}

// The key is the remote path, the form in which both delete queues look a conflict up. A second
// request keeps the event already queued.
void PConfirmStateEvent::queueConflict(const QString &remotePath)
{
    if (conflicts.contains(remotePath)) {
        confirmLog()->error("Duplicate conflict??? %1", remotePath);
        return;
    }
    confirmLog()->trace("Added conflicted file event %1", remotePath);
    PConflictedFileEvent *event = maker().conflictedFile(remotePath);
    event->loadContext(context());
    conflicts.insert(remotePath, event);
}

}
