// The statements resource, the schema of a new file, the stored version and the upgrade of
// older files, and the start-up repairs, checked on the file with the sqlite3 command line.
#include "dbfixture.h"

#include "plog.h"
#include "sqliteschema.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using dbtest::Fixture;

namespace {

// Tables of an older file, before the columns that later versions added. Every fixture is
// completed with the version, folder and exclusion tables of dbtest::currentSchemaSql.
const char *const kMplUpTo2_1_0_82 =
    "CREATE TABLE pnt_mpl(pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,pnc_name,pnc_path,pnc_device,pnc_files,"
    "pnc_size,pnc_synced,pnc_status,pnc_type,pnc_interval);";
// Lacks pnc_mountid, which the upgrade appends. ALTER TABLE adds a column at the end, so the order
// here has to match the start of kMplColumns or the comparison in upgradeKeepsRows fails.
const char *const kMplFull =
    "CREATE TABLE pnt_mpl(pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,pnc_name,pnc_path,pnc_device,pnc_files,"
    "pnc_size,pnc_synced,pnc_status,pnc_type,pnc_interval,pnc_unsynchedfiles INTEGER,pnc_unsynchedbytes "
    "INTEGER,pnc_lastcompleted,pnc_ip);";
// Without pnc_nextupload, pnc_parentfolder and pnc_folderid, and without folder_id_index, so the
// upgrade has to supply both the columns and the index that upgradeKeepsRows looks for.
const char *const kFlUpTo1_5_0_16 =
    "CREATE TABLE pnt_fl (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_name, pnc_path, pnc_hash, pnc_phash, "
    "pnc_chksum, pnc_size, pnc_created, pnc_modified, pnc_mp, pnc_revision, pnc_lastchecked, pnc_err);"
    "CREATE UNIQUE INDEX pni_fl_hash ON pnt_fl (pnc_hash ASC);";
// Carries folder_id_index as well, because files given this table start past the step that would
// create the index, and upgradeKeepsRows still expects to find exactly one.
const char *const kFlFull =
    "CREATE TABLE pnt_fl (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_name, pnc_path, pnc_hash, pnc_phash, "
    "pnc_chksum, pnc_size, pnc_created, pnc_modified, pnc_mp, pnc_revision, pnc_lastchecked, pnc_err, "
    "pnc_nextupload,pnc_parentfolder,pnc_folderid);"
    "CREATE UNIQUE INDEX pni_fl_hash ON pnt_fl (pnc_hash ASC);"
    "CREATE INDEX folder_id_index on pnt_fl (pnc_folderid ASC);";
// Three columns short of kFlqFull: pnc_path, pnc_name and pnc_apath. They must be appended in that
// order to end up as kFlqColumns lists them.
const char *const kFlqUpTo1_5_0_31 =
    "CREATE TABLE pnt_flq (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_cmd, pnc_hash, pnc_size, pnc_queued, "
    "pnc_attempts, pnc_accuired, pnc_mp);";
// Differs from kFlqFull by pnc_apath alone, so a file with this table shows whether that one
// column is added behind pnc_name.
const char *const kFlqUpTo2_1_0_85 =
    "CREATE TABLE pnt_flq (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_cmd, pnc_hash, pnc_size, pnc_queued, "
    "pnc_attempts, pnc_accuired, pnc_mp, pnc_path, pnc_name);";
// Ends at pnc_apath without waitforzerosize, so even a fixture built from the three full tables
// leaves a column for init to add.
const char *const kFlqFull =
    "CREATE TABLE pnt_flq (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_cmd, pnc_hash, pnc_size, pnc_queued, "
    "pnc_attempts, pnc_accuired, pnc_mp, pnc_path, pnc_name, pnc_apath);";

// Rows every upgrade must keep.
const char *const kRows =
    "INSERT INTO pnt_mpl (pnc_name, pnc_path, pnc_device) VALUES ('Docs', '/home/u/Docs', 'laptop');"
    "INSERT INTO pnt_fl (pnc_name, pnc_path, pnc_hash, pnc_size, pnc_mp, pnc_revision) "
    "VALUES ('a.txt', '/home/u/Docs', 'h1', 12, 1, 3);"
    "INSERT INTO pnt_folder (pnc_parentid, pnc_name, pnc_path, pnc_hash) VALUES (-1, 'Docs', '/home/u', 'f1');"
    "INSERT INTO pnt_excludes (pnc_type, pnc_string, pnc_active) VALUES ('path', '/home/u/Docs/tmp', 1);";

// Returns the column names joined by commas in table order, so a comparison catches a column in
// the wrong place as well as a missing one. The table name is pasted into the SQL text, which
// suits the literal names passed here.
QString columnsOf(const Fixture &f, const char *table)
{
    return f.query(QStringLiteral("SELECT group_concat(name, ',') FROM pragma_table_info('%1');")
                       .arg(QLatin1String(table)));
}

// pnc_mountid, like waitforzerosize, is added to every file that lacks it.
const char *const kMplColumns = "pnc_id,pnc_name,pnc_path,pnc_device,pnc_files,pnc_size,pnc_synced,pnc_status,"
                                "pnc_type,pnc_interval,pnc_unsynchedfiles,pnc_unsynchedbytes,pnc_lastcompleted,"
                                "pnc_ip,pnc_mountid";
// The same columns in the same order as kFlFull: nothing is appended to pnt_fl beyond what the
// steps for older files add.
const char *const kFlColumns = "pnc_id,pnc_name,pnc_path,pnc_hash,pnc_phash,pnc_chksum,pnc_size,pnc_created,"
                               "pnc_modified,pnc_mp,pnc_revision,pnc_lastchecked,pnc_err,pnc_nextupload,"
                               "pnc_parentfolder,pnc_folderid";
// waitforzerosize comes last because it is appended after pnc_apath, in a new file and in an
// upgraded one alike.
const char *const kFlqColumns = "pnc_id,pnc_cmd,pnc_hash,pnc_size,pnc_queued,pnc_attempts,pnc_accuired,pnc_mp,"
                                "pnc_path,pnc_name,pnc_apath,waitforzerosize";

}

// Qt Test runs the private slots in declaration order, initTestCase first, and calls a slot ending
// in _data to fill the table for the slot of the same name. Each test body builds its own Fixture,
// so the rows one test writes are not meant to be seen by the next.
class SchemaUpgrade : public QObject
{
    Q_OBJECT

private slots:
    // Many checks look for log text through plog::Capture. A message dropped by the level would
    // fail the positive checks, and would let the checks that a message is absent pass without
    // proving anything.
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    void statementTexts_data();
    void statementTexts();
    void statementsFileRules();
    void rootOtherThanStatementsFailsInit();

    void newFileHasExactSchema_data();
    void newFileHasExactSchema();
    void newFileIndexesAndVersion();
    // Covers init on a database that is still open. The tests that call destroy first cover the
    // other case, where the file is opened again and the start-up work runs.
    void secondInitTouchesNothing();
    void emptyVersionTableGetsProgramVersion();
    void invalidStoredVersionFails_data();
    void invalidStoredVersionFails();

    void upgradeKeepsRows_data();
    void upgradeKeepsRows();
    void futureVersionOpensUnchanged();
    void failedUpgradeRollsBack();

    void queueDoesNotSurviveOpen();
    void startupRepairs();

    void schemaHelpers();
};

// Lists the expected text of each statement with single spaces between the words, which is the
// form loadStatements leaves. The comparison is exact, so placeholder names such as :streng and
// the result aliases are fixed here too; a change to the resource needs the same change in this
// table.
void SchemaUpgrade::statementTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("sql");
    const struct {
        const char *key;
        const char *sql;
    } statements[] = {
        {"sys.selectTables", "SELECT name FROM sqlite_master WHERE type = :type and name = :name"},
        {"sys.li", "SELECT LAST_INSERT_ROWID() as id"},
        {"sys.createPNTVersion", "CREATE TABLE pnt_version (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_major, "
                                 "pnc_minor, pnc_hotfix, pnc_build)"},
        {"sys.insertPNTVersion", "INSERT INTO pnt_version (pnc_major, pnc_minor, pnc_hotfix, pnc_build) values "
                                 "(:major, :minor, :hotfix, :build)"},
        {"sys.selectPNTVersions", "SELECT pnc_id as id, pnc_major as major, pnc_minor as minor, pnc_hotfix as hotfix, "
                                  "pnc_build as build FROM pnt_version ORDER BY id DESC"},
        {"excludes.Create", "CREATE TABLE pnt_excludes (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_type, "
                            "pnc_string, pnc_active)"},
        {"excludes.Insert", "INSERT OR REPLACE INTO pnt_excludes (pnc_type, pnc_string, pnc_active) values (:type, "
                            ":string, :active)"},
        {"excludes.SelectAll", "SELECT pnc_type as type, pnc_string as string, pnc_active as active FROM pnt_excludes"},
        {"excludes.DeleteByPath", "DELETE FROM pnt_excludes WHERE pnc_string = :streng"},
        {"lfs.cFL", "CREATE TABLE pnt_fl (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_name, pnc_path, pnc_hash, "
                    "pnc_phash, pnc_chksum, pnc_size, pnc_created, pnc_modified, pnc_mp, pnc_revision, "
                    "pnc_lastchecked, pnc_err, pnc_nextupload,pnc_parentfolder,pnc_folderid)"},
        {"lfs.cFLiHash", "CREATE UNIQUE INDEX pni_fl_hash ON pnt_fl (pnc_hash ASC)"},
        {"lfs.cFLiCmd", "CREATE INDEX pni_fl_cmd ON pnt_flq (pnc_cmd ASC)"},
        {"lfs.cFLiAccuired", "CREATE INDEX pni_fl_accuired ON pnt_flq (pnc_accuired ASC)"},
        {"lfs.iFL", "INSERT INTO pnt_fl ( pnc_name, pnc_path, pnc_hash, pnc_phash, pnc_chksum, pnc_size, pnc_created, "
                    "pnc_modified, pnc_mp, pnc_revision, pnc_lastchecked, pnc_err, pnc_nextupload, pnc_parentfolder, "
                    "pnc_folderid ) values ( :name, :path, :hash, :phash, :chksum, :size, :created, :modified, :mp, "
                    ":revision, :checked, :err, :nextupload, :parentfolder, :folderid )"},
        {"lfs.uFL", "UPDATE pnt_fl set pnc_name = :name, pnc_path = :path, pnc_hash = :hash, pnc_phash = :phash, "
                    "pnc_chksum = :chksum, pnc_size = :size, pnc_created = :created, pnc_modified = :modified, "
                    "pnc_mp = :mp, pnc_revision = :revision, pnc_lastchecked = :checked, pnc_err = :err, "
                    "pnc_nextupload = :nextupload, pnc_parentfolder = :parentfolder, pnc_folderid = :folderid WHERE "
                    "pnc_id = :id"},
        {"lfs.sFLHash", "SELECT fl.pnc_id as id, fl.pnc_name as name, fl.pnc_path as path, fl.pnc_hash as hash, "
                        "fl.pnc_phash as phash, fl.pnc_chksum as chksum, fl.pnc_size as size, fl.pnc_created as "
                        "created, fl.pnc_modified as modified, fl.pnc_mp as mp, fl.pnc_revision as revision, "
                        "fl.pnc_lastchecked as checked, fl.pnc_err as err, fl.pnc_nextupload as nextupload, "
                        "fl.pnc_parentfolder as parentfolder, fl.pnc_folderid as folderid FROM pnt_fl as fl WHERE "
                        "fl.pnc_hash = :hash"},
        {"lfs.removeFileByHash", "DELETE FROM pnt_fl WHERE pnc_hash = :hash"},
        {"lfs.cFLq", "CREATE TABLE pnt_flq (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_cmd, pnc_hash, pnc_size, "
                     "pnc_queued, pnc_attempts, pnc_accuired, pnc_mp, pnc_path, pnc_name, pnc_apath)"},
        {"lfs.cFLqiHash", "CREATE UNIQUE INDEX pni_flq_hash ON pnt_flq (pnc_hash ASC)"},
        {"lfs.deleteFQ", "DELETE FROM pnt_flq"},
        {"lfs.relFLq", "UPDATE pnt_flq SET pnc_accuired = :notacc WHERE pnc_accuired = :acc"},
        {"queues.exists", "SELECT * FROM pnt_flq WHERE pnc_hash = :hash"},
    };
    // The key doubles as the row name, so a failure report says which statement differs.
    for (const auto &s : statements)
        QTest::newRow(s.key) << QString::fromLatin1(s.key) << QString::fromLatin1(s.sql);
}

void SchemaUpgrade::statementTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, sql);
    Fixture f;
    // The result is dropped, so the call is here for its effect. It comes before loadStatements
    // both here and in statementsFileRules, and neither test calls init, so the texts are checked
    // without opening a database.
    PNDAO::instance();
    QVERIFY(PNDAO::loadStatements(QString::fromLatin1(PNDAO::kStatementsResource)));
    QCOMPARE(PNDAO::statement(key), sql);
}

// Fixes how the statements file is read: runs of white space become one space and the ends are
// trimmed, elements other than sql are passed over, and of two entries with the same key the later
// one wins.
void SchemaUpgrade::statementsFileRules()
{
    Fixture f;
    const QString file = f.dataFolder() + QStringLiteral("/statements.xml");
    QFile xml(file);
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<statements>\n"
              "  <sql key=\"a\">\n\tSELECT   1\n\t\tFROM x  </sql>\n"
              "  <sql key=\"\">SELECT 2</sql>\n"
              "  <sql key=\"empty\">  \n\t </sql>\n"
              "  <other key=\"b\">SELECT 3</other>\n"
              "  <sql key=\"twice\">SELECT 4</sql>\n"
              "  <sql key=\"twice\">SELECT 5</sql>\n"
              "</statements>\n");
    // QFile buffers its writes, so the file must be closed before loadStatements reads it by name;
    // otherwise it could find nothing or half a document.
    xml.close();
    PNDAO::instance();
    QVERIFY(PNDAO::loadStatements(file));
    // Worked through: the text is a newline, a tab, SELECT, three spaces, 1, a newline, two tabs,
    // FROM x and two spaces. The inner runs shrink to one space each and both ends are cut.
    QCOMPARE(PNDAO::statement(QStringLiteral("a")), QStringLiteral("SELECT 1 FROM x"));
    QCOMPARE(PNDAO::statement(QStringLiteral("twice")), QStringLiteral("SELECT 5"));
    // A blank statement and a key that was not loaded both give an empty text, so a caller can't
    // tell the two apart from the result.
    QVERIFY(PNDAO::statement(QStringLiteral("empty")).isEmpty());
    QVERIFY(PNDAO::statement(QStringLiteral("b")).isEmpty());
    QVERIFY(PNDAO::statement(QString()).isEmpty());
}

// The document is well formed and holds an sql element with a key that is in real use, so the root
// name is left as the reason for the refusal.
void SchemaUpgrade::rootOtherThanStatementsFailsInit()
{
    Fixture f;
    const QString file = f.dataFolder() + QStringLiteral("/statements.xml");
    QFile xml(file);
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write("<?xml version=\"1.0\"?>\n<queries><sql key=\"sys.li\">SELECT 1</sql></queries>\n");
    xml.close();
    // Makes init read this file in place of the built-in resource, so it has to be set before init
    // runs.
    PNDAO::setStatementsFile(file);
    plog::Capture capture;
    QVERIFY(!PNDAO::init());
    QCOMPARE(PNDAO::initError(), PNDAO::InitError::Statements);
    QVERIFY(capture.contains(QStringLiteral("Unable to load SQL statements")));
    // The statements are loaded before the database is opened, so a failure there leaves no
    // database file behind.
    QVERIFY(!QFile::exists(f.dbFile()));
}

void SchemaUpgrade::newFileHasExactSchema_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("columns");
    // name:declared type; only the row ids and the two counters of pnt_mpl carry one.
    QTest::newRow("pnt_version") << "pnt_version"
                                 << "pnc_id:INTEGER,pnc_major:,pnc_minor:,pnc_hotfix:,pnc_build:";
    // A column without a declared type shows as its name with a bare colon, so pnc_name: means
    // untyped, not that something is cut off.
    QTest::newRow("pnt_folder") << "pnt_folder"
                                << "pnc_id:INTEGER,pnc_parentid:,pnc_name:,pnc_path:,pnc_hash:";
    QTest::newRow("pnt_mpl") << "pnt_mpl"
                             << "pnc_id:INTEGER,pnc_name:,pnc_path:,pnc_device:,pnc_files:,pnc_size:,pnc_synced:,"
                                "pnc_status:,pnc_type:,pnc_interval:,pnc_unsynchedfiles:INTEGER,"
                                "pnc_unsynchedbytes:INTEGER,pnc_lastcompleted:,pnc_ip:,pnc_mountid:";
    QTest::newRow("pnt_fl") << "pnt_fl"
                            << "pnc_id:INTEGER,pnc_name:,pnc_path:,pnc_hash:,pnc_phash:,pnc_chksum:,pnc_size:,"
                               "pnc_created:,pnc_modified:,pnc_mp:,pnc_revision:,pnc_lastchecked:,pnc_err:,"
                               "pnc_nextupload:,pnc_parentfolder:,pnc_folderid:";
    // The text of lfs.cFLq stops at pnc_apath, yet waitforzerosize is expected here: a new file
    // gets that column in a separate step after the table is created. pnc_mountid in pnt_mpl
    // likewise stands last.
    QTest::newRow("pnt_flq") << "pnt_flq"
                             << "pnc_id:INTEGER,pnc_cmd:,pnc_hash:,pnc_size:,pnc_queued:,pnc_attempts:,"
                                "pnc_accuired:,pnc_mp:,pnc_path:,pnc_name:,pnc_apath:,waitforzerosize:";
    QTest::newRow("pnt_excludes") << "pnt_excludes"
                                  << "pnc_id:INTEGER,pnc_type:,pnc_string:,pnc_active:";
}

void SchemaUpgrade::newFileHasExactSchema()
{
    QFETCH(QString, table);
    QFETCH(QString, columns);
    Fixture f;
    QVERIFY(PNDAO::init());
    PNDAO::unload();
    // For an untyped column SQLite reports an empty type, not NULL. With NULL the joined value
    // would be NULL too, and group_concat would drop the column from the list.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('%1');")
                         .arg(table)),
             columns);
}

void SchemaUpgrade::newFileIndexesAndVersion()
{
    Fixture f;
    plog::Capture capture;
    QVERIFY(PNDAO::init());
    PNDAO::unload();
    // The name filter keeps out sqlite_sequence, the table SQLite itself creates for
    // AUTOINCREMENT. Sorting in the inner query makes the expected list independent of creation
    // order.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE "
                                    "type = 'table' AND name LIKE 'pnt%' ORDER BY name);")),
             QStringLiteral("pnt_excludes,pnt_fl,pnt_flq,pnt_folder,pnt_mpl,pnt_version"));
    // Indexes SQLite makes by itself for a constraint have no SQL text, so the NULL test leaves
    // just those created by a statement. The table is listed with each name because the name can
    // mislead: pni_fl_cmd and pni_fl_accuired belong to pnt_flq, not to pnt_fl.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(name || '@' || tbl_name, ',') FROM (SELECT name, tbl_name "
                                    "FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name);")),
             QStringLiteral("folder_id_index@pnt_fl,parent_id@pnt_folder,pni_fl_accuired@pnt_flq,pni_fl_cmd@pnt_flq,"
                            "pni_fl_hash@pnt_fl,pni_flq_hash@pnt_flq,pnt_fl_chksum@pnt_fl,"
                            "unique_folderpath_hash@pnt_folder"));
    // There is no sorting here, so the expected order follows the rows of sqlite_master, that is,
    // the order of creation: the folder index first, then pnt_fl, then pnt_flq. Creating the
    // tables in another order would change this result. SQLite keeps the text of the CREATE
    // statement, which is what the pattern matches.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(name, ',') FROM sqlite_master WHERE type = 'index' AND sql "
                                    "LIKE 'CREATE UNIQUE%';")),
             QStringLiteral("unique_folderpath_hash,pni_fl_hash,pni_flq_hash"));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_major, pnc_minor, pnc_hotfix, pnc_build FROM pnt_version;")),
             QStringLiteral("3|0|21|201"));
    // A new file is given the program's version directly and does not pass through the upgrade
    // steps.
    QVERIFY(!capture.contains(QStringLiteral("Attempting to upgrade")));
}

void SchemaUpgrade::secondInitTouchesNothing()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    // Written from outside while PNDAO still has the file open. The row serves as a marker, since
    // opening a file empties this table.
    QVERIFY(f.prepare(QStringLiteral("INSERT INTO pnt_flq (pnc_cmd, pnc_hash) VALUES ('ADD', 'x');")));
    // If the second init loaded the statements again it would fail on this path, so its success
    // shows that it returns before that step.
    PNDAO::setStatementsFile(f.dataFolder() + QStringLiteral("/missing.xml"));
    QVERIFY(PNDAO::init());
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QStringLiteral("1"));
    // One row means the second init did not store the version again either.
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_version;")), QStringLiteral("1"));
}

void SchemaUpgrade::emptyVersionTableGetsProgramVersion()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    // Without destroy the next init would find the database open and do nothing, as
    // secondInitTouchesNothing shows; the changed file would then not be examined at all.
    PNDAO::destroy();
    // Removes the row but leaves the table, so the file looks neither new nor old: it has a schema
    // but no version to upgrade from.
    QVERIFY(f.prepare(QStringLiteral("DELETE FROM pnt_version;")));
    plog::Capture capture;
    QVERIFY(PNDAO::init());
    // The command line prints one line per row, so the comparison also fails if more than one
    // version row was added.
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_major || '.' || pnc_minor || '.' || pnc_hotfix || '.' || pnc_build "
                                    "FROM pnt_version;")),
             QStringLiteral("3.0.21.201"));
    QVERIFY(!capture.contains(QStringLiteral("Attempting to upgrade")));
}

// Each value is pasted into a VALUES list as it stands. In the first two rows the minor, hotfix
// and build numbers are above zero, which shows that they do not make up for a major number that
// is zero or missing.
void SchemaUpgrade::invalidStoredVersionFails_data()
{
    QTest::addColumn<QString>("row");
    QTest::newRow("major 0") << "0, 5, 1, 1";
    QTest::newRow("major missing") << "NULL, 5, 1, 1";
    QTest::newRow("negative") << "-3, 0, 0, 0";
}

void SchemaUpgrade::invalidStoredVersionFails()
{
    QFETCH(QString, row);
    Fixture f;
    QVERIFY(PNDAO::init());
    PNDAO::destroy();
    // init has already stored a valid 3.0.21.201. This row gets a higher pnc_id, and
    // sys.selectPNTVersions sorts by id downwards, so the bad version is the one read first and
    // the valid one behind it does not help.
    QVERIFY(f.prepare(QStringLiteral("INSERT INTO pnt_version (pnc_major, pnc_minor, pnc_hotfix, pnc_build) VALUES "
                                     "(%1); INSERT INTO pnt_flq (pnc_cmd, pnc_hash) VALUES ('ADD', 'kept');")
                          .arg(row)));
    plog::Capture capture;
    QVERIFY(!PNDAO::init());
    QVERIFY(capture.contains(QStringLiteral("Invalid pnt_version in DB")));
    QCOMPARE(PNDAO::initError(), PNDAO::InitError::Schema);
    // Rolled back: nothing of the file changed.
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_version;")), QStringLiteral("2"));
    // A successful open empties the queue, so this row would be gone if the deletion had been kept
    // or had taken place outside the transaction.
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_hash FROM pnt_flq;")), QStringLiteral("kept"));
}

// version is what the file claims to be and tables is what it really holds. The steps are followed
// through their log lines: each text in ranSteps must appear and each in skippedSteps must not, so
// rewording a log line means changing it here as well.
void SchemaUpgrade::upgradeKeepsRows_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("tables");
    QTest::addColumn<QStringList>("ranSteps");
    QTest::addColumn<QStringList>("skippedSteps");

    const QString full = QLatin1String(kMplFull) + QLatin1String(kFlFull) + QLatin1String(kFlqFull);
    QTest::newRow("1.5.0.17: every step")
        << "1.5.0.17" << QString(QLatin1String(kMplUpTo2_1_0_82) + QLatin1String(kFlUpTo1_5_0_16) +
                                 QLatin1String(kFlqUpTo1_5_0_31))
        << QStringList{"StartingPatch 1.5.0.17 to 3.0.21.201", "StartingPatch 1.5.0.30 to 3.0.21.201",
                       "StartingPatch 1.5.0.32 to 3.0.21.201", "StartingPatch 1.5.0.38 to 3.0.21.201",
                       "StartingPatch from 2.0.4.82 to 3.0.21.201", "Successfully added patch-index to database",
                       "Starting Patch Part 2 From 2.1.0.83 to 3.0.21.201",
                       "Starting Patch Part 1 From 2.1.0.85 to 3.0.21.201",
                       "Starting Patch Part 1 / 1 From 1.5.0.17 to 3.0.21.201"}
        << QStringList{};
    QTest::newRow("2.1.0.83: the last four steps")
        << "2.1.0.83" << QString(QLatin1String(kMplUpTo2_1_0_82) + QLatin1String(kFlFull) +
                                 QLatin1String(kFlqUpTo2_1_0_85))
        << QStringList{"Starting Patch Part 1 From 2.1.0.83 to 3.0.21.201",
                       "Starting Patch Part 1 From 2.1.0.85 to 3.0.21.201", "From 2.1.0.86 to 3.0.21.201",
                       "Starting Patch Part 1 / 1 From 2.1.0.83 to 3.0.21.201"}
        << QStringList{"StartingPatch from 2.0.4.82", "StartingPatch 1.5.0.38"};
    // The version alone calls for the step that adds pnc_ip, but the table already has the column.
    // The step must notice this and leave the table alone, since adding the column twice would
    // make SQLite fail.
    QTest::newRow("2.2.2.115 holding pnc_ip")
        << "2.2.2.115" << full
        << QStringList{"Not patching mp table. Already has field for 2.2.2.114..."}
        << QStringList{"Starting Patch Part 1 / 1", "2.1.0.86 to"};
    // Takes pnc_ip out of a copy of the full tables. The searched text includes the closing
    // bracket, so it fits the end of kMplFull alone; if that ending changes, nothing is replaced
    // and this row no longer differs from the one above.
    QTest::newRow("2.2.2.115 without pnc_ip")
        << "2.2.2.115"
        << QString(full).replace(QStringLiteral(",pnc_lastcompleted,pnc_ip);"), QStringLiteral(",pnc_lastcompleted);"))
        << QStringList{"Starting Patch Part 1 / 1 From 2.2.2.115 to 3.0.21.201"} << QStringList{};
    // Newer than the last step but older than the program. No step runs, yet upgradeKeepsRows
    // still expects the two columns added to every file and a new version row.
    QTest::newRow("2.5.0.1: no step") << "2.5.0.1" << full << QStringList{"Attempting to upgrade"}
                                      << QStringList{"Starting", "Not patching mp table"};
    // Made new by 2.1.0.86, so it holds that step's column already.
    QTest::newRow("2.1.0.86 made new") << "2.1.0.86" << full
                                       << QStringList{"From 2.1.0.86 to 3.0.21.201",
                                                      "Not patching mp table. Already has field"}
                                       << QStringList{"DAO.patchError"};
}

void SchemaUpgrade::upgradeKeepsRows()
{
    QFETCH(QString, version);
    QFETCH(QString, tables);
    QFETCH(QStringList, ranSteps);
    QFETCH(QStringList, skippedSteps);
    // The four parts are indexed below without a length check, so each version in the data table
    // needs exactly four numbers.
    const QStringList parts = version.split(QLatin1Char('.'));
    Fixture f;
    // The order matters: currentSchemaSql supplies the folder and exclusion tables and the version
    // row, then come the tables under test, and the inserts go last because they need them all.
    // kRows names columns that even the oldest tables have, so it fits each data row.
    QVERIFY(f.prepare(dbtest::currentSchemaSql(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt()) +
                      tables + QLatin1String(kRows)));

    plog::Capture capture;
    QVERIFY(PNDAO::init());
    PNDAO::unload();
    for (const QString &line : ranSteps)
        QVERIFY2(capture.contains(line), qPrintable(line));
    for (const QString &line : skippedSteps)
        QVERIFY2(!capture.contains(line), qPrintable(line));

    // The same three lists apply whatever version the file started from, so an upgraded file must
    // end with the same columns in the same order as a file that began with the full tables.
    QCOMPARE(columnsOf(f, "pnt_mpl"), QLatin1String(kMplColumns));
    QCOMPARE(columnsOf(f, "pnt_fl"), QLatin1String(kFlColumns));
    QCOMPARE(columnsOf(f, "pnt_flq"), QLatin1String(kFlqColumns));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_name || '|' || pnc_path || '|' || pnc_device FROM pnt_mpl;")),
             QStringLiteral("Docs|/home/u/Docs|laptop"));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_name, pnc_hash, pnc_size, pnc_revision FROM pnt_fl;")),
             QStringLiteral("a.txt|h1|12|3"));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_name, pnc_hash FROM pnt_folder;")), QStringLiteral("Docs|f1"));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_string FROM pnt_excludes;")), QStringLiteral("/home/u/Docs/tmp"));
    // The old version row stays; the program's is added after it.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(v, ',') FROM (SELECT pnc_major || '.' || pnc_minor || '.' || "
                                    "pnc_hotfix || '.' || pnc_build AS v FROM pnt_version ORDER BY pnc_id);")),
             version + QStringLiteral(",3.0.21.201"));
    QVERIFY(f.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'folder_id_index';")) ==
            QStringLiteral("1"));
}

void SchemaUpgrade::futureVersionOpensUnchanged()
{
    Fixture f;
    QVERIFY(f.prepare(dbtest::currentSchemaSql(9, 0, 0, 1) + QLatin1String(kMplFull) + QLatin1String(kFlFull) +
                      QLatin1String(kFlqFull) + QLatin1String(kRows) +
                      QStringLiteral("ALTER TABLE pnt_flq ADD waitforzerosize;"
                                     "INSERT INTO pnt_flq (pnc_cmd, pnc_hash) VALUES ('ADD', 'q1');")));
    plog::Capture capture;
    QVERIFY(PNDAO::init());
    PNDAO::unload();
    QVERIFY(capture.contains(QStringLiteral("DB is of future version, can't downgrade")));
    QVERIFY(capture.contains(QStringLiteral("Deleted file queues all the same...")));
    // No second row appears, unlike after an upgrade, so the file keeps its own version for the
    // newer program that wrote it.
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_major, pnc_minor, pnc_hotfix, pnc_build FROM pnt_version;")),
             QStringLiteral("9|0|0|1"));
    // The queue is emptied on opening even when the upgrade is refused; the other rows, such as
    // the one in pnt_fl, stay.
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QStringLiteral("0"));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_hash FROM pnt_fl;")), QStringLiteral("h1"));
}

void SchemaUpgrade::failedUpgradeRollsBack()
{
    // SQLite takes column names without regard to case, so the step that adds
    // pnc_lastcompleted fails on this table after the step before it added two columns.
    Fixture f;
    QVERIFY(f.prepare(dbtest::currentSchemaSql(2, 1, 0, 83) +
                      QString::fromLatin1(kMplUpTo2_1_0_82).replace(QStringLiteral("pnc_interval)"),
                                                                   QStringLiteral("pnc_interval,PNC_LASTCOMPLETED)")) +
                      QLatin1String(kFlFull) + QLatin1String(kFlqUpTo2_1_0_85) + QLatin1String(kRows)));
    const QString before = columnsOf(f, "pnt_mpl");
    plog::Capture capture;
    QVERIFY(!PNDAO::init());
    // A step that fails is reported as Upgrade, whereas an unusable stored version is reported as
    // Schema; callers can tell the two apart.
    QCOMPARE(PNDAO::initError(), PNDAO::InitError::Upgrade);
    QVERIFY(capture.contains(QStringLiteral("DAO.patchError")));
    QVERIFY(capture.contains(QStringLiteral("Unable to load database file")));
    QCOMPARE(columnsOf(f, "pnt_mpl"), before);
    QVERIFY(!columnsOf(f, "pnt_mpl").contains(QStringLiteral("pnc_unsynchedfiles")));
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_version;")), QStringLiteral("1"));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_name FROM pnt_mpl;")), QStringLiteral("Docs"));
}

void SchemaUpgrade::queueDoesNotSurviveOpen()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNDAO::destroy();
    // One row is marked as accuired and one is not, to show that opening drops both kinds and does
    // not just release the marked one.
    QVERIFY(f.prepare(QStringLiteral("INSERT INTO pnt_flq (pnc_cmd, pnc_hash, pnc_accuired) VALUES ('ADD', 'a', 1);"
                                     "INSERT INTO pnt_flq (pnc_cmd, pnc_hash, pnc_accuired) VALUES ('MOD', 'b', 0);")));
    QVERIFY(PNDAO::init());
    // Starts as true so that the call has to clear it. An invalid result with error false means an
    // empty queue; without the flag it could as well be a failed query.
    bool error = true;
    QVERIFY(!PNDAO::nextQueuedFile(&error).isValid());
    QVERIFY(!error);
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QStringLiteral("0"));
}

void SchemaUpgrade::startupRepairs()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNDAO::destroy();
    // The revisions surround the limit: 1000001 is reset and 1000000 is kept. pnc_revision has no
    // declared type, so the quoted 1000002 is stored as text, and the repair has to catch that
    // form too. The exclusions cover both fields NULL and each one alone.
    QVERIFY(f.prepare(QStringLiteral(
        "INSERT INTO pnt_fl (pnc_name, pnc_hash, pnc_revision) VALUES ('above', 'h1', 1000001);"
        "INSERT INTO pnt_fl (pnc_name, pnc_hash, pnc_revision) VALUES ('limit', 'h2', 1000000);"
        "INSERT INTO pnt_fl (pnc_name, pnc_hash, pnc_revision) VALUES ('text', 'h3', '1000002');"
        "INSERT INTO pnt_fl (pnc_name, pnc_hash, pnc_revision) VALUES ('small', 'h4', 7);"
        "INSERT INTO pnt_excludes (pnc_type, pnc_string, pnc_active) VALUES (NULL, '/both-null', NULL);"
        "INSERT INTO pnt_excludes (pnc_type, pnc_string, pnc_active) VALUES ('path', '/active-null', NULL);"
        "INSERT INTO pnt_excludes (pnc_type, pnc_string, pnc_active) VALUES (NULL, '/type-null', 1);")));
    plog::Capture capture;
    QVERIFY(PNDAO::init());
    // The two are the rows named above and text; a reset puts the revision to 0 and keeps the row.
    QVERIFY(capture.contains(QStringLiteral("Reset 2 invalid revision entries")));
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name || '=' || pnc_revision, ',') FROM (SELECT * FROM "
                                    "pnt_fl ORDER BY pnc_id);")),
             QStringLiteral("above=0,limit=1000000,text=0,small=7"));
    // An exclusion is removed when both type and active are NULL. With just one of them missing it
    // stays.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_string, ',') FROM (SELECT * FROM pnt_excludes ORDER BY "
                                    "pnc_id);")),
             QStringLiteral("/active-null,/type-null"));
}

void SchemaUpgrade::schemaHelpers()
{
    Fixture f;
    {
        // A named connection of its own, so the helpers are tried on a bare database apart from
        // the one PNDAO uses. Qt wants no QSqlDatabase copy or query left when a connection is
        // removed, hence the inner block around db.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("helpers"));
        db.setDatabaseName(f.dataFolder() + QStringLiteral("/helpers.db"));
        QVERIFY(db.open());
        // The unnamed query object is gone at the end of this statement, so it can't hold the
        // connection open later.
        QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (name)"));
        bool error = true;
        QVERIFY(tableExists(QStringLiteral("t"), db, &error));
        QVERIFY(!error);
        QVERIFY(!tableExists(QStringLiteral("u"), db, &error));
        QVERIFY(!error);
        // A missing table has no columns; appending to it gives the ALTER's own failure.
        QVERIFY(!tableHasColumn(QStringLiteral("u"), QStringLiteral("name"), db, &error));
        QVERIFY(!error);
        QVERIFY(addColumnIfMissing(QStringLiteral("u"), QStringLiteral("x"), db).type() != QSqlError::NoError);
        QCOMPARE(addColumnIfMissing(QStringLiteral("t"), QStringLiteral("extra"), db).type(), QSqlError::NoError);
        // The same call again finds the column and reports success without altering the table;
        // this is what lets the function run on each start.
        QCOMPARE(addColumnIfMissing(QStringLiteral("t"), QStringLiteral("extra"), db).type(), QSqlError::NoError);
        QVERIFY(tableHasColumn(QStringLiteral("t"), QStringLiteral("extra"), db, &error));
        // Names compare exactly, while SQLite refuses the same name in another case.
        QVERIFY(!tableHasColumn(QStringLiteral("t"), QStringLiteral("Name"), db, &error));
        QVERIFY(addColumnIfMissing(QStringLiteral("t"), QStringLiteral("Name"), db).type() != QSqlError::NoError);
        db.close();
        // On a closed connection the answer is false as well, just as for a missing table. The
        // error flag is the only difference, so a caller must look at it before taking false to
        // mean absent.
        QVERIFY(!tableExists(QStringLiteral("t"), db, &error));
        QVERIFY(error);
        const QSqlError closed = addColumnIfMissing(QStringLiteral("t"), QStringLiteral("y"), db);
        QCOMPARE(closed.type(), QSqlError::ConnectionError);
        // The text names the column check, so the function stops there and does not go on to try
        // the ALTER when it can't tell whether the column exists.
        QCOMPARE(closed.driverText(), QStringLiteral("Failed to call table_has_column"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("helpers"));
}

// Supplies main with a QCoreApplication, so the tests need no display. The moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(SchemaUpgrade)
#include "schemaupgrade.moc"
