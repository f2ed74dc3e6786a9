/*
 * Builds sync states and queue records from database rows or set-up values, and derives texts and
 * paths from them. Both row readers go through readColumn and readUuid, which look each column up
 * by name and clear one shared flag when it is absent, so a single gap marks the whole value
 * invalid while the other columns are still read. A state begins either in create, with status
 * Creating, or in fromRecord; later changes through its setters and addQueue stay in memory, since
 * nothing here writes to the database.
 */
#include "psyncstate.h"

#include "pnsettings.h"
#include "psyncfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlRecord>
#include <QVariant>

namespace PSync {

namespace {

// Reads a column when the row has it; a missing column clears *valid.
template <typename T>
void readColumn(const QSqlRecord &record, const char *column, T &member, bool *valid)
{
    // The flag is cleared here but never set, so it must be true before the first column is read,
    // and a later hit cannot undo an earlier gap.
    const int index = record.indexOf(QLatin1String(column));
    if (index < 0) {
        *valid = false;
        return;
    }
    member = record.value(index).value<T>();
}

void readUuid(const QSqlRecord &record, const char *column, PeltoCommon::PUuid &member, bool *valid)
{
    QString text;
    // Presence is tested separately because the shared flag may already have been cleared by an
    // earlier column. Without the test, a missing column would overwrite the member with a uuid
    // built from empty text.
    const bool had = record.indexOf(QLatin1String(column)) >= 0;
    readColumn(record, column, text, valid);
    if (had)
        member = PeltoCommon::PUuid(text);
}

}

QString syncStateStatusName(int status)
{
    switch (status) {
    case SyncStateCreating:
        return QStringLiteral("Creating");
    case SyncStateCreated:
        return QStringLiteral("Created");
    default:
        return QStringLiteral("Invalid status");
    }
}

int syncStateStatusFromString(const QString &text)
{
    if (text == QLatin1String("Creating"))
        return SyncStateCreating;
    if (text == QLatin1String("Created"))
        return SyncStateCreated;
    // Any other text, even "created" in lower case, becomes Invalid, so an unknown status cannot
    // pass for a finished set-up.
    return SyncStateInvalid;
}

QString SyncRootPaths::mapPathBetweenRoots(const QString &remotePath) const
{
    return remoteToLocalPath(localRoot, remoteRoot, remotePath);
}

PSyncQueue::PSyncQueue(const QSqlRecord &record)
{
    readColumn(record, "pnc_id", m_id, &m_valid);
    readUuid(record, "pnc_nextuuid", m_nextUuid, &m_valid);
    readUuid(record, "pnc_enduuid", m_endUuid, &m_valid);
    readColumn(record, "pnc_localpath", m_localPath, &m_valid);
    readColumn(record, "pnc_queueid", m_queueId, &m_valid);
    readColumn(record, "pnc_stateidentifier", m_stateIdentifier, &m_valid);
    readUuid(record, "pnc_startuuid", m_startUuid, &m_valid);
    readColumn(record, "pnc_status", m_status, &m_valid);
    readColumn(record, "pnc_totalfiles", m_totalFiles, &m_valid);
    readColumn(record, "pnc_totalbytes", m_totalBytes, &m_valid);
    readColumn(record, "pnc_remainingfiles", m_remainingFiles, &m_valid);
    readColumn(record, "pnc_remainingbytes", m_remainingBytes, &m_valid);
}

void PSyncQueue::addUuid(const PeltoCommon::PUuid &uuid)
{
    // A uuid with the same timestamp as the held one does not displace it. The list below keeps
    // arrival order, duplicates included.
    if (uuid.toTimestamp() < m_nextUuid.toTimestamp())
        m_nextUuid = uuid;
    m_uuids.append(uuid);
}

PSyncState PSyncState::create(const QString &identifier, const QString &localRoot, const QString &remoteRoot)
{
    PSyncState state;
    state.m_active = true;
    state.m_valid = true;
    state.m_status = SyncStateCreating;
    state.m_identifier = identifier;
    state.m_localRoot = localRoot;
    state.m_remoteRoot = remoteRoot;
    state.m_userName = PNSettings::instance()->uname();
    return state;
}

PSyncState PSyncState::fromRecord(const QSqlRecord &record)
{
    PSyncState state;
    state.m_valid = true;
    // The user name comes from the current settings, not from the row.
    state.m_userName = PNSettings::instance()->uname();
    bool *valid = &state.m_valid;
    readColumn(record, "pnc_identifier", state.m_identifier, valid);
    QString active;
    if (record.indexOf(QStringLiteral("pnc_isactive")) >= 0) {
        readColumn(record, "pnc_isactive", active, valid);
        // Any text other than "Active", an empty one included, leaves the state inactive; unlike
        // the status below, letter case does not matter here.
        state.m_active = active.compare(QLatin1String("Active"), Qt::CaseInsensitive) == 0;
    } else {
        *valid = false;
    }
    readColumn(record, "pnc_bytes", state.m_bytes, valid);
    readColumn(record, "pnc_files", state.m_files, valid);
    readUuid(record, "pnc_confirmeduuid", state.m_confirmedUuid, valid);
    readColumn(record, "pnc_localpath", state.m_localRoot, valid);
    readColumn(record, "pnc_remotepath", state.m_remoteRoot, valid);
    // An unknown status name gives SyncStateInvalid but leaves the valid flag set, because that
    // flag speaks only of missing columns.
    if (record.indexOf(QStringLiteral("pnc_status")) >= 0)
        state.m_status = syncStateStatusFromString(record.value(QStringLiteral("pnc_status")).toString());
    else
        *valid = false;
    readColumn(record, "pnc_completedfl", state.m_completedListing, valid);
    return state;
}

void PSyncState::setCounts(qint64 files, qint64 bytes)
{
    m_files = files;
    m_bytes = bytes;
}

QString PSyncState::toString() const
{
    switch (m_status) {
    case SyncStateCreated:
        return QStringLiteral("Confirmed as of %1 - %2")
            .arg(m_confirmedUuid.toString(), m_confirmedUuid.toDateTime().toString());
    case SyncStateCreating:
        // Both roots are filled in by one arg call, so a "%2" inside a folder name is not taken
        // for a placeholder.
        return QStringLiteral("Creating SyncState %1 == %2").arg(m_localRoot, m_remoteRoot);
    default:
        return QStringLiteral("Invalid PSyncState");
    }
}

QString PSyncState::toRemotePath(const QString &localPath) const
{
    return localToRemotePath(m_localRoot, m_remoteRoot, localPath);
}

SyncRootPaths PSyncState::rootPaths() const
{
    return SyncRootPaths{m_localRoot, m_remoteRoot, m_identifier, m_userName};
}

bool PSyncState::addQueue(const PSyncQueue &queue)
{
    // The first queue with an id wins; a second one is refused rather than replacing it.
    if (m_queues.contains(queue.queueId()))
        return false;
    m_queues.insert(queue.queueId(), queue);
    return true;
}

QString makeUniqueId(const QString &text)
{
    // The time text counts whole seconds, so the same text gives a different id once the second
    // has changed.
    const QByteArray input = text.toLocal8Bit() + QDateTime::currentDateTime().toString().toLocal8Bit();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex());
}

}
