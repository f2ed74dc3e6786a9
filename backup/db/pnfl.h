// One backed-up file: a row of pnt_fl, keyed by the digest of its path.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

class PNFileRevision;
class QFileInfo;
class QSqlRecord;

class PNFL
{
public:
    PNFL();
    // A file met by a scan: no row id, no folder id, revision 0.
    explicit PNFL(const QFileInfo &file);
    // The same for a file of a folder whose own values the caller worked out once for all its
    // files: `folderHash` is parentPathHash(file.path()), `parentFolder` its parent folder.
    PNFL(const QFileInfo &file, const QString &folderHash, const QString &parentFolder);
    // What a file system entry holds of a file row, from one statx.
    struct DiskState
    {
        qint64 size = 0;
        // Seconds since 1970, as the table stores them.
        qint64 created = 0;
        qint64 modified = 0;
        quint32 mode = 0;
        quint32 owner = 0;
    };
    // Reads `name` in the folder open as `folderFd` (AT_FDCWD: `name` is a path), following a
    // symbolic link only when asked; false when it cannot be read.
    static bool readDiskState(int folderFd, const char *name, bool followLinks, DiskState *state);
    // A file met by a scan that listed it itself: `folderPath` is the folder it lies in, the
    // other values as above.
    PNFL(const QString &folderPath, const QString &name, const QString &folderHash, const QString &parentFolder,
         const DiskState &disk);
    explicit PNFL(const QSqlRecord &record);
    PNFL(const PNFL &other) = default;
    PNFL &operator=(const PNFL &other) = default;

    // The row key of a file: lower-case hex SHA-1 of the UTF-8 text of its folder path, the
    // native directory separator and its name. No case folding: another spelling, another key.
    static QString pathHash(const QFileInfo &file);
    static QString pathHash(const QString &folderPath, const QString &fileName);
    // The same digest of the folder path alone.
    static QString parentPathHash(const QFileInfo &file);
    static QString parentPathHash(const QString &folderPath);

    bool isValid() const;

    // Takes a freshly scanned file's values into this stored row before it is written back.
    void mergeFrom(const PNFL &other);
    // Takes the revision the service reports after an upload; always true.
    bool applyRevision(const PNFileRevision &revision);
    void resetRevision() { m_revision = 0; }
    // A scanned file takes over what only its stored row knows (the row id, the revision the
    // service reported and the time before which it must not be uploaded again).
    void takeStoredState(qint64 id, qint64 revision, qint64 nextUpload);

    void setFolderId(qint64 id) { m_folderid = id; }
    void setMountpointId(qint64 id) { m_mp = id; }
    void setNextUpload(uint secondsSinceEpoch) { m_nextupload = secondsSinceEpoch; }
    // The stored size; 0 makes the next scan see the file as changed.
    void setSize(qint64 bytes) { m_size = bytes; }

    qint64 folderId() const { return m_folderid; }
    qint64 id() const { return m_id; }
    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString hash() const { return m_hash; }
    QString phash() const { return m_phash; }
    QString chksum() const { return m_chksum; }
    QString suffix() const { return m_suffix; }
    QString parentFolder() const { return m_parentfolder; }
    qint64 size() const { return m_size; }
    qint64 created() const { return m_created; }
    qint64 modified() const { return m_modified; }
    qint64 mp() const { return m_mp; }
    qint64 mountpointId() const { return m_mp; }
    qint64 revision() const { return m_revision; }
    qint64 nextUpload() const { return m_nextupload; }

private:
    qint64 m_folderid = -1;
    qint64 m_id = 0;
    QString m_name;
    QString m_path;
    QString m_hash;
    QString m_phash;
    QString m_chksum;
    QString m_suffix;
    QString m_parentfolder;
    qint64 m_size = 0;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    qint64 m_mp = 0;
    qint64 m_revision = 0;
    qint64 m_nextupload = 0;
};

Q_DECLARE_METATYPE(PNFL)
Q_DECLARE_METATYPE(QList<PNFL>)
