// Sync state rows (pnt_states) and the queue tables read at start-up.
#include "psyncdatabase.h"

#include "plog.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace PDao {

namespace {

QString activeText(const PSync::PSyncState &state)
{
    return state.isActive() ? QStringLiteral("active") : QStringLiteral("inactive");
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}

// The map takes the state only after the row is written. A rollback does not undo the map change,
// so repairRows loads the states again after one.
bool PSyncDatabase::insertState(PSync::PSyncState state)
{
    // The test looks at the loaded states, not at the table. replaceCurrentState reuses the old
    // identifier, so it has to call dropStates first; otherwise the insert ends here.
    if (m_states.count(state.identifier())) {
        syncDbLog()->error("Duplicate state?!?! %1", state.identifier());
        return false;
    }
    QSqlQuery query = prepare(
        "INSERT INTO pnt_states (pnc_isactive, pnc_identifier, pnc_files, pnc_bytes, pnc_confirmeduuid, "
        "pnc_localpath, pnc_remotepath, pnc_status, pnc_completedfl)values(:isactive, :identifier, :files, "
        ":bytes, :confirmeduuid, :localpath, :remotepath, :status, :cl )");
    query.bindValue(QStringLiteral(":isactive"), activeText(state));
    query.bindValue(QStringLiteral(":identifier"), state.identifier());
    query.bindValue(QStringLiteral(":files"), state.files());
    query.bindValue(QStringLiteral(":bytes"), state.bytes());
    query.bindValue(QStringLiteral(":confirmeduuid"), state.confirmedUuid().toString());
    query.bindValue(QStringLiteral(":localpath"), state.localPath());
    query.bindValue(QStringLiteral(":remotepath"), state.remotePath());
    query.bindValue(QStringLiteral(":status"), PSync::syncStateStatusName(state.status()));
    // A new row starts with an incomplete listing whatever the passed state says; updateState is
    // what stores completedListing().
    query.bindValue(QStringLiteral(":cl"), boolText(false));
    if (!query.exec()) {
        syncDbLog()->error("Unable to insert into pnt_states %1", query.lastError().text());
        return false;
    }
    syncDbLog()->trace("Inserted state %1 == %2", state.localPath(), state.remotePath());
    // Copied before the move: as the map index, state.identifier() could be read from an object
    // already moved from.
    const QString identifier = state.identifier();
    m_states[identifier] = std::make_unique<PSync::PSyncState>(std::move(state));
    return true;
}

// Writes only the table; callers change the object beforehand. An identifier without a row still
// gives true, because an UPDATE that matches nothing is no SQL error.
bool PSyncDatabase::updateState(PSync::PSyncState *state)
{
    Q_ASSERT(state);
    QSqlQuery query = prepare(
        "UPDATE pnt_states SET pnc_isactive = :isactive, pnc_files = :files, pnc_bytes = :bytes, "
        "pnc_confirmeduuid = :uuid, pnc_localpath = :localpath, pnc_remotepath = :remotepath, pnc_status = "
        ":status, pnc_completedfl = :fl WHERE pnc_identifier = :identifier");
    query.bindValue(QStringLiteral(":isactive"), activeText(*state));
    query.bindValue(QStringLiteral(":files"), state->files());
    query.bindValue(QStringLiteral(":bytes"), state->bytes());
    query.bindValue(QStringLiteral(":uuid"), state->confirmedUuid().toString());
    query.bindValue(QStringLiteral(":localpath"), state->localPath());
    query.bindValue(QStringLiteral(":remotepath"), state->remotePath());
    query.bindValue(QStringLiteral(":status"), PSync::syncStateStatusName(state->status()));
    query.bindValue(QStringLiteral(":fl"), boolText(state->completedListing()));
    query.bindValue(QStringLiteral(":identifier"), state->identifier());
    if (!query.exec()) {
        syncDbLog()->error("Unable to updateState:  %1 ", query.lastError().text());
        syncDbLog()->error("State %1", state->toString());
        return false;
    }
    return true;
}

bool PSyncDatabase::dropStates()
{
    QSqlQuery query = prepare("DELETE FROM pnt_states");
    if (!query.exec()) {
        syncDbLog()->error("Unable to drop pnt_states %1", query.lastError().text());
        return false;
    }
    // Pointers handed out by currentState and getState may still be held, so the objects move to
    // m_droppedStates instead of being destroyed with the map entries.
    for (auto &loaded : m_states)
        m_droppedStates.push_back(std::move(loaded.second));
    m_states.clear();
    return true;
}

// Merges rows into m_states by identifier; an entry whose row is gone stays until dropStates. The
// objects are new, so loadDatabaseQueues has to follow to attach their queues.
bool PSyncDatabase::loadDatabaseState()
{
    QSqlQuery query = prepare("SELECT * FROM pnt_states");
    if (!query.exec()) {
        syncDbLog()->error("Could not get states for loadDatabaseState %1", query.lastError().text());
        return false;
    }
    while (query.next()) {
        auto state = std::make_unique<PSync::PSyncState>(PSync::PSyncState::fromRecord(query.record()));
        const QString identifier = state->identifier();
        // A replaced state stays alive for callers that still point at it.
        auto &slot = m_states[identifier];
        if (slot)
            m_droppedStates.push_back(std::move(slot));
        slot = std::move(state);
    }
    return true;
}

// Needs the states loaded, since each queue joins the state its row names. Unknown states and
// refused queues are logged and passed over; only a failed query gives false.
bool PSyncDatabase::loadDatabaseQueues()
{
    QSqlQuery query = prepare("SELECT * FROM pnt_syncqueues");
    if (!query.exec()) {
        syncDbLog()->error("Could not get queues for LoadDatabaseQueues %1", query.lastError().text());
        return false;
    }
    while (query.next()) {
        PSync::PSyncQueue queue(query.record());
        const auto found = m_states.find(queue.stateIdentifier());
        if (found == m_states.end()) {
            syncDbLog()->error("unable to load queue for invalid state %1", queue.stateIdentifier());
            continue;
        }
        // The FILE_LISTING queue is attached without looking up uuids; for the others they are
        // added before addQueue, so the state receives a filled queue.
        if (queue.queueId() != QLatin1String("FILE_LISTING")) {
            const QStringList uuids = getAllUuidsForQueue(queue.queueId());
            for (const QString &uuid : uuids)
                queue.addUuid(PeltoCommon::PUuid(uuid));
            syncDbLog()->trace("Added %1 uuids to queue %2", uuids.size(), queue.queueId());
        }
        if (found->second->addQueue(queue))
            syncDbLog()->trace("State now %1", found->second->toString());
        else
            syncDbLog()->error("Unable to add queue to state");
    }
    return true;
}

// A failed query and a queue without files both give an empty list; only the log tells them apart.
QStringList PSyncDatabase::getAllUuidsForQueue(const QString &queueId)
{
    QStringList uuids;
    QSqlQuery query = prepare("SELECT pnc_uuid FROM pnt_queuedfiles WHERE pnc_queueid = :queueid ");
    query.bindValue(QStringLiteral(":queueid"), queueId);
    if (!query.exec()) {
        syncDbLog()->error("Error executing get_all_uuids_for_queue %1", query.lastError().text());
        return uuids;
    }
    while (query.next()) {
        const QString uuid = query.value(0).toString();
        if (uuid.isEmpty())
            syncDbLog()->warn("Empty uuid in fill list...");
        else
            uuids.append(uuid);
    }
    return uuids;
}

// Never null: with nothing loaded it resets and returns m_emptyState, which callers recognise by
// isValid(). Changes made through an earlier pointer to that placeholder are lost.
PSync::PSyncState *PSyncDatabase::currentState()
{
    if (m_states.empty()) {
        m_emptyState = PSync::PSyncState();
        return &m_emptyState;
    }
    return m_states.begin()->second.get();
}

QString PSyncDatabase::currentStateIdentifier() const
{
    return m_states.empty() ? QStringLiteral("Invalid state") : m_states.begin()->first;
}

// Unlike currentState this can return null: with states loaded, an unknown identifier gives
// nullptr, while with none loaded any identifier gives the m_emptyState placeholder. Callers have
// to handle both.
PSync::PSyncState *PSyncDatabase::getState(const QString &identifier)
{
    if (m_states.empty()) {
        m_emptyState = PSync::PSyncState();
        return &m_emptyState;
    }
    const auto found = m_states.find(identifier);
    return found == m_states.end() ? nullptr : found->second.get();
}

// The repairs below end up in repairRows, which calls this with full false; that value stops after
// the rows are read and so keeps a repair from starting another.
bool PSyncDatabase::loadState(bool full)
{
    if (!loadDatabaseState()) {
        syncDbLog()->error("Failed to load state from database");
        return false;
    }
    if (!loadDatabaseQueues()) {
        syncDbLog()->error("Failed to load database queues");
        return false;
    }
    if (!full)
        return true;
    // Comes before the root folder test, which looks up the local path this repair can change, and
    // before currentState() is read there, as the repair replaces the state object.
    if (!checkStateCase()) {
        syncDbLog()->warn("Invalid state. Fixing");
        fixStateCase();
    }
    if (hasStates()) {
        const PSync::PSyncState *state = currentState();
        if (!getFolderByLocalPath(state->localPath()).isValid()) {
            syncDbLog()->warn("Missing root %1. Resetting local folder tree", state->localPath());
            deleteAllFolders();
            PSync::PSyncFolder root(QFileInfo(state->localPath()), state->localPath(), state->remotePath(),
                                    state->identifier());
            insertFolder(root);
        }
    }
    // Runs last so that a root row just inserted is among the folder rows whose remote path it
    // rewrites to the lower-case user name.
    if (!checkUsernameCase())
        setUsernameToLowerCase();
    return true;
}

}
