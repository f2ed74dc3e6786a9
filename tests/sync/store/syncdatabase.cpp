// The sync database: its file, schema and upgrades, and the statements on states, files,
// folders, blocked entries and shares, checked on the file with the sqlite3 command line.
#include "syncdbfixture.h"

#include "pdlq.h"
#include "plog.h"
#include "pnsettings.h"
#include "sqliteschema.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

using syncdbtest::Fixture;

namespace {

// The schema texts as the file must hold them, for the tables that get no added columns and
// for every index.
const char *const kExpectedSql[][2] = {
    {"pnt_blockingevents",
     "CREATE TABLE pnt_blockingevents (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_type, pnc_path, "
     "pnc_attempts, pnc_lastattempt, pnc_odata )"},
    {"pnt_files_checksum", "CREATE INDEX pnt_files_checksum on pnt_files (pnc_checksum)"},
    {"pnt_folder_localpathhash", "CREATE UNIQUE INDEX pnt_folder_localpathhash ON pnt_folders (pnc_localhash)"},
    {"pnt_folder_remotepathhash", "CREATE UNIQUE INDEX pnt_folder_remotepathhash ON pnt_folders (pnc_remotehash)"},
    {"pnt_lhash_index", "CREATE UNIQUE INDEX pnt_lhash_index ON pnt_files (pnc_localhash)"},
    {"pnt_localevent",
     "CREATE TABLE pnt_localevent (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_type, pnc_path1, pnc_path2 )"},
    {"pnt_queue_index", "CREATE INDEX pnt_queue_index ON pnt_queuedfiles (pnc_queueid)"},
    {"pnt_rhash_index", "CREATE UNIQUE INDEX pnt_rhash_index ON pnt_files (pnc_remotehash)"},
    {"pnt_shares",
     "CREATE TABLE pnt_shares (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_shareid, pnc_localpath, "
     "pnc_remotepath, pnc_owner, pnc_members )"},
    {"pnt_states",
     "CREATE TABLE pnt_states (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_isactive, pnc_identifier, "
     "pnc_files INTEGER, pnc_bytes INTEGER, pnc_confirmeduuid, pnc_localpath, pnc_remotepath, pnc_status, "
     "pnc_completedfl )"},
    {"pnt_syncqueues",
     "CREATE TABLE pnt_syncqueues (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_basepath, pnc_queueid, "
     "pnc_state, pnc_totalfiles INTEGER, pnc_totalbytes INTEGER, pnc_remainingfiles INTEGER, pnc_remainingbytes "
     "INTEGER, pnc_startuuid, pnc_nextuuid, pnc_enduuid, pnc_stateidentifier )"},
    {"pnt_unique_event", "CREATE UNIQUE INDEX pnt_unique_event ON pnt_blockingevents (pnc_type,pnc_path)"},
    {"pnt_unique_shares", "CREATE UNIQUE INDEX pnt_unique_shares ON pnt_shares (pnc_shareid)"},
};

// An older file: the three tables that later got columns, without them, and one row each.
const char kOldFile[] =
    "CREATE TABLE pnt_files (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize INTEGER, "
    "pnc_remotehash, pnc_localpath, pnc_localsize INTEGER, pnc_localhash, pnc_relativepath, pnc_created INTEGER, "
    "pnc_modified INTEGER, pnc_updated INTEGER, pnc_status, pnc_checksum, pnc_state, pnc_uuid, pnc_revision );"
    "CREATE TABLE pnt_folders (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_stateid, pnc_remotepath, "
    "pnc_remotehash, pnc_localpath, pnc_localhash, pnc_basepath, pnc_relativepath, pnc_folderhash );"
    "CREATE TABLE pnt_queuedfiles (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize "
    "INTEGER, pnc_localpath, pnc_localsize INTEGER, pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, "
    "pnc_status, pnc_checksum, pnc_revision INTEGER, pnc_queueid, pnc_type, pnc_hash );";

QString columnsOf(const Fixture &f, const char *table)
{
    return f.cli(QStringLiteral("SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('%1');")
                     .arg(QLatin1String(table)));
}

// Builds a file object in memory only. Both paths and the checksum derive from the name, so two
// different names clash on no unique key. The paths go through the setters because the tests look
// rows up by the hash fields, which are not filled in here by hand. The fixed modified time lets a
// test compare a whole log line.
PSync::PSyncFile makeFile(const QString &name, qint64 size = 1000, int state = PSync::UpdatedFileState)
{
    PSync::PSyncFile file;
    file.valid = true;
    file.setLocalPath(QStringLiteral("/home/u/Sync/") + name);
    file.setRemotePath(QStringLiteral("/u/Dev/Sync/") + name);
    file.setRelativePath(QStringLiteral("/") + name);
    file.remoteSize = size;
    file.localSize = size;
    file.checksum = QStringLiteral("c-") + name;
    file.state = state;
    file.modified = 1700000000;
    return file;
}

}

// Each test makes its own Fixture, so no rows pass from one test to the next; the settings object
// and the log level are shared by the whole process. Since the command line reads the file itself,
// a value that sits only in the store's memory does not satisfy those checks.
class SyncDatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Many tests look for log lines through a Capture, so the level is opened fully before the
        // first of them runs. With a stricter level a line could be dropped and a check would fail
        // although the store behaved correctly.
        plog::setLevel(plog::Level::Trace);
    }

    void init()
    {
        // The settings object is a singleton, and creating a new database file turns this flag
        // off. Setting it before every test gives each one the same start and makes the check for
        // the cleared flag meaningful.
        PNSettings::instance()->setSyncSetupCompleted(true);
    }

    // Catches a CREATE text that drifted (spacing, case) or an added column with a type.
    void newFileHoldsTheSchemaAsWritten()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        // The capture has to exist before the first isOpen(), because that call opens the file and
        // logs its creation; isOpen() is not a plain query.
        plog::Capture log;
        QVERIFY(f.db.isOpen());
        QVERIFY(log.contains(QStringLiteral("Creating ") + f.file()));
        QVERIFY(log.contains(QStringLiteral("Resetting")));
        // init() set the flag to true just before, so a false here can only come from opening this
        // new file.
        QVERIFY(!PNSettings::instance()->isSyncSetupCompleted());

        QStringList expected;
        QStringList names;
        // The expected lines follow the array's order, while the query sorts by name. The entries
        // of kExpectedSql therefore have to stay sorted by name, or the comparison fails even with
        // a correct schema.
        for (const auto &row : kExpectedSql) {
            names << QStringLiteral("'%1'").arg(QLatin1String(row[0]));
            expected << QStringLiteral("%1|%2").arg(QLatin1String(row[0]), QLatin1String(row[1]));
        }
        QCOMPARE(f.cli(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE name IN (%1) ORDER BY name;")
                           .arg(names.join(QLatin1Char(',')))),
                 expected.join(QLatin1Char('\n')));
        // The 16 are the 13 entries of kExpectedSql plus pnt_files, pnt_folders and
        // pnt_queuedfiles, whose added columns are checked separately below. The name filter
        // leaves out SQLite's own objects, such as the sequence table that AUTOINCREMENT brings
        // along. A new table or index has to raise this number.
        QCOMPARE(f.cli(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'index') AND "
                                      "name NOT LIKE 'sqlite_%';")),
                 QStringLiteral("16"));
        QVERIFY(columnsOf(f, "pnt_files").endsWith(QStringLiteral("pnc_revision:,pnc_folderid:,pnc_newpath:")));
        QVERIFY(columnsOf(f, "pnt_folders")
                    .endsWith(QStringLiteral("pnc_folderhash:,pnc_state:,pnc_parent:,pnc_newpath:")));
        QVERIFY(columnsOf(f, "pnt_queuedfiles").endsWith(QStringLiteral("pnc_hash:,pnc_folderid:")));
        // The synchronous setting belongs to a connection and is not stored in the file, so the
        // command line would only report its own value. It has to be asked on the store's
        // connection, where 0 means OFF.
        QSqlQuery synchronous(f.db.database());
        QVERIFY(synchronous.exec(QStringLiteral("PRAGMA synchronous")) && synchronous.next());
        QCOMPARE(synchronous.value(0).toInt(), 0);
    }

    // Catches an index check that ignores the table, or answers on a dead connection.
    void indexChecksNameTheTable()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        // Starts as true so that a call which does not write the flag at all is noticed by the
        // check that follows.
        bool error = true;
        QVERIFY(tableHasIndex(QStringLiteral("pnt_folders"), QStringLiteral("pnt_folder_localpathhash"),
                              f.db.database(), &error));
        QVERIFY(!error);
        // The index exists but belongs to pnt_folders. The answer is a plain no, with the error
        // flag down, because the question itself could be answered.
        QVERIFY(!tableHasIndex(QStringLiteral("pnt_files"), QStringLiteral("pnt_folder_localpathhash"),
                               f.db.database(), &error));
        QVERIFY(!error);
        // A default-constructed QSqlDatabase is not a usable connection. The result is false here
        // too, so only the error flag tells "no such index" apart from "could not ask".
        QVERIFY(!tableHasIndex(QStringLiteral("pnt_folders"), QStringLiteral("pnt_folder_localpathhash"),
                               QSqlDatabase(), &error));
        QVERIFY(error);
    }

    // Catches a store that makes the db folder, or reports an open it could not do.
    void failsWithoutTheDbFolder()
    {
        Fixture f;
        QVERIFY(f.dir.isValid());
        // The fixture's makeDbFolder() is left out on purpose and the data folder is set by hand,
        // so the folder named db below it does not exist at the first open.
        f.db.setDataFolder(f.dir.path());
        plog::Capture log;
        QVERIFY(!f.db.isOpen());
        QVERIFY(log.contains(QStringLiteral("Unable to open DB")));
        QVERIFY(!QFileInfo::exists(f.dir.path() + QStringLiteral("/db")));
        // A later call tries again.
        QVERIFY(QDir(f.dir.path()).mkpath(QStringLiteral("db")));
        QVERIFY(f.db.isOpen());
        // After a close, the next isOpen() opens the file again, so a closed store is not finished
        // and callers need no separate call to reopen it.
        QVERIFY(f.db.close());
        QVERIFY(f.db.isOpen());
    }

    // Catches upgrades that lose old rows or type the added columns.
    void appendsMissingColumnsToOlderFiles()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        // The file has to be written before the first isOpen(), so that the store meets existing
        // tables and must extend them instead of creating them. One old row in each of two tables
        // shows whether the data survives.
        QVERIFY(f.prepareFile(QLatin1String(kOldFile)
                              + QStringLiteral("INSERT INTO pnt_files (pnc_localpath) VALUES ('/old');"
                                               "INSERT INTO pnt_folders (pnc_localpath) VALUES ('/oldf');")));
        QVERIFY(f.db.isOpen());
        // These endings are the same ones the test of a new file demands, so upgraded and new
        // files end with the same columns in the same order.
        QVERIFY(columnsOf(f, "pnt_files").endsWith(QStringLiteral("pnc_revision:,pnc_folderid:,pnc_newpath:")));
        QVERIFY(columnsOf(f, "pnt_folders")
                    .endsWith(QStringLiteral("pnc_folderhash:,pnc_state:,pnc_parent:,pnc_newpath:")));
        // Each 1 means that IS NULL holds: the upgrade adds the columns without filling in a value
        // for old rows, so code that reads them has to cope with NULL.
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_localpath, pnc_folderid IS NULL, pnc_newpath IS NULL FROM "
                                      "pnt_files; SELECT pnc_localpath, pnc_parent IS NULL, pnc_state IS NULL "
                                      "FROM pnt_folders;")),
                 QStringLiteral("/old|1|1\n/oldf|1|1"));
        // The old folder row reads a NULL parent as 0.
        const QList<PSync::PSyncFolder> folders = f.db.getAllFolderRecords();
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.first().parentId, 0LL);
        // The state column of the old row is NULL as well, and reading it yields NotUpdated.
        QCOMPARE(folders.first().state, PSync::NotUpdated);
    }

    void upgradeFailures_data()
    {
        // The before column is the SQL that builds the file, opens is the result isOpen() must
        // give, and log is a text that is looked for only when the open is expected to fail.
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("log");
        // Equal local keys in pnt_folders: the unique index cannot be made, nothing stays.
        QTest::newRow("duplicate folder keys")
            << QLatin1String(kOldFile)
                   + QStringLiteral("INSERT INTO pnt_folders (pnc_localhash) VALUES ('k'), ('k');")
            << false << QStringLiteral("Unable to create index pnt_folder_localpathhash on pnt_folders");
        // The index is already there with the same text a new file gets. Creating it again without
        // looking would be an error in SQLite, so this row expects a successful open and no log
        // line that names the index.
        QTest::newRow("checksum index present")
            << QStringLiteral("CREATE TABLE pnt_files (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, "
                              "pnc_checksum);CREATE INDEX pnt_files_checksum on pnt_files (pnc_checksum);")
            << true << QString();
    }

    // Catches a pass that is not rolled back whole, or that trips over the index it made before.
    void upgradeFailures()
    {
        QFETCH(QString, before);
        QFETCH(bool, opens);
        QFETCH(QString, log);
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.prepareFile(before));
        // Taken before the store touches the file. The old tables lack the later columns, so
        // comparing the full schema text afterwards also reveals a column that was added before
        // the index failed and then stayed.
        const QString schemaBefore = f.cli(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name;"));
        plog::Capture capture;
        QCOMPARE(f.db.isOpen(), opens);
        if (!opens) {
            QVERIFY(capture.contains(log));
            QCOMPARE(f.cli(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name;")), schemaBefore);
        } else {
            QVERIFY(!capture.contains(QStringLiteral("pnt_files_checksum")));
        }
    }

    // Catches an open that overwrites, or reports success on, a file that is no database.
    void leavesAGarbageFileAsItWas()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        // The content has to be non-empty, since SQLite accepts an empty file as a new database.
        // Byte i is the low byte of i * 7919, giving 0, 239, 222 and so on; the first byte already
        // differs from the S that starts an SQLite header. The pattern is fixed, so a failure can
        // be repeated.
        QByteArray garbage(4096, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919) & 0xFF);
        QFile file(f.file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();
        QVERIFY(!f.db.isOpen());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);
    }

    // Catches wrong stored forms, a duplicate written anyway, and case-sensitive active tests.
    void statesRows()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        // Without a loaded state the store still hands out a state object that reports itself
        // invalid, so currentState() can be dereferenced here without a null check.
        QCOMPARE(f.db.currentStateIdentifier(), QStringLiteral("Invalid state"));
        QVERIFY(!f.db.currentState()->isValid());
        // While no state exists, looking up an unknown identifier also gives an invalid object.
        // Once a state is stored the same kind of lookup returns a null pointer, as checked below,
        // so a caller has to be ready for both.
        QVERIFY(!f.db.getState(QStringLiteral("x"))->isValid());

        const QString id = PSync::makeUniqueId(QStringLiteral("/home/u/Sync/u/Dev/Sync"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(id).hasMatch());
        PSync::PSyncState state =
            PSync::PSyncState::create(id, QStringLiteral("/home/u/Sync"), QStringLiteral("/u/Dev/Sync"));
        QVERIFY(f.db.insertState(state));
        plog::Capture log;
        QVERIFY(!f.db.insertState(state));
        QVERIFY(log.contains(QStringLiteral("Duplicate state?!?! ") + id));
        // The counts are compared together with their storage type, because SQLite would print the
        // text '0' and the number 0 alike.
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_isactive, pnc_status, pnc_completedfl, pnc_files, pnc_bytes, "
                                      "typeof(pnc_files) FROM pnt_states;")),
                 QStringLiteral("active|Creating|false|0|0|integer"));
        QVERIFY(f.db.getState(QStringLiteral("other")) == nullptr);
        // For the root itself the result keeps a trailing slash, "/u/Dev/Sync/", and so differs
        // from the remote root the state was created with. Code comparing the two has to allow for
        // that slash; for a path below the root no extra one appears.
        QCOMPARE(f.db.currentState()->toRemotePath(QStringLiteral("/home/u/Sync")), QStringLiteral("/u/Dev/Sync/"));
        QCOMPARE(f.db.currentState()->toRemotePath(QStringLiteral("/home/u/Sync/a/b.txt")),
                 QStringLiteral("/u/Dev/Sync/a/b.txt"));

        // The setters change the object in memory and updateState() writes it. The reload further
        // down reads status and file count back, which shows that both reached the table.
        PSync::PSyncState *current = f.db.currentState();
        current->setStatus(PSync::SyncStateCreated);
        current->setCounts(3, 300);
        QVERIFY(f.db.updateState(current));
        PSync::PSyncState unknown = PSync::PSyncState::create(QStringLiteral("nobody"), QString(), QString());
        QVERIFY(f.db.updateState(&unknown)); // no row changes, still true

        // The queue tables are never written; a load finds nothing in them.
        QVERIFY(f.db.loadState(true));
        QCOMPARE(f.db.currentState()->queueCount(), 0);
        QCOMPARE(f.db.currentState()->status(), int(PSync::SyncStateCreated));
        QCOMPARE(f.db.currentState()->files(), 3LL);

        // The command line changes the row behind the store's back, so a load is needed before the
        // store can see it. The word is matched without regard to letter case, so 'ACTIVE' still
        // counts as active.
        QCOMPARE(f.cli(QStringLiteral("UPDATE pnt_states SET pnc_isactive = 'ACTIVE';")), QString());
        QVERIFY(f.db.loadState(false));
        QVERIFY(f.db.currentState()->isActive());
        QCOMPARE(f.cli(QStringLiteral("UPDATE pnt_states SET pnc_isactive = 'yes';")), QString());
        QVERIFY(f.db.loadState(false));
        // Any other word makes the state inactive but not invalid. The two are separate questions:
        // this state still has its identifier and paths and answers true to isValid().
        QVERIFY(!f.db.currentState()->isActive());
        QVERIFY(f.db.currentState()->isValid());

        // Dropping keeps pointers taken before usable.
        PSync::PSyncState *held = f.db.currentState();
        QVERIFY(f.db.dropStates());
        QCOMPARE(held->identifier(), id);
        QVERIFY(!f.db.hasStates());
    }

    // Catches a start-up load that leaves the folder tree without its root row.
    void fullLoadRestoresTheRootFolderRow()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        QVERIFY(f.db.insertState(PSync::PSyncState::create(QStringLiteral("s1"), QStringLiteral("/home/u/Sync"),
                                                          QStringLiteral("/u/Dev/Sync"))));
        // This row gives the table some content without a root row. The full load must clear it
        // away and not merely add the root next to it, which is why the query below reads the
        // table without a WHERE clause.
        QCOMPARE(f.cli(QStringLiteral("INSERT INTO pnt_folders (pnc_localpath, pnc_localhash) VALUES ('/x', 'kx');")),
                 QString());
        plog::Capture log;
        QVERIFY(f.db.loadState(true));
        QVERIFY(log.contains(QStringLiteral("Missing root /home/u/Sync. Resetting local folder tree")));
        // The root's relative path is the empty string, which shows as the two adjacent bars
        // between s1 and NotUpdated.
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_localpath, pnc_basepath, pnc_remotepath, pnc_stateid, "
                                      "pnc_relativepath, pnc_state FROM pnt_folders;")),
                 QStringLiteral("/home/u/Sync|/home/u/Sync|/u/Dev/Sync|s1||NotUpdated"));
        // With the root row in place, a second full load must neither add another one nor end with
        // an empty table.
        QVERIFY(f.db.loadState(true));
        QCOMPARE(f.cli(QStringLiteral("SELECT count(*) FROM pnt_folders;")), QStringLiteral("1"));
    }

    // Catches wrong stored forms, a taken key written anyway, and wrong row-count rules.
    void fileRows()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        PSync::PSyncFile a = makeFile(QStringLiteral("a.txt"));
        a.uuid = QUuid(QStringLiteral("{12345678-1234-1234-1234-123456789abc}"));
        QVERIFY(f.db.insertFile(a));
        QVERIFY(f.db.insertFile(makeFile(QStringLiteral("b.txt"))));
        // The state is stored under its enumerator's name and the status column gets the same
        // fixed text in both rows. A file without a uuid is stored with the all-zero text form,
        // not NULL, whereas an empty new path is stored as NULL.
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_status, pnc_state, pnc_uuid, pnc_newpath IS NULL, "
                                      "typeof(pnc_remotesize) FROM pnt_files ORDER BY pnc_id;")),
                 QStringLiteral("lololol|UpdatedFileState|{12345678-1234-1234-1234-123456789abc}|1|integer\n"
                                "lololol|UpdatedFileState|{00000000-0000-0000-0000-000000000000}|1|integer"));
        {
            plog::Capture log;
            // The twin keeps the local path of a.txt and changes only its remote path and
            // checksum, so the clash comes from the unique index on pnc_localhash alone. The
            // changed values also make its log line recognisable.
            PSync::PSyncFile twin = makeFile(QStringLiteral("a.txt"));
            twin.setRemotePath(QStringLiteral("/u/Dev/Sync/A.TXT"));
            twin.checksum = QStringLiteral("c-A.TXT");
            QVERIFY(!f.db.insertFile(twin)); // same local key, other remote key
            QVERIFY(log.contains(QStringLiteral("Error inserting into pnt_files ")));
            QVERIFY(log.contains(QStringLiteral(" /u/Dev/Sync/A.TXT c-A.TXT")));
        }

        PSync::PSyncFile stored = f.db.getFileByLocalHash(a.localHash);
        QVERIFY(stored.isValid());
        QCOMPARE(stored.remotePath, a.remotePath);
        QCOMPARE(stored.uuid, a.uuid);
        QCOMPARE(f.db.getFileByRemoteHash(a.remoteHash).id, stored.id);
        QVERIFY(!f.db.getFileByLocalHash(QStringLiteral("none")).isValid());

        // A new path marks the row as a pending rename. Clearing it has to bring NULL back rather
        // than an empty text, and the count of 2 below confirms this for the updated row as well
        // as for the untouched one.
        stored.newPath = QStringLiteral("/home/u/Sync/c.txt");
        stored.state = PSync::UploadingFileState;
        QVERIFY(f.db.updateFile(stored));
        QCOMPARE(f.db.getPendingRenames().size(), 1);
        stored.newPath.clear();
        QVERIFY(f.db.updateFile(stored));
        QVERIFY(f.db.getPendingRenames().isEmpty());
        QCOMPARE(f.cli(QStringLiteral("SELECT count(*) FROM pnt_files WHERE pnc_newpath IS NULL;")),
                 QStringLiteral("2"));
        {
            plog::Capture log;
            plog::setLevel(plog::Level::Trace);
            // No row has id 999, so the statement runs without an SQL error and changes 0 rows;
            // updateFile() reports that as failure. Both log lines appear all the same, so the
            // first one alone is no proof that a row was written.
            PSync::PSyncFile missing = stored;
            missing.id = 999;
            QVERIFY(!f.db.updateFile(missing));
            QVERIFY(log.contains(QStringLiteral("Updated file /home/u/Sync/a.txt modified 1700000000")));
            QVERIFY(log.contains(QStringLiteral("Updated file state '0' UploadingFileState /u/Dev/Sync/a.txt")));
        }

        // hasChecksum never returns the row at the given path or rows in other states.
        QVERIFY(!f.db.hasChecksum(QStringLiteral("c-a.txt"), QStringLiteral("/elsewhere")).isValid());
        // Only b.txt can be found by its checksum at this point, because a.txt was left in the
        // uploading state above. The same state explains why getUpdatedFiles() returns one file
        // and not two.
        QCOMPARE(f.db.hasChecksum(QStringLiteral("c-b.txt"), QStringLiteral("/elsewhere")).name,
                 QStringLiteral("b.txt"));
        QVERIFY(!f.db.hasChecksum(QStringLiteral("c-b.txt"), QStringLiteral("/home/u/Sync/b.txt")).isValid());
        QCOMPARE(f.db.getLocalPathByChecksum(QStringLiteral("c-b.txt")), QStringLiteral("/home/u/Sync/b.txt"));
        QCOMPARE(f.db.getUpdatedFiles().size(), 1);

        // Starts at -1 so that a count which is not written cannot pass for a result. The one
        // uploading row, a.txt, is deleted by the call, and the last query of this test
        // accordingly finds a single row.
        int cleared = -1;
        QVERIFY(f.db.clearUploadingFiles(&cleared));
        QCOMPARE(cleared, 1);
        // Deleting by a key that matches nothing still counts as success, unlike updateFile(),
        // which demands a changed row.
        QVERIFY(f.db.removeFileByLocalHash(QStringLiteral("no such key")));

        PDLq item;
        item.setLocalPath(QStringLiteral("/home/u/Sync/none.txt"));
        plog::Capture log;
        QVERIFY(!f.db.updateFileFromItem(item));
        QVERIFY(log.contains(QStringLiteral("File is invalid lol ")));
        item.setLocalPath(QStringLiteral("/home/u/Sync/B.txt")); // keys keep letter case
        QVERIFY(!f.db.updateFileFromItem(item));
        item.setLocalPath(QStringLiteral("/home/u/Sync/b.txt"));
        // Checksum and local size travel from the item into the row found by the item's local
        // path. The two refused calls before must have changed nothing and added no row.
        item.setChecksum(QStringLiteral("new"));
        item.setLocalSize(77);
        QVERIFY(f.db.updateFileFromItem(item));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_checksum, pnc_localsize FROM pnt_files;")),
                 QStringLiteral("new|77"));
    }

    // Catches counts left as they were, or lowered with no state loaded.
    void removingAFileByIdLowersTheCounts()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        QVERIFY(f.db.insertFile(makeFile(QStringLiteral("a.txt"), 1000)));
        // The row is read back because the removal goes by id, and makeFile() does not set one.
        PSync::PSyncFile stored = f.db.getFileByLocalHash(PSync::syncPathHash(QStringLiteral("/home/u/Sync/a.txt")));
        QVERIFY(f.db.removeFileById(stored)); // no state: only the row goes
        QVERIFY(f.db.insertFile(makeFile(QStringLiteral("a.txt"), 1000)));
        // The second insert made a new row, and AUTOINCREMENT does not hand out a used id again.
        // The object read earlier therefore names a row that is gone and has to be replaced.
        stored = f.db.getFileByLocalHash(PSync::syncPathHash(QStringLiteral("/home/u/Sync/a.txt")));
        QVERIFY(f.db.insertState(PSync::PSyncState::create(QStringLiteral("s"), QStringLiteral("/home/u/Sync"),
                                                          QStringLiteral("/u/Dev/Sync"))));
        // One file of 1000 bytes is removed, so 5 files and 8000 bytes become 4 and 7000. The
        // counts are set and checked on the loaded state object, without an updateState() in
        // between.
        f.db.currentState()->setCounts(5, 8000);
        QVERIFY(f.db.removeFileById(stored));
        QCOMPARE(f.db.currentState()->files(), 4LL);
        QCOMPARE(f.db.currentState()->bytes(), 7000LL);
        QCOMPARE(f.cli(QStringLiteral("SELECT count(*) FROM pnt_files;")), QStringLiteral("0"));
    }

    // Catches a walk that skips or repeats rows, or cannot stop.
    // Catches case twins that share a row, and a twin filter that misses a row written
    // before or after it was read.
    void caseTwinsHaveRowsOfTheirOwn()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        PSync::PSyncFolder folder(QFileInfo(QStringLiteral("/home/u/Sync/Photos")), QStringLiteral("/home/u/Sync"),
                                  QStringLiteral("/u/Dev/Sync/Photos"), QStringLiteral("s"));
        folder.parentId = 1;
        QVERIFY(f.db.insertFolder(folder));
        QVERIFY(f.db.insertFile(makeFile(QStringLiteral("Photo.jpg"))));
        // One filter answers for both tables: this path differs only in case from a file row, the
        // next one only from a folder row. A yes means that a variant may exist; a no has to be
        // reliable, as for photo2.jpg, which no row resembles.
        QVERIFY(f.db.mayHoldCaseVariant(QStringLiteral("/home/u/Sync/photo.JPG")));
        QVERIFY(f.db.mayHoldCaseVariant(QStringLiteral("/home/u/Sync/PHOTOS")));
        QVERIFY(!f.db.mayHoldCaseVariant(QStringLiteral("/home/u/Sync/photo2.jpg")));
        // Written after the filter was read.
        QVERIFY(f.db.insertFile(makeFile(QStringLiteral("photo.jpg"))));
        QVERIFY(f.db.mayHoldCaseVariant(QStringLiteral("/home/u/Sync/Photo.JPG")));
        // An update can bring in a path as well as an insert can. The row starts as x.txt and
        // becomes Notes.txt through updateFile(), so the filter has to take in the new path at
        // that moment.
        PSync::PSyncFile renamed = makeFile(QStringLiteral("x.txt"));
        QVERIFY(f.db.insertFile(renamed));
        renamed = f.db.getFileByLocalHash(renamed.localHash);
        renamed.setLocalPath(QStringLiteral("/home/u/Sync/Notes.txt"));
        QVERIFY(f.db.updateFile(renamed));
        QVERIFY(f.db.mayHoldCaseVariant(QStringLiteral("/home/u/Sync/notes.TXT")));

        // LIKE ignores the case of ASCII letters in SQLite, so this one pattern finds both
        // spellings. Two lines in id order show that the second insert made its own row and did
        // not overwrite the first.
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_localpath FROM pnt_files WHERE pnc_localpath LIKE '%photo.jpg' "
                                      "ORDER BY pnc_id;")),
                 QStringLiteral("/home/u/Sync/Photo.jpg\n/home/u/Sync/photo.jpg"));
        QCOMPARE(f.db.getFileByLocalHash(PSync::syncPathHash(QStringLiteral("/home/u/Sync/photo.jpg"))).remotePath,
                 QStringLiteral("/u/Dev/Sync/photo.jpg"));
        // A new open reads the filter again from the rows.
        QVERIFY(f.db.close());
        QVERIFY(f.db.isOpen());
        QVERIFY(f.db.mayHoldCaseVariant(QStringLiteral("/home/u/Sync/NOTES.txt")));
        QVERIFY(!f.db.mayHoldCaseVariant(QStringLiteral("/home/u/Sync/X.TXT"))); // renamed away before
    }

    // Catches stored rows that the keys of today no longer find: a file of an older version
    // (local keys lower-cased, Latin-1 bytes) gets its keys rewritten once, at the open.
    void olderKeysAreRewrittenAtTheOpen()
    {
        // Rebuilds the older key: lower-case the path if asked, take its Latin-1 bytes when every
        // character fits into one byte and UTF-8 otherwise, then write the MD5 as hex. The "ä" of
        // the second name below thus goes in as the single byte E4, while the third name is hashed
        // as UTF-8.
        const auto oldKey = [](const QString &path, bool lower) {
            const QString text = lower ? path.toLower() : path;
            const bool latin1 = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
            return QString::fromLatin1(
                QCryptographicHash::hash(latin1 ? text.toLatin1() : text.toUtf8(), QCryptographicHash::Md5).toHex());
        };
        Fixture f;
        // Opening and closing once lets the store create the current tables, so that only the keys
        // and the version number have to be made old by hand.
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        QVERIFY(f.db.close());
        // The names cover one case each: a capital letter that lower-casing changes, a character
        // beyond ASCII that still fits Latin-1, and characters that need UTF-8.
        const QStringList names{QStringLiteral("Photo.jpg"), QStringLiteral("K\u00e4se.txt"), QStringLiteral("\u65e5\u672c.txt")};
        // The version number in the file decides whether the keys are rewritten. The first open
        // has already dealt with this file, so the number goes back to 0 before the old rows are
        // added.
        QStringList inserts{QStringLiteral("PRAGMA user_version = 0;")};
        for (const QString &name : names) {
            const QString local = QStringLiteral("/home/u/Sync/") + name;
            const QString remote = QStringLiteral("/u/Dev/Sync/") + name;
            inserts << QStringLiteral("INSERT INTO pnt_files (pnc_localpath, pnc_localhash, pnc_remotepath, pnc_remotehash) "
                                      "VALUES ('%1', '%2', '%3', '%4');")
                           .arg(local, oldKey(local, true), remote, oldKey(remote, false));
        }
        inserts << QStringLiteral("INSERT INTO pnt_folders (pnc_localpath, pnc_localhash, pnc_remotepath, pnc_remotehash) "
                                  "VALUES ('/home/u/Sync/Photos', '%1', '/u/Dev/Sync/Photos', '%2');")
                       .arg(oldKey(QStringLiteral("/home/u/Sync/Photos"), true),
                            oldKey(QStringLiteral("/u/Dev/Sync/Photos"), false));
        QVERIFY(f.prepareFile(inserts.join(QString())));

        plog::Capture log;
        QVERIFY(f.db.isOpen());
        // The 4 rows are the three files and the one folder. The version must then read 1, which
        // is what keeps the next open from rewriting them again.
        QVERIFY(log.contains(QStringLiteral("Upgraded the path keys of 4 rows")));
        QCOMPARE(f.cli(QStringLiteral("PRAGMA user_version;")), QStringLiteral("1"));
        // Each file is looked up by today's local key and by today's remote key, and both must
        // lead to the same id. That would fail if only one of the two columns had been rewritten
        // or if keys had been swapped between rows.
        for (const QString &name : names) {
            const PSync::PSyncFile file =
                f.db.getFileByLocalHash(PSync::syncPathHash(QStringLiteral("/home/u/Sync/") + name));
            QVERIFY2(file.isValid(), qPrintable(name));
            QCOMPARE(f.db.getFileByRemoteHash(PSync::syncRemotePathHash(QStringLiteral("/u/Dev/Sync/") + name)).id,
                     file.id);
        }
        QVERIFY(f.db.getFolderByLocalPath(QStringLiteral("/home/u/Sync/Photos")).isValid());

        // Once is enough: the next open leaves the rows alone.
        const QString keys = f.cli(QStringLiteral("SELECT pnc_localhash, pnc_remotehash FROM pnt_files ORDER BY pnc_id;"));
        QVERIFY(f.db.close());
        plog::Capture again;
        QVERIFY(f.db.isOpen());
        QVERIFY(!again.contains(QStringLiteral("Upgraded the path keys")));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_localhash, pnc_remotehash FROM pnt_files ORDER BY pnc_id;")), keys);
    }

    void walksEveryFileAndFolderRow()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        for (int i = 0; i < 5; ++i)
            QVERIFY(f.db.insertFile(makeFile(QStringLiteral("f%1").arg(i))));
        QStringList seen;
        // The visitor's return value steers the walk: true asks for the next row, false ends it.
        // The names are sorted afterwards because the test relies on no particular row order, only
        // on each row coming once.
        QVERIFY(f.db.forEachFile([&seen](const PSync::PSyncFile &file) {
            seen << file.name;
            return true;
        }));
        seen.sort();
        QCOMPARE(seen.join(QLatin1Char(',')), QStringLiteral("f0,f1,f2,f3,f4"));
        int visited = 0;
        // The first visit gives 1 < 2 and goes on, the second gives 2 < 2 and stops, so two of the
        // five rows are seen. A walk ended by its visitor still returns true, so false is not the
        // sign of an early stop.
        QVERIFY(f.db.forEachFile([&visited](const PSync::PSyncFile &) { return ++visited < 2; }));
        QCOMPARE(visited, 2);
        QCOMPARE(f.db.getAllFiles().size(), 5);
    }

    // Catches a unique violation not recognised by its code (the driver's text changed), and
    // a recovery that takes over a row by its remote key.
    void folderInsertsRecoverOnlyByLocalKey()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        PSync::PSyncFolder folder(QFileInfo(QStringLiteral("/home/u/Sync/a")), QStringLiteral("/home/u/Sync"),
                                  QStringLiteral("/u/Dev/Sync/a"), QStringLiteral("s"));
        QCOMPARE(folder.relativePath, QStringLiteral("/a"));
        folder.parentId = 7;
        QVERIFY(f.db.insertFolder(folder));
        const qint64 id = folder.id;
        QVERIFY(id > 0);

        // The trailing slash is dropped from the local path, so this folder has the same local key
        // as the first one. Only its remote path differs, in the case of the last letter.
        PSync::PSyncFolder sameLocal(QFileInfo(QStringLiteral("/home/u/Sync/a/")), QStringLiteral("/home/u/Sync"),
                                     QStringLiteral("/u/Dev/Sync/A"), QStringLiteral("s"));
        QCOMPARE(sameLocal.localPath, QStringLiteral("/home/u/Sync/a"));
        // The insert hits the unique local key and turns into an update of the existing row, whose
        // id is written back into the object. All of the new object's values win: its parent was
        // not set, so the row's parent goes from 7 to -1.
        QVERIFY(f.db.insertFolder(sameLocal));
        QCOMPARE(sameLocal.id, id);
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_id, pnc_remotepath, pnc_parent FROM pnt_folders;")),
                 QStringLiteral("%1|/u/Dev/Sync/A|-1").arg(id));

        plog::Capture log;
        // Here the local path is new and only the remote key is taken. The recovery searches by
        // local path, finds nothing, and the insert fails with id -1, leaving the row of /a with
        // its owner.
        PSync::PSyncFolder sameRemote(QFileInfo(QStringLiteral("/home/u/Sync/b")), QStringLiteral("/home/u/Sync"),
                                      QStringLiteral("/u/Dev/Sync/A"), QStringLiteral("s"));
        QVERIFY(!f.db.insertFolder(sameRemote));
        QVERIFY(log.contains(QStringLiteral("Nope  -1")));
        QVERIFY(log.contains(QStringLiteral("Could not update folder that did not exist -1 /u/Dev/Sync/A")));

        // Provokes the clash directly on the store's connection to see what the driver reports.
        // The value 19 is SQLite's general code for a violated constraint, and recognising it does
        // not depend on the wording of the error message.
        QSqlQuery probe(f.db.database());
        QVERIFY(!probe.exec(QStringLiteral("INSERT INTO pnt_folders (pnc_localhash) VALUES ('%1')")
                                .arg(sameLocal.localHash)));
        QCOMPARE(probe.lastError().nativeErrorCode(), QStringLiteral("19"));

        // A folder without a row cannot be deleted, which is a failure, but deleting the files of
        // a folder that has none succeeds.
        QVERIFY(!f.db.deleteFolder(PSync::PSyncFolder()));
        QVERIFY(f.db.deleteFolderFiles(sameRemote));
        // An unknown path gives 0 here, while a failed folder lookup gives an object with id -1.
        // Code that tests for "not found" has to use the value that belongs to the call.
        QCOMPARE(f.db.getParentID(QStringLiteral("/nowhere")), 0LL);
        QCOMPARE(f.db.getParentID(QStringLiteral("/home/u/Sync/a")), id);
        QCOMPARE(f.db.getParentID(QStringLiteral("/home/u/Sync/A")), 0LL);
        QVERIFY(!f.db.getFolderByRemoteHash(QStringLiteral("none")).isValid());
        QCOMPARE(f.db.getFolderByRemoteHash(QStringLiteral("none")).id, -1LL);
    }

    // Catches a move that leaves files or subfolders behind, keeps a row in the way, or
    // announces the removed row late (queued) instead of before the move goes on.
    void renamingMovesTheSubtreeAndClearsTheWay()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        QVERIFY(f.db.insertState(PSync::PSyncState::create(QStringLiteral("s"), QStringLiteral("/home/u/Sync"),
                                                          QStringLiteral("/u/Dev/Sync"))));
        QVERIFY(f.db.loadState(true)); // the root row
        const qint64 root = f.db.getParentID(QStringLiteral("/home/u/Sync"));
        // Returns the id the insert wrote into the folder, or -1 when it failed. Parents have to
        // be added before their children, since a child needs the parent's id.
        const auto addFolder = [&f](const QString &relative, qint64 parent) {
            PSync::PSyncFolder folder(QFileInfo(QStringLiteral("/home/u/Sync") + relative),
                                      QStringLiteral("/home/u/Sync"), QStringLiteral("/u/Dev/Sync") + relative,
                                      QStringLiteral("s"));
            folder.parentId = parent;
            return f.db.insertFolder(folder) ? folder.id : -1;
        };
        const qint64 a = addFolder(QStringLiteral("/a"), root);
        const qint64 ab = addFolder(QStringLiteral("/a/b"), a);
        // This folder has nothing to do with the move until its remote key is overwritten below
        // with that of /c. From then on the unique index on pnc_remotehash would refuse to move /a
        // there unless this row goes first.
        const qint64 inTheWay = addFolder(QStringLiteral("/z"), root);
        QVERIFY(root > 0);
        QVERIFY(a > 0 && ab > 0 && inTheWay > 0);
        PSync::PSyncFile file = makeFile(QStringLiteral("a/b/f.txt"));
        file.folderId = ab;
        QVERIFY(f.db.insertFile(file));
        // The row in the way holds the remote key of the target.
        QCOMPARE(f.cli(QStringLiteral("UPDATE pnt_folders SET pnc_remotehash = '%1' WHERE pnc_id = %2;")
                           .arg(PSync::syncRemotePathHash(QStringLiteral("/u/Dev/Sync/c")))
                           .arg(inTheWay)),
                 QString());

        QList<bool> rowGoneWhenAnnounced;
        // The slot looks the row up while the signal is being delivered, so it records whether the
        // delete had already happened. Store and test object live in one thread, so the connection
        // is direct and the slot runs inside startRename().
        connect(&f.db, &PDao::PSyncDatabase::invalidatedCache, this, [&](qint64 id) {
            rowGoneWhenAnnounced << (id == inTheWay && !f.db.getFolderByLocalPath(QStringLiteral("/home/u/Sync/z")).isValid());
        });
        QVERIFY(f.db.startRename(QStringLiteral("/home/u/Sync/a"), QStringLiteral("/home/u/Sync/c"),
                                 QStringLiteral("/u/Dev/Sync/a"), QStringLiteral("/u/Dev/Sync/c")));
        // Exactly one entry, and it is true: one announcement, for the right id, after the row was
        // gone. A queued signal would leave the list empty here, because no event loop has run
        // since the rename.
        QCOMPARE(rowGoneWhenAnnounced, QList<bool>{true});
        // Only /a was named in the call, yet /a/b follows by its prefix and becomes /c/b. Both
        // rows keep their ids, so the parent ids and the files' folder ids stay right without
        // being rewritten.
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_id, pnc_localpath, pnc_remotepath, pnc_relativepath FROM "
                                      "pnt_folders WHERE pnc_id IN (%1, %2) ORDER BY pnc_id;")
                           .arg(a)
                           .arg(ab)),
                 QStringLiteral("%1|/home/u/Sync/c|/u/Dev/Sync/c|/c\n%2|/home/u/Sync/c/b|/u/Dev/Sync/c/b|/c/b")
                     .arg(a)
                     .arg(ab));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_localpath, pnc_remotepath, pnc_relativepath FROM pnt_files;")),
                 QStringLiteral("/home/u/Sync/c/b/f.txt|/u/Dev/Sync/c/b/f.txt|/c/b/f.txt"));
        QCOMPARE(f.db.getFileByLocalHash(PSync::syncPathHash(QStringLiteral("/home/u/Sync/c/b/f.txt"))).folderId, ab);

        plog::Capture log;
        plog::setLevel(plog::Level::Trace);
        QVERIFY(!f.db.startRename(QStringLiteral("/home/u/Sync/gone"), QStringLiteral("/home/u/Sync/x"),
                                  QString(), QString()));
        QVERIFY(log.contains(QStringLiteral("No old folder for startRename /home/u/Sync/gone >> /home/u/Sync/x")));
    }

    // Catches an id not written back, a duplicate accepted, and wrong row-count rules.
    void blockedRows()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        QList<PSync::BlockedEntry> loaded;
        QVERIFY(f.db.getBlocks(&loaded));
        QVERIFY(loaded.isEmpty());

        PSync::BlockedEntry entry(PSync::BlockedUploadFile, QStringLiteral("/home/u/Sync/a.txt"));
        entry.attempts = 2;
        // Larger than a 32-bit integer can hold, so a value cut short on the way into the table or
        // back would show.
        entry.lastAttempt = 5000000000LL;
        QCOMPARE(entry.id, -1LL);
        QVERIFY(f.db.insertBlock(entry));
        QVERIFY(entry.id > 0);
        const qint64 id = entry.id;
        // Same type and same path as the first entry, which the unique index over these two
        // columns refuses. The id must stay -1 after the failure, so that the object does not seem
        // to own a row.
        PSync::BlockedEntry twin(PSync::BlockedUploadFile, entry.path);
        QVERIFY(!f.db.insertBlock(twin));
        QCOMPARE(twin.id, -1LL);
        // The type is stored as the enumerator's name and turned back into its number when loaded.
        // The optional last column stays NULL when the entry carries no data for it.
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_id, pnc_type, pnc_path, pnc_attempts, pnc_lastattempt, "
                                      "pnc_odata IS NULL FROM pnt_blockingevents;")),
                 QStringLiteral("%1|BlockedUploadFile|/home/u/Sync/a.txt|2|5000000000|1").arg(id));
        QVERIFY(f.db.getBlocks(&loaded));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().type, int(PSync::BlockedUploadFile));
        QCOMPARE(loaded.first().lastAttempt, 5000000000LL);
        QCOMPARE(loaded.first().id, id);

        entry.attempts = 3;
        QVERIFY(f.db.updateBlock(entry));
        plog::Capture log;
        // Updating and removing both go by the id and demand a changed row. With id 999 neither
        // statement fails in SQL, so the false result and the log line come from the row count.
        PSync::BlockedEntry missing(PSync::BlockedDownload, QStringLiteral("/r"));
        missing.id = 999;
        QVERIFY(!f.db.updateBlock(missing));
        QVERIFY(log.contains(QStringLiteral("No block updated 999 /r")));
        QVERIFY(!f.db.removeBlock(missing));
        QVERIFY(log.contains(QStringLiteral("No block removed 999 /r")));
        QVERIFY(f.db.removeBlock(entry));
    }

    // Catches a member text in another form, and wrong row-count rules.
    void shareRows()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        PSync::SharedFolder share(QStringLiteral("s1"), QStringLiteral("/home/u/Sync/p"), QStringLiteral("/u/Dev/Sync/p"),
                                  QStringLiteral("u"), {QStringLiteral("a"), QStringLiteral("b")});
        QVERIFY(f.db.insertShare(share));
        QVERIFY(!f.db.insertShare(share));
        // The members are stored as one text with a semicolon before each name, so a and b become
        // ";a;b". Reading it back must not turn the empty part before the first semicolon into a
        // third member.
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_shareid, pnc_localpath, pnc_remotepath, pnc_owner, pnc_members "
                                      "FROM pnt_shares;")),
                 QStringLiteral("s1|/home/u/Sync/p|/u/Dev/Sync/p|u|;a;b"));
        QList<PSync::SharedFolder> shares = f.db.getShares();
        QCOMPARE(shares.size(), 1);
        QCOMPARE(shares.first().members(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(shares.first().isValid());

        // addMember() changes the object only; the row follows with updateShare(), which finds it
        // by the share id.
        share.addMember(QStringLiteral("c"));
        QVERIFY(f.db.updateShare(share));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_members FROM pnt_shares;")), QStringLiteral(";a;b;c"));
        plog::Capture log;
        // No row carries the share id s2, so both calls change 0 rows and return false. In the
        // second log text the empty owner and the empty member list leave the gaps between the
        // dashes.
        PSync::SharedFolder other(QStringLiteral("s2"), QStringLiteral("/l"), QStringLiteral("/r"), QString(), {});
        QVERIFY(!f.db.updateShare(other));
        QVERIFY(log.contains(QStringLiteral("Not 1 row affected for updateShare but '0'")));
        QVERIFY(!f.db.removeShare(other));
        QVERIFY(log.contains(QStringLiteral("No share deleted '/l - /r -  -  - s2'")));
        QVERIFY(f.db.removeShare(share));
    }

    // Catches a reset that misses a table or touches the blocked and share rows.
    void resetEmptiesStatesFoldersAndFilesOnly()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        QVERIFY(f.db.insertState(PSync::PSyncState::create(QStringLiteral("s"), QStringLiteral("/home/u/Sync"),
                                                          QStringLiteral("/u/Dev/Sync"))));
        // The full load adds the root folder row, and the insert below adds a file. Each of the
        // three tables then holds something before the reset, without which the zeros below would
        // prove nothing.
        QVERIFY(f.db.loadState(true));
        QVERIFY(f.db.insertFile(makeFile(QStringLiteral("a"))));
        PSync::BlockedEntry entry(PSync::BlockedDeleteFile, QStringLiteral("/x"));
        QVERIFY(f.db.insertBlock(entry));
        f.db.resetState();
        QCOMPARE(f.cli(QStringLiteral("SELECT (SELECT count(*) FROM pnt_states), (SELECT count(*) FROM pnt_folders),"
                                      " (SELECT count(*) FROM pnt_files), (SELECT count(*) FROM pnt_blockingevents);")),
                 QStringLiteral("0|0|0|1"));
        // The states held in memory have to go together with their rows, or the store would carry
        // on with a state that the file no longer has.
        QVERIFY(!f.db.hasStates());
    }
};

// These tests need no window system, so the main function sets up a core application only. The
// class is declared in this source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(SyncDatabaseTest)
#include "syncdatabase.moc"
