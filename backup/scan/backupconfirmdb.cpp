/*
 * Keeps folder entries and file records in a SQLite file reached through one named Qt connection.
 * The public operations that touch the database hand a lambda to onOwnThread, which runs it on the
 * object's thread while the caller waits, so m_db and m_errorText are used from one thread at a
 * time. open() must succeed before statements can run; it also creates the tables that are not
 * there yet. Statement failures pass through fail(), which stores the reason. The slots addFiles,
 * clearFilesAndAnswer and lookupPathsAndAnswer must already run on that thread and reply with
 * signals.
 */
#include "backupconfirmdb.h"

#include "sqliteschema.h"

#include "plog.h"

#include <QDebug>
#include <QMetaObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>

namespace {

auto *bcdbLog = plog::logger("BCDB");

// pnc_mplid has no uniqueness constraint, so the table itself does not stop two rows for one
// folder; entryForMountpoint takes the first it gets.
const char kCreateEntries[] = "CREATE TABLE pnt_mpls (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, "
                              "pnc_mplid INTEGER, pnc_name, pnc_path, pnc_state, pnc_stats )";
// pnc_path may repeat as well. A lookup then answers from the first row returned.
const char kCreateFiles[] = "CREATE TABLE pnt_files (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, "
                            "pnc_mplid INTEGER, pnc_size INTEGER, pnc_deleted, pnc_path, pnc_checksum )";
// Lookups filter on pnc_path alone; without the index each of them would scan the whole table.
const char kCreateFileIndex[] = "CREATE INDEX pnt_file_path_index ON pnt_files (pnc_path)";

}

// The file name starts with a slash, so the folder "/data" gives "/data/db/bcmp.db". SQLite
// creates a missing file but not a missing directory, so the db folder has to exist before open().
BackupConfirmDb::BackupConfirmDb(const QString &dataFolder, QObject *parent)
    : QObject(parent), m_filePath(dataFolder + QLatin1String(kFileName))
{
    // Queued signals and slots copy their arguments through the meta-type system. Without these
    // registrations, addFiles and pathsLookedUp could not be delivered across threads.
    qRegisterMetaType<ConfirmFile>("ConfirmFile");
    qRegisterMetaType<QList<ConfirmFile>>("QList<ConfirmFile>");
    qRegisterMetaType<QVector<int>>("QVector<int>");
}

BackupConfirmDb::~BackupConfirmDb()
{
    // The owner closes the connection on this object's thread before it lets the thread end;
    // a connection still open here belongs to the destroying thread.
    if (m_open && QThread::currentThread() == thread())
        closeHere();
    bcdbLog->trace("Shutting down");
}

void BackupConfirmDb::onOwnThread(const std::function<void()> &work) const
{
    // A blocking queued call to the current thread would deadlock, so work runs directly here.
    // This also lets operations nest: addFiles calls beginTransaction, which comes back through
    // this function.
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    Q_ASSERT(thread()->isRunning());
    // The caller is held until work has returned, which is why the lambdas may capture its local
    // variables and arguments by reference.
    const bool posted = QMetaObject::invokeMethod(const_cast<BackupConfirmDb *>(this), work,
                                                  Qt::BlockingQueuedConnection);
    Q_ASSERT(posted);
    Q_UNUSED(posted);
}

// Returning false lets callers write `q.exec() || fail(...)` as their result. A later success does
// not clear the text, so it only has meaning right after an operation that failed.
bool BackupConfirmDb::fail(const QString &text)
{
    m_errorText = text;
    return false;
}

bool BackupConfirmDb::open()
{
    bool ok = false;
    onOwnThread([this, &ok] { ok = openHere(); });
    return ok;
}

bool BackupConfirmDb::isOpen() const
{
    bool open = false;
    onOwnThread([this, &open] { open = m_open; });
    return open;
}

// Must run on the object's thread, because a Qt SQL connection may only be used by the thread that
// created it. m_open is set last, so isOpen() stays false when any required step fails.
bool BackupConfirmDb::openHere()
{
    if (m_open)
        return true;
    bcdbLog->trace("Loading %1", m_filePath);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kConnectionName));
    if (!m_db.isValid())
        return fail(QStringLiteral("Invalid database"));
    m_db.setDatabaseName(m_filePath);
    if (!m_db.open())
        return fail(QStringLiteral("Unable to open database"));
    // Before any table exists: once a file holds tables, SQLite ignores a change of the mode.
    QSqlQuery vacuum(m_db);
    // A failure here is only logged; the store works without the setting.
    if (!vacuum.exec(QStringLiteral("PRAGMA auto_vacuum = 2")))
        bcdbLog->trace("auto vacuum not enabled... %1", vacuum.lastError().text());

    bool error = false;
    if (!tableExists(QStringLiteral("pnt_mpls"), m_db, &error)) {
        if (error)
            return fail(QStringLiteral("Error verifying BCDB"));
        QSqlQuery create(m_db);
        if (!create.exec(QLatin1String(kCreateEntries)))
            return fail(create.lastError().text());
    }
    // The first check reads the flag only when the table was not found, so it is cleared here to
    // keep an old value from failing the second check.
    error = false;
    const bool hasFiles = tableExists(QStringLiteral("pnt_files"), m_db, &error);
    // A check that cannot tell is a failure too: the comparison needs the table.
    if (error)
        return fail(QStringLiteral("Error verifying BCDB"));
    if (!hasFiles) {
        QSqlQuery create(m_db);
        if (!create.exec(QLatin1String(kCreateFiles)))
            return fail(create.lastError().text());
        if (!create.exec(QLatin1String(kCreateFileIndex)))
            return fail(create.lastError().text());
    }
    m_open = true;
    bcdbLog->trace("Loaded %1", m_filePath);
    return true;
}

bool BackupConfirmDb::close()
{
    onOwnThread([this] { closeHere(); });
    return true;
}

// The order matters: removeDatabase() expects no QSqlDatabase object to refer to the connection
// any more, so m_db is replaced by an empty one first. The checks let this run after a failed open
// or a second time.
void BackupConfirmDb::closeHere()
{
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(QLatin1String(kConnectionName)))
        QSqlDatabase::removeDatabase(QLatin1String(kConnectionName));
    m_open = false;
}

// For statements without bound values. The query lives inside the lambda and is therefore
// destroyed on the database's thread, before a later close.
bool BackupConfirmDb::execute(const QString &sql)
{
    bool ok = false;
    onOwnThread([this, &ok, &sql] {
        QSqlQuery q(m_db);
        ok = q.exec(sql) || fail(q.lastError().text());
    });
    return ok;
}

// Removes the rows but keeps the table and its index, so a following lookup answers Absent rather
// than LookupFailed.
bool BackupConfirmDb::clearFiles()
{
    return execute(QStringLiteral("DELETE FROM pnt_files"));
}

void BackupConfirmDb::clearFilesAndAnswer()
{
    Q_ASSERT(QThread::currentThread() == thread());
    emit filesCleared(clearFiles());
}

// SQLite does not nest transactions: a second begin before endTransaction() fails and returns
// false.
bool BackupConfirmDb::beginTransaction()
{
    return execute(QStringLiteral("BEGIN TRANSACTION"));
}

bool BackupConfirmDb::endTransaction()
{
    const bool ok = execute(QStringLiteral("END TRANSACTION"));
    if (!ok)
        bcdbLog->warn("Unable to end transaction");
    return ok;
}

QList<PFTP::BackupConfirmEntry> BackupConfirmDb::entries()
{
    QList<PFTP::BackupConfirmEntry> found;
    onOwnThread([this, &found] {
        QSqlQuery q(m_db);
        // An empty list can mean no rows or a failed query; only the latter sets the error text.
        if (!q.exec(QStringLiteral("SELECT * FROM pnt_mpls"))) {
            fail(q.lastError().text());
            return;
        }
        while (q.next())
            found << PFTP::BackupConfirmEntry(q.record());
    });
    return found;
}

PFTP::BackupConfirmEntry BackupConfirmDb::entryForMountpoint(int mountpointId)
{
    PFTP::BackupConfirmEntry entry;
    onOwnThread([this, &entry, mountpointId] {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT * FROM pnt_mpls WHERE pnc_mplid = :mpl"));
        q.bindValue(QStringLiteral(":mpl"), mountpointId);
        if (!q.exec()) {
            fail(q.lastError().text());
            // The reason is copied into the entry, because its state is "INVALID" both for a
            // failed query and for a folder without a row.
            entry.errorText = m_errorText;
            return;
        }
        if (q.next())
            entry = PFTP::BackupConfirmEntry(q.record());
    });
    return entry;
}

// :mplid, :name, :path, :state and :stats of an entry's row.
static void bindEntry(QSqlQuery &q, const PFTP::BackupConfirmEntry &entry)
{
    // These placeholder names must appear in both the INSERT and the UPDATE. The row id is bound
    // separately by the UPDATE, and the entry's errorText is not stored.
    q.bindValue(QStringLiteral(":mplid"), entry.mountpointId);
    q.bindValue(QStringLiteral(":name"), entry.name);
    q.bindValue(QStringLiteral(":path"), entry.path);
    q.bindValue(QStringLiteral(":state"), entry.state);
    q.bindValue(QStringLiteral(":stats"), entry.stats.toText());
}

bool BackupConfirmDb::insertEntry(PFTP::BackupConfirmEntry &entry)
{
    bool ok = false;
    onOwnThread([this, &ok, &entry] {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("INSERT INTO pnt_mpls (pnc_mplid, pnc_name, pnc_path, pnc_state, pnc_stats )"
                                 "values(:mplid, :name, :path, :state, :stats )"));
        bindEntry(q, entry);
        ok = q.exec() || fail(q.lastError().text());
        // Later updateEntry and removeEntry calls find the row by this id, so the caller has to
        // keep the modified entry. On failure the old id stays.
        if (ok)
            entry.rowId = q.lastInsertId().toInt();
    });
    return ok;
}

bool BackupConfirmDb::updateEntry(const PFTP::BackupConfirmEntry &entry)
{
    bool ok = false;
    onOwnThread([this, &ok, &entry] {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("UPDATE pnt_mpls SET pnc_mplid = :mplid, pnc_name = :name, pnc_path = :path, "
                                 "pnc_state = :state, pnc_stats = :stats WHERE pnc_id = :id"));
        bindEntry(q, entry);
        q.bindValue(QStringLiteral(":id"), entry.rowId);
        if (!q.exec()) {
            fail(q.lastError().text());
            qDebug() << "dbid" << entry.rowId << "mplid" << entry.mountpointId << "name" << entry.name << "path"
                     << entry.path << "stats" << entry.stats.toText() << q.lastQuery();
            return;
        }
        // SQLite counts a matched row even if its values stay the same, so saving an unchanged
        // entry succeeds. As pnc_id is the primary key the count is 1 or 0, and 0 means the row is
        // gone or was never inserted.
        ok = q.numRowsAffected() == 1 || fail(QStringLiteral("No such mp"));
    });
    return ok;
}

bool BackupConfirmDb::removeEntry(const PFTP::BackupConfirmEntry &entry)
{
    bool ok = false;
    onOwnThread([this, &ok, &entry] {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("DELETE FROM pnt_mpls WHERE pnc_id = :id"));
        q.bindValue(QStringLiteral(":id"), entry.rowId);
        // Deleting an id that has no row is still a success; unlike updateEntry, the number of
        // affected rows is not looked at.
        ok = q.exec() || fail(q.lastError().text());
    });
    return ok;
}

// Prepares the statement anew for every call. addFiles prepares it once and reuses it for the
// whole batch.
bool BackupConfirmDb::insertFile(const ConfirmFile &file, int batch)
{
    bool ok = false;
    onOwnThread([this, &ok, &file, batch] {
        QSqlQuery q(m_db);
        ok = prepareFileInsert(q) && insertPrepared(q, file, batch);
    });
    return ok;
}

bool BackupConfirmDb::prepareFileInsert(QSqlQuery &q)
{
    return q.prepare(QStringLiteral("INSERT INTO pnt_files (pnc_mplid, pnc_size, pnc_deleted, pnc_path, pnc_checksum )"
                                    "values(:mplid, :size, :deleted, :path, :checksum )"))
        || fail(q.lastError().text());
}

// Expects a query that prepareFileInsert has prepared. Every placeholder is bound again, so no
// value of the previous file carries over.
bool BackupConfirmDb::insertPrepared(QSqlQuery &q, const ConfirmFile &file, int batch)
{
    // The pnc_mplid column receives the batch number given by the caller; ConfirmFile itself has
    // no such value.
    q.bindValue(QStringLiteral(":mplid"), batch);
    q.bindValue(QStringLiteral(":size"), file.size);
    q.bindValue(QStringLiteral(":deleted"), file.deleted);
    q.bindValue(QStringLiteral(":path"), file.path);
    q.bindValue(QStringLiteral(":checksum"), file.checksum);
    return q.exec() || fail(q.lastError().text());
}

bool BackupConfirmDb::prepareLookup(QSqlQuery &q)
{
    return q.prepare(QStringLiteral("SELECT pnc_deleted FROM pnt_files WHERE pnc_path = :path"))
        || fail(q.lastError().text());
}

// Expects a query from prepareLookup and may be called on it repeatedly. A path whose row has
// pnc_deleted 1 gives PresentDeleted, one with 0 gives Present, and a path without a row gives
// Absent.
BackupConfirmDb::Lookup BackupConfirmDb::lookupPrepared(QSqlQuery &q, const QString &remotePath)
{
    q.bindValue(QStringLiteral(":path"), remotePath);
    if (!q.exec()) {
        fail(q.lastError().text());
        return LookupFailed;
    }
    // The first row decides.
    const Lookup answer = !q.next() ? Absent : q.value(0).toBool() ? PresentDeleted : Present;
    // Ends the read before the query is bound again or a write follows. The value has to be taken
    // before this, since finish() discards the row.
    q.finish();
    return answer;
}

BackupConfirmDb::Lookup BackupConfirmDb::lookupPath(const QString &remotePath)
{
    Lookup answer = LookupFailed;
    onOwnThread([this, &answer, &remotePath] {
        QSqlQuery q(m_db);
        if (prepareLookup(q))
            answer = lookupPrepared(q, remotePath);
    });
    return answer;
}

QVector<int> BackupConfirmDb::lookupPaths(const QStringList &remotePaths)
{
    QVector<int> answers;
    onOwnThread([this, &answers, &remotePaths] {
        QSqlQuery q(m_db);
        // If preparing fails, each path still gets LookupFailed, so the answers keep the length
        // and order of the paths. A present, a deleted and an unknown path give 1, 2, 3.
        const bool prepared = prepareLookup(q);
        answers.reserve(remotePaths.size());
        for (const QString &path : remotePaths)
            answers << (prepared ? lookupPrepared(q, path) : LookupFailed);
    });
    return answers;
}

// The arguments are taken by value because a queued call outlives the caller's own variables. The
// ticket goes back unchanged, so replies can be matched to requests.
void BackupConfirmDb::lookupPathsAndAnswer(QStringList remotePaths, quint64 ticket)
{
    Q_ASSERT(QThread::currentThread() == thread());
    emit pathsLookedUp(ticket, lookupPaths(remotePaths));
}

QString BackupConfirmDb::errorText() const
{
    QString text;
    onOwnThread([this, &text] { text = m_errorText; });
    return text;
}

void BackupConfirmDb::addFiles(QList<ConfirmFile> files, int batch)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // This is false when a transaction is already open, for instance one begun by the caller. The
    // rows then join it, and it is left for whoever began it to end.
    const bool began = beginTransaction();
    QSqlQuery q(m_db);
    const bool prepared = prepareFileInsert(q);
    for (const ConfirmFile &file : qAsConst(files)) {
        if (!prepared || !insertPrepared(q, file, batch))
            bcdbLog->error("Unable to add cf %1", m_errorText);
    }
    q.finish();
    if (began)
        endTransaction();
    // Sent after the transaction has ended, so a receiver can look up the stored rows at once. The
    // signal carries no verdict on the inserts.
    emit added(batch);
}
