#include "pndao.h"

#include "pndaocore.h"
#include "plog.h"

#include <QFile>
#include <QMetaType>
#include <QSqlDriver>
#include <QXmlStreamReader>

// The statements resource is compiled into this static library; nothing refers to it by
// symbol, so it is registered by hand before it is read.
static void initStatementsResource()
{
    Q_INIT_RESOURCE(sql);
}

namespace {

PNDAO *s_instance = nullptr;
QString s_dataFolder;
QString s_statementsFile = QString::fromLatin1(PNDAO::kStatementsResource);

}

PNDAO::PNDAO()
{
    qRegisterMetaType<PNMPL>("PNMPL");
    qRegisterMetaType<QList<PNMPL *>>("QList<PNMPL*>");
    qRegisterMetaType<PNFL>("PNFL");
    qRegisterMetaType<QList<PNFL>>("QList<PNFL>");
    qRegisterMetaType<PNFLq>("PNFLq");
    qRegisterMetaType<QList<PNFLq *>>("QList<PNFLq*>");
    qRegisterMetaType<PNDFolder>("PNDFolder");
    qRegisterMetaType<BackupConfirmDbFile>("BackupConfirmDbFile");
    qRegisterMetaType<QList<BackupConfirmDbFile>>("QList<BackupConfirmDbFile>");
    qRegisterMetaType<Pn::UploadError>("Pn::UploadError");
    qRegisterMetaType<QList<QPair<Pn::UploadError, QString>>>("QList<QPair<Pn::UploadError,QString> >");
}

PNDAO::~PNDAO() = default;

PNDAO *PNDAO::instance()
{
    Lock lock;
    if (!s_instance)
        s_instance = new PNDAO;
    return s_instance;
}

PNDAO *PNDAO::self()
{
    return s_instance;
}

QString PNDAO::sqlFor(const char *key)
{
    return s_instance ? s_instance->statements.value(QLatin1String(key)) : QString();
}

QString PNDAO::statement(const QString &key)
{
    return s_instance ? s_instance->statements.value(key) : QString();
}

void PNDAO::setDataFolder(const QString &dataFolder)
{
    Lock lock;
    s_dataFolder = dataFolder;
}

QString PNDAO::databaseFilePath()
{
    return s_dataFolder + QLatin1String(kDatabaseFile);
}

void PNDAO::setStatementsFile(const QString &fileName)
{
    Lock lock;
    s_statementsFile = fileName;
}

void PNDAO::failInit(InitError kind, const QString &text)
{
    if (!s_instance || s_instance->m_initError != InitError::None)
        return;
    s_instance->m_initError = kind;
    s_instance->m_initErrorText = text;
}

bool PNDAO::init()
{
    PNDAO *dao = instance();
    Lock lock;
    if (dao->initialised)
        return true;
    dao->m_initError = InitError::None;
    dao->m_initErrorText.clear();

    if (!loadStatements(s_statementsFile)) {
        dbLog()->fatal(QStringLiteral("Unable to load SQL statements"));
        failInit(InitError::Statements, QStringLiteral("Unable to load SQL statements"));
        return false;
    }
    if (!openDatabase()) {
        dbLog()->fatal(QStringLiteral("Unable to load database file"));
        failInit(InitError::Schema, QStringLiteral("Unable to load database file"));
        // Nothing stays open on a file that failed, so that a reset can replace it.
        PNDAOCore::closeAllConnections();
        return false;
    }
    if (!patchDatabase()) {
        dbLog()->fatal(QStringLiteral("Unable to perform database patches"));
        failInit(InitError::Patches, QStringLiteral("Unable to perform database patches"));
        PNDAOCore::closeAllConnections();
        return false;
    }
    clearUploadQueueUnlocked();
    PNDAOCore::clearStatementCache();
    dao->initialised = true;
    return true;
}

PNDAO::InitError PNDAO::initError()
{
    Lock lock;
    return s_instance ? s_instance->m_initError : InitError::None;
}

QString PNDAO::initErrorText()
{
    Lock lock;
    return s_instance ? s_instance->m_initErrorText : QString();
}

bool PNDAO::isInitialised()
{
    Lock lock;
    return s_instance && s_instance->initialised;
}

bool PNDAO::loadStatements(const QString &fileName)
{
    initStatementsResource();
    if (!s_instance)
        return false;
    QFile file(fileName);
    if (!file.exists()) {
        dbLog()->error(QStringLiteral("Can not find SQL resource  ") + fileName);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        dbLog()->error(QStringLiteral("Can not open SQL resource  ") + fileName);
        return false;
    }
    QXmlStreamReader xml(&file);
    bool rootFound = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            rootFound = xml.name() == QLatin1String("statements");
            break;
        }
    }
    while (rootFound && !xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("sql"))
            continue;
        const QString key = xml.attributes().value(QLatin1String("key")).toString();
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).simplified();
        if (!key.isEmpty() && !text.isEmpty())
            s_instance->statements.insert(key, text);
    }
    file.close();
    return !s_instance->statements.isEmpty();
}

bool PNDAO::openDatabase()
{
    const QString path = databaseFilePath();
    dbLog()->info(QStringLiteral("Loading %1"), path);
    PNDAOCore::allowConnections(path);
    QSqlDatabase db = PNDAOCore::threadConnection(true);
    if (!db.isValid()) {
        dbLog()->fatal(QStringLiteral("Unable to load DB driver"));
        failInit(InitError::Driver, QStringLiteral("Unable to load DB driver"));
        return false;
    }
    if (!db.driver()->hasFeature(QSqlDriver::Transactions)) {
        dbLog()->fatal(QStringLiteral("DB does not support transactions"));
        failInit(InitError::Transactions, QStringLiteral("DB does not support transactions"));
        return false;
    }
    if (!db.open()) {
        dbLog()->fatal(QStringLiteral("Unable to open DB"));
        failInit(InitError::Open, QStringLiteral("Unable to open DB: ") + db.lastError().text());
        return false;
    }
    {
        // A file that is not a database, or whose pages are damaged, is refused here, before
        // anything is written to it and before the schema check could take it for an empty one.
        Statement check(QStringLiteral("PRAGMA quick_check"), false);
        const bool ran = check.exec();
        const QString verdict = ran && check.next() ? check.value(0).toString() : check.errorText();
        if (!ran || verdict != QLatin1String("ok")) {
            dbLog()->fatal(QStringLiteral("Database file is corrupt: %1"), verdict);
            failInit(InitError::Corrupt, QStringLiteral("Database file is corrupt: ") + verdict);
            return false;
        }
    }
    PNDAOCore::applyConnectionPragmas(db);
    // Without its transaction the schema check could leave half a schema behind: refuse the
    // file rather than open it unchecked.
    if (!db.transaction()) {
        dbLog()->fatal(QStringLiteral("Unable to begin the schema transaction %1"), db.lastError().text());
        failInit(InitError::Open, QStringLiteral("Unable to begin the schema transaction: ") + db.lastError().text());
        return false;
    }
    if (!checkSchema()) {
        dbLog()->error(QStringLiteral("Error while initializing the database"));
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        dbLog()->error(QStringLiteral("Error while initializing the database"));
        failInit(InitError::Schema, QStringLiteral("Unable to commit the schema: ") + db.lastError().text());
        db.rollback();
        return false;
    }
    // Scans commit a transaction per folder and the uploader one per handed-out row: with a
    // write-ahead log each costs an append instead of a journal file made and removed. Set
    // only once the file passed its checks, so that a refused file is left byte for byte.
    Statement journal(QStringLiteral("PRAGMA journal_mode=WAL"), false);
    const bool wal = journal.exec() && journal.next() && journal.value(0).toString() == QLatin1String("wal");
    if (!wal)
        dbLog()->info(QStringLiteral("Keeping the rollback journal: %1"), journal.errorText());
    // With a rollback journal a writer that has spilled its cache holds the file exclusively,
    // and a read would wait for it while holding the mutex.
    PNDAOCore::setReadsBesideTransactions(wal);
    return true;
}

bool PNDAO::unload()
{
    if (!s_instance)
        return true;
    Lock lock;
    PNDAOCore::closeAllConnections();
    dbLog()->trace(QStringLiteral("Unloaded %1"), databaseFilePath());
    return true;
}

void PNDAO::destroy()
{
    PNDAO *dao = nullptr;
    {
        Lock lock;
        PNDAOCore::closeAllConnections();
        dao = s_instance;
        s_instance = nullptr;
    }
    delete dao;
}

bool PNDAO::beginTransaction()
{
    Lock lock;
    PNDAOCore::waitForTurnToBegin();
    Statement begin(QStringLiteral("BEGIN TRANSACTION"));
    if (!begin.exec()) {
        dbLog()->warn(QStringLiteral("Transaction.begin.fail"));
        return false;
    }
    PNDAOCore::setTransactionOwned(true);
    return true;
}

bool PNDAO::endTransaction()
{
    Lock lock;
    Statement end(QStringLiteral("END TRANSACTION"));
    if (!PNDAOCore::runCommit(end)) {
        dbLog()->warn(QStringLiteral("Transaction.end.fail"));
        if (PNDAOCore::ownsTransaction()) {
            // A transaction that cannot be committed would hold every other thread back.
            Statement rollback(QStringLiteral("ROLLBACK"), false);
            rollback.exec();
            dbLog()->error(QStringLiteral("Rolled back the transaction that could not end: %1"), end.errorText());
            PNDAOCore::setTransactionOwned(false);
        }
        return false;
    }
    PNDAOCore::setTransactionOwned(false);
    return true;
}

void PNDAO::releaseMemory()
{
    Lock lock(Lock::Read);
    PNDAOCore::releaseCacheMemory();
}

void PNDAO::clearAll()
{
    Lock lock;
    static const struct {
        const char *sql;
        const char *error;
    } wipes[] = {
        {"DELETE FROM pnt_mpl", "Unable to delete mountpoints %1"},
        {"DELETE FROM pnt_fl", "Unable to delete files %1"},
        {"DELETE FROM pnt_folder", "Unable to delete files %1"},
        {"DELETE FROM pnt_flq", "Unable to delete filequeues %1"},
        {"DELETE FROM pnt_excludes", "Unable to delete excludes %1"},
        {"DELETE FROM pnt_version", "Unable to delete versions %1"},
    };
    for (const auto &wipe : wipes)
        PNDAOCore::execOrLog(QLatin1String(wipe.sql), {}, wipe.error);
    // The stored rules are gone: a cached string would keep a later update from storing the
    // same rule again.
    if (s_instance)
        s_instance->excludeCache.clear();
}

qint64 PNDAO::lastInsertId()
{
    Statement q(sqlFor("sys.li"));
    if (!PNDAOCore::execOrLog(q, "Unable to select last id:  %1"))
        return -1;
    if (!q.next())
        return -1;
    const QVariant id = q.value("id");
    if (!id.isValid() || id.isNull())
        return -1;
    return id.toLongLong();
}

void PNDAO::clearErrors(QString text, QStringList paths)
{
    Q_UNUSED(paths)
    emit errrorsCleared(text);
}
