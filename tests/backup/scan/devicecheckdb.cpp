// The device check's database on a thread of its own, read and written beside it by the sqlite3
// command line; and the reader of the service's file lists.
#include "backupconfirmdb.h"
#include "devicechecklistparser.h"
#include "syncfilesystem.h"

#include "plog.h"
#include "sqlitecli.h"
#include "testtmp.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using PFTP::BackupConfirmEntry;
using PFTP::BackupConfirmStats;

// Each case gets a fresh temporary directory, thread and database object from init(). The database
// cases then call openOnThread() and compare what the object reports with what the sqlite3 command
// line finds in the same file. The list parser cases and the forced removal never start the
// thread, so cleanup() has to ask whether it runs.
class DeviceCheckUnitsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void createsTablesIndexAndAutoVacuum();
    void reopeningKeepsRowsAndOpeningTwiceIsANoOp();
    void statisticsTextReadsFieldByField_data();
    void statisticsTextReadsFieldByField();
    void entriesRoundTripAndUpdatesNeedTheirRow();
    void batchesAreStoredInOrderOnTheDatabasesThread();
    void lookupsAnswerFromTheFirstRow();
    void statementsRunOnTheDatabasesThread();
    void listCutAtEveryByteParsesAsTheWhole();
    void deletedMarkAndNumbersReadLeniently();
    void brokenOrEndlessListsFail_data();
    void brokenOrEndlessListsFail();
    void longTokenInSmallPiecesIsReadInLinearTime_data();
    void longTokenInSmallPiecesIsReadInLinearTime();
    void forcedRemovalTakesReadOnlyFiles();

private:
    // Spelled out here instead of asked of the object, so that filePath() has something
    // independent to be compared with.
    QString dbFile() const { return m_dir->path() + QStringLiteral("/db/bcmp.db"); }
    bool openOnThread();

    // Declared first and so destroyed last: the database object and the thread are gone before the
    // directory is deleted. cleanup() leaves it alone; the next init() replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<BackupConfirmDb> m_db;
};

void DeviceCheckUnitsTest::init()
{
    plog::setLevel(plog::Level::Trace);
    m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/bcXXXXXX"));
    // Made up front because forcedRemovalTakesReadOnlyFiles() writes into this folder without ever
    // opening the database.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("db")));
    m_thread = std::make_unique<QThread>();
    // Built without a parent: Qt refuses to move an object that has one to another thread.
    m_db = std::make_unique<BackupConfirmDb>(m_dir->path());
}

void DeviceCheckUnitsTest::cleanup()
{
    // The order matters. The database is closed while the thread's event loop still turns, as the
    // closing has to happen on that thread. The object is deleted after the loop has ended, and
    // the QThread last, because destroying a running QThread aborts the program. Some tests have
    // closed the database already, so close() must bear a second call; its result is not checked
    // here.
    if (m_thread->isRunning()) {
        m_db->close();
        m_thread->quit();
        QVERIFY(m_thread->wait(5000));
    }
    m_db.reset();
    m_thread.reset();
}

// Call this once per test, from the main thread: an object can only be pushed away from the thread
// it lives in, so a second moveToThread() from here would fail. Tests that reopen call open()
// directly. It returns a bool because a QVERIFY in a helper would leave only the helper, not the
// test.
bool DeviceCheckUnitsTest::openOnThread()
{
    m_thread->start();
    m_db->moveToThread(m_thread.get());
    if (!m_db->open()) {
        qWarning("open failed: %s", qPrintable(m_db->errorText()));
        return false;
    }
    return true;
}

void DeviceCheckUnitsTest::createsTablesIndexAndAutoVacuum()
{
    QVERIFY(openOnThread());
    QCOMPARE(m_db->filePath(), dbFile());
    bool ok = false;
    const QString schema = sqliteCli(dbFile(), QStringLiteral(".schema"), &ok);
    QVERIFY2(ok, qPrintable(schema));
    // Compared as text, so column order, types and even the blank before each closing bracket
    // count. SQLite adds sqlite_sequence itself with the first AUTOINCREMENT table, which is why
    // it stands between the two tables.
    QCOMPARE(schema,
             QStringLiteral("CREATE TABLE pnt_mpls (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_mplid INTEGER, "
                            "pnc_name, pnc_path, pnc_state, pnc_stats );\n"
                            "CREATE TABLE sqlite_sequence(name,seq);\n"
                            "CREATE TABLE pnt_files (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_mplid INTEGER, "
                            "pnc_size INTEGER, pnc_deleted, pnc_path, pnc_checksum );\n"
                            "CREATE INDEX pnt_file_path_index ON pnt_files (pnc_path);"));
    // 2 is incremental vacuuming. SQLite keeps the mode in the file, so another process can read
    // it, but it takes effect only if chosen before the first table is created.
    QCOMPARE(sqliteCli(dbFile(), QStringLiteral("PRAGMA auto_vacuum;")), QStringLiteral("2"));
}

void DeviceCheckUnitsTest::reopeningKeepsRowsAndOpeningTwiceIsANoOp()
{
    QVERIFY(openOnThread());
    // A second open() on an open database must report success and leave the connection usable for
    // the inserts below.
    QVERIFY(m_db->open());
    BackupConfirmEntry entry(7, QStringLiteral("Docs"), QStringLiteral("/home/a/Docs"));
    QVERIFY(m_db->insertEntry(entry));
    // The fields are path, checksum, deleted mark and size. The file goes under number 1 although
    // the only entry has 7: the two tables are not tied together.
    QVERIFY(m_db->insertFile(ConfirmFile{QStringLiteral("/u/d/Docs/a"), QStringLiteral("c"), false, 3}, 1));
    QVERIFY(m_db->close());
    QVERIFY(m_db->open());
    QCOMPARE(m_db->entries().size(), 1);
    QCOMPARE(sqliteCli(dbFile(), QStringLiteral("SELECT pnc_mplid, pnc_path FROM pnt_files;")),
             QStringLiteral("1|/u/d/Docs/a"));
}

void DeviceCheckUnitsTest::statisticsTextReadsFieldByField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("seven parts") << "1;2;3;4;5;6;7" << "1;2;3;4;5;6;7";
    // Anything but exactly seven parts is dropped as a whole and reads as zeros; an unreadable
    // part within seven, as in the last row, costs only its own field.
    QTest::newRow("six parts") << "1;2;3;4;5;6" << "0;0;0;0;0;0;0";
    QTest::newRow("eight parts") << "1;2;3;4;5;6;7;8" << "0;0;0;0;0;0;0";
    QTest::newRow("empty") << "" << "0;0;0;0;0;0;0";
    QTest::newRow("a part that is no number") << "1;x;3;4;5;6;7" << "1;0;3;4;5;6;7";
}

// The stored text, written by sqlite3, reads back into the right fields.
void DeviceCheckUnitsTest::statisticsTextReadsFieldByField()
{
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    QVERIFY(openOnThread());
    bool ok = false;
    // The row is added behind the object's back after it has opened, so the lookup below must read
    // the table and not a list loaded earlier.
    sqliteCli(dbFile(),
              QStringLiteral("INSERT INTO pnt_mpls (pnc_mplid, pnc_name, pnc_path, pnc_state, pnc_stats) "
                             "VALUES (4, 'N', '/p', 'COMPLETED', '%1');").arg(text),
              &ok);
    QVERIFY(ok);
    const BackupConfirmEntry entry = m_db->entryForMountpoint(4);
    QCOMPARE(entry.stats.toText(), readBack);
    // The text comparison alone would pass if two fields were swapped both in reading and in
    // writing. Seven different values checked by field name rule that out.
    if (text == QLatin1String("1;2;3;4;5;6;7")) {
        const BackupConfirmStats &s = entry.stats;
        QCOMPARE((QList<qint64>{s.missing, s.missingbytes, s.deleted, s.deletedbytes, s.total, s.totalbytes,
                                s.elapsed}),
                 (QList<qint64>{1, 2, 3, 4, 5, 6, 7}));
        QCOMPARE(entry.state, QStringLiteral("COMPLETED"));
        QVERIFY(entry.isCompleted());
    }
}

void DeviceCheckUnitsTest::entriesRoundTripAndUpdatesNeedTheirRow()
{
    QVERIFY(openOnThread());
    // An unknown mountpoint is answered with an entry in state INVALID, so callers have to look at
    // the state.
    QCOMPARE(m_db->entryForMountpoint(1).state, QStringLiteral("INVALID"));
    BackupConfirmEntry first(1, QStringLiteral("A"), QStringLiteral("/a"));
    BackupConfirmEntry second(2, QStringLiteral("B"), QStringLiteral("/b"));
    QVERIFY(m_db->insertEntry(first));
    QVERIFY(m_db->insertEntry(second));
    // insertEntry() writes the new row's id back into the entry it is given; the second row must
    // get a higher one.
    QVERIFY(first.rowId > 0);
    QVERIFY(second.rowId > first.rowId);

    second.state = QStringLiteral("COMPLETED");
    second.stats.total = 9;
    // 2^40 = 1099511627776 does not fit in 32 bits, so a detour through an int anywhere between
    // the field, the text and back would show.
    second.stats.totalbytes = 1ll << 40;
    QVERIFY(m_db->updateEntry(second));
    // The first row must still read INITIAL with zeros: an update touches its own row only.
    QCOMPARE(sqliteCli(dbFile(), QStringLiteral("SELECT pnc_mplid, pnc_name, pnc_state, pnc_stats FROM pnt_mpls "
                                                "ORDER BY pnc_id;")),
             QStringLiteral("1|A|INITIAL|0;0;0;0;0;0;0\n2|B|COMPLETED|0;0;0;0;9;1099511627776;0"));
    const QList<BackupConfirmEntry> entries = m_db->entries();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(1).stats.totalbytes, 1ll << 40);

    // A deleted row cannot be updated.
    QVERIFY(m_db->removeEntry(first));
    // An SQL UPDATE that matches no row is no error to SQLite, so updateEntry() has to notice the
    // missing row and report it itself.
    QVERIFY(!m_db->updateEntry(first));
    QCOMPARE(m_db->errorText(), QStringLiteral("No such mp"));
    QCOMPARE(sqliteCli(dbFile(), QStringLiteral("SELECT count(*) FROM pnt_mpls;")), QStringLiteral("1"));
}

void DeviceCheckUnitsTest::batchesAreStoredInOrderOnTheDatabasesThread()
{
    QVERIFY(openOnThread());
    QSignalSpy added(m_db.get(), &BackupConfirmDb::added);
    QList<ConfirmFile> batch;
    // Only the middle record is marked deleted and the sizes are 0, 10 and 20, so i = 1 must come
    // out as 1|10|1|/u/d/m/1|md5-1.
    for (int i = 0; i < 3; ++i)
        batch << ConfirmFile{QStringLiteral("/u/d/m/%1").arg(i), QStringLiteral("md5-%1").arg(i), i == 1, i * 10};
    // A queued call returns at once; QVERIFY proves only that the method was found and its
    // arguments fit. That the rows are stored is known when added() arrives. Calls queued from one
    // thread to one object run in the order posted, so batch 1 is answered before batch 2.
    QVERIFY(QMetaObject::invokeMethod(m_db.get(), "addFiles", Qt::QueuedConnection,
                                      Q_ARG(QList<ConfirmFile>, batch), Q_ARG(int, 1)));
    // An empty batch is acknowledged too.
    QVERIFY(QMetaObject::invokeMethod(m_db.get(), "addFiles", Qt::QueuedConnection,
                                      Q_ARG(QList<ConfirmFile>, {}), Q_ARG(int, 2)));
    QTRY_COMPARE(added.count(), 2);
    // The number given with a batch comes back in added() and also stands in pnc_mplid of its
    // rows.
    QCOMPARE(added.at(0).at(0).toInt(), 1);
    QCOMPARE(added.at(1).at(0).toInt(), 2);
    QCOMPARE(sqliteCli(dbFile(), QStringLiteral("SELECT pnc_mplid, pnc_size, pnc_deleted, pnc_path, pnc_checksum "
                                                "FROM pnt_files ORDER BY pnc_id;")),
             QStringLiteral("1|0|0|/u/d/m/0|md5-0\n1|10|1|/u/d/m/1|md5-1\n1|20|0|/u/d/m/2|md5-2"));
    QVERIFY(m_db->clearFiles());
    QCOMPARE(sqliteCli(dbFile(), QStringLiteral("SELECT count(*) FROM pnt_files;")), QStringLiteral("0"));

    // A caller that must not wait has the records cleared on the database's thread and hears
    // back from there.
    QVERIFY(QMetaObject::invokeMethod(m_db.get(), "addFiles", Qt::QueuedConnection,
                                      Q_ARG(QList<ConfirmFile>, batch), Q_ARG(int, 3)));
    QThread *answeredOn = nullptr;
    // The direct connection makes the lambda run on whichever thread emits. The default kind would
    // hand it to the thread of m_db, and the check would pass even for a signal emitted elsewhere.
    // It is connected before the spy, and slots run in order of connection, so answeredOn is set
    // once the spy has counted.
    connect(m_db.get(), &BackupConfirmDb::filesCleared, m_db.get(),
            [&answeredOn](bool) { answeredOn = QThread::currentThread(); }, Qt::DirectConnection);
    QSignalSpy cleared(m_db.get(), &BackupConfirmDb::filesCleared);
    // Queued behind the batch with number 3: if the clearing overtook it, the last query would
    // count three rows instead of none.
    QVERIFY(QMetaObject::invokeMethod(m_db.get(), "clearFilesAndAnswer", Qt::QueuedConnection));
    QTRY_COMPARE(cleared.count(), 1);
    QCOMPARE(cleared.at(0).at(0).toBool(), true);
    QCOMPARE(answeredOn, m_thread.get());
    QCOMPARE(sqliteCli(dbFile(), QStringLiteral("SELECT count(*) FROM pnt_files;")), QStringLiteral("0"));
}

void DeviceCheckUnitsTest::lookupsAnswerFromTheFirstRow()
{
    QVERIFY(openOnThread());
    // The same path twice, first as deleted and then as present, under different numbers. The
    // lookup goes by path alone and takes the earlier row, hence PresentDeleted.
    QVERIFY(m_db->insertFile(ConfirmFile{QStringLiteral("/p/twice"), {}, true, 1}, 1));
    QVERIFY(m_db->insertFile(ConfirmFile{QStringLiteral("/p/twice"), {}, false, 1}, 2));
    QVERIFY(m_db->insertFile(ConfirmFile{QStringLiteral("/p/here"), {}, false, 1}, 2));
    QCOMPARE(m_db->lookupPath(QStringLiteral("/p/twice")), BackupConfirmDb::PresentDeleted);
    QCOMPARE(m_db->lookupPath(QStringLiteral("/p/here")), BackupConfirmDb::Present);
    // Paths are compared with regard to case.
    QCOMPARE(m_db->lookupPath(QStringLiteral("/p/HERE")), BackupConfirmDb::Absent);
    QCOMPARE(m_db->lookupPaths({QStringLiteral("/p/here"), QStringLiteral("/p/none"), QStringLiteral("/p/twice")}),
             (QVector<int>{BackupConfirmDb::Present, BackupConfirmDb::Absent, BackupConfirmDb::PresentDeleted}));

    // Asked without waiting: the same answers come back from the database's thread with the
    // asker's ticket; once the database is closed every answer is a failure, not "absent".
    QThread *answeredOn = nullptr;
    connect(m_db.get(), &BackupConfirmDb::pathsLookedUp, m_db.get(),
            [&answeredOn](quint64, const QVector<int> &) { answeredOn = QThread::currentThread(); },
            Qt::DirectConnection);
    QSignalSpy answered(m_db.get(), &BackupConfirmDb::pathsLookedUp);
    const QStringList paths{QStringLiteral("/p/none"), QStringLiteral("/p/twice")};
    QVERIFY(QMetaObject::invokeMethod(m_db.get(), "lookupPathsAndAnswer", Qt::QueuedConnection,
                                      Q_ARG(QStringList, paths), Q_ARG(quint64, 7)));
    // Called right behind the request with ticket 7, which must still be answered from the open
    // database: closing waits its turn. The request with ticket 8 finds it closed, but the
    // thread's loop still runs and can answer.
    QVERIFY(m_db->close());
    QVERIFY(QMetaObject::invokeMethod(m_db.get(), "lookupPathsAndAnswer", Qt::QueuedConnection,
                                      Q_ARG(QStringList, paths), Q_ARG(quint64, 8)));
    QTRY_COMPARE(answered.count(), 2);
    QCOMPARE(answered.at(0).at(0).toULongLong(), quint64(7));
    QCOMPARE(answered.at(0).at(1).value<QVector<int>>(),
             (QVector<int>{BackupConfirmDb::Absent, BackupConfirmDb::PresentDeleted}));
    QCOMPARE(answered.at(1).at(0).toULongLong(), quint64(8));
    // One failure for each path asked, so the answers still match the paths by position.
    QCOMPARE(answered.at(1).at(1).value<QVector<int>>(),
             (QVector<int>{BackupConfirmDb::LookupFailed, BackupConfirmDb::LookupFailed}));
    QCOMPARE(answeredOn, m_thread.get());
}

// A Qt connection belongs to the thread that opened it: every statement, whoever asks, runs on
// the database's thread.
void DeviceCheckUnitsTest::statementsRunOnTheDatabasesThread()
{
    QVERIFY(openOnThread());
    QThread *ran = nullptr;
    // Blocks until the lambda has run, so ran can be read right after. From the database's own
    // thread such a call would deadlock.
    QVERIFY(QMetaObject::invokeMethod(
        m_db.get(), [&ran] { ran = QThread::currentThread(); }, Qt::BlockingQueuedConnection));
    QCOMPARE(ran, m_thread.get());
    // The main thread's connection list does not hold the device check's connection.
    BackupConfirmEntry entry(3, QStringLiteral("C"), QStringLiteral("/c"));
    QVERIFY(m_db->insertEntry(entry));
    // The false keeps database() from opening the connection on its own while it is being asked
    // for.
    QVERIFY(!QSqlDatabase::database(QLatin1String(BackupConfirmDb::kConnectionName), false).isOpen());
    // Closed there too: the file can be removed and reopened afresh.
    QVERIFY(m_db->close());
    QVERIFY(QFile::remove(dbFile()));
    QVERIFY(m_db->open());
    // The entry for mountpoint 3 went with the old file; open() has built a new one with its
    // tables, or this read could not work.
    QVERIFY(m_db->entries().isEmpty());
}

namespace {

// One line per record makes lists easy to compare. The deleted mark prints as 0 or 1, and an empty
// checksum leaves two blanks in a row, as in "/a  0 0".
QString recordText(const ConfirmFile &f)
{
    return QStringLiteral("%1 %2 %3 %4").arg(f.path, f.checksum).arg(f.deleted).arg(f.size);
}

// Feeds the list in pieces that end at the given offsets, which must ascend. The list's size is
// added as the last cut: for 300 bytes, {12} gives the pieces 0 to 12 and 12 to 300, and {} gives
// one piece. After a refused piece neither the rest nor finish() follows, but records already
// handed out are kept.
QStringList parseInBlocks(const QByteArray &list, const QList<int> &cuts, QString *error = nullptr)
{
    QStringList records;
    DeviceCheckListParser parser([&records](const ConfirmFile &f) { records << recordText(f); });
    int from = 0;
    bool fed = true;
    for (int cut : cuts + QList<int>{list.size()}) {
        fed = parser.feed(list.mid(from, cut - from));
        if (!fed)
            break;
        from = cut;
    }
    if (fed)
        parser.finish();
    if (error)
        *error = parser.errorText();
    return records;
}

// Holds the awkward spots for a cut: a two-byte letter and an entity in the first path. The second
// file carries an unknown element with a path of its own inside, which must not replace the file's
// path.
const QByteArray kList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n"
                         "<File deleted=\"0\"><size>12</size><md5>0123abcd</md5>"
                         "<path>/anna/LAPTOP/Docs/letters/\xc3\xa5 &amp; b.txt</path></File>\n"
                         "<File deleted=\"1\"><size>7</size><md5>ffff</md5><path>/anna/LAPTOP/Docs/x</path>"
                         "<other><path>ignored?</path></other></File>\n"
                         "</files>\n";

}

// A block may end anywhere, even inside a name, an entity or a multi-byte character.
void DeviceCheckUnitsTest::listCutAtEveryByteParsesAsTheWhole()
{
    const QStringList whole = parseInBlocks(kList, {});
    // Checked first, or the comparisons below could pass with nothing parsed at all.
    QCOMPARE(whole.size(), 2);
    QCOMPARE(whole.at(0), QString::fromUtf8("/anna/LAPTOP/Docs/letters/\xc3\xa5 & b.txt 0123abcd 0 12"));
    for (int cut = 1; cut < kList.size(); ++cut)
        QCOMPARE(parseInBlocks(kList, {cut}), whole);
    // Three cuts in a row leave pieces of 3 and 4 bytes between them, so a token may be spread
    // over several feeds: cut = 1 gives pieces of 1, 3 and 4 bytes and the rest.
    for (int cut = 1; cut + 7 < kList.size(); cut += 5)
        QCOMPARE(parseInBlocks(kList, {cut, cut + 3, cut + 7}), whole);
}

void DeviceCheckUnitsTest::deletedMarkAndNumbersReadLeniently()
{
    // A missing or unreadable deleted mark counts as not deleted and any number other than 0 as
    // deleted; an unreadable size becomes 0. Missing size or md5 does not hold a record back.
    // Element names are case-sensitive, so the lower-case file element yields no record.
    const QByteArray list = "<files><File><path>/a</path></File><File deleted=\"x\"><size>z</size><path>/b</path>"
                            "</File><File deleted=\"7\"><path>/c</path></File><File deleted=\"0\"><path>/d</path>"
                            "</File><file deleted=\"1\"><path>/e</path></file></files>";
    QCOMPARE(parseInBlocks(list, {}),
             (QStringList{"/a  0 0", "/b  0 0", "/c  1 0", "/d  0 0"}));
}

void DeviceCheckUnitsTest::brokenOrEndlessListsFail_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("reason");
    // The reason ends after the prefix because the rest of this message is not pinned down; the
    // test compares only the start.
    QTest::newRow("mismatched tag") << QByteArray("<files><File><path>/a</path></Fil></files>") << "Xml parsing error ";
    QTest::newRow("endless nesting") << QByteArray("<a>").repeated(100) << "Xml parsing error nesting too deep";
    QTest::newRow("endless text")
        << (QByteArray("<files><File><path>") + QByteArray(70000, 'p') + "</path>") << "Xml parsing error text too long";
    // The quote of the attribute is never closed, so the tag stays one unfinished token however
    // much is fed.
    QTest::newRow("endless tag") << (QByteArray("<files><File x=\"") + QByteArray(5 * 1024 * 1024, 'q'))
                                 << "Xml parsing error token too long";
}

void DeviceCheckUnitsTest::brokenOrEndlessListsFail()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, reason);
    QList<int> cuts;
    // Blocks of 64 KiB. The two short lists, the nested one being 300 bytes, go in as a single
    // block, while the long tag arrives piece by piece and has to be stopped on the way.
    for (int at = 65536; at < list.size(); at += 65536)
        cuts << at;
    QString error;
    parseInBlocks(list, cuts, &error);
    QVERIFY2(error.startsWith(reason), qPrintable(error));
}

void DeviceCheckUnitsTest::longTokenInSmallPiecesIsReadInLinearTime_data()
{
    QTest::addColumn<int>("instructionBytes");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("error");
    // The 1024 bytes to spare leave room for the instruction's own opening and closing marks, so
    // the whole token stays below the bound.
    QTest::newRow("just under the bound, then closed")
        << int(DeviceCheckListParser::kMaxPendingTokenBytes - 1024) << true << QString();
    QTest::newRow("past the bound, never closed")
        << int(DeviceCheckListParser::kMaxPendingTokenBytes + 65536) << false << "Xml parsing error token too long";
}

// Fault caught: the stream reader reads an unfinished token again from its start at every
// piece, so 4 MiB in 512-byte pieces took minutes (quadratic) while the GUI thread waited.
void DeviceCheckUnitsTest::longTokenInSmallPiecesIsReadInLinearTime()
{
    QFETCH(int, instructionBytes);
    QFETCH(bool, closed);
    QFETCH(QString, error);
    // The first file stands before the long instruction, so its record must come out in both
    // cases, even when the list fails later.
    QByteArray list = "<?xml version=\"1.0\"?><files><File><path>/a</path></File><?pi ";
    list += QByteArray(instructionBytes, 'x');
    // The second file shows that the parser carries on properly after a token that nearly filled
    // its bound.
    if (closed)
        list += "?><File deleted=\"1\"><path>/b</path></File></files>";
    QList<int> cuts;
    for (int at = 512; at < list.size(); at += 512)
        cuts << at;
    QString failure;
    // Started after the cuts are worked out, so that only the parsing is timed.
    QElapsedTimer took;
    took.start();
    const QStringList records = parseInBlocks(list, cuts, &failure);
    const qint64 ms = took.elapsed();
    qInfo("%lld ms for %d bytes in 512-byte pieces", ms, int(list.size()));
    QCOMPARE(failure, error);
    QCOMPARE(records, closed ? (QStringList{"/a  0 0", "/b  1 0"}) : QStringList{"/a  0 0"});
    // About a quarter of a second here; read over from the start at each piece it took 87 s.
    QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
}

// The database file and the spool are removed with removeFileForced: a read-only one goes too.
void DeviceCheckUnitsTest::forcedRemovalTakesReadOnlyFiles()
{
    const QString path = m_dir->path() + QStringLiteral("/db/read-only");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // With only the read right left, Windows refuses a plain removal. On Unix the rights of the
    // directory decide, so there the file would go anyway.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    QVERIFY(removeFileForced(path));
    QVERIFY(!QFile::exists(path));
    // Removing what is not there counts as a failure, as does an empty path; a caller cannot take
    // false to mean that the file still exists.
    QVERIFY(!removeFileForced(path));
    QVERIFY(!removeFileForced(QString()));
}

// Supplies the application object and with it the main thread's event handling, which the
// QTRY_COMPARE waits rely on to receive answers.
QTEST_MAIN(DeviceCheckUnitsTest)
#include "devicecheckdb.moc"
