/*
 * Persists committed downloads in three tables, one each for files, queues and failed files, and
 * mirrors the queue rows and the error count in memory. init opens the file and loads that mirror,
 * which must happen before queues are used. A queue is created with its full totals, files are
 * added to it, handed out, marked started, and then completed or moved to the error table. Each
 * change of the counters goes to the mirror first and is then written out. When no file remains
 * and all are committed, the queue is dropped and a signal announces it.
 */
#include "pdownloaddatabase.h"

#include "plog.h"
#include "sizetotext.h"
#include "sqliteschema.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace PDao {

namespace {

plog::Logger *dbLog()
{
    static plog::Logger *const log = plog::logger("DLDB");
    return log;
}

// pnc_queueid ties a file to its queue by text only. No foreign key is declared, so dropQueue has
// to delete from both tables itself.
const char kCreateQueuedFiles[] =
    "CREATE TABLE pnt_queuedfiles (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize "
    "INTEGER, pnc_localpath, pnc_localsize INTEGER, pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, "
    "pnc_status, pnc_checksum, pnc_revision INTEGER, pnc_queueid, pnc_type, pnc_prevts, pnc_owner )";
const char kCreateQueuedFilesIndex[] = "CREATE INDEX pnt_queue_index ON pnt_queuedfiles (pnc_queueid)";
// Total is fixed at creation, committed counts up as files are added, and remaining counts down as
// files are finished. A queue of 10 files with 4 added and 1 finished reads total 10, committed 4,
// remaining 9.
const char kCreateQueue[] =
    "CREATE TABLE pnt_queue (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_basepath, pnc_totalfiles INTEGER, "
    "pnc_totalbytes INTEGER, pnc_remainingfiles INTEGER, pnc_remainingbytes INTEGER, pnc_committedfiles INTEGER, "
    "pnc_committedbytes INTEGER, pnc_queueid, pnc_type )";
// pnc_errorid is this table's own key, while pnc_id repeats the id of the failed file's row in
// pnt_queuedfiles. The two must not be mixed up: status updates need pnc_id, and deleting one
// particular error needs pnc_errorid.
const char kCreateErrors[] =
    "CREATE TABLE pnt_errors (pnc_errorid INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_id INTEGER, pnc_remotepath, "
    "pnc_remotesize INTEGER, pnc_localpath, pnc_localsize INTEGER, pnc_relativepath, pnc_created INTEGER, "
    "pnc_modified INTEGER, pnc_status, pnc_checksum, pnc_revision INTEGER, pnc_queueid, pnc_error INTEGER )";

using PDownload::bindRecordFields;
using PDownload::downloadStatusToString;

}

PDownloadQueueRow PDownloadQueueRow::fromRecord(const QSqlRecord &record)
{
    PDownloadQueueRow row;
    // A missing column marks the row invalid and leaves that field at its default, but the
    // remaining columns are still read.
    const auto read = [&](const char *column, auto &field) {
        const int index = record.indexOf(QLatin1String(column));
        if (index < 0) {
            row.valid = false;
            return;
        }
        // decltype(field) is a reference type here; decay_t strips the reference so that QVariant
        // converts to the plain field type. A NULL column then reads as 0 or as an empty string.
        field = record.value(index).value<std::decay_t<decltype(field)>>();
    };
    read("pnc_id", row.id);
    read("pnc_queueid", row.queueId);
    read("pnc_basepath", row.basePath);
    read("pnc_remainingfiles", row.remainingFiles);
    read("pnc_remainingbytes", row.remainingBytes);
    read("pnc_totalfiles", row.totalFiles);
    read("pnc_totalbytes", row.totalBytes);
    read("pnc_committedfiles", row.committedFiles);
    read("pnc_committedbytes", row.committedBytes);
    read("pnc_type", row.kind);
    return row;
}

PDownloadDatabase::PDownloadDatabase(QObject *parent)
    : QObject(parent), m_file(kConnectionName, "dlq.db", dbLog())
{
}

PDownloadDatabase::~PDownloadDatabase() = default;

bool PDownloadDatabase::init()
{
    if (m_initialized)
        return true;
    if (!m_file.open([this] { return createTables(); }))
        return false;
    // Set before loadState, which emits commitQueueTriggered: a directly connected receiver runs
    // inside that call and already finds the database marked as initialized.
    m_initialized = true;
    // A load failure is logged but does not fail init, since the file is open and its tables exist
    // by now.
    if (!loadState())
        dbLog()->error("Failed to load state from database");
    return true;
}

bool PDownloadDatabase::unload()
{
    m_initialized = false;
    m_file.close();
    dbLog()->info("Unloaded %1", m_file.path());
    return true;
}

bool PDownloadDatabase::beginTransaction()
{
    // SQLite does not nest transactions on one connection, so each begin has to be ended before
    // the next.
    return m_file.db().transaction();
}

bool PDownloadDatabase::endTransaction(bool commit)
{
    // Covers the database rows only. m_queues, m_order and m_errorCount are plain memory and take
    // no part in the transaction.
    return commit ? m_file.db().commit() : m_file.db().rollback();
}

bool PDownloadDatabase::createTable(const char *table, const char *createSql, const char *indexSql)
{
    QSqlDatabase &db = m_file.db();
    bool error = false;
    const bool exists = tableExists(QLatin1String(table), db, &error);
    // Tells "could not find out" apart from "does not exist", so that no CREATE is tried after a
    // failed lookup.
    if (error) {
        dbLog()->error(QStringLiteral("Error checking if table %1 exists"), table);
        return false;
    }
    if (exists)
        return true;
    QSqlQuery create(db);
    if (!create.exec(QLatin1String(createSql))) {
        dbLog()->error(QStringLiteral("Unable to create table %1 table:  %2"), table, create.lastError().text());
        return false;
    }
    // An index is attempted only when its table has just been created, and its failure does not
    // fail the table. A null indexSql means that the table gets none.
    if (indexSql) {
        QSqlQuery index(db);
        if (!index.exec(QLatin1String(indexSql)))
            dbLog()->error(QStringLiteral("Unable to create index on %1"), table);
    }
    return true;
}

bool PDownloadDatabase::createTables()
{
    if (!createTable("pnt_queuedfiles", kCreateQueuedFiles, kCreateQueuedFilesIndex)
        || !createTable("pnt_queue", kCreateQueue, nullptr) || !createTable("pnt_errors", kCreateErrors, nullptr))
        return false;
    // Has to follow the creation of all three tables, because it alters each of them.
    upgradeColumns();
    return true;
}

void PDownloadDatabase::upgradeColumns()
{
    // Some of these columns are already in the CREATE statements, so for new tables those entries
    // change nothing. pnc_folderid and the pnc_type of pnt_errors are not, and new tables get them
    // only here. insertQueuedFile and setError name such columns in their inserts.
    static const char *const kColumns[][2] = {
        {"pnt_queuedfiles", "pnc_folderid"}, {"pnt_queue", "pnc_type"},       {"pnt_errors", "pnc_folderid"},
        {"pnt_errors", "pnc_type"},          {"pnt_queuedfiles", "pnc_prevts"}, {"pnt_queuedfiles", "pnc_owner"},
    };
    for (const auto &column : kColumns) {
        const QSqlError error = addColumnIfMissing(QLatin1String(column[0]), QLatin1String(column[1]), m_file.db());
        // A failing column does not stop the loop, so the others still get their chance.
        if (error.type() != QSqlError::NoError) {
            dbLog()->error(QStringLiteral("Error adding columnd %1 to table %2 %3"), column[1], column[0],
                           error.text());
        }
    }
}

// Rebuilds the in-memory mirror from the tables and clears up after the previous run: sync queues
// and sync errors go, half-committed queues are announced for resuming, and interrupted downloads
// become available again. The result is false when a step that clears loaded has failed, but the
// later steps run all the same.
bool PDownloadDatabase::loadState()
{
    bool loaded = true;
    // Start from nothing, so that a second init after unload does not add to the old state.
    m_queues.clear();
    m_order.clear();
    m_errorCount = 0;

    QSqlQuery count(m_file.db());
    if (!count.exec(QStringLiteral("SELECT COUNT(1) FROM pnt_errors"))) {
        dbLog()->error("Failed to get error count during state load");
        loaded = false;
    } else if (!count.next()) {
        dbLog()->error("No errors for error count?");
        loaded = false;
    } else {
        m_errorCount = count.value(0).toLongLong();
        if (m_errorCount > 0)
            dbLog()->trace("Got %1 errors", m_errorCount);
    }

    QSqlQuery queues(m_file.db());
    if (!queues.exec(QStringLiteral("SELECT * FROM pnt_queue"))) {
        dbLog()->error("Unable to getAllQueues %1", queues.lastError().text());
    } else {
        while (queues.next()) {
            const PDownloadQueueRow row = PDownloadQueueRow::fromRecord(queues.record());
            // The schema does not make pnc_queueid unique. If two rows share an id, m_order keeps
            // it once, at its first position, and the later row replaces the earlier one in
            // m_queues.
            if (!m_queues.contains(row.queueId))
                m_order.append(row.queueId);
            m_queues.insert(row.queueId, row);
        }
    }

    // Loop over a copy: dropQueue removes the id from m_order, and a receiver of the signal below
    // may change the queues too.
    const QStringList ids = m_order;
    for (const QString &id : ids) {
        const PDownloadQueueRow row = m_queues.value(id);
        if (row.kind == QLatin1String(PDownloadQueueRow::kSyncKind)) {
            // dropQueue rather than completeQueue, so no queue_completed is emitted for a sync
            // queue that is merely discarded.
            dropQueue(id);
        } else if (row.committedFiles != row.totalFiles) {
            dbLog()->error("Uncommitted queue %1 found...", id);
            // The signal hands over the counts to resume from. With 4 of 10 files committed it
            // carries 4 and 10, and the 6 others still have to be added to the queue.
            emit commitQueueTriggered(id, row.committedFiles, row.committedBytes, row.totalFiles, row.totalBytes,
                                      row.basePath);
        }
    }

    QSqlQuery syncErrors(m_file.db());
    if (!syncErrors.exec(QStringLiteral("DELETE FROM pnt_errors where pnc_type = 'SyncDownload'")))
        dbLog()->error("Unable to drop sync errors from download queue. %1", syncErrors.lastError().text());
    else
        m_errorCount = qMax<qint64>(0, m_errorCount - syncErrors.numRowsAffected());

    if (!m_queues.isEmpty()) {
        dbLog()->trace("Loaded %1 queue(s) with %2 files and %3 from database", m_queues.size(), remainingFiles(),
                       sizeToText(remainingBytes()));
    }
    if (!resetStartedDownloads()) {
        dbLog()->error("Error resetting started downloads during load state");
        loaded = false;
    }
    if (!m_file.turnOffSynchronous())
        loaded = false;
    return loaded;
}

// No transfer outlives the process, so a file still marked started was interrupted. Since
// getFromQueue selects only committed files, such a row would never be handed out again without
// this. It also covers files taken by getFromErrorQueue, whose error row is already gone: they
// come back as ordinary queued files.
bool PDownloadDatabase::resetStartedDownloads()
{
    QSqlQuery query =
        m_file.prepare(QStringLiteral("UPDATE pnt_queuedfiles SET pnc_status = :new WHERE pnc_status = :old"));
    query.bindValue(QStringLiteral(":new"), downloadStatusToString(PDownload::StatusComitted));
    query.bindValue(QStringLiteral(":old"), downloadStatusToString(PDownload::StatusStarted));
    if (!m_file.exec(query, QStringLiteral("Failed to reset started download %1")))
        return false;
    if (query.numRowsAffected() > 0)
        dbLog()->trace("Reset %1 started downloads ", query.numRowsAffected());
    return true;
}

// A user queue is kept across restarts; the kind stored here is all that separates it from a sync
// queue.
bool PDownloadDatabase::createQueue(const QString &queueId, const QString &basePath, qint64 totalFiles,
                                    qint64 totalBytes)
{
    return insertQueue(queueId, basePath, totalFiles, totalBytes, PDownloadQueueRow::kUserKind);
}

// The sync kind makes loadState discard the queue and its files at the next start.
bool PDownloadDatabase::createSyncQueue(const QString &queueId, const QString &basePath, qint64 totalFiles,
                                        qint64 totalBytes)
{
    return insertQueue(queueId, basePath, totalFiles, totalBytes, PDownloadQueueRow::kSyncKind);
}

bool PDownloadDatabase::insertQueue(const QString &queueId, const QString &basePath, qint64 totalFiles,
                                    qint64 totalBytes, const char *kind)
{
    // The table would accept a second row with the same id, so this check in memory is what keeps
    // ids unique.
    if (m_queues.contains(queueId)) {
        dbLog()->error("Attempting to create queue with existing identifier %1", queueId);
        return false;
    }
    PDownloadQueueRow row;
    row.queueId = queueId;
    row.basePath = basePath;
    // Remaining starts at the full total although no file is in the table yet, because it counts
    // unfinished files, not stored ones. That keeps a queue from looking finished while its files
    // are still being added.
    row.totalFiles = row.remainingFiles = totalFiles;
    row.totalBytes = row.remainingBytes = totalBytes;
    row.kind = QLatin1String(kind);

    QSqlQuery query = m_file.prepare(QStringLiteral(
        "INSERT INTO pnt_queue (pnc_basepath, pnc_totalfiles, pnc_totalbytes, pnc_remainingfiles, "
        "pnc_remainingbytes, pnc_committedfiles, pnc_committedbytes, pnc_queueid, pnc_type )values(:basepath, "
        ":totalfiles, :totalbytes, :remainingfiles, :remainingbytes, :committedfiles, :committedbytes, :queueid, "
        ":type )"));
    query.bindValue(QStringLiteral(":basepath"), row.basePath);
    query.bindValue(QStringLiteral(":totalfiles"), row.totalFiles);
    query.bindValue(QStringLiteral(":totalbytes"), row.totalBytes);
    query.bindValue(QStringLiteral(":remainingfiles"), row.remainingFiles);
    query.bindValue(QStringLiteral(":remainingbytes"), row.remainingBytes);
    query.bindValue(QStringLiteral(":committedfiles"), row.committedFiles);
    query.bindValue(QStringLiteral(":committedbytes"), row.committedBytes);
    query.bindValue(QStringLiteral(":queueid"), row.queueId);
    query.bindValue(QStringLiteral(":type"), row.kind);
    if (!m_file.exec(query, QStringLiteral("Unable to insert into pnt_queue %1")))
        return false;
    // updateQueue and dropQueue address the row by this id, so it has to be in the copy that goes
    // into m_queues. The mirror changes only after the insert has worked.
    row.id = query.lastInsertId().toLongLong();
    m_queues.insert(queueId, row);
    m_order.append(queueId);
    return true;
}

QString PDownloadDatabase::basePathForQueue(const QString &queueId) const
{
    // An unknown queue yields a default row and so an empty path, without an error.
    return m_queues.value(queueId).basePath;
}

bool PDownloadDatabase::insertQueuedFile(const PDLq &record)
{
    QSqlQuery query = m_file.prepare(QStringLiteral(
        "INSERT INTO pnt_queuedfiles (pnc_remotepath, pnc_remotesize, pnc_localpath, pnc_localsize, "
        "pnc_relativepath, pnc_created, pnc_modified, pnc_status, pnc_checksum, pnc_revision, pnc_queueid, "
        "pnc_type, pnc_folderid, pnc_prevts, pnc_owner )values(:remotepath, :remotesize, :localpath, :localsize, "
        ":relativepath, :created, :modified, :status, :checksum, :revision, :queueid, :type, :folderid, :prevts, "
        ":owner )"));
    // The record's id is left out on purpose: the new row gets its own. An id from the staging
    // cache therefore means nothing here, and later calls need the record that getFromQueue
    // returned.
    bindRecordFields(query, record);
    query.bindValue(QStringLiteral(":localsize"), record.localSize());
    query.bindValue(QStringLiteral(":folderid"), record.folderId());
    query.bindValue(QStringLiteral(":prevts"), record.previousTimestamp());
    query.bindValue(QStringLiteral(":owner"), record.owner().toString());
    return m_file.exec(query, QStringLiteral("Unable to insert into pnt_queuedfiles %1"));
}

// Writes only the four counters that change; totals, base path and kind stay as inserted. The
// values are absolute, not differences, so a later update also makes up for one that failed.
bool PDownloadDatabase::updateQueue(const PDownloadQueueRow &row)
{
    const QString sql = QStringLiteral(
        "UPDATE pnt_queue SET pnc_remainingfiles = :rfiles,pnc_remainingbytes = :rbytes,pnc_committedfiles = "
        ":cfiles,pnc_committedbytes = :cbytes WHERE pnc_id = :id");
    QSqlQuery query = m_file.prepare(sql);
    query.bindValue(QStringLiteral(":rfiles"), row.remainingFiles);
    query.bindValue(QStringLiteral(":rbytes"), row.remainingBytes);
    query.bindValue(QStringLiteral(":cfiles"), row.committedFiles);
    query.bindValue(QStringLiteral(":cbytes"), row.committedBytes);
    query.bindValue(QStringLiteral(":id"), row.id);
    if (query.exec())
        return true;
    dbLog()->error("Failed to update queue %1", query.lastError().text());
    dbLog()->error(sql);
    return false;
}

bool PDownloadDatabase::addToQueue(const PDLq &record)
{
    auto row = m_queues.find(record.queueId());
    if (row == m_queues.end()) {
        dbLog()->error("Cannot add to invalid queue %1", record.queueId());
        return false;
    }
    if (!insertQueuedFile(record))
        return false;
    // Counted only once the file's row exists. Adding a file of 50 bytes to a queue at 3 files and
    // 300 bytes gives 4 and 350, while the remaining counters stay, as they have included this
    // file since the queue was made.
    row->committedFiles += 1;
    row->committedBytes += record.remoteSize();
    updateQueue(*row);
    return true;
}

// Picks any file of the queue that is committed and not yet started. The status is not changed
// here, so the caller must call setUploading before asking again or may get the same file twice.
// An invalid record with *error false means that nothing is waiting.
PDLq PDownloadDatabase::getFromQueue(const QString &queueId, bool *error)
{
    *error = false;
    if (queueId.isEmpty()) {
        dbLog()->error("Attempting to getFromQueue with invalid identifier");
        *error = true;
        return PDLq();
    }
    QSqlQuery query = m_file.prepare(QStringLiteral(
        "SELECT * FROM pnt_queuedfiles WHERE pnc_queueid = :queueid AND pnc_status = :status LIMIT 1"));
    query.bindValue(QStringLiteral(":queueid"), queueId);
    query.bindValue(QStringLiteral(":status"), downloadStatusToString(PDownload::StatusComitted));
    if (!m_file.exec(query, QStringLiteral("Unable to getFromQueue %1"))) {
        *error = true;
        return PDLq();
    }
    if (!query.next())
        return PDLq();
    return PDLq(query.record());
}

// True means that the statement ran, not that a row was found: an id without a row changes nothing
// and still succeeds.
bool PDownloadDatabase::setFileStatus(qint64 id, int status)
{
    QSqlQuery query = m_file.prepare(QStringLiteral("UPDATE pnt_queuedfiles SET pnc_status = :status where pnc_id = :id"));
    query.bindValue(QStringLiteral(":status"), downloadStatusToString(status));
    query.bindValue(QStringLiteral(":id"), id);
    return query.exec();
}

// Marks the file as started, which takes it out of what getFromQueue selects.
bool PDownloadDatabase::setUploading(const PDLq &record)
{
    if (setFileStatus(record.id(), PDownload::StatusStarted))
        return true;
    dbLog()->error("Unable to setUploading:  %1 ", record.remotePath());
    return false;
}

// The file keeps its row in pnt_queuedfiles with an error status and gets a second one in
// pnt_errors. The queue's remaining counters do not move, so a failed file still counts as
// unfinished and holds its queue open until it is completed or the queue is dropped.
bool PDownloadDatabase::setError(const PDLq &record)
{
    if (!setFileStatus(record.id(), PDownload::StatusDownloadError)) {
        dbLog()->error("Unable to update pnt_queuedfiles in setError %1", record.remotePath());
        return false;
    }
    QSqlQuery query = m_file.prepare(QStringLiteral(
        "INSERT INTO pnt_errors (pnc_id, pnc_remotepath, pnc_remotesize, pnc_localpath, pnc_localsize, "
        "pnc_relativepath, pnc_created, pnc_modified, pnc_status, pnc_checksum, pnc_revision, pnc_queueid, "
        "pnc_error, pnc_type )values(:pnc_id, :remotepath, :remotesize, :localpath, :localsize, :relativepath, "
        ":created, :modified, :status, :checksum, :revision, :queueid, :error, :type )"));
    // Links the error to the file's queue row; getFromErrorQueue needs it to set the status again.
    query.bindValue(QStringLiteral(":pnc_id"), record.id());
    bindRecordFields(query, record);
    query.bindValue(QStringLiteral(":localsize"), record.localSize());
    // The reason is not kept: the row only says that the file failed.
    query.bindValue(QStringLiteral(":error"), 1);
    if (!query.exec()) {
        dbLog()->error("Unable to insert into pnt_error %1", record.remotePath());
        return false;
    }
    ++m_errorCount;
    return true;
}

// Takes one failed file back for another attempt: its queue row becomes started and its error row
// is deleted. skip can refuse candidates and may be empty; refused rows stay in the table
// untouched. When nothing suitable is left, the result is invalid and *error stays false.
PDLq PDownloadDatabase::getFromErrorQueue(bool *error, const std::function<bool(const PDLq &)> &skip)
{
    *error = false;
    PDLq record;
    qint64 errorId = 0;
    bool found = false;
    {
        // The enclosing block ends this SELECT, which may have stopped midway, before the
        // statements further down write to the same tables.
        QSqlQuery query(m_file.db());
        // Rows are visited once and in order, so Qt need not cache them. This has to be set before
        // exec.
        query.setForwardOnly(true);
        // One row is enough without a filter. With one, a limit could return just a refused row
        // and hide the rest: if skip refuses the first of two files, the loop must still reach the
        // second.
        if (!query.exec(skip ? QStringLiteral("SELECT * FROM pnt_errors")
                             : QStringLiteral("SELECT * FROM pnt_errors LIMIT 1"))) {
            dbLog()->error("Unable to getFromErrorQueue %1", query.lastError().text());
            *error = true;
            return PDLq();
        }
        while (query.next()) {
            const QSqlRecord row = query.record();
            PDLq candidate(row);
            if (skip && skip(candidate))
                continue;
            record = candidate;
            errorId = row.value(QStringLiteral("pnc_errorid")).toLongLong();
            found = true;
            break;
        }
    }
    if (!found)
        return PDLq();
    // The status goes first. If it fails, the error row is still there and the file can be handed
    // out by a later call.
    if (!setFileStatus(record.id(), PDownload::StatusStarted)) {
        dbLog()->error("Could not setUploading in getFromErrorQueue %1", record.remotePath());
        *error = true;
        return PDLq();
    }
    // Deletes by the error row's own key, so exactly the row that was read disappears.
    deleteFromErrorQueue(errorId);
    return record;
}

// Finds the error by the id of the file in pnt_queuedfiles. A file without an error row is no
// failure: nothing is deleted and the count stays.
bool PDownloadDatabase::deleteFromErrorQueue(const PDLq &record)
{
    QSqlQuery query = m_file.prepare(QStringLiteral("DELETE FROM pnt_errors where pnc_id = :id"));
    query.bindValue(QStringLiteral(":id"), record.id());
    if (!m_file.exec(query, QStringLiteral("Unable to deleteFromErrorQueue %1")))
        return false;
    if (query.numRowsAffected() == 1)
        --m_errorCount;
    return true;
}

bool PDownloadDatabase::deleteFromErrorQueue(qint64 errorId)
{
    QSqlQuery query = m_file.prepare(QStringLiteral("DELETE FROM pnt_errors where pnc_errorid = :id"));
    query.bindValue(QStringLiteral(":id"), errorId);
    if (!m_file.exec(query, QStringLiteral("Unable to deleteFromErrorQueue %1")))
        return false;
    // The key is unique, so anything but one deleted row means that the error was already gone;
    // the count then stays as it is.
    if (query.numRowsAffected() == 1)
        --m_errorCount;
    else
        dbLog()->error("numRowsAffeted %1 != 1", query.numRowsAffected());
    return true;
}

bool PDownloadDatabase::completeFromQueue(const PDLq &record, bool force)
{
    auto row = m_queues.find(record.queueId());
    if (row == m_queues.end()) {
        dbLog()->error("Cannot complete download for invalid queue %1", record.queueId());
        return false;
    }
    // force lets a caller finish a file that did not get as far as verification; otherwise only a
    // verified one may leave the queue.
    if (record.status() != PDownload::StatusVerified && !force) {
        dbLog()->error("Cannot complete download that is not verified %1", record.remotePath());
        return false;
    }
    QSqlQuery query = m_file.prepare(QStringLiteral("DELETE FROM pnt_queuedfiles where pnc_id = :id"));
    query.bindValue(QStringLiteral(":id"), record.id());
    if (!m_file.exec(query, QStringLiteral("Unable to completeFromQueue %1")))
        return false;
    // Takes off what the totals included for this file, so the record must carry the same remote
    // size as when it was counted in.
    row->remainingFiles -= 1;
    row->remainingBytes -= record.remoteSize();
    // May drop the queue and with it the entry that row points to, so row must not be used after
    // this call.
    finishOrUpdate(*row);
    return true;
}

// Settles files that belong to the totals but get no row in pnt_queuedfiles: they count as
// committed and finished in one step. With total 10, committed 7 and remaining 3, counting out 3
// gives 10 and 0, which completes the queue.
bool PDownloadDatabase::countOutOfQueue(const QString &queueId, qint64 files, qint64 bytes)
{
    auto row = m_queues.find(queueId);
    if (row == m_queues.end()) {
        dbLog()->error("Cannot count out of invalid queue %1", queueId);
        return false;
    }
    row->committedFiles += files;
    row->committedBytes += bytes;
    row->remainingFiles -= files;
    row->remainingBytes -= bytes;
    finishOrUpdate(*row);
    return true;
}

void PDownloadDatabase::finishOrUpdate(PDownloadQueueRow &row)
{
    // Both conditions are needed: nothing may be left to finish, and all files must have been
    // added. After 4 of 10 files are added and finished, 6 remain and the queue is only updated.
    if (row.remainingFiles <= 0 && row.committedFiles == row.totalFiles)
        completeQueue(row.queueId); // row is gone afterwards; the id goes by value
    else
        updateQueue(row);
}

bool PDownloadDatabase::completeQueue(QString queueId)
{
    if (!m_queues.contains(queueId)) {
        dbLog()->error("Cannot complete invalid queue %1", queueId);
        return false;
    }
    if (!dropQueue(queueId)) {
        dbLog()->error("Error completing queue %1", queueId);
        return false;
    }
    // Emitted after the drop, so a receiver no longer finds the queue and may create one with the
    // same id.
    emit queue_completed(queueId);
    return true;
}

// Removes the files, then the queue row, then the entry in memory. If a delete fails, the entry
// stays and the drop can be tried again. Rows in pnt_errors are left alone; dropErrorsForQueue
// clears those. No signal is emitted here.
bool PDownloadDatabase::dropQueue(QString queueId)
{
    const auto row = m_queues.constFind(queueId);
    if (row == m_queues.constEnd()) {
        dbLog()->error("Cannot drop queue %1", queueId);
        return false;
    }
    QSqlQuery files = m_file.prepare(QStringLiteral("DELETE FROM pnt_queuedfiles where pnc_queueid = :queueid"));
    files.bindValue(QStringLiteral(":queueid"), queueId);
    if (!files.exec()) {
        dbLog()->error("Unable to drop pnt_queuedfiles %1 %2", queueId, files.lastError().text());
        return false;
    }
    QSqlQuery queue = m_file.prepare(QStringLiteral("DELETE FROM pnt_queue where pnc_id = :id"));
    queue.bindValue(QStringLiteral(":id"), row->id);
    if (!queue.exec()) {
        dbLog()->error("Unable to drop pnt_queue %1 %2", queueId, queue.lastError().text());
        return false;
    }
    // Comes last because row points into m_queues and its id is needed for the delete above.
    forgetQueue(queueId);
    return true;
}

// Takes the id by value: a reference into the map entry would dangle after the first removal and
// break the second. Both containers hold the same ids and have to change together.
void PDownloadDatabase::forgetQueue(QString queueId)
{
    m_queues.remove(queueId);
    m_order.removeOne(queueId);
}

bool PDownloadDatabase::dropErrorsForQueue(const QString &queueId)
{
    bool error = false;
    // Counted before the delete, since this number is what comes off m_errorCount: 5 errors in all
    // with 2 in this queue leave 3. A different number of deleted rows is only logged.
    const qint64 counted = errorCountForQueue(queueId, &error);
    if (error) {
        dbLog()->error("Error getting count for dropErrorsForQueue %1", queueId);
        return false;
    }
    dbLog()->trace("Got %1 errors while clearing errors for queue %2", counted, queueId);
    QSqlQuery query = m_file.prepare(QStringLiteral("DELETE FROM pnt_errors where pnc_queueid = :queueid"));
    query.bindValue(QStringLiteral(":queueid"), queueId);
    if (!m_file.exec(query, QStringLiteral("Unable to drop errors for queue %1")))
        return false;
    if (query.numRowsAffected() != counted)
        dbLog()->error("Different count removed from counted %1 != %2", query.numRowsAffected(), counted);
    m_errorCount -= counted;
    dbLog()->trace("Dropped errors for queue %1 - count now %2", queueId, m_errorCount);
    return true;
}

// A failure also returns 0, so callers must look at *error to tell it from a queue without errors.
// The pointer must not be null.
qint64 PDownloadDatabase::errorCountForQueue(const QString &queueId, bool *error)
{
    *error = false;
    QSqlQuery query = m_file.prepare(QStringLiteral("SELECT COUNT(1) FROM pnt_errors where pnc_queueid = :queueid"));
    query.bindValue(QStringLiteral(":queueid"), queueId);
    if (!m_file.exec(query, QStringLiteral("Unable to count errors for queue %1")) || !query.next()) {
        *error = true;
        return 0;
    }
    return query.value(0).toLongLong();
}

// Lists the loaded queues except the one with the reserved id, which is thereby spared when queues
// are cleared.
QSet<QString> PDownloadDatabase::clearableQueueIds() const
{
    QSet<QString> ids;
    for (const QString &id : m_order) {
        if (id != QLatin1String(kKeptQueueId))
            ids.insert(id);
    }
    return ids;
}

// Adds up one counter, chosen by member pointer, over the queues in memory without a query. A
// finished queue no longer counts: totals of 10 and 5 give 15, and 5 once the first queue is
// completed.
qint64 PDownloadDatabase::sum(qint64 PDownloadQueueRow::*field) const
{
    qint64 total = 0;
    for (const PDownloadQueueRow &row : m_queues)
        total += row.*field;
    return total;
}

qint64 PDownloadDatabase::remainingFiles() const { return sum(&PDownloadQueueRow::remainingFiles); }
qint64 PDownloadDatabase::remainingBytes() const { return sum(&PDownloadQueueRow::remainingBytes); }
qint64 PDownloadDatabase::committedFiles() const { return sum(&PDownloadQueueRow::committedFiles); }
qint64 PDownloadDatabase::totalFiles() const { return sum(&PDownloadQueueRow::totalFiles); }
qint64 PDownloadDatabase::totalBytes() const { return sum(&PDownloadQueueRow::totalBytes); }

}
