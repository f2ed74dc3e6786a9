// Sync folder rows (pnt_folders) and the moves of a folder's rows to a new path.
#include "psyncdatabase.h"

#include "plog.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace PDao {

namespace {

const char kSelectAllFolders[] = "SELECT * FROM pnt_folders";
const char kFolderByLocalHash[] = "SELECT * FROM pnt_folders WHERE pnc_localhash = :localhash ";
const char kFolderByRemoteHash[] = "SELECT * FROM pnt_folders WHERE pnc_remotehash = :remotehash ";

// SQLite's code for a constraint violation and its extended code for a unique index; the
// driver's text changed over the versions ("is not unique", "UNIQUE constraint failed").
bool isUniqueViolation(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    // SQLite puts the primary code in the low byte of an extended one: 2067 is 8 * 256 + 19 and
    // 1555 is 6 * 256 + 19. Both forms are checked because a driver may report either, and the
    // text test covers an error whose code is none of these.
    return code == QLatin1String("19") || code == QLatin1String("2067") || code == QLatin1String("1555")
        || error.text().contains(QLatin1String("is not unique"));
}

// Keeps null and empty apart: a null string becomes SQL NULL, while an empty one stays empty text.
// The difference matters in a unique index, where SQLite lets many NULLs coexist but treats two
// empty strings as a clash.
QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QVariant::String) : QVariant(text);
}

// Binds everything insertFolder and updateFolder have in common. The id is left out because only
// the update has a place for it.
void bindFolderFields(QSqlQuery &query, const PSync::PSyncFolder &folder)
{
    query.bindValue(QStringLiteral(":stateid"), textValue(folder.stateId));
    query.bindValue(QStringLiteral(":remotepath"), textValue(folder.remotePath));
    query.bindValue(QStringLiteral(":remotehash"), textValue(folder.remoteHash));
    query.bindValue(QStringLiteral(":localpath"), textValue(folder.localPath));
    query.bindValue(QStringLiteral(":localhash"), textValue(folder.localHash));
    query.bindValue(QStringLiteral(":basepath"), textValue(folder.basePath));
    query.bindValue(QStringLiteral(":relativepath"), textValue(folder.relativePath));
    query.bindValue(QStringLiteral(":folderhash"), textValue(folder.folderHash));
    query.bindValue(QStringLiteral(":parent"), folder.parentId);
    query.bindValue(QStringLiteral(":state"), PSync::folderStateName(folder.state));
}

// The first row; the statement is finished, so that a kept one holds no read lock.
PSync::PSyncFolder firstFolder(QSqlQuery &query)
{
    // As in firstFile, the row is copied out before the statement is finished, and a missing row
    // gives a default folder.
    PSync::PSyncFolder folder = query.next() ? PSync::PSyncFolder(query.record()) : PSync::PSyncFolder();
    query.finish();
    return folder;
}

}

// Returns 0 for an unknown path as well as for a failed query. insertFolder uses the same 0 to
// mean that no parent is set.
qint64 PSyncDatabase::getParentID(const QString &localPath)
{
    QSqlQuery query = prepare("SELECT pnc_id FROM pnt_folders where pnc_localhash = :hash");
    query.bindValue(QStringLiteral(":hash"), PSync::syncPathHash(localPath));
    if (!query.exec()) {
        syncDbLog()->error("Unable to getParentID for %1 - %2", localPath, query.lastError().text());
        return 0;
    }
    if (!query.next())
        return 0;
    const qint64 id = query.value(0).toLongLong();
    syncDbLog()->trace("Got parent id for folder %1", id);
    return id;
}

// An invalid folder alone does not say whether the row is missing or the query failed. Callers
// that need to know pass error, which is reset first and so is valid after every call.
PSync::PSyncFolder PSyncDatabase::getFolderByLocalHash(const QString &hash, bool *error)
{
    if (error)
        *error = false;
    QSqlQuery &query = cached(kFolderByLocalHash);
    query.bindValue(QStringLiteral(":localhash"), hash);
    if (!query.exec()) {
        syncDbLog()->error("Unable to getFolder.localhash %1", query.lastError().text());
        if (error)
            *error = true;
        return PSync::PSyncFolder();
    }
    return firstFolder(query);
}

// Goes through the hash column, like getParentID, and passes no error flag on, so a failed query
// looks like an unknown path.
PSync::PSyncFolder PSyncDatabase::getFolderByLocalPath(const QString &localPath)
{
    return getFolderByLocalHash(PSync::syncPathHash(localPath));
}

PSync::PSyncFolder PSyncDatabase::getFolderByRemoteHash(const QString &hash)
{
    QSqlQuery &query = cached(kFolderByRemoteHash);
    query.bindValue(QStringLiteral(":remotehash"), hash);
    if (!query.exec()) {
        syncDbLog()->error("Unable to getFolder.remotehash %1", query.lastError().text());
        return PSync::PSyncFolder();
    }
    return firstFolder(query);
}

// Same contract as forEachFile: a visitor that stops early still leads to true, and false means
// that no row was visited because the select failed.
bool PSyncDatabase::forEachFolder(const std::function<bool(const PSync::PSyncFolder &)> &visit)
{
    QSqlQuery query = prepare(kSelectAllFolders);
    query.setForwardOnly(true);
    if (!query.exec()) {
        syncDbLog()->error("Unable to getFolder.databaseid %1", query.lastError().text());
        return false;
    }
    while (query.next()) {
        if (!visit(PSync::PSyncFolder(query.record())))
            break;
    }
    return true;
}

// Each folder is a separate heap copy owned by the caller, so changing one does not touch the
// database. On failure the vector is empty and error, if given, is set.
std::vector<std::unique_ptr<PSync::PSyncFolder>> PSyncDatabase::getAllFolders(bool *error)
{
    std::vector<std::unique_ptr<PSync::PSyncFolder>> folders;
    const bool ran = forEachFolder([&folders](const PSync::PSyncFolder &folder) {
        folders.push_back(std::make_unique<PSync::PSyncFolder>(folder));
        return true;
    });
    if (error)
        *error = !ran;
    return folders;
}

// Returns the folders by value and ignores the outcome of the walk, so a failed select looks like
// an empty table. getAllFolders is the one to use where that matters.
QList<PSync::PSyncFolder> PSyncDatabase::getAllFolderRecords()
{
    QList<PSync::PSyncFolder> folders;
    forEachFolder([&folders](const PSync::PSyncFolder &folder) {
        folders.append(folder);
        return true;
    });
    return folders;
}

// Finds direct children only; deeper levels are reached by calling it again for each child, as
// resolveCacheConflict does. The map iterates in order of local path.
QMap<QString, PSync::PSyncFolder> PSyncDatabase::getChildFolders(const PSync::PSyncFolder &parent)
{
    QMap<QString, PSync::PSyncFolder> children;
    QSqlQuery query = prepare("SELECT * FROM pnt_folders WHERE pnc_parent = :id");
    query.bindValue(QStringLiteral(":id"), parent.id);
    if (!query.exec()) {
        syncDbLog()->error("Unable to select for get from pareint id %1 %2", parent.id, query.lastError().text());
        return children;
    }
    while (query.next()) {
        PSync::PSyncFolder child(query.record());
        children.insert(child.localPath, child);
    }
    return children;
}

// The folder is changed as well as stored: parentId may be looked up here, and id is set from the
// new row or, after a clash, from the row that is already there.
bool PSyncDatabase::insertFolder(PSync::PSyncFolder &folder)
{
    // A folder for which hasBasePath accepts the sync root may keep parent 0. For others the
    // parent is searched by path, so parents have to be inserted before their children. If the
    // search finds nothing, the row is still written with parent 0.
    if (folder.parentId == 0 && !folder.hasBasePath(currentState()->localPath())) {
        folder.parentId = getParentID(folder.parentLocalPath());
        if (folder.parentId == 0)
            syncDbLog()->error("parent id is still 0 after explicit getset");
    }
    QSqlQuery query = prepare(
        "INSERT INTO pnt_folders (pnc_stateid, pnc_remotepath, pnc_remotehash, pnc_localpath, pnc_localhash, "
        "pnc_basepath, pnc_relativepath, pnc_folderhash, pnc_parent, pnc_state )values(:stateid, :remotepath, "
        ":remotehash, :localpath, :localhash, :basepath, :relativepath, :folderhash, :parent, :state )");
    bindFolderFields(query, folder);
    if (query.exec()) {
        folder.id = query.lastInsertId().toLongLong();
        noteCaseVariant(folder.localPath);
        return true;
    }
    const QSqlError error = query.lastError();
    syncDbLog()->error("Unable to insert into pnt_folders %1", error.text());
    // A row with the same local or remote key exists: take it over.
    if (isUniqueViolation(error))
        return updateFolderRecovering(folder);
    return false;
}

// The id decides which row is rewritten, and all other columns are replaced. An id that matches no
// row is only a warning in the log but returns false, just as an SQL error does.
bool PSyncDatabase::updateFolder(const PSync::PSyncFolder &folder)
{
    QSqlQuery query = prepare(
        "UPDATE pnt_folders SET pnc_stateid = :stateid, pnc_remotepath = :remotepath, pnc_remotehash = "
        ":remotehash, pnc_localpath = :localpath, pnc_localhash = :localhash, pnc_basepath = :basepath, "
        "pnc_relativepath = :relativepath, pnc_folderhash = :folderhash, pnc_parent = :parent, pnc_state = :state "
        "WHERE pnc_id = :id");
    bindFolderFields(query, folder);
    query.bindValue(QStringLiteral(":id"), folder.id);
    if (!query.exec()) {
        syncDbLog()->error("Error updating folder %1 - %2", folder.remotePath, query.lastError().text());
        bool error = false;
        // This scan only feeds the trace log: after a failed update it lists the rows with the
        // same remote hash, the likely cause of a unique clash. It changes nothing and does not
        // affect the result.
        const auto rows = getAllFolders(&error);
        for (const auto &row : rows) {
            if (row->remoteHash == folder.remoteHash)
                syncDbLog()->trace("Found %1 %2", row->toString(), folder.toString());
        }
        return false;
    }
    noteCaseVariant(folder.localPath);
    if (query.numRowsAffected() > 0)
        return true;
    syncDbLog()->warn("Could not update folder that did not exist %1 %2", folder.id, folder.remotePath);
    return false;
}

// Updates a folder whose database id may not be known. An id of -1 is replaced by that of the row
// with the same local hash: if that row has id 42, folder.id becomes 42 and the update rewrites
// row 42. Any other id is used as it is. The new id stays in folder even if the update then fails.
bool PSyncDatabase::updateFolderRecovering(PSync::PSyncFolder &folder)
{
    qDebug() << "updateuncertain" << folder.id;
    if (folder.id == -1) {
        bool error = false;
        const PSync::PSyncFolder found = getFolderByLocalHash(folder.localHash, &error);
        // Without this check a failed lookup would be taken for a missing row, and the update
        // would go ahead with an id of -1.
        if (error) {
            syncDbLog()->warn("Unable to recover path information");
            return false;
        }
        if (found.isValid()) {
            syncDbLog()->trace("Set database id from %1",
                               QStringLiteral("%1 > %2").arg(folder.id).arg(found.id));
            folder.id = found.id;
        } else {
            syncDbLog()->warn("Nope %1 %2", found.localPath, found.id);
        }
    }
    return updateFolder(folder);
}

// This statement addresses the folder row alone. File rows have their own call, deleteFolderFiles,
// and false is returned when the id matches no row.
bool PSyncDatabase::deleteFolder(const PSync::PSyncFolder &folder)
{
    QSqlQuery query = prepare("DELETE FROM pnt_folders where pnc_id = :id");
    query.bindValue(QStringLiteral(":id"), folder.id);
    if (!query.exec()) {
        syncDbLog()->error("Unable delete folder %1 - %2 ", folder.id, query.lastError().text());
        return false;
    }
    if (query.numRowsAffected() > 0)
        return true;
    syncDbLog()->warn("Could not delete folder that did not exist %1 %2", folder.id, folder.localPath);
    return false;
}

// A folder without files is a success, so the number of deleted rows is not checked. The totals in
// the current state are not adjusted, as removeFileById would do for a single file.
bool PSyncDatabase::deleteFolderFiles(const PSync::PSyncFolder &folder)
{
    QSqlQuery query = prepare("DELETE FROM pnt_files where pnc_folderid = :folder");
    query.bindValue(QStringLiteral(":folder"), folder.id);
    if (!query.exec()) {
        syncDbLog()->error("Unable delete folderfiles %1 - %2 ", folder.id, query.lastError().text());
        return false;
    }
    return true;
}

bool PSyncDatabase::deleteAllFolders()
{
    QSqlQuery query = prepare("DELETE FROM pnt_folders");
    if (!query.exec()) {
        syncDbLog()->error("Unable delete all folders %1", query.lastError().text());
        return false;
    }
    return true;
}

bool PSyncDatabase::dropFolders()
{
    QSqlQuery query = prepare("DELETE FROM pnt_folders");
    if (!query.exec()) {
        syncDbLog()->error("Unable to drop pnt_folders %1 ", query.lastError().text());
        return false;
    }
    return true;
}

// Moves the stored rows of a folder to its new path and leaves the disk alone. The old folder must
// be in the table, or there is nothing to move and false is returned. The new folder is built from
// the new paths only; resolveCacheConflict gives it the old row's ids.
bool PSyncDatabase::startRename(const QString &oldLocal, const QString &newLocal, const QString &oldRemote,
                                const QString &newRemote)
{
    Q_UNUSED(oldRemote)
    const PSync::PSyncFolder oldFolder = getFolderByLocalPath(oldLocal);
    if (!oldFolder.isValid()) {
        syncDbLog()->trace("No old folder for startRename %1 >> %2", oldLocal, newLocal);
        return false;
    }
    const PSync::PSyncState *state = currentState();
    PSync::PSyncFolder newFolder(QFileInfo(newLocal), state->localPath(), newRemote, state->identifier());
    return resolveCacheConflict(oldFolder, newFolder);
}

// Rewrites the old folder's row with the new paths, then does the same for its files and, by
// recursion, for its subfolders. The row keeps its id, so files and children that refer to it stay
// attached. No transaction is opened here, so rows changed before a failure remain changed unless
// the caller has one open.
bool PSyncDatabase::resolveCacheConflict(const PSync::PSyncFolder &oldFolder, PSync::PSyncFolder &newFolder)
{
    // This must come first, because updateFolder finds its row by newFolder.id and the files are
    // fetched by that id later.
    newFolder.copyIds(oldFolder);
    if (!updateFolder(newFolder)) {
        // The update may be refused because another row already holds the new remote hash. Say row
        // 7 is being moved and row 12 has that hash: row 12 is deleted, invalidatedCache(12) is
        // emitted and the update of row 7 is tried once more. If there is no such row, or the
        // second try fails, the move ends here.
        const PSync::PSyncFolder other = getFolderByRemoteHash(newFolder.remoteHash);
        bool resolved = false;
        if (other.isValid() && deleteFolder(other)) {
            emit invalidatedCache(other.id);
            resolved = updateFolder(newFolder);
            if (resolved)
                syncDbLog()->trace("Resolved folder conflict in cache %1 ", other.localPath);
        }
        if (!resolved) {
            syncDbLog()->trace("Failed to update folder....");
            return false;
        }
    }
    const PSync::PSyncState *state = currentState();
    const QString localRoot = state->localPath();
    const QString remoteRoot = state->remotePath();
    // The files are collected in full before the loop, so no select on pnt_files is still open
    // while their rows are rewritten.
    const QHash<QString, PSync::PSyncFile> files = getFilesInFolder(newFolder.id);
    // Each file is taken by value, as setPaths changes it and the hash is const.
    for (PSync::PSyncFile file : files) {
        file.setPaths(newFolder.localPath, newFolder.remotePath, remoteRoot, localRoot);
        if (updateFile(file))
            continue;
        const PSync::PSyncFile other = getFileByRemoteHash(file.remoteHash);
        // The order counts: the row in the way is removed first, and only then is the update
        // repeated. If a file still cannot be updated it is logged and the loop goes on, while a
        // failing subfolder further down ends the whole move.
        if (other.isValid() && removeFileById(other) && updateFile(file))
            syncDbLog()->trace("Resolved file conflict in cache %1", file.localPath);
        else
            syncDbLog()->error("Failed to update file %1", file.localPath);
    }
    const QMap<QString, PSync::PSyncFolder> children = getChildFolders(oldFolder);
    for (const PSync::PSyncFolder &child : children) {
        // Takes the last path segment, which a rename of the parent does not change. With a child
        // at /sync/old/pics and a new parent path of /sync/new, name is "pics" and childLocal is
        // /sync/new/pics.
        const QString name = child.localPath.section(QLatin1Char('/'), -1);
        const QString childLocal = newFolder.localPath + QLatin1Char('/') + name;
        const QString childRemote = PSync::rebasePath(childLocal, localRoot, remoteRoot);
        PSync::PSyncFolder newChild(QFileInfo(childLocal), localRoot, childRemote, state->identifier());
        // The child gets the same treatment, including its own conflict check, files and
        // subfolders. The depth of the recursion is that of the folder tree.
        if (!resolveCacheConflict(child, newChild))
            return false;
    }
    return true;
}

}
