// Rows of the backup folder, backed-up file, folder tree and exclusion tables: stored, read,
// counted and removed as the store's callers rely on.
#include "dbfixture.h"

#include "plog.h"
#include "pnfilerevision.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

using dbtest::Fixture;
using dbtest::folderRow;
using dbtest::recordOf;

namespace {

// PNFileRevision is built from an XML stream, so the values are first written out as a revision
// element and then parsed. Tests can this way feed any mix of number, state, size and checksum
// through the real reader.
PNFileRevision revision(qint64 number, const QString &state, qint64 size, const QString &md5)
{
    const QString xml = QStringLiteral("<revision><number>%1</number><state>%2</state><size>%3</size><md5>%4</md5>"
                                       "</revision>")
                            .arg(number)
                            .arg(state)
                            .arg(size)
                            .arg(md5);
    QXmlStreamReader reader(xml);
    // Moves the reader from the start of the document onto the revision element, which is where
    // the constructor is handed it.
    reader.readNextStartElement();
    return PNFileRevision(&reader);
}

// A file row as the scanner stores it, without touching the disk.
PNFL fileRow(const QString &folder, const QString &name, qint64 size, qint64 mp, qint64 folderId)
{
    // The parent key is derived from the folder and so always agrees with the path, but folderId
    // is whatever the caller passes. Tests use that to store files under a folder id without a
    // row, such as 77 or 999.
    return dbtest::fileRow(folder, name, size, mp,
                           {{"phash", PNFL::parentPathHash(folder)},
                            {"folderid", folderId},
                            {"modified", qint64(1700000000)}});
}

}

// Signals come from the shared PNDAO::instance() and are of two kinds. Those for mountpoints and
// exclusions arrive through the event loop, so tests wait for them; filesDeletedFromMountpoint is
// emitted within the call and can be checked right after it.
class Records : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    void mountpointInsertStoresDefaults();
    void mountpointReadFallbacks();
    void mountpointSelectUpdateRemove();
    void matchesMountpoint_data();
    void matchesMountpoint();

    void pathKeys();
    void fileFromDisk();
    void fileInsertSelectUpdate();
    void fileRecordSources();
    void mergeAndRevision();
    void removeFileByHash();
    void checksumCountsAndChunks();

    void folderInsertUpdateDelete();
    void removeFolderRecursive();
    void removeBackupFolderTree();
    void selfParentedRowEndsTheWalk();

    void updateExcludes();
    void excludeSeparatorsAndCase();
    void deletedExcludeIsStoredAgain();
    void firstTimeExclusions();
};

// An insert keeps name, path, device, synced, type and ip, but starts the counters afresh:
// interval 99, unsynched files 5 and bytes 6 are all stored as 0, and the completion time as NULL.
void Records::mountpointInsertStoresDefaults()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    // The spy must exist before the insert, as it records only what is emitted after it was
    // connected.
    QSignalSpy inserted(PNDAO::instance(), &PNDAO::mountpointInserted);
    PNMPL mpl(QStringLiteral("Docs"), QStringLiteral("/home/u/Docs"), QStringLiteral("laptop"));
    mpl.setSynced(true);
    mpl.setType(QStringLiteral("network"));
    mpl.setIp(QStringLiteral("10.0.0.5"));
    mpl.setInterval(99);
    mpl.setUnsynchedFiles(5);
    mpl.setUnsynchedBytes(6);
    mpl.setLastCompleted(QDateTime::currentDateTime());
    // The new row id is written back into the object, which is why it can't be const. Later calls
    // need that id to find the row.
    QVERIFY(PNDAO::insertMountpoint(mpl));
    QVERIFY(mpl.id() > 0);
    // Queued: nothing arrives before the event loop runs.
    QCOMPARE(inserted.count(), 0);
    QVERIFY(inserted.wait(5000));
    QCOMPARE(inserted.first().first().value<PNMPL>().id(), mpl.id());

    // ifnull turns a missing completion time into the text NULL, so it can be told from an empty
    // string in the joined result.
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_name, pnc_path, pnc_device, pnc_synced, pnc_status, pnc_type, "
                                    "pnc_interval, pnc_unsynchedfiles, pnc_unsynchedbytes, "
                                    "ifnull(pnc_lastcompleted, 'NULL'), pnc_ip FROM pnt_mpl;")),
             QStringLiteral("Docs|/home/u/Docs|laptop|1|0|network|0|0|0|NULL|10.0.0.5"));
    const PNMPL back = PNDAO::selectMountpointByName(QStringLiteral("Docs"));
    QVERIFY(back.isValid());
    QVERIFY(!back.hasLastCompleted());
    QCOMPARE(back.ip(), QStringLiteral("10.0.0.5"));
    QVERIFY(back.synced());
}

// Builds a mountpoint from a record with just an id and a name. Each absent column has its own
// fallback: "ERROR" for the ip, "normal" for the type, -1 for the counters and sizes, but 0 for
// the interval. Having an id is not enough for isValid().
void Records::mountpointReadFallbacks()
{
    const PNMPL bare(recordOf({{"pnc_id", qint64(4)}, {"pnc_name", QStringLiteral("n")}}));
    QCOMPARE(bare.id(), qint64(4));
    QCOMPARE(bare.ip(), QStringLiteral("ERROR"));
    QCOMPARE(bare.type(), QStringLiteral("normal"));
    QCOMPARE(bare.unsynchedFiles(), qint64(-1));
    QCOMPARE(bare.unsynchedBytes(), qint64(-1));
    QCOMPARE(bare.files(), qint64(-1));
    QCOMPARE(bare.size(), qint64(-1));
    QCOMPARE(bare.interval(), qint64(0));
    QVERIFY(!bare.isValid());
    QCOMPARE(PNMPL().id(), qint64(-1));
}

void Records::mountpointSelectUpdateRemove()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    // A name that isn't found gives a default object with id -1, not an error.
    QCOMPARE(PNDAO::selectMountpointByName(QStringLiteral("none")).id(), qint64(-1));
    PNMPL first(QStringLiteral("Same"), QStringLiteral("/a"), QStringLiteral("d"));
    PNMPL second(QStringLiteral("Same"), QStringLiteral("/b"), QStringLiteral("d"));
    QVERIFY(PNDAO::insertMountpoint(first));
    QVERIFY(PNDAO::insertMountpoint(second));
    // Names need not be unique. With two rows called Same the one stored first, /a, is returned,
    // so code that must reach the second has to go by id.
    QCOMPARE(PNDAO::selectMountpointByName(QStringLiteral("Same")).path(), QStringLiteral("/a"));

    // Whole seconds only, so the comparison after the read doesn't depend on whether fractions of
    // a second are stored.
    const QDateTime completed(QDate(2024, 3, 1), QTime(12, 30, 15));
    first.setFiles(10);
    first.setSize(2048);
    first.setStatus(true);
    first.setLastCompleted(completed);
    QVERIFY(PNDAO::updateMountpoint(first));
    const QList<PNMPL> all = PNDAO::selectMountpoints();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].id(), first.id());
    QCOMPARE(all[0].files(), qint64(10));
    QCOMPARE(all[0].size(), qint64(2048));
    QVERIFY(all[0].status());
    QVERIFY(all[0].hasLastCompleted());
    QCOMPARE(all[0].lastCompleted(), completed);
    QCOMPARE(all[1].id(), second.id());

    // A copy with an id that has no row. Both update and remove answer true for it, and the
    // removal even sends its signal, so true means that the statement ran and not that a row
    // changed.
    PNMPL ghost = first;
    ghost.setId(999);
    QVERIFY(PNDAO::updateMountpoint(ghost));
    QSignalSpy removed(PNDAO::instance(), &PNDAO::mountpointRemoved);
    QVERIFY(PNDAO::removeMountpoint(ghost));
    QVERIFY(removed.wait(5000));
    QVERIFY(PNDAO::removeMountpoint(first));
    // Counts the signal for the ghost and the one for the real row. The macro keeps the event loop
    // running until both have arrived or the time is up.
    QTRY_COMPARE(removed.count(), 2);
    QCOMPARE(PNDAO::selectMountpoints().size(), 1);

    QSignalSpy created(PNDAO::instance(), &PNDAO::mountpointCreated);
    // Sends only the id with the signal, unlike mountpointInserted, which carries the whole
    // object.
    PNDAO::notifyMountpointCreated(second.id());
    QVERIFY(created.wait(5000));
    QCOMPARE(created.first().first().toLongLong(), second.id());
}

// A path matches when it is a backup folder itself or lies above one; a path below a backup folder
// does not. Letter case counts for the folder itself, so c:/data does not match C:/Data, but not
// for a path above: C:/Data matches the stored c:/data/photos.
void Records::matchesMountpoint_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    const QStringList data{QStringLiteral("C:/Data")};
    QTest::newRow("itself") << data << "C:/Data" << true;
    QTest::newRow("drive above") << data << "C:/" << true;
    QTest::newRow("other case, same length") << data << "c:/data" << false;
    // C:/Dat is a text prefix of C:/Data but no folder above it. A match needs a separator after
    // the prefix; C:/ in the earlier row already ends with one.
    QTest::newRow("prefix without separator") << data << "C:/Dat" << false;
    QTest::newRow("below it") << data << "C:/Data/Photos" << false;
    QTest::newRow("ancestor in other case") << QStringList{QStringLiteral("c:/data/photos")} << "C:/Data" << true;
    QTest::newRow("sibling") << QStringList{QStringLiteral("/home/u/Docs2")} << "/home/u/Docs" << false;
    QTest::newRow("empty table") << QStringList{} << "/home" << false;
}

void Records::matchesMountpoint()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    // A new fixture for every data row, so a folder inserted for one case can't produce a match in
    // the next.
    Fixture f;
    QVERIFY(PNDAO::init());
    for (const QString &folder : folders) {
        PNMPL mpl(QStringLiteral("n"), folder, QStringLiteral("d"));
        QVERIFY(PNDAO::insertMountpoint(mpl));
    }
    QCOMPARE(PNDAO::matchesMountpoint(path), matches);
}

// The expected digests are literals computed outside the program. Rows are found again by these
// keys, so any change in how a path is joined or encoded would cut stored rows off from their
// files, and must show up here.
void Records::pathKeys()
{
    // printf '%s' 'C:/Data/a.txt' | sha1sum; the folder key is the digest of C:/Data.
    QCOMPARE(PNFL::pathHash(QStringLiteral("C:/Data"), QStringLiteral("a.txt")),
             QStringLiteral("5800508d756091fef7e44434fff361a61d48f1a8"));
    QCOMPARE(PNFL::parentPathHash(QStringLiteral("C:/Data")), QStringLiteral("0b4bcf20c7bf47defd2465e1f8ff71623d66313e"));
    // A file in the root: the folder part "/" keeps its own separator.
    QCOMPARE(PNFL::pathHash(QStringLiteral("/"), QStringLiteral("a.txt")),
             QStringLiteral("37618cc04289d24fc7717d764cbc4f85b3a0c185"));
    // No case folding.
    QVERIFY(PNFL::pathHash(QStringLiteral("C:/data"), QStringLiteral("a.txt")) !=
            PNFL::pathHash(QStringLiteral("C:/Data"), QStringLiteral("a.txt")));
}

void Records::fileFromDisk()
{
    Fixture f;
    const QString folder = f.dataFolder() + QStringLiteral("/Docs");
    QDir().mkpath(folder);
    // Two dots in the name, to pin down that the suffix is just the part after the last one.
    QFile file(folder + QStringLiteral("/report.final.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    const QDateTime modified(QDate(2023, 5, 6), QTime(7, 8, 9));
    // The modification time is set on a newly opened file after the content was written and
    // closed, because a later write would replace it with the current time.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    const PNFL row{QFileInfo(file.fileName())};
    // Both ids are -1 because the row comes from disk and is not stored or tied to a folder row
    // yet. A default PNFL has id 0 instead.
    QCOMPARE(row.id(), qint64(-1));
    QCOMPARE(row.folderId(), qint64(-1));
    QCOMPARE(row.name(), QStringLiteral("report.final.txt"));
    QCOMPARE(row.path(), folder);
    QCOMPARE(row.hash(), PNFL::pathHash(folder, QStringLiteral("report.final.txt")));
    QCOMPARE(row.phash(), PNFL::parentPathHash(folder));
    QCOMPARE(row.suffix(), QStringLiteral("txt"));
    // This is the folder above the one that holds the file, and it ends with a slash: for
    // <data>/Docs/report.final.txt it is <data>/, whereas path() gives <data>/Docs without one.
    QCOMPARE(row.parentFolder(), f.dataFolder() + QLatin1Char('/'));
    QCOMPARE(row.size(), qint64(5));
    QCOMPARE(row.modified(), modified.toSecsSinceEpoch());
    QVERIFY(row.created() > 0);
    // Created is the birth time where the file system keeps one, else the metadata change.
    const QFileInfo info(file.fileName());
    const QDateTime born = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
    QCOMPARE(row.created(), born.toSecsSinceEpoch());
    // A file that is gone has no times.
    const PNFL gone{QFileInfo(folder + QStringLiteral("/gone.txt"))};
    QCOMPARE(gone.modified(), qint64(0));
    QCOMPARE(gone.created(), qint64(0));
    QCOMPARE(gone.size(), qint64(0));
    QCOMPARE(row.mp(), qint64(0));
    QCOMPARE(row.revision(), qint64(0));
    QVERIFY(row.chksum().isNull());
    QCOMPARE(PNFL().id(), qint64(0));
}

void Records::fileInsertSelectUpdate()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNFL row = fileRow(QStringLiteral("/home/u/Docs"), QStringLiteral("a.txt"), 12, 3, 7);
    row.setNextUpload(1800000000);
    QVERIFY(PNDAO::insertFile(row));
    QVERIFY(!PNDAO::insertFile(row)); // the unique path key
    // A fresh row starts with 0 for the last check and for errors, while the next upload time
    // given by the caller is kept.
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_lastchecked, pnc_err, pnc_nextupload, pnc_folderid FROM pnt_fl;")),
             QStringLiteral("0|0|1800000000|7"));

    PNFL stored = PNDAO::selectFileByHash(row.hash());
    QVERIFY(stored.isValid());
    QVERIFY(stored.id() > 0);
    QCOMPARE(stored.size(), qint64(12));
    QCOMPARE(stored.mp(), qint64(3));
    QCOMPARE(stored.nextUpload(), qint64(1800000000));
    QVERIFY(!PNDAO::selectFileByHash(QStringLiteral("nope")).isValid());

    // A record without a row id updates no row and still answers true.
    plog::Capture capture;
    // The record has id -1 and no mountpoint, so one update call logs both warnings. Since the
    // return value is true all the same, the log is the only sign that nothing was written.
    PNFL orphan(recordOf({{"name", QStringLiteral("x")}, {"path", QStringLiteral("/p")}, {"id", qint64(-1)}}));
    QVERIFY(PNDAO::updateFile(orphan));
    QVERIFY(capture.contains(QStringLiteral("Attempting to update with illegal folder id x")));
    QVERIFY(capture.contains(QStringLiteral("Updating with invalid mp /p")));

    // For a COMPLETED revision the number, checksum and size are all taken over, so the size goes
    // from 12 to 99.
    stored.applyRevision(revision(4, QStringLiteral("COMPLETED"), 99, QStringLiteral("abc")));
    QVERIFY(PNDAO::updateFile(stored));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_revision, pnc_chksum, pnc_size FROM pnt_fl;")),
             QStringLiteral("4|abc|99"));
}

// The same file is loaded by two queries that name their columns differently. PNFL has to
// understand both sets of names, otherwise a field would silently fall back to its default on one
// of the two paths.
void Records::fileRecordSources()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/d"), QStringLiteral("a"), 5, 1, 2)));
    // 4294967295 is the largest unsigned 32-bit value. Read through a signed 32-bit integer it
    // would turn into -1, so it proves that the column is read at full width.
    QVERIFY(f.prepare(QStringLiteral("UPDATE pnt_fl SET pnc_created = 4294967295;")));
    // Read through the aliases of "lfs.sFLHash" and through the table's own names.
    const PNFL aliased = PNDAO::selectFileByHash(PNFL::pathHash(QStringLiteral("/d"), QStringLiteral("a")));
    // The result is keyed by file name alone, which is enough because names are unique within one
    // folder.
    const QHash<QString, PNFL> plain = PNDAO::getFilesForFolder(2);
    QCOMPARE(plain.size(), 1);
    for (const PNFL &row : {aliased, plain.value(QStringLiteral("a"))}) {
        QCOMPARE(row.name(), QStringLiteral("a"));
        QCOMPARE(row.created(), qint64(4294967295LL));
        QCOMPARE(row.folderId(), qint64(2));
        QCOMPARE(row.size(), qint64(5));
    }
    // Neither column: the default stays.
    QCOMPARE(PNFL(recordOf({{"name", QStringLiteral("n")}})).folderId(), qint64(-1));
    QVERIFY(PNDAO::getFilesForFolder(99).isEmpty());
}

// Merging a scan into a stored row takes the path, key, size and folder id from the scan, but
// keeps the revision 9 and the next upload time 123. The old checksum "m1" does not survive, as
// the scan brings none for the new content.
void Records::mergeAndRevision()
{
    PNFL stored = fileRow(QStringLiteral("/d"), QStringLiteral("a"), 5, 1, 2);
    stored.applyRevision(revision(9, QStringLiteral("COMPLETED"), 5, QStringLiteral("m1")));
    stored.setNextUpload(123);
    const PNFL scanned = fileRow(QStringLiteral("/e"), QStringLiteral("b"), 6, 4, 8);
    stored.mergeFrom(scanned);
    QCOMPARE(stored.revision(), qint64(9)); // the lower revision of the scan does not win
    QCOMPARE(stored.folderId(), qint64(8));
    QCOMPARE(stored.nextUpload(), qint64(123));
    QCOMPARE(stored.size(), qint64(6));
    QCOMPARE(stored.hash(), scanned.hash());
    QVERIFY(stored.chksum().isEmpty());

    plog::Capture capture;
    // Going back from revision 9 to 3 is logged but still carried out; the message is a warning
    // and not a refusal. The file is called b in it because the merge has already replaced the
    // name.
    stored.applyRevision(revision(3, QStringLiteral("COMPLETED"), 7, QStringLiteral("m2")));
    QVERIFY(capture.contains(QStringLiteral("Revision Error for file(b) (9) > (3)")));
    QCOMPARE(stored.revision(), qint64(3));
    // For these two states the number 12 is not taken and the revision falls to 0, while checksum
    // and size are still copied. A caller can't conclude from a filled checksum that the revision
    // is complete.
    for (const char *state : {"INCOMPLETE", "CORRUPT"}) {
        stored.applyRevision(revision(12, QLatin1String(state), 70, QStringLiteral("m3")));
        QCOMPARE(stored.revision(), qint64(0));
        QCOMPARE(stored.chksum(), QStringLiteral("m3"));
        QCOMPARE(stored.size(), qint64(70));
    }
}

void Records::removeFileByHash()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    const PNFL row = fileRow(QStringLiteral("/d"), QStringLiteral("a"), 50, 3, 1);
    QVERIFY(PNDAO::insertFile(row));
    QSignalSpy deleted(PNDAO::instance(), &PNDAO::filesDeletedFromMountpoint);
    // The size and the mountpoint come from the caller and are what the signal reports: mountpoint
    // 3, 1 file, 50 bytes. The caller must therefore pass the values of the row it is removing.
    QVERIFY(PNDAO::removeFileByHash(row.hash(), 50, 3));
    // Emitted at once, inside the call.
    QCOMPARE(deleted.count(), 1);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(deleted.first(), (QList<QVariant>{qint64(3), qint64(1), qint64(50)}));
    plog::Capture capture;
    // The row is gone, so the answer is false and no second signal goes out. Otherwise a listener
    // that subtracts the reported files and bytes would do so twice.
    QVERIFY(!PNDAO::removeFileByHash(row.hash(), 50, 3));
    QCOMPARE(deleted.count(), 1);
    QVERIFY(capture.contains(QStringLiteral("Not updating gui for file already deleted")));

    QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/d"), QStringLiteral("b"), 1, 3, 1)));
    QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/e"), QStringLiteral("c"), 1, 4, 1)));
    // Removes b, which belongs to mountpoint 3, and leaves c, which has the same folder id but
    // mountpoint 4.
    QVERIFY(PNDAO::removeFilesForMountpoint(3));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_name FROM pnt_fl;")), QStringLiteral("c"));
}

void Records::checksumCountsAndChunks()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNMPL mpl(QStringLiteral("n"), QStringLiteral("/d"), QStringLiteral("dev"));
    QVERIFY(PNDAO::insertMountpoint(mpl));
    for (int i = 0; i < 7; ++i)
        QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/d"), QStringLiteral("f%1").arg(i), i, mpl.id(), 1)));
    // An eighth file under the next mountpoint id. It must not turn up in the count, the list or
    // the chunks, each of which is expected to give 7.
    QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/o"), QStringLiteral("other"), 1, mpl.id() + 1, 1)));
    QVERIFY(f.prepare(QStringLiteral("UPDATE pnt_fl SET pnc_chksum = 'same' WHERE pnc_name IN ('f2', 'f5');")));

    // Two files carry this checksum; the answer is the full path of the one stored first. With no
    // match the string is null, not merely empty.
    QCOMPARE(PNDAO::hasChecksum(QStringLiteral("same")), QStringLiteral("/d/f2"));
    QVERIFY(PNDAO::hasChecksum(QStringLiteral("none")).isNull());

    QSignalSpy counted(PNDAO::instance(), &PNDAO::GotCountForMountpoint);
    // GotFilesForMountpoint has more than one signature, so the one meant here must be picked
    // explicitly.
    QSignalSpy listed(PNDAO::instance(), qOverload<QList<BackupConfirmDbFile>>(&PNDAO::GotFilesForMountpoint));
    // Both slots are posted to the event loop. Calls queued for one object run in the order
    // posted, so once the list has arrived the count has arrived as well and can be compared
    // without waiting.
    QMetaObject::invokeMethod(PNDAO::instance(), "GetCountForMountpointSlot", Qt::QueuedConnection,
                              Q_ARG(PNMPL, mpl));
    QMetaObject::invokeMethod(PNDAO::instance(), "GetFilesForMountpointSlot", Qt::QueuedConnection,
                              Q_ARG(PNMPL, mpl));
    QTRY_COMPARE(listed.count(), 1);
    QCOMPARE(counted.count(), 1);
    QCOMPARE(counted.first().first().toInt(), 7);
    const auto files = listed.first().first().value<QList<BackupConfirmDbFile>>();
    QCOMPARE(files.size(), 7);
    QVERIFY(files.first().path.startsWith(QStringLiteral("/d/f")));

    QList<int> ids;
    int last = 0;
    for (;;) {
        // Asks for at most 3 rows with an id above last. Seven files come as 3, 3 and 1, then an
        // empty chunk ends the loop.
        const QList<BackupConfirmDbFile> chunk = PNDAO::selectFilesChunk(mpl, last, 3);
        if (chunk.isEmpty())
            break;
        QVERIFY(chunk.size() <= 3);
        for (const BackupConfirmDbFile &file : chunk) {
            // Ids must rise strictly, within a chunk and from one to the next. The caller passes
            // on the last id seen, so any other order would skip rows or deliver them twice.
            QVERIFY(file.id > last);
            last = file.id;
            ids.append(file.id);
        }
    }
    QCOMPARE(ids.size(), 7);

    QVERIFY(PNDAO::setFileRevision(ids.first(), 0));
    // False for an id without a row. This differs from updateFile, which answers true when it
    // changes nothing.
    QVERIFY(!PNDAO::setFileRevision(100000, 0));
}

void Records::folderInsertUpdateDelete()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNDFolder root = folderRow(QStringLiteral("/"), QStringLiteral("home"), -1);
    QCOMPARE(root.fullPath(), QStringLiteral("/home"));
    // The id is returned and also written into the object, so root can serve as the parent of
    // further rows straight away.
    const qint64 id = PNDAO::insertFolder(root);
    QVERIFY(id > 0);
    QCOMPARE(root.id(), id);

    plog::Capture capture;
    // The same path with another parent, 42. The key exists already, so the insert is refused with
    // -1; updateFolder then finds the row by that key, stores the new parent and fills in the id
    // that the object lacked.
    PNDFolder again = folderRow(QStringLiteral("/"), QStringLiteral("home"), 42);
    QCOMPARE(PNDAO::insertFolder(again), qint64(-1));
    QVERIFY(capture.contains(QStringLiteral("Unable to insertFolder:  /home")));
    QVERIFY(PNDAO::updateFolder(again));
    QCOMPARE(again.id(), id);
    QCOMPARE(PNDAO::selectFolderByHash(root.hash()).parentId(), qint64(42));

    PNDFolder unknown = folderRow(QStringLiteral("/x"), QStringLiteral("y"), 1);
    // Updating a folder that isn't stored answers true but adds no row. The id left at -1 is how a
    // caller can tell.
    QVERIFY(PNDAO::updateFolder(unknown));
    QCOMPARE(unknown.id(), qint64(-1));
    QVERIFY(!PNDAO::selectFolderByHash(unknown.hash()).isValid());

    PNDFolder child = folderRow(QStringLiteral("/home"), QStringLiteral("u"), id);
    QVERIFY(PNDAO::insertFolder(child) > 0);
    QCOMPARE(PNDAO::getFoldersForParent(id).keys(), QStringList{QStringLiteral("u")});
    QVERIFY(PNDAO::deleteFolder(child));
    // The second delete finds no row and returns false, unlike removeMountpoint, which answers
    // true for a missing row.
    QVERIFY(!PNDAO::deleteFolder(child));
    QVERIFY(PNDAO::getFoldersForParent(id).isEmpty());

    // From disk: a folder is valid, a file is not (and says so).
    QVERIFY(PNDFolder(QFileInfo(f.dataFolder())).isValid());
    QCOMPARE(PNDFolder(QFileInfo(f.dataFolder())).fullPath(), f.dataFolder());
    QVERIFY(!PNDFolder(QFileInfo(f.dataFolder() + QStringLiteral("/nothing"))).isValid());
    QVERIFY(capture.contains(QStringLiteral("Attempting to create dir from non-dir")));
}

// The tree is top, mid, low, with file 1 of 10 bytes in top and file 2 of 20 bytes in low.
// Removing mid has to go down to low, so it reports 1 file and 20 bytes and leaves top alone.
void Records::removeFolderRecursive()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNDFolder top = folderRow(QStringLiteral("/b"), QStringLiteral("top"), -1);
    // Parents are stored before their children because the insert fills in top.id(), which the
    // next row needs as its parent.
    PNDAO::insertFolder(top);
    PNDFolder mid = folderRow(QStringLiteral("/b/top"), QStringLiteral("mid"), top.id());
    PNDAO::insertFolder(mid);
    PNDFolder low = folderRow(QStringLiteral("/b/top/mid"), QStringLiteral("low"), mid.id());
    PNDAO::insertFolder(low);
    QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/b/top"), QStringLiteral("1"), 10, 5, top.id())));
    QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/b/top/mid/low"), QStringLiteral("2"), 20, 5, low.id())));
    // Lies under a folder id outside this tree and must survive every removal here.
    QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/elsewhere"), QStringLiteral("3"), 40, 5, 999)));

    QSignalSpy deleted(PNDAO::instance(), &PNDAO::filesDeletedFromMountpoint);
    qint64 files = 0;
    qint64 bytes = 0;
    QVERIFY(PNDAO::removeFolderRecursive(mid, files, bytes, 5, true));
    QCOMPARE(files, qint64(1));
    QCOMPARE(bytes, qint64(20));
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name) FROM pnt_folder;")), QStringLiteral("top"));

    // A row already gone: false, and what lies below it is left.
    plog::Capture capture;
    QVERIFY(!PNDAO::removeFolderRecursive(mid, files, bytes, 5, true));
    QVERIFY(capture.contains(QStringLiteral("Failed to delete folder /b/top id(%1)").arg(mid.id())));
    // With false as the last argument the folder row goes but file rows stay and are not counted:
    // files remains 1 from before, and the table still holds file 1 and file 3.
    QVERIFY(PNDAO::removeFolderRecursive(top, files, bytes, 5, false));
    QCOMPARE(files, qint64(1));
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_fl;")), QStringLiteral("2"));
}

void Records::removeBackupFolderTree()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    const QString base = f.dataFolder() + QStringLiteral("/Backup");
    // The directory must really exist, because a PNDFolder made from a QFileInfo is valid only for
    // a folder on disk.
    QDir().mkpath(base);
    PNMPL mpl(QStringLiteral("Backup"), base, QStringLiteral("dev"));
    QVERIFY(PNDAO::insertMountpoint(mpl));
    // Its path is the first one with a 2 appended, so a removal that compared path text without a
    // separator would take its rows too.
    PNMPL other(QStringLiteral("Other"), base + QStringLiteral("2"), QStringLiteral("dev"));
    QVERIFY(PNDAO::insertMountpoint(other));

    // The braces matter: with QFileInfo(base) in round brackets C++ would read the line as the
    // declaration of a function.
    PNDFolder root(QFileInfo{base});
    QVERIFY(PNDAO::insertFolder(root) > 0);
    PNDFolder a = folderRow(base, QStringLiteral("a"), root.id());
    PNDAO::insertFolder(a);
    PNDFolder b = folderRow(base + QStringLiteral("/a"), QStringLiteral("b"), a.id());
    PNDAO::insertFolder(b);
    // A second child beside b, so the removal has to cover siblings as well as depth.
    PNDFolder c = folderRow(base + QStringLiteral("/a"), QStringLiteral("c"), a.id());
    PNDAO::insertFolder(c);
    PNDFolder foreign = folderRow(base + QStringLiteral("2"), QStringLiteral("x"), -1);
    PNDAO::insertFolder(foreign);
    QVERIFY(PNDAO::insertFile(fileRow(base, QStringLiteral("f"), 1, mpl.id(), root.id())));
    QVERIFY(PNDAO::insertFile(fileRow(base + QStringLiteral("2"), QStringLiteral("g"), 1, other.id(), foreign.id())));

    // Files are chosen by mountpoint id, folders by walking down from the row whose path is that
    // of the mountpoint. The mountpoint row itself stays, which is why the same call can be made
    // again below.
    PNDAO::instance()->removeAllFilesAndFoldersForMp(mpl.id());
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name) FROM pnt_folder;")), QStringLiteral("x"));
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name) FROM pnt_fl;")), QStringLiteral("g"));

    // The root row is missing now: the files go, the folders are reported.
    QVERIFY(PNDAO::insertFile(fileRow(base, QStringLiteral("h"), 1, mpl.id(), 77)));
    plog::Capture capture;
    PNDAO::instance()->removeAllFilesAndFoldersForMp(mpl.id());
    QVERIFY(capture.contains(QStringLiteral("No such folder %1").arg(base)));
    QVERIFY(capture.contains(QStringLiteral("unable to remove folders for mp %1").arg(mpl.id())));
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name) FROM pnt_fl;")), QStringLiteral("g"));
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name) FROM pnt_folder;")), QStringLiteral("x"));
}

void Records::selfParentedRowEndsTheWalk()
{
    // A damaged tree whose root names itself as its parent must not recurse without end.
    Fixture f;
    QVERIFY(PNDAO::init());
    const QString base = f.dataFolder() + QStringLiteral("/Loop");
    PNMPL mpl(QStringLiteral("Loop"), base, QStringLiteral("dev"));
    QVERIFY(PNDAO::insertMountpoint(mpl));
    // Made from plain values because no such directory is created on disk.
    PNDFolder root = folderRow(f.dataFolder(), QStringLiteral("Loop"), -1);
    PNDAO::insertFolder(root);
    PNDFolder child = folderRow(base, QStringLiteral("c"), root.id());
    PNDAO::insertFolder(child);
    PNDFolder grandchild = folderRow(base + QStringLiteral("/c"), QStringLiteral("d"), child.id());
    PNDAO::insertFolder(grandchild);
    // Done in SQL after all inserts, when the ids are known. From here on the children of Loop
    // include Loop itself, so a walk that lists children before deleting their parent would come
    // back to where it started.
    QVERIFY(f.prepare(QStringLiteral("UPDATE pnt_folder SET pnc_parentid = pnc_id WHERE pnc_name = 'Loop';")));
    PNDAO::instance()->removeAllFilesAndFoldersForMp(mpl.id());
    // Ending the walk is not enough: the child and grandchild below the damaged row must be gone
    // too.
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_folder;")), QStringLiteral("0"));
}

// The table is brought in line with the first list: missing entries are stored, surplus ones
// removed. The signal carries the added strings first and the removed ones second. The second
// argument of the call has no effect, as "/ignored" shows up in neither.
void Records::updateExcludes()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QSignalSpy confirmed(PNDAO::instance(), &PNDAO::excludesUpdatedAndConfirmed);
    const QStringList first{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("__MACOSX")};
    QVERIFY(PNDAO::updateExcludes(first, QStringList{QStringLiteral("/ignored")}));
    QVERIFY(confirmed.wait(5000));
    QCOMPARE(confirmed.last().at(0).toStringList(), first);
    QCOMPARE(confirmed.last().at(1).toStringList(), QStringList());

    // The same list again: nothing stored or removed.
    QVERIFY(PNDAO::updateExcludes(first, {}));
    QVERIFY(confirmed.wait(5000));
    // The signal is sent even when nothing changed, with two empty lists, so a listener always
    // gets its confirmation.
    QCOMPARE(confirmed.last().at(0).toStringList(), QStringList());
    QCOMPARE(confirmed.last().at(1).toStringList(), QStringList());

    // Any other type of rule is removed too when the list lacks it.
    QVERIFY(f.prepare(QStringLiteral("INSERT INTO pnt_excludes (pnc_type, pnc_string, pnc_active) VALUES "
                                     "('regexp', '.*\\.bak', 1);")));
    // An empty list clears the table except for __MACOSX, which stays although the list lacks it
    // and is not reported as removed.
    QVERIFY(PNDAO::updateExcludes({}, {}));
    QVERIFY(confirmed.wait(5000));
    QCOMPARE(confirmed.last().at(1).toStringList(),
             (QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral(".*\\.bak")}));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_string FROM pnt_excludes;")), QStringLiteral("__MACOSX"));

    const QList<ExcludeRule> rules = PNDAO::selectExcludes();
    QCOMPARE(rules.size(), 1);
    // The surviving rule was the third to be stored, yet its id reads 0, so this field can't be
    // used to address the row.
    QCOMPARE(rules.first().id, qint64(0));
    QCOMPARE(rules.first().type, QStringLiteral("path"));
    QVERIFY(rules.first().active);
    QVERIFY(rules.first().valid);
}

void Records::excludeSeparatorsAndCase()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QSignalSpy confirmed(PNDAO::instance(), &PNDAO::excludesUpdatedAndConfirmed);
    // Backslashes become forward slashes before the path is stored, and the signal reports the
    // converted spelling and not the one passed in.
    QVERIFY(PNDAO::updateExcludes({QStringLiteral("C:\\Users\\x\\tmp")}, {}));
    QVERIFY(confirmed.wait(5000));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_string FROM pnt_excludes;")), QStringLiteral("C:/Users/x/tmp"));
    QCOMPARE(confirmed.last().at(0).toStringList(), QStringList{QStringLiteral("C:/Users/x/tmp")});

    // The same list again keeps the rule (it once deleted it, comparing the two spellings).
    QVERIFY(PNDAO::updateExcludes({QStringLiteral("C:\\Users\\x\\tmp")}, {}));
    QVERIFY(confirmed.wait(5000));
    QCOMPARE(confirmed.last().at(1).toStringList(), QStringList());
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_string FROM pnt_excludes;")), QStringLiteral("C:/Users/x/tmp"));

    // Another letter case is another path.
    QVERIFY(PNDAO::updateExcludes({QStringLiteral("c:/users/x/tmp")}, {}));
    QVERIFY(confirmed.wait(5000));
    // One spelling is added and the other removed in the same call, so changing only the letter
    // case replaces the rule.
    QCOMPARE(confirmed.last().at(0).toStringList(), QStringList{QStringLiteral("c:/users/x/tmp")});
    QCOMPARE(confirmed.last().at(1).toStringList(), QStringList{QStringLiteral("C:/Users/x/tmp")});
}

// A rule that was deleted by another route must come back when the same list is passed again. That
// holds only if updateExcludes compares with what the table holds now and not with the list of its
// last call.
void Records::deletedExcludeIsStoredAgain()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QVERIFY(PNDAO::updateExcludes({QStringLiteral("/keep")}, {}));
    QVERIFY(PNDAO::deleteExcludeByPath(QStringLiteral("/keep")));
    // Deleting a path that has no rule is a success as well.
    QVERIFY(PNDAO::deleteExcludeByPath(QStringLiteral("/never-stored")));
    QVERIFY(PNDAO::updateExcludes({QStringLiteral("/keep")}, {}));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_string FROM pnt_excludes;")), QStringLiteral("/keep"));

    // Empties the exclusion table by yet another route, after which the same list must again be
    // stored.
    PNDAO::clearAll();
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_excludes;")), QStringLiteral("0"));
    QVERIFY(PNDAO::updateExcludes({QStringLiteral("/keep")}, {}));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_string FROM pnt_excludes;")), QStringLiteral("/keep"));
}

void Records::firstTimeExclusions()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    plog::Capture capture;
    // The list has three entries, one of them a null string. The log speaks of 3, the length of
    // the list, but only two rules reach the table: the empty entry is skipped and C:\Windows is
    // stored as C:/Windows. Both are active and of type path.
    PNDAO::createFirstTimeExclusions({QStringLiteral("C:\\Windows"), QString(), QStringLiteral("/tmp")});
    QVERIFY(capture.contains(QStringLiteral("Creating first time exclusions")));
    QVERIFY(capture.contains(QStringLiteral("Created 3 first time exclusions")));
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_type || ':' || pnc_string || ':' || pnc_active) FROM "
                                    "pnt_excludes;")),
             QStringLiteral("path:C:/Windows:1,path:/tmp:1"));
    // The program's own list of system folders: every entry stored, none empty.
    PNDAO::createFirstTimeExclusions();
    QVERIFY(f.query(QStringLiteral("SELECT count(*) FROM pnt_excludes WHERE pnc_string = '';")) == QStringLiteral("0"));
}

// The QCoreApplication created here provides the event loop that the waiting spies and the queued
// slot calls need.
QTEST_GUILESS_MAIN(Records)
#include "records.moc"
