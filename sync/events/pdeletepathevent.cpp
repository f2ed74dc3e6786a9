/*
 * Applies one remote delete to the disk, the database rows and the shares, in that broad order.
 * The caller needs isValid() before start(), since the check that the item on disk is the recorded
 * one is made there and not repeated. start() only queues runDeletePath, which notes in m_existed,
 * m_done and m_isFolder what it found and did. finishEvent reads these three to choose between a
 * block, an activity entry and neither, and then ends the event.
 */
#include "pdeletepathevent.h"

#include "blockindex.h"
#include "sharedfoldermanager.h"

#include "blockedentry.h"
#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfolder.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "pnotification.h"

#include "log/plog.h"

#include <QDir>

namespace PSync {

namespace {

plog::Logger *deletePathLog()
{
    static plog::Logger *log = plog::logger("PDELP");
    return log;
}

// A lone "/" is kept, because the loop stops at one character: "/home/sync//" becomes
// "/home/sync", and "/" stays "/".
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

}

PDeletePathEvent::PDeletePathEvent(const PNote::PNotification &notification)
    : m_uuid(notification.uuid().toQUuid())
    , m_remotePath(notification.remotePath())
    , m_owner(notification.owner())
{
}

PDeletePathEvent::PDeletePathEvent(const QUuid &uuid, const QString &remotePath)
    : m_uuid(uuid)
    , m_remotePath(remotePath)
{
}

// An empty mapping is not kept: the next call maps again. Once filled, the path stays the same for
// the life of the event, so the sync roots must be in place before the first call.
QString PDeletePathEvent::localPath() const
{
    // The remote root itself maps to the local root with a "/" after it.
    if (m_localPath.isEmpty())
        m_localPath = withoutTrailingSlash(mapPath(m_remotePath));
    return m_localPath;
}

QString PDeletePathEvent::description() const
{
    return QStringLiteral("RDELE : %1").arg(m_remotePath);
}

bool PDeletePathEvent::abort()
{
    setAborted();
    return false;
}

// Equal paths give false through the length test. The added "/" keeps siblings apart: root "/ab"
// does not cover "/abc/d", while root "/A" covers "/a/b". With root "/A/" the letter case counts,
// and "/a/b" is not below it.
bool PDeletePathEvent::isBelowPath(const QString &root, const QString &path)
{
    if (root.size() >= path.size())
        return false;
    if (root.endsWith(QLatin1Char('/')))
        return path.startsWith(root);
    return path.startsWith(root + QLatin1Char('/'), Qt::CaseInsensitive);
}

bool PDeletePathEvent::isValid() const
{
    const QString local = localPath();
    if (!isInSyncFolder(local)) {
        deletePathLog()->error("Refusing to delete outside the sync folder %1", local);
        return false;
    }
    // An item that is already gone stays valid, so that the event still runs and clears its rows
    // and shares.
    if (!pathExists(local))
        return true;
    PDao::PSyncDatabase *db = context().db;
    if (!db)
        return false;
    if (isDir(local)) {
        const PSyncFolder folder = db->getFolderByLocalHash(syncPathHash(local));
        // The row found by hash must also carry exactly this path, letter case included; otherwise
        // the folder on disk is not the one the service meant.
        if (folder.isValid() && folder.localPath == local) {
            deletePathLog()->trace("VALID RDEL F %1", local);
            return true;
        }
        deletePathLog()->error("This was not what was supposed to be deleted. %1 != %2", folder.localPath, local);
        return false;
    }
    const PSyncFile file = db->getFileByLocalHash(syncPathHash(local));
    if (file.isValid() && file.localPath == local) {
        deletePathLog()->trace("VALID RDEL %1", local);
        return true;
    }
    deletePathLog()->error("This was not what was supposed to be deleted. %1 != %2", file.localPath, local);
    return false;
}

bool PDeletePathEvent::start()
{
    if (!isReady()) {
        deletePathLog()->error("Not ready to start...");
        return false;
    }
    if (!markStarted())
        return false;
    deletePathLog()->trace("Starting delete path event %1", description());
    // Queued, so start() has returned before anything is deleted and eventCompleted cannot arrive
    // inside the call.
    QMetaObject::invokeMethod(this, "runDeletePath", Qt::QueuedConnection);
    return true;
}

void PDeletePathEvent::runDeletePath()
{
    const QString local = localPath();
    if (local == withoutTrailingSlash(context().roots.localRoot)) {
        // The sync folder itself is never deleted, whatever the service says.
        deletePathLog()->trace("Invalid dp %1", local);
        // m_existed is still 0 here, so finishEvent adds neither a block nor an activity entry and
        // the event counts as succeeded.
        m_done = true;
        finishEvent();
        return;
    }
    m_info = QFileInfo(local);
    const QString absolute = m_info.absoluteFilePath();
    if (pathExists(local)) {
        m_existed = 1;
        // Marked before the disk is touched, so that the mark is already there when the delete
        // shows up as a local change.
        if (PIgnoreList *ignore = context().ignoreList)
            ignore->addBusyPath(local, BusyLocalDelete);
        deletePathLog()->trace("Delete Path exists %1", absolute);
        if (isDir(local)) {
            m_isFolder = true;
            m_wasShared = hasShareDotfile(absolute);
            if (deleteFolderFromDisk()) {
                deletePathLog()->trace("Deleted path from disk. Now from database %1", local);
                m_info.refresh();
                // A delete reported as successful is checked on the disk. If the folder is still
                // there, m_done stays false and finishEvent queues a block for it.
                if (pathExists(absolute)) {
                    deletePathLog()->error("It still exists though....");
                } else {
                    deletePathLog()->info("Del %1", local);
                    m_done = true;
                }
            } else {
                deletePathLog()->error("Failed to delete path %1 ", local);
            }
            removeRows();
        } else {
            m_isFolder = false;
            if (deleteFileFromDisk()) {
                deletePathLog()->info("Del %1", absolute);
                m_done = true;
            } else {
                deletePathLog()->error("Failed to delete existing file %1", absolute);
            }
        }
    } else {
        m_existed = 0;
        PSyncFolderCache *cache = context().folderCache;
        // With nothing on disk to look at, the folder cache decides the kind: a path it knows is
        // handled as a folder, any other as a file whose row is removed.
        m_isFolder = cache && cache->hasFolder(absolute);
        if (m_isFolder) {
            removeRows();
        } else if (PDao::PSyncDatabase *db = context().db) {
            if (!db->removeFileByLocalHash(syncPathHash(absolute)))
                deletePathLog()->error("Failed to remove file by local hash for delete_file %1", absolute);
        }
    }
    // Runs after the disk and the rows, also for a folder that was already gone or could not be
    // deleted. Files hold no shares, so they skip it.
    if (m_isFolder)
        removeShares();
    finishEvent();
}

bool PDeletePathEvent::deleteFolderFromDisk()
{
    const QString absolute = m_info.absoluteFilePath();
    // A folder that went in the meantime counts as deleted.
    if (!isDir(absolute))
        return true;
    if (PIgnoreList *ignore = context().ignoreList)
        ignore->addBusyPath(absolute, BusyLocalDelete);
    return recycleDir(QDir(absolute));
}

bool PDeletePathEvent::deleteFileFromDisk()
{
    const QString absolute = m_info.absoluteFilePath();
    PDao::PSyncDatabase *db = context().db;
    // The row goes first. If that fails, or there is no database, the file stays on disk and the
    // false answer makes finishEvent queue a block.
    if (!db || !db->removeFileByLocalHash(PSyncFile::fromLocalFile(m_info).localHash)) {
        deletePathLog()->error("Failed to remove file by local hash for delete_file %1", absolute);
        return false;
    }
    if (!pathExists(absolute))
        return true;
    if (PIgnoreList *ignore = context().ignoreList)
        ignore->addBusyPath(absolute, BusyLocalDelete);
    return recycleFile(absolute);
}

void PDeletePathEvent::removeRows()
{
    PSyncFolderCache *cache = context().folderCache;
    const QString absolute = m_info.absoluteFilePath();
    if (cache && cache->removeFolder(absolute))
        deletePathLog()->trace("Deleted path from database successfully aswell %1", absolute);
}

void PDeletePathEvent::removeShares()
{
    SharedFolderManager *shares = context().shares;
    if (!shares)
        return;
    const QString absolute = m_info.absoluteFilePath();
    // The dotfile went to the trash with a folder that was deleted: what it held decides.
    if (m_wasShared || hasShareDotfile(absolute)) {
        // The share is removed by its remote path when the share manager knows it that way,
        // otherwise by its local path.
        const QString share = shares->isSharedPath(m_remotePath) ? m_remotePath : absolute;
        if (!shares->removeShare(share))
            deletePathLog()->error("Unable to remove shared folder '%1' on DELETE_DIR", m_remotePath);
        return;
    }
    // The folder itself is no share here, but shares may lie deeper in it. Each is removed by
    // itself, and a failure with one does not stop the rest.
    QStringList below;
    shares->sharesBelow(absolute, below);
    for (const QString &child : qAsConst(below)) {
        deletePathLog()->trace("Found shared child folder in delete! %1", child);
        if (!shares->removeShare(child))
            deletePathLog()->error("Unable to remove shared folder '%1' on DELETE_DIR", child);
    }
}

void PDeletePathEvent::finishEvent()
{
    // Only an item that was on disk leaves a trace: a failed delete becomes a block, a successful
    // one an activity entry. Setting m_done after the block is what makes succeeded() true for it.
    if (m_existed != 0) {
        if (!m_done) {
            // The block index tries again until the trash takes the item.
            deletePathLog()->trace("Queuing delete block %1", localPath());
            BlockIndex::addBlock(BlockedEntry(m_isFolder ? BlockedDeleteFolder : BlockedDeleteFile, localPath()));
            m_done = true;
        } else {
            addActivity(m_owner, m_isFolder ? DeletedFolders : DeletedFiles);
        }
    }
    emit eventCompleted();
}

}
