/*
 * Builds file records from database rows, download items or local files, derives the keys of their
 * paths, and moves paths from one root to another. Each path setter also rewrites the name, so the
 * one that runs last decides it. A rename takes two calls: setLocalFile stores the target, and
 * isNewPath later applies it. The root mappings share one helper, and their callers have to make
 * sure that the path lies under the root they pass.
 */
#include "psyncfile.h"

#include "pdlq.h"
#include "pnsettings.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QHash>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace PSync {

namespace {

// Indexed by the FileState value, so the order must follow the enum. fileStateFromString compares
// stored text with these names; a renamed entry would make existing rows read as InvalidFileState.
const char *const kFileStateNames[] = {
    "InvalidFileState",     "UpdatedFileState",  "DownloadingFileState", "DiscoveredFileState",
    "UploadingFileState",   "CopyingFileState",  "BlockedFileState",
};

QString lastElement(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// Both keys pass through here. A change to the digest or to pathKeyBytes makes stored keys
// unfindable unless kPathKeyVersion goes up so that upgradePathKeys rewrites them.
QString hashOf(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(pathKeyBytes(text), QCryptographicHash::Md5).toHex());
}

// Cut by length, put the target root in front, fold "//" once.
QString mapped(const QString &path, const QString &fromRoot, const QString &toRoot)
{
    // With "/home/a/Sync/x" from "/home/a/Sync" to "/u/PC" the cut leaves "/x", the sum is
    // "/u/PC//x" and the fold gives "/u/PC/x". The root itself maps to "/u/PC/", with the slash at
    // the end.
    QString result = toRoot + QLatin1Char('/') + path.mid(fromRoot.length());
    return result.replace(QStringLiteral("//"), QStringLiteral("/"));
}

// A NULL value, unlike an absent column, does overwrite the member, with 0 or empty text.
template <typename T>
void readColumn(const QSqlRecord &record, const char *column, T &member)
{
    const int index = record.indexOf(QLatin1String(column));
    if (index >= 0)
        member = record.value(index).value<T>();
}

}

QString fileStateName(int state)
{
    if (state < UpdatedFileState || state > BlockedFileState)
        state = InvalidFileState;
    return QLatin1String(kFileStateNames[state]);
}

int fileStateFromString(const QString &text)
{
    for (int state = UpdatedFileState; state <= BlockedFileState; ++state) {
        if (text == QLatin1String(kFileStateNames[state]))
            return state;
    }
    return InvalidFileState;
}

PSyncFile::PSyncFile(const QSqlRecord &record)
    : valid(true)
{
    fromRecord(record);
}

PSyncFile PSyncFile::fromDownloadItem(const PDLq &item)
{
    PSyncFile file;
    file.relativePath = item.relativePath();
    file.remoteSize = item.remoteSize();
    file.localSize = item.localSize();
    file.name = item.name();
    file.checksum = item.checksum();
    file.created = item.created();
    file.modified = item.modified();
    file.id = item.id();
    file.folderId = 0;
    file.updated = item.updated();
    file.uuid = QUuid(item.uuid());
    file.revision = item.revision();
    file.valid = true;
    file.state = DiscoveredFileState;
    file.setLocalPath(item.localPath());
    file.setRemotePath(item.remotePath());
    return file;
}

PSyncFile PSyncFile::fromLocalFile(const QFileInfo &info)
{
    PSyncFile file;
    file.valid = true;
    file.setLocalPath(info.absoluteFilePath());
    return file;
}

void PSyncFile::fromRecord(const QSqlRecord &record)
{
    readColumn(record, "pnc_id", id);
    const int remote = record.indexOf(QStringLiteral("pnc_remotepath"));
    if (remote >= 0)
        setRemotePath(record.value(remote).toString());
    readColumn(record, "pnc_remotesize", remoteSize);
    readColumn(record, "pnc_localpath", localPath);
    readColumn(record, "pnc_localsize", localSize);
    readColumn(record, "pnc_relativepath", relativePath);
    readColumn(record, "pnc_created", created);
    readColumn(record, "pnc_modified", modified);
    readColumn(record, "pnc_checksum", checksum);
    const int stateColumn = record.indexOf(QStringLiteral("pnc_state"));
    if (stateColumn >= 0)
        state = fileStateFromString(record.value(stateColumn).toString());
    const int revisionColumn = record.indexOf(QStringLiteral("pnc_revision"));
    if (revisionColumn >= 0)
        revision = static_cast<int>(record.value(revisionColumn).toLongLong());
    const int uuidColumn = record.indexOf(QStringLiteral("pnc_uuid"));
    if (uuidColumn >= 0)
        uuid = QUuid(record.value(uuidColumn).toString());
    // A row left with a "rekey:" placeholder by upgradePathKeys keeps that text here until
    // setLocalPath derives a key.
    readColumn(record, "pnc_localhash", localHash);
    readColumn(record, "pnc_folderid", folderId);
    readColumn(record, "pnc_newpath", newPath);
}

void PSyncFile::setLocalPath(const QString &path)
{
    localPath = path;
    name = lastElement(path);
    localHash = syncPathHash(path);
}

void PSyncFile::setRemotePath(const QString &path)
{
    remotePath = path;
    name = lastElement(path);
    remoteHash = syncRemotePathHash(path);
}

void PSyncFile::setRelativePath(const QString &path)
{
    relativePath = path;
    name = lastElement(path);
}

void PSyncFile::setLocalFile(const QFileInfo &target)
{
    newPath = target.absoluteFilePath();
}

bool PSyncFile::isNewPath(const QFileInfo &target, const QString &remote, const QString &relative)
{
    const QString path = target.absoluteFilePath();
    // newPath is compared without case but applied as remembered: newPath "/s/B.txt" with target
    // "/s/b.txt" gives localPath "/s/B.txt". With no rename pending newPath is empty and matches
    // no absolute path.
    if (newPath.compare(path, Qt::CaseInsensitive) != 0) {
        qDebug() << newPath << "!=" << path;
        return false;
    }
    setLocalPath(newPath);
    setRemotePath(remote);
    setRelativePath(relative);
    newPath.clear();
    return true;
}

void PSyncFile::setPaths(const QString &folderLocal, const QString &folderRemote, const QString &rootRemote,
                         const QString &rootLocal)
{
    // Copied first because each setter rewrites name. The relative path comes last since it is cut
    // from the new localPath: "/s/new/a.txt" under "/s" gives "/new/a.txt".
    const QString fileName = name;
    setLocalPath(folderLocal + QLatin1Char('/') + fileName);
    setRemotePath(folderRemote + QLatin1Char('/') + fileName);
    setRelativePath(remoteToRelativePath(rootLocal, rootRemote, localPath));
}

QByteArray pathKeyBytes(const QString &text)
{
    return text.toUtf8();
}

QString syncPathHash(const QString &path)
{
    return hashOf(path);
}

QString syncRemotePathHash(const QString &path)
{
    return hashOf(path);
}

quint64 syncCaseFoldedDigest(const QString &path)
{
    // Two 32-bit hashes with different seeds: no allocation beyond the folded text.
    const QString folded = path.toCaseFolded();
    // Equal folded texts give equal digests, but a hit in mayHoldCaseVariant may also be a
    // collision or the path's own row, so it means only that a closer look is needed.
    return (quint64(qHash(folded, 0)) << 32) | quint64(qHash(folded, 0x9e3779b9U));
}

bool fileChangedOnDisk(const PSyncFile &record, const QFileInfo &file)
{
    return record.modified != file.lastModified().toSecsSinceEpoch() || record.localSize != file.size();
}

QString rebasePath(const QString &path, const QString &oldRoot, const QString &newRoot)
{
    return mapped(path, oldRoot, newRoot);
}

QString localToRemotePath(const QString &localRoot, const QString &remoteRoot, const QString &localPath)
{
    return mapped(localPath, localRoot, remoteRoot);
}

QString remoteToLocalPath(const QString &localRoot, const QString &remoteRoot, const QString &remotePath)
{
    return mapped(remotePath, remoteRoot, localRoot);
}

QString remoteToRelativePath(const QString &root, const QString &otherRoot, const QString &path)
{
    Q_UNUSED(otherRoot)
    return mapped(path, root, QString());
}

QString nearestExistingParent(const QString &path)
{
    // With only "/a" on disk, "/a/b/c" goes to "/a/b", whose parent exists, and that is the
    // result. Each turn shortens the text, and an absolute path stops at the latest just below
    // "/".
    QString current = path;
    for (;;) {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        const QString parent = current.left(slash);
        // "C:/x" has the parent "C:"; a parent that is empty text stands for the file-system root.
        if (QFileInfo::exists(parent.isEmpty() ? QStringLiteral("/") : parent))
            return current;
        current = parent;
    }
}

QSet<QString> toPathSet(const QSet<QString> &paths, const QString &root)
{
    // Shorter paths first, so an ancestor is in result before its descendants are tested: "/r/a"
    // enters, then "/r/a/b" is cut to "/r/a" and found covered.
    QStringList sorted(paths.cbegin(), paths.cend());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString &a, const QString &b) { return a.length() < b.length(); });
    QSet<QString> result;
    for (const QString &path : qAsConst(sorted)) {
        bool covered = false;
        // Cuts at slashes, so "/r/a" does not cover "/r/ab". A path no longer than root skips the
        // loop and is inserted.
        for (QString chain = path; chain.length() > root.length();) {
            if (result.contains(chain)) {
                covered = true;
                break;
            }
            const int slash = chain.lastIndexOf(QLatin1Char('/'));
            if (slash < 0)
                break;
            chain.truncate(slash);
        }
        if (!covered)
            result.insert(path);
    }
    return result;
}

bool syncVerboseLoggingEnabled()
{
    // C++ initialises a local static once even if two threads make the first call; a file created
    // later shows only after a restart.
    static const bool enabled = QFileInfo::exists(dataFolderPath() + QStringLiteral("/wat.logging.do"));
    return enabled;
}

}
