// The backup folders' watchers: the change watcher over the system's change notification on
// a real tree (whose path holds a blank), driven tick by tick; the same watcher over a fake
// source for lost records and the system's limit of watches; its thread with the exclusion
// rules replaced while changes stream in; and the presence watcher on its own thread over a
// fake mount table.
#include "pareyouthere.h"
#include "pnfilewatcher.h"
#include "pnfilewatcherthread.h"

#include "../../app/settingsfixture.h"
#include "../db/dbfixture.h"

#include "backupwatch/dirchangesource.h"
#include "backupwatch/fakedirchangesource.h"
#include "plog.h"
#include "sysinfo/fakesystemsource.h"
#include "sysinfo/folderpresence.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Long enough that the watcher never ticks on its own: the test calls runLoop().
constexpr int kManualPollMs = 3600 * 1000;

bool watchTestWrite(const QString &path, const QByteArray &content = QByteArrayLiteral("x"))
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.write(content);
    return true;
}

// Collects what arrives from another thread, on the test's thread.
class Recorder : public QObject
{
    Q_OBJECT

public:
    QStringList events;

public slots:
    void record(const QString &what) { events.append(what); }
};

}

class WatchersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changesEmitTheirFolderOnce_data();
    void changesEmitTheirFolderOnce();
    void newFoldersAreWatchedAndReportedWithTheirContent();
    void renamedFoldersKeepTheirWatchesUnderTheNewPath();
    void folderMovedOutStopsReporting();
    void hiddenAndExcludedFoldersStaySilent_data();
    void hiddenAndExcludedFoldersStaySilent();
    void removingTheLastRootStopsTheTimer();
    void overflowOfTheSystemQueueAsksForARescan();
    void lostRecordsAskForARescanInsteadOfFolders();
    void lackOfWatchesIsRetriedBoundedWithoutBlocking();
    void aFolderThatCannotBeWatchedIsReportedUnwatched_data();
    void aFolderThatCannotBeWatchedIsReportedUnwatched();
    void threadReportsExclusionChangesAndSurvivesRuleSwaps();

    void presenceIsAnnouncedAtOnceOnAdd();
    void unmountedDriveDisappearsOnceAndReturnsOnce();
    void removingPathsStopsPollingAndUnknownOnesAreLogged();

private:
    // A watcher over the system's source with the tree's root watched.
    std::unique_ptr<PNFileWatcher> makeWatcher();
    QString path(const QString &rel) const { return m_root + QLatin1Char('/') + rel; }
    // The folders reported by one tick, relative to the root ("" the root).
    QStringList tick(PNFileWatcher &watcher);

    std::unique_ptr<dbtest::Fixture> m_db;
    QString m_root;
    QString m_outside;
    int m_trees = 0;
};

void WatchersTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    plog::setLevel(plog::Level::Trace);
}

void WatchersTest::init()
{
    PNSettings::instance()->setIncludeHidden(false);
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY2(PNDAO::init(), qPrintable(PNDAO::initErrorText()));
    const QString base = testTempRoot() + QStringLiteral("/watched tree %1").arg(++m_trees);
    QDir(base).removeRecursively();
    m_root = base + QStringLiteral("/Docs");
    m_outside = base + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(m_root));
    QVERIFY(QDir().mkpath(m_outside));
}

void WatchersTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_db.reset();
}

std::unique_ptr<PNFileWatcher> WatchersTest::makeWatcher()
{
    auto watcher = std::make_unique<PNFileWatcher>(Platform::createDirChangeSource());
    watcher->setPollInterval(kManualPollMs);
    watcher->replaceRules();
    watcher->addPath(m_root);
    return watcher;
}

QStringList WatchersTest::tick(PNFileWatcher &watcher)
{
    QSignalSpy changed(&watcher, &PNFileWatcher::pathChanged);
    watcher.runLoop();
    QStringList folders;
    for (const QList<QVariant> &signal : qAsConst(changed)) {
        const QString folder = signal.first().toString();
        folders.append(folder == m_root ? QString() : folder.mid(m_root.size() + 1));
    }
    return folders;
}

void WatchersTest::changesEmitTheirFolderOnce_data()
{
    QTest::addColumn<QStringList>("before"); // files made before watching ("dir/" a folder)
    QTest::addColumn<QString>("change");     // create, append, delete, rmdir, ten
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("folders");

    QTest::newRow("file created") << QStringList{"sub/"} << "create" << "sub/a.txt" << QStringList{"sub"};
    QTest::newRow("file changed") << QStringList{"sub/a.txt"} << "append" << "sub/a.txt" << QStringList{"sub"};
    QTest::newRow("file deleted") << QStringList{"sub/a.txt"} << "delete" << "sub/a.txt" << QStringList{"sub"};
    QTest::newRow("file at the root") << QStringList{} << "create" << "top.txt" << QStringList{""};
    QTest::newRow("folder deleted: its parent") << QStringList{"sub/inner/"} << "rmdir" << "sub/inner"
                                                << QStringList{"sub"};
    QTest::newRow("ten changes in a batch: once") << QStringList{"sub/"} << "ten" << "sub" << QStringList{"sub"};
}

// Fault caught: a change reported as the file instead of its folder, a deleted folder
// reported as itself (gone, so never scanned), or one folder reported once per change.
void WatchersTest::changesEmitTheirFolderOnce()
{
    QFETCH(QStringList, before);
    QFETCH(QString, change);
    QFETCH(QString, target);
    QFETCH(QStringList, folders);
    for (const QString &entry : before) {
        if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path(entry)));
        else
            QVERIFY(watchTestWrite(path(entry)));
    }
    auto watcher = makeWatcher();
    QCOMPARE(watcher->paths(), QStringList{m_root});
    QCOMPARE(tick(*watcher), QStringList());

    if (change == "create" || change == "append")
        QVERIFY(watchTestWrite(path(target)));
    else if (change == "delete")
        QVERIFY(QFile::remove(path(target)));
    else if (change == "rmdir")
        QVERIFY(QDir().rmdir(path(target)));
    else
        for (int i = 0; i < 10; ++i)
            QVERIFY(watchTestWrite(path(target + QStringLiteral("/f%1.txt").arg(i))));
    QCOMPARE(tick(*watcher), folders);
    QCOMPARE(tick(*watcher), QStringList());
}

// Fault caught: a folder made with content at once (a copy, an unpacked archive) whose inner
// folders or early files are never seen, or a new folder that is not watched afterwards.
void WatchersTest::newFoldersAreWatchedAndReportedWithTheirContent()
{
    auto watcher = makeWatcher();
    QVERIFY(QDir().mkpath(path("new")));
    QCOMPARE(tick(*watcher), QStringList{"new"});
    QVERIFY(watchTestWrite(path("new/f.txt")));
    QCOMPARE(tick(*watcher), QStringList{"new"});

    // A whole tree in one go, files included, before the watcher has read anything.
    QVERIFY(watchTestWrite(path("tree/a/b/deep.txt")));
    QStringList reported = tick(*watcher);
    reported.sort();
    QCOMPARE(reported, (QStringList{"tree", "tree/a", "tree/a/b"}));
    QVERIFY(watchTestWrite(path("tree/a/b/later.txt")));
    QCOMPARE(tick(*watcher), QStringList{"tree/a/b"});
}

// Fault caught: a renamed folder whose changes still carry the old path (scanned as a
// missing folder) or stop altogether; a move between folders that reports only one side.
void WatchersTest::renamedFoldersKeepTheirWatchesUnderTheNewPath()
{
    QVERIFY(watchTestWrite(path("x/d/e/f.txt")));
    QVERIFY(QDir().mkpath(path("y")));
    QVERIFY(watchTestWrite(path("x/plain.txt")));
    auto watcher = makeWatcher();

    QVERIFY(QFile::rename(path("x/plain.txt"), path("y/plain.txt")));
    QCOMPARE(tick(*watcher), (QStringList{"x", "y"}));

    QVERIFY(QFile::rename(path("x/d"), path("y/d")));
    QStringList reported = tick(*watcher);
    reported.sort();
    QCOMPARE(reported, (QStringList{"x", "y/d", "y/d/e"}));

    QVERIFY(watchTestWrite(path("y/d/e/f.txt")));
    QCOMPARE(tick(*watcher), QStringList{"y/d/e"});
}

// Fault caught: a folder moved out of the backup folder that goes on reporting changes
// made where it went (paths outside every backup folder).
void WatchersTest::folderMovedOutStopsReporting()
{
    QVERIFY(watchTestWrite(path("out/inner/f.txt")));
    auto watcher = makeWatcher();
    QVERIFY(QFile::rename(path("out"), m_outside + QStringLiteral("/out")));
    QCOMPARE(tick(*watcher), QStringList{""});
    QVERIFY(watchTestWrite(m_outside + QStringLiteral("/out/inner/f.txt")));
    QVERIFY(watchTestWrite(m_outside + QStringLiteral("/out/g.txt")));
    QCOMPARE(tick(*watcher), QStringList());
}

void WatchersTest::hiddenAndExcludedFoldersStaySilent_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("includeHidden");
    QTest::addColumn<QStringList>("folders");

    QTest::newRow("hidden folder") << ".hid/f.txt" << false << QStringList();
    QTest::newRow("below a hidden folder") << ".hid/in/f.txt" << false << QStringList();
    QTest::newRow("hidden folder, hidden files backed up") << ".hid/f.txt" << true << QStringList{".hid"};
    QTest::newRow("hidden file in a plain folder") << "plain/.f" << false << QStringList{"plain"};
    QTest::newRow("excluded folder") << "skip/f.txt" << false << QStringList();
    QTest::newRow("below an excluded folder") << "skip/in/f.txt" << false << QStringList();
    QTest::newRow("excluded by a built-in pattern") << "__MACOSX/f.txt" << false << QStringList();
}

// Fault caught: changes of hidden or excluded folders queued as scans (uploading what the
// user left out), or hidden folders silenced although hidden files are backed up.
void WatchersTest::hiddenAndExcludedFoldersStaySilent()
{
    QFETCH(QString, file);
    QFETCH(bool, includeHidden);
    QFETCH(QStringList, folders);
    QVERIFY(PNDAO::insertExclude(ExcludeRule(QStringLiteral("path"), path("skip"), true)));
    for (const char *dir : {".hid/in", "plain", "skip/in", "__MACOSX"})
        QVERIFY(QDir().mkpath(path(QLatin1String(dir))));
    PNSettings::instance()->setIncludeHidden(includeHidden);
    auto watcher = makeWatcher();
    QVERIFY(watchTestWrite(path(file)));
    QCOMPARE(tick(*watcher), folders);
}

// Fault caught: a timer left polling with nothing watched, or none made again for the
// next folder.
void WatchersTest::removingTheLastRootStopsTheTimer()
{
    auto watcher = std::make_unique<PNFileWatcher>(Platform::createDirChangeSource());
    QVERIFY(!watcher->isPolling());
    watcher->addPath(m_root);
    watcher->addPath(m_root + QStringLiteral("/")); // the same folder
    watcher->addPath(m_outside);
    QCOMPARE(watcher->paths(), (QStringList{m_root, m_outside}));
    const auto *timer = watcher->findChild<QTimer *>();
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 250);
    watcher->removePath(m_root);
    QVERIFY(watcher->isPolling());
    watcher->removePath(m_outside);
    QVERIFY(!watcher->isPolling());
    QVERIFY(!watcher->findChild<QTimer *>());
    watcher->addPath(m_outside);
    QVERIFY(watcher->isPolling());
}

// Fault caught: a change lost without trace when the system's queue ran over; the folder
// must be scanned as a whole instead.
void WatchersTest::overflowOfTheSystemQueueAsksForARescan()
{
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    QVERIFY(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    QVERIFY(limit > 0);
    if (limit > 200000)
        QSKIP("the system's queue is too long to run over here");
    QVERIFY(QDir().mkpath(path("many")));
    auto watcher = makeWatcher();
    QSignalSpy rescans(watcher.get(), &PNFileWatcher::rescanNeeded);
    QSignalSpy changed(watcher.get(), &PNFileWatcher::pathChanged);
    // Each new file gives two records (created, closed after writing).
    for (int i = 0; i < limit / 2 + 64; ++i) {
        QFile file(path(QStringLiteral("many/%1").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    watcher->runLoop();
    QCOMPARE(rescans.count(), 1);
    QCOMPARE(rescans.first().first().toString(), m_root);
    QCOMPARE(changed.count(), 0);
    // The next changes are reported as usual again.
    QVERIFY(watchTestWrite(path("many/0")));
    QCOMPARE(tick(*watcher), QStringList{"many"});
}

// Fault caught: the folders of a batch whose records were partly lost reported as if complete.
void WatchersTest::lostRecordsAskForARescanInsteadOfFolders()
{
    auto state = std::make_shared<Platform::FakeDirChangeSource::State>();
    PNFileWatcher watcher(std::make_unique<Platform::FakeDirChangeSource>(state));
    watcher.setPollInterval(kManualPollMs);
    QVERIFY(QDir().mkpath(path("sub")));
    watcher.addPath(m_root);
    watcher.addPath(m_outside);
    QSignalSpy rescans(&watcher, &PNFileWatcher::rescanNeeded);
    QSignalSpy changed(&watcher, &PNFileWatcher::pathChanged);
    QVERIFY(state->push(m_root, {"sub/a.txt"}, true));
    QVERIFY(state->push(m_outside, {"b.txt", "gone/c.txt"}));
    watcher.runLoop();
    QCOMPARE(rescans.count(), 1);
    QCOMPARE(rescans.first().first().toString(), m_root);
    // The name in a folder that no longer exists reports nothing.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toString(), m_outside);
}

// Fault caught: a folder never watched after the system ran out of watches, a retry that
// blocks the watcher's thread (other folders go silent), or retries without end.
void WatchersTest::lackOfWatchesIsRetriedBoundedWithoutBlocking()
{
    auto state = std::make_shared<Platform::FakeDirChangeSource::State>();
    PNFileWatcher watcher(std::make_unique<Platform::FakeDirChangeSource>(state));
    watcher.setPollInterval(10);
    watcher.setRetryInterval(50);
    plog::Capture log;
    state->failNextAdds(1, ENOSPC);
    watcher.addPath(m_root);
    QCOMPARE(state->addAttempts(), 1);
    QVERIFY(log.contains(QStringLiteral("ReadDirChange FAIL %1 %2").arg(m_root).arg(ENOSPC)));
    QCOMPARE(watcher.paths(), QStringList());

    // Meanwhile another folder is watched and reported.
    QSignalSpy changed(&watcher, &PNFileWatcher::pathChanged);
    watcher.addPath(m_outside);
    QVERIFY(state->push(m_outside, {"a.txt"}));
    QTRY_COMPARE(changed.count(), 1);
    // The root's retry may already have run on a busy machine; the exact count follows below.
    QVERIFY(state->addAttempts() >= 2);

    QTRY_COMPARE(watcher.paths(), (QStringList{m_outside, m_root}));
    QCOMPARE(state->addAttempts(), 3);

    // A folder that never gets its watches is given up after a bounded number of attempts.
    state->failNextAdds(100, ENOSPC);
    const QString third = m_outside + QStringLiteral("/third");
    QVERIFY(QDir().mkpath(third));
    watcher.addPath(third);
    QTRY_VERIFY(log.contains(QStringLiteral("Giving up watching %1").arg(third)));
    QCOMPARE(state->addAttempts(), 3 + PNFileWatcher::kMaxAddAttempts);
    QTest::qWait(150);
    QCOMPARE(state->addAttempts(), 3 + PNFileWatcher::kMaxAddAttempts);

    // A folder that cannot be opened is not retried.
    state->failNextAdds(1, ENOENT);
    watcher.addPath(m_root + QStringLiteral("/missing"));
    QVERIFY(log.contains(QStringLiteral("invalid directoryHandle value %1/missing").arg(m_root)));
    QTest::qWait(150);
    QCOMPARE(state->addAttempts(), 4 + PNFileWatcher::kMaxAddAttempts);
}

void WatchersTest::aFolderThatCannotBeWatchedIsReportedUnwatched_data()
{
    QTest::addColumn<bool>("below");  // a folder below the root fails, not the root
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("failures"); // failed additions of the root
    QTest::addColumn<bool>("reported");

    QTest::newRow("out of watches") << false << ENOSPC << int(PNFileWatcher::kMaxAddAttempts) << true;
    QTest::newRow("out of memory") << false << ENOMEM << int(PNFileWatcher::kMaxAddAttempts) << true;
    QTest::newRow("no permission") << false << EACCES << 1 << true;
    QTest::newRow("gone") << false << ENOENT << 1 << false;
    QTest::newRow("folder below, no permission") << true << EACCES << 0 << true;
    QTest::newRow("folder below, out of watches") << true << ENOSPC << 0 << true;
}

// Fault caught: a folder whose changes go unseen (the watch given up, refused, or lost on a
// folder below it) left for a watched one, its batch taken as complete, or a folder that is
// gone taken for one that cannot be watched.
void WatchersTest::aFolderThatCannotBeWatchedIsReportedUnwatched()
{
    QFETCH(bool, below);
    QFETCH(int, error);
    QFETCH(int, failures);
    QFETCH(bool, reported);

    auto state = std::make_shared<Platform::FakeDirChangeSource::State>();
    PNFileWatcher watcher(std::make_unique<Platform::FakeDirChangeSource>(state));
    watcher.setPollInterval(kManualPollMs);
    watcher.setRetryInterval(5);
    QSignalSpy unwatched(&watcher, &PNFileWatcher::unwatched);
    QSignalSpy watching(&watcher, &PNFileWatcher::watching);
    QSignalSpy changed(&watcher, &PNFileWatcher::pathChanged);
    QSignalSpy rescans(&watcher, &PNFileWatcher::rescanNeeded);
    state->failNextAdds(failures, error);
    watcher.addPath(m_root);
    if (below) {
        QCOMPARE(watching.count(), 1);
        QVERIFY(QDir().mkpath(path("locked")));
        QVERIFY(state->pushUnwatched(m_root, QStringLiteral("locked"), error));
        watcher.runLoop();
    }
    if (reported) {
        QTRY_COMPARE(unwatched.count(), 1);
        QCOMPARE(unwatched.first().first().toString(), m_root);
    }
    QTRY_COMPARE(state->addAttempts(), qMax(failures, 1));
    QTest::qWait(30);
    QCOMPARE(unwatched.count(), reported ? 1 : 0);
    QCOMPARE(watching.count(), below ? 1 : 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(rescans.count(), 0);
}

// Fault caught: the exclusion rules used on two threads at once (they change themselves
// while tested), so a replacement while changes stream in crashes or loses the filter;
// changed exclusion entries not rescanned.
void WatchersTest::threadReportsExclusionChangesAndSurvivesRuleSwaps()
{
    QVERIFY(PNDAO::insertExclude(ExcludeRule(QStringLiteral("path"), path("skip"), true)));
    QVERIFY(QDir().mkpath(path("skip")));
    QVERIFY(QDir().mkpath(path("busy")));
    PNFileWatcherThread thread;
    thread.setIntervals(5, 50);
    Recorder recorder;
    connect(&thread, &PNFileWatcherThread::pathChanged, &recorder, &Recorder::record);
    thread.startWatching();
    QVERIFY(QMetaObject::invokeMethod(&thread, "addPath", Qt::QueuedConnection, Q_ARG(QString, m_root)));
    QStringList watched;
    QTRY_VERIFY(QMetaObject::invokeMethod(thread.watcher(), "paths", Qt::BlockingQueuedConnection,
                                          Q_RETURN_ARG(QStringList, watched))
                && watched == QStringList{m_root});
    QVERIFY(watchTestWrite(path("busy/first.txt")));
    QTRY_VERIFY(recorder.events.contains(path("busy")));

    // Files keep arriving while the rules are replaced again and again.
    for (int i = 0; i < 40; ++i) {
        QVERIFY(watchTestWrite(path(QStringLiteral("busy/f%1.txt").arg(i))));
        QVERIFY(watchTestWrite(path(QStringLiteral("skip/f%1.txt").arg(i))));
        thread.updateExcludes(QStringLiteral("swap %1").arg(i));
        QTest::qWait(2);
    }
    recorder.events.clear();
    QTest::qWait(100);
    recorder.events.clear();
    QVERIFY(watchTestWrite(path("skip/last.txt")));
    QVERIFY(watchTestWrite(path("busy/last.txt")));
    QTRY_VERIFY(recorder.events.contains(path("busy")));
    QVERIFY(!recorder.events.contains(path("skip")));

    // Entries added to or removed from the rules come out as they are, excluded or not.
    recorder.events.clear();
    emit PNDAO::instance()->excludesUpdatedAndConfirmed({path("busy/new rule")}, {path("skip")});
    QTRY_COMPARE(recorder.events, (QStringList{path("busy/new rule"), path("skip")}));
    QTest::qWait(50);
    QCOMPARE(recorder.events.size(), 2);

    QSignalSpy exiting(&thread, &PNFileWatcherThread::threadExiting);
    thread.killFsw();
    QVERIFY(thread.wait(5000));
    QCOMPARE(exiting.count(), 1);
    QCOMPARE(exiting.first().first().toString(), QStringLiteral("FSEventThread"));
}

// The presence watcher on its own thread, its events recorded on the test's thread.
namespace {

struct PresenceRig
{
    PresenceRig()
    {
        using Signal = void (PAreYouThere::*)(const QString &);
        const std::pair<Signal, const char *> named[] = {{&PAreYouThere::Appeared, "Appeared"},
                                                         {&PAreYouThere::DisAppeared, "DisAppeared"},
                                                         {&PAreYouThere::addedPath, "addedPath"},
                                                         {&PAreYouThere::removedPath, "removedPath"}};
        watcher.setTickInterval(20);
        watcher.moveToThread(&thread);
        for (const auto &signal : named) {
            const QString name = QLatin1String(signal.second);
            QObject::connect(&watcher, signal.first, &recorder,
                             [this, name](const QString &path) { recorder.record(name + QLatin1Char(' ') + path); });
        }
        thread.start();
    }
    ~PresenceRig()
    {
        // Back to the test's thread, where the watcher and its timer die.
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(&watcher, [this, home] { watcher.moveToThread(home); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait(5000);
    }
    bool call(const char *slot, const QString &path)
    {
        return QMetaObject::invokeMethod(&watcher, slot, Qt::QueuedConnection, Q_ARG(QString, path));
    }
    bool polling()
    {
        bool active = false;
        QMetaObject::invokeMethod(&watcher, [this, &active] { active = watcher.isPolling(); },
                                  Qt::BlockingQueuedConnection);
        return active;
    }

    QThread thread;
    PAreYouThere watcher;
    Recorder recorder;
};

}

// Fault caught: a folder's state unknown until the first tick, or told after addedPath.
void WatchersTest::presenceIsAnnouncedAtOnceOnAdd()
{
    PresenceRig rig;
    const QString missing = m_root + QStringLiteral("/not here");
    QVERIFY(rig.call("_addPath", m_root));
    QVERIFY(rig.call("_addPath", missing));
    QTRY_COMPARE(rig.recorder.events.size(), 4);
    QCOMPARE(rig.recorder.events, (QStringList{"Appeared " + m_root, "addedPath " + m_root,
                                                "DisAppeared " + missing, "addedPath " + missing}));
    QTest::qWait(100);
    QCOMPARE(rig.recorder.events.size(), 4);
}

// Fault caught: an unplugged drive whose empty mount directory stays behind counted as
// present (its scan would report every file gone), or a change announced on every tick.
void WatchersTest::unmountedDriveDisappearsOnceAndReturnsOnce()
{
    const QString drive = m_outside + QStringLiteral("/usb stick");
    const QString folder = drive + QStringLiteral("/photos");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray escaped = QString(drive).replace(QLatin1Char(' '), QLatin1String("\\040")).toUtf8();
    Platform::FakeSystemSource mounted;
    mounted.mountInfoText = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n31 21 8:17 / " + escaped + " rw - vfat /dev/sdb1 rw\n";
    mounted.fstabText = "/dev/sdb1 " + escaped + " vfat noauto,user 0 0\n";
    Platform::FakeSystemSource unplugged = mounted;
    unplugged.mountInfoText = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    Platform::FakeSystemSource::Installer installed(&mounted);
    Platform::FolderPresence::forgetAll();

    PresenceRig rig;
    QVERIFY(rig.call("_addPath", folder));
    QTRY_COMPARE(rig.recorder.events, (QStringList{"Appeared " + folder, "addedPath " + folder}));
    rig.recorder.events.clear();

    Platform::SystemSource::setCurrent(&unplugged);
    QTRY_COMPARE(rig.recorder.events, QStringList{"DisAppeared " + folder});
    QVERIFY(QFileInfo::exists(folder));
    QTest::qWait(100);
    QCOMPARE(rig.recorder.events, QStringList{"DisAppeared " + folder});

    Platform::SystemSource::setCurrent(&mounted);
    QTRY_COMPARE(rig.recorder.events, (QStringList{"DisAppeared " + folder, "Appeared " + folder}));
    QTest::qWait(100);
    QCOMPARE(rig.recorder.events.size(), 2);
    // The rig's thread ends before the sources go.
}

// Fault caught: a timer polling nothing, a removal of an unknown path that changes the
// count (stopping the others' polling), or one that goes unlogged.
void WatchersTest::removingPathsStopsPollingAndUnknownOnesAreLogged()
{
    PresenceRig rig;
    plog::Capture log;
    QVERIFY(rig.call("_addPath", m_root));
    QVERIFY(rig.call("_addPath", m_outside));
    QTRY_COMPARE(rig.recorder.events.size(), 4);
    QVERIFY(rig.polling());
    QVERIFY(rig.call("_removePath", m_root + QStringLiteral("/never added")));
    QVERIFY(rig.call("_removePath", m_root));
    QTRY_COMPARE(rig.recorder.events.size(), 6);
    QVERIFY(log.contains(QStringLiteral("Cannot stop watching path that was unwatched %1/never added").arg(m_root)));
    QVERIFY(rig.polling());
    QVERIFY(rig.call("_removePath", m_outside));
    QTRY_COMPARE(rig.recorder.events.size(), 7);
    QVERIFY(!rig.polling());
    QVERIFY(rig.call("_addPath", m_outside));
    QTRY_COMPARE(rig.recorder.events.size(), 9);
    QVERIFY(rig.polling());
}

QTEST_GUILESS_MAIN(WatchersTest)
#include "watchers.moc"
