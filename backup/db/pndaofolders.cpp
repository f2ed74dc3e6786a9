// Folder tree rows (pnt_folder) and the removal of a folder's or a backup folder's rows.
#include "pndao.h"

#include "pndaocore.h"
#include "plog.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The columns an insert and an update write alike.
void bindFolder(Statement &q, const PNDFolder &folder)
{
    q.bind(":parentid", folder.parentId());
    q.bind(":name", folder.name());
    q.bind(":path", folder.path());
    // An insert stores the hash as the row's key. The update uses it only in its WHERE clause, so
    // updateFolder cannot change a folder's hash.
    q.bind(":hash", folder.hash());
}

}

// Takes no lock, so the caller must hold one. A failed query and a missing row both give a default
// PNDFolder, which removeMountpointFolders recognises by its negative id.
PNDFolder PNDAO::selectFolderByHashUnlocked(const QString &hash)
{
    Statement q(QStringLiteral("SELECT * from pnt_folder where pnc_hash = :hash"));
    q.bind(":hash", hash);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Error getFoldersForParent hash=%1 %2"), hash, q.errorText());
        return PNDFolder();
    }
    PNDFolder folder;
    if (q.next())
        folder.readRecord(q.record());
    return folder;
}

PNDFolder PNDAO::selectFolderByHash(const QString &hash)
{
    Lock lock(Lock::Read);
    return selectFolderByHashUnlocked(hash);
}

// The result is keyed by folder name, so of two rows with the same name under one parent the later
// one read remains. A failed query gives an empty hash, just like a folder without children.
QHash<QString, PNDFolder> PNDAO::getFoldersForParentUnlocked(qint64 folderId)
{
    QHash<QString, PNDFolder> folders;
    Statement q(QStringLiteral("SELECT * from pnt_folder where pnc_parentid = :parentid"));
    q.bind(":parentid", folderId);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Error getFoldersForParent id=%1 %2"), QString::number(folderId), q.errorText());
        return folders;
    }
    while (q.next()) {
        PNDFolder folder;
        folder.readRecord(q.record());
        folders.insert(folder.name(), folder);
    }
    return folders;
}

QHash<QString, PNDFolder> PNDAO::getFoldersForParent(qint64 folderId)
{
    Lock lock(Lock::Read);
    return getFoldersForParentUnlocked(folderId);
}

// The unique index on pnc_hash makes a second insert of the same folder fail, which returns -1 and
// leaves the id in `folder` unchanged.
qint64 PNDAO::insertFolder(PNDFolder &folder)
{
    Lock lock;
    Statement q(QStringLiteral("INSERT INTO pnt_folder(pnc_parentid,pnc_name,pnc_path,pnc_hash)values(:parentid,"
                               ":name,:path,:hash)"));
    bindFolder(q, folder);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to insertFolder:  %1 %2"), folder.fullPath(), q.errorText());
        return -1;
    }
    // Read under the same lock as the insert, so that another thread's insert cannot come between
    // the two.
    const qint64 id = lastInsertId();
    folder.setId(id);
    return id;
}

// The row is found by its hash, not by its id, so the caller need not know the id beforehand. It
// is filled in afterwards.
bool PNDAO::updateFolder(PNDFolder &folder)
{
    Lock lock;
    {
        Statement q(QStringLiteral("UPDATE pnt_folder SET pnc_parentid = :parentid,pnc_name = :name,pnc_path= :path "
                                   "WHERE pnc_hash = :hash"));
        bindFolder(q, folder);
        if (!q.exec()) {
            dbLog()->error(QStringLiteral("Unable to updateFolder:  %1 %2"), folder.path(), q.errorText());
            return false;
        }
    }
    // An update that matched no row also gets here and returns true. The id copied from the lookup
    // is then that of a default PNDFolder.
    const PNDFolder stored = selectFolderByHashUnlocked(folder.hash());
    folder.setId(stored.id());
    return true;
}

// False means either a failed statement or no row with this id. Both tree walks use that to notice
// a folder that is already gone.
bool PNDAO::deleteFolderUnlocked(qint64 folderId)
{
    Statement q(QStringLiteral("DELETE FROM pnt_folder where pnc_id = :id"));
    q.bind(":id", folderId);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Error deleteFolder id=%1 err=%2"), folderId, q.errorText());
        return false;
    }
    return q.numRowsAffected() > 0;
}

bool PNDAO::deleteFolder(const PNDFolder &folder)
{
    Lock lock;
    return deleteFolderUnlocked(folder.id());
}

// Adds to `files` and `bytes` without resetting them, so the caller sets their start values. The
// locked methods are called one by one, which leaves the lock free while events are processed. If
// the row cannot be deleted, the whole branch below it is left alone. Failures in sub-folders are
// logged but do not change the result.
bool PNDAO::removeFolderRecursive(const PNDFolder &folder, qint64 &files, qint64 &bytes, const qint64 &mountpointId,
                                  const bool &deleteFiles)
{
    // Queued calls of this thread (aborts, ticks) run between the folders of a large tree.
    QCoreApplication::processEvents();
    if (!deleteFolder(folder)) {
        dbLog()->info(QStringLiteral("Failed to delete folder %1 id(%2)"), folder.path(), folder.id());
        return false;
    }
    if (deleteFiles) {
        const QHash<QString, PNFL> folderFiles = getFilesForFolder(folder.id());
        for (const PNFL &file : folderFiles) {
            // Counted before the removal is tried, so a file whose removal fails is included in
            // the totals.
            files += 1;
            bytes += file.size();
            if (!removeFileByHash(file.hash(), file.size(), mountpointId))
                dbLog()->warn(QStringLiteral("Failed to delete file %1 id(%2)"), file.name(), file.id());
        }
    }
    // The children still carry the deleted row's id as their parent, so they can be found after it
    // is gone.
    const QHash<QString, PNDFolder> children = getFoldersForParent(folder.id());
    for (const PNDFolder &child : children)
        removeFolderRecursive(child, files, bytes, mountpointId, deleteFiles);
    return true;
}

// Needs the lock held by the caller, and the pnt_mpl row still present, since the path of the root
// folder is read from there.
bool PNDAO::removeMountpointFolders(qint64 mountpointId)
{
    const PNMPL mpl = selectMountpointById(mountpointId);
    // The folder may be gone from disk already; its key comes from its absolute path alone.
    const QString hash = PNDFolder::pathHash(QFileInfo(mpl.path()).absoluteFilePath());
    const PNDFolder root = selectFolderByHashUnlocked(hash);
    if (root.id() < 0) {
        dbLog()->error(QStringLiteral("No such folder %1"), mpl.path());
        return false;
    }
    return removeFolderTree(root.id());
}

// Unlike removeFolderRecursive, this goes on to the sub-folders when the row itself could not be
// deleted, and a failure further down makes the result false. It touches folder rows only and
// takes no lock.
bool PNDAO::removeFolderTree(qint64 folderId)
{
    // The row goes before its sub-folders are looked up, so that a row that names itself (or
    // an ancestor) as its parent ends the walk instead of recursing without end.
    bool ok = deleteFolderUnlocked(folderId);
    const QHash<QString, PNDFolder> children = getFoldersForParentUnlocked(folderId);
    for (const PNDFolder &child : children) {
        if (!removeFolderTree(child.id())) {
            dbLog()->warn(QStringLiteral("Unable to delete folder %1"), child.name());
            ok = false;
        }
    }
    return ok;
}

// Holds one lock over both removals, hence the unlocked helpers. The folders are removed even if
// the files could not be. Call it before removeMountpoint, because the folder step looks the
// backup folder up by id.
void PNDAO::removeAllFilesAndFoldersForMp(qint64 mountpointId)
{
    Lock lock;
    if (!removeFilesForMountpointUnlocked(mountpointId))
        dbLog()->error(QStringLiteral("unable to remove files for mp %1"), mountpointId);
    if (!removeMountpointFolders(mountpointId))
        dbLog()->error(QStringLiteral("unable to remove folders for mp %1"), mountpointId);
}
