/*
 * Stores staged files as rows of pnt_cache, grouped by queue id. init has to succeed first: it
 * opens the file, completes the table's columns and clears sync rows left from an earlier run. A
 * record then goes in through addToCache, getFromCache reads one back without removing it, and
 * dropFromCache deletes it by the row id that this read supplied. dropCache discards all the rows
 * of one queue in a single statement.
 */
#include "pdownloadcache.h"

#include "plog.h"
#include "sqliteschema.h"

#include <QSqlError>
#include <QSqlRecord>

namespace PDownload {

namespace {

plog::Logger *cacheLog()
{
    static plog::Logger *const log = plog::logger("DLC");
    return log;
}

// Lacks pnc_localpath, pnc_folderid and pnc_prevts, which addToCache writes. upgrade adds them, to
// a newly made table as well, so no insert can work before it has run.
const char kCreateCache[] =
    "CREATE TABLE pnt_cache (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize INTEGER, "
    "pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, pnc_status, pnc_checksum, pnc_revision INTEGER, "
    "pnc_queueid, pnc_type, pnc_owner )";
const char kCreateCacheIndex[] = "CREATE INDEX pnt_queue_index ON pnt_cache (pnc_queueid)";

}

PDownloadCache::PDownloadCache(QObject *parent)
    : QObject(parent), m_file(kConnectionName, "dlc.db", cacheLog())
{
}

bool PDownloadCache::init()
{
    if (m_initialized)
        return true;
    if (!m_file.open([this] { return createTable(); }))
        return false;
    // Unlike the queue database, the cache is not usable without it.
    if (!m_file.turnOffSynchronous()) {
        m_file.close();
        return false;
    }
    upgrade();
    removeSyncDownloads();
    m_initialized = true;
    return true;
}

bool PDownloadCache::unload()
{
    m_initialized = false;
    m_file.close();
    cacheLog()->info("Unloaded %1", m_file.path());
    return true;
}

bool PDownloadCache::createTable()
{
    QSqlDatabase &db = m_file.db();
    bool error = false;
    const bool exists = tableExists(QStringLiteral("pnt_cache"), db, &error);
    if (error) {
        cacheLog()->error("Error checking if table pnt_cache exists");
        return false;
    }
    if (!exists) {
        QSqlQuery create(db);
        if (!create.exec(QLatin1String(kCreateCache))) {
            cacheLog()->error("Unable to create table pnt_dl table:  %1", create.lastError().text());
            return false;
        }
        // A failed index is only logged: lookups by pnc_queueid find the same rows without it, by
        // scanning the table.
        QSqlQuery index(db);
        if (!index.exec(QLatin1String(kCreateCacheIndex)))
            cacheLog()->error("Unable to create index on pnt_dlcache");
    }
    // removeSyncDownloads filters on pnc_type, so a table without that column must get it before
    // init goes on.
    addColumnIfMissing(QStringLiteral("pnt_cache"), QStringLiteral("pnc_type"), db);
    addColumnIfMissing(QStringLiteral("pnt_cache"), QStringLiteral("pnc_owner"), db);
    return true;
}

bool PDownloadCache::upgrade()
{
    for (const char *column : {"pnc_localpath", "pnc_folderid", "pnc_prevts"}) {
        const QSqlError error = addColumnIfMissing(QStringLiteral("pnt_cache"), QLatin1String(column), m_file.db());
        if (error.type() != QSqlError::NoError) {
            cacheLog()->error(QStringLiteral("Error adding column %1 to table pnt_cache %2"), column, error.text());
            return false;
        }
    }
    return true;
}

bool PDownloadCache::removeSyncDownloads()
{
    QSqlQuery query = m_file.prepare(QStringLiteral("DELETE FROM pnt_cache WHERE pnc_type = :type"));
    query.bindValue(QStringLiteral(":type"), downloadTypeToString(SyncDownload));
    return m_file.exec(query, QStringLiteral("Unable to clear sync downloads from cache during load - %1"));
}

bool PDownloadCache::addToCache(const PDLq &record)
{
    QSqlQuery query = m_file.prepare(QStringLiteral(
        "INSERT INTO pnt_cache (pnc_remotepath, pnc_remotesize, pnc_relativepath, pnc_localpath, pnc_created, "
        "pnc_modified, pnc_status, pnc_checksum, pnc_revision, pnc_queueid, pnc_folderid, pnc_type, pnc_prevts, "
        "pnc_owner )values(:remotepath, :remotesize, :relativepath, :localpath, :created, :modified, :status, "
        ":checksum, :revision, :queueid, :folderid, :type, :prevts, :owner )"));
    // Fills the placeholders this insert shares with the queue database; the three bound below are
    // the rest. A record without a captured timestamp stores 0 in pnc_prevts. The local size is
    // not staged, as the table has no column for it.
    bindRecordFields(query, record);
    query.bindValue(QStringLiteral(":folderid"), record.folderId());
    query.bindValue(QStringLiteral(":prevts"), record.previousTimestamp());
    query.bindValue(QStringLiteral(":owner"), record.owner().toString());
    return m_file.exec(query, QStringLiteral("Could not insert dlq %1"));
}

PDLq PDownloadCache::getFromCache(const QString &queueId, bool *error)
{
    *error = false;
    // Without ORDER BY the choice among several staged files is up to SQLite. The row stays, so a
    // caller that wants the next file must drop this one first.
    QSqlQuery query = m_file.prepare(QStringLiteral("SELECT * FROM pnt_cache where pnc_queueid = :queueid limit 1"));
    query.bindValue(QStringLiteral(":queueid"), queueId);
    if (!m_file.exec(query, QStringLiteral("Unable to getFromCache %1"))) {
        *error = true;
        return PDLq();
    }
    if (!query.next())
        return PDLq();
    return PDLq(UserDownload, query.record());
}

bool PDownloadCache::dropFromCache(const PDLq &record)
{
    // Needs a record that came from getFromCache. One that was never stored has id 0, which
    // matches no row as the ids start at 1, and the call still returns true because deleting
    // nothing is no SQL error.
    QSqlQuery query = m_file.prepare(QStringLiteral("DELETE FROM pnt_cache where pnc_id = :dbid"));
    query.bindValue(QStringLiteral(":dbid"), record.id());
    return m_file.exec(query, QStringLiteral("Unable to dropFromCache %1"));
}

bool PDownloadCache::dropCache(const QString &queueId)
{
    QSqlQuery query = m_file.prepare(QStringLiteral("DELETE FROM pnt_cache where pnc_queueid = :queueid"));
    query.bindValue(QStringLiteral(":queueid"), queueId);
    if (query.exec())
        return true;
    cacheLog()->error("Unable to dropCache %1 %2", queueId, query.lastError().text());
    return false;
}

qint64 PDownloadCache::countInCache(const QString &queueId)
{
    QSqlQuery query = m_file.prepare(QStringLiteral("SELECT COUNT(1) FROM pnt_cache where pnc_queueid = :queueid"));
    query.bindValue(QStringLiteral(":queueid"), queueId);
    // Failure gives -1 because 0 is a real answer: a queue with nothing staged.
    if (!m_file.exec(query, QStringLiteral("Unable to getFromCache %1")))
        return -1;
    return query.next() ? query.value(0).toLongLong() : 0;
}

}
