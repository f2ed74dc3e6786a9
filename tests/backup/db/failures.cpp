// A database that cannot be opened or is damaged is refused with the reason the controller
// shows, and the user's file is left as it was; failing statements report by result.
#include "dbfixture.h"

#include "plog.h"

#include <QtTest>


using dbtest::Fixture;

namespace {

// A file that cannot be opened reads as empty. The size check in damagedFileIsRefusedAndKept keeps
// that from passing for real content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. The truncated case relies on this: it writes back half the bytes,
// and an old tail left in place would undo the damage.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A copy of the statements resource without the given keys.
QString statementsWithout(const Fixture &f, const QStringList &keys)
{
    // The built-in resource is read-only, so the altered text goes to a file of its own.
    QFile resource(QString::fromLatin1(PNDAO::kStatementsResource));
    resource.open(QIODevice::ReadOnly);
    QString xml = QString::fromUtf8(resource.readAll());
    // Renaming a key leaves the XML well formed, while a lookup by the old key finds nothing:
    // key="sys.li" becomes key="removed.sys.li".
    for (const QString &key : keys)
        xml.replace(QStringLiteral("key=\"%1\"").arg(key), QStringLiteral("key=\"removed.%1\"").arg(key));
    // Lies in the fixture's temporary folder and is removed with it.
    const QString path = f.dataFolder() + QStringLiteral("/partial.xml");
    writeAll(path, xml.toUtf8());
    return path;
}

}

// PNDAO is reached through static calls and so holds state for the whole process. Each test
// therefore begins with its own Fixture, whose constructor destroys the previous store, restores
// the full statements and points to a new folder.
class Failures : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the level holds for all of them.
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    void damagedFileIsRefusedAndKept_data();
    void damagedFileIsRefusedAndKept();
    void unopenableFile_data();
    void unopenableFile();
    void resetAfterRefusal();
    void schemaFailureRollsBack();
    void unloadStopsStatements();
    void missingStatementKey();
    void clearAllGoesOnAfterAFailure();
    void transactionMisuse();
};

void Failures::damagedFileIsRefusedAndKept_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("damaged pages") << "pages";
    QTest::newRow("truncated") << "truncated";
}

// Fills a valid database, closes it, damages the bytes on disk and opens it again. The damaged
// bytes are kept in memory as the reference for the final comparison.
void Failures::damagedFileIsRefusedAndKept()
{
    QFETCH(QString, damage);
    Fixture f;
    QVERIFY(PNDAO::init());
    // 300 rows spread the file over several pages, so there is table data to damage beyond the
    // first page.
    for (int i = 0; i < 300; ++i) {
        PNMPL mpl(QStringLiteral("folder %1").arg(i), QStringLiteral("/data/%1").arg(i), QStringLiteral("laptop"));
        QVERIFY(PNDAO::insertMountpoint(mpl));
    }
    // The store has to let go of the file before its bytes are read and replaced from outside.
    PNDAO::destroy();
    QByteArray bytes = readAll(f.dbFile());
    // More than 16384 bytes means that the pages case has at least some 12 KB to overwrite after
    // the first page, and that the truncated case, keeping over 8192, still has that page whole.
    QVERIFY(bytes.size() > 4 * 4096);
    if (damage == QLatin1String("garbage")) {
        // The pattern breaks the header at once: byte 0 becomes 0 and byte 1 becomes 0xef (7919 &
        // 0xff), where SQLite expects the text "SQLite format 3".
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) & 0xff);
    } else if (damage == QLatin1String("pages")) {
        // Overwrite the pages after the first (the table data), keeping the header intact.
        for (int i = 4096; i < bytes.size(); ++i)
            bytes[i] = char((i * 31) & 0xff);
    } else {
        // The header survives and still describes the full length, so the damage shows only when
        // it is held against the actual size.
        bytes.truncate(bytes.size() / 2);
    }
    writeAll(f.dbFile(), bytes);

    plog::Capture capture;
    QVERIFY(!PNDAO::init());
    QCOMPARE(PNDAO::initError(), PNDAO::InitError::Corrupt);
    QVERIFY(PNDAO::initErrorText().startsWith(QStringLiteral("Database file is corrupt")));
    QVERIFY(capture.contains(QStringLiteral("Unable to load database file")));
    QVERIFY(!PNDAO::isInitialised());
    // Nothing written over the user's file; nothing left open on it.
    QCOMPARE(readAll(f.dbFile()), bytes);
    // A select on the refused store returns an empty list, although 300 rows had been inserted.
    QVERIFY(PNDAO::selectMountpoints().isEmpty());
}

void Failures::unopenableFile_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("no db folder") << "folder";
    QTest::newRow("a directory in its place") << "directory";
}

void Failures::unopenableFile()
{
    QFETCH(QString, cause);
    Fixture f;
    // SQLite can create a missing file but not its missing folder. In the other case mkpath makes
    // a directory named main.db, which cannot be opened as a file.
    if (cause == QLatin1String("folder"))
        QVERIFY(QDir(f.dataFolder() + QStringLiteral("/db")).removeRecursively());
    else
        QVERIFY(QDir().mkpath(f.dbFile()));
    plog::Capture capture;
    QVERIFY(!PNDAO::init());
    QCOMPARE(PNDAO::initError(), PNDAO::InitError::Open);
    QVERIFY(capture.contains(QStringLiteral("Unable to open DB")));
    // Holds for both causes: the path is either still absent or still a directory, so the failed
    // init created no file there.
    QVERIFY(!QFileInfo(f.dbFile()).isFile());
}

void Failures::resetAfterRefusal()
{
    // What the controller's reset does: the refused file can be removed and a new one made.
    Fixture f;
    // Two 4096-byte blocks without an SQLite header.
    writeAll(f.dbFile(), QByteArray(8192, 'x'));
    QVERIFY(!PNDAO::init());
    // On a system that locks open files, the removal succeeds only if the refused init has closed
    // its handle.
    QVERIFY(QFile::remove(f.dbFile()));
    // There is no destroy in between: a refusal must not stick, and the error goes back to None.
    QVERIFY(PNDAO::init());
    QCOMPARE(PNDAO::initError(), PNDAO::InitError::None);
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_version;")), QStringLiteral("1"));
}

void Failures::schemaFailureRollsBack()
{
    // A view named like a table: the check creates the tables before it, fails on this one,
    // and leaves the file as it found it.
    Fixture f;
    // Tables and views share one namespace in SQLite, so the view occupies the name pnt_fl. The
    // keep table stands for user data that must survive.
    QVERIFY(f.prepare(QStringLiteral("CREATE TABLE keep (x); INSERT INTO keep VALUES (1);"
                                     "CREATE VIEW pnt_fl AS SELECT 1 AS pnc_id;")));
    plog::Capture capture;
    QVERIFY(!PNDAO::init());
    QCOMPARE(PNDAO::initError(), PNDAO::InitError::Schema);
    QVERIFY(capture.contains(QStringLiteral("Unable to create pnt_fl:")));
    QVERIFY(capture.contains(QStringLiteral("Error while initializing the database")));
    // sqlite_master lists indexes as well as tables, so anything created before the failure would
    // appear in this list if it had not been rolled back.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master ORDER BY name);")),
             QStringLiteral("keep,pnt_fl"));
}

void Failures::unloadStopsStatements()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    // Unlike destroy, unload keeps the instance, which is why the second init below returns true
    // without making the store usable again.
    QVERIFY(PNDAO::unload());
    plog::Capture capture;
    PNMPL mpl(QStringLiteral("n"), QStringLiteral("/p"), QStringLiteral("d"));
    QVERIFY(!PNDAO::insertMountpoint(mpl));
    QVERIFY(capture.contains(QStringLiteral("Unable to insert pn_mpl:")));
    QCOMPARE(PNDAO::hasChecksum(QStringLiteral("x")), QString());
    // Still initialised: init does not reopen.
    QVERIFY(PNDAO::init());
    QVERIFY(!PNDAO::insertMountpoint(mpl));
    // The command line reads the file independently and shows that neither refused insert reached
    // it.
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_mpl;")), QStringLiteral("0"));
    // Without an instance, unload does nothing.
    PNDAO::destroy();
    QVERIFY(PNDAO::unload());
}

void Failures::missingStatementKey()
{
    Fixture f;
    // Has to come after the Fixture, whose constructor selects the full resource, and before init.
    PNDAO::setStatementsFile(statementsWithout(f, {QStringLiteral("lfs.sFLHash"), QStringLiteral("sys.li")}));
    // Missing keys do not fail init; they show when the statement is first used.
    QVERIFY(PNDAO::init());
    plog::Capture capture;
    QVERIFY(!PNDAO::selectFileByHash(QStringLiteral("h")).isValid());
    QVERIFY(capture.contains(QStringLiteral("Unable to select file by hash")));
    QCOMPARE(PNDAO::lastInsertId(), qint64(-1));
    QVERIFY(capture.contains(QStringLiteral("Unable to select last id:")));
    // Before init the checksum lookup refuses at once.
    PNDAO::destroy();
    // An instance on which init was not called is a different state from an opened store with
    // missing statements. The result here must be a null string, which isNull tells apart from an
    // empty one.
    PNDAO::instance();
    QVERIFY(PNDAO::hasChecksum(QStringLiteral("c")).isNull());
    QVERIFY(capture.contains(QStringLiteral("Invalid database for has_checksum")));
}

void Failures::clearAllGoesOnAfterAFailure()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNMPL mpl(QStringLiteral("n"), QStringLiteral("/p"), QStringLiteral("d"));
    QVERIFY(PNDAO::insertMountpoint(mpl));
    QVERIFY(PNDAO::updateExcludes({QStringLiteral("/x")}, {}));
    // The table is dropped by another process while the store has the file open, so one of the
    // deletes in clearAll has nothing to work on.
    QVERIFY(f.prepare(QStringLiteral("DROP TABLE pnt_folder;")));
    plog::Capture capture;
    PNDAO::clearAll();
    QVERIFY(capture.contains(QStringLiteral("Unable to delete files")));
    // Counts cannot be negative, so a sum of 0 means that all three tables were emptied despite
    // the failure. The version row written by init goes too.
    QCOMPARE(f.query(QStringLiteral("SELECT (SELECT count(*) FROM pnt_mpl) + (SELECT count(*) FROM pnt_excludes) + "
                                    "(SELECT count(*) FROM pnt_version);")),
             QStringLiteral("0"));
}

void Failures::transactionMisuse()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    plog::Capture capture;
    QVERIFY(!PNDAO::endTransaction());
    QVERIFY(capture.contains(QStringLiteral("Transaction.end.fail")));
    QVERIFY(PNDAO::beginTransaction());
    // The refused second begin must leave the first transaction intact: the insert and the end
    // below still belong to it.
    QVERIFY(!PNDAO::beginTransaction());
    QVERIFY(capture.contains(QStringLiteral("Transaction.begin.fail")));
    QVERIFY(PNDAO::insertFile(PNFL(QFileInfo(f.dbFile()))));
    QVERIFY(PNDAO::endTransaction());
    // Another connection sees only committed rows, so a count of 1 proves the commit and not just
    // the insert.
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_fl;")), QStringLiteral("1"));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(Failures)
#include "failures.moc"
