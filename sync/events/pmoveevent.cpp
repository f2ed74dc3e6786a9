/*
 * Applies a move made on the service to the disk first, and then to the file's row or the folder
 * cache, so that a failed disk move leaves them at the old path. The work is queued by start and
 * runs in startMoving, which checks both ends and hands over to moveFile or moveFolder. Both set
 * m_success and end in finishEvent, which moves the shares only on success and emits
 * eventCompleted once. Paths come either from a notification, through prepare, or from the
 * two-path constructor.
 */
#include "pmoveevent.h"

#include "blockindex.h"
#include "foldermover.h"
#include "sharedfoldermanager.h"

#include "blockedentry.h"
#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QFileInfo>

namespace PSync {

namespace {

plog::Logger *remoteMoveLog()
{
    static plog::Logger *log = plog::logger("PMVER");
    return log;
}

// Same depth and the same parts before the last "/" (letter case counts): a rename within
// the folder.
bool isRenameInPlace(const QString &source, const QString &target)
{
    // /S/a/x >> /S/a/y splits into four parts each, the first being empty, and the leading three
    // agree: a rename in place. /S/a/x >> /S/b/x also has four parts but differs in the third, so
    // it is not.
    const QStringList from = source.split(QLatin1Char('/'));
    const QStringList to = target.split(QLatin1Char('/'));
    return from.size() == to.size() && from.mid(0, from.size() - 1) == to.mid(0, to.size() - 1);
}

}

// The paths stay empty until prepare derives them from the notification.
PMoveEvent::PMoveEvent(const PNote::PNotification &notification)
    : m_notification(notification)
    , m_owner(notification.owner())
{
}

PMoveEvent::PMoveEvent(const QString &remoteSource, const QString &remoteTarget)
    : m_remoteSource(remoteSource)
    , m_remoteTarget(remoteTarget)
{
    const SyncRootPaths &roots = context().roots;
    m_localSource = remoteToLocalPath(roots.localRoot, roots.remoteRoot, remoteSource);
    m_localTarget = remoteToLocalPath(roots.localRoot, roots.remoteRoot, remoteTarget);
}

QString PMoveEvent::description() const
{
    // An empty remote source means prepare has not run yet for a notification, whose own paths are
    // then shown.
    if (m_remoteSource.isEmpty())
        return QStringLiteral("Move %2 > %1").arg(m_notification.remotePath2(), m_notification.remotePath());
    return QStringLiteral("Move %2 > %1").arg(m_remoteSource, m_remoteTarget);
}

bool PMoveEvent::abort()
{
    remoteMoveLog()->trace("Event aborting");
    setAborted();
    return true;
}

bool PMoveEvent::coversMove(const QString &source, const QString &target) const
{
    return isSubPathIgnoringCase(m_remoteSource, source) && isSubPathIgnoringCase(m_remoteTarget, target);
}

bool PMoveEvent::isCoveredByMove(const QString &source, const QString &target) const
{
    return isSubPathIgnoringCase(source, m_remoteSource) && isSubPathIgnoringCase(target, m_remoteTarget);
}

bool PMoveEvent::start()
{
    if (!isReady()) {
        remoteMoveLog()->error("Not ready to start...");
        return false;
    }
    if (!markStarted())
        return false;
    // Fills the paths before start returns, so the getters are usable while the move is still
    // queued.
    prepare();
    QMetaObject::invokeMethod(this, "startMoving", Qt::QueuedConnection);
    return true;
}

void PMoveEvent::prepare()
{
    // The remote paths are derived back from the local ones, so that both name one place.
    const SyncRootPaths &roots = context().roots;
    // An empty local path marks an end not yet derived. That makes repeated calls harmless and
    // leaves the paths given by the two-path constructor as they are.
    if (m_localSource.isEmpty()) {
        m_localSource = remoteToLocalPath(roots.localRoot, roots.remoteRoot, m_notification.remotePath());
        m_remoteSource = localToRemotePath(roots.localRoot, roots.remoteRoot, m_localSource);
    }
    if (m_localTarget.isEmpty()) {
        m_localTarget = remoteToLocalPath(roots.localRoot, roots.remoteRoot, m_notification.remotePath2());
        m_remoteTarget = localToRemotePath(roots.localRoot, roots.remoteRoot, m_localTarget);
    }
}

void PMoveEvent::startMoving()
{
    // Does nothing after start, but the slot can also be called directly.
    prepare();
    // Both ends are checked before the disk is touched, so a move with just one end outside is
    // dropped whole.
    if (!isInSyncFolder(m_localSource, SyncRootRefused) || !isInSyncFolder(m_localTarget, SyncRootRefused)) {
        remoteMoveLog()->error("Refusing a move outside the sync folder %1 >> %2", m_localSource, m_localTarget);
        finishEvent();
        return;
    }
    const QFileInfo source(m_localSource);
    if (!pathExists(m_localSource)) {
        if (pathExists(m_localTarget)) {
            finishEvent();
            return;
        }
        remoteMoveLog()->error("Neither old or new path exists for startMoving - %1 %2", m_localSource, m_localTarget);
        m_success = true;
        finishEvent();
        return;
    }
    if (source.isDir())
        moveFolder();
    else if (source.isFile())
        moveFile();
    else
        finishEvent();
}

// Moves one file in a fixed order: find the row, mark the paths busy, move on disk, then write the
// row. A file without a row at its source path is not moved.
void PMoveEvent::moveFile()
{
    PDao::PSyncDatabase *db = context().db;
    PSyncFile record = db ? db->getFileByLocalHash(syncPathHash(m_localSource)) : PSyncFile();
    if (!record.isValid()) {
        // The row already follows the target: the echo of a rename made here.
        const PSyncFile moved = db ? db->getFileByLocalHash(syncPathHash(m_localTarget)) : PSyncFile();
        if (moved.isValid()) {
            remoteMoveLog()->trace("Ignoring probable local rename event that cycled back");
            m_success = true;
        } else {
            remoteMoveLog()->error("Invalid local ALREADY RENAMED file in remote_rename_event %1 ", m_localSource);
        }
        finishEvent();
        return;
    }
    // Must precede the disk move, or the watcher could report the client's own rename as one the
    // user made.
    if (PIgnoreList *ignore = context().ignoreList)
        ignore->addBusyPaths(m_localSource, m_localTarget);
    // This call is what moves the file on disk, and its result becomes the event's. On failure the
    // row is left untouched and still names the source, where the file remains.
    m_success = parentFolderOf(m_localSource, m_localTarget);
    if (!m_success) {
        remoteMoveLog()->error("Error renaming %1 %2", m_localSource, m_localTarget);
        finishEvent();
        return;
    }
    const SyncRootPaths &roots = context().roots;
    // Swaps the local root for the remote one: with roots /S and /R, the target /S/a/x gives
    // /R/a/x.
    const QString remote = rebasePath(m_localTarget, roots.localRoot, roots.remoteRoot);
    const QString relative = remoteToRelativePath(roots.localRoot, roots.remoteRoot, m_localTarget);
    const QFileInfo target(m_localTarget);
    // The local move event keeps these two steps apart while it waits for the service. Here the
    // file has already moved, so the new path is noted and made final in one update.
    record.setNewPath(target);
    record.applyNewPath(target, remote, relative);
    // The row belongs to the folder it is in now: a delete of the old folder takes the rows
    // of its folder id with it.
    if (PSyncFolderCache *cache = context().folderCache) {
        // A negative id means the cache gave no folder for the target; the row then keeps the
        // folder id it had.
        const qint64 folder = cache->parentFolderIdForFile(m_localTarget);
        if (folder >= 0)
            record.setFolderId(folder);
    }
    if (!db->updateFile(record)) {
        remoteMoveLog()->error("Unable to update file by id in remote rename event %1 %2", m_localSource, m_localTarget);
    } else {
        remoteMoveLog()->trace("Completed rename of file %1 >> %2", m_localSource, m_localTarget);
        // Counted only when the row was written as well.
        addActivity(m_owner, RenamedFiles);
    }
    finishEvent();
}

// Tries the cheap way first, one rename of the whole folder, which is open only to a move within
// the same parent. If that does not apply or fails, moveTree takes over.
void PMoveEvent::moveFolder()
{
    bool moved = false;
    if (isRenameInPlace(m_localSource, m_localTarget)) {
        remoteMoveLog()->trace("Attempting to rename %1 - %2 >> %3", parentPathOf(m_localSource),
                               m_localSource.mid(m_localSource.lastIndexOf(QLatin1Char('/')) + 1),
                               m_localTarget.mid(m_localTarget.lastIndexOf(QLatin1Char('/')) + 1));
        // Needed here only for the single rename; for a tree move the ignore list is handed to the
        // folder mover.
        if (PIgnoreList *ignore = context().ignoreList)
            ignore->addBusyPaths(m_localSource, m_localTarget);
        moved = renamePath(m_localSource, m_localTarget);
        if (!moved)
            remoteMoveLog()->error("Unable to rename folder %1 >> %2", m_localSource, m_localTarget);
    }
    // The tree is moved only if the rename did not succeed, as the right side is not evaluated
    // otherwise.
    m_success = moved || moveTree();
    if (m_success) {
        PSyncFolderCache *cache = context().folderCache;
        // The cache follows only after the disk has, so its entries do not name a place the folder
        // never reached. If the cache fails, the event still counts as successful but no activity
        // is added.
        if (cache && cache->renameFolder(m_localSource, m_localTarget, m_remoteSource, m_remoteTarget)) {
            remoteMoveLog()->trace("Rename success %1 >> %2", m_localSource, m_localTarget);
            addActivity(m_owner, MovedFolders);
        } else {
            remoteMoveLog()->trace("Cache failed a rename :S %1 >> %2", m_localSource, m_localTarget);
        }
    } else {
        remoteMoveLog()->trace("Failed rename");
    }
    finishEvent();
}

// Has three outcomes: all moved, no destination, or a partial move. Only the partial one blocks
// the source for a later delete.
bool PMoveEvent::moveTree()
{
    FolderMover mover(m_localSource, m_localTarget, context().ignoreList);
    const FolderMoveResult result = mover.moveTree();
    if (result.succeeded()) {
        remoteMoveLog()->trace("Moved %1 bytes for move of %2 >> %3", QString::number(result.bytesMoved), m_localSource,
                               m_localTarget);
        return true;
    }
    // Without a destination the method returns before the block is added, so the source folder is
    // not put up for deletion.
    if (result.rootFailed) {
        remoteMoveLog()->error("Unable to create destination for move %1 >> %2", m_localSource, m_localTarget);
        return false;
    }
    remoteMoveLog()->error("Unable to move the entire folder %1 >> %2", m_localSource, m_localTarget);
    // The four numbers are put into one string first and logged as a single argument. Files 2 / 10
    // Folders 1 / 3 means that 2 of 10 files failed and 1 of 3 source folders could not be
    // deleted.
    remoteMoveLog()->error("Failed was %1", QStringLiteral(" Files %1 / %2 Folders %3 / %4")
                                                .arg(result.failedFiles)
                                                .arg(result.fileCount)
                                                .arg(result.undeletedSources)
                                                .arg(result.folderCount));
    // What stayed behind goes once the block index can delete it.
    BlockIndex::addBlock(BlockedEntry(BlockedDeleteFolder, m_localSource));
    return false;
}

void PMoveEvent::finishEvent()
{
    if (m_finished)
        return;
    // Set before anything else, so that a repeated call neither moves the shares again nor emits a
    // second completion.
    m_finished = true;
    SharedFolderManager *shares = context().shares;
    if (m_success && shares) {
        // A source that is itself a share is moved as one, and the shares below it are not looked
        // up; otherwise each share below is moved separately, and one failure does not stop the
        // rest.
        if (shares->isSharedPath(m_localSource)) {
            if (!shares->moveSharedFolder(m_localSource, m_localTarget))
                remoteMoveLog()->error("Unable to move shared folder.... %1 >> %2", m_localSource, m_localTarget);
        } else {
            QStringList below;
            shares->sharesBelow(m_localSource, below);
            for (const QString &old : qAsConst(below)) {
                // With /S/old >> /S/new, the share /S/old/docs becomes /S/new/docs. The copy keeps
                // the old path for the call and the log.
                const QString moved = QString(old).replace(m_localSource, m_localTarget);
                if (shares->moveSharedFolder(old, moved))
                    remoteMoveLog()->trace("Moved shared folder %1 since parent %2 moved", old, m_localSource);
                else
                    remoteMoveLog()->trace("Unable to move shared folder  %1 >> %2 -- ", old, moved);
            }
        }
    }
    emit eventCompleted();
}

}
