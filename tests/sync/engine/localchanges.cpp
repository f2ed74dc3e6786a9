// Local change detection end to end: the inotify source on a real temporary folder, the
// change watcher's classification (black list, editor saves, walks of folders that arrive
// with content, names with a backslash), the sync folder watcher's 500 ms delivery, lost and
// returning roots, overflows and the watch limit (fake source and a refused system call),
// and the volume event test task.
#include "localnames.h"
#include "pfilesystemevent.h"
#include "pfilesystemwatcher.h"
#include "pfilesystemwatcherwin.h"
#include "pwinfilenamefixer.h"
#include "plog.h"
#include "volumefseventtesttask.h"
#include "syncfs/fakesyncfolderplatform.h"
#include "syncwatch/fakechangesource.h"
#include "syncwatch/inotifychangesource.h"

#include "testfiles.h"
#include "testtmp.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <thread>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using PFSEvents::PFilesystemEvent;
using PFSEvents::PFilesystemWatcher;

namespace {

// The records a watcher delivers, as "kind text" lines, with the time each left.
struct RecordLog
{
    explicit RecordLog(PFilesystemWatcher &watcher)
    {
        clock.start();
        QObject::connect(&watcher, &PFilesystemWatcher::new_event, &watcher, [this](const PFilesystemEvent &e) {
            events.append(e);
            lines.append(QStringLiteral("%1 %2").arg(e.kind).arg(e.toString()));
            stillValid.append(e.isStillValid());
            times.append(clock.elapsed());
        });
    }
    // Waits until `count` records came, then a little longer to see that no more follow.
    bool waitFor(int count, int settleMs = 700)
    {
        QElapsedTimer wait;
        wait.start();
        while (lines.size() < count && wait.elapsed() < 10000)
            QTest::qWait(20);
        QTest::qWait(settleMs);
        if (lines.size() != count)
            qWarning() << "records" << lines;
        return lines.size() == count;
    }
    QStringList sortedLines() const
    {
        QStringList sorted = lines;
        sorted.sort();
        return sorted;
    }
    QStringList takeLines()
    {
        const QStringList out = lines;
        lines.clear();
        events.clear();
        stillValid.clear();
        times.clear();
        return out;
    }

    QElapsedTimer clock;
    QList<PFilesystemEvent> events;
    QStringList lines;
    QList<bool> stillValid;
    QList<qint64> times;
};

// A sync folder watcher of the root over the fake source, its records logged.
struct FakeSourceRig
{
    explicit FakeSourceRig(const QString &root) : watcher(QStringLiteral("test")), log(watcher)
    {
        watcher.add_path(root);
        source = fake.sources().first();
    }

    Platform::FakeChangeSource::Installer fake;
    PFilesystemWatcher watcher;
    RecordLog log;
    Platform::FakeChangeSource *source = nullptr;
};

QString rec(int kind, const QString &path, const QString &oldPath = QString())
{
    return QStringLiteral("%1 %2").arg(kind).arg(PFilesystemEvent(kind, path, oldPath).toString());
}

bool appendTo(const QString &path, const QByteArray &bytes, int writes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return false;
    for (int i = 0; i < writes; ++i) {
        if (file.write(bytes) != bytes.size() || !file.flush())
            return false;
    }
    return true;
}

}

class LocalChangesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changesBecomeRecordsHalfASecondLaterInOrder();
    void editorSaveThroughTemporaryNameIsOneModification();
    void folderMovedInIsWalkedAndWatched();
    void folderWithShareDotfileIsReportedItself();
    void folderMovedOutIsRemovedAndNoLongerWatched();
    void recordOfPathDeletedMeanwhileIsNoLongerValid();
    void lostRootIsReportedOnceAndWatchedAgain();
    void watchLimitFailsTheSubscriptionAndLeavesNothingWatched();

    void duplicateSubscriptionKeepsOneAndLogs();
    void overflowAsksForOneFullScanAndWatchingGoesOn();
    void overflowWalksTheRootsAgainSoNewFoldersAreWatched();
    void renameDuringTheWatchWalkEndsWithEveryFolderWatched();
    void watchOutOfReachIsReportedAsAnOverflow();
    void folderRenamedBeforeItsWalk_data();
    void folderRenamedBeforeItsWalk();
    void refusedSubscriptionIsLogged();
    void rootLostTwiceGivesOneDismount();
    void walkStaysWhenFileBelowItIsReported();
    void walkOfFolderDeletedMeanwhileEndsQuietly();
    void folderModificationsBackslashNamesAndLinksAreNotReported();
    void walkLeavesOutSystemItemsAndBlackListedFiles();
    void walkIsDroppedOnlyForItsFolderOrOneAbove();
    void normalisedPathsKeepTheirKindAndTheBlackList();
    void decomposedSyncFolderPathReportsWhatLiesBelow();
    void renameBetweenTwoTemporaryNamesIsNothing();
    void watcherMovedToItsOwnThreadDelivers();

    void volumeTestSucceedsOnWritableLocation();
    void volumeTestKeepsExistingLocationButTestFolder();
    void volumeTestTimesOutWhenNothingIsReported();
    void volumeTestRefusesUnwritableLocation();

private:
    QString m_dir;
    QString m_root;
    std::unique_ptr<QTemporaryDir> m_temp;
};

void LocalChangesTest::initTestCase()
{
    PFSEvents::registerFilesystemEventType();
}

void LocalChangesTest::init()
{
    m_temp = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/watch XXXXXX"));
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path();
    m_root = m_dir + QStringLiteral("/Sync");
    QVERIFY(QDir().mkpath(m_root));
}

void LocalChangesTest::cleanup()
{
    plog::setLevel(plog::Level::Info);
}

void LocalChangesTest::changesBecomeRecordsHalfASecondLaterInOrder()
{
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);
    const QString a = m_root + QStringLiteral("/a.txt");
    const QString b = m_root + QStringLiteral("/b.txt");
    const QString d = m_root + QStringLiteral("/d");
    const QString e = m_root + QStringLiteral("/e");

    QElapsedTimer sinceWrite;
    sinceWrite.start();
    QVERIFY(writeTestFile(a, "one"));
    QVERIFY(log.waitFor(2));
    QVERIFY2(log.times.first() >= 450, "delivered before the delay");
    QCOMPARE(log.takeLines(), QStringList({rec(1, a), rec(2, a)}));

    // Many writes in one session are one modification.
    QVERIFY(appendTo(a, "more", 20));
    QVERIFY(log.waitFor(1));
    QCOMPARE(log.takeLines(), QStringList({rec(2, a)}));

    // Each step is read before the next, as a user's changes are: what a record is (file
    // or folder) is asked of the disk when the system reports it.
    const auto step = [](bool done) {
        QTest::qWait(150);
        return done;
    };
    QVERIFY(step(QDir().mkdir(d)));
    QVERIFY(step(QFile::rename(a, b)));
    QVERIFY(step(QDir().rename(d, e)));
    QVERIFY(step(writeTestFile(m_root + QStringLiteral("/scratch.tmp"), "ignored")));
    QVERIFY(step(writeTestFile(e + QStringLiteral("/inside.txt"), "x")));
    QVERIFY(step(QFile::remove(b)));
    QVERIFY(step(QDir(e).removeRecursively()));
    QVERIFY(log.waitFor(8));
    QCOMPARE(log.takeLines(), QStringList({rec(6, d), rec(3, b, a), rec(5, e, d), rec(1, e + QStringLiteral("/inside.txt")),
                                           rec(2, e + QStringLiteral("/inside.txt")), rec(4, b),
                                           rec(4, e + QStringLiteral("/inside.txt")), rec(4, e)}));
    QCOMPARE(PFilesystemEvent(3, b, a).toString(), QStringLiteral("File RENAMED from %1 to %2").arg(a, b));
}

void LocalChangesTest::editorSaveThroughTemporaryNameIsOneModification()
{
    const QString doc = m_root + QStringLiteral("/report.txt");
    QVERIFY(writeTestFile(doc, "old"));
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);

    // What inotifywait -m -r shows of such a save: the document moved to the backup
    // name, the new content written under a temporary name and moved onto the document.
    const QString backup = m_root + QStringLiteral("/report.txt.tmp");
    const QString fresh = m_root + QStringLiteral("/~report.new");
    QVERIFY(QFile::rename(doc, backup));
    QVERIFY(writeTestFile(fresh, "new"));
    QVERIFY(QFile::rename(fresh, doc));
    QVERIFY(QFile::remove(backup));
    QVERIFY(log.waitFor(1));
    QCOMPARE(log.takeLines(), QStringList({rec(2, doc)}));

    // A rename to a temporary name that nothing undoes is reported never.
    QVERIFY(QFile::rename(doc, backup));
    QVERIFY(log.waitFor(0, 1200));
}

void LocalChangesTest::folderMovedInIsWalkedAndWatched()
{
    const QString outside = m_dir + QStringLiteral("/outside");
    QVERIFY(writeTestFile(outside + QStringLiteral("/f/sub/x.txt"), "x"));
    QVERIFY(writeTestFile(outside + QStringLiteral("/f/y.txt"), "y"));
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);
    const QString f = m_root + QStringLiteral("/f");
    QVERIFY(QDir().rename(outside + QStringLiteral("/f"), f));
    QVERIFY(log.waitFor(3));
    const QStringList lines = log.takeLines();
    QVERIFY2(!lines.contains(rec(6, f)), "the folder itself was reported");
    QStringList sorted = lines;
    sorted.sort();
    QCOMPARE(sorted, QStringList({rec(1, f + QStringLiteral("/sub/x.txt")), rec(1, f + QStringLiteral("/y.txt")),
                                  rec(6, f + QStringLiteral("/sub"))}));
    QVERIFY(lines.indexOf(rec(6, f + QStringLiteral("/sub"))) < lines.indexOf(rec(1, f + QStringLiteral("/sub/x.txt"))));

    // Its folders are watched from then on.
    QVERIFY(writeTestFile(f + QStringLiteral("/sub/z.txt"), "z"));
    QVERIFY(log.waitFor(2));
    QCOMPARE(log.takeLines(), QStringList({rec(1, f + QStringLiteral("/sub/z.txt")), rec(2, f + QStringLiteral("/sub/z.txt"))}));
}

void LocalChangesTest::folderWithShareDotfileIsReportedItself()
{
    const QString outside = m_dir + QStringLiteral("/outside/share");
    QVERIFY(writeTestFile(outside + QStringLiteral("/.peltosky"), "dot"));
    QVERIFY(writeTestFile(outside + QStringLiteral("/doc.txt"), "x"));
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);
    const QString share = m_root + QStringLiteral("/share");
    QVERIFY(QDir().rename(outside, share));
    // The dotfile itself is black-listed.
    QVERIFY(log.waitFor(2));
    QCOMPARE(log.takeLines(), QStringList({rec(6, share), rec(1, share + QStringLiteral("/doc.txt"))}));
}

void LocalChangesTest::folderMovedOutIsRemovedAndNoLongerWatched()
{
    const QString inside = m_root + QStringLiteral("/leaving");
    QVERIFY(QDir().mkpath(inside + QStringLiteral("/deeper")));
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);
    const QString outside = m_dir + QStringLiteral("/left");
    QVERIFY(QDir().rename(inside, outside));
    QVERIFY(writeTestFile(outside + QStringLiteral("/deeper/after.txt"), "x"));
    QVERIFY(log.waitFor(1));
    QCOMPARE(log.takeLines(), QStringList({rec(4, inside)}));
    auto *source = qobject_cast<Platform::InotifyChangeSource *>(watcher.changeWatcher()->source());
    QVERIFY(source);
    QCOMPARE(source->watchCount(), 1);
}

void LocalChangesTest::recordOfPathDeletedMeanwhileIsNoLongerValid()
{
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);
    const QString brief = m_root + QStringLiteral("/brief");
    QVERIFY(QDir().mkdir(brief));
    QTest::qWait(150);
    QVERIFY(QDir().rmdir(brief));
    QVERIFY(log.waitFor(2));
    QCOMPARE(log.lines, QStringList({rec(6, brief), rec(4, brief)}));
    QCOMPARE(log.stillValid, QList<bool>({false, true}));
}

void LocalChangesTest::lostRootIsReportedOnceAndWatchedAgain()
{
    PFilesystemWatcher watcher(QStringLiteral("test"));
    watcher.setIntervals(PFilesystemWatcher::kDelayMs, 100);
    RecordLog log(watcher);
    QSignalSpy lost(&watcher, &PFilesystemWatcher::root_dismounted);
    QSignalSpy back(&watcher, &PFilesystemWatcher::root_remounted);
    watcher.add_path(m_root);
    QVERIFY(writeTestFile(m_root + QStringLiteral("/sub/x"), "x"));
    QVERIFY(QDir(m_root).removeRecursively());
    QTRY_COMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), m_root);
    QVERIFY(watcher.isRetryingRoots());
    QTest::qWait(300);
    QCOMPARE(back.count(), 0);

    QVERIFY(QDir().mkpath(m_root));
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE(back.count(), 1);
    QVERIFY(clock.elapsed() < 2000); // a 100 ms retry, on a busy machine
    QCOMPARE(lost.count(), 1);
    QTRY_VERIFY(!watcher.isRetryingRoots());
    QTest::qWait(PFilesystemWatcher::kDelayMs + 100); // the deletes' records
    log.takeLines();
    QVERIFY(writeTestFile(m_root + QStringLiteral("/again.txt"), "x"));
    QVERIFY(log.waitFor(2));
    QCOMPARE(log.lines.first(), rec(1, m_root + QStringLiteral("/again.txt")));
}

void LocalChangesTest::watchLimitFailsTheSubscriptionAndLeavesNothingWatched()
{
    for (const char *folder : {"/a", "/b", "/c/d"})
        QVERIFY(QDir().mkpath(m_root + QLatin1String(folder)));
    Platform::InotifyChangeSource source;
    int allowed = 3;
    source.setAddWatch([&allowed](int fd, const char *path, quint32 mask) {
        if (allowed-- <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return inotify_add_watch(fd, path, mask);
    });
    QString error;
    QVERIFY(!source.subscribe(m_root, &error));
    QVERIFY2(error.contains(QStringLiteral("max_user_watches")), qPrintable(error));
    QCOMPARE(source.watchCount(), 0);
    QVERIFY(!source.isSubscribed(m_root));
    allowed = 100;
    QVERIFY(source.subscribe(m_root, &error));
    QCOMPARE(source.watchCount(), 5);
}

void LocalChangesTest::duplicateSubscriptionKeepsOneAndLogs()
{
    Platform::FakeChangeSource::Installer fake;
    plog::Capture capture;
    PFilesystemWatcher watcher(QStringLiteral("test"));
    watcher.add_path(m_root);
    watcher.add_path(m_root);
    QVERIFY(capture.contains(QStringLiteral("Duplicate subscription ") + m_root));
    QCOMPARE(fake.sources().size(), 1);
    QCOMPARE(fake.sources().first()->subscribeCalls, QStringList{m_root});
    watcher.add_path(m_dir + QStringLiteral("/missing"));
    QVERIFY(capture.contains(QStringLiteral("Cannot add invalid path ") + m_dir + QStringLiteral("/missing")));
    watcher.remove_path(m_dir);
    QVERIFY(capture.contains(QStringLiteral("unable to stop watching ") + m_dir));
}

void LocalChangesTest::overflowAsksForOneFullScanAndWatchingGoesOn()
{
    Platform::FakeChangeSource::Installer fake;
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    QSignalSpy rescan(&watcher, &PFilesystemWatcher::fullscanplease);
    watcher.add_path(m_root);
    Platform::FakeChangeSource *source = fake.sources().first();
    source->reportOverflow();
    QCOMPARE(rescan.count(), 1);
    const QString file = m_root + QStringLiteral("/later.txt");
    QVERIFY(writeTestFile(file, "x"));
    source->reportAdded(file);
    QVERIFY(log.waitFor(1, 100));
    QCOMPARE(log.lines, QStringList{rec(1, file)});
    QCOMPARE(rescan.count(), 1);
}

// Fault caught: after the system dropped records, folders made meanwhile were never watched
// and every later change inside them was lost (the overflow alone asked for a scan).
void LocalChangesTest::overflowWalksTheRootsAgainSoNewFoldersAreWatched()
{
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    QVERIFY(limit.open(QIODevice::ReadOnly));
    const int queued = limit.readAll().trimmed().toInt();
    if (queued <= 0 || queued > 200000)
        QSKIP("The system's queue of inotify records is too long to fill here");
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    QSignalSpy rescan(&watcher, &PFilesystemWatcher::fullscanplease);
    watcher.add_path(m_root);
    auto *source = qobject_cast<Platform::InotifyChangeSource *>(watcher.changeWatcher()->source());
    QVERIFY(source);

    // The reader is this thread's event loop: while the loop does not run, nothing is read.
    // Each file is two records (created, closed after writing): the queue overflows.
    const int files = qMax(20000, queued);
    for (int i = 0; i < files; ++i)
        QVERIFY(writeTestFile(m_root + QStringLiteral("/burst%1").arg(i), QByteArray()));
    const QString deep = m_root + QStringLiteral("/new/a/b");
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/new/c")));

    QTRY_VERIFY_WITH_TIMEOUT(rescan.count() >= 1, 30000);
    const QStringList watched = source->watchedFolders();
    for (const char *folder : {"/new", "/new/a", "/new/a/b", "/new/c"})
        QVERIFY2(watched.contains(m_root + QLatin1String(folder)), folder);

    const QString late = deep + QStringLiteral("/late.txt");
    const QString beside = m_root + QStringLiteral("/new/c/beside.txt");
    QVERIFY(writeTestFile(late, "x"));
    QVERIFY(writeTestFile(beside, "x"));
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains(rec(1, late)) && log.lines.contains(rec(1, beside)), 30000);
}

// Fault caught: a folder renamed while its subtree was being watched kept the folders the
// walk had not reached yet unwatched, the failed watches passed over in silence.
void LocalChangesTest::renameDuringTheWatchWalkEndsWithEveryFolderWatched()
{
    const QString outside = m_dir + QStringLiteral("/outside");
    const int tops = 200;
    const int inner = 100;
    for (int t = 0; t < tops; ++t) {
        for (int i = 0; i < inner; ++i)
            QVERIFY(QDir().mkpath(outside + QStringLiteral("/t%1/s%2").arg(t).arg(i)));
    }
    Platform::InotifyChangeSource source;
    QSignalSpy overflow(&source, &Platform::ChangeSource::overflow);
    QString error;
    QVERIFY2(source.subscribe(m_root, &error), qPrintable(error));

    std::atomic<bool> moved{false};
    std::thread mover([&] {
        for (int t = 0; t < tops; ++t)
            ::rename(QFile::encodeName(outside + QStringLiteral("/t%1").arg(t)).constData(),
                     QFile::encodeName(m_root + QStringLiteral("/t%1").arg(t)).constData());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        for (int t = 0; t < tops; ++t)
            ::rename(QFile::encodeName(m_root + QStringLiteral("/t%1").arg(t)).constData(),
                     QFile::encodeName(m_root + QStringLiteral("/u%1").arg(t)).constData());
        moved = true;
    });
    while (!moved)
        QTest::qWait(5);
    mover.join();

    QStringList onDisk{m_root};
    for (int t = 0; t < tops; ++t) {
        onDisk << m_root + QStringLiteral("/u%1").arg(t);
        for (int i = 0; i < inner; ++i)
            onDisk << m_root + QStringLiteral("/u%1/s%2").arg(t).arg(i);
    }
    // The folders on disk not watched, and the watches of paths that are no folder (a few).
    const auto mismatch = [&source, &onDisk] {
        const QStringList watched = source.watchedFolders();
        const QSet<QString> have(watched.cbegin(), watched.cend());
        const QSet<QString> want(onDisk.cbegin(), onDisk.cend());
        QStringList wrong = (want - have).values() + (have - want).values();
        return wrong.mid(0, 5);
    };
    // Every folder watched under its new path; an overflow may have said a loss on the way,
    // but the walk that follows it ends the same.
    QElapsedTimer waited;
    waited.start();
    while (!mismatch().isEmpty() && waited.elapsed() < 30000)
        QTest::qWait(50);
    QCOMPARE(mismatch(), QStringList());
    QCOMPARE(source.watchCount(), onDisk.size());
    qInfo() << "overflows on the way:" << overflow.count();
}

// Fault caught: a folder whose watch kept failing while the folder above it was not where
// the tree said (a rename never read) was left out in silence.
void LocalChangesTest::watchOutOfReachIsReportedAsAnOverflow()
{
    const QString above = m_root + QStringLiteral("/above");
    QVERIFY(QDir().mkpath(above));
    Platform::InotifyChangeSource source;
    QSignalSpy overflow(&source, &Platform::ChangeSource::overflow);
    QString error;
    QVERIFY(source.subscribe(m_root, &error));
    // From now on the folder and what is below it cannot be reached by its path, as if it
    // had moved.
    const QByteArray blocked = QFile::encodeName(above);
    source.setAddWatch([blocked](int fd, const char *path, quint32 mask) {
        if (QByteArray(path).startsWith(blocked)) {
            errno = ENOENT;
            return -1;
        }
        return inotify_add_watch(fd, path, mask);
    });
    plog::Capture log;
    QVERIFY(QDir().mkdir(above + QStringLiteral("/new")));
    // Each read tries again; every write in the root is one more read.
    for (int i = 0; i < Platform::InotifyChangeSource::kUnfinishedTries + 2 && overflow.isEmpty(); ++i) {
        QTest::qWait(30);
        QVERIFY(writeTestFile(m_root + QStringLiteral("/tick"), QByteArray::number(i)));
    }
    QTRY_VERIFY(!overflow.isEmpty());
    QVERIFY(log.contains(QStringLiteral("Cannot watch %1/new").arg(above)));
}

void LocalChangesTest::folderRenamedBeforeItsWalk_data()
{
    QTest::addColumn<QString>("moveIn");   // moved in from outside: a folder with x.txt and sub/y.txt
    QTest::addColumn<QString>("rename");   // "old new": renamed on disk before the records are handed over
    QTest::addColumn<QStringList>("records"); // handed over in this order: "+path" added, "old>new" renamed
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("renamed within the walk delay") << "A" << "A B" << QStringList{"+A", "A>B"}
                                                   << QStringList{"1 B/sub/y.txt", "1 B/x.txt", "6 B/sub"};
    QTest::newRow("renamed before its add was read") << "A" << "A B" << QStringList{"!+A", "A>B"}
                                                     << QStringList{"1 B/sub/y.txt", "1 B/x.txt", "6 B/sub"};
    QTest::newRow("the folder above it renamed") << "P/A" << "P Q" << QStringList{"+P/A", "P>Q"}
                                                 << QStringList{"1 Q/A/sub/y.txt", "1 Q/A/x.txt", "5 Q P", "6 Q/A/sub"};
    QTest::newRow("a file renamed before its add was read") << "" << "f.txt g.txt" << QStringList{"!+f.txt", "f.txt>g.txt"}
                                                           << QStringList{"1 g.txt"};
}

// Fault caught: a folder moved in and renamed before its walk was walked under the old
// name (nothing found, its content never reported), and an item gone before its add was
// read reported as a file under the old name.
void LocalChangesTest::folderRenamedBeforeItsWalk()
{
    QFETCH(QString, moveIn);
    QFETCH(QString, rename);
    QFETCH(QStringList, records);
    QFETCH(QStringList, expected);
    FakeSourceRig rig(m_root);
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/P")));
    if (moveIn.isEmpty()) {
        QVERIFY(writeTestFile(m_root + QStringLiteral("/f.txt"), "x"));
    } else {
        const QString outside = m_dir + QStringLiteral("/outside");
        QVERIFY(writeTestFile(outside + QStringLiteral("/x.txt"), "x"));
        QVERIFY(writeTestFile(outside + QStringLiteral("/sub/y.txt"), "y"));
        QVERIFY(QDir().rename(outside, m_root + QLatin1Char('/') + moveIn));
    }
    const QStringList names = rename.split(QLatin1Char(' '));
    const auto renameOnDisk = [&] { return QDir().rename(m_root + QLatin1Char('/') + names.at(0), m_root + QLatin1Char('/') + names.at(1)); };
    for (const QString &record : records) {
        if (record.startsWith(QLatin1Char('!')))
            QVERIFY(renameOnDisk());
        const QString what = record.mid(record.startsWith(QLatin1Char('!')) ? 1 : 0);
        if (what.startsWith(QLatin1Char('+'))) {
            rig.source->reportAdded(m_root + QLatin1Char('/') + what.mid(1));
        } else {
            if (!records.first().startsWith(QLatin1Char('!')))
                QVERIFY(renameOnDisk());
            const QStringList pair = what.split(QLatin1Char('>'));
            rig.source->reportRenamed(m_root + QLatin1Char('/') + pair.at(0), m_root + QLatin1Char('/') + pair.at(1));
        }
    }
    QVERIFY(rig.log.waitFor(expected.size(), 400));
    QStringList got;
    for (const PFilesystemEvent &event : rig.log.events) {
        QString line = QStringLiteral("%1 %2").arg(event.kind).arg(event.path.mid(m_root.size() + 1));
        if (!event.oldPath.isEmpty())
            line += QLatin1Char(' ') + event.oldPath.mid(m_root.size() + 1);
        got << line;
    }
    got.sort();
    QCOMPARE(got, expected);
}

void LocalChangesTest::refusedSubscriptionIsLogged()
{
    const QString limit = QStringLiteral("The system's limit of inotify watches (fs.inotify.max_user_watches) is reached");
    Platform::FakeChangeSource::Installer fake(limit);
    plog::Capture capture;
    PFilesystemWatcher watcher(QStringLiteral("test"));
    watcher.add_path(m_root);
    QVERIFY(capture.contains(limit));
    QVERIFY(capture.contains(QStringLiteral("Unable to watch path ") + m_root));
    QVERIFY(!watcher.changeWatcher()->isWatched(m_root));
}

void LocalChangesTest::rootLostTwiceGivesOneDismount()
{
    Platform::FakeChangeSource::Installer fake;
    PFilesystemWatcher watcher(QStringLiteral("test"));
    watcher.setIntervals(PFilesystemWatcher::kDelayMs, 50);
    QSignalSpy lost(&watcher, &PFilesystemWatcher::root_dismounted);
    QSignalSpy back(&watcher, &PFilesystemWatcher::root_remounted);
    watcher.add_path(m_root);
    QVERIFY(QDir().rmdir(m_root));
    fake.sources().first()->loseRoot(m_root);
    watcher.root_dismounted_for_path(m_root);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(watcher.dismountedRoots(), QStringList{m_root});
    QVERIFY(QDir().mkdir(m_root));
    QTRY_COMPARE(back.count(), 1);
    QTRY_VERIFY(!watcher.isRetryingRoots());
    QVERIFY(watcher.changeWatcher()->isWatched(m_root));
    QCOMPARE(fake.sources().first()->subscribeCalls, QStringList({m_root, m_root}));
}

void LocalChangesTest::walkStaysWhenFileBelowItIsReported()
{
    // A folder made and filled at once: files made before its watch existed are known to
    // the walk only, those made after are reported by the system as well.
    Platform::FakeChangeSource::Installer fake;
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);
    const QString folder = m_root + QStringLiteral("/made");
    QVERIFY(writeTestFile(folder + QStringLiteral("/early.txt"), "x"));
    Platform::FakeChangeSource *source = fake.sources().first();
    source->reportAdded(folder);
    QVERIFY(writeTestFile(folder + QStringLiteral("/late.txt"), "x"));
    source->reportAdded(folder + QStringLiteral("/late.txt"));
    QVERIFY(log.waitFor(3, 300));
    QStringList lines = log.lines;
    lines.sort();
    QCOMPARE(lines, QStringList({rec(1, folder + QStringLiteral("/early.txt")), rec(1, folder + QStringLiteral("/late.txt")),
                                 rec(1, folder + QStringLiteral("/late.txt"))}));
}

void LocalChangesTest::walkOfFolderDeletedMeanwhileEndsQuietly()
{
    Platform::FakeChangeSource::Installer fake;
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);
    const QString folder = m_root + QStringLiteral("/vanishing");
    QVERIFY(writeTestFile(folder + QStringLiteral("/x.txt"), "x"));
    Platform::FakeChangeSource *source = fake.sources().first();
    source->reportAdded(folder);
    QCOMPARE(watcher.changeWatcher()->walkTaskCount(), 1);
    QVERIFY(QDir(folder).removeRecursively());
    QTRY_COMPARE(watcher.changeWatcher()->walkTaskCount(), 0);
    const QString later = m_root + QStringLiteral("/later.txt");
    QVERIFY(writeTestFile(later, "x"));
    source->reportAdded(later);
    QVERIFY(log.waitFor(1, 100));
    QCOMPARE(log.lines, QStringList{rec(1, later)});
}

void LocalChangesTest::folderModificationsBackslashNamesAndLinksAreNotReported()
{
    Platform::FakeChangeSource::Installer fake;
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(m_root);
    Platform::FakeChangeSource *source = fake.sources().first();
    const QString folder = m_root + QStringLiteral("/folder");
    QVERIFY(QDir().mkdir(folder));
    source->reportModified(folder);
    // "a\b" is one name here; as a record it would name b inside a.
    const QString slashed = m_root + QStringLiteral("/a\\b.txt");
    const QString plain = m_root + QStringLiteral("/plain.txt");
    QVERIFY(writeTestFile(slashed, "x"));
    QVERIFY(writeTestFile(plain, "x"));
    plog::Capture capture;
    source->reportAdded(slashed);
    source->reportModified(slashed);
    source->reportRenamed(slashed, plain);
    source->reportRenamed(plain, slashed);
    // A link to a folder outside would lead a walk out of the sync folder.
    const QString link = m_root + QStringLiteral("/link");
    QVERIFY(QFile::link(m_dir, link));
    source->reportAdded(link);
    QVERIFY(log.waitFor(2, 300));
    QCOMPARE(watcher.changeWatcher()->walkTaskCount(), 0);
    QCOMPARE(log.lines, QStringList({rec(1, plain), rec(4, plain)}));
    // Reported four times, warned about once; a confirmation's scan that meets the name
    // afterwards shares the record of warned paths and stays silent.
    QCOMPARE(capture.lines().filter(slashed).size(), 1);
    QVERIFY(PSync::LocalNames::keepsOutName(slashed));
    QCOMPARE(capture.lines().filter(slashed).size(), 1);
}

// Fault caught: a FIFO found by a walk reported (reading it for the upload would block), a
// black-listed file of a walk reported, or a walked folder recorded as a file.
void LocalChangesTest::walkLeavesOutSystemItemsAndBlackListedFiles()
{
    FakeSourceRig rig(m_root);
    const QString folder = m_root + QStringLiteral("/arrived");
    for (const char *file : {"/doc.txt", "/x.tmp", "/sub/inner.txt"})
        QVERIFY(writeTestFile(folder + QLatin1String(file), "x"));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/sub/pipe2")).constData(), 0600), 0);
    rig.source->reportAdded(folder);
    QVERIFY(rig.log.waitFor(3, 300));
    QCOMPARE(rig.log.sortedLines(), QStringList({rec(1, folder + QStringLiteral("/doc.txt")),
                                 rec(1, folder + QStringLiteral("/sub/inner.txt")), rec(6, folder + QStringLiteral("/sub"))}));
}

// Fault caught: a walk dropped for a sibling whose name begins with the same letters (its
// early files never reported), or a walk below a folder kept beside the folder's own walk
// (every file below reported twice).
void LocalChangesTest::walkIsDroppedOnlyForItsFolderOrOneAbove()
{
    FakeSourceRig rig(m_root);
    const QString a = m_root + QStringLiteral("/a");
    const QString sibling = m_root + QStringLiteral("/a b");
    for (const QString &file : {a + QStringLiteral("/one.txt"), a + QStringLiteral("/c/two.txt"),
                                sibling + QStringLiteral("/three.txt")})
        QVERIFY(writeTestFile(file, "x"));
    rig.source->reportAdded(a + QStringLiteral("/c"));
    rig.source->reportAdded(sibling);
    rig.source->reportAdded(a);
    QCOMPARE(rig.watcher.changeWatcher()->walkTaskCount(), 2);
    QVERIFY(rig.log.waitFor(4, 300));
    QStringList expected{rec(1, a + QStringLiteral("/c/two.txt")), rec(1, a + QStringLiteral("/one.txt")),
                         rec(1, sibling + QStringLiteral("/three.txt")), rec(6, a + QStringLiteral("/c"))};
    expected.sort();
    QCOMPARE(rig.log.sortedLines(), expected);
}

// Fault caught: what the normaliser renamed reported without the black list, or a folder
// among it recorded as a file (or dropped for a temporary-looking name, which only files
// are dropped for).
void LocalChangesTest::normalisedPathsKeepTheirKindAndTheBlackList()
{
    FakeSourceRig rig(m_root);
    rig.watcher.changeWatcher()->filenameFixer()->setIntervals(10, 100);
    const QString decomposed = m_root + QStringLiteral("/Cafe\u0301");
    const QString composed = m_root + QStringLiteral("/Caf\u00e9");
    for (const char *file : {"/a.txt", "/x.tmp", "/y.tmp/b.txt"})
        QVERIFY(writeTestFile(decomposed + QLatin1String(file), "x"));
    rig.source->reportAdded(decomposed);
    QVERIFY(rig.log.waitFor(4, 300));
    QCOMPARE(rig.log.sortedLines(), QStringList({rec(1, composed + QStringLiteral("/a.txt")), rec(1, composed + QStringLiteral("/y.tmp/b.txt")),
                                 rec(6, composed), rec(6, composed + QStringLiteral("/y.tmp"))}));
    QCOMPARE(rig.log.lines.first(), rec(6, composed));
}

// Fault caught: the whole path put to the form C test, so that below a sync folder whose own
// path is decomposed nothing was reported (and the normaliser tried to rename the folders
// above it); a single file renamed into form C never reported; a rename onto a decomposed
// name lost the old name's deletion.
void LocalChangesTest::decomposedSyncFolderPathReportsWhatLiesBelow()
{
    const QString root = m_dir + QStringLiteral("/Cafe\u0301/Sync");
    QVERIFY(QDir().mkpath(root));
    PFilesystemWatcher watcher(QStringLiteral("test"));
    RecordLog log(watcher);
    watcher.add_path(root);
    QVERIFY(watcher.changeWatcher()->isWatched(root));
    watcher.changeWatcher()->filenameFixer()->setIntervals(10, 100);

    const QString plain = root + QStringLiteral("/plain.txt");
    QVERIFY(writeTestFile(plain, "x"));
    QVERIFY(log.waitFor(2));
    QCOMPARE(log.takeLines(), QStringList({rec(1, plain), rec(2, plain)}));

    const QString decomposed = root + QStringLiteral("/ne\u0301.txt");
    const QString composed = root + QStringLiteral("/n\u00e9.txt");
    QVERIFY(writeTestFile(decomposed, "x"));
    QVERIFY(log.waitFor(1));
    QCOMPARE(log.takeLines(), QStringList{rec(1, composed)});
    QVERIFY(QFileInfo::exists(composed));
    QVERIFY(QFileInfo::exists(m_dir + QStringLiteral("/Cafe\u0301")));

    const QString folder = root + QStringLiteral("/de\u0301");
    const QString folderComposed = root + QStringLiteral("/d\u00e9");
    QVERIFY(writeTestFile(m_dir + QStringLiteral("/outside/inner.txt"), "x"));
    QVERIFY(QDir().rename(m_dir + QStringLiteral("/outside"), folder));
    QVERIFY(log.waitFor(2));
    QCOMPARE(log.takeLines(), QStringList({rec(6, folderComposed), rec(1, folderComposed + QStringLiteral("/inner.txt"))}));

    const QString renamed = root + QStringLiteral("/pe\u0301.txt");
    QVERIFY(QFile::rename(plain, renamed));
    QVERIFY(log.waitFor(2));
    QCOMPARE(log.takeLines(), QStringList({rec(4, plain), rec(1, root + QStringLiteral("/p\u00e9.txt"))}));
}

// Fault caught: a temporary file renamed to another temporary name reported as a rename of
// something the sync folder holds.
void LocalChangesTest::renameBetweenTwoTemporaryNamesIsNothing()
{
    FakeSourceRig rig(m_root);
    const QString second = m_root + QStringLiteral("/b.tmp");
    const QString plain = m_root + QStringLiteral("/c.txt");
    QVERIFY(writeTestFile(second, "x"));
    QVERIFY(writeTestFile(plain, "x"));
    rig.source->reportRenamed(m_root + QStringLiteral("/a.tmp"), second);
    rig.source->reportRenamed(m_root + QStringLiteral("/old.txt"), plain);
    QVERIFY(rig.log.waitFor(1, 300));
    QCOMPARE(rig.log.lines, QStringList{rec(3, plain, m_root + QStringLiteral("/old.txt"))});
}

// Fault caught: the delivery timer, held by value and not a child, stayed on the thread that
// made the watcher, so a watcher moved to its own thread never delivered a record.
void LocalChangesTest::watcherMovedToItsOwnThreadDelivers()
{
    Platform::FakeChangeSource::Installer fake;
    PFilesystemWatcher watcher(QStringLiteral("test"));
    QSignalSpy records(&watcher, &PFilesystemWatcher::new_event);
    QThread thread;
    thread.start();
    watcher.moveToThread(&thread);
    const QString file = m_root + QStringLiteral("/moved.txt");
    QVERIFY(writeTestFile(file, "x"));
    QMetaObject::invokeMethod(
        &watcher,
        [&] {
            watcher.add_path(m_root);
            fake.sources().first()->reportAdded(file);
        },
        Qt::BlockingQueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(records.count(), 1, 5000);
    QCOMPARE(records.first().first().value<PFilesystemEvent>().path, file);
    // Ended on its own thread, where its timers live.
    QMetaObject::invokeMethod(&watcher, [&] { watcher.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void LocalChangesTest::volumeTestSucceedsOnWritableLocation()
{
    Platform::FakeSyncFolderPlatform platform(m_dir + QStringLiteral("/trash"));
    Platform::FakeSyncFolderPlatform::Installer installed(&platform);
    const QString location = m_dir + QStringLiteral("/new location");
    PFTP::VolumeFSEventTestTask task(m_dir, location);
    QCOMPARE(task.name(), QStringLiteral("FSCapabilityCheck %1/fstest").arg(location));
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    plog::Capture capture;
    QVERIFY(task.start());
    QVERIFY(!task.start());
    QVERIFY(QFileInfo(location + QStringLiteral("/fstest")).isDir());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    QVERIFY(task.isSuccess());
    QVERIFY(capture.contains(QStringLiteral("Got file system event Folder ADDED %1/fstest/wat").arg(location)));
    // The location the test made goes to the trash again.
    QVERIFY(!QFileInfo::exists(location));
    QVERIFY(platform.trashed().contains(location));
    QTest::qWait(600);
    QCOMPARE(done.count(), 1);
}

void LocalChangesTest::volumeTestKeepsExistingLocationButTestFolder()
{
    Platform::FakeSyncFolderPlatform platform(m_dir + QStringLiteral("/trash"));
    Platform::FakeSyncFolderPlatform::Installer installed(&platform);
    QVERIFY(writeTestFile(m_root + QStringLiteral("/keep.txt"), "mine"));
    PFTP::VolumeFSEventTestTask task(m_dir, m_root);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    QVERIFY(task.isSuccess());
    QCOMPARE(QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
    QVERIFY(platform.trashed().contains(m_root + QStringLiteral("/fstest")));
}

void LocalChangesTest::volumeTestTimesOutWhenNothingIsReported()
{
    Platform::FakeChangeSource::Installer silent;
    Platform::FakeSyncFolderPlatform platform(m_dir + QStringLiteral("/trash"));
    Platform::FakeSyncFolderPlatform::Installer installed(&platform);
    PFTP::VolumeFSEventTestTask task(m_dir, m_root);
    task.setIntervals(20, 300);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(task.start());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    QVERIFY(clock.elapsed() >= 340);
    QVERIFY(!task.isSuccess());
    QCOMPARE(task.errorString(), QStringLiteral("Unable to confirm filesystem capabilitites of '%1'").arg(m_root));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/fstest")));
    QVERIFY(QFileInfo(m_root).isDir());
}

void LocalChangesTest::volumeTestRefusesUnwritableLocation()
{
    // A file where the location's folder would be cannot be written into, whoever runs
    // the test (a read-only folder does not stop root).
    const QString blocker = m_dir + QStringLiteral("/file");
    QVERIFY(writeTestFile(blocker, "x"));
    const QString location = blocker + QStringLiteral("/Sync");
    PFTP::VolumeFSEventTestTask task(m_dir, location);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(!task.start());
    QCOMPARE(task.errorString(),
             QStringLiteral("Unable to write to location '%1'\n\nThe location must be writable for synchronization to work")
                 .arg(location));
    if (geteuid() != 0) {
        const QString readOnly = m_dir + QStringLiteral("/readonly");
        QVERIFY(QDir().mkdir(readOnly));
        QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        PFTP::VolumeFSEventTestTask refused(m_dir, readOnly);
        QVERIFY(!refused.start());
        QVERIFY(refused.errorString().startsWith(QStringLiteral("Unable to write to location '%1'").arg(readOnly)));
        QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QTest::qWait(50);
    QCOMPARE(done.count(), 0);
}

QTEST_GUILESS_MAIN(LocalChangesTest)
#include "localchanges.moc"
