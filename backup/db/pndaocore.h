// The machinery under PNDAO: its one mutex, the transaction a thread may hold across several
// locked calls, one SQLite connection per thread, statements prepared once per connection and
// reused, and the steps every statement of the store shares. Private to the backup database.
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <utility>

namespace plog {
class Logger;
}

namespace PNDAOCore {

// The store's one logger.
plog::Logger *dbLog();

// How long a connection waits for a lock held by another connection of the same file before
// a statement fails; only another process (or a thread ending mid-transaction) can hold one,
// since the mutex serialises this process's statements.
constexpr int kBusyTimeoutMs = 5000;
// How long a statement waits for another thread's transaction. The owner yields after each
// slice (below), so this last resort is only reached when the owner forgot to end it.
constexpr int kTransactionWaitMs = 60000;
// A transaction open this long, when a call of its owner finds other threads waiting, is
// committed and begun afresh after they have had their turn: a scan writing a folder of
// 100,000 files in one transaction keeps the GUI thread out for a slice, not for the folder.
constexpr int kTransactionSliceMs = 10;
// The page cache of each connection, at most.
constexpr int kCacheKib = 16384;

// Holds the DAO mutex. While another thread holds an open transaction, a write waits until
// that transaction ends or yields (SQLite has one writer: it would wait for the lock while
// holding the mutex the owner needs to commit). A read of the file with its write-ahead log
// does not wait: it reads the last commit on its own connection, so a scan's transaction does
// not keep the GUI thread's reads out. The owner's own Lock is where its transaction yields.
class Lock
{
public:
    enum Kind { Write, Read };
    explicit Lock(Kind kind = Write);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// With the mutex held: whether the calling thread holds the open transaction, and marking it.
bool ownsTransaction();
void setTransactionOwned(bool owned);
// Before a transaction begins: lets every thread that the last one held back run first.
void waitForTurnToBegin();
// In the owner's thread: commits the transaction so far, lets the threads waiting for it run
// their statements, and begins the next slice. False when the commit failed (the transaction
// then stays whole).
bool yieldTransaction();

// With the mutex held. Connections open on first use in each thread once allowed (init),
// until closeAllConnections (unload, or a failed init).
void allowConnections(const QString &databaseFile);
// Whether the file runs with its write-ahead log, so that reads need not wait for another
// thread's transaction; off until init says so, and again after closeAllConnections.
void setReadsBesideTransactions(bool allowed);
// Gives the calling thread's connection back the memory its page cache holds unused, as after
// a scan, which fills it.
void releaseCacheMemory();
void closeAllConnections();
// The calling thread's connection, opened on first use; an invalid handle when none may be
// opened. `registerOnly` adds it without opening it, for init to check each step itself.
QSqlDatabase threadConnection(bool registerOnly = false);
// The settings every connection runs with; set on a connection outside any transaction.
void applyConnectionPragmas(const QSqlDatabase &db);
// Drops the prepared statements of the calling thread's connection (after schema changes).
void clearStatementCache();

// Values for a statement's placeholders, by placeholder.
using Bindings = std::initializer_list<std::pair<const char *, QVariant>>;

// One statement on the calling thread's connection, prepared once per connection and reused;
// reset when it goes out of scope so that it holds no read lock afterwards. Must be used
// with the mutex held.
class Statement
{
public:
    struct Cached;

    explicit Statement(const QString &sql, bool reuse = true);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(const char *placeholder, const QVariant &value);
    void bind(Bindings values);
    bool exec();
    bool next() { return m_query && m_query->next(); }
    QVariant value(int index) const { return m_query ? m_query->value(index) : QVariant(); }
    QVariant value(const char *name) const { return m_query ? m_query->value(QLatin1String(name)) : QVariant(); }
    QSqlRecord record() const { return m_query ? m_query->record() : QSqlRecord(); }
    int numRowsAffected() const { return m_query ? m_query->numRowsAffected() : 0; }
    // The driver's text of the last failure, of the prepare or of the execution.
    QString errorText() const;

private:
    Cached *m_cached = nullptr;
    QSqlQuery *m_query = nullptr;
    std::unique_ptr<QSqlQuery> m_own;
    bool m_prepared = false;
};

// Runs the statement that ends a transaction. In the owner's thread the mutex is let go while
// it runs: committing a slice of a scan (and the checkpoint SQLite may add to it) takes tens
// of milliseconds, which other threads' reads need not wait for.
bool runCommit(Statement &commit);

// Runs a statement; on failure logs `errorFormat` with the driver's text as %1 and answers false.
bool execOrLog(Statement &q, const char *errorFormat);
bool execOrLog(const QString &sql, Bindings values, const char *errorFormat);

// The first row a statement selects, or an empty Record when there is none or the statement
// failed (logged as by execOrLog).
template <typename Record>
Record selectOne(const QString &sql, Bindings values, const char *errorFormat)
{
    Statement q(sql);
    q.bind(values);
    if (!execOrLog(q, errorFormat))
        return Record();
    return q.next() ? Record(q.record()) : Record();
}

// Every row a statement selects, in its order; none when it failed (logged as by execOrLog).
template <typename Record>
QList<Record> selectAll(const QString &sql, Bindings values, const char *errorFormat)
{
    QList<Record> rows;
    Statement q(sql);
    q.bind(values);
    if (!execOrLog(q, errorFormat))
        return rows;
    while (q.next())
        rows.append(Record(q.record()));
    return rows;
}

// A column of a record read under its alias, else under the table's own name for it
// ("pnc_" + alias); false when the record has neither.
bool readColumn(const QSqlRecord &record, const char *alias, QVariant *value);

}

// The store's sources name these unqualified.
using PNDAOCore::dbLog;
using PNDAOCore::Lock;
using PNDAOCore::Statement;
