// The base every sync event shares: working paths that keep the folder counts balanced
// whatever the order of adds, removes and releases; the shared context an event copies when
// it is built; the remote path helpers; where events may act; the stand-ins' end; and the
// empty event's uuid.
#include "eventfixture.h"
#include "recordingevents.h"

#include "plocalevents.h"
#include "psyncpathwatcher.h"

#include "log/plog.h"

namespace {

class BareEvent : public PSync::PAbstractEvent
{
    Q_OBJECT
public:
    bool start() override { return markStarted(); }
    QString description() const override { return QStringLiteral("bare"); }
    int type() const override { return Upload; }
};


}

class EventBaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // Steps "+p" (add), "-p" (remove) and "release" on files of the folder a and the root:
    // afterwards the folders count the paths still held, once each, the watcher shows them
    // as working, and the event's end leaves every count at zero.
    void workingPathsKeepFolderCountsBalanced_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<int>("folderCount");
        QTest::addColumn<int>("rootCount");
        QTest::newRow("add, remove") << QStringList{"+a/x", "-a/x"} << QStringList() << 0 << 0;
        QTest::newRow("second add counted once") << QStringList{"+a/x", "+a/x", "-a/x"} << QStringList() << 0 << 0;
        QTest::newRow("remove of a path not held") << QStringList{"-a/x", "+a/y"} << QStringList{"a/y"} << 1 << 1;
        QTest::newRow("second remove") << QStringList{"+a/x", "+a/y", "-a/x", "-a/x"} << QStringList{"a/y"} << 1 << 1;
        QTest::newRow("release") << QStringList{"+a/x", "+a/y", "+b.txt", "release"} << QStringList() << 0 << 0;
        QTest::newRow("add after release") << QStringList{"+a/x", "release", "+b.txt"} << QStringList{"b.txt"} << 0 << 1;
    }
    void workingPathsKeepFolderCountsBalanced()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, held);
        QFETCH(int, folderCount);
        QFETCH(int, rootCount);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.cache()->getOrCreateFolderId(f.path(QStringLiteral("a"))) > 0);

        auto event = std::make_unique<BareEvent>();
        QSet<QString> added;
        for (const QString &step : qAsConst(steps)) {
            if (step == QLatin1String("release")) {
                event->releaseWorkingPaths();
                added.clear();
                continue;
            }
            const QString path = f.path(step.mid(1));
            if (step.startsWith(QLatin1Char('+'))) {
                if (added.contains(path))
                    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("DOUBLE INSERT OF WORKING FFS ") + path));
                added.insert(path);
                event->addWorkingPath(path);
            } else {
                added.remove(path);
                event->removeWorkingPath(path);
            }
        }
        QStringList expected;
        for (const QString &relative : qAsConst(held))
            expected.append(f.path(relative));
        QCOMPARE(event->workingPaths(), expected);
        QCOMPARE(f.cache()->workCount(f.path(QStringLiteral("a"))), folderCount);
        QCOMPARE(f.cache()->workCount(f.root()), rootCount);
        for (const QString &name : {QStringLiteral("a/x"), QStringLiteral("a/y"), QStringLiteral("b.txt")})
            QCOMPARE(f.queue->pathWatcher()->isWorking(f.path(name)), held.contains(name));

        event.reset();
        QCOMPARE(eventtest::busyCountSum(f.cache()), 0);
        for (const QString &relative : qAsConst(held))
            QVERIFY(!f.queue->pathWatcher()->isWorking(f.path(relative)));
    }

    // An event copies the shared context when it is built: one built before the first
    // setContext holds nothing until it loads the context again.
    void eventsCopyTheContextWhenBuilt()
    {
        *PSync::eventContext() = PSync::PEventContext();
        BareEvent early;
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(!early.context().db && !early.context().folderCache && !early.context().watcher);
        QVERIFY(!early.context().uploader && !early.context().requests && !early.context().shares);
        QCOMPARE(early.context().roots.localRoot, QString());

        BareEvent late;
        QCOMPARE(late.context().db.data(), &f.db);
        QCOMPARE(late.context().folderCache.data(), f.cache());
        QCOMPARE(late.context().watcher.data(), f.queue->pathWatcher());
        QCOMPARE(late.context().uploader.data(), static_cast<QObject *>(f.uploader));
        QCOMPARE(late.context().requests.data(), static_cast<QObject *>(f.requests));
        QCOMPARE(late.context().roots.remoteRoot, eventtest::kRemoteRoot);
        early.loadContext();
        QCOMPARE(early.context().folderCache.data(), f.cache());
    }

    // The remote path helpers, on the remote root /anna/Pelto/Sync.
    void remotePathHelpers_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("folder");
        QTest::newRow("nested file") << "/anna/Pelto/Sync/a/b/f.txt" << "/a/b/f.txt" << "/a/b/";
        QTest::newRow("file in the root") << "/anna/Pelto/Sync/f.txt" << "/f.txt" << "/";
        QTest::newRow("folder") << "/anna/Pelto/Sync/a" << "/a" << "/";
        QTest::newRow("the root itself") << "/anna/Pelto/Sync" << "/" << "";
    }
    void remotePathHelpers()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(QString, folder);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        BareEvent event;
        QCOMPARE(event.mapPath(remote), f.root() + local);
        QCOMPARE(event.remoteRelativeFolder(remote), folder);
    }

    // Where events may act, below the sync folder (paths after its root): "." and ".." steps
    // resolved first, a sibling sharing the root's text outside, the root itself only
    // where the caller allows it.
    void syncFolderContainment_data()
    {
        QTest::addColumn<QString>("below");
        QTest::addColumn<bool>("withRoot");
        QTest::addColumn<bool>("strictly");
        QTest::newRow("nested") << "/a/b.txt" << true << true;
        QTest::newRow("dot steps inside") << "/a/./../b" << true << true;
        QTest::newRow("the root") << "" << true << false;
        QTest::newRow("the root with a slash") << "/" << true << false;
        QTest::newRow("back to the root") << "/a/.." << true << false;
        QTest::newRow("out by dot-dot") << "/../../.bashrc" << false << false;
        QTest::newRow("sibling of the same prefix") << "x/a" << false << false;
    }
    void syncFolderContainment()
    {
        QFETCH(QString, below);
        QFETCH(bool, withRoot);
        QFETCH(bool, strictly);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        BareEvent event;
        const QString path = f.root() + below;
        QCOMPARE(event.isInSyncFolder(path), withRoot);
        QCOMPARE(event.isInSyncFolder(path, PSync::PAbstractEvent::SyncRootRefused), strictly);
        QVERIFY(!event.isInSyncFolder(QString()));
    }

    // The empty event keeps the newer of its uuid and another: a null or older one never
    // replaces it; it ends successfully without aborting.
    void emptyEventKeepsTheNewerUuid_data()
    {
        QTest::addColumn<quint64>("held");
        QTest::addColumn<quint64>("offered");
        QTest::addColumn<quint64>("kept");
        QTest::newRow("newer") << quint64(100) << quint64(200) << quint64(200);
        QTest::newRow("older") << quint64(200) << quint64(100) << quint64(200);
        QTest::newRow("equal") << quint64(200) << quint64(200) << quint64(200);
        QTest::newRow("null offered") << quint64(200) << quint64(0) << quint64(200);
        QTest::newRow("null held") << quint64(0) << quint64(5) << quint64(5);
        QTest::newRow("high time bits") << quint64(0xffffffffffULL) << (quint64(1) << 48) << (quint64(1) << 48);
    }
    void emptyEventKeepsTheNewerUuid()
    {
        QFETCH(quint64, held);
        QFETCH(quint64, offered);
        QFETCH(quint64, kept);
        PSync::PEmptyEvent event(held ? eventtest::uuidAt(held) : QUuid());
        event.takeNewerUuid(offered ? eventtest::uuidAt(offered) : QUuid());
        QCOMPARE(event.uuid(), eventtest::uuidAt(kept));
        QCOMPARE(event.description(), QStringLiteral("OutOfScope ") + eventtest::uuidAt(kept).toString());
        QVERIFY(!event.abort());
        QSignalSpy completed(&event, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(event.start());
        QCOMPARE(completed.count(), 0);
        QVERIFY(!event.start());
        QVERIFY(completed.wait(1000));
        QVERIFY(event.succeeded());
        QCOMPARE(completed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(EventBaseTest)
#include "eventbase.moc"
