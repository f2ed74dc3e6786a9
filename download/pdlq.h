// One file to download: where it is on the service and where it goes, its size, checksum,
// times and revision, and the key that names it in the download engine's tables.
#pragma once

#include "pcommon/owner.h"

#include <QList>
#include <QMetaType>
#include <QString>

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

}

class PDLq
{
public:
    // The empty record; not valid.
    PDLq() = default;
    // A record a producer fills in: status Parsed, owner empty, paths set afterwards.
    PDLq(int type, const QString &name, const QString &queueId, qint64 folderId);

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
    QString name() const { return m_name; }
    QString checksum() const { return m_checksum; }
    void setChecksum(const QString &checksum) { m_checksum = checksum; }
    // The server's revision state ("COMPLETED", "INCOMPLETE", "CORRUPT").
    QString remoteState() const { return m_remoteState; }
    void setExtraPath(const QString &state) { m_remoteState = state; }
    qint64 created() const { return m_created; }
    void setCreated(qint64 secs) { m_created = secs; }
    qint64 modified() const { return m_modified; }
    // Kept only for 0 < secs < 4294967295: an unreadable time never replaces a good one.
    void setModified(qint64 secs);
    qint64 updated() const { return m_updated; }
    void setUpdated(qint64 secs) { m_updated = secs; }
    int revision() const { return m_revision; }
    // Also recomputes the key.
    void setRevision(int revision);
    QString queueId() const { return m_queueId; }
    void setQueueId(const QString &queueId) { m_queueId = queueId; }
    qint64 folderId() const { return m_folderId; }
    int status() const { return m_status; }
    int type() const { return m_type; }
    // Lower-case hex MD5 of remote path + "/" + name (Latin-1), then the revision in decimal.
    QString key() const { return m_key; }
    // The listing marked the file deleted on the server.
    bool flag116() const { return m_deleted; }
    void setFlag116(bool deleted) { m_deleted = deleted; }
    PeltoCommon::Owner owner() const { return m_owner; }

private:
    QString m_remotePath;
    QString m_localPath;
    QString m_relativePath;
    qint64 m_remoteSize = 0;
    QString m_name;
    QString m_checksum;
    QString m_remoteState;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    qint64 m_updated = 0;
    int m_revision = 0;
    bool m_valid = false;
    QString m_queueId;
    qint64 m_folderId = 0;
    int m_status = PDownload::StatusInvalid;
    int m_type = PDownload::InvalidDownloadType;
    QString m_key;
    bool m_deleted = false;
    PeltoCommon::Owner m_owner;
};

Q_DECLARE_METATYPE(PDLq)
Q_DECLARE_METATYPE(QList<PDLq>)
