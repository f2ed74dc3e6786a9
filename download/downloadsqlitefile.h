// One SQLite file of the download engine (db/dlq.db or db/dlc.db) under a connection name of
// its own: the open steps both files share, the statement helpers and the unload.
//
// Owned by its store (PDownloadDatabase, PDownloadCache) and used only on the thread that
// opened it, the engine thread: Qt refuses a connection used from another thread.
#pragma once

#include "pdlq.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>

namespace plog {
class Logger;
}

namespace PDownload {

// Binds the placeholders that every stored form of a record has: :remotepath, :remotesize,
// :localpath, :relativepath, :created, :modified, :status, :checksum, :revision, :queueid and
// :type (status and type by name).
void bindRecordFields(QSqlQuery &query, const PDLq &record);

class DownloadSqliteFile
{
public:
    // `fileName` is below the data folder's "db" folder.
    DownloadSqliteFile(const char *connectionName, const char *fileName, plog::Logger *log);
    ~DownloadSqliteFile();
    DownloadSqliteFile(const DownloadSqliteFile &) = delete;
    DownloadSqliteFile &operator=(const DownloadSqliteFile &) = delete;

    void setDataFolder(const QString &folder) { m_dataFolder = folder; }
    QString dataFolder() const { return m_dataFolder; }
    QString path() const;

    // Adds the connection and opens the file; when a transaction can be begun, runs the
    // schema step inside it (rolled back with "Error while initializing the download cache"
    // when it fails). False with a fatal line when the driver, transactions or the file
    // are missing.
    bool open(const std::function<bool()> &schemaStep);
    // Closes the connection and gives up its name, so that a later open starts afresh.
    void close();
    bool isOpen() const { return m_db.isOpen(); }

    QSqlDatabase &db() { return m_db; }
    QSqlQuery prepare(const QString &sql);
    // Runs a prepared statement; on failure logs `format` at error level with the SQL error
    // text as %1.
    bool exec(QSqlQuery &query, const QString &format);
    // "PRAGMA synchronous=OFF": the files are a cache of work that a restart can redo.
    bool turnOffSynchronous();

private:
    const char *m_connectionName;
    const char *m_fileName;
    plog::Logger *m_log;
    QString m_dataFolder;
    QSqlDatabase m_db;
};

}
