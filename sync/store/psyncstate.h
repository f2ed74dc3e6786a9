// The sync state (one row of pnt_states): which local folder is paired with which remote
// folder and how far the client has confirmed the server's change stream; the queue records
// a state may carry, the four root paths handed to the engine, and the identifier maker.
//
// Values; a state owns copies of its queue records. Used on the sync thread, and registered
// as "PSync::PSyncState" so that it travels in queued calls.
#pragma once

#include "pcommon/puuid.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

class QSqlRecord;

namespace PSync {

enum SyncStateStatus {
    SyncStateInvalid = 0,
    SyncStateCreating = 1,
    SyncStateCreated = 2,
};

// "Creating", "Created", else "Invalid status"; reading compares exactly.
QString syncStateStatusName(int status);
int syncStateStatusFromString(const QString &text);

// The local root, remote root, state identifier and user name of the set-up sync folder.
struct SyncRootPaths
{
    QString localRoot;
    QString remoteRoot;
    QString identifier;
    QString userName;

    // remoteToLocalPath of the two roots.
    QString mapPathBetweenRoots(const QString &remotePath) const;
};

// One row of pnt_syncqueues. The client never writes that table.
class PSyncQueue
{
public:
    PSyncQueue() = default;
    // Columns the row lacks clear the valid flag and leave their member as it was.
    explicit PSyncQueue(const QSqlRecord &record);

    QString stateIdentifier() const { return m_stateIdentifier; }
    QString queueId() const { return m_queueId; }
    bool isValid() const { return m_valid; }
    PeltoCommon::PUuid nextUuid() const { return m_nextUuid; }
    QList<PeltoCommon::PUuid> uuids() const { return m_uuids; }
    // Keeps the earliest uuid as the next one; appends every uuid.
    void addUuid(const PeltoCommon::PUuid &uuid);

private:
    qint64 m_id = 0;
    PeltoCommon::PUuid m_nextUuid;
    QList<PeltoCommon::PUuid> m_uuids;
    PeltoCommon::PUuid m_endUuid;
    QString m_localPath;
    QString m_queueId;
    QString m_stateIdentifier;
    PeltoCommon::PUuid m_startUuid;
    QString m_status;
    qint64 m_totalFiles = 0;
    qint64 m_totalBytes = 0;
    qint64 m_remainingFiles = 0;
    qint64 m_remainingBytes = 0;
    bool m_valid = true;
};

class PSyncState
{
public:
    // The empty state: not valid, nothing set up.
    PSyncState() = default;

    // A new state being set up: active, valid, status Creating, counts 0.
    static PSyncState create(const QString &identifier, const QString &localRoot, const QString &remoteRoot);
    // A row of pnt_states; valid only when the row has every column.
    static PSyncState fromRecord(const QSqlRecord &record);

    bool isActive() const { return m_active; }
    bool isValid() const { return m_valid; }
    bool completedListing() const { return m_completedListing; }
    void setCompletedListing(bool completed) { m_completedListing = completed; }
    int status() const { return m_status; }
    void setStatus(int status) { m_status = status; }
    QString identifier() const { return m_identifier; }
    QString localPath() const { return m_localRoot; }
    QString remotePath() const { return m_remoteRoot; }
    QString userName() const { return m_userName; }
    PeltoCommon::PUuid confirmedUuid() const { return m_confirmedUuid; }
    void setConfirmedUuid(const PeltoCommon::PUuid &uuid) { m_confirmedUuid = uuid; }
    PeltoCommon::PUuid startUuid() const { return m_startUuid; }
    void setStartUuid(const PeltoCommon::PUuid &uuid) { m_startUuid = uuid; }
    qint64 files() const { return m_files; }
    qint64 bytes() const { return m_bytes; }
    void setCounts(qint64 files, qint64 bytes);

    QString toString() const;
    // Cut by the local root's length, no prefix test; the root itself maps to remote root + "/".
    QString toRemotePath(const QString &localPath) const;
    SyncRootPaths rootPaths() const;

    // False when a queue with that queue id is held already.
    bool addQueue(const PSyncQueue &queue);
    int queueCount() const { return m_queues.size(); }

private:
    bool m_active = false;
    bool m_valid = false;
    bool m_completedListing = false;
    PeltoCommon::PUuid m_startUuid;
    QString m_identifier;
    QString m_localRoot;
    QString m_remoteRoot;
    PeltoCommon::PUuid m_confirmedUuid;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    QHash<QString, PSyncQueue> m_queues; // held by value: a copy carries its own queues
    int m_status = SyncStateInvalid;
    QString m_userName;
};

// 40 lower-case hex digits: SHA-1 of the text and the current local date and time.
QString makeUniqueId(const QString &text);

}

Q_DECLARE_METATYPE(PSync::PSyncState)
