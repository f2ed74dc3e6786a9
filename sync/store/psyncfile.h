// One file of the sync folder as the sync database keeps it (a row of pnt_files), its file
// states, the two path keys that make rows unique, and the functions that map a path from one
// root to another.
//
// Plain values and pure functions without locks: any thread may use them, in practice the
// sync thread and the sync request thread.
#pragma once

#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QUuid>

class PDLq;
class QSqlRecord;

namespace PSync {

enum FileState {
    InvalidFileState = 0,
    UpdatedFileState = 1,
    DownloadingFileState = 2,
    DiscoveredFileState = 3,
    UploadingFileState = 4,
    CopyingFileState = 5,
    BlockedFileState = 6,
};

// The stored name of 1..6, "InvalidFileState" for anything else.
QString fileStateName(int state);
// Exact, case-sensitive names only; any other text gives 0.
int fileStateFromString(const QString &text);

class PSyncFile
{
public:
    // The default record stands for a missing row: not valid.
    PSyncFile() = default;
    // A row as stored: the local path, relative path and local key are taken as they are,
    // only the remote path goes through its setter.
    explicit PSyncFile(const QSqlRecord &record);
    // A file discovered on the service, state DiscoveredFileState; both keys derived.
    static PSyncFile fromDownloadItem(const PDLq &item);
    static PSyncFile fromLocalFile(const QFileInfo &file);

    // Columns the record lacks leave their members as they were.
    void fromRecord(const QSqlRecord &record);

    bool isValid() const { return valid; }
    bool isUpdated() const { return state == UpdatedFileState; }
    bool isDownloading() const { return state == DownloadingFileState; }
    bool isUploading() const { return state == UploadingFileState; }

    void setChecksum(const QString &value) { checksum = value; }
    void setRemoteSize(qint64 value) { remoteSize = value; }
    void setLocalSize(qint64 value) { localSize = value; }
    void setCreated(qint64 value) { created = value; }
    void setRevision(int value) { revision = value; }
    void setFolderId(qint64 value) { folderId = value; }
    void setUuid(const QUuid &value) { uuid = value; }

    // Each sets name to the path's last "/" element (empty when the path ends in "/").
    void setLocalPath(const QString &path);
    void setRemotePath(const QString &path);
    void setRelativePath(const QString &path);

    // A pending local rename: remembers where the file goes (setNewPath is the same call).
    void setLocalFile(const QFileInfo &target);
    void setNewPath(const QFileInfo &target) { setLocalFile(target); }
    // Applies the pending rename when `target` is the file it leads to (ignoring case): local
    // path, remote path and relative path are set and the pending path cleared. False, and
    // nothing changes, for another file. applyNewPath is the same call.
    bool isNewPath(const QFileInfo &target, const QString &remote, const QString &relative);
    bool applyNewPath(const QFileInfo &target, const QString &remote, const QString &relative)
    {
        return isNewPath(target, remote, relative);
    }

    // Moves the record under a renamed folder; the name stays. rootRemote has no effect.
    void setPaths(const QString &folderLocal, const QString &folderRemote, const QString &rootRemote,
                  const QString &rootLocal);

    QString remotePath;
    QString localPath;
    QString relativePath;
    qint64 remoteSize = 0;
    qint64 localSize = 0;
    QString name;
    QString checksum;
    qint64 created = 0;
    qint64 modified = 0;
    qint64 id = 0;
    qint64 folderId = 0;
    qint64 updated = 0;
    QString newPath;
    QUuid uuid;
    int revision = 0;
    bool valid = false;
    int state = InvalidFileState;
    QString localHash;
    QString remoteHash;
};

// The bytes a path key is made of: the path's UTF-8 encoding, which tells every two texts
// apart ("\u4e2d" and its Latin-1 byte twin "\u00e4\u00b8\u00ad" included).
QByteArray pathKeyBytes(const QString &text);

// Local path key: MD5 (lower-case hex) of the path's UTF-8 bytes, letter case kept: the file
// systems of this platform hold "Photos" and "photos" side by side, and each has a row of its
// own. Databases written with the older keys (lower-cased, Latin-1 bytes) are upgraded when
// they are opened (PSyncDatabase).
QString syncPathHash(const QString &path);
// Remote path key: the same digest.
QString syncRemotePathHash(const QString &path);
// A 64-bit digest of the path without letter case (Unicode case folding), for the filters
// that look for a name the service would take for the same: equal for "A/Photo" and
// "a/PHOTO". Not a key: two other paths may share it.
quint64 syncCaseFoldedDigest(const QString &path);

// True when the file's size or whole-second modification time differs from the record.
bool fileChangedOnDisk(const PSyncFile &record, const QFileInfo &file);

// The mappings cut the path after length(root) characters (no prefix test), put the target
// root and "/" in front and fold "//" to "/" once, left to right.
QString rebasePath(const QString &path, const QString &oldRoot, const QString &newRoot);
QString localToRemotePath(const QString &localRoot, const QString &remoteRoot, const QString &localPath);
QString remoteToLocalPath(const QString &localRoot, const QString &remoteRoot, const QString &remotePath);
// "/" + the path after the root; otherRoot has no effect.
QString remoteToRelativePath(const QString &root, const QString &otherRoot, const QString &path);

// The topmost path on the way up whose parent exists on disk; empty for a path without "/".
QString nearestExistingParent(const QString &path);
// The members of `paths` that have no ancestor (longer than root) in the set.
QSet<QString> toPathSet(const QSet<QString> &paths, const QString &root);

// Whether "wat.logging.do" exists in the data folder; looked at once per process.
bool syncVerboseLoggingEnabled();

}
