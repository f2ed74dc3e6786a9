// One folder of the sync folder as the sync database keeps it (a row of pnt_folders): its
// local and remote path with their keys, its path below the sync root, its parent's row id and
// whether work is going on at or below it.
//
// A plain value without locks, used on the sync thread.
#pragma once

#include <QFileInfo>
#include <QString>

class QSqlRecord;

namespace PSync {

struct SyncRootPaths;

enum FolderState {
    Updated = 0,
    NotUpdated = 1,
};

// "Updated" for 0, "NotUpdated" for anything else.
QString folderStateName(int state);
// Updated only for the exact text "Updated".
FolderState folderStateFromString(const QString &text);

class PSyncFolder
{
public:
    // The default record stands for a missing row: not valid, ids -1.
    PSyncFolder() = default;
    PSyncFolder(const QFileInfo &local, const QString &basePath, const QString &remotePath,
                const QString &stateId);
    PSyncFolder(const QFileInfo &local, const SyncRootPaths &roots, const QString &remotePath);
    // A row as stored; nothing is recomputed.
    explicit PSyncFolder(const QSqlRecord &record);

    // Columns the record lacks leave their members unchanged; a NULL pnc_parent reads 0.
    void fromRecord(const QSqlRecord &record);

    bool isValid() const { return valid; }
    // Local path (without a trailing "/"), its key, the relative path and the remote key.
    void setLocalFile(const QFileInfo &local);
    void setRemotePath(const QString &path);
    void setBasePath(const QString &path) { basePath = path; }
    void setNewPath(const QFileInfo &target) { newPath = target.absoluteFilePath(); }
    // Applies the pending new path when `target` is it (ignoring case): the remote path is
    // rebased from the local to the remote root. False, and nothing changes, otherwise.
    bool applyNewPath(const QFileInfo &target, const QString &localRoot, const QString &remoteRoot);
    void setId(qint64 value) { id = value; }
    void setParentId(qint64 value) { parentId = value; }
    void setState(FolderState value) { state = value; }
    void copyIds(const PSyncFolder &other);

    // The local path without its last element; empty for a path without "/".
    QString parentLocalPath() const;
    bool hasBasePath(const QString &path) const;
    // No entry at all, hidden ones included; "." and ".." and symbolic links not counted.
    bool isLocalFolderEmpty() const;
    QString toString() const;

    FolderState state = NotUpdated;
    QString stateId;
    QString basePath;
    QString remotePath;
    QString newPath;
    QString remoteHash;
    QString localPath;
    QString relativePath;
    QString localHash;
    QString folderHash;
    qint64 id = -1;
    qint64 parentId = -1;
    bool valid = false;
};

}
