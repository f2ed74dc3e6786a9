/*
 * Keeps one folder's paths together with the keys derived from them, filled from a database row, a
 * path on disk or a pending rename. A record made from a path derives its local key, relative path
 * and remote key in setLocalFile, which reads basePath and remotePath, so both must be set before
 * it runs. A record made from a row takes the stored texts as they are. A rename takes two steps:
 * setNewPath stores the target, and applyNewPath makes it the current path.
 */
#include "psyncfolder.h"

#include "psyncfile.h"
#include "psyncstate.h"

#include <QDir>
#include <QDirIterator>
#include <QSqlRecord>
#include <QVariant>

namespace PSync {

QString folderStateName(int state)
{
    return state == Updated ? QStringLiteral("Updated") : QStringLiteral("NotUpdated");
}

FolderState folderStateFromString(const QString &text)
{
    return text == QLatin1String("Updated") ? Updated : NotUpdated;
}

PSyncFolder::PSyncFolder(const QFileInfo &local, const QString &base, const QString &remote, const QString &state)
    : stateId(state), basePath(base), remotePath(remote), valid(true)
{
    setLocalFile(local);
}

PSyncFolder::PSyncFolder(const QFileInfo &local, const SyncRootPaths &roots, const QString &remote)
    : PSyncFolder(local, roots.localRoot, remote, roots.identifier)
{
}

PSyncFolder::PSyncFolder(const QSqlRecord &record)
    : valid(true)
{
    fromRecord(record);
}

void PSyncFolder::fromRecord(const QSqlRecord &record)
{
    const auto text = [&record](const char *column, QString &member) {
        const int index = record.indexOf(QLatin1String(column));
        if (index >= 0)
            member = record.value(index).toString();
    };
    const int idColumn = record.indexOf(QStringLiteral("pnc_id"));
    if (idColumn >= 0)
        id = record.value(idColumn).toLongLong();
    text("pnc_stateid", stateId);
    text("pnc_remotepath", remotePath);
    text("pnc_remotehash", remoteHash);
    text("pnc_localpath", localPath);
    text("pnc_localhash", localHash);
    text("pnc_relativepath", relativePath);
    text("pnc_basepath", basePath);
    text("pnc_folderhash", folderHash);
    text("pnc_newpath", newPath);
    const int parentColumn = record.indexOf(QStringLiteral("pnc_parent"));
    if (parentColumn >= 0)
        parentId = record.value(parentColumn).toLongLong(); // NULL reads 0
    const int stateColumn = record.indexOf(QStringLiteral("pnc_state"));
    if (stateColumn >= 0)
        state = folderStateFromString(record.value(stateColumn).toString());
}

void PSyncFolder::setLocalFile(const QFileInfo &local)
{
    localPath = local.absoluteFilePath();
    if (localPath.endsWith(QLatin1Char('/')))
        localPath.chop(1);
    localHash = syncPathHash(localPath);
    // Cut by length alone, without comparing the prefix: base "/home/u/Sync" (12 characters) and
    // path "/home/u/Sync/a" (14) leave "/a", and the root itself leaves an empty text.
    relativePath = localPath.right(qMax(0, localPath.length() - basePath.length()));
    if (basePath.length() > localPath.length())
        relativePath = localPath;
    remoteHash = syncRemotePathHash(remotePath);
}

void PSyncFolder::setRemotePath(const QString &path)
{
    remotePath = path;
    remoteHash = syncRemotePathHash(path);
}

bool PSyncFolder::applyNewPath(const QFileInfo &target, const QString &localRoot, const QString &remoteRoot)
{
    if (newPath.compare(target.absoluteFilePath(), Qt::CaseInsensitive) != 0)
        return false;
    remotePath = rebasePath(newPath, localRoot, remoteRoot);
    if (remotePath.endsWith(QLatin1Char('/')))
        remotePath.chop(1);
    // The remote path must be rebased by now, because setLocalFile also derives the remote key
    // from it. newPath is cleared last, as both steps read it.
    setLocalFile(QFileInfo(newPath));
    newPath.clear();
    return true;
}

void PSyncFolder::copyIds(const PSyncFolder &other)
{
    id = other.id;
    parentId = other.parentId;
}

QString PSyncFolder::parentLocalPath() const
{
    const int slash = localPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : localPath.left(slash);
}

bool PSyncFolder::hasBasePath(const QString &path) const
{
    return basePath.compare(path, Qt::CaseInsensitive) == 0;
}

bool PSyncFolder::isLocalFolderEmpty() const
{
    // QDir::System adds FIFOs, sockets and broken links on Unix. The first entry that is not a
    // link ends the search; a folder that does not exist lists nothing and so counts as empty.
    QDirIterator it(localPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink())
            return false;
    }
    return true;
}

QString PSyncFolder::toString() const
{
    // The many-argument form of arg() fills all places in one pass, so a "%1" inside a path is not
    // replaced.
    return QStringLiteral("Folder '%1' - '%2' - ID:'%3' PARENT:'%4'")
        .arg(localPath, remotePath, QString::number(id), QString::number(parentId));
}

}
