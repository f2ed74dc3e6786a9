// The upload queue: what a row holds after a round trip through the table, the order in which
// rows are handed out, replacement by path key, and the removals.
#include "dbfixture.h"

#include "plog.h"

#include <QtTest>

using dbtest::Fixture;

namespace {

// Every row gets the same two times, modified 1700000123 and next upload 1800000000, so a test can
// tell from the number alone which field ended up in a column.
PNFL fileRow(const QString &folder, const QString &name, qint64 size, qint64 mp)
{
    return dbtest::fileRow(folder, name, size, mp,
                           {{"modified", qint64(1700000123)}, {"nextupload", qint64(1800000000)}});
}

// The size is fixed at 10 bytes, so byte totals in the purge test are simply ten times the number
// of files. The path key follows from folder and name: two calls with the same pair give rows with
// the same key whatever the command, which the replacement tests depend on.
PNFLq queued(const char *cmd, const QString &name, qint64 mp = 1, const QString &folder = QStringLiteral("/d"))
{
    return PNFLq(QLatin1String(cmd), fileRow(folder, name, 10, mp));
}

// Drains the queue as a consumer would and returns "CMD:name" strings in hand-out order. It stops
// at an empty row, at an error or when a row can't be marked, so a short list may also mean a
// failure; callers compare the size or the whole list.
QStringList handOutAll()
{
    QStringList order;
    for (;;) {
        // Set to true before each call, so a call that leaves the flag alone ends the loop instead
        // of passing for a success.
        bool error = true;
        const PNFLq row = PNDAO::nextQueuedFile(&error);
        if (error || !row.isValid())
            break;
        order.append(row.cmd() + QLatin1Char(':') + row.name());
        // Marking the row is what moves the queue on. Without it nextQueuedFile would offer the
        // same row again and the loop would not end.
        if (!PNDAO::setQueuedFileAcquired(row))
            break;
    }
    return order;
}

}

// The slots that use the table build their own Fixture and call PNDAO::init() first. They compare
// exact row counts, so each has to start from an empty queue.
class QueueOrder : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the first test. purgeFailures searches the captured log text, so the level is
    // opened up to Trace beforehand.
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    void rowRoundTrip();
    void syncRowFromFile();
    void addGoesBeforeMod();
    void otherCommandsNeverHandedOut();
    void insertReplacesByHash();
    void insertIfAbsentKeepsTheQueuedRow();
    void removals();
    void purgeCountsAndDeletes();
    void purgeFailures();
    void uploadErrorNames_data();
    void uploadErrorNames();
};

// Checks one row at three points: as built in memory, as raw columns, and as read back. Not every
// field survives: progress, md5 and the next upload time are set on the way in and come back as
// defaults.
void QueueOrder::rowRoundTrip()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNFLq row = queued("ADD", QStringLiteral("a.txt"), 4);
    QCOMPARE(row.id(), qint64(-1));
    QCOMPARE(row.absolutePath(), QStringLiteral("/d/a.txt"));
    QCOMPARE(row.nextUpload(), qint64(1800000000));
    QCOMPARE(row.uploadError(), Pn::NoError);
    // In memory the queued time is the moment the row was built, so only a window of 60 seconds
    // can be checked. The table gets something else, see the next query.
    QVERIFY(qAbs(qint64(row.queued()) - QDateTime::currentSecsSinceEpoch()) < 60);
    // A path unlike /d/a.txt, so that the two can't be confused: after the read absolutePath()
    // must still give /d/a.txt, while hasApath() tells that this one was kept.
    row.setApath(QStringLiteral("/snap/a.txt"));
    row.setMd5(QStringLiteral("abc"));
    row.setProgress(5);
    row.setWaitForZeroSize(3);
    QVERIFY(PNDAO::insertQueuedFile(row));
    // The third value shows that pnc_queued receives the file's modified time, 1700000123, and not
    // the time at which the row was built.
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_cmd, pnc_size, pnc_queued, pnc_attempts, pnc_accuired, pnc_mp, "
                                    "pnc_path, pnc_name, pnc_apath, waitforzerosize FROM pnt_flq;")),
             QStringLiteral("ADD|10|1700000123|0|0|4|/d|a.txt|/snap/a.txt|3"));

    bool error = true;
    const PNFLq back = PNDAO::nextQueuedFile(&error);
    QVERIFY(!error);
    QVERIFY(back.isValid());
    QVERIFY(back.id() > 0);
    QCOMPARE(back.hash(), row.hash());
    QCOMPARE(back.modified(), qint64(1700000123));
    QCOMPARE(back.queued(), uint(1700000123));
    QCOMPARE(back.absolutePath(), QStringLiteral("/d/a.txt"));
    QCOMPARE(back.fullPath(), QStringLiteral("/d/a.txt"));
    // These were 5 for progress, 1800000000 for the next upload and "abc" for md5 before the
    // insert. A caller that needs them after a hand-out must get them elsewhere.
    QCOMPARE(back.progress(), qint64(0));
    QCOMPARE(back.created(), qint64(0));
    QCOMPARE(back.nextUpload(), qint64(0));
    QVERIFY(back.md5().isEmpty());
    QVERIFY(!back.sync());
    QVERIFY(!back.acquired());
    QCOMPARE(back.uploadError(), Pn::NoError);
    QVERIFY(back.hasApath());
    QCOMPARE(back.waitForZeroSize(), 3);
    QCOMPARE(back.mp(), qint64(4));

    QVERIFY(PNDAO::existsInQueue(row.hash(), &error));
    QVERIFY(!error);
    QVERIFY(!PNDAO::queuedFileExists(QStringLiteral("other"), &error));

    // A default row has id 0, whereas one built from a file record has -1 until it is stored.
    // Neither number is a row id, so code that tests for a stored row should ask for id() > 0.
    const PNFLq empty;
    QVERIFY(!empty.isValid());
    QCOMPARE(empty.id(), qint64(0));
    QCOMPARE(empty.uploadError(), Pn::NoError);
}

// Builds the row straight from a file on disk; the table takes no part, hence no PNDAO::init().
// Such a row gets the command SYNC and the mountpoint id -1.
void QueueOrder::syncRowFromFile()
{
    Fixture f;
    QFile file(f.dataFolder() + QStringLiteral("/s.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing flushes the three bytes; the QFileInfo is made afterwards so that it sees the final
    // size and time.
    file.close();
    const QFileInfo info(file.fileName());
    const PNFLq row(info, QStringLiteral("/sync"));
    QCOMPARE(row.cmd(), QStringLiteral("SYNC"));
    QVERIFY(row.sync());
    QCOMPARE(row.mp(), qint64(-1));
    QCOMPARE(row.size(), qint64(3));
    QCOMPARE(row.hash(), PNFL::pathHash(info));
    QCOMPARE(row.absolutePath(), info.absoluteFilePath());
    QCOMPARE(row.syncRoot(), QStringLiteral("/sync"));
    QCOMPARE(row.modified(), info.lastModified().toSecsSinceEpoch());
    QVERIFY(PNFLq(info).syncRoot().isEmpty());
}

// The commands go in alternating, MOD, ADD, MOD, ADD, so plain insertion order would fail at the
// first check. Which of two rows with the same command comes first is left open: only the prefixes
// are compared.
void QueueOrder::addGoesBeforeMod()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QVERIFY(PNDAO::insertQueuedFile(queued("MOD", QStringLiteral("m1"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("a1"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("MOD", QStringLiteral("m2"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("a2"))));
    const QStringList order = handOutAll();
    // Has to come before the indexing below: QCOMPARE leaves the function on a mismatch, so
    // order[3] is not reached with a shorter list.
    QCOMPARE(order.size(), 4);
    QVERIFY(order[0].startsWith(QStringLiteral("ADD:")));
    QVERIFY(order[1].startsWith(QStringLiteral("ADD:")));
    QVERIFY(order[2].startsWith(QStringLiteral("MOD:")));
    QVERIFY(order[3].startsWith(QStringLiteral("MOD:")));

    // Everything handed out: the empty row, and no error.
    bool error = true;
    QVERIFY(!PNDAO::nextQueuedFile(&error).isValid());
    QVERIFY(!error);
}

// SYNC and DEL rows are queued ahead of the MOD row, yet only the MOD row comes out, and the other
// two don't block it.
void QueueOrder::otherCommandsNeverHandedOut()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QVERIFY(PNDAO::insertQueuedFile(queued("SYNC", QStringLiteral("s"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("DEL", QStringLiteral("d"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("MOD", QStringLiteral("m"))));
    QCOMPARE(handOutAll(), QStringList{QStringLiteral("MOD:m")});
}

void QueueOrder::insertReplacesByHash()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("a"))));
    bool error = false;
    const PNFLq first = PNDAO::nextQueuedFile(&error);
    QVERIFY(PNDAO::setQueuedFileAcquired(first));
    // The only row is handed out now, so the queue looks empty although the table still holds it.
    QVERIFY(!PNDAO::nextQueuedFile(&error).isValid());

    // The same file again, while its row is handed out: one row, new id, not handed out.
    QVERIFY(PNDAO::insertQueuedFile(queued("MOD", QStringLiteral("a"))));
    // SQLite allows plain columns beside count(*) and takes them from one of the rows. They are
    // meaningful here because the count is checked to be 1.
    QCOMPARE(f.query(QStringLiteral("SELECT count(*), pnc_cmd, pnc_accuired FROM pnt_flq;")),
             QStringLiteral("1|MOD|0"));
    const PNFLq second = PNDAO::nextQueuedFile(&error);
    QVERIFY(second.isValid());
    // The key stays the same but the id changes, so an id kept from the first hand-out no longer
    // names the queued row.
    QVERIFY(second.id() != first.id());
    QCOMPARE(second.hash(), first.hash());
}

// The scan's hand-over: a path already queued (even handed out) keeps its row, id and state.
void QueueOrder::insertIfAbsentKeepsTheQueuedRow()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    bool error = true;
    QVERIFY(PNDAO::insertQueuedFileIfAbsent(queued("ADD", QStringLiteral("a")), &error));
    QVERIFY(!error);
    const PNFLq first = PNDAO::nextQueuedFile(&error);
    QVERIFY(PNDAO::setQueuedFileAcquired(first));
    // False with the error flag clear means the path was already queued. A real failure also
    // returns false but sets the flag, as purgeFailures shows, so callers must look at both.
    QVERIFY(!PNDAO::insertQueuedFileIfAbsent(queued("MOD", QStringLiteral("a")), &error));
    QVERIFY(!error);
    QCOMPARE(f.query(QStringLiteral("SELECT count(*), pnc_id, pnc_cmd, pnc_accuired FROM pnt_flq;")),
             QStringLiteral("1|%1|ADD|1").arg(first.id()));
    QVERIFY(PNDAO::insertQueuedFileIfAbsent(queued("MOD", QStringLiteral("b")), &error));
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_cmd || pnc_name) FROM pnt_flq;")),
             QStringLiteral("ADDa,MODb"));
}

void QueueOrder::removals()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("a"), 1)));
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("b"), 2)));
    QVERIFY(PNDAO::insertQueuedFile(queued("MOD", QStringLiteral("c"), 2)));
    // No row belongs to mountpoint 9. Removing nothing still counts as success, and all three rows
    // stay.
    QVERIFY(PNDAO::removeQueuedFilesForMountpoint(9));
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QStringLiteral("3"));
    // Takes b and c, an ADD and a MOD, so the removal goes by mountpoint alone and not by command.
    QVERIFY(PNDAO::removeQueuedFilesForMountpoint(2));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_name FROM pnt_flq;")), QStringLiteral("a"));

    bool error = false;
    const PNFLq row = PNDAO::nextQueuedFile(&error);
    // The row was fetched but not marked as handed out; removal does not require the mark.
    QVERIFY(PNDAO::removeQueuedFile(row));
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QStringLiteral("0"));

    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("z"))));
    QVERIFY(PNDAO::clearUploadQueue());
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QStringLiteral("0"));
}

// Four rows lie in or below C:/Data: two ADD, one MOD and one SYNC. The counts reported are 1 file
// and 10 bytes modified, 2 files and 20 bytes new. The SYNC row is deleted with the others but
// appears in neither pair.
void QueueOrder::purgeCountsAndDeletes()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    const QString data = QStringLiteral("C:/Data");
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("1"), 1, data)));
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("2"), 1, data + QStringLiteral("/x"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("MOD", QStringLiteral("3"), 1, data + QStringLiteral("/x/y"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("SYNC", QStringLiteral("4"), 1, data)));
    // Siblings whose names begin with the same text stay.
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("5"), 1, QStringLiteral("C:/Data2/x"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("MOD", QStringLiteral("6"), 1, QStringLiteral("C:/Data-old"))));
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("7"), 1, QStringLiteral("C:/data"))));

    qint64 modFiles = 0, modBytes = 0, newFiles = 0, newBytes = 0;
    QVERIFY(PNDAO::purgeQueuedFilesForExcludedPath(&modFiles, &modBytes, &newFiles, &newBytes, data));
    QCOMPARE(modFiles, qint64(1));
    QCOMPARE(modBytes, qint64(10));
    QCOMPARE(newFiles, qint64(2));
    QCOMPARE(newBytes, qint64(20));
    // The inner query sorts the names first, so the joined text does not depend on the order in
    // which rows are stored.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name) FROM (SELECT pnc_name FROM pnt_flq ORDER BY "
                                    "pnc_name);")),
             QStringLiteral("5,6,7"));

    // A path with nothing queued below it leaves the outputs as the caller set them.
    modFiles = modBytes = newFiles = newBytes = 77;
    // This function takes the path first, while purgeQueuedFilesForExcludedPath takes it last.
    QVERIFY(PNDAO::purgeFilesForExcludedPath(QStringLiteral("/none"), &modFiles, &modBytes, &newFiles, &newBytes));
    QCOMPARE(modFiles, qint64(77));
    QCOMPARE(newBytes, qint64(77));

    // A drive root takes in everything on the drive.
    QVERIFY(PNDAO::purgeQueuedFilesForExcludedPath(&modFiles, &modBytes, &newFiles, &newBytes, QStringLiteral("C:/")));
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QStringLiteral("0"));
}

// The purge reads the sizes first and deletes afterwards, and the outputs tell which step failed:
// -1 in all four when the delete fails, the caller's own values when the sizes can't be read.
void QueueOrder::purgeFailures()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QVERIFY(PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("1"), 1, QStringLiteral("/p"))));
    // The trigger makes every DELETE on the table fail while SELECT keeps working, so the purge
    // gets past its size query and breaks at the removal.
    QVERIFY(f.prepare(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON pnt_flq BEGIN SELECT RAISE(FAIL, 'kept'); "
                                     "END;")));
    qint64 modFiles = 0, modBytes = 0, newFiles = 0, newBytes = 0;
    plog::Capture capture;
    QVERIFY(!PNDAO::purgeQueuedFilesForExcludedPath(&modFiles, &modBytes, &newFiles, &newBytes, QStringLiteral("/p")));
    QVERIFY(capture.contains(QStringLiteral("Unable to remove purgeQueuedFilesForExcludedPath::remove_files")));
    for (qint64 value : {modFiles, modBytes, newFiles, newBytes})
        QCOMPARE(value, qint64(-1));

    QVERIFY(f.prepare(QStringLiteral("DROP TRIGGER keep; DROP TABLE pnt_flq;")));
    // 5 is neither a plausible result nor the -1 of the earlier failure, so finding it again
    // proves that the outputs were not written.
    modFiles = modBytes = newFiles = newBytes = 5;
    QVERIFY(!PNDAO::purgeQueuedFilesForExcludedPath(&modFiles, &modBytes, &newFiles, &newBytes, QStringLiteral("/p")));
    QVERIFY(capture.contains(QStringLiteral("Unable to remove purgeQueuedFilesForExcludedPath::get_size")));
    for (qint64 value : {modFiles, modBytes, newFiles, newBytes})
        QCOMPARE(value, qint64(5));
    bool error = false;
    // An empty row comes back both for an empty queue and for a failed query; the error flag is
    // all that separates the two.
    QVERIFY(!PNDAO::nextQueuedFile(&error).isValid());
    QVERIFY(error);
    QVERIFY(capture.contains(QStringLiteral("Unable to select pn_flq:")));
    QVERIFY(!PNDAO::existsInQueue(QStringLiteral("h"), &error));
    QVERIFY(error);
    QVERIFY(!PNDAO::insertQueuedFile(queued("ADD", QStringLiteral("2"))));
    QVERIFY(capture.contains(QStringLiteral("Unable to insert pn_flq:")));
    // The checks above left the flag true, so it is cleared to make sure that this call sets it.
    error = false;
    QVERIFY(!PNDAO::insertQueuedFileIfAbsent(queued("ADD", QStringLiteral("2")), &error));
    QVERIFY(error);
}

// The kinds are written as bare numbers, so moving a value within Pn::UploadError makes a row
// fail. Note that "No Error" is 2 and not 0, and that 15 shares its text with 12.
void QueueOrder::uploadErrorNames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Account locked";
    QTest::newRow("1") << 1 << "Auth error";
    QTest::newRow("2") << 2 << "No Error";
    QTest::newRow("3") << 3 << "Capacity Error";
    QTest::newRow("4") << 4 << "Other Error";
    QTest::newRow("5") << 5 << "Excluded Error";
    QTest::newRow("6") << 6 << "Missing file Error";
    QTest::newRow("7") << 7 << "Locked file Error";
    QTest::newRow("8") << 8 << "Mountpoint deleted Error";
    QTest::newRow("9") << 9 << "Paused Error";
    QTest::newRow("10") << 10 << "Quitting";
    QTest::newRow("11") << 11 << "Schedule change Error";
    QTest::newRow("12") << 12 << "Invalid Error";
    QTest::newRow("13") << 13 << "Faked Error";
    QTest::newRow("14") << 14 << "The name is not valid UTF-8, the file is not backed up";
    QTest::newRow("15") << 15 << "Invalid Error";
}

void QueueOrder::uploadErrorNames()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QCOMPARE(uploadErrorName(static_cast<Pn::UploadError>(kind)), name);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(QueueOrder)
#include "queueorder.moc"
