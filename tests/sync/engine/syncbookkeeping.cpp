// The sync engine's bookkeeping of failures and activity: the blocked index over a real sync
// database and sync folder with a fake clock (stored rows at start, the roots check, the
// duplicate cases, deletes tried at once, the retry tick's spacing and directions, results),
// the block matcher per kind of change and its moves, the event log's tray summaries and the
// tray's selective-index texts.
#include "syncfolderfixture.h"

#include "blockindex.h"
#include "blockmatcher.h"
#include "eventlog.h"
#include "pnsystemtray.h"
#include "puploadevent.h"
#include "recordingevents.h"
#include "selectiveindex.h"

#include "pdlq.h"

#include "log/plog.h"
#include "syncfs/fakesyncfolderplatform.h"

#include <QSignalSpy>

using PSync::BlockIndex;
using PSync::BlockedEntry;
using syncfoldertest::Fixture;

namespace {

// Rows as "type path attempts", sorted: one text for a QCOMPARE.
QStringList storedRows(PDao::PSyncDatabase &db)
{
    QList<BlockedEntry> rows;
    if (!db.getBlocks(&rows))
        return {QStringLiteral("<unreadable>")};
    QStringList lines;
    for (const BlockedEntry &row : rows)
        lines.append(QStringLiteral("%1 %2 %3").arg(row.type).arg(row.path).arg(row.attempts));
    lines.sort();
    return lines;
}

QStringList heldEntries()
{
    QStringList lines;
    const QMap<QString, BlockedEntry> entries = BlockIndex::instance()->entries();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        lines.append(QStringLiteral("%1 %2").arg(it->type).arg(it.key()));
    return lines;
}

QList<int> stateFields(const PSync::BlockState &s)
{
    return {s.deleteFolders, s.deleteFiles, s.uploads, s.capacityUploads, s.downloads, s.downloads404, s.missingRoots};
}

PSync::ActivityEntry activity(int action, qint64 count, const PeltoCommon::Owner &owner = PeltoCommon::Owner())
{
    PSync::ActivityEntry entry;
    entry.action = action;
    entry.count = count;
    entry.owner = owner;
    return entry;
}

PeltoCommon::Owner owner(const QString &user, const QString &folder = QString())
{
    PeltoCommon::Owner o;
    o.SetUsername(user);
    o.SetDevice(QStringLiteral("Pelto"));
    if (!folder.isEmpty())
        o.SetFolder(PeltoCommon::PathInfo(folder, QStringLiteral("name")));
    return o;
}

}

class SyncBookkeepingTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;
    std::unique_ptr<Platform::FakeSyncFolderPlatform> platform;
    std::unique_ptr<Platform::FakeSyncFolderPlatform::Installer> installed;
    std::unique_ptr<plog::Capture> log;
    qint64 nowSecs = 1700000000;
    qint64 elapsedMs = 1000000;
    bool driveThere = true;
    bool authBlocked = false;
    int capacityRequests = 0;

    BlockIndex::Hooks hooks()
    {
        BlockIndex::Hooks h;
        h.nowSecs = [this] { return nowSecs; };
        h.elapsedMs = [this] { return elapsedMs; };
        h.driveRootPresent = [this](const QString &) { return driveThere; };
        h.authBlocked = [this] { return authBlocked; };
        h.requestCapacityUpdate = [this] { ++capacityRequests; };
        return h;
    }

    bool startIndex(BlockIndex::Hooks h)
    {
        if (!BlockIndex::initialize(&f->db, std::move(h)))
            return false;
        BlockIndex::setRootPaths(f->db.currentState()->rootPaths());
        return true;
    }

    QString file(const QString &relative)
    {
        const QString path = f->path(relative);
        QDir().mkpath(QFileInfo(path).path());
        Fixture::write(path, "x");
        return path;
    }

    std::shared_ptr<PDLq> item(const QString &relative)
    {
        return std::make_shared<PDLq>(PDownload::SyncDownload, f->remote(relative), f->path(relative),
                                      QLatin1Char('/') + relative, QStringLiteral("md5"), 1, 0, 0, 1);
    }

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    void init()
    {
        f = std::make_unique<Fixture>();
        QVERIFY(f->setUp());
        platform = std::make_unique<Platform::FakeSyncFolderPlatform>(f->dir.path() + QStringLiteral("/fake trash"));
        installed = std::make_unique<Platform::FakeSyncFolderPlatform::Installer>(platform.get());
        log = std::make_unique<plog::Capture>();
        driveThere = true;
        authBlocked = false;
        capacityRequests = 0;
        // The retries' download events hold their items under the sync folder's roots and
        // report them to the index when the test finishes them.
        PSync::eventContext()->roots = f->db.currentState()->rootPaths();
        PSync::eventContext()->maker = std::make_shared<eventtest::RecordingEventMaker>();
    }

    void cleanup()
    {
        *PSync::eventContext() = PSync::PEventContext();
        BlockIndex::destroy();
        log.reset();
        installed.reset();
        platform.reset();
        f.reset();
    }

    // Fault caught: stored upload, capacity, download or missing-root rows brought back at a
    // restart (their items are not stored), or delete rows lost. A second initialize fails.
    void restartKeepsOnlyDeleteRows()
    {
        for (int type = 0; type <= 8; ++type) {
            BlockedEntry row(type, f->path(QStringLiteral("t%1").arg(type)));
            QVERIFY(f->db.insertBlock(row));
        }
        QVERIFY(startIndex(hooks()));
        QCOMPARE(heldEntries(), (QStringList{QStringLiteral("0 ") + f->path(QStringLiteral("t0")),
                                             QStringLiteral("1 ") + f->path(QStringLiteral("t1")),
                                             QStringLiteral("2 ") + f->path(QStringLiteral("t2"))}));
        QCOMPARE(storedRows(f->db), (QStringList{QStringLiteral("0 ") + f->path(QStringLiteral("t0")) + QStringLiteral(" 0"),
                                                 QStringLiteral("1 ") + f->path(QStringLiteral("t1")) + QStringLiteral(" 0"),
                                                 QStringLiteral("2 ") + f->path(QStringLiteral("t2")) + QStringLiteral(" 0")}));
        QCOMPARE(stateFields(BlockIndex::instance()->state()), (QList<int>{1, 1, 0, 0, 0, 0, 0}));
        QVERIFY(log->contains(QStringLiteral("Initialized 3 blocks")));
        QVERIFY(!BlockIndex::instance()->retryTimer()->isActive());
        QVERIFY(!BlockIndex::initialize(&f->db, hooks()));
        QVERIFY(log->contains(QStringLiteral("Already initialized")));
    }

    // Fault caught: entries outside the sync area stored (a sibling folder sharing the root's
    // text counts as outside), or missing-root entries refused while their drive is away.
    void refusesEntriesOutsideTheRoots_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("drive");
        QTest::addColumn<bool>("stored");
        QTest::newRow("upload below the local root") << 3 << "local:a.txt" << true << true;
        QTest::newRow("upload of the root itself") << 3 << "local:" << true << false;
        QTest::newRow("upload in a sibling of the root") << 3 << "sibling:a.txt" << true << false;
        QTest::newRow("download below the remote root") << 6 << "remote:a.txt" << true << true;
        QTest::newRow("download by its local path") << 6 << "local:a.txt" << true << false;
        QTest::newRow("missing root, drive away, anywhere") << 8 << "outside:a.txt" << false << true;
        QTest::newRow("missing root, drive there, outside") << 8 << "outside:a.txt" << true << false;
        QTest::newRow("missing root, drive there, below the root") << 7 << "local:a.txt" << true << true;
    }
    void refusesEntriesOutsideTheRoots()
    {
        QFETCH(int, type);
        QFETCH(QString, where);
        QFETCH(bool, drive);
        QFETCH(bool, stored);
        QVERIFY(startIndex(hooks()));
        driveThere = drive;
        const QString kind = where.section(QLatin1Char(':'), 0, 0);
        const QString rest = where.section(QLatin1Char(':'), 1);
        QString path;
        if (kind == QLatin1String("local"))
            path = rest.isEmpty() ? f->root() : file(rest);
        else if (kind == QLatin1String("remote"))
            path = f->remote(rest);
        else if (kind == QLatin1String("sibling"))
            path = f->root() + QStringLiteral("2/") + rest;
        else
            path = QStringLiteral("/media/gone/") + rest;
        BlockIndex::addBlock(BlockedEntry(type, path, type == 6 || type == 7 ? item(QStringLiteral("a.txt")) : nullptr));
        QCOMPARE(BlockIndex::hasBlocks(), stored);
        QCOMPARE(storedRows(f->db).size(), stored ? 1 : 0);
        QCOMPARE(log->contains(QStringLiteral("Invalid blocked event added")), !stored);
    }

    // The duplicate rules: a failed retry of a busy upload frees it silently; a file delete
    // twice warns; a folder delete twice is tried again and stored under its row id; an
    // upload below a blocked folder delete is covered and stores nothing.
    void duplicateCases()
    {
        QVERIFY(startIndex(hooks()));
        const QString up = file(QStringLiteral("u.txt"));
        QSignalSpy uploads(BlockIndex::instance(), &BlockIndex::TryBlockedUpload);
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, up));
        elapsedMs += BlockIndex::kRetrySpacingMs + 1;
        BlockIndex::instance()->tick();
        QCOMPARE(uploads.count(), 1);
        delete uploads.at(0).at(0).value<PSync::PUploadEvent *>();
        QVERIFY(BlockIndex::instance()->entries().value(up).busy);
        log->clear();
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, up));
        QVERIFY(!BlockIndex::instance()->entries().value(up).busy);
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, up));
        QVERIFY(!log->contains(QStringLiteral("Duplicate block")));
        QCOMPARE(storedRows(f->db).size(), 1);

        const QString gone = file(QStringLiteral("keep.txt"));
        platform->refuseTrash(gone);
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDeleteFile, gone));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDeleteFile, gone));
        QVERIFY(log->contains(QStringLiteral("Duplicate block Delete file %1").arg(gone)));
        QCOMPARE(BlockIndex::instance()->entries().value(gone).attempts, 1);

        const QString folder = f->path(QStringLiteral("F"));
        QVERIFY(QDir().mkpath(folder));
        platform->refuseTrash(folder);
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDeleteFolder, folder));
        const qint64 id = BlockIndex::instance()->entries().value(folder).id;
        QVERIFY(id > 0);
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDeleteFolder, folder));
        QCOMPARE(BlockIndex::instance()->entries().value(folder).id, id);
        QCOMPARE(BlockIndex::instance()->entries().value(folder).attempts, 1); // the new entry, tried once
        QVERIFY(!log->contains(QStringLiteral("Unable to add block to database")));

        const QString below = file(QStringLiteral("F/inner.txt"));
        log->clear();
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, below));
        QVERIFY(!BlockIndex::instance()->entries().contains(below));
        QVERIFY(!log->contains(QStringLiteral("Duplicate block")));
        QVERIFY(BlockIndex::isBlocked(below)); // through the folder
    }

    // A delete is tried when it is added: one that works is never stored; one that fails is
    // stored with one attempt and tried again on every tick, each counted and stored.
    void deleteTriedAtOnceAndOnEveryTick()
    {
        QVERIFY(startIndex(hooks()));
        const QString easy = file(QStringLiteral("easy.txt"));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDeleteFile, easy));
        QVERIFY(log->contains(QStringLiteral("Cleared block on the first go : Delete file %1").arg(easy)));
        QVERIFY(!QFileInfo::exists(easy));
        QVERIFY(!BlockIndex::hasBlocks());
        QVERIFY(storedRows(f->db).isEmpty());

        const QString hard = file(QStringLiteral("hard.txt"));
        platform->refuseTrash(hard);
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDeleteFile, hard));
        QCOMPARE(storedRows(f->db), QStringList{QStringLiteral("1 %1 1").arg(hard)});
        BlockIndex::instance()->tick();
        BlockIndex::instance()->tick();
        QCOMPARE(storedRows(f->db), QStringList{QStringLiteral("1 %1 3").arg(hard)});
        nowSecs += 7;
        QCOMPARE(BlockIndex::instance()->entries().value(hard).toString(nowSecs),
                 QStringLiteral("Delete file %1 - Attempts:3 LastAttempt:7").arg(hard));
        QVERIFY(QFile::remove(hard)); // gone by other means: the next tick clears it
        BlockIndex::instance()->tick();
        QVERIFY(log->contains(QStringLiteral("Cleared Delete file %1").arg(hard)));
        QVERIFY(!BlockIndex::hasBlocks());
        QVERIFY(storedRows(f->db).isEmpty());
        QVERIFY(!BlockIndex::instance()->retryTimer()->isActive());
    }

    // Fault caught: retries sent more often than once per 30 s per direction, both directions
    // in one tick, downloads before uploads, or a busy entry collected twice. Timer intervals
    // as the index uses them: a 5000 ms tick, started by the first entry, and a 15000 ms
    // deferred start.
    void tickSpacesEachDirectionUploadsFirst()
    {
        QVERIFY(startIndex(hooks()));
        BlockIndex *index = BlockIndex::instance();
        QCOMPARE(index->retryTimer()->interval(), 5000);
        QCOMPARE(index->deferredStartTimer()->interval(), 15000);
        BlockIndex::deferredStart(); // nothing held: nothing starts
        QVERIFY(!index->deferredStartTimer()->isActive());

        QSignalSpy uploads(index, &BlockIndex::TryBlockedUpload);
        QSignalSpy downloads(index, &BlockIndex::TryBlockedDownload);
        const QString up = file(QStringLiteral("up.txt"));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, up));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDownload, f->remote(QStringLiteral("down.txt")),
                                          item(QStringLiteral("down.txt"))));
        QVERIFY(index->retryTimer()->isActive());
        BlockIndex::stopTimer();
        BlockIndex::deferredStart();
        QVERIFY(index->deferredStartTimer()->isActive());
        QVERIFY(log->contains(QStringLiteral("15s deffered start")));

        elapsedMs += 5000;
        index->tick(); // both clocks restarted by the adds
        QCOMPARE(uploads.count() + downloads.count(), 0);
        elapsedMs += BlockIndex::kRetrySpacingMs - 4999;
        index->tick();
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(downloads.count(), 0);
        auto *upload = uploads.at(0).at(0).value<PSync::PUploadEvent *>();
        QVERIFY(upload->isFromBlockIndex());
        QCOMPARE(upload->filePaths(), QStringList{up});
        QCOMPARE(index->uploadsInFlight(), 1);
        QCOMPARE(index->entries().value(up).attempts, 1);

        index->tick(); // the download's turn
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(downloads.count(), 1);
        auto *download = downloads.at(0).at(0).value<PSync::PDownloadEvent *>();
        QCOMPARE(download->items().size(), 1);
        QCOMPARE(download->items().first().queueId(), download->queueId());
        index->tick(); // both busy
        QCOMPARE(uploads.count() + downloads.count(), 2);

        // A failed upload (as the retry's upload event reports it) frees the entry and
        // restarts its clock: no retry before 30 s.
        BlockIndex::reportUploadResult(up, false);
        QVERIFY(!index->entries().value(up).busy);
        QCOMPARE(index->uploadsInFlight(), 0);
        index->tick();
        QCOMPARE(uploads.count(), 1);
        elapsedMs += BlockIndex::kRetrySpacingMs + 1;
        index->tick();
        QCOMPARE(uploads.count(), 2);
        QCOMPARE(storedRows(f->db).filter(up), QStringList{QStringLiteral("3 %1 1").arg(up)});

        // A download that works goes with its row.
        QVERIFY(download->start());
        eventtest::finishEvent(download, true);
        QCOMPARE(heldEntries(), QStringList{QStringLiteral("3 ") + up});
        QCOMPARE(storedRows(f->db).size(), 1);
        delete upload;
        delete download;
        delete uploads.at(1).at(0).value<PSync::PUploadEvent *>();
    }

    // Faults caught: a retry that nobody takes leaving its entries busy for good (and the
    // event leaking), and a pending deferred start restarting retries behind a pause.
    void unreceivedRetryAndPausedDeferredStart()
    {
        QVERIFY(startIndex(hooks()));
        BlockIndex *index = BlockIndex::instance();
        const QString up = file(QStringLiteral("u.txt"));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, up));
        elapsedMs += BlockIndex::kRetrySpacingMs + 1;
        index->tick(); // no receiver connected
        QVERIFY(log->contains(QStringLiteral("No receiver for the retry")));
        QVERIFY(!index->entries().value(up).busy);
        QCOMPARE(index->uploadsInFlight(), 0);

        BlockIndex::deferredStart();
        BlockIndex::stopTimer();
        QVERIFY(!index->deferredStartTimer()->isActive());
        QVERIFY(!index->retryTimer()->isActive());
    }

    // Trap caught: a drive root taken from a drive letter is empty for every path here, so
    // missing-root entries never came back. With the index's own drive test, an entry below
    // the sync root (on a mounted drive) is retried by the next due tick.
    void missingRootEntriesReturnOnTheSyncRootsDrive()
    {
        BlockIndex::Hooks h = hooks();
        h.driveRootPresent = BlockIndex::defaultHooks().driveRootPresent;
        QVERIFY(startIndex(h));
        QVERIFY(h.driveRootPresent(f->root()));
        QSignalSpy uploads(BlockIndex::instance(), &BlockIndex::TryBlockedUpload);
        QSignalSpy downloads(BlockIndex::instance(), &BlockIndex::TryBlockedDownload);
        const QString up = file(QStringLiteral("m.txt"));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockMissingURoot, up));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockMissingDRoot, f->path(QStringLiteral("d.txt")),
                                          item(QStringLiteral("d.txt"))));
        QCOMPARE(BlockIndex::countMissingRootBlocks(), 2);
        elapsedMs += BlockIndex::kRetrySpacingMs + 1;
        BlockIndex::instance()->tick();
        BlockIndex::instance()->tick();
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(downloads.count(), 1);
        QVERIFY(log->contains(QStringLiteral("Root exists so adding upload path back")));
        // The download retry reports its item by the remote path first; the missing-root
        // entry is held under the local path and is found there.
        auto *download = downloads.at(0).at(0).value<PSync::PDownloadEvent *>();
        QVERIFY(download->start());
        eventtest::finishEvent(download, true);
        QVERIFY(log->contains(QStringLiteral("Unable to report download result. unknown path ")
                              + f->remote(QStringLiteral("d.txt"))));
        QCOMPARE(BlockIndex::countMissingRootBlocks(), 1);
        QVERIFY(!BlockIndex::reportDownloadResult(f->path(QStringLiteral("none")), true));
        delete download;
        delete uploads.at(0).at(0).value<PSync::PUploadEvent *>();
    }

    // The counts by kind, in field order; unknown entries count nowhere. Capacity entries
    // ask for a capacity figure, are never retried, and go when cleared or when their file
    // vanishes; nothing happens on a tick while credentials are blocked.
    void stateCapacityAndVanishedFiles()
    {
        QVERIFY(startIndex(hooks()));
        QSignalSpy states(BlockIndex::instance(), &BlockIndex::StateChanged);
        QSignalSpy uploads(BlockIndex::instance(), &BlockIndex::TryBlockedUpload);
        driveThere = false;
        const QList<int> perType{0, 2, 1, 3, 4, 6, 5, 3, 4}; // entries wanted of type 0..8
        for (int type = 1; type <= 8; ++type) {
            for (int n = 0; n < perType.at(type); ++n) {
                const QString relative = QStringLiteral("t%1/n%2").arg(type).arg(n);
                const bool remote = type == 5 || type == 6;
                const QString path = remote ? f->remote(relative) : file(relative);
                if (type <= 2)
                    platform->refuseTrash(path);
                BlockIndex::addBlock(BlockedEntry(type, path));
            }
        }
        QCOMPARE(stateFields(states.last().at(0).value<PSync::BlockState>()), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
        QCOMPARE(capacityRequests, 4);
        QVERIFY(BlockIndex::hasCapacityBlocks());
        QVERIFY(BlockIndex::hasBlockUnder(f->path(QStringLiteral("t4"))));
        QVERIFY(!BlockIndex::hasBlockUnder(f->path(QStringLiteral("t4/n0"))));
        QVERIFY(!BlockIndex::hasBlockUnder(f->path(QStringLiteral("t7")))); // missing roots do not count

        authBlocked = true;
        const QStringList before = storedRows(f->db);
        elapsedMs += BlockIndex::kRetrySpacingMs + 1;
        BlockIndex::instance()->tick();
        QCOMPARE(storedRows(f->db), before);
        QCOMPARE(uploads.count(), 0);
        authBlocked = false;

        QVERIFY(QFile::remove(f->path(QStringLiteral("t4/n0"))));
        QVERIFY(QFile::remove(f->path(QStringLiteral("t3/n0"))));
        BlockIndex::instance()->tick();
        QCOMPARE(stateFields(states.last().at(0).value<PSync::BlockState>()), (QList<int>{1, 2, 2, 3, 5, 6, 7}));
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(uploads.last().at(0).value<PSync::PUploadEvent *>()->fileCount(), 2); // capacity never
        delete uploads.last().at(0).value<PSync::PUploadEvent *>();
        BlockIndex::clearCapacityBlocks();
        QVERIFY(!BlockIndex::hasCapacityBlocks());
        QCOMPARE(storedRows(f->db).filter(QStringLiteral("/t4/")), QStringList());
    }

    // Which paths the index blocks: the exact path of most kinds, everything below a blocked
    // folder delete, nothing for missing-root entries.
    void isBlockedByKind_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("upload, same path") << 3 << "b/x" << true;
        QTest::newRow("upload, path below") << 3 << "b/x/y" << false;
        QTest::newRow("folder delete, same path") << 2 << "b/x" << true;
        QTest::newRow("folder delete, path below") << 2 << "b/x/y/z" << true;
        QTest::newRow("folder delete, sibling by text") << 2 << "b/xy" << false;
        QTest::newRow("missing root") << 8 << "b/x" << false;
    }
    void isBlockedByKind()
    {
        QFETCH(int, type);
        QFETCH(QString, asked);
        QFETCH(bool, blocked);
        QVERIFY(startIndex(hooks()));
        const QString path = f->path(QStringLiteral("b/x"));
        QVERIFY(QDir().mkpath(path));
        platform->refuseTrash(path);
        BlockIndex::addBlock(BlockedEntry(type, path));
        QVERIFY(BlockIndex::hasBlocks());
        QCOMPARE(BlockIndex::isBlocked(f->path(asked)), blocked);
    }

    // The matcher per kind of change, over one set of entries: what it answers and which
    // entries and rows stay. Delete and missing-root entries are never touched.
    void blockMatcherPerKind_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("removed");
        QTest::newRow("local delete of a folder") << "local" << 0 << "d" << 2 << "d/a.txt,d/b.txt";
        QTest::newRow("local delete of one file") << "local" << 0 << "d/a.txt" << 2 << "d/a.txt";
        QTest::newRow("local change of a blocked upload") << "local" << 1 << "d/a.txt" << 0 << "";
        QTest::newRow("local change of a capacity upload") << "local" << 1 << "d/b.txt" << 0 << "";
        QTest::newRow("local change of another file") << "local" << 1 << "d/new.txt" << 2 << "";
        QTest::newRow("local change of a blocked delete") << "local" << 1 << "d/x" << 2 << "";
        QTest::newRow("local folder move") << "local" << 2 << "d" << 1 << "";
        QTest::newRow("local file move") << "local" << 3 << "d/a.txt" << 1 << "";
        QTest::newRow("local kind without check") << "local" << 4 << "d/a.txt" << 2 << "";
        QTest::newRow("remote delete of a folder") << "remote" << 0 << "d" << 2 << "d/r.txt,d/s.txt";
        QTest::newRow("remote download of a blocked file") << "remote" << 4 << "d/r.txt" << 2 << "d/r.txt";
        QTest::newRow("remote folder move") << "remote" << 5 << "d" << 1 << "";
        QTest::newRow("remote folder move of the file itself") << "remote" << 5 << "d/r.txt" << 2 << "";
        QTest::newRow("remote file move") << "remote" << 6 << "d/s.txt" << 1 << "";
        QTest::newRow("remote kind without check") << "remote" << 1 << "d/r.txt" << 2 << "";
    }
    void blockMatcherPerKind()
    {
        QFETCH(QString, side);
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(int, result);
        QFETCH(QString, removed);
        QVERIFY(startIndex(hooks()));
        const QStringList local{QStringLiteral("d/a.txt"), QStringLiteral("d/b.txt"), QStringLiteral("e/c.txt")};
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, file(local.at(0))));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadCapacity, file(local.at(1))));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, file(local.at(2))));
        platform->refuseTrash(file(QStringLiteral("d/x")));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDeleteFile, f->path(QStringLiteral("d/x"))));
        driveThere = false;
        BlockIndex::addBlock(BlockedEntry(PSync::BlockMissingURoot, f->path(QStringLiteral("d/m.txt"))));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDownload, f->remote(QStringLiteral("d/r.txt")), item(QStringLiteral("d/r.txt"))));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDownload404, f->remote(QStringLiteral("d/s.txt")), item(QStringLiteral("d/s.txt"))));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDownload, f->remote(QStringLiteral("e/t.txt")), item(QStringLiteral("e/t.txt"))));
        const QStringList before = heldEntries();
        QCOMPARE(before.size(), 8);

        const bool remote = side == QLatin1String("remote");
        const QString full = remote ? f->remote(path) : f->path(path);
        QCOMPARE(remote ? PSync::BlockMatcher::matchRemote(kind, full) : PSync::BlockMatcher::matchLocal(kind, full), result);
        QStringList expected = before;
        for (const QString &gone : removed.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString key = remote ? f->remote(gone) : f->path(gone);
            expected = expected.filter(QRegularExpression(QStringLiteral("^(?!\\d+ %1$)").arg(QRegularExpression::escape(key))));
        }
        QCOMPARE(heldEntries(), expected);
        QCOMPARE(storedRows(f->db).size(), expected.size());
    }

    // Moves carry entries, rows and download items to the new path; only blocked downloads
    // at or below a moved remote folder follow it; a moved file's notification is discarded;
    // a taken target keeps its own entry and the moved one goes with its row.
    void blockMatcherMoves()
    {
        QVERIFY(startIndex(hooks()));
        using namespace PSync::BlockMatcher;
        const auto r = [this](const char *relative) { return f->remote(QLatin1String(relative)); };
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDownload, r("d/r.txt"), item(QStringLiteral("d/r.txt"))));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDownload404, r("d/deep/s.txt"), item(QStringLiteral("d/deep/s.txt"))));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedDownload, r("e/t.txt"), item(QStringLiteral("e/t.txt"))));
        const QString up = file(QStringLiteral("l/a.txt"));
        const QString other = file(QStringLiteral("l/b.txt"));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadFile, up));
        BlockIndex::addBlock(BlockedEntry(PSync::BlockedUploadCapacity, other));

        QCOMPARE(moveRemoteBlocks(MoveRemoteDir, r("d"), r("g")), 2);
        QMap<QString, BlockedEntry> entries = BlockIndex::instance()->entries();
        QVERIFY(entries.contains(r("g/r.txt")) && entries.contains(r("g/deep/s.txt")) && entries.contains(r("e/t.txt")));
        QCOMPARE(entries.value(r("g/deep/s.txt")).downloadItem->localPath(), f->path(QStringLiteral("g/deep/s.txt")));
        QCOMPARE(storedRows(f->db).filter(QStringLiteral("/g/")).size(), 2);

        QCOMPARE(moveRemoteBlocks(MoveRemoteFile, r("g/r.txt"), r("h.txt")), 0);
        entries = BlockIndex::instance()->entries();
        QCOMPARE(entries.value(r("h.txt")).downloadItem->remotePath(), r("h.txt"));
        QCOMPARE(moveRemoteBlocks(MoveRemoteFile, r("h.txt"), r("e/t.txt")), 0);
        entries = BlockIndex::instance()->entries();
        QVERIFY(!entries.contains(r("h.txt")));
        QCOMPARE(entries.value(r("e/t.txt")).downloadItem->localPath(), f->path(QStringLiteral("e/t.txt")));
        QVERIFY(log->contains(QStringLiteral("Already R exists")));
        QCOMPARE(moveRemoteBlocks(NoRemoteCheck, r("e/t.txt"), r("z")), 2);

        QCOMPARE(moveLocalBlocks(MoveLocalDir, f->path(QStringLiteral("l")), f->path(QStringLiteral("m"))), 2);
        entries = BlockIndex::instance()->entries();
        QVERIFY(entries.contains(f->path(QStringLiteral("m/a.txt"))) && entries.contains(f->path(QStringLiteral("m/b.txt"))));
        QCOMPARE(moveLocalBlocks(MoveLocalFile, f->path(QStringLiteral("m/a.txt")), f->path(QStringLiteral("m/b.txt"))), 2);
        entries = BlockIndex::instance()->entries();
        QCOMPARE(entries.value(f->path(QStringLiteral("m/b.txt"))).type, int(PSync::BlockedUploadCapacity));
        QVERIFY(!entries.contains(f->path(QStringLiteral("m/a.txt"))));
        QVERIFY(log->contains(QStringLiteral("Already L exists")));
        QCOMPARE(storedRows(f->db),
                 (QStringList{QStringLiteral("4 %1 0").arg(f->path(QStringLiteral("m/b.txt"))),
                              QStringLiteral("5 %1 0").arg(r("g/deep/s.txt")),
                              QStringLiteral("6 %1 0").arg(r("e/t.txt"))}));
    }

    // Summaries of one owner: long text for a single entry, short texts with the plural
    // mark otherwise; created folders (8, 9) never shown, and alone they give no message.
    void eventLogTexts_data()
    {
        QTest::addColumn<QList<int>>("actions"); // pairs: action, count
        QTest::addColumn<QString>("body");
        QTest::newRow("one created folder") << QList<int>{8, 1} << "";
        QTest::newRow("created folders of both kinds") << QList<int>{8, 2, 9, 1} << "";
        QTest::newRow("one download") << QList<int>{1, 1} << "1 file has been downloaded";
        QTest::newRow("moved folders") << QList<int>{5, 5} << "5 folders have been moved";
        QTest::newRow("uploads and a new file") << QList<int>{0, 3, 2, 1} << "3 uploaded, 1 new files";
        QTest::newRow("one upload, one delete") << QList<int>{0, 1, 6, 1} << "1 uploaded, 1 deleted file";
        QTest::newRow("two events of one upload each") << QList<int>{0, 1, 0, 1} << "2 files have been uploaded";
        QTest::newRow("upload beside created folders") << QList<int>{0, 1, 8, 4} << "1 uploaded file";
        QTest::newRow("deleted folder") << QList<int>{7, 2} << "2 folders have been deleted";
    }
    void eventLogTexts()
    {
        QFETCH(QList<int>, actions);
        QFETCH(QString, body);
        PSync::EventLog eventLog;
        QList<Pelto::TrayMessage> shown;
        eventLog.setTraySink([&shown](const Pelto::TrayMessage &m) { shown.append(m); });
        for (int i = 0; i + 1 < actions.size(); i += 2) {
            PSync::ActivityCounters counters; // one event each
            counters.addEntry(activity(actions.at(i), actions.at(i + 1)));
            eventLog.mergeOwners(counters);
        }
        eventLog.pushPrivate();
        QCOMPARE(shown.size(), body.isEmpty() ? 0 : 1);
        if (!body.isEmpty()) {
            QCOMPARE(shown.first().title(), QStringLiteral("Your changes are in sync"));
            QCOMPARE(shown.first().text(), body);
        }
        QVERIFY(eventLog.counters().isEmpty());
    }

    // One message per owner in one push, titled by whose folder it is and carrying a shared
    // folder's path information; the push waits 2000 ms after the last merge.
    void eventLogOneMessagePerOwnerAfterTheLastMerge()
    {
        PSync::EventLog eventLog;
        eventLog.setOwner(owner(QStringLiteral("anna")));
        QList<Pelto::TrayMessage> shown;
        eventLog.setTraySink([&shown](const Pelto::TrayMessage &m) { shown.append(m); });
        PSync::ActivityCounters counters;
        counters.addEntry(activity(0, 2, owner(QStringLiteral("anna"))));
        counters.addEntry(activity(1, 1, owner(QStringLiteral("bob"), QStringLiteral("Team"))));
        counters.addEntry(activity(6, 3, owner(QStringLiteral("anna"), QStringLiteral("Mine"))));
        eventLog.mergeOwners(counters);
        eventLog.pushPrivate();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(0).title(), QStringLiteral("Your changes are in sync"));
        QCOMPARE(shown.at(1).title(), QStringLiteral("bob updated the Team folder:"));
        QCOMPARE(shown.at(1).text(), QStringLiteral("1 file has been downloaded"));
        QCOMPARE(shown.at(1).pathInfo().first(), QStringLiteral("Team"));
        QCOMPARE(shown.at(2).title(), QStringLiteral("Your changes to the Mine folder are in sync"));
        QVERIFY(shown.at(0).pathInfo().isEmpty());

        QSignalSpy pushes(&eventLog, &PSync::EventLog::shouldPush);
        eventLog.schedulePush();
        QCOMPARE(eventLog.pushTimer()->interval(), PSync::EventLog::kPushDelayMs);
        QCOMPARE(PSync::EventLog::kPushDelayMs, 2000);
        eventLog.setPushDelay(150);
        eventLog.schedulePush();
        QTest::qWait(80);
        eventLog.schedulePush(); // a later merge restarts the wait
        QTest::qWait(100);
        QCOMPARE(pushes.count(), 0);
        QTRY_COMPARE(pushes.count(), 1);
        QTest::qWait(200);
        QCOMPARE(pushes.count(), 1);
    }

    // The tray's status line from the selective index's state: the folders decide while
    // there are any, the files otherwise.
    void traySelectiveTexts()
    {
        PSync::SelectiveFilterState state;
        QVERIFY(PNSystemTray::selectiveText(state).isEmpty());
        state.folders = QStringList{QStringLiteral("/a"), QStringLiteral("/b")};
        state.files = QStringList{QStringLiteral("/c")};
        QCOMPARE(PNSystemTray::selectiveText(state),
                 QStringLiteral("2 folders could not be downloaded due to illegal characters for this filesystem"));
        state.folders = QStringList{QStringLiteral("/a")};
        QCOMPARE(PNSystemTray::selectiveText(state),
                 QStringLiteral("1 folder could not be downloaded due to illegal characters for this filesystem"));
        state.folders.clear();
        state.files = QStringList{QStringLiteral("/c"), QStringLiteral("/d"), QStringLiteral("/e")};
        QCOMPARE(PNSystemTray::selectiveText(state),
                 QStringLiteral("3 files could not be downloaded due to illegal characters for this filesystem"));
    }
};

QTEST_GUILESS_MAIN(SyncBookkeepingTest)
#include "syncbookkeeping.moc"
