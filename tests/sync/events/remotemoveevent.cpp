// The move event (a rename or move made on the service) on a real sync folder and database:
// a file rename that never overwrites, folders renamed in place or moved by the folder mover
// (and blocked when it leaves files behind), the missing-path outcomes, the rows, cache and
// shares that follow, the echo of the client's own rename, and the cover questions the
// confirm event asks.
#include "eventfixture.h"

#include "pmoveevent.h"
#include "sharedfolder.h"

#include "pnotification.h"

#include "syncfilesystem.h"

#include "log/plog.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

PNote::PNotification moveNotification(const QString &from, const QString &to, const QString &actor = QString())
{
    return PNote::PNotification(PNote::PathEvent, PNote::FileMoved, PeltoCommon::PUuid(QUuid::createUuid().toString()),
                                eventtest::kUser, actor, from, to);
}

PSync::PMoveEvent *runMove(eventtest::Fixture &f, const QString &from, const QString &to)
{
    auto *event = new PSync::PMoveEvent(moveNotification(f.remote(from), f.remote(to), QStringLiteral("bob")));
    f.queue->addEvent(event);
    return f.waitFinished() == event ? event : nullptr;
}

}

class RemoteMoveEventTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // A file renamed or moved on the service: on disk too, with both paths busy; its row
    // follows (local, remote and relative path, the folder it is in now) and one rename is
    // counted for the notification's actor. The echo of a rename this client made itself
    // (the row already at the target) ends as done.
    void aFileFollowsTheService_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("rename") << "a.txt" << "b.txt";
        QTest::newRow("letter case only") << "a.txt" << "A.txt";
        QTest::newRow("into another folder") << "a.txt" << "Docs/Deeper/a.txt";
    }
    void aFileFollowsTheService()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({from, QStringLiteral("Docs/Deeper/other.txt")}));
        auto *event = new PSync::PMoveEvent(moveNotification(f.remote(from), f.remote(to), QStringLiteral("bob")));
        QCOMPARE(event->description(), QStringLiteral("Move %1 > %2").arg(f.remote(from), f.remote(to)));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QVERIFY(!pathExists(f.path(from)) || from.compare(to, Qt::CaseInsensitive) == 0);
        QCOMPARE(eventtest::md5Of(f.path(to)), QCryptographicHash::hash("content", QCryptographicHash::Md5).toHex());
        QCOMPARE(f.ignore.busyMoveCount(), 1);
        const PSync::PSyncFile record = f.row(to);
        QVERIFY(record.isValid());
        QCOMPARE(record.localPath, f.path(to));
        QCOMPARE(record.remotePath, f.remote(to));
        QCOMPARE(record.relativePath, QLatin1Char('/') + to);
        QCOMPARE(record.folderId, f.cache()->parentFolderIdForFile(f.path(to)));
        QVERIFY(!f.row(from).isValid());
        QCOMPARE(event->activityEntries().count(event->activityEntries().owners().value(0), PSync::RenamedFiles), qint64(1));

        // The client's own rename coming back: the source is on disk no more under a row.
        plog::Capture log;
        QVERIFY(f.write(from, "again"));
        event = runMove(f, from, to);
        QVERIFY(event);
        QVERIFY(event->succeeded());
        QVERIFY(log.contains(QStringLiteral("Ignoring probable local rename event that cycled back")));
        QVERIFY(pathExists(f.path(from)));
    }

    // A file is never moved onto what lies at the target: the rename fails, the target's
    // bytes stay, and the event fails (so a confirm follows). A source without a row and
    // without one at the target is not the event's either.
    void aFileRenameNeverOverwrites()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("a.txt")}));
        QVERIFY(f.write(QStringLiteral("taken.txt"), "the user's own"));
        plog::Capture log;
        PSync::PMoveEvent *event = runMove(f, QStringLiteral("a.txt"), QStringLiteral("taken.txt"));
        QVERIFY(event);
        QVERIFY(!event->succeeded());
        QVERIFY(log.contains(QStringLiteral("Error renaming %1 %2").arg(f.path("a.txt"), f.path("taken.txt"))));
        QCOMPARE(eventtest::md5Of(f.path(QStringLiteral("taken.txt"))),
                 QCryptographicHash::hash("the user's own", QCryptographicHash::Md5).toHex());
        QVERIFY(pathExists(f.path(QStringLiteral("a.txt"))));
        QVERIFY(f.row(QStringLiteral("a.txt")).isValid());
        QVERIFY(event->activityEntries().isEmpty());

        QVERIFY(f.write(QStringLiteral("stray.txt")));
        event = runMove(f, QStringLiteral("stray.txt"), QStringLiteral("elsewhere.txt"));
        QVERIFY(event && !event->succeeded());
        QVERIFY(log.contains(QStringLiteral("Invalid local ALREADY RENAMED file in remote_rename_event")));
        QVERIFY(pathExists(f.path(QStringLiteral("stray.txt"))));
    }

    // Missing paths: both gone is done (nothing to do), the target alone present fails.
    void missingPaths_data()
    {
        QTest::addColumn<bool>("targetPresent");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("both missing") << false << true;
        QTest::newRow("target present, source missing") << true << false;
    }
    void missingPaths()
    {
        QFETCH(bool, targetPresent);
        QFETCH(bool, succeeded);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        if (targetPresent)
            QVERIFY(f.write(QStringLiteral("new.txt")));
        PSync::PMoveEvent *event = runMove(f, QStringLiteral("old.txt"), QStringLiteral("new.txt"));
        QVERIFY(event);
        QCOMPARE(event->succeeded(), succeeded);
        QCOMPARE(pathExists(f.path(QStringLiteral("new.txt"))), targetPresent);
    }

    // A folder renamed within its parent is renamed in place; one moved to another parent,
    // or whose rename in place fails (the name is taken), goes through the folder mover,
    // file by file. Either way the cache follows (folders below too) and one moved folder is
    // counted; the rows below keep their content.
    void foldersRenamedOrMoved_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("takenByAnEmptyFolder");
        QTest::addColumn<bool>("byTheMover");
        QTest::newRow("renamed in place") << "Papers" << false << false;
        QTest::newRow("letter case only") << "docs" << false << false;
        QTest::newRow("moved to another parent") << "Archive/Docs" << false << true;
        QTest::newRow("rename in place fails") << "Papers" << true << true;
    }
    void foldersRenamedOrMoved()
    {
        QFETCH(QString, to);
        QFETCH(bool, takenByAnEmptyFolder);
        QFETCH(bool, byTheMover);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/Sub/b.txt")}));
        QVERIFY(QDir().mkpath(f.path(QStringLiteral("Archive"))));
        if (takenByAnEmptyFolder)
            QVERIFY(QDir().mkpath(f.path(to)));
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(f.path(QStringLiteral("Docs/a.txt"))).constData(), &before), 0);
        plog::Capture log;
        PSync::PMoveEvent *event = runMove(f, QStringLiteral("Docs"), to);
        QVERIFY(event);
        QVERIFY(event->succeeded());
        QCOMPARE(log.contains(QStringLiteral("Moved ")) && log.contains(QStringLiteral(" bytes for move of ")), byTheMover);
        QVERIFY(!pathExists(f.path(QStringLiteral("Docs"))) || to.compare(QStringLiteral("Docs"), Qt::CaseInsensitive) == 0);
        QCOMPARE(eventtest::md5Of(f.path(to + QStringLiteral("/Sub/b.txt"))),
                 QCryptographicHash::hash("content", QCryptographicHash::Md5).toHex());
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(f.path(to + QStringLiteral("/a.txt"))).constData(), &after), 0);
        // Renamed in place, the files are the same inodes.
        QCOMPARE(after.st_ino == before.st_ino, !byTheMover);
        QVERIFY(f.cache()->hasFolder(f.path(to)));
        QVERIFY(f.cache()->hasFolder(f.path(to + QStringLiteral("/Sub"))));
        QCOMPARE(f.cache()->getFolder(f.path(to + QStringLiteral("/Sub"))).remotePath, f.remote(to + QStringLiteral("/Sub")));
        if (to.compare(QStringLiteral("Docs"), Qt::CaseInsensitive) != 0)
            QVERIFY(!f.cache()->hasFolder(f.path(QStringLiteral("Docs/Sub"))));
        QCOMPARE(event->activityEntries().count(event->activityEntries().owners().value(0), PSync::MovedFolders), qint64(1));
        QCOMPARE(f.blocks(), QStringList());
    }

    // A tree move that leaves files behind (a folder stands where one file goes) fails and
    // blocks the source with a folder-delete block; the cache stays where it was, and the
    // file left behind keeps its place.
    void aTreeMoveLeavingFilesBehindBlocksTheSource()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/stuck.txt")}));
        QVERIFY(QDir().mkpath(f.path(QStringLiteral("Archive/Docs/stuck.txt/in the way"))));
        // The block's first try to delete what stayed behind finds the trash refusing.
        f.platform->refuseTrash(f.path(QStringLiteral("Docs")));
        plog::Capture log;
        PSync::PMoveEvent *event = runMove(f, QStringLiteral("Docs"), QStringLiteral("Archive/Docs"));
        QVERIFY(event);
        QVERIFY(!event->succeeded());
        QVERIFY(log.contains(QStringLiteral("Unable to move the entire folder")));
        QVERIFY(log.contains(QStringLiteral("Failed was  Files 1 / 2 Folders")));
        QCOMPARE(f.platform->trashed(), QStringList{f.path(QStringLiteral("Docs/a.txt"))});
        QCOMPARE(f.blocks(), QStringList{QStringLiteral("%1 %2").arg(int(PSync::BlockedDeleteFolder)).arg(f.path("Docs"))});
        QVERIFY(f.cache()->hasFolder(f.path(QStringLiteral("Docs"))));
        QVERIFY(pathExists(f.path(QStringLiteral("Docs/stuck.txt"))));
        QVERIFY(pathExists(f.path(QStringLiteral("Archive/Docs/a.txt"))));
        QVERIFY(event->activityEntries().isEmpty());
    }

    // A tree move onto a folder that cannot be made: the destination's place is a file.
    // Nothing moves, the user's file stays, the event fails.
    void aTreeMoveOntoAFileMovesNothing()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("Docs/a.txt")}));
        QVERIFY(f.write(QStringLiteral("Archive"), "a file"));
        plog::Capture log;
        PSync::PMoveEvent *event = runMove(f, QStringLiteral("Docs"), QStringLiteral("Archive/Docs"));
        QVERIFY(event);
        QVERIFY(!event->succeeded());
        QVERIFY(log.contains(QStringLiteral("Unable to create destination for move")));
        QCOMPARE(eventtest::md5Of(f.path(QStringLiteral("Archive"))), QCryptographicHash::hash("a file", QCryptographicHash::Md5).toHex());
        QVERIFY(pathExists(f.path(QStringLiteral("Docs/a.txt"))));
    }

    // Shares follow a moved folder: the folder itself when shared, and a shared folder two
    // levels below it, named by putting the new path in place of the old.
    void sharesFollowAMovedFolder()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("Docs/Team/Inner/x.txt"), QStringLiteral("Crew/y.txt")}));
        for (const QString &name : {QStringLiteral("Docs/Team/Inner"), QStringLiteral("Crew")})
            QVERIFY(f.shares.addShare(PSync::SharedFolder(QStringLiteral("s-") + name, f.path(name), f.remote(name),
                                                          QStringLiteral("bob"), {QStringLiteral("anna")})));
        QVERIFY(runMove(f, QStringLiteral("Docs"), QStringLiteral("Papers")));
        QVERIFY(f.shares.isSharedPath(f.path(QStringLiteral("Papers/Team/Inner"))));
        QVERIFY(!f.shares.isSharedPath(f.path(QStringLiteral("Docs/Team/Inner"))));
        QVERIFY(f.cache()->hasFolder(f.path(QStringLiteral("Papers/Team/Inner"))));
        QVERIFY(runMove(f, QStringLiteral("Crew"), QStringLiteral("Papers/Crew")));
        QVERIFY(f.shares.isSharedPath(f.path(QStringLiteral("Papers/Crew"))));
        QVERIFY(!f.shares.isSharedPath(f.path(QStringLiteral("Crew"))));
    }

    // An event made from two paths (by the confirm) has no uuid and counts for no owner.
    void anEventFromTwoPaths()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(f.addKnownFiles({QStringLiteral("a.txt")}));
        auto *event = new PSync::PMoveEvent(f.remote(QStringLiteral("a.txt")), f.remote(QStringLiteral("b.txt")));
        QCOMPARE(event->uuid(), QUuid());
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(event->activityEntries().count(PeltoCommon::Owner(), PSync::RenamedFiles), qint64(1));
        QVERIFY(f.row(QStringLiteral("b.txt")).isValid());
    }

    // The confirm's cover questions: a given move inside this one (coversMove), this one
    // inside a given move (isCoveredByMove); strictly below, letter case aside.
    void coverQuestions_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("covers");
        QTest::addColumn<bool>("coveredBy");
        QTest::newRow("inside") << "/u/S/a/x" << "/u/S/b/x" << true << false;
        QTest::newRow("inside, other letter case") << "/u/S/A/x" << "/u/S/B/x" << true << false;
        QTest::newRow("the same move") << "/u/S/a" << "/u/S/b" << false << false;
        QTest::newRow("around it") << "/u" << "/u/S" << false << true;
        QTest::newRow("around it, other letter case") << "/U" << "/u/s" << false << true;
        QTest::newRow("source inside, target elsewhere") << "/u/S/a/x" << "/u/S/c/x" << false << false;
        QTest::newRow("a sibling whose name starts alike") << "/u/S/ab/x" << "/u/S/bb/x" << false << false;
    }
    void coverQuestions()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, covers);
        QFETCH(bool, coveredBy);
        const PSync::PMoveEvent event(QStringLiteral("/u/S/a"), QStringLiteral("/u/S/b"));
        QCOMPARE(event.coversMove(source, target), covers);
        QCOMPARE(event.isCoveredByMove(source, target), coveredBy);
    }
};

QTEST_GUILESS_MAIN(RemoteMoveEventTest)
#include "remotemoveevent.moc"
