// The file, its connection and the schema with the upgrades of older files.
#include "psyncdatabase.h"

#include "plog.h"
#include "pnsettings.h"
#include "sqliteschema.h"

#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>

namespace PDao {

namespace {

// The CREATE texts are kept byte for byte: SQLite stores them in sqlite_master, where other
// tools and later versions read them.
const char kCreateStates[] =
    "CREATE TABLE pnt_states (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_isactive, pnc_identifier, "
    "pnc_files INTEGER, pnc_bytes INTEGER, pnc_confirmeduuid, pnc_localpath, pnc_remotepath, pnc_status, "
    "pnc_completedfl )";
const char kCreateSyncQueues[] =
    "CREATE TABLE pnt_syncqueues (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_basepath, pnc_queueid, "
    "pnc_state, pnc_totalfiles INTEGER, pnc_totalbytes INTEGER, pnc_remainingfiles INTEGER, pnc_remainingbytes "
    "INTEGER, pnc_startuuid, pnc_nextuuid, pnc_enduuid, pnc_stateidentifier )";
// The text has no pnc_folderid: kAddedColumns appends it in the same pass, so a new file and an
// upgraded one get the same columns. The texts of pnt_files and pnt_folders are completed in the
// same way.
const char kCreateQueuedFiles[] =
    "CREATE TABLE pnt_queuedfiles (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize "
    "INTEGER, pnc_localpath, pnc_localsize INTEGER, pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, "
    "pnc_status, pnc_checksum, pnc_revision INTEGER, pnc_queueid, pnc_type, pnc_hash )";
const char kCreateQueueIndex[] = "CREATE INDEX pnt_queue_index ON pnt_queuedfiles (pnc_queueid)";
const char kCreateFiles[] =
    "CREATE TABLE pnt_files (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize INTEGER, "
    "pnc_remotehash, pnc_localpath, pnc_localsize INTEGER, pnc_localhash, pnc_relativepath, pnc_created INTEGER, "
    "pnc_modified INTEGER, pnc_updated INTEGER, pnc_status, pnc_checksum, pnc_state, pnc_uuid, pnc_revision )";
// While this index exists, SQLite refuses a second row with the same local hash; rows where the
// hash is NULL do not collide.
const char kCreateFilesLocalIndex[] = "CREATE UNIQUE INDEX pnt_lhash_index ON pnt_files (pnc_localhash)";
const char kCreateFilesRemoteIndex[] = "CREATE UNIQUE INDEX pnt_rhash_index ON pnt_files (pnc_remotehash)";
// Not unique, since files with equal content share a checksum.
const char kCreateFilesChecksumIndex[] = "CREATE INDEX pnt_files_checksum on pnt_files (pnc_checksum)";
const char kCreateBlocks[] =
    "CREATE TABLE pnt_blockingevents (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_type, pnc_path, "
    "pnc_attempts, pnc_lastattempt, pnc_odata )";
// Unique for the pair: one path may be listed under several types, but once under each.
const char kCreateBlocksIndex[] = "CREATE UNIQUE INDEX pnt_unique_event ON pnt_blockingevents (pnc_type,pnc_path)";
const char kCreateFolders[] =
    "CREATE TABLE pnt_folders (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_stateid, pnc_remotepath, "
    "pnc_remotehash, pnc_localpath, pnc_localhash, pnc_basepath, pnc_relativepath, pnc_folderhash )";
// Made by a step of its own and not with the table, so that a file whose pnt_folders already
// exists gets the index too.
const char kCreateFoldersLocalIndex[] =
    "CREATE UNIQUE INDEX pnt_folder_localpathhash ON pnt_folders (pnc_localhash)";
const char kCreateFoldersRemoteIndex[] =
    "CREATE UNIQUE INDEX pnt_folder_remotepathhash ON pnt_folders (pnc_remotehash)";
const char kCreateLocalEvents[] =
    "CREATE TABLE pnt_localevent (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_type, pnc_path1, pnc_path2 )";
const char kCreateShares[] =
    "CREATE TABLE pnt_shares (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_shareid, pnc_localpath, "
    "pnc_remotepath, pnc_owner, pnc_members )";
const char kCreateSharesIndex[] = "CREATE UNIQUE INDEX pnt_unique_shares ON pnt_shares (pnc_shareid)";

// A table that the pass looks for and creates when it is missing, with the indexes made only
// together with it.
struct TableStep
{
    const char *table;
    const char *create;
    const char *checkError;
    const char *createError; // %1: the driver's error text
    struct Index
    {
        const char *create;
        const char *error; // %1, where present: the driver's error text
        // True when a failure ends the pass, and with it the open; otherwise the failure is only
        // logged and the table is used without the index.
        bool stops;
    };
    // Slots that an initialiser leaves out have a null create and are skipped.
    Index indexes[2];
};

const TableStep kStates = {"pnt_states", kCreateStates, "Error checking if table pnt_states exists",
                           "Unable to create table pnt_sync table:  %1", {}};
const TableStep kSyncQueues = {"pnt_syncqueues", kCreateSyncQueues, "Error checking if table pnt_syncqueues exists",
                               "Unable to create table pnt_syncqueue table:  %1", {}};
const TableStep kQueuedFiles = {"pnt_queuedfiles",
                                kCreateQueuedFiles,
                                "Error checking if table pnt_queuedfiles exists",
                                "Unable to create table pnt_queuedfiles table:  %1",
                                {{kCreateQueueIndex, "Unable to create index on pnt_queuedfiles", false}}};
const TableStep kFiles = {"pnt_files",
                          kCreateFiles,
                          "Error checking if table pnt_files exists",
                          "Unable to create table pnt_files table:  %1",
                          {{kCreateFilesLocalIndex, "Unable to create index pnt_lhash_index on pnt_files", false},
                           {kCreateFilesRemoteIndex, "Unable to create index pnt_rhash_index on pnt_files", false}}};
const TableStep kBlocks = {
    "pnt_blockingevents",
    kCreateBlocks,
    "Error checking if table pnt_blockingevents exists",
    "Unable to create table pnt_blockingevents table:  %1",
    {{kCreateBlocksIndex, "Unable to create index pnt_unique_event on pnt_blockingevents", true}}};
const TableStep kFolders = {"pnt_folders", kCreateFolders, "Error checking if table pnt_folders exists",
                            "Unable to create table pnt_folders table:  %1", {}};
const TableStep kShares = {
    "pnt_shares",
    kCreateShares,
    "Error checking if table pnt_shares exists",
    "Unable to create table pnt_shares table:  %1",
    {{kCreateSharesIndex, "Unable to create index pnt_unique_shares on table pnt_shares %1", false}}};

// Columns later versions appended, in the order they were added; `stops` when the pass ends
// on a failure.
struct ColumnStep
{
    const char *table;
    const char *column;
    const char *error;
    bool stops;
};

// SQLite appends an added column at the end of its table, so this order fixes the column positions
// in a new file. pnt_folders gets pnc_state, then pnc_parent, then pnc_newpath; add new entries at
// the end to keep new and upgraded files alike.
const ColumnStep kAddedColumns[] = {
    {"pnt_files", "pnc_folderid", "Unable to add column pnc_folderid to table pnt_files", true},
    {"pnt_folders", "pnc_state", "Unable to add column pnc_state to table pnt_folders", true},
    {"pnt_queuedfiles", "pnc_folderid", "Unable to add column pnc_folderid to table pnt_queuedfiles", true},
    {"pnt_folders", "pnc_parent", "Unable to add column pnc_parent to table pnt_folders", true},
    {"pnt_folders", "pnc_newpath", "Unable to add column pnc_newpath to table pnt_folders", false},
    {"pnt_files", "pnc_newpath", "Unable to add column pnc_newpath to table pnt_files", false},
};

}

plog::Logger *syncDbLog()
{
    static plog::Logger *const log = plog::logger("PSDB");
    return log;
}

PSyncDatabase::PSyncDatabase(QObject *parent)
    : QObject(parent)
{
}

PSyncDatabase::~PSyncDatabase()
{
    unregister();
}

QString PSyncDatabase::databasePath() const
{
    // Built from the data folder on each call, so setDataFolder() has to come before the first
    // isOpen().
    return m_dataFolder + QStringLiteral("/db/dlsq.db");
}

bool PSyncDatabase::isOpen()
{
    // The result is stored here and not in open(), so a failed attempt leaves the flag false and
    // the next call tries again.
    if (!m_ready)
        m_ready = open();
    return m_ready;
}

void PSyncDatabase::unregister()
{
    // The order matters: Qt wants every query and every QSqlDatabase copy of a connection gone
    // before removeDatabase(). The prepared statements go first, then the member is closed and
    // replaced by an empty one, and only then is the name removed. A copy from database() that a
    // caller still holds would break this too.
    m_cached.clear(); // the statements hold the connection
    // The filter describes the rows of the file being closed; it is read again after the next
    // open.
    m_caseFilter.clear();
    m_caseFilterBuilt = false;
    // Has to be read before m_db is replaced below. The name is empty when no connection was
    // added, and then there is nothing to remove.
    const bool added = !m_db.connectionName().isEmpty();
    m_db.close();
    m_db = QSqlDatabase();
    if (added)
        QSqlDatabase::removeDatabase(QLatin1String(kConnectionName));
}

bool PSyncDatabase::open()
{
    const QString path = databasePath();
    syncDbLog()->info("Loading %1", path);
    // Has to be asked before the open, which creates a missing file. A new database knows no
    // state, so the setup is marked as not completed.
    if (!QFileInfo::exists(path)) {
        syncDbLog()->info("Creating %1", path);
        PNSettings::instance()->setSyncSetupCompleted(false);
    }
    // The connection name is fixed, so whatever an earlier attempt left under it has to go before
    // it is added again.
    unregister();
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kConnectionName));
    if (!m_db.isValid()) {
        syncDbLog()->fatal("Unable to load DB driver");
        unregister();
        return false;
    }
    if (!m_db.driver()->hasFeature(QSqlDriver::Transactions)) {
        syncDbLog()->fatal("DB does not support transactions");
        unregister();
        return false;
    }
    // SQLite would make the file, never its folder: without db/ the open fails here.
    m_db.setDatabaseName(path);
    if (!m_db.open()) {
        syncDbLog()->fatal("Unable to open DB");
        unregister();
        return false;
    }
    // Without a transaction the schema pass cannot be made all-or-nothing, and without the
    // pass every later statement would fail on missing tables: the open fails.
    if (!m_db.transaction()) {
        syncDbLog()->fatal("Unable to begin the schema transaction %1", m_db.lastError().text());
        unregister();
        return false;
    }
    // In SQLite, CREATE and ALTER belong to the transaction, so the rollback below takes back
    // every table, index and column made before the step that failed.
    if (!createTables()) {
        syncDbLog()->error("Error while initializing the sync database");
        m_db.rollback();
        m_states.clear();
        unregister();
        return false;
    }
    if (!m_db.commit()) {
        syncDbLog()->error("Error while initializing the sync database");
        // A commit that fails, on a locked file for instance, can leave the transaction open, so
        // it is ended before the connection is closed.
        m_db.rollback();
        unregister();
        return false;
    }
    // SQLite does not change this setting inside a transaction, so it comes after the commit. With
    // OFF, writes are handed to the system without waiting for the disk: quicker for many small
    // updates, and a crash of the client alone loses nothing, but a power cut can damage the file.
    QSqlQuery pragma = prepare("PRAGMA synchronous=OFF");
    if (!pragma.exec()) {
        syncDbLog()->warn("DAO.CriticalError.Pragma.Synschronous.StillON");
        return false;
    }
    return true;
}

// A statement that cannot be prepared is returned all the same; the caller learns of it when its
// own exec() fails.
QSqlQuery PSyncDatabase::prepare(const char *sql) const
{
    QSqlQuery query(m_db);
    query.prepare(QLatin1String(sql));
    return query;
}

// All users of one text share one query object, so running it again while an outer loop still
// reads its rows would reset that loop. The reference ends with unregister(), which empties the
// hash. Equal texts at different addresses are prepared separately.
QSqlQuery &PSyncDatabase::cached(const char *sql)
{
    auto found = m_cached.find(sql);
    if (found == m_cached.end())
        found = m_cached.insert(sql, prepare(sql));
    return *found;
}

// Leaves errorText untouched on success; pass null when the driver's text is not wanted.
bool PSyncDatabase::execSchema(const char *sql, QString *errorText)
{
    QSqlQuery query(m_db);
    if (query.exec(QLatin1String(sql)))
        return true;
    if (errorText)
        *errorText = query.lastError().text();
    return false;
}

// Runs inside the transaction that open() begins, and false makes open() roll everything back. The
// tables have to come before the added columns, which alter pnt_files, pnt_folders and
// pnt_queuedfiles. The columns are then checked on new tables as well, because the CREATE texts
// lack them.
bool PSyncDatabase::createTables()
{
    const auto stop = [](const char *message, const QString &errorText = QString()) {
        syncDbLog()->error(QLatin1String(message), errorText);
        return false;
    };
    const auto tableStep = [&](const TableStep &step) {
        bool error = false;
        const bool exists = tableExists(QLatin1String(step.table), m_db, &error);
        // A failed check is kept apart from "not there": creating a table that does exist would
        // only fail with a misleading message.
        if (error)
            return stop(step.checkError);
        if (exists)
            return true;
        QString errorText;
        if (!execSchema(step.create, &errorText))
            return stop(step.createError, errorText);
        for (const TableStep::Index &index : step.indexes) {
            if (!index.create)
                continue;
            if (!execSchema(index.create, &errorText)) {
                syncDbLog()->error(QLatin1String(index.error), errorText);
                if (index.stops)
                    return false;
            }
        }
        return true;
    };
    const auto folderIndexStep = [&](const char *index, const char *create, const char *checkError,
                                     const char *createError, bool stops) {
        bool error = false;
        const bool exists = tableHasIndex(QStringLiteral("pnt_folders"), QLatin1String(index), m_db, &error);
        if (error)
            return stop(checkError);
        // Creating a unique index fails when the rows already hold duplicates. For the remote hash
        // that is only logged and the file stays usable; for the local hash it ends the pass.
        if (!exists && !execSchema(create, nullptr)) {
            syncDbLog()->error(QLatin1String(createError));
            return !stops;
        }
        return true;
    };

    if (!tableStep(kStates) || !tableStep(kSyncQueues) || !tableStep(kQueuedFiles) || !tableStep(kFiles)
        || !tableStep(kBlocks) || !tableStep(kFolders))
        return false;
    if (!folderIndexStep("pnt_folder_localpathhash", kCreateFoldersLocalIndex,
                         "Unable to check if table had index pnt_folder_localpathhash ",
                         "Unable to create index pnt_folder_localpathhash on pnt_folders", true))
        return false;
    if (!folderIndexStep("pnt_folder_remotepathhash", kCreateFoldersRemoteIndex,
                         "Unable to check if table had index pnt_folder_remotepathhash ",
                         "Unable to create index on pnt_folders", false))
        return false;
    // A failed check counts as a missing table here.
    bool error = false;
    if (!tableExists(QStringLiteral("pnt_localevent"), m_db, &error) || error) {
        QString errorText;
        // If the check failed although the table is there, this CREATE fails too and ends the
        // pass.
        if (!execSchema(kCreateLocalEvents, &errorText))
            return stop("Unable to create table pnt_localevent table:  %1", errorText);
    }
    for (const ColumnStep &step : kAddedColumns) {
        const QSqlError added = addColumnIfMissing(QLatin1String(step.table), QLatin1String(step.column), m_db);
        if (added.type() != QSqlError::NoError) {
            syncDbLog()->error(QLatin1String(step.error));
            // Only the two pnc_newpath columns may fail and let the pass go on.
            if (step.stops)
                return false;
        }
    }
    if (!tableStep(kShares))
        return false;
    // Inside the transaction, so the rewritten keys and the version that records them are kept or
    // undone together.
    if (!upgradePathKeys())
        return false;
    // Fails once the index exists, which is the common case; the answer is not looked at.
    execSchema(kCreateFilesChecksumIndex, nullptr);

    // First look: a file without a state row means sync must be set up again. The states
    // are loaded for use later, by the controller's own loadState.
    if (loadState(false)) {
        // Only a load that succeeded and found no state takes back the completed setup. A load
        // that fails changes nothing here and does not stop the pass.
        if (m_states.empty()) {
            syncDbLog()->info("Resetting");
            PNSettings::instance()->setSyncSetupCompleted(false);
        } else {
            m_states.clear();
        }
    }
    return true;
}

bool PSyncDatabase::close()
{
    // Makes the next isOpen() open the file again. The loaded states are not cleared here; only
    // the connection and what depends on it go.
    m_ready = false;
    unregister();
    syncDbLog()->info("Unloaded %1", databasePath());
    return true;
}

void PSyncDatabase::resetState()
{
    syncDbLog()->debug("Resetting state");
    // Each drop is tried whatever became of the one before, and a failure is only logged, so the
    // caller gets no result to check.
    if (!dropStates())
        syncDbLog()->error("Unable to drop sync states");
    if (!dropFolders())
        syncDbLog()->error("Unable to drop sync folders");
    if (!dropFiles())
        syncDbLog()->error("Unable to srop sync files");
}

}
