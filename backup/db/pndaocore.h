// The machinery under PNDAO: its one mutex, the transaction a thread may hold across several
// locked calls, one SQLite connection per thread, and statements prepared once per
// connection and reused. Private to the backup database.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <memory>

namespace PNDAOCore {

// How long a connection waits for a lock held by another connection of the same file before
// a statement fails; only another process (or a thread ending mid-transaction) can hold one,
// since the mutex serialises this process's statements.
constexpr int kBusyTimeoutMs = 5000;
// How long a statement waits for another thread's transaction (a scan writes one folder per
// transaction, so this is only reached when the owner forgot to end it).
constexpr int kTransactionWaitMs = 60000;

// Holds the DAO mutex. While another thread holds an open transaction, waits until that
// transaction ends, so statements of other threads never land inside it.
class Lock
{
public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// With the mutex held: whether the calling thread holds the open transaction, and marking it.
bool ownsTransaction();
void setTransactionOwned(bool owned);
// Before a transaction begins: lets every thread that the last one held back run first.
void waitForTurnToBegin();

// With the mutex held. Connections open on first use in each thread once allowed (init),
// until closeAllConnections (unload, or a failed init).
void allowConnections(const QString &databaseFile);
void closeAllConnections();
// The calling thread's connection, opened on first use; an invalid handle when none may be
// opened. `registerOnly` adds it without opening it, for init to check each step itself.
QSqlDatabase threadConnection(bool registerOnly = false);
// The settings every connection runs with; set on a connection outside any transaction.
void applyConnectionPragmas(const QSqlDatabase &db);
// Drops the prepared statements of the calling thread's connection (after schema changes).
void clearStatementCache();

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

}
