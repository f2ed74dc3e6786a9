#include "pndaocore.h"

#include "plog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

namespace PNDAOCore {

plog::Logger *dbLog()
{
    static auto *log = plog::logger("Database");
    return log;
}

namespace {

struct ThreadConnection;

QMutex s_mutex;
// Signalled when a transaction ends and when the threads it held back have had their turn.
QWaitCondition s_changed;
Qt::HANDLE s_transactionOwner = nullptr;
// Threads held back by the open transaction, and those of them woken by its end that have
// not had their turn yet: the next transaction waits for them, so that a scan writing one
// folder after another cannot keep the other threads out for the whole scan.
int s_waiting = 0;
int s_turnsLeft = 0;
// Since the open transaction began or last yielded.
QElapsedTimer s_sliceClock;

void endOwnership()
{
    s_transactionOwner = nullptr;
    s_turnsLeft = s_waiting;
    s_changed.wakeAll();
}

// With the mutex held: waits while another thread holds the open transaction. False when
// the wait ran out.
bool waitWhileOwned(const QDeadlineTimer &deadline)
{
    const Qt::HANDLE self = QThread::currentThreadId();
    bool waited = false;
    bool inTime = true;
    while (s_transactionOwner && s_transactionOwner != self) {
        ++s_waiting;
        inTime = s_changed.wait(&s_mutex, deadline);
        --s_waiting;
        waited = true;
        if (!inTime) {
            // A transaction left open for this long is a fault of its owner; going on lets
            // this statement fail on SQLite's lock instead of stopping this thread for good.
            dbLog()->error(QStringLiteral("Another thread's transaction stayed open for %1 ms"), kTransactionWaitMs);
            break;
        }
    }
    if (waited && s_turnsLeft > 0 && --s_turnsLeft == 0)
        s_changed.wakeAll();
    return inTime;
}

bool s_allowed = false;
// The owner's commit runs without the mutex held.
bool s_committing = false;
bool s_readsBesideTransactions = false;
QString s_databaseFile;
// Bumped whenever every connection is closed, so that a thread's remembered connection from
// before is known to be gone.
quint64 s_generation = 1;
quint64 s_serial = 0;
QList<ThreadConnection *> s_connections;

void releaseThreadConnection();

// The calling thread's connection; its destructor runs when the thread ends and closes it.
struct ThreadSlot
{
    ThreadConnection *connection = nullptr;
    quint64 generation = 0;
    ~ThreadSlot() { releaseThreadConnection(); }
};
thread_local ThreadSlot t_slot;

}

struct Statement::Cached
{
    explicit Cached(const QSqlDatabase &db) : query(db) {}
    QSqlQuery query;
    bool busy = false;
};

namespace {

struct ThreadConnection
{
    QString name;
    Qt::HANDLE thread = nullptr;
    QMetaObject::Connection threadFinished;
    QSqlDatabase db;
    QHash<QString, Statement::Cached *> statements;

    void dropStatements()
    {
        qDeleteAll(statements);
        statements.clear();
    }
};

void closeConnection(ThreadConnection *connection)
{
    QObject::disconnect(connection->threadFinished);
    connection->dropStatements();
    if (connection->thread == s_transactionOwner && connection->db.isOpen()) {
        // The thread ends (or the store closes) inside its transaction: undo it rather than
        // keep every other thread waiting for an end that cannot come.
        connection->db.rollback();
    }
    if (connection->thread == s_transactionOwner)
        endOwnership();
    connection->db.close();
    connection->db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection->name);
    delete connection;
}

ThreadConnection *currentConnection()
{
    if (t_slot.generation != s_generation)
        t_slot.connection = nullptr;
    return t_slot.connection;
}

void releaseThreadConnection()
{
    QMutexLocker locker(&s_mutex);
    ThreadConnection *connection = currentConnection();
    if (!connection)
        return;
    s_connections.removeOne(connection);
    t_slot.connection = nullptr;
    closeConnection(connection);
}

QString threadLabel()
{
    QThread *thread = QThread::currentThread();
    QString label = thread ? thread->objectName() : QString();
    if (label.isEmpty())
        label = QStringLiteral("thread");
    return label + QLatin1Char('-') + QString::number(quintptr(QThread::currentThreadId()), 16);
}

}

bool runCommit(Statement &commit)
{
    if (!ownsTransaction())
        return commit.exec();
    // Its own connection is all the commit touches: other threads' reads go on meanwhile
    // (their writes still wait, as the transaction is still this thread's), and the close of
    // every connection waits for it.
    s_committing = true;
    s_mutex.unlock();
    const bool committed = commit.exec();
    s_mutex.lock();
    s_committing = false;
    s_changed.wakeAll();
    return committed;
}

bool yieldTransaction()
{
    Statement commit(QStringLiteral("COMMIT"));
    if (!runCommit(commit)) {
        // Keep the transaction whole; the waiters come in at its end.
        dbLog()->warn(QStringLiteral("Could not commit a slice of the transaction: %1"), commit.errorText());
        s_sliceClock.restart();
        return false;
    }
    endOwnership();
    waitForTurnToBegin();
    Statement begin(QStringLiteral("BEGIN TRANSACTION"));
    if (!begin.exec()) {
        // The owner's end of the transaction reports the failure.
        dbLog()->error(QStringLiteral("Could not begin the next slice of the transaction: %1"), begin.errorText());
        return true;
    }
    setTransactionOwned(true);
    return true;
}

Lock::Lock(Kind kind)
{
    s_mutex.lock();
    if (kind == Write || !s_readsBesideTransactions)
        waitWhileOwned(QDeadlineTimer(kTransactionWaitMs));
    if (s_waiting > 0 && ownsTransaction() && s_sliceClock.elapsed() >= kTransactionSliceMs)
        yieldTransaction();
}

Lock::~Lock()
{
    s_mutex.unlock();
}

bool ownsTransaction()
{
    return s_transactionOwner && s_transactionOwner == QThread::currentThreadId();
}

void setTransactionOwned(bool owned)
{
    if (owned) {
        s_transactionOwner = QThread::currentThreadId();
        s_sliceClock.start();
    }
    else if (ownsTransaction())
        endOwnership();
}

void waitForTurnToBegin()
{
    const Qt::HANDLE self = QThread::currentThreadId();
    QDeadlineTimer deadline(kTransactionWaitMs);
    for (;;) {
        if (s_transactionOwner && s_transactionOwner != self) {
            if (!waitWhileOwned(deadline))
                return;
        } else if (s_turnsLeft > 0) {
            if (!s_changed.wait(&s_mutex, deadline)) {
                s_turnsLeft = 0;
                return;
            }
        } else {
            return;
        }
    }
}

void allowConnections(const QString &databaseFile)
{
    s_databaseFile = databaseFile;
    s_allowed = true;
}

void setReadsBesideTransactions(bool allowed)
{
    s_readsBesideTransactions = allowed;
}

void releaseCacheMemory()
{
    if (ThreadConnection *connection = currentConnection()) {
        QSqlQuery shrink(connection->db);
        shrink.exec(QStringLiteral("PRAGMA shrink_memory"));
    }
}

void closeAllConnections()
{
    while (s_committing)
        s_changed.wait(&s_mutex);
    s_allowed = false;
    s_readsBesideTransactions = false;
    const QList<ThreadConnection *> connections = s_connections;
    s_connections.clear();
    for (ThreadConnection *connection : connections)
        closeConnection(connection);
    ++s_generation;
    t_slot.connection = nullptr;
}

QSqlDatabase threadConnection(bool registerOnly)
{
    if (ThreadConnection *existing = currentConnection())
        return existing->db;
    if (!s_allowed)
        return QSqlDatabase();
    auto *connection = new ThreadConnection;
    connection->name = QStringLiteral("PNDAO/%1/%2").arg(threadLabel()).arg(++s_serial);
    connection->thread = QThread::currentThreadId();
    connection->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection->name);
    connection->db.setDatabaseName(s_databaseFile);
    connection->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    s_connections.append(connection);
    t_slot.connection = connection;
    t_slot.generation = s_generation;
    // A QThread is seen as finished before its thread-local data goes: close the connection
    // while the thread still runs, so that whoever waits for the thread finds it closed.
    QThread *thread = QThread::currentThread();
    if (thread && QCoreApplication::instance() && thread != QCoreApplication::instance()->thread())
        connection->threadFinished = QObject::connect(thread, &QThread::finished, [] { releaseThreadConnection(); });
    if (!registerOnly && connection->db.isValid() && connection->db.open())
        applyConnectionPragmas(connection->db);
    return connection->db;
}

void applyConnectionPragmas(const QSqlDatabase &db)
{
    // The store runs unsynchronised for the whole run, on every connection.
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    // A scan inserts under two keys of random order (the path digests of pnt_fl and pnt_flq):
    // with SQLite's 2 MB cache their index pages keep going out and coming back, and dirty
    // ones are spilled into the log before the commit. 16 MB holds both for 100,000 files; the
    // cache grows only as far as a connection needs.
    pragma.exec(QStringLiteral("PRAGMA cache_size=-%1").arg(kCacheKib));
}

void clearStatementCache()
{
    if (ThreadConnection *connection = currentConnection())
        connection->dropStatements();
}

Statement::Statement(const QString &sql, bool reuse)
{
    ThreadConnection *connection = currentConnection();
    if (!connection) {
        const QSqlDatabase db = threadConnection();
        connection = currentConnection();
        if (!connection || !db.isValid())
            return;
    }
    if (reuse) {
        Cached *cached = connection->statements.value(sql);
        if (cached && !cached->busy) {
            m_cached = cached;
            m_cached->busy = true;
            m_query = &m_cached->query;
            m_prepared = true;
            return;
        }
        if (!cached) {
            cached = new Cached(connection->db);
            cached->query.setForwardOnly(true);
            if (cached->query.prepare(sql)) {
                connection->statements.insert(sql, cached);
                m_cached = cached;
                m_cached->busy = true;
                m_query = &m_cached->query;
                m_prepared = true;
                return;
            }
            // Keep the failed query for its error text; it is not cached.
            m_own.reset(new QSqlQuery(cached->query));
            delete cached;
            m_query = m_own.get();
            return;
        }
    }
    // Not reused, or the cached one is in use further up this thread's stack.
    m_own.reset(new QSqlQuery(connection->db));
    m_own->setForwardOnly(true);
    m_prepared = m_own->prepare(sql);
    m_query = m_own.get();
}

Statement::~Statement()
{
    if (m_query)
        m_query->finish();
    if (m_cached)
        m_cached->busy = false;
}

void Statement::bind(const char *placeholder, const QVariant &value)
{
    if (m_query && m_prepared)
        m_query->bindValue(QLatin1String(placeholder), value);
}

void Statement::bind(Bindings values)
{
    for (const auto &value : values)
        bind(value.first, value.second);
}

bool Statement::exec()
{
    if (!m_query || !m_prepared)
        return false;
    return m_query->exec();
}

QString Statement::errorText() const
{
    if (!m_query)
        return QStringLiteral("Database not open");
    return m_query->lastError().text();
}

bool execOrLog(Statement &q, const char *errorFormat)
{
    if (q.exec())
        return true;
    dbLog()->error(QString::fromLatin1(errorFormat), q.errorText());
    return false;
}

bool execOrLog(const QString &sql, Bindings values, const char *errorFormat)
{
    Statement q(sql);
    q.bind(values);
    return execOrLog(q, errorFormat);
}

bool readColumn(const QSqlRecord &record, const char *alias, QVariant *value)
{
    int index = record.indexOf(QLatin1String(alias));
    if (index < 0)
        index = record.indexOf(QLatin1String("pnc_") + QLatin1String(alias));
    if (index < 0)
        return false;
    *value = record.value(index);
    return true;
}

}
