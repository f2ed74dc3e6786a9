// The download engine's two files as the sqlite3 command line sees them: the schema of new
// and older files, the values stored by name, what a restart keeps and drops, and the
// queue database's counting rules.
#include "downloadfixture.h"
#include "pdownloadcache.h"
#include "pdownloadcommitqeueue.h"
#include "pdownloaddatabase.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QtTest>

using PDao::PDownloadDatabase;
using PDownload::PDownloadCache;
using namespace dltest;

namespace {

// The CREATE texts of the two files, with the columns and the index every open adds.
const char kQueueSchema[] =
    "CREATE TABLE pnt_queuedfiles (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize "
    "INTEGER, pnc_localpath, pnc_localsize INTEGER, pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, "
    "pnc_status, pnc_checksum, pnc_revision INTEGER, pnc_queueid, pnc_type, pnc_prevts, pnc_owner , pnc_folderid);\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE INDEX pnt_queue_index ON pnt_queuedfiles (pnc_queueid);\n"
    "CREATE TABLE pnt_queue (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_basepath, pnc_totalfiles INTEGER, "
    "pnc_totalbytes INTEGER, pnc_remainingfiles INTEGER, pnc_remainingbytes INTEGER, pnc_committedfiles INTEGER, "
    "pnc_committedbytes INTEGER, pnc_queueid, pnc_type );\n"
    "CREATE TABLE pnt_errors (pnc_errorid INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_id INTEGER, pnc_remotepath, "
    "pnc_remotesize INTEGER, pnc_localpath, pnc_localsize INTEGER, pnc_relativepath, pnc_created INTEGER, "
    "pnc_modified INTEGER, pnc_status, pnc_checksum, pnc_revision INTEGER, pnc_queueid, pnc_error INTEGER , "
    "pnc_folderid, pnc_type);";
// The comparison is exact, blanks included. SQLite appends an added column to the stored CREATE
// text, so the blank before the comma after pnc_owner marks where the first text ended. SQLite
// makes sqlite_sequence itself for AUTOINCREMENT. The index has the same name as in the queue
// file, which is possible because the two are separate databases.
const char kCacheSchema[] =
    "CREATE TABLE pnt_cache (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize INTEGER, "
    "pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, pnc_status, pnc_checksum, pnc_revision INTEGER, "
    "pnc_queueid, pnc_type, pnc_owner , pnc_localpath, pnc_folderid, pnc_prevts);\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE INDEX pnt_queue_index ON pnt_cache (pnc_queueid);";

// The store writes this owner as one text with bars between its parts, "anna|Laptop||" for the
// user anna. The expected rows further down contain that text.
PeltoCommon::Owner ownerOf(const QString &user)
{
    PeltoCommon::Owner owner;
    owner.SetUsername(user);
    owner.SetDevice(QStringLiteral("Laptop"));
    return owner;
}

}

// Each test opens the two stores on its own data folder and then compares what their methods
// return with what the sqlite3 tool reads from the files, so that a store cannot confirm its own
// mistakes.
class DownloadStoresTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test, so no test sees rows left by another one.
    void init()
    {
        m_data.reset(new DataFolder);
        QVERIFY(m_data->isValid());
    }
    // Runs after the test function has returned, when the stores declared in it are already
    // destroyed and no longer use the folder.
    void cleanup() { m_data.reset(); }

    void newFilesHoldTheCreateTextsAndTheAddedColumns();
    void olderFilesGainTheNewColumns();
    void valuesAreStoredByName();
    void restartDropsSyncWorkAndResumesInterruptedCommits();
    void completionCountsDownAndCompletesTheQueueOnce();
    void refusalsChangeNothing();
    void errorRowsAreHandedOutOnceEach();
    void cacheReportsNothingStagedAndAClosedFile();

private:
    // Both stores need their folder before init, which opens the files there. The cache goes
    // first, and if it fails the queue database is not opened at all.
    bool openBoth(PDownloadDatabase &db, PDownloadCache &cache)
    {
        db.setDataFolder(m_data->path());
        cache.setDataFolder(m_data->path());
        return cache.init() && db.init();
    }

    std::unique_ptr<DataFolder> m_data;
};

void DownloadStoresTest::newFilesHoldTheCreateTextsAndTheAddedColumns()
{
    {
        PDownloadDatabase db;
        PDownloadCache cache;
        QVERIFY(openBoth(db, cache));
        // The connections carry the stores' own names.
        QVERIFY(QSqlDatabase::contains(QStringLiteral("DLQUEUE")));
        QVERIFY(QSqlDatabase::contains(QStringLiteral("DLCACHE")));
        // Unloading must also remove the named connection. The second pair of stores below uses
        // the same names again.
        db.unload();
        cache.unload();
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("DLQUEUE")));
    }
    // Read after the unload, so the text comes from what was left on disk and not from an open
    // connection.
    QCOMPARE(m_data->queue(QStringLiteral(".schema")), QString::fromLatin1(kQueueSchema));
    QCOMPARE(m_data->cache(QStringLiteral(".schema")), QString::fromLatin1(kCacheSchema));
    // A second open of the same files adds nothing more.
    PDownloadDatabase db;
    PDownloadCache cache;
    // The open has to notice that the added columns are already there: adding one twice is an
    // error in SQLite.
    QVERIFY(openBoth(db, cache));
    db.unload();
    cache.unload();
    QCOMPARE(m_data->queue(QStringLiteral(".schema")), QString::fromLatin1(kQueueSchema));
    QCOMPARE(m_data->cache(QStringLiteral(".schema")), QString::fromLatin1(kCacheSchema));
}

// An older program's files lack the columns added since; the open adds them and the rows
// already there read back.
void DownloadStoresTest::olderFilesGainTheNewColumns()
{
    // The sqlite3 tool creates a missing database file but not a missing folder, so the folder has
    // to be there before the first call.
    QVERIFY(QDir().mkpath(m_data->path() + QStringLiteral("/db")));
    bool ok = false;
    // These tables lack pnc_folderid, pnc_prevts and pnc_owner for the files, pnc_type for the
    // queues, and pnc_folderid and pnc_type for the errors. The INSERT statements name no columns,
    // so their values depend on the column order written here.
    sqliteCli(m_data->queueFile(),
              QStringLiteral("CREATE TABLE pnt_queuedfiles (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, "
                             "pnc_remotepath, pnc_remotesize INTEGER, pnc_localpath, pnc_localsize INTEGER, "
                             "pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, pnc_status, pnc_checksum, "
                             "pnc_revision INTEGER, pnc_queueid, pnc_type);"
                             "CREATE TABLE pnt_queue (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_basepath, "
                             "pnc_totalfiles INTEGER, pnc_totalbytes INTEGER, pnc_remainingfiles INTEGER, "
                             "pnc_remainingbytes INTEGER, pnc_committedfiles INTEGER, pnc_committedbytes INTEGER, "
                             "pnc_queueid);"
                             "CREATE TABLE pnt_errors (pnc_errorid INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_id "
                             "INTEGER, pnc_remotepath, pnc_remotesize INTEGER, pnc_localpath, pnc_localsize INTEGER, "
                             "pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, pnc_status, pnc_checksum, "
                             "pnc_revision INTEGER, pnc_queueid, pnc_error INTEGER);"
                             "INSERT INTO pnt_queue VALUES(1,'/home/u/R',1,10,1,10,1,10,'old');"
                             "INSERT INTO pnt_queuedfiles VALUES(1,'/demo/PC/a.txt',10,'/home/u/R/a.txt',0,'/a.txt',"
                             "5,6,'Comitted','00',3,'old','UserDownload');"),
              &ok);
    QVERIFY(ok);
    // This cache table has no type column either, so five columns are to be added to it, against
    // three for a file created new.
    sqliteCli(m_data->cacheFile(),
              QStringLiteral("CREATE TABLE pnt_cache (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, "
                             "pnc_remotesize INTEGER, pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, "
                             "pnc_status, pnc_checksum, pnc_revision INTEGER, pnc_queueid);"
                             "INSERT INTO pnt_cache VALUES(1,'/demo/PC/b.txt',4,'/b.txt',1,2,'Parsed','11',1,'staged');"),
              &ok);
    QVERIFY(ok);

    PDownloadDatabase db;
    PDownloadCache cache;
    QVERIFY(openBoth(db, cache));
    QVERIFY(db.hasQueue(QStringLiteral("old")));
    QCOMPARE(db.basePathForQueue(QStringLiteral("old")), QStringLiteral("/home/u/R"));
    // Preset to true, so the check below proves that a successful read sets the flag to false and
    // does not just leave it alone.
    bool error = true;
    const PDLq old = db.getFromQueue(QStringLiteral("old"), &error);
    QVERIFY(!error);
    QCOMPARE(old.localPath(), QStringLiteral("/home/u/R/a.txt"));
    // Columns added by the open hold no value in rows that were already there. They must read as
    // folder 0 and an empty owner.
    QCOMPARE(old.folderId(), qint64(0));
    QVERIFY(old.owner().isEmpty());
    const PDLq staged = cache.getFromCache(QStringLiteral("staged"), &error);
    QVERIFY(!error);
    QCOMPARE(staged.remotePath(), QStringLiteral("/demo/PC/b.txt"));
    QCOMPARE(staged.relativePath(), QStringLiteral("/b.txt"));
    db.unload();
    cache.unload();

    // Lists a table's column names in their stored order as one text, so that the checks below can
    // look at its end.
    const auto columns = [](const QString &file, const char *table) {
        return sqliteCli(file, QStringLiteral("SELECT group_concat(name, ' ') FROM pragma_table_info('%1');")
                                   .arg(QLatin1String(table)));
    };
    // Added columns land at the end, so the order differs from that of a new file, where
    // pnc_prevts and pnc_owner stand before pnc_folderid. Code that reads these tables by column
    // position would mix up the values.
    QVERIFY(columns(m_data->queueFile(), "pnt_queuedfiles").endsWith(QStringLiteral("pnc_type pnc_folderid pnc_prevts pnc_owner")));
    QVERIFY(columns(m_data->queueFile(), "pnt_queue").endsWith(QStringLiteral("pnc_queueid pnc_type")));
    QVERIFY(columns(m_data->queueFile(), "pnt_errors").endsWith(QStringLiteral("pnc_error pnc_folderid pnc_type")));
    QVERIFY(columns(m_data->cacheFile(), "pnt_cache")
                .endsWith(QStringLiteral("pnc_queueid pnc_type pnc_owner pnc_localpath pnc_folderid pnc_prevts")));
    // The index of the older file was never made: the open does not invent it.
    QCOMPARE(m_data->cache(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index';")),
             QStringLiteral("0"));
}

void DownloadStoresTest::valuesAreStoredByName()
{
    PDownloadDatabase db;
    PDownloadCache cache;
    QVERIFY(openBoth(db, cache));

    PDLq staged = userFile(QStringLiteral("restore-1"), 1);
    staged.setOwner(ownerOf(QStringLiteral("anna")));
    QVERIFY(cache.addToCache(staged));

    // The byte totals follow from the fixture's sizes: user files 1 and 2 have 1001 and 1002
    // bytes, together 2003, and sync file 1 has 501.
    QVERIFY(db.createQueue(QStringLiteral("restore-1"), QStringLiteral("/home/u/R"), 2, 2003));
    QVERIFY(db.createSyncQueue(QStringLiteral("sync-1"), QStringLiteral("/home/u/Sync"), 1, 501));
    PDLq committed = userFile(QStringLiteral("restore-1"), 1);
    committed.setOwner(ownerOf(QStringLiteral("anna")));
    committed.setStatus(PDownload::StatusComitted);
    committed.setLocalPath(QStringLiteral("/home/u/R/Docs/file 1.txt"));
    QVERIFY(db.addToQueue(committed));
    PDLq second = userFile(QStringLiteral("restore-1"), 2);
    second.setStatus(PDownload::StatusComitted);
    QVERIFY(db.addToQueue(second));
    PDLq sync = syncFile(QStringLiteral("sync-1"), 1);
    sync.setStatus(PDownload::StatusComitted);
    QVERIFY(db.addToQueue(sync));

    bool error = false;
    PDLq out = db.getFromQueue(QStringLiteral("restore-1"), &error);
    QVERIFY(out.isValid());
    // Fetching a row does not mark it as taken; this call does, by setting it to Started. That is
    // why the next fetch from the same queue returns the other file.
    QVERIFY(db.setUploading(out));
    QCOMPARE(out.owner(), ownerOf(QStringLiteral("anna")));
    PDLq failed = db.getFromQueue(QStringLiteral("restore-1"), &error);
    QVERIFY(failed.isValid() && failed.id() != out.id());
    // Marks the file as DownloadError in the queue table and also adds a row to the error table.
    // Both are checked below.
    QVERIFY(db.setError(failed));
    QVERIFY(db.hasError());

    // The sqlite3 tool puts a bar between columns and the owner contains bars too: "Parsed",
    // "UserDownload", "anna|Laptop||" and "0" are the four values.
    QCOMPARE(m_data->cache(QStringLiteral("SELECT pnc_status, pnc_type, pnc_owner, pnc_prevts FROM pnt_cache;")),
             QStringLiteral("Parsed|UserDownload|anna|Laptop|||0"));
    // The committed counts cover the files added to the queue whatever became of them since, so
    // the started file and the failed one are still included.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_queueid, pnc_type, pnc_totalfiles, pnc_committedfiles, "
                                          "pnc_committedbytes FROM pnt_queue ORDER BY pnc_id;")),
             QStringLiteral("restore-1|USER|2|2|2003\nsync-1|SYNC|1|1|501"));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_remotepath, pnc_status, pnc_type, pnc_owner, pnc_folderid "
                                          "FROM pnt_queuedfiles ORDER BY pnc_id;")),
             QStringLiteral("/demo/PC/Docs/file 1.txt|Started|UserDownload|anna|Laptop|||0\n"
                            "/demo/PC/Docs/file 2.txt|DownloadError|UserDownload||0\n"
                            "/demo/Pelto/Sync/sync 1.txt|Comitted|SyncDownload||7"));
    // The error row keeps no reason, owner, folder or previous time.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_remotepath, pnc_error, pnc_type, pnc_folderid IS NULL "
                                          "FROM pnt_errors;")),
             QStringLiteral("/demo/PC/Docs/file 2.txt|1|UserDownload|1"));
}

// What a restart keeps: user queues with their waiting, interrupted and failed files; an
// interrupted user commit is announced with its counts. Sync queues, their files and their
// error rows go, and so do staged sync downloads.
void DownloadStoresTest::restartDropsSyncWorkAndResumesInterruptedCommits()
{
    {
        PDownloadDatabase db;
        PDownloadCache cache;
        QVERIFY(openBoth(db, cache));
        QVERIFY(db.createQueue(QStringLiteral("restore"), QStringLiteral("/home/u/R"), 100, 100 * 1000));
        for (int i = 0; i < 100; ++i) {
            PDLq file = userFile(QStringLiteral("restore"), i);
            file.setStatus(PDownload::StatusComitted);
            // The first 40 files enter the queue and the other 60 stay staged in the cache, which
            // leaves the commit interrupted at 40 of 100.
            QVERIFY(i < 40 ? db.addToQueue(file) : cache.addToCache(file));
        }
        bool error = false;
        // Leaves 20 of the 40 files in Started, as if the program had ended in the middle of their
        // downloads.
        for (int i = 0; i < 20; ++i) {
            const PDLq out = db.getFromQueue(QStringLiteral("restore"), &error);
            QVERIFY(db.setUploading(out));
        }
        QVERIFY(db.createSyncQueue(QStringLiteral("sync"), QStringLiteral("/home/u/Sync"), 2, 1001));
        for (int i = 0; i < 2; ++i) {
            PDLq file = syncFile(QStringLiteral("sync"), i);
            file.setStatus(PDownload::StatusComitted);
            QVERIFY(db.addToQueue(file));
        }
        // Gives the sync queue an error row as well, so that the load has one to delete from each
        // of its three tables.
        PDLq failedSync = db.getFromQueue(QStringLiteral("sync"), &error);
        QVERIFY(db.setError(failedSync));
        QVERIFY(cache.addToCache(syncFile(QStringLiteral("staged sync"), 5)));
        // Closing both stores here and opening new objects on the same folder below stands for the
        // restart.
        db.unload();
        cache.unload();
    }
    // Adds up the sizes of files 0 to 39, which are 1000 to 1039 bytes, and comes to 40780.
    qint64 committedBytes = 0;
    for (int i = 0; i < 40; ++i)
        committedBytes += 1000 + i;

    PDownloadDatabase db;
    PDownloadCache cache;
    // The signal is sent while the database is being opened, so the spy has to be attached before
    // openBoth. Code that wants to resume commits must connect equally early.
    QSignalSpy resumed(&db, &PDownloadDatabase::commitQueueTriggered);
    QVERIFY(openBoth(db, cache));
    QCOMPARE(resumed.count(), 1);
    // The arguments are the queue, the committed files and bytes, the total files and bytes, and
    // the base path. The totals are those given to createQueue, not sums over the rows. The single
    // signal shows that the sync queue is not announced.
    QCOMPARE(resumed.at(0), (QVariantList{QStringLiteral("restore"), qint64(40), committedBytes, qint64(100),
                                          qint64(100 * 1000), QStringLiteral("/home/u/R")}));
    QVERIFY(!db.hasQueue(QStringLiteral("sync")));
    QCOMPARE(db.firstQueueId(), QStringLiteral("restore"));
    // The sync error rows the load deletes are not counted as waiting errors.
    QCOMPARE(db.errorCount(), qint64(0));
    QVERIFY(!db.hasError());
    // The staged user files outlive the restart, so the resumed commit can continue with the 60
    // that are left.
    QCOMPARE(cache.countInCache(QStringLiteral("restore")), qint64(60));
    db.unload();
    cache.unload();

    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_queueid, pnc_type FROM pnt_queue;")),
             QStringLiteral("restore|USER"));
    // The 20 files that were Started are back to Comitted, so they can be handed out again.
    // Otherwise they would stay taken with no download working on them.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_status, count(*) FROM pnt_queuedfiles GROUP BY pnc_status;")),
             QStringLiteral("Comitted|40"));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_errors;")), QStringLiteral("0"));
    QCOMPARE(m_data->cache(QStringLiteral("SELECT DISTINCT pnc_type FROM pnt_cache;")),
             QStringLiteral("UserDownload"));
    QCOMPARE(m_data->queue(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
}

void DownloadStoresTest::completionCountsDownAndCompletesTheQueueOnce()
{
    PDownloadDatabase db;
    PDownloadCache cache;
    QVERIFY(openBoth(db, cache));
    QSignalSpy completed(&db, &PDownloadDatabase::queue_completed);
    // Files 0 and 1 have 1000 and 1001 bytes, so the byte counts below show which of the two was
    // counted.
    QVERIFY(db.createQueue(QStringLiteral("q"), QStringLiteral("/home/u/R"), 2, 2001));
    for (int i = 0; i < 2; ++i) {
        PDLq file = userFile(QStringLiteral("q"), i);
        file.setStatus(PDownload::StatusComitted);
        QVERIFY(db.addToQueue(file));
    }
    QCOMPARE(db.remainingFiles(), qint64(2));
    QCOMPARE(db.committedFiles(), qint64(2));
    bool error = false;
    PDLq first = db.getFromQueue(QStringLiteral("q"), &error);
    QVERIFY(db.setUploading(first));
    // Not Verified and not forced: refused, nothing counted.
    QVERIFY(!db.completeFromQueue(first, false));
    QCOMPARE(db.remainingFiles(), qint64(2));
    // Sets the status on the caller's record and not in the database. completeFromQueue goes by
    // the record it is given.
    first.setStatus(PDownload::StatusVerified);
    QVERIFY(db.completeFromQueue(first, false));
    QCOMPARE(db.remainingFiles(), qint64(1));
    QCOMPARE(db.completedFiles(), qint64(1));
    QCOMPARE(db.completedBytes(), qint64(1000));
    // The counts in the table go down together with those in memory: file 1 with its 1001 bytes is
    // what remains.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_remainingfiles, pnc_remainingbytes FROM pnt_queue;")),
             QStringLiteral("1|1001"));
    QCOMPARE(completed.count(), 0);

    const PDLq last = db.getFromQueue(QStringLiteral("q"), &error);
    // The second argument forces completion, so this file is accepted although it was neither
    // marked as started nor verified.
    QVERIFY(db.completeFromQueue(last, true));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).toString(), QStringLiteral("q"));
    // Completing the last file removes the queue itself, so code that reacts to the signal cannot
    // count on finding it afterwards.
    QVERIFY(!db.hasQueue(QStringLiteral("q")));
    QVERIFY(!db.hasPending());
    QCOMPARE(m_data->queue(QStringLiteral("SELECT (SELECT count(*) FROM pnt_queue) || ' ' || "
                                          "(SELECT count(*) FROM pnt_queuedfiles);")),
             QStringLiteral("0 0"));

    // Files counted out (refused on the way in) complete a queue just as done files do.
    QVERIFY(db.createQueue(QStringLiteral("r"), QStringLiteral("/home/u/R"), 1, 5));
    // Takes one file and five bytes off a queue that never got a row. The count reaches zero,
    // which completes the queue with a second signal.
    QVERIFY(db.countOutOfQueue(QStringLiteral("r"), 1, 5));
    QCOMPARE(completed.count(), 2);
    QVERIFY(!db.hasQueue(QStringLiteral("r")));
}

void DownloadStoresTest::refusalsChangeNothing()
{
    PDownloadDatabase db;
    PDownloadCache cache;
    QVERIFY(openBoth(db, cache));
    // Created before the refused calls, because it has to be in place when their messages are
    // logged.
    plog::Capture capture;
    QVERIFY(db.createQueue(QStringLiteral("q"), QStringLiteral("/first"), 3, 30));
    // The second call must not touch the queue that exists: the base path stays "/first" and the
    // total stays 3, in memory and in the table.
    QVERIFY(!db.createQueue(QStringLiteral("q"), QStringLiteral("/second"), 9, 90));
    QVERIFY(capture.contains(QStringLiteral("Attempting to create queue with existing identifier q")));
    QCOMPARE(db.basePathForQueue(QStringLiteral("q")), QStringLiteral("/first"));
    QCOMPARE(db.totalFiles(), qint64(3));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_basepath, pnc_totalfiles FROM pnt_queue;")),
             QStringLiteral("/first|3"));

    QVERIFY(!db.addToQueue(userFile(QStringLiteral("nowhere"), 1)));
    QVERIFY(capture.contains(QStringLiteral("Cannot add to invalid queue nowhere")));
    bool error = false;
    // A null queue id is reported as an error, unlike a search that merely finds nothing, which
    // leaves the flag false.
    QVERIFY(!db.getFromQueue(QString(), &error).isValid());
    QVERIFY(error);
    QVERIFY(!db.dropQueue(QStringLiteral("nowhere")));

    // A file that never failed has no error row: deleting it is no error and counts nothing.
    PDLq file = userFile(QStringLiteral("q"), 1);
    file.setStatus(PDownload::StatusComitted);
    QVERIFY(db.addToQueue(file));
    const PDLq stored = db.getFromQueue(QStringLiteral("q"), &error);
    // Returns true although there is no row to delete, and the error count must stay at 0 and not
    // drop to -1.
    QVERIFY(db.deleteFromErrorQueue(stored));
    QCOMPARE(db.errorCount(), qint64(0));
    QCOMPARE(db.clearableQueueIds(), QSet<QString>{QStringLiteral("q")});
    QVERIFY(db.createSyncQueue(QStringLiteral("SYNC_QUEUE_LOL"), QStringLiteral("/s"), 1, 1));
    // The set is unchanged after a sync queue was added: sync queues are not offered for clearing.
    QCOMPARE(db.clearableQueueIds(), QSet<QString>{QStringLiteral("q")});
}

void DownloadStoresTest::errorRowsAreHandedOutOnceEach()
{
    PDownloadDatabase db;
    PDownloadCache cache;
    QVERIFY(openBoth(db, cache));
    bool error = true;
    // An empty error table gives an invalid record with the flag set to false. Callers need both
    // results to tell "nothing there" from a failed read.
    QVERIFY(!db.getFromErrorQueue(&error).isValid());
    QVERIFY(!error);

    QVERIFY(db.createQueue(QStringLiteral("q"), QStringLiteral("/home/u/R"), 2, 2001));
    // Each file is taken and marked as failed before the next one is added, so the fetch in the
    // loop can only return the file just added.
    for (int i = 0; i < 2; ++i) {
        PDLq file = userFile(QStringLiteral("q"), i);
        file.setStatus(PDownload::StatusComitted);
        QVERIFY(db.addToQueue(file));
        const PDLq stored = db.getFromQueue(QStringLiteral("q"), &error);
        QVERIFY(db.setUploading(stored));
        QVERIFY(db.setError(stored));
    }
    QCOMPARE(db.errorCount(), qint64(2));
    // A row the caller passes over stays for later.
    const PDLq second = db.getFromErrorQueue(&error, [](const PDLq &row) {
        // Returning true passes the row over. File 0 is skipped, so file 1 comes out first
        // although it failed later.
        return row.remotePath().endsWith(QStringLiteral("file 0.txt"));
    });
    QVERIFY(!error);
    QCOMPARE(second.remotePath(), QStringLiteral("/demo/PC/Docs/file 1.txt"));
    // Handing a row out also removes it from the errors and lowers the count. The caller now holds
    // the record and must call setError again if the file fails once more.
    QCOMPARE(db.errorCount(), qint64(1));
    const PDLq first = db.getFromErrorQueue(&error);
    QCOMPARE(first.remotePath(), QStringLiteral("/demo/PC/Docs/file 0.txt"));
    QVERIFY(!db.getFromErrorQueue(&error).isValid());
    QVERIFY(!error);
    QVERIFY(!db.hasError());
    // A file taken from the errors goes back to Started, so an ordinary fetch from the queue does
    // not give it to a second download.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT group_concat(pnc_status) FROM pnt_queuedfiles;")),
             QStringLiteral("Started,Started"));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_errors;")), QStringLiteral("0"));

    // Dropping a queue's errors lowers the count by what it held.
    QVERIFY(db.setError(first));
    // The line above put one error row back, so the count goes from 1 to 0 here.
    QVERIFY(db.dropErrorsForQueue(QStringLiteral("q")));
    QCOMPARE(db.errorCount(), qint64(0));
}

void DownloadStoresTest::cacheReportsNothingStagedAndAClosedFile()
{
    PDownloadDatabase db;
    PDownloadCache cache;
    QVERIFY(openBoth(db, cache));
    bool error = true;
    // Nothing staged under this id is a normal result: the record is invalid but the flag is
    // false.
    QVERIFY(!cache.getFromCache(QStringLiteral("empty"), &error).isValid());
    QVERIFY(!error);
    QCOMPARE(cache.countInCache(QStringLiteral("empty")), qint64(0));
    QVERIFY(cache.addToCache(userFile(QStringLiteral("q"), 1)));
    QVERIFY(cache.addToCache(userFile(QStringLiteral("q"), 2)));
    QCOMPARE(cache.countInCache(QStringLiteral("q")), qint64(2));
    const PDLq staged = cache.getFromCache(QStringLiteral("q"), &error);
    // addToCache was given records with no status set by the test, and they read back as Parsed.
    // The local size is 0 because the cache table has no column for it.
    QCOMPARE(staged.status(), int(PDownload::StatusParsed));
    QCOMPARE(staged.localSize(), qint64(0));
    // Reading a staged file leaves it in the cache. It goes with this separate call, so a caller
    // can store it elsewhere first and a stop in between loses nothing.
    QVERIFY(cache.dropFromCache(staged));
    QCOMPARE(cache.countInCache(QStringLiteral("q")), qint64(1));
    QVERIFY(cache.dropCache(QStringLiteral("q")));
    QCOMPARE(cache.countInCache(QStringLiteral("q")), qint64(0));
    cache.unload();
    // A closed cache answers -1, so it cannot be mistaken for an empty one, which answers 0. Code
    // that tests for zero has to handle the negative value separately.
    QCOMPARE(cache.countInCache(QStringLiteral("q")), qint64(-1));
    QVERIFY(!cache.getFromCache(QStringLiteral("q"), &error).isValid());
    // The same distinction for a read: both cases give an invalid record, and the flag is true
    // just for the closed file.
    QVERIFY(error);
}

QTEST_GUILESS_MAIN(DownloadStoresTest)
#include "downloadstores.moc"
