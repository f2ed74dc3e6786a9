/*
 * Opens, uses and unloads one named SQLite connection. open() registers the name, checks the
 * driver, opens the file and runs the caller's schema step; prepare() and exec() then serve the
 * statements, and close() undoes the registration. Failed opens go through close() too, so the
 * object can be opened again.
 */
#include "downloadsqlitefile.h"

#include "plog.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>

namespace PDownload {

// The query must already be prepared, since preparing it again drops its bindings. Columns beyond
// these eleven are the caller's to bind.
void bindRecordFields(QSqlQuery &query, const PDLq &record)
{
    query.bindValue(QStringLiteral(":remotepath"), record.remotePath());
    query.bindValue(QStringLiteral(":remotesize"), record.remoteSize());
    query.bindValue(QStringLiteral(":localpath"), record.localPath());
    query.bindValue(QStringLiteral(":relativepath"), record.relativePath());
    query.bindValue(QStringLiteral(":created"), record.created());
    query.bindValue(QStringLiteral(":modified"), record.modified());
    query.bindValue(QStringLiteral(":status"), downloadStatusToString(record.status()));
    query.bindValue(QStringLiteral(":checksum"), record.checksum());
    query.bindValue(QStringLiteral(":revision"), record.revision());
    query.bindValue(QStringLiteral(":queueid"), record.queueId());
    query.bindValue(QStringLiteral(":type"), downloadTypeToString(record.type()));
}

DownloadSqliteFile::DownloadSqliteFile(const char *connectionName, const char *fileName, plog::Logger *log)
    : m_connectionName(connectionName), m_fileName(fileName), m_log(log)
{
}

DownloadSqliteFile::~DownloadSqliteFile()
{
    close();
}

QString DownloadSqliteFile::path() const
{
    return m_dataFolder + QStringLiteral("/db/") + QLatin1String(m_fileName);
}

bool DownloadSqliteFile::open(const std::function<bool()> &schemaStep)
{
    const QString file = path();
    m_log->info("Loading %1", file);
    // The data folder is made at start-up; its "db" folder is the stores' own.
    if (QFileInfo(m_dataFolder).isDir())
        QDir(m_dataFolder).mkpath(QStringLiteral("db"));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(m_connectionName));
    // A failed open gives its connection name up again, so that a later open can use it.
    if (!m_db.isValid()) {
        m_log->fatal("Unable to load DB driver");
        close();
        return false;
    }
    // The driver answers this for itself, so it can be asked before a file is open.
    if (!m_db.driver()->hasFeature(QSqlDriver::Transactions)) {
        m_log->fatal("DB does not support transactions");
        close();
        return false;
    }
    m_db.setDatabaseName(file);
    if (!m_db.open()) {
        m_log->fatal("Unable to open DB");
        close();
        return false;
    }
    if (m_db.transaction()) {
        if (!schemaStep()) {
            m_log->error("Error while initializing the download cache");
            m_db.rollback();
            close();
            return false;
        }
        m_db.commit();
    }
    return true;
}

void DownloadSqliteFile::close()
{
    // A default-constructed database has an empty connection name, so a second close(), or one
    // without an open(), removes nothing.
    const bool added = !m_db.connectionName().isEmpty();
    m_db.close();
    // Qt wants no handle left when a name is removed; this member counts as one, so it is reset
    // first.
    m_db = QSqlDatabase();
    if (added)
        QSqlDatabase::removeDatabase(QLatin1String(m_connectionName));
}

QSqlQuery DownloadSqliteFile::prepare(const QString &sql)
{
    // The query holds on to the connection: let it go out of scope before close().
    QSqlQuery query(m_db);
    query.prepare(sql);
    return query;
}

bool DownloadSqliteFile::exec(QSqlQuery &query, const QString &format)
{
    if (query.exec())
        return true;
    m_log->error(format, query.lastError().text());
    return false;
}

bool DownloadSqliteFile::turnOffSynchronous()
{
    // SQLite refuses to change this setting inside a transaction, so call it after open() has
    // returned and not from the schema step.
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("PRAGMA synchronous=OFF")))
        return true;
    m_log->warn("Could not turn of synchronous %1", query.lastError().text());
    return false;
}

}
