// The two delete events on a real sync folder and database. A remote delete (delete path
// event) sends the item to the trash (the desktop's own, read back with gio; or a trash of
// the test's that can refuse), drops its rows and the shares in it, never touches the sync
// folder itself nor an item the database holds under another spelling, and turns a refused
// trash into a block that the block index retries. A local delete asks the scripted request
// client to delete the item on the service and applies the answer to the rows.
#include "eventfixture.h"

#include "pdeletepathevent.h"
#include "plocaldeleteevent.h"
#include "sharedfolder.h"

#include "pnotification.h"

#include "desktoptrash.h"

#include "syncfilesystem.h"

#include "log/plog.h"


namespace {

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QString &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// A server's delete of the path, made by `actor`.
PNote::PNotification deleteNotification(const QString &remotePath, const QString &actor)
{
    return PNote::PNotification(PNote::PathEvent, PNote::Deleted, PeltoCommon::PUuid(QUuid::createUuid().toString()),
                                eventtest::kUser, actor, remotePath, QString());
}

}

class DeleteEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // A known file and a known folder (with a folder and rows below it) go to the desktop's
    // trash, where gio lists them; their rows and cache entries go, the echoes of both are
    // taken by busy kind 1 entries, and one deleted file and one deleted folder are counted.
    void fileAndFolderGoToTheTrash()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString home = f.dir.path() + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share")));
        ScopedEnv homeEnv("HOME", home);
        ScopedEnv dataEnv("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
        QVERIFY(f.addKnownFiles({QStringLiteral("a.txt"), QStringLiteral("Docs/b.txt"), QStringLiteral("Docs/Sub/c.txt")}));

        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("Docs")}) {
            auto *event = new PSync::PDeletePathEvent(QUuid::createUuid(), f.remote(name));
            QCOMPARE(event->description(), QStringLiteral("RDELE : %1").arg(f.remote(name)));
            f.queue->addEvent(event);
            QVERIFY(f.waitFinished() == event);
            QVERIFY(event->succeeded());
            QVERIFY(event->existed());
            QVERIFY(!pathExists(f.path(name)));
            QVERIFY(f.ignore.hasBusyPath(f.path(name), PSync::BusyLocalDelete));
            QCOMPARE(event->activityEntries().count(PeltoCommon::Owner(), PSync::DeletedFiles), qint64(name == "a.txt"));
            QCOMPARE(event->activityEntries().count(PeltoCommon::Owner(), PSync::DeletedFolders), qint64(name == "Docs"));
        }
        QVERIFY(!f.row(QStringLiteral("a.txt")).isValid());
        QVERIFY(!f.row(QStringLiteral("Docs/b.txt")).isValid());
        QVERIFY(!f.row(QStringLiteral("Docs/Sub/c.txt")).isValid());
        QVERIFY(!f.cache()->hasFolder(f.path(QStringLiteral("Docs"))));
        QVERIFY(!f.cache()->hasFolder(f.path(QStringLiteral("Docs/Sub"))));
        QVERIFY(!f.db.getFolderByLocalPath(f.path(QStringLiteral("Docs/Sub"))).isValid());
        QCOMPARE(f.blocks(), QStringList());

        QString error;
        const QStringList listed = desktopTrashListing(home, &error);
        if (listed.isEmpty() && !error.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the trash cannot be listed here: ") + error));
        QCOMPARE(listed, (QStringList{f.path(QStringLiteral("Docs")), f.path(QStringLiteral("a.txt"))}));
    }

    // The sync folder itself is never deleted, however the service names it; the event
    // completes as done without a block.
    void theSyncFolderIsNeverDeleted_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::newRow("the remote root") << eventtest::kRemoteRoot;
        QTest::newRow("with a trailing slash") << eventtest::kRemoteRoot + QLatin1Char('/');
    }
    void theSyncFolderIsNeverDeleted()
    {
        QFETCH(QString, remote);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        Platform::FakeSyncFolderPlatform *trash = f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("a.txt")}));
        plog::Capture log;
        auto *event = new PSync::PDeletePathEvent(QUuid(), remote);
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QVERIFY(log.contains(QStringLiteral("Invalid dp %1").arg(f.root())));
        QCOMPARE(trash->trashed(), QStringList());
        QVERIFY(isDir(f.root()));
        QVERIFY(f.row(QStringLiteral("a.txt")).isValid());
        QCOMPARE(f.blocks(), QStringList());
    }

    // An item on disk that the database does not hold under exactly its path is not this
    // event's: a twin in another letter case, or an item never synchronised. The queue skips
    // the event; nothing goes to the trash and the other spelling keeps its row.
    void anItemHeldUnderAnotherSpellingIsSkipped_data()
    {
        QTest::addColumn<QString>("known");
        QTest::addColumn<QString>("onDisk");
        QTest::addColumn<bool>("folder");
        QTest::newRow("file in another letter case") << "A.txt" << "a.txt" << false;
        QTest::newRow("folder in another letter case") << "Docs" << "docs" << true;
        QTest::newRow("file never synchronised") << "" << "new.txt" << false;
    }
    void anItemHeldUnderAnotherSpellingIsSkipped()
    {
        QFETCH(QString, known);
        QFETCH(QString, onDisk);
        QFETCH(bool, folder);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        Platform::FakeSyncFolderPlatform *trash = f.fakeTrash();
        if (!known.isEmpty())
            QVERIFY(f.addKnownFiles({folder ? known + QStringLiteral("/x.txt") : known}));
        QVERIFY(folder ? QDir().mkpath(f.path(onDisk)) : f.write(onDisk));
        plog::Capture log;
        auto *event = new PSync::PDeletePathEvent(QUuid::createUuid(), f.remote(onDisk));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(!event->isStarted());
        QVERIFY(log.contains(QStringLiteral("This was not what was supposed to be deleted.")));
        QVERIFY(pathExists(f.path(onDisk)));
        QCOMPARE(trash->trashed(), QStringList());
        if (!known.isEmpty() && !folder)
            QVERIFY(f.row(known).isValid());
        if (folder)
            QVERIFY(f.cache()->hasFolder(f.path(known)));
    }

    // An item already gone locally only loses its rows: a file row, or a cached folder with
    // everything below it. No activity, no block, success.
    void anItemAlreadyGoneLosesItsRows()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("gone.txt"), QStringLiteral("Old/Inner/x.txt")}));
        QVERIFY(QFile::remove(f.path(QStringLiteral("gone.txt"))));
        QVERIFY(QDir(f.path(QStringLiteral("Old"))).removeRecursively());
        for (const QString &name : {QStringLiteral("gone.txt"), QStringLiteral("Old")}) {
            auto *event = new PSync::PDeletePathEvent(QUuid::createUuid(), f.remote(name));
            f.queue->addEvent(event);
            QVERIFY(f.waitFinished() == event);
            QVERIFY(event->succeeded());
            QVERIFY(!event->existed());
            QCOMPARE(event->isFolder(), name == "Old");
            QVERIFY(event->activityEntries().isEmpty());
        }
        QVERIFY(!f.row(QStringLiteral("gone.txt")).isValid());
        QVERIFY(!f.row(QStringLiteral("Old/Inner/x.txt")).isValid());
        QVERIFY(!f.cache()->hasFolder(f.path(QStringLiteral("Old"))));
        QVERIFY(!f.cache()->hasFolder(f.path(QStringLiteral("Old/Inner"))));
        QCOMPARE(f.blocks(), QStringList());
    }

    // A trash that refuses: the event still succeeds, the item stays, and a delete block of
    // its kind (1 file, 2 folder) holds it; once the trash takes it, the block index's retry
    // (its tick) deletes it and the block goes.
    void aRefusedTrashBecomesABlockThatIsRetried_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }
    void aRefusedTrashBecomesABlockThatIsRetried()
    {
        QFETCH(bool, folder);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString name = folder ? QStringLiteral("Keep") : QStringLiteral("keep.txt");
        QVERIFY(f.addKnownFiles({folder ? name + QStringLiteral("/x.txt") : name}));
        f.fakeTrash()->refuseTrash(f.path(name));
        auto *event = new PSync::PDeletePathEvent(QUuid::createUuid(), f.remote(name));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QVERIFY(event->activityEntries().isEmpty());
        QVERIFY(pathExists(f.path(name)));
        const int type = folder ? PSync::BlockedDeleteFolder : PSync::BlockedDeleteFile;
        QCOMPARE(f.blocks(), QStringList{QStringLiteral("%1 %2").arg(type).arg(f.path(name))});

        // A trash that takes it now.
        f.platformInstalled.reset();
        f.platform.reset();
        Platform::FakeSyncFolderPlatform *trash = f.fakeTrash();
        f.nowSecs += 3600;
        f.elapsedMs += 3600 * 1000;
        PSync::BlockIndex::instance()->tick();
        QVERIFY(!pathExists(f.path(name)));
        QCOMPARE(trash->trashed(), QStringList{f.path(name)});
        QCOMPARE(f.blocks(), QStringList());
    }

    // A shared folder that is deleted loses its share (it held the share's dotfile); shares
    // inside a deleted folder lose theirs one by one; a share elsewhere stays.
    void sharesGoWithTheirFolder()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("Team/a.txt"), QStringLiteral("Docs/A/b.txt"), QStringLiteral("Docs/B/C/c.txt"),
                            QStringLiteral("Other/d.txt")}));
        for (const QString &name : {QStringLiteral("Team"), QStringLiteral("Docs/A"), QStringLiteral("Docs/B/C"),
                                    QStringLiteral("Other")}) {
            QVERIFY(f.shares.addShare(PSync::SharedFolder(QStringLiteral("s-") + name, f.path(name), f.remote(name),
                                                          QStringLiteral("bob"), {QStringLiteral("anna")})));
            QVERIFY(PSync::hasShareDotfile(f.path(name)));
        }
        for (const QString &name : {QStringLiteral("Team"), QStringLiteral("Docs")}) {
            auto *event = new PSync::PDeletePathEvent(deleteNotification(f.remote(name), QStringLiteral("bob")));
            f.queue->addEvent(event);
            QVERIFY(f.waitFinished() == event);
            QVERIFY(event->succeeded());
            QCOMPARE(event->activityEntries().count(event->owner(), PSync::DeletedFolders), qint64(1));
            QCOMPARE(event->owner().toString(), deleteNotification(QString(), QStringLiteral("bob")).owner().toString());
        }
        QVERIFY(!f.shares.isSharedPath(f.path(QStringLiteral("Team"))));
        QVERIFY(!f.shares.isSharedPath(f.path(QStringLiteral("Docs/A"))));
        QVERIFY(!f.shares.isSharedPath(f.path(QStringLiteral("Docs/B/C"))));
        QVERIFY(f.shares.isSharedPath(f.path(QStringLiteral("Other"))));
        QCOMPARE(f.shares.shareCount(), 1);
    }

    // The confirm events' below test: a root ending in "/" is a case-sensitive prefix, any
    // other root needs "/" after it and ignores letter case; never the root itself.
    void isBelowPath_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("below");
        QTest::newRow("child") << "/S/a" << "/S/a/b" << true;
        QTest::newRow("other letter case") << "/S/a" << "/S/A/b" << true;
        QTest::newRow("sibling with a longer name") << "/S/a" << "/S/ab" << false;
        QTest::newRow("itself") << "/S/a" << "/S/a" << false;
        QTest::newRow("slash root, child") << "/S/a/" << "/S/a/b" << true;
        QTest::newRow("slash root, other case") << "/S/a/" << "/S/A/b" << false;
        QTest::newRow("longer root") << "/S/a/b/c" << "/S/a/b" << false;
    }
    void isBelowPath()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, below);
        QCOMPARE(PSync::PDeletePathEvent::isBelowPath(root, path), below);
    }

    // A local delete of a known file or cached folder asks the service (dl or dlDir) with the
    // remote path busy (kind 2). Confirmed: the row, or the folder with every folder and row
    // below it, goes. Refused: all stays and the event fails.
    void localDeleteAppliesTheAnswer_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("file") << false << true;
        QTest::newRow("file refused") << false << false;
        QTest::newRow("folder") << true << true;
        QTest::newRow("folder refused") << true << false;
    }
    void localDeleteAppliesTheAnswer()
    {
        QFETCH(bool, folder);
        QFETCH(bool, accepted);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.addKnownFiles({QStringLiteral("a.txt"), QStringLiteral("Docs/b.txt"), QStringLiteral("Docs/Sub/c.txt")}));
        const QString name = folder ? QStringLiteral("Docs") : QStringLiteral("a.txt");
        QVERIFY(folder ? QDir(f.path(name)).removeRecursively() : QFile::remove(f.path(name)));
        if (!accepted)
            f.requests->refuse(f.remote(name));
        plog::Capture log;
        auto *event = new PSync::PLocalDeleteEvent(f.path(name));
        QCOMPARE(event->description(), QStringLiteral("LDEL : %1").arg(f.path(name)));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(f.requests->calls.lines(),
                 QStringList{QStringLiteral("%1 %2").arg(folder ? "dlDir" : "dl", f.remote(name))});
        QVERIFY(f.ignore.hasBusyPath(f.remote(name), PSync::BusyRemoteDelete));
        QCOMPARE(event->succeeded(), accepted);
        if (!accepted)
            QVERIFY(log.contains(QStringLiteral("Failed to delete folder remotely... %1").arg(f.path(name))));
        if (folder) {
            for (const QString &below : {QStringLiteral("Docs"), QStringLiteral("Docs/Sub")})
                QCOMPARE(f.cache()->hasFolder(f.path(below)), !accepted);
            QCOMPARE(f.db.getFolderByLocalPath(f.path(QStringLiteral("Docs/Sub"))).isValid(), !accepted);
            QCOMPARE(f.row(QStringLiteral("Docs/Sub/c.txt")).isValid(), !accepted);
        } else {
            QCOMPARE(f.row(name).isValid(), !accepted);
        }
        QVERIFY(f.row(folder ? QStringLiteral("a.txt") : QStringLiteral("Docs/b.txt")).isValid());
    }

    // When a local delete sends nothing: a path back (not black-listed) before its turn is
    // skipped by the queue and fails; one back after start succeeds without a request, as
    // does a path the database never knew; the sync folder itself is never deleted on the
    // service. A black-listed path that still exists is deleted on the service all the same.
    void localDeleteSendsOnlyWhatWasSynchronised()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.addKnownFiles({QStringLiteral("back.txt"), QStringLiteral("later.txt"), QStringLiteral("draft.tmp")}));

        auto *event = new PSync::PLocalDeleteEvent(f.path(QStringLiteral("back.txt")));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(!event->isStarted());
        QVERIFY(!event->succeeded());

        // Started, then back before its work runs.
        QVERIFY(QFile::remove(f.path(QStringLiteral("later.txt"))));
        auto started = std::make_unique<PSync::PLocalDeleteEvent>(f.path(QStringLiteral("later.txt")));
        started->loadContext(*PSync::eventContext());
        QSignalSpy completed(started.get(), &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(started->start());
        QVERIFY(f.write(QStringLiteral("later.txt")));
        QVERIFY(completed.wait(5000));
        QVERIFY(started->succeeded());

        for (const QString &path : {f.path(QStringLiteral("never.txt")), f.root()}) {
            event = new PSync::PLocalDeleteEvent(path);
            f.queue->addEvent(event);
            QVERIFY(f.waitFinished() == event);
            QCOMPARE(event->succeeded(), path != f.root());
        }
        QCOMPARE(f.requests->calls.lines(), QStringList());
        QVERIFY(f.row(QStringLiteral("back.txt")).isValid());

        // Still on disk, but black-listed.
        QVERIFY(f.blackList.isBlacklisted(f.path(QStringLiteral("draft.tmp"))));
        event = new PSync::PLocalDeleteEvent(f.path(QStringLiteral("draft.tmp")));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(f.requests->calls.lines(), QStringList{QStringLiteral("dl %1").arg(f.remote(QStringLiteral("draft.tmp")))});
        QVERIFY(!f.row(QStringLiteral("draft.tmp")).isValid());
    }

    // The confirm's question whether a path lies under a queued local delete: at or below
    // it, letter case and name bounds count.
    void isUnderDeletedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("under");
        QTest::newRow("itself") << "S/a" << true;
        QTest::newRow("below") << "S/a/b" << true;
        QTest::newRow("a sibling whose name starts alike") << "S/ab" << false;
        QTest::newRow("another letter case") << "S/A/b" << false;
        QTest::newRow("the parent") << "S" << false;
    }
    void isUnderDeletedPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, under);
        const QString root = QStringLiteral("/tmp/Sync Root/");
        const PSync::PLocalDeleteEvent event(root + QStringLiteral("S/a"));
        QCOMPARE(event.isUnderDeletedPath(root + path), under);
    }

    // The client answers every delete it was sent: an answer to another request leaves the
    // event waiting for its own.
    void aLocalDeleteTakesOnlyItsOwnAnswer()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.addKnownFiles({QStringLiteral("mine.txt"), QStringLiteral("other.txt")}));
        QVERIFY(QFile::remove(f.path(QStringLiteral("mine.txt"))));
        f.requests->holdPath(f.remote(QStringLiteral("mine.txt")));
        auto *event = new PSync::PLocalDeleteEvent(f.path(QStringLiteral("mine.txt")));
        f.queue->addEvent(event);
        QTRY_COMPARE(f.requests->calls.lines().size(), 1);
        // Both answers come in this order from the client's thread.
        f.requests->sendDeleted(
            PSync::PSyncDeleteRequest{f.path(QStringLiteral("other.txt")), f.remote(QStringLiteral("other.txt")), false},
            true);
        f.requests->release(f.remote(QStringLiteral("mine.txt")), true);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QVERIFY(!f.row(QStringLiteral("mine.txt")).isValid());
        QVERIFY(f.row(QStringLiteral("other.txt")).isValid());
    }
};

QTEST_GUILESS_MAIN(DeleteEventsTest)
#include "deleteevents.moc"
