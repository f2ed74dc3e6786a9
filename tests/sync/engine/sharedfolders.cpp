// The shared-folder registry on a real sync folder (rows, dotfiles, announcements, moves, the
// stripping retry, shares outside the sync root), the held deletes and the share filter with
// a fake clock, and the clear-share event against a scripted request client and against the
// local service through the sync request client.
#include "syncfolderfixture.h"

#include "appstatefixture.h"
#include "localservice.h"
#include "servicefixture.h"

#include "pclearshareevent.h"
#include "plocalevents.h"
#include "psynceventqueue.h"
#include "psyncpftp.h"
#include "shareeventfilter.h"

#include "notificationcenter.h"
#include "ptokenstore.h"
#include "requestidentity.h"

#include "log/plog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>

using PFSEvents::PFilesystemEvent;
using PSync::SharedFolder;
using PSync::SharedFolderManager;
using syncfoldertest::Fixture;
using syncfoldertest::localPaths;

namespace {

// Plays the sync request client's share calls and deletes: records each request and
// answers when told.
class FakeRequests : public QObject
{
    Q_OBJECT
public:
    QList<PSync::PSyncClearShareRequest> requests;
    QList<PSync::PSyncDeleteRequest> deletes;

    void answer(bool succeeded)
    {
        PSync::PSyncClearShareRequest request = requests.last();
        request.succeeded = succeeded;
        emit shareLeaveCompleted(request);
    }
    void answerDelete(bool succeeded) { emit deletedPath(deletes.last(), succeeded); }

signals:
    void shareLeaveCompleted(PSync::PSyncClearShareRequest request);
    void deletedPath(PSync::PSyncDeleteRequest request, bool succeeded);

public slots:
    void ClearShare(PSync::PSyncClearShareRequest request) { requests.append(request); }
    void deletePath(PSync::PSyncDeleteRequest request) { deletes.append(request); }
};

// The queue's events as "description" lines, the running one first.
QStringList eventLines(const PSync::PSyncEventQueue &queue)
{
    QStringList lines;
    if (queue.currentEvent())
        lines.append(queue.currentEvent()->description());
    for (const PSync::PAbstractEvent *event : queue.queuedEvents())
        lines.append(event->description());
    return lines;
}

SharedFolderSet setOf(std::initializer_list<SharedFolder> shares)
{
    return SharedFolderSet(shares);
}

}

class SharedFoldersTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;
    std::unique_ptr<SharedFolderManager> manager;
    std::unique_ptr<PSync::PSyncEventQueue> queue;
    std::unique_ptr<plog::Capture> log;
    // Started by the first test that needs it, for the rest of the run.
    std::unique_ptr<LocalService> service;

    bool startService()
    {
        if (service)
            return true;
        return ServiceFixture::startWithAccount(service, syncfoldertest::kUser, QStringLiteral("secret"))
            && service->createAccount(QStringLiteral("bob"), QStringLiteral("bobs"));
    }

    // A share the service holds: the owner's folder and the share over it.
    bool serviceShare(const QString &id, const QString &owner, const QString &name, const QStringList &members)
    {
        const QJsonObject folder{{"device", "Dev"}, {"mountpoint", "Sync"}, {"path", name}, {"folder", true}};
        QJsonDocument reply;
        return service->addFiles(owner, QJsonArray{folder})
            && service->adminJson("POST", QStringLiteral("/admin/shares"),
                                  QJsonObject{{"owner", owner},
                                              {"path", QStringLiteral("/%1/Dev/Sync/%2").arg(owner, name)},
                                              {"members", QJsonArray::fromStringList(members)},
                                              {"uuid", id}},
                                  &reply)
            == 200;
    }
    QJsonArray serviceShares()
    {
        QJsonDocument shares;
        return service->adminJson("GET", QStringLiteral("/admin/shares"), {}, &shares) == 200 ? shares.array()
                                                                                                : QJsonArray();
    }

    bool filter(int kind, const QString &relative)
    {
        return PSync::ShareEventFilter::filterLocalEvent(manager.get(), queue.get(),
                                                         PFilesystemEvent(kind, f->path(relative)), syncfoldertest::kUser);
    }

    // Registers shares with their folders, dotfiles and rows.
    bool addShares(std::initializer_list<SharedFolder> shares)
    {
        for (const SharedFolder &share : shares) {
            if (!manager->addShare(share)) {
                qWarning() << "could not add" << share.toString();
                return false;
            }
        }
        return true;
    }

    bool move(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(f->path(to)).path());
        return QDir().rename(f->path(from), f->path(to));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ServiceFixture::setUpProcess());
        testApplicationState();
        plog::setLevel(plog::Level::Trace);
        qRegisterMetaType<PFSEvents::PFilesystemEvent>("PFSEvents::PFilesystemEvent");
    }

    void cleanupTestCase()
    {
        service.reset();
    }

    void init()
    {
        f = std::make_unique<Fixture>();
        QVERIFY(f->setUp());
        manager = std::make_unique<SharedFolderManager>();
        f->attach(*manager);
        queue = std::make_unique<PSync::PSyncEventQueue>();
        log = std::make_unique<plog::Capture>();
    }

    void cleanup()
    {
        queue.reset();
        manager.reset();
        log.reset();
        f.reset();
    }

    // A new share gets its row, its folder, its dotfile in the byte form and one
    // announcement; a second share colliding by id, remote path or local path changes nothing.
    void addShareRegistersOnceAndRefusesCollisions_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::newRow("same id") << "s1" << "Other" << "Other";
        QTest::newRow("same remote path") << "s2" << "Other" << "Team";
        QTest::newRow("same local path") << "s2" << "Team" << "Other";
    }
    void addShareRegistersOnceAndRefusesCollisions()
    {
        QFETCH(QString, id);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QSignalSpy updates(manager.get(), &SharedFolderManager::SharesUpdated);
        const SharedFolder team = f->share(QStringLiteral("s1"), QStringLiteral("Team"));
        QVERIFY(manager->addShare(team));
        QCOMPARE(updates.count(), 1);
        QCOMPARE(localPaths(updates.last().at(0).value<SharedFolderSet>()), QStringList{team.localPath});
        QCOMPARE(Fixture::read(team.localPath + QStringLiteral("/.peltosky")), team.toByteArray());
        QCOMPARE(f->steps(), QStringList{QStringLiteral("folder ") + team.localPath});
        QCOMPARE(f->db.getShares().size(), 1);

        const SharedFolder clash(id, f->path(local), f->remote(remote), QStringLiteral("bob"), {});
        QVERIFY(!manager->addShare(clash));
        QVERIFY(log->contains(QStringLiteral("Unable to add share... %1").arg(clash.toString())));
        QCOMPARE(localPaths(manager->shares()), QStringList{team.localPath});
        QCOMPARE(manager->shareForPath(team.remotePath).shareId, QStringLiteral("s1"));
        QCOMPARE(updates.count(), 1);
    }

    // The server's set again: nothing added or removed, a stale dotfile (longer than the
    // form) rewritten to exactly the form, one announcement. An empty set removes every
    // share with its row and dotfile and announces the empty set.
    void updateSharesKeepsTheSameSetAndEmptiesOnAnEmptyOne()
    {
        const SharedFolder a = f->share(QStringLiteral("s1"), QStringLiteral("A"));
        const SharedFolder b = f->share(QStringLiteral("s2"), QStringLiteral("B"), QStringLiteral("anna"));
        QVERIFY(addShares({a, b}));
        const QString dotA = a.localPath + QStringLiteral("/.peltosky");
        SharedFolder stale = a;
        stale.shareId = QStringLiteral("an older and much longer share id");
        QVERIFY(Fixture::write(dotA, stale.toByteArray() + QByteArray(64, 'x')));
        f->clearSteps();

        QSignalSpy updates(manager.get(), &SharedFolderManager::SharesUpdated);
        QVERIFY(manager->updateShares(setOf({a, b})));
        QCOMPARE(updates.count(), 1);
        QCOMPARE(localPaths(updates.last().at(0).value<SharedFolderSet>()), (QStringList{a.localPath, b.localPath}));
        QCOMPARE(Fixture::read(dotA), a.toByteArray());
        QVERIFY(log->contains(QStringLiteral("Outdated dotfile")));
        QCOMPARE(f->steps(), QStringList());
        QCOMPARE(f->db.getShares().size(), 2);

        QVERIFY(manager->updateShares(SharedFolderSet()));
        QCOMPARE(updates.count(), 2);
        QVERIFY(updates.last().at(0).value<SharedFolderSet>().isEmpty());
        QCOMPARE(manager->shareCount(), 0);
        QCOMPARE(f->db.getShares().size(), 0);
        QVERIFY(!QFile::exists(dotA));
        QVERIFY(!QFile::exists(b.localPath + QStringLiteral("/.peltosky")));
        QCOMPARE(f->recycled.size(), 2);
    }

    // A share whose paths changed is one added and one removed share, and the new one is
    // prepared before the old one is stripped.
    void updateSharesAddsBeforeItRemoves()
    {
        const SharedFolder keep = f->share(QStringLiteral("s1"), QStringLiteral("Keep"));
        const SharedFolder old = f->share(QStringLiteral("s2"), QStringLiteral("Old"));
        QVERIFY(addShares({keep, old}));
        f->clearSteps();
        const SharedFolder renamed = f->share(QStringLiteral("s3"), QStringLiteral("New"));
        QVERIFY(manager->updateShares(setOf({keep, renamed})));
        QCOMPARE(f->steps(), (QStringList{QStringLiteral("folder ") + renamed.localPath,
                                              QStringLiteral("recycle ") + old.localPath + QStringLiteral("/.peltosky")}));
        QCOMPARE(localPaths(manager->shares()), (QStringList{keep.localPath, renamed.localPath}));
        QCOMPARE(Fixture::read(renamed.localPath + QStringLiteral("/.peltosky")), renamed.toByteArray());
    }

    // Share paths come from the service: one outside the sync root, the root itself, one
    // reaching out with "..", or a sibling folder whose name starts like the root, gets no
    // folder, dotfile, row or icon and stays out of the set.
    void shareOutsideTheSyncRootGetsNothing_data()
    {
        QTest::addColumn<QString>("local");
        QTest::newRow("elsewhere") << "%1/Elsewhere/Team";
        QTest::newRow("the root") << "%2";
        QTest::newRow("dot dot") << "%2/../Team";
        QTest::newRow("sibling") << "%2 2/Team";
        QTest::newRow("empty") << "";
    }
    void shareOutsideTheSyncRootGetsNothing()
    {
        QFETCH(QString, local);
        const QString path = local.arg(f->dir.path(), f->root());
        int icons = 0;
        SharedFolderManager::Hooks hooks = f->hooks();
        hooks.setSharedIcon = [&icons](const QString &) { return ++icons > 0; };
        manager->setHooks(hooks);
        const SharedFolder outside(QStringLiteral("x1"), path, f->remote(QStringLiteral("Team")), QStringLiteral("bob"), {});
        QVERIFY(!manager->addShare(outside));
        QVERIFY(manager->updateShares(setOf({outside})));
        QCOMPARE(manager->shareCount(), 0);
        QCOMPARE(f->steps(), QStringList());
        QCOMPARE(f->db.getShares().size(), 0);
        QCOMPARE(icons, 0);
        QVERIFY(path.isEmpty() || !QFile::exists(path + QStringLiteral("/.peltosky")));
        QVERIFY(!QFile::exists(f->dir.path() + QStringLiteral("/Elsewhere")));
    }

    // Moving a shared folder on disk and following its dotfile: the share takes the new
    // local path and the rebased remote path in the table, its row and its dotfile; a folder
    // that is not a share still answers true and announces.
    void moveSharedFolderFollowsTheDotfile()
    {
        const SharedFolder team = f->share(QStringLiteral("s1"), QStringLiteral("Team"));
        QVERIFY(addShares({team}));
        QVERIFY(move(QStringLiteral("Team"), QStringLiteral("Sub/Moved")));
        QSignalSpy updates(manager.get(), &SharedFolderManager::SharesUpdated);
        QString oldPath;
        QVERIFY(manager->moveSharedFolderFromDotfile(f->path(QStringLiteral("Sub/Moved")), oldPath));
        QCOMPARE(oldPath, team.localPath);
        const SharedFolder moved = manager->shareForPath(f->path(QStringLiteral("Sub/Moved")));
        QCOMPARE(moved.remotePath, f->remote(QStringLiteral("Sub/Moved")));
        QVERIFY(!manager->isSharedPath(team.localPath) && !manager->isSharedPath(team.remotePath));
        QCOMPARE(f->db.getShares().value(0).localPath, moved.localPath);
        QCOMPARE(Fixture::read(moved.localPath + QStringLiteral("/.peltosky")), moved.toByteArray());
        QCOMPARE(updates.count(), 1);

        QVERIFY(manager->moveSharedFolder(f->path(QStringLiteral("Nothing")), f->path(QStringLiteral("Else"))));
        QCOMPARE(updates.count(), 2);
        QString none;
        QVERIFY(!manager->moveSharedFolderFromDotfile(f->path(QStringLiteral("Sub")), none));
        QVERIFY(log->contains(QStringLiteral("Cannot move folder that doesn't have a dotfile")));
    }

    // A folder whose dotfile cannot go to the recycle bin is retried at every clear tick
    // while local changes keep coming, and given up at the first failing tick after the
    // quiet clock passed 1000 ms, with the attempts counted; one that clears later is done.
    void failedStripIsRetriedUntilTheQuietClockPasses()
    {
        const SharedFolder a = f->share(QStringLiteral("s1"), QStringLiteral("A"));
        const SharedFolder b = f->share(QStringLiteral("s2"), QStringLiteral("B"));
        QVERIFY(addShares({a, b}));
        bool bStuck = true;
        f->refuses = [&](const QString &item) { return item.startsWith(a.localPath + '/') || bStuck; };
        QVERIFY(manager->clearShare(a));
        QVERIFY(manager->clearShare(b));
        QCOMPARE(manager->pendingDotfileClears(), 2);

        f->now += 400;
        manager->timeout_delayed_clear_dotfile();
        f->now += 500;
        manager->restartQuietClock();
        f->now += 900;
        manager->timeout_delayed_clear_dotfile();
        QCOMPARE(manager->pendingDotfileClears(), 2);
        QVERIFY(!log->contains(QStringLiteral("Abandoning")));

        bStuck = false;
        f->now += 101;
        manager->timeout_delayed_clear_dotfile();
        QCOMPARE(manager->pendingDotfileClears(), 0);
        QVERIFY(log->contains(QStringLiteral("Abandoning attempt to clear folder after 3 attempts %1").arg(a.localPath)));
        QVERIFY(!QFile::exists(b.localPath + QStringLiteral("/.peltosky")));
        QVERIFY(QFile::exists(a.localPath + QStringLiteral("/.peltosky")));
    }

    // The walk starts at the path itself, stops at the root (given with or without "/")
    // and never leaves it.
    void findShareRootAboveStaysInsideTheRoot()
    {
        const SharedFolder team = f->share(QStringLiteral("s1"), QStringLiteral("Team"));
        QVERIFY(addShares({team}));
        QVERIFY(QDir().mkpath(f->path(QStringLiteral("Team/x/y"))));
        QVERIFY(QDir().mkpath(f->path(QStringLiteral("Plain/x"))));
        QVERIFY(Fixture::write(f->dir.path() + QStringLiteral("/.peltosky"), team.toByteArray()));
        QVERIFY(Fixture::write(f->root() + QStringLiteral("/.peltosky"), team.toByteArray()));
        QString found;
        QVERIFY(SharedFolderManager::findShareRootAbove(f->path(QStringLiteral("Team/x/y")), found));
        QCOMPARE(found, team.localPath);
        QVERIFY(SharedFolderManager::findShareRootAbove(team.localPath + QLatin1Char('/'), found));
        QCOMPARE(found, team.localPath);
        // The dotfiles in the root and above it are never reached.
        QVERIFY(!SharedFolderManager::findShareRootAbove(f->path(QStringLiteral("Plain/x")), found));
        QVERIFY(!SharedFolderManager::findShareRootAbove(f->root() + QLatin1Char('/'), found));
        QVERIFY(!SharedFolderManager::findShareRootAbove(f->dir.path(), found));
    }

    // A shared folder deleted and back elsewhere with its dotfile within two seconds is a
    // local move: the held delete is cancelled, no tray message, nothing handed back.
    void deletedAndBackWithinTwoSecondsIsAMove()
    {
        QVERIFY(addShares({f->share(QStringLiteral("s1"), QStringLiteral("Team"))}));
        QSignalSpy delayed(manager.get(), &SharedFolderManager::DelayedEvent);
        QVERIFY(move(QStringLiteral("Team"), QStringLiteral("Moved")));
        QVERIFY(filter(PFilesystemEvent::PathDeleted, QStringLiteral("Team")));
        QCOMPARE(manager->pendingShareDeleteCount(), 1);
        f->now += 1500;
        QVERIFY(filter(PFilesystemEvent::FolderAdded, QStringLiteral("Moved")));
        QCOMPARE(manager->pendingShareDeleteCount(), 0);
        QCOMPARE(eventLines(*queue), QStringList{QStringLiteral("Local Move %1 >> %2")
                                                     .arg(f->path(QStringLiteral("Team")), f->path(QStringLiteral("Moved")))});
        QVERIFY(manager->isSharedPath(f->path(QStringLiteral("Moved"))));
        f->now += 2000;
        manager->timeout_delayed_deletes();
        QCOMPARE(delayed.count(), 0);
        QCOMPARE(f->trayTitles, QStringList());
        // The same folder reported again is where its dotfile says: consumed, nothing queued.
        QTRY_VERIFY(!queue->isRunning());
        QVERIFY(filter(PFilesystemEvent::FolderAdded, QStringLiteral("Moved")));
        QVERIFY(!queue->isRunning() && !queue->hasQueuedEvents());
    }

    // Deleted for good: due after more than two seconds (not at 1.5 s), the share leaves the
    // set, the user reads the title for an unshared or a left folder, and the delete comes
    // back once through DelayedEvent on the running timer.
    void deletedForGoodComesBackOnceWithItsTitle_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("title");
        QTest::newRow("owner") << "anna" << "Team is no longer shared";
        QTest::newRow("member") << "bob" << "You left Team";
    }
    void deletedForGoodComesBackOnceWithItsTitle()
    {
        QFETCH(QString, owner);
        QFETCH(QString, title);
        manager->setIntervals({10, 10, 10, 10, 10});
        QVERIFY(addShares({f->share(QStringLiteral("s1"), QStringLiteral("Team"), owner)}));
        QSignalSpy delayed(manager.get(), &SharedFolderManager::DelayedEvent);
        QSignalSpy updates(manager.get(), &SharedFolderManager::SharesUpdated);
        QVERIFY(QDir(f->path(QStringLiteral("Team"))).removeRecursively());
        QVERIFY(filter(PFilesystemEvent::PathDeleted, QStringLiteral("Team")));
        // A file change inside the held folder waits with it; renames always pass.
        QVERIFY(filter(PFilesystemEvent::FileAdded, QStringLiteral("Team/a.txt")));
        QVERIFY(!filter(PFilesystemEvent::FileAdded, QStringLiteral("Other/a.txt")));
        QVERIFY(!filter(PFilesystemEvent::FolderRenamed, QStringLiteral("Team")));
        f->now += 1500;
        QTest::qWait(50);
        QCOMPARE(delayed.count(), 0);
        f->now += 600;
        QTRY_COMPARE(delayed.count(), 1);
        QCOMPARE(delayed.at(0).at(0).value<PFilesystemEvent>(), PFilesystemEvent(4, f->path(QStringLiteral("Team"))));
        QCOMPARE(f->trayTitles, QStringList{title});
        QVERIFY(updates.last().at(0).value<SharedFolderSet>().isEmpty());
        QCOMPARE(f->db.getShares().size(), 0);
        QTest::qWait(50);
        QCOMPARE(delayed.count(), 1);
        QVERIFY(!manager->hasPendingDeletes());
    }

    // A parent of two shares deleted: both shares removed once due, the delete handed back,
    // no message. A delete of the parent's own parent replaces it; while it waits, changes
    // below it are held (the guard holds for parent deletes too).
    void parentOfTwoSharesIsHeldAsOne()
    {
        QVERIFY(addShares({f->share(QStringLiteral("s1"), QStringLiteral("P/Q/One")),
                           f->share(QStringLiteral("s2"), QStringLiteral("P/Q/Two"))}));
        QSignalSpy delayed(manager.get(), &SharedFolderManager::DelayedEvent);
        QVERIFY(filter(PFilesystemEvent::PathDeleted, QStringLiteral("P/Q")));
        QVERIFY(filter(PFilesystemEvent::PathDeleted, QStringLiteral("P")));
        QCOMPARE(manager->pendingParentDeleteCount(), 1);
        QVERIFY(manager->hasPendingDeletes());
        QVERIFY(filter(PFilesystemEvent::FileModified, QStringLiteral("P/Q/x.txt")));
        f->now += 2001;
        manager->timeout_delayed_parent_deletes();
        QCOMPARE(delayed.count(), 1);
        QCOMPARE(delayed.at(0).at(0).value<PFilesystemEvent>().path, f->path(QStringLiteral("P")));
        QCOMPARE(manager->shareCount(), 0);
        QCOMPARE(f->trayTitles, QStringList());
        QVERIFY(!manager->hasPendingDeletes());
    }

    // A held parent whose share reappears elsewhere was moved: one local move of the
    // parent from its old to its new path, the held delete cancelled.
    void parentMovedWithItsShareBecomesOneMove()
    {
        QVERIFY(addShares({f->share(QStringLiteral("s1"), QStringLiteral("A/B/S"))}));
        QVERIFY(move(QStringLiteral("A"), QStringLiteral("Q")));
        QVERIFY(filter(PFilesystemEvent::PathDeleted, QStringLiteral("A")));
        QVERIFY(filter(PFilesystemEvent::FolderAdded, QStringLiteral("Q/B/S")));
        QCOMPARE(manager->pendingParentDeleteCount(), 0);
        QCOMPARE(eventLines(*queue), QStringList{QStringLiteral("Local Move %1 >> %2")
                                                     .arg(f->path(QStringLiteral("A")), f->path(QStringLiteral("Q")))});
    }

    void movedParentPath_data()
    {
        QTest::addColumn<QString>("folderOld");
        QTest::addColumn<QString>("shareOld");
        QTest::addColumn<QString>("shareNew");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two below") << "C:/Sync/A" << "C:/Sync/A/B/S" << "C:/Sync/Q/B/S" << "C:/Sync/Q";
        QTest::newRow("direct child") << "/s/A" << "/s/A/S" << "/s/X/Y/S" << "/s/X/Y";
        QTest::newRow("renamed share") << "/s/A" << "/s/A/S" << "/s/X/T" << "/s/X/T";
    }
    void movedParentPath()
    {
        QFETCH(QString, folderOld);
        QFETCH(QString, shareOld);
        QFETCH(QString, shareNew);
        QFETCH(QString, expected);
        QCOMPARE(PSync::ShareEventFilter::movedParentPath(folderOld, shareOld, shareNew), expected);
    }

    // A copy of a shared folder loses its dotfile and goes on as a new folder; a subfolder
    // made inside the copy before that is consumed (the copy's own change handles it).
    void copyOfASharedFolderIsStripped()
    {
        const SharedFolder team = f->share(QStringLiteral("s1"), QStringLiteral("Team"));
        QVERIFY(addShares({team}));
        QVERIFY(QDir().mkpath(f->path(QStringLiteral("Copy/sub"))));
        QVERIFY(QFile::copy(team.localPath + QStringLiteral("/.peltosky"), f->path(QStringLiteral("Copy/.peltosky"))));
        QVERIFY(filter(PFilesystemEvent::FolderAdded, QStringLiteral("Copy/sub")));
        QVERIFY(!filter(PFilesystemEvent::FolderAdded, QStringLiteral("Copy")));
        QVERIFY(!QFile::exists(f->path(QStringLiteral("Copy/.peltosky"))));
        QVERIFY(QFile::exists(team.localPath + QStringLiteral("/.peltosky")));
        QCOMPARE(localPaths(manager->shares()), QStringList{team.localPath});
        QVERIFY(!queue->isRunning());
    }

    // Moving a share into another share: the moved one is forgotten, a clear-share event
    // (leave, the user is a member) and a folder-added event are queued, the moved folder
    // is stripped.
    void moveIntoAnotherShareClearsIt()
    {
        QVERIFY(addShares({f->share(QStringLiteral("s1"), QStringLiteral("Team")),
                           f->share(QStringLiteral("s2"), QStringLiteral("Other"))}));
        QVERIFY(move(QStringLiteral("Team"), QStringLiteral("Other/Team")));
        QVERIFY(filter(PFilesystemEvent::PathDeleted, QStringLiteral("Team")));
        QVERIFY(filter(PFilesystemEvent::FolderAdded, QStringLiteral("Other/Team")));
        QVERIFY(!manager->hasPendingDeletes());
        QCOMPARE(localPaths(manager->shares()), QStringList{f->path(QStringLiteral("Other"))});
        const QStringList lines = eventLines(*queue);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("LEAVE SHARE ")), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("FADDED %1").arg(f->path(QStringLiteral("Other/Team"))));
        QVERIFY(!QFile::exists(f->path(QStringLiteral("Other/Team/.peltosky"))));
    }

    // Folders added while a shared-folder delete waits pass now and come back together, in
    // their order, once the event timer ran out after the last of them.
    void foldersAddedWhileADeleteWaitsComeBackTogether()
    {
        QVERIFY(addShares({f->share(QStringLiteral("s1"), QStringLiteral("Team"))}));
        QSignalSpy delayed(manager.get(), &SharedFolderManager::DelayedEvent);
        QVERIFY(filter(PFilesystemEvent::PathDeleted, QStringLiteral("Team")));
        QVERIFY(QDir().mkpath(f->path(QStringLiteral("N1"))) && QDir().mkpath(f->path(QStringLiteral("N2"))));
        QVERIFY(!filter(PFilesystemEvent::FolderAdded, QStringLiteral("N1")));
        QVERIFY(!filter(PFilesystemEvent::FolderAdded, QStringLiteral("N2")));
        QCOMPARE(manager->delayedEventCount(), 2);
        manager->timeout_delayed_events();
        QCOMPARE(delayed.count(), 2);
        QCOMPARE(delayed.at(0).at(0).value<PFilesystemEvent>().path, f->path(QStringLiteral("N1")));
        QCOMPARE(delayed.at(1).at(0).value<PFilesystemEvent>().path, f->path(QStringLiteral("N2")));
        QCOMPARE(manager->delayedEventCount(), 0);
    }

    // Deletes inside a share whose folder is gone are swallowed and expire without effect.
    void deleteInsideAVanishedShareIsSwallowed()
    {
        QVERIFY(addShares({f->share(QStringLiteral("s1"), QStringLiteral("Team"))}));
        QVERIFY(QDir(f->path(QStringLiteral("Team"))).removeRecursively());
        QSignalSpy delayed(manager.get(), &SharedFolderManager::DelayedEvent);
        QVERIFY(filter(PFilesystemEvent::PathDeleted, QStringLiteral("Team/a.txt")));
        QCOMPARE(manager->pendingSubShareDeleteCount(), 1);
        f->now += 2001;
        manager->timeout_delayed_subshare_deletes();
        QCOMPARE(manager->pendingSubShareDeleteCount(), 0);
        QCOMPARE(delayed.count(), 0);
        QVERIFY(!filter(PFilesystemEvent::PathDeleted, QStringLiteral("Elsewhere/a.txt")));
    }

    // The clear-share event: the owner's unshare (trailing space in the title) and a
    // member's leave strip the folder, tell the user and then run the delete of the old
    // path, whose folder has gone elsewhere meanwhile (the move that cleared the share): a
    // folder delete goes to the service, and its answer decides the event. A refusal of the
    // clear logs and deletes nothing. A second start sends nothing.
    void clearShareEvent_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("title");
        QTest::newRow("owner unshares") << "anna" << true << true << "Team is no longer shared ";
        QTest::newRow("member leaves") << "bob" << true << true << "You left Team";
        QTest::newRow("delete refused") << "bob" << true << false << "You left Team";
        QTest::newRow("refused") << "bob" << false << false << "";
    }
    void clearShareEvent()
    {
        QFETCH(QString, owner);
        QFETCH(bool, accepted);
        QFETCH(bool, deleted);
        QFETCH(QString, title);
        const SharedFolder team = f->share(QStringLiteral("s1"), QStringLiteral("Team"), owner);
        QVERIFY(addShares({team}));
        FakeRequests requests;
        queue->setContext(&f->db, &requests, nullptr, nullptr, f->db.currentState()->rootPaths(), manager.get());
        f->attach(*manager);
        auto *event = new PSync::PClearShareEvent(owner == syncfoldertest::kUser, team);
        QSignalSpy finished(queue.get(), &PSync::PSyncEventQueue::eventFinished);
        QVERIFY(queue->addEvent(event));
        QTRY_COMPARE(requests.requests.size(), 1);
        QCOMPARE(requests.requests[0].shareId, QStringLiteral("s1"));
        QCOMPARE(requests.requests[0].remotePath, team.remotePath);
        QCOMPARE(requests.requests[0].unshare, owner == syncfoldertest::kUser);
        QVERIFY(!event->start());

        // The answer strips the folder at once; the inner delete runs a turn later.
        requests.answer(accepted);
        QCOMPARE(QFile::exists(team.localPath + QStringLiteral("/.peltosky")), !accepted);
        QVERIFY(QDir().rename(team.localPath, f->path(QStringLiteral("Moved Team"))));
        if (accepted) {
            QTRY_COMPARE(requests.deletes.size(), 1);
            QCOMPARE(requests.deletes[0].localPath, team.localPath);
            QCOMPARE(requests.deletes[0].remotePath, team.remotePath);
            QVERIFY(requests.deletes[0].isFolder);
            requests.answerDelete(deleted);
        }
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(f->trayTitles, title.isEmpty() ? QStringList() : QStringList{title});
        if (!accepted)
            QVERIFY(requests.deletes.isEmpty());
        QCOMPARE(log->contains(QStringLiteral("There was a problem clearing the share Path:%1 - ID:s1")
                                   .arg(team.remotePath)),
                 !accepted);
        // A confirmed delete takes the folder's rows; a refused one keeps them.
        QCOMPARE(f->db.getFolderByLocalPath(team.localPath).isValid(), !deleted);
        QCOMPARE(finished.at(0).at(0).value<PSync::PAbstractEvent *>()->succeeded(), deleted);
        delete finished.at(0).at(0).value<PSync::PAbstractEvent *>();
    }

    // The clear-share event through the sync request client against the local service: the
    // owner's unshare and a member's leave are what the service records and applies, the
    // title shows, and only then the inner delete of the old path runs; a share the service
    // does not know is refused there, logged, and nothing is stripped or deleted.
    void clearShareEventAgainstTheService_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        QTest::newRow("owner unshares") << "anna" << true << "unshareFolderShare" << "Team is no longer shared ";
        QTest::newRow("member leaves") << "bob" << true << "leaveFolderShare" << "You left Team";
        QTest::newRow("the service does not know the share") << "bob" << false << "leaveFolderShare" << "";
    }
    void clearShareEventAgainstTheService()
    {
        QFETCH(QString, owner);
        QFETCH(bool, known);
        QFETCH(QString, action);
        QFETCH(QString, title);
        const QString user = syncfoldertest::kUser;
        QVERIFY(startService());
        QVERIFY(ServiceFixture::clearService(*service));
        QCOMPARE(service->adminJson("DELETE", QStringLiteral("/admin/shares"), {}), 200);
        const QStringList members{QStringLiteral("anna"), QStringLiteral("carl")};
        const QString id = QStringLiteral("share-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        if (known)
            QVERIFY(serviceShare(id, owner, QStringLiteral("Team"), owner == user ? QStringList{} : members));
        // The member's own copy of the folder, which the delete after the leave removes.
        if (known && owner != user)
            QVERIFY(service->addFiles(user, QJsonArray{QJsonObject{
                        {"device", "Dev"}, {"mountpoint", "Sync"}, {"path", "Team"}, {"folder", true}}}));

        ClientEnv::freshStore();
        PNSettings::instance()->setPort(service->apiPort());
        PNSettings::instance()->setUname(user);
        RequestIdentity::initialize(service->baseUrl());
        RequestIdentity::setCredentials(user, QStringLiteral("secret"));
        QNetworkAccessManager tokens;
        PSync::PTokenStore store(&tokens, service->hostAndPort());
        PSync::PSyncPftp client(service->baseUrl());
        client.setHosts(PSync::PSyncPftp::Hosts{service->hostAndPort(), QStringLiteral("home.example"), QString()});
        client.initialize();
        client.setBasePaths(f->root(), syncfoldertest::kRemoteRoot);

        const SharedFolder team = f->share(id, QStringLiteral("Team"), owner, members);
        QVERIFY(addShares({team}));
        // The log's length when the title shows: the inner delete must come after it.
        int linesAtTitle = -1;
        SharedFolderManager::Hooks hooks = f->hooks();
        hooks.showTrayMessage = [&](const Pelto::TrayMessage &message) {
            f->trayTitles.append(message.title());
            linesAtTitle = log->lines().size();
            // The folder has gone elsewhere (the move that cleared the share): the delete
            // that follows is sent.
            QVERIFY(QDir().rename(team.localPath, f->path(QStringLiteral("Moved Team"))));
        };
        manager->setHooks(hooks);
        queue->setContext(&f->db, &client, nullptr, nullptr, f->db.currentState()->rootPaths(), manager.get());
        QSignalSpy finished(queue.get(), &PSync::PSyncEventQueue::eventFinished);
        QVERIFY(queue->addEvent(new PSync::PClearShareEvent(owner == user, team)));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        std::unique_ptr<PSync::PAbstractEvent> event(finished.at(0).at(0).value<PSync::PAbstractEvent *>());

        const QList<LocalService::Request> sent =
            service->requestsTo(QStringLiteral("/rest/webrest/anna/action/") + action);
        QCOMPARE(sent.size(), 1);
        QVERIFY(!sent.first().queryItem(QStringLiteral("authToken")).isEmpty());
        const QJsonArray left = serviceShares();
        if (known && owner == user) {
            QVERIFY(left.isEmpty()); // removed by its owner
        } else if (known) {
            QCOMPARE(left.size(), 1);
            QCOMPARE(left.first().toObject().value("members").toArray(), QJsonArray{QStringLiteral("carl")});
        }
        QCOMPARE(f->trayTitles, title.isEmpty() ? QStringList() : QStringList{title});
        QCOMPARE(QFile::exists(team.localPath + QStringLiteral("/.peltosky")), !known);
        const QStringList lines = log->lines();
        const int innerDelete = lines.indexOf(QRegularExpression(
            QStringLiteral(".*Starting delete folder %1$").arg(QRegularExpression::escape(team.localPath))));
        QList<LocalService::Request> deletes;
        for (const LocalService::Request &request : service->requests()) {
            if (request.path.endsWith(team.remotePath) && !request.queryItem(QStringLiteral("dlDir")).isEmpty())
                deletes.append(request);
        }
        if (known) {
            QVERIFY2(innerDelete >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
            QVERIFY(linesAtTitle >= 0 && innerDelete >= linesAtTitle);
            // The service confirmed the folder's delete: the event succeeds.
            QCOMPARE(deletes.size(), 1);
            QVERIFY(event->succeeded());
        } else {
            QCOMPARE(innerDelete, -1);
            QVERIFY(deletes.isEmpty());
            QVERIFY(log->contains(QStringLiteral("There was a problem clearing the share Path:%1 - ID:%2")
                                      .arg(team.remotePath, id)));
            QVERIFY(!event->succeeded());
        }
    }
};

QTEST_GUILESS_MAIN(SharedFoldersTest)
#include "sharedfolders.moc"
