// One file to download: where it is on the service and where it goes, its size, checksum,
// times and revision, and the key that names it in the download engine's tables.
//
// A plain copyable value: producers (listing parsers, the remote browser, sync events) make it,
// the download queue stages and stores it, queued signals carry it to the downloader thread and
// back. Every field is part of that contract, so nothing here is derived lazily but the key.
#pragma once

#include "pcommon/owner.h"

#include <QList>
#include <QMetaType>
#include <QString>

class QFileInfo;
class QSqlRecord;

namespace PDownload {

enum DownloadType {
    InvalidDownloadType = 0,
    UserDownload = 1,
    SyncDownload = 2,
};

// Stored by name; the enumerators carry a prefix so that DownloadError stays free for the
// enumeration of download errors.
enum DownloadStatus {
    StatusInvalid = 0,
    StatusParsed = 1,
    StatusComitted = 2,
    StatusCached = 3,
    StatusPrepared = 4,
    StatusStarted = 5,
    StatusCompleted = 6,
    StatusVerified = 7,
    StatusDownloadError = 8,
};

QString downloadStatusToString(int status);
QString downloadTypeToString(int type);
// Exact names only: any other text, "DownloadError" and "Invalid" included, reads 0.
int downloadStatusFromString(const QString &text);
int downloadTypeFromString(const QString &text);

// The partial file of a download: the target path with the download suffix.
QString downloadTempPath(const QString &path);
QFileInfo downloadTempFileInfo(const QString &path);
// The service's base address that a download request appends the remote path to.
QString downloadBaseUrl();

}

class PDLq
{
public:
    // The empty record; not valid.
    PDLq() = default;
    // A record a producer fills in: status Parsed, paths set afterwards.
    PDLq(int type, const QString &name, const QString &queueId, qint64 folderId,
         const PeltoCommon::Owner &owner = PeltoCommon::Owner());
    // A record made from a remote file; the key stays empty until setRevision.
    PDLq(int type, const QString &remotePath, const QString &localPath, const QString &relativePath,
         const QString &checksum, int revision, qint64 modified, qint64 created, qint64 remoteSize);
    // A record read from a row of the staging cache, the queue or the error table. The variant
    // with a type sets it first, so a row without a type column keeps it.
    explicit PDLq(const QSqlRecord &row);
    PDLq(int type, const QSqlRecord &row);

    bool isValid() const { return m_valid && m_type != PDownload::InvalidDownloadType; }

    QString remotePath() const { return m_remotePath; }
    void setRemotePath(const QString &path) { m_remotePath = path; }
    QString localPath() const { return m_localPath; }
    void setLocalPath(const QString &path) { m_localPath = path; }
    QString relativePath() const { return m_relativePath; }
    // The relative path becomes the prefix followed directly by the name.
    void setRelativeBase(const QString &prefix) { m_relativePath = prefix + m_name; }
    qint64 remoteSize() const { return m_remoteSize; }
    void setRemoteSize(qint64 size) { m_remoteSize = size; }
    qint64 localSize() const { return m_localSize; }
    void setLocalSize(qint64 size) { m_localSize = size; }
    bool retried() const { return m_retried; }
    // A record handed out again from the error table starts from byte 0.
    void markRetried() { m_retried = true; }
    QString name() const { return m_name; }
    QString checksum() const { return m_checksum; }
    void setChecksum(const QString &checksum) { m_checksum = checksum; }
    // The server's revision state ("COMPLETED", "INCOMPLETE", "CORRUPT").
    QString remoteState() const { return m_remoteState; }
    void setRemoteState(const QString &state) { m_remoteState = state; }
    qint64 created() const { return m_created; }
    void setCreated(qint64 secs) { m_created = secs; }
    qint64 modified() const { return m_modified; }
    // Kept only for 1 <= secs <= 4294967294: an unreadable time never replaces a good one.
    void setModified(qint64 secs);
    // When the server last changed the revision, as a listing gives it.
    qint64 updated() const { return m_updated; }
    void setUpdated(qint64 secs) { m_updated = secs; }
    qint64 id() const { return m_id; }
    void setId(qint64 id) { m_id = id; }
    int revision() const { return m_revision; }
    // Also recomputes the key.
    void setRevision(int revision);
    QString queueId() const { return m_queueId; }
    void setQueueId(const QString &queueId) { m_queueId = queueId; }
    qint64 folderId() const { return m_folderId; }
    void setFolderId(qint64 folderId) { m_folderId = folderId; }
    int status() const { return m_status; }
    void setStatus(int status) { m_status = status; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    // Lower-case hex MD5 over remote path + "/" + name (Latin-1) and the revision in decimal.
    QString key() const { return m_key; }
    // The listing marked the file deleted on the server.
    bool deleted() const { return m_deleted; }
    void setDeleted(bool deleted) { m_deleted = deleted; }
    PeltoCommon::Owner owner() const { return m_owner; }
    void setOwner(const PeltoCommon::Owner &owner) { m_owner = owner; }
    // What the sync copy step left when a local copy replaced the download; never stored.
    QString copyResult() const { return m_copyResult; }
    void setCopyResult(const QString &result) { m_copyResult = result; }
    // Text form of the server change that caused the download; empty for user downloads.
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }
    // Where the target went while it was fetched (the local location of a moved target, with
    // FileHasMovedAfterDownloadError); never stored.
    QString movedTo() const { return m_movedTo; }
    void setMovedTo(const QString &path) { m_movedTo = path; }

    // The folder that holds the final file, without a trailing "/".
    QString localFolder() const;
    bool matchesPaths(const PDLq &other) const;
    // Rewrites the paths after the remote folder oldPrefix became newPrefix; false when the
    // record lies neither at nor below oldPrefix. Name and key stay.
    bool replacePathPrefix(const QString &oldPrefix, const QString &newPrefix, const QString &localBase,
                           const QString &remoteBase);

    // Notes whether the target exists and its modification time, so a later change by the user
    // during the download can be told.
    void capturePreviousTimestamp();
    bool hasPreviousTimestamp() const { return m_hasPreviousTimestamp; }
    qint64 previousTimestamp() const { return m_hasPreviousTimestamp ? m_previousTimestamp : 0; }
    bool localChangedSinceCapture() const;

    // Applies the columns the row has, in the fixed order; missing columns keep their values.
    void readSqlRecord(const QSqlRecord &row);
    QString toString() const;

private:
    QString m_remotePath;
    QString m_localPath;
    QString m_relativePath;
    qint64 m_remoteSize = 0;
    qint64 m_localSize = 0;
    bool m_retried = false;
    QString m_name;
    QString m_checksum;
    QString m_remoteState;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    qint64 m_updated = 0;
    qint64 m_id = 0;
    int m_revision = 0;
    bool m_valid = false;
    QString m_queueId;
    qint64 m_folderId = 0;
    int m_status = PDownload::StatusInvalid;
    int m_type = PDownload::InvalidDownloadType;
    QString m_key;
    bool m_deleted = false;
    bool m_hasPreviousTimestamp = false;
    qint64 m_previousTimestamp = 0;
    PeltoCommon::Owner m_owner;
    QString m_copyResult;
    QString m_uuid;
    QString m_movedTo;
};

Q_DECLARE_METATYPE(PDLq)
Q_DECLARE_METATYPE(QList<PDLq>)
