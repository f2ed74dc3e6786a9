// The sync controller between its inputs and the event queue: remote notifications and
// local changes become events, are absorbed or dropped, and what follows each finished
// event. The controller is connected and idle after its first subscription; the events are
// the build's stand-ins, finished by the test.
#include "synccontrollerfixture.h"

#include "blockedentry.h"
#include "psyncfoldercache.h"
#include "psyncpathwatcher.h"
#include "selectiveindex.h"
#include "sharedfoldermanager.h"

#include "notificationcenter.h"
#include "plog.h"
#include "traymessage.h"

using ctltest::Fixture;
using ctltest::kRemoteRoot;
using ctltest::uuidAt;
using PFSEvents::PFilesystemEvent;
using PSync::PSyncManager;

namespace {

// Turns a uuid string into the form QUuid prints, in curly braces and lower case, as the texts of
// OutOfScope and CONFIRM events show it. The tests otherwise handle uuids in the plain form that
// confirmedNow() returns, so an expected event text needs this conversion. A string QUuid cannot
// parse would come out as the all-zero uuid.
QString braced(const QString &uuid)
{
    return QUuid(uuid).toString();
}

}

// Each test drives a started, idle controller: remote() and local() feed it one change,
// f->events() lists the queue as text with the current event first and marked "running ", and
// finishRunning() ends that event as succeeded or failed. Nothing in the queue moves past a
// running event until the test finishes it, so the order of calls decides what is running and what
// waits.
class SyncDispatchTest : public QObject
{
    Q_OBJECT

private:
    // Built anew by init() for every test function and data row. Two tests replace it halfway to
    // prepare it differently, so pointers taken from it earlier must not be kept across that
    // point.
    std::unique_ptr<Fixture> f;
    // Captures log lines for the tests that assert on them and for the dump after a failure. It is
    // created before the fixture and destroyed after it, so the lines of start-up and teardown are
    // captured as well.
    std::unique_ptr<plog::Capture> log;

    // Looks the controller up on each call instead of caching it, so it stays right after a test
    // has replaced the fixture.
    PSyncManager *c() const { return f->controller.get(); }

    // A notification with a new uuid; the uuid is returned.
    QString remote(PNote::SubEventType type, const QString &relative, const QString &relative2 = QString())
    {
        const QString uuid = f->ids.next();
        // A missing second path is passed as a null string. Sending the empty relative path
        // through f->remote() would give the sync folder's own remote path, and a plain upload or
        // delete would then look like a change with two paths.
        c()->gotRemotePathEvent(ctltest::pathEvent(type, uuid, f->remote(relative),
                                                   relative2.isEmpty() ? QString() : f->remote(relative2)));
        return uuid;
    }
    void local(qint32 kind, const QString &relative, const QString &oldRelative = QString())
    {
        // The old path is set for renames alone, and an empty one is not resolved, for the same
        // reason as in remote(). The path need not exist for this call, but the controller drops
        // an added file that is not on disk, so callers create the file first.
        c()->gotLocalEvent(PFilesystemEvent(kind, f->path(relative), oldRelative.isEmpty() ? QString() : f->path(oldRelative)));
    }
    // The position in the stream of remote changes up to which everything counts as handled. It
    // moves when an event finishes. The empty events finish without the test's help, a little
    // later, so tests wait for it with QTRY_COMPARE.
    QString confirmedNow() const { return f->state()->confirmedUuid().toString(); }

private slots:
    void initTestCase()
    {
        testApplicationState();
        // Lets the argument of NewTrayMessage be stored in a QVariant, which QSignalSpy does for
        // every recorded signal. elevenFailedConfirms() reads the message back out of it with
        // value<Pelto::TrayMessage>().
        qRegisterMetaType<Pelto::TrayMessage>("Pelto::TrayMessage");
        plog::setLevel(plog::Level::Trace);
    }

    void init()
    {
        // The settings, the auth state and the account lock live outside the fixture and would
        // carry over from one test to the next. The credentials row, for example, leaves the auth
        // state at AuthBlocked, and without the reset the following tests would start from that.
        PNSettings *settings = ctltest::privateSettings();
        settings->setNotifyOnCompletedTransfer(true);
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
        Pelto::ApplicationState::setAccountLocked(false);
        log = std::make_unique<plog::Capture>();
        f = std::make_unique<Fixture>();
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        // The account has to be known before the controller can be brought to idle. False stands
        // for an account that is not full; the tests of a full account call this again with true.
        c()->AccountInfoChanged(ctltest::account(false));
        QVERIFY(f->reachIdle());
        // Forgets the start-up lines. Otherwise log->contains() could be satisfied by something
        // logged before the test began, and the check that "Ok & Waiting" is absent would not
        // speak about the test's own events.
        log->clear();
    }

    void cleanup()
    {
        // The captured lines are printed for failed tests alone. This has to happen before the log
        // is released below.
        if (QTest::currentTestFailed()) {
            for (const QString &line : log->lines())
                qInfo().noquote() << line;
        }
        // The order matters: the controller goes first, while the capture is still there to take
        // what it logs on its way out.
        f.reset();
        log.reset();
    }

    // Remote dispatch.

    void repeatsAndNullUuidsGoFirst()
    {
        QSignalSpy capacity(Account::NotificationCenter::instance(),
                            &Account::NotificationCenter::CapacityUpdateRequested);
        const PNote::PNotification change =
            ctltest::pathEvent(PNote::Deleted, f->ids.next(), f->remote(QStringLiteral("gone.txt")));
        // Of these three calls just the first counts. The second carries the same uuid and is
        // dropped as a repeat, the third has no uuid at all. Both are turned away before the
        // capacity request, so one request is seen and not three.
        c()->gotRemotePathEvent(change);
        c()->gotRemotePathEvent(change);
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Deleted, QString(), f->remote(QStringLiteral("x.txt"))));
        // The request arrives from the event loop, so the test has to wait for it instead of
        // reading the count at once.
        QTRY_COMPARE(capacity.size(), 1);
        QCOMPARE(f->events(), QStringList{QStringLiteral("running RDELE : %1").arg(f->remote("gone.txt"))});
        // The null uuid did not replace the last one remembered. If it had, a further repeat of
        // the first change would no longer be recognised.
        QCOMPARE(c()->lastRemoteUuid(), change.uuid());

        // A move is no file, folder or delete: no capacity refresh.
        remote(PNote::FolderMoved, QStringLiteral("d1"), QStringLiteral("d2"));
        // A signal that must not come can only be given time to come. QTRY_COMPARE would pass
        // immediately here, since the count is already 1.
        QTest::qWait(20);
        QCOMPARE(capacity.size(), 1);
    }

    // Each row is one notification with full remote paths and the text of the event it should
    // start. %1 stands for the local sync folder, which differs from run to run.
    void remoteChangeBecomesItsEvent_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("path2");
        QTest::addColumn<QString>("event"); // EMPTY: only the position moves on; empty: nothing

        QTest::newRow("delete") << int(PNote::Deleted) << "/anna/Pelto/Sync/a" << "" << "RDELE : /anna/Pelto/Sync/a";
        QTest::newRow("folder") << int(PNote::FolderCreated) << "/anna/Pelto/Sync/new" << ""
                                << "REMFADDED /anna/Pelto/Sync/new";
        QTest::newRow("upload") << int(PNote::Uploaded) << "/anna/Pelto/Sync/a/f.txt" << "" << "Download - 0 / 1 files downloaded";
        QTest::newRow("copy") << int(PNote::Copied) << "/anna/Pelto/Sync/f.txt" << "" << "Download - 0 / 1 files downloaded";
        // The three parts are the remote path, the local path, and the parent folder relative to
        // the sync folder. A direct child has the parent "/", a path such as n5/xy would have
        // "/n5/", and the sync folder itself has an empty one, as the row for the root shows.
        QTest::newRow("folder restore") << int(PNote::FolderRestored) << "/anna/Pelto/Sync/old" << ""
                                        << "Restore : /anna/Pelto/Sync/old >> %1/old >> /";
        QTest::newRow("share mounted") << int(PNote::ShareMounted) << "/anna/Pelto/Sync/team" << ""
                                       << "Restore : /anna/Pelto/Sync/team >> %1/team >> /";
        QTest::newRow("folder move") << int(PNote::FolderMoved) << "/anna/Pelto/Sync/d" << "/anna/Pelto/Sync/e"
                                     << "Move /anna/Pelto/Sync/d > /anna/Pelto/Sync/e";
        QTest::newRow("file move") << int(PNote::FileMoved) << "/anna/Pelto/Sync/f" << "/anna/Pelto/Sync/g"
                                   << "Move /anna/Pelto/Sync/f > /anna/Pelto/Sync/g";
        QTest::newRow("the root itself") << int(PNote::FolderRestored) << "/anna/Pelto/Sync" << ""
                                         << "Restore : /anna/Pelto/Sync >> %1 >> ";
        // "/anna/Pelto/Sync2/f.txt" begins with all the letters of "/anna/Pelto/Sync" and still
        // lies outside. The test for being inside must therefore end at a slash; a bare prefix
        // comparison would download this file.
        QTest::newRow("sibling with the root's letters") << int(PNote::Uploaded) << "/anna/Pelto/Sync2/f.txt" << ""
                                                         << "EMPTY";
        // Remote paths are matched with their letter case, so "/anna/pelto/sync" is a different
        // folder from the sync folder.
        QTest::newRow("other letter case") << int(PNote::Uploaded) << "/anna/pelto/sync/f.txt" << "" << "EMPTY";
        QTest::newRow("outside the sync folder") << int(PNote::Deleted) << "/anna/Pelto/Backup/x" << "" << "EMPTY";
        // A move becomes an event only if both ends lie inside the sync folder. With one end
        // outside, here and in the next row, the notification just moves the position on.
        QTest::newRow("moved out of the sync folder") << int(PNote::FileMoved) << "/anna/Pelto/Sync/f"
                                                      << "/anna/Pelto/Other/f" << "EMPTY";
        QTest::newRow("moved into the sync folder") << int(PNote::FolderMoved) << "/anna/Pelto/Other/d"
                                                    << "/anna/Pelto/Sync/d" << "EMPTY";
        // Paths with an empty, "." or ".." section are refused outright, which differs from lying
        // outside: the position does not move either. Taken literally, this one would climb out of
        // the sync folder to "/anna/etc/f".
        QTest::newRow("dot-dot section") << int(PNote::Uploaded) << "/anna/Pelto/Sync/../../etc/f" << "" << "";
        QTest::newRow("empty section") << int(PNote::Deleted) << "/anna/Pelto/Sync//x" << "" << "";
        // The first path is fine here and the second is not, so this row fails if just the source
        // of a move is checked.
        QTest::newRow("dot section in the new path") << int(PNote::FileMoved) << "/anna/Pelto/Sync/f"
                                                     << "/anna/Pelto/Sync/./g" << "";
        // A type the dispatch has no case for. It is logged as unhandled, and the position stays
        // where it was.
        QTest::newRow("mount point") << int(PNote::MountPointCreated) << "/anna/Pelto/Sync/m" << "" << "";
    }

    void remoteChangeBecomesItsEvent()
    {
        QFETCH(int, type);
        QFETCH(QString, path);
        QFETCH(QString, path2);
        QFETCH(QString, event);
        const QString uuid = f->ids.next();
        // Three outcomes follow. EMPTY means that the position reaches the new uuid and the queue
        // ends up empty; an empty text means that neither changes; any other text is the one event
        // now running.
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::SubEventType(type), uuid, path, path2));
        if (event == QLatin1String("EMPTY")) {
            // Nothing to do there: only the position moves on.
            QTRY_COMPARE(confirmedNow(), uuid);
            QVERIFY(f->events().isEmpty());
        } else if (event.isEmpty()) {
            QVERIFY(f->events().isEmpty());
            QTest::qWait(20);
            // The short wait comes first because an empty event would finish a moment later.
            // Checked at once, a wrongly confirmed uuid would go unnoticed.
            QCOMPARE(confirmedNow(), ctltest::confirmedUuid());
        } else {
            // arg() is used just for the rows that hold a %1, since QString warns when there is no
            // place marker to fill.
            QCOMPARE(f->events(), QStringList{QStringLiteral("running ") + (event.contains(QLatin1String("%1")) ? event.arg(f->root()) : event)});
        }
        // The pattern "/." finds both the "." and the ".." sections. None of the ordinary paths in
        // the table has a name that starts with a dot, so exactly the refused rows come in here.
        if (path.contains(QLatin1String("/.")) || path.contains(QLatin1String("//")) || path2.contains(QLatin1String("/.")))
            QVERIFY(log->contains(QStringLiteral("Remote path refused")));
        if (type == PNote::MountPointCreated)
            QVERIFY(log->contains(QStringLiteral("Unhandled event")));
    }

    void downloadsJoinAWaitingDownloadEvent()
    {
        // The queue is idle, so a.txt starts a download at once. A running download does not take
        // further files, and b.txt opens a second, waiting one. That one then grows with c.txt and
        // d.txt, which gives one running file and three waiting.
        remote(PNote::Uploaded, QStringLiteral("a.txt"));
        remote(PNote::Uploaded, QStringLiteral("b.txt"));
        // The fifth argument names another actor. Files of different actors may share one download
        // event, provided each item remembers whose change it was.
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Uploaded, f->ids.next(), f->remote(QStringLiteral("c.txt")),
                                                   QString(), QStringLiteral("member")));
        remote(PNote::Uploaded, QStringLiteral("d.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running Download - 0 / 1 files downloaded"), QStringLiteral("Download - 0 / 3 files downloaded")}));
        // Each waiting file keeps its own path and actor.
        auto *waiting = qobject_cast<PSync::PDownloadEvent *>(f->queue()->queuedEvents().first());
        QVERIFY(waiting);
        QStringList files;
        // f->remote() of an empty path is the remote root with its closing slash, so cutting off
        // that many characters leaves "b.txt" and the like. The owner follows after a space.
        for (const PDLq &item : waiting->items())
            files << item.remotePath().mid(f->remote(QString()).size()) + QLatin1Char(' ') + item.owner().owner();
        QCOMPARE(files, (QStringList{QStringLiteral("b.txt ") + ctltest::kUser, QStringLiteral("c.txt member"),
                                     QStringLiteral("d.txt ") + ctltest::kUser}));
        // The move closes the waiting download. f.txt comes after it and must not join the three
        // files in front, because then it would be handled before the move although the server saw
        // it later. It gets a download of its own at the end.
        remote(PNote::FolderMoved, QStringLiteral("d"), QStringLiteral("e"));
        remote(PNote::Copied, QStringLiteral("f.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running Download - 0 / 1 files downloaded"), QStringLiteral("Download - 0 / 3 files downloaded"),
                                           QStringLiteral("Move %1 > %2").arg(f->remote("d"), f->remote("e")),
                                           QStringLiteral("Download - 0 / 1 files downloaded")}));
    }

    // The running upload covers its own file: the server's notice of it only moves the
    // position on, while a file beside it is downloaded.
    void noticeOfTheRunningUploadsFileIsItsOwn()
    {
        // The file must be there before its change is reported, because a change of a missing file
        // is dropped.
        QVERIFY(ctltest::writeFile(f->path(QStringLiteral("a/x.txt"))));
        local(PFilesystemEvent::FileAdded, QStringLiteral("a/x.txt"));
        QCOMPARE(f->events(), QStringList{QStringLiteral("running Upload of 1 files")});
        const QString own = f->ids.next();
        // The match is by file and not by folder. x.txt becomes an empty event that carries its
        // uuid, and y.txt from the same folder becomes a real download behind it.
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Uploaded, own, f->remote(QStringLiteral("a/x.txt"))));
        remote(PNote::Uploaded, QStringLiteral("a/y.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running Upload of 1 files"),
                                           QStringLiteral("OutOfScope ") + braced(own), QStringLiteral("Download - 0 / 1 files downloaded")}));
    }

    // Names the local side cannot hold are entered in the selective index instead of being
    // fetched. Each row keeps to its own folder, n1 to n7, so that an index entry of one row
    // cannot match the path of another.
    void unsupportedNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("listed");   // in the selective index afterwards
        QTest::addColumn<QString>("unlisted"); // no longer in it

        QTest::newRow("file with a colon") << int(PNote::Uploaded) << "n1/a:b.txt" << "" << "" << "n1/a:b.txt" << "";
        QTest::newRow("folder with a star") << int(PNote::FolderCreated) << "n2/x*y" << "" << "" << "n2/x*y" << "";
        // Device names such as con are reserved on Windows even with an extension, so looking for
        // forbidden characters alone would let this one through.
        QTest::newRow("reserved device name") << int(PNote::Uploaded) << "n3/con.txt" << "" << "" << "n3/con.txt" << "";
        // The old name was not fetched, so there is no local file to rename. The move therefore
        // becomes a download of the new name, or a restore for the folder in the next row, and the
        // old entry leaves the index.
        QTest::newRow("file renamed to a name it can hold")
            << int(PNote::FileMoved) << "n4/a:b.txt" << "n4/ab.txt" << "Download - 0 / 1 files downloaded" << "" << "n4/a:b.txt";
        QTest::newRow("folder renamed to a name it can hold")
            << int(PNote::FolderMoved) << "n5/x:y" << "n5/xy" << "Restore : /anna/Pelto/Sync/n5/xy >> %1/n5/xy >> /n5/" << "" << "n5/x:y";
        // The opposite case: a local file exists under the old name but cannot take the new one.
        // It is deleted locally, and the new name goes into the index so that it counts as
        // deliberately left out.
        QTest::newRow("file renamed to a name it cannot hold")
            << int(PNote::FileMoved) << "n6/ab.txt" << "n6/a|b.txt" << "RDELE : /anna/Pelto/Sync/n6/ab.txt"
            << "n6/a|b.txt" << "";
        // With neither name usable there is nothing to do on disk. The index entry just changes
        // from the old name to the new one.
        QTest::newRow("both names unsupported") << int(PNote::FileMoved) << "n7/a:b" << "n7/a?b" << "" << "n7/a?b"
                                                << "n7/a:b";
    }

    void unsupportedNames()
    {
        QFETCH(int, type);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, event);
        QFETCH(QString, listed);
        QFETCH(QString, unlisted);
        if (!unlisted.isEmpty()) {
            // Puts the index in the state an earlier notification of the unsupported name would
            // have left. The check after it makes sure that the entry is really there, or its
            // absence at the end would prove nothing.
            PSync::SelectiveIndex::addFolderChecked(f->remote(unlisted));
            QVERIFY(PSync::SelectiveIndex::isListed(f->remote(unlisted)));
        }
        remote(PNote::SubEventType(type), from, to);
        // replace() does nothing to a text without %1, so the rows need no distinction here. It
        // changes the fetched text in place, which is fine as it is not read again.
        QCOMPARE(f->events(), event.isEmpty() ? QStringList()
                                              : QStringList{QStringLiteral("running ") + event.replace(QLatin1String("%1"), f->root())});
        if (!listed.isEmpty())
            QVERIFY(PSync::SelectiveIndex::isListed(f->remote(listed)));
        if (!unlisted.isEmpty())
            QVERIFY(!PSync::SelectiveIndex::isListed(f->remote(unlisted)));
        // Nothing is confirmed for a name left alone.
        QTest::qWait(20);
        // This holds for the rows with an event too: the event is still running, and its uuid is
        // confirmed only when it finishes.
        QCOMPARE(confirmedNow(), ctltest::confirmedUuid());
    }

    // An echo is the server's notification of a change this client made itself. Three rows
    // announce the change through a busy entry; the fourth relies on the folder being known
    // already.
    void echoesOfOwnChangesOnlyConfirm_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("own upload") << "upload";
        QTest::newRow("own delete") << "delete";
        QTest::newRow("own move") << "move";
        QTest::newRow("known folder") << "folder";
    }

    void echoesOfOwnChangesOnlyConfirm()
    {
        QFETCH(QString, kind);
        PSync::PIgnoreList *ignore = c()->ignoreList();
        // A remote change runs, so that the echo's empty event waits behind it.
        remote(PNote::Deleted, QStringLiteral("busy"));
        // Puts an empty event into the queue behind the running delete. The echo that follows
        // should be merged into it and not add a second one.
        const QString outside = f->ids.next();
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Deleted, outside, QStringLiteral("/anna/Pelto/Backup/x")));
        QCOMPARE(f->events().last(), QStringLiteral("OutOfScope ") + braced(outside));

        QString echo;
        if (kind == QLatin1String("upload")) {
            // The kind of the entry has to fit the echo: a remote write for an upload, a remote
            // delete for a delete, and a pair of paths for a move. The echo is recognised by kind
            // and path together.
            ignore->addBusyPath(f->remote(QStringLiteral("up.txt")), PSync::BusyRemoteWrite);
            echo = remote(PNote::Uploaded, QStringLiteral("up.txt"));
        } else if (kind == QLatin1String("delete")) {
            ignore->addBusyPath(f->remote(QStringLiteral("del")), PSync::BusyRemoteDelete);
            echo = remote(PNote::Deleted, QStringLiteral("del"));
        } else if (kind == QLatin1String("move")) {
            ignore->addBusyPaths(f->remote(QStringLiteral("m1")), f->remote(QStringLiteral("m2")));
            echo = remote(PNote::FileMoved, QStringLiteral("m1"), QStringLiteral("m2"));
        } else {
            // No busy entry here. The folder exists on disk and has an id in the folder cache, and
            // that is enough to know that the notification brings nothing new.
            QVERIFY(QDir().mkpath(f->path(QStringLiteral("known"))));
            QVERIFY(f->queue()->folderCache()->getOrCreateFolderId(f->path(QStringLiteral("known"))) > 0);
            echo = remote(PNote::FolderCreated, QStringLiteral("known"));
        }
        // The waiting empty event takes the later uuid; no event of its own.
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running RDELE : %1").arg(f->remote("busy")),
                                           QStringLiteral("OutOfScope ") + braced(echo)}));
        // Finishing the delete lets the empty event behind it run, which finishes by itself. The
        // position ends at the echo's uuid, past both the delete's and that of the change outside
        // the sync folder.
        QVERIFY(f->finishRunning(true));
        QTRY_COMPARE(confirmedNow(), echo);

        // Once more on an idle queue: an empty event with the echo's uuid.
        if (kind == QLatin1String("upload")) {
            // The first echo used up the entry, so a second one is needed for the second echo.
            // Without it the same upload would start a download.
            ignore->addBusyPath(f->remote(QStringLiteral("up.txt")), PSync::BusyRemoteWrite);
            echo = remote(PNote::Uploaded, QStringLiteral("up.txt"));
            QTRY_COMPARE(confirmedNow(), echo);
            QVERIFY(f->events().isEmpty());
        }
    }

    void echoOfTheRunningUploadOnlyConfirms()
    {
        QVERIFY(ctltest::writeFile(f->path(QStringLiteral("mine.txt"))));
        local(PFilesystemEvent::FileAdded, QStringLiteral("mine.txt"));
        // The test adds no busy entry, unlike in the "own upload" row. The running upload event is
        // what accounts for the notification.
        const QString echo = remote(PNote::Uploaded, QStringLiteral("mine.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running Upload of 1 files"), QStringLiteral("OutOfScope ") + braced(echo)}));
    }

    void fullAccountDropsEveryRemoteChange()
    {
        c()->AccountInfoChanged(ctltest::account(true));
        QSignalSpy capacity(Account::NotificationCenter::instance(),
                            &Account::NotificationCenter::CapacityUpdateRequested);
        // One change of each main sort, so that no branch of the dispatch slips past the check for
        // a full account. The position stays as well, which keeps these changes from counting as
        // handled.
        remote(PNote::Uploaded, QStringLiteral("a.txt"));
        remote(PNote::Deleted, QStringLiteral("b"));
        remote(PNote::FileMoved, QStringLiteral("c"), QStringLiteral("d"));
        remote(PNote::FolderCreated, QStringLiteral("e"));
        QVERIFY(f->events().isEmpty());
        QTest::qWait(20);
        QCOMPARE(confirmedNow(), ctltest::confirmedUuid());
        // The hub is still asked, so that the fullness is noticed when it ends.
        QTRY_VERIFY(capacity.size() >= 1);
    }

    void pausedDropsChangesWithoutConfirming()
    {
        c()->ApplicationPaused();
        // The position must not move here. A uuid confirmed while paused would mark the change as
        // done although nothing was applied.
        remote(PNote::Uploaded, QStringLiteral("a.txt"));
        remote(PNote::Deleted, QStringLiteral("x"));
        QVERIFY(f->events().isEmpty());
        QTest::qWait(20);
        QCOMPARE(confirmedNow(), ctltest::confirmedUuid());
    }

    void blockedDownloadFollowsARemoteMove_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("running") << false;
        QTest::newRow("paused") << true;
    }

    // A blocked download is a file still to be fetched, so there is no local f.txt for a move
    // event to rename. Instead the block entry takes the new name, and a later retry fetches
    // g.txt. This happens even while paused; only the confirming of the uuid differs.
    void blockedDownloadFollowsARemoteMove()
    {
        QFETCH(bool, paused);
        PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedDownload, f->remote(QStringLiteral("f.txt"))));
        QVERIFY(PSync::BlockIndex::hasBlocks());
        if (paused)
            c()->ApplicationPaused();
        const QString uuid = remote(PNote::FileMoved, QStringLiteral("f.txt"), QStringLiteral("g.txt"));
        QVERIFY(log->contains(QStringLiteral("Discarding")));
        QVERIFY(PSync::BlockIndex::isBlocked(f->remote(QStringLiteral("g.txt"))));
        QVERIFY(!PSync::BlockIndex::isBlocked(f->remote(QStringLiteral("f.txt"))));
        if (paused) {
            QVERIFY(f->events().isEmpty());
            QTest::qWait(20);
            QCOMPARE(confirmedNow(), ctltest::confirmedUuid());
        } else {
            // The entry does the work; the position moves on.
            QTRY_COMPARE(confirmedNow(), uuid);
            QVERIFY(f->events().isEmpty());
        }
    }

    // Local dispatch.

    void localChangeBecomesItsEvent_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("oldPath");
        QTest::addColumn<QString>("event");
        QTest::newRow("file added") << int(PFilesystemEvent::FileAdded) << "a.txt" << "" << "Upload of 1 files";
        QTest::newRow("file modified") << int(PFilesystemEvent::FileModified) << "a.txt" << "" << "Upload of 1 files";
        QTest::newRow("file renamed") << int(PFilesystemEvent::FileRenamed) << "b.txt" << "a.txt"
                                      << "Local Move %1/a.txt >> %1/b.txt";
        QTest::newRow("folder renamed") << int(PFilesystemEvent::FolderRenamed) << "e" << "d" << "Local Move %1/d >> %1/e";
        QTest::newRow("path deleted") << int(PFilesystemEvent::PathDeleted) << "gone" << "" << "LDEL : %1/gone";
        QTest::newRow("folder added") << int(PFilesystemEvent::FolderAdded) << "new" << "" << "FADDED %1/new";
    }

    void localChangeBecomesItsEvent()
    {
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(QString, oldPath);
        QFETCH(QString, event);
        // The disk is brought to the state after the change, as it would be when a real report
        // arrives: a renamed or added item exists under its new name, the old name does not, and a
        // deleted path is absent.
        if (kind == PFilesystemEvent::FolderRenamed || kind == PFilesystemEvent::FolderAdded)
            QVERIFY(QDir().mkpath(f->path(path)));
        else if (kind != PFilesystemEvent::PathDeleted)
            QVERIFY(ctltest::writeFile(f->path(path)));
        local(kind, path, oldPath);
        QCOMPARE(f->events(), QStringList{QStringLiteral("running ") + event.arg(f->root())});
        if (kind == PFilesystemEvent::FileAdded) {
            auto *upload = qobject_cast<PSync::PUploadEvent *>(f->queue()->currentEvent());
            QVERIFY(upload);
            QCOMPARE(upload->filePaths(), QStringList{f->path(path)});
        }
    }

    // Each row is a change that must leave the queue as it was. The second column is a log text
    // that must appear as well; it is empty where the log is not checked.
    void localChangeIsDropped_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("line");
        QTest::newRow("the root") << "root" << "Bad path for event ";
        QTest::newRow("account full") << "full" << "";
        QTest::newRow("file gone again") << "gone" << "";
        QTest::newRow("own download") << "own write" << "";
        QTest::newRow("a folder reported as a file") << "folder as file" << "";
        QTest::newRow("echo of a remote move") << "move covers" << "";
        QTest::newRow("echo of a remote delete") << "remote delete" << "";
        QTest::newRow("own delete") << "own delete" << "";
        QTest::newRow("own folder") << "own folder" << "";
        QTest::newRow("known folder") << "known folder" << "";
        QTest::newRow("own rename") << "own rename" << "";
        QTest::newRow("decomposed name") << "decomposed" << "Ignoring event with invalid normalization of path ";
        QTest::newRow("blocked upload") << "blocked" << "Event blocked ";
        QTest::newRow("shared folder deleted") << "share deleted" << "";
    }

    void localChangeIsDropped()
    {
        QFETCH(QString, when);
        QFETCH(QString, line);
        PSync::PIgnoreList *ignore = c()->ignoreList();
        const QString file = f->path(QStringLiteral("f.txt"));
        QVERIFY(ctltest::writeFile(file));
        // What the queue should hold after the change. It stays empty unless a case first starts
        // remote events, and is then read just before the local change is sent.
        QStringList before;
        // The default is a plain new file, which would start an upload. Each case below alters one
        // condition, so a drop can be put down to that condition alone.
        PFilesystemEvent change(PFilesystemEvent::FileAdded, file);

        if (when == QLatin1String("root")) {
            change.path = QStringLiteral("/");
        } else if (when == QLatin1String("full")) {
            c()->AccountInfoChanged(ctltest::account(true));
        } else if (when == QLatin1String("gone")) {
            QVERIFY(QFile::remove(file));
        } else if (when == QLatin1String("own write")) {
            ignore->addBusyPath(file, PSync::BusyLocalWrite);
        } else if (when == QLatin1String("folder as file")) {
            QVERIFY(QDir().mkpath(f->path(QStringLiteral("dir"))));
            // The folder exists on disk, but the event still says FileAdded. A check for mere
            // existence would let it through to an upload.
            change.path = f->path(QStringLiteral("dir"));
        } else if (when == QLatin1String("move covers")) {
            remote(PNote::FolderMoved, QStringLiteral("d"), QStringLiteral("e"));
            QVERIFY(ctltest::writeFile(f->path(QStringLiteral("e/x.txt"))));
            change.path = f->path(QStringLiteral("e/x.txt"));
            // The running move covers no path itself: what it writes it marks first (the
            // folder mover, file by file), and that entry takes the echo.
            ignore->addBusyPath(change.path, PSync::BusyLocalWrite);
            before = f->events();
        } else if (when == QLatin1String("remote delete")) {
            // The echo window after a remote delete, while more events wait.
            remote(PNote::Deleted, QStringLiteral("d"));
            // This event has to wait behind the delete, so that finishing the delete does not
            // leave the queue idle. The echo then arrives while another event runs, and the
            // finished delete must still account for it.
            remote(PNote::FolderCreated, QStringLiteral("w"));
            QVERIFY(f->finishRunning(true));
            change = PFilesystemEvent(PFilesystemEvent::PathDeleted, f->path(QStringLiteral("d")));
            before = f->events();
        } else if (when == QLatin1String("own delete")) {
            ignore->addBusyPath(f->path(QStringLiteral("d")), PSync::BusyLocalDelete);
            change = PFilesystemEvent(PFilesystemEvent::PathDeleted, f->path(QStringLiteral("d")));
        } else if (when == QLatin1String("own folder") || when == QLatin1String("known folder")) {
            QVERIFY(QDir().mkpath(f->path(QStringLiteral("made"))));
            // Two separate reasons for dropping the same folder report: the client has announced
            // that it creates the folder, or the folder already has an id in the cache.
            if (when == QLatin1String("own folder"))
                ignore->addBusyPath(f->path(QStringLiteral("made")), PSync::BusyLocalFolder);
            else
                QVERIFY(f->queue()->folderCache()->getOrCreateFolderId(f->path(QStringLiteral("made"))) > 0);
            change = PFilesystemEvent(PFilesystemEvent::FolderAdded, f->path(QStringLiteral("made")));
        } else if (when == QLatin1String("own rename")) {
            ignore->addBusyPaths(f->path(QStringLiteral("old.txt")), file);
            change = PFilesystemEvent(PFilesystemEvent::FileRenamed, file, f->path(QStringLiteral("old.txt")));
        } else if (when == QLatin1String("decomposed")) {
            // The name is a plain e followed by the combining accent U+0301, two characters where
            // normalization form C has the single one U+00E9. Both look alike, but they are
            // different strings and so different paths.
            const QString name = f->path(QStringLiteral("e\u0301.txt"));
            QVERIFY(ctltest::writeFile(name));
            change.path = name;
        } else if (when == QLatin1String("blocked")) {
            PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedUploadFile, file));
            QVERIFY(PSync::BlockIndex::isBlocked(file));
        } else if (when == QLatin1String("share deleted")) {
            const PSync::SharedFolder team(QStringLiteral("s1"), f->path(QStringLiteral("Team")),
                                           f->remote(QStringLiteral("Team")), QStringLiteral("bob"), QStringList{});
            QVERIFY(c()->sharedFolders()->addShare(team));
            // removeRecursively() also succeeds when the folder is not there, so this just makes
            // sure that the path is gone. The deletion of a shared folder must not reach the
            // server as an ordinary delete.
            QVERIFY(QDir(f->path(QStringLiteral("Team"))).removeRecursively());
            change = PFilesystemEvent(PFilesystemEvent::PathDeleted, team.localPath);
        }

        c()->gotLocalEvent(change);
        QCOMPARE(f->events(), before);
        if (!line.isEmpty())
            QVERIFY2(log->contains(line), qPrintable(line));
        // A dropped change is settled and leaves no debt. Changes that arrive while nothing can be
        // sent are different; changeWhileUnableToSendOwesAConfirm() covers those.
        QVERIFY(!c()->confirmNeeded());

        // An entry is consumed by its echo: the same change again is the user's.
        if (when == QLatin1String("own write")) {
            c()->gotLocalEvent(change);
            QCOMPARE(f->events(), QStringList{QStringLiteral("running Upload of 1 files")});
        }
    }

    // Catches the whole path put to the form C test: below a sync folder whose own path is
    // decomposed (the user's folders, never renamed) every change was dropped.
    void decomposedSyncFolderPathTestsOnlyWhatLiesBelow()
    {
        // The old fixture is released before the new one is built. Assigning the new one directly
        // would construct it while the first controller is still alive, and both would work on the
        // same global state.
        f.reset();
        f = std::make_unique<Fixture>();
        f->rootName = QStringLiteral("Cafe\u0301/Sync");
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        c()->AccountInfoChanged(ctltest::account(false));
        QVERIFY(f->reachIdle());
        log->clear();
        const QString file = f->path(QStringLiteral("a.txt"));
        const QString decomposed = f->path(QStringLiteral("e\u0301.txt"));
        QVERIFY(ctltest::writeFile(file));
        QVERIFY(ctltest::writeFile(decomposed));
        c()->gotLocalEvent(PFilesystemEvent(PFilesystemEvent::FileAdded, decomposed));
        QVERIFY(log->contains(QStringLiteral("Ignoring event with invalid normalization of path ")));
        QCOMPARE(f->events(), QStringList());
        c()->gotLocalEvent(PFilesystemEvent(PFilesystemEvent::FileAdded, file));
        QCOMPARE(f->events(), QStringList{QStringLiteral("running Upload of 1 files")});
    }

    // Case twins: two names of one folder that differ only in letter case, which the
    // service cannot hold both. Rows are "name" (a file row) or "d:name" (a folder row);
    // disk items end in "/" for folders; a step is "kind path [old]", or "mv old new" /
    // "rm path" on disk. Events as the queue shows them, the files of its uploads, and the
    // paths kept out.
    void caseTwins_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("disk");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("uploads");
        QTest::addColumn<QStringList>("kept");
        const int added = PFilesystemEvent::FileAdded;
        const int modified = PFilesystemEvent::FileModified;
        const int renamed = PFilesystemEvent::FileRenamed;
        const int folderAdded = PFilesystemEvent::FolderAdded;
        const int folderRenamed = PFilesystemEvent::FolderRenamed;
        const int deleted = PFilesystemEvent::PathDeleted;
        // Builds the text of a step from the numeric event kind, the path and, for renames, the
        // old path. trimmed() removes the space left when there is no old path. caseTwins() splits
        // the text at spaces again, so none of the names may contain one.
        const auto step = [](int kind, const QString &path, const QString &old = QString()) {
            return QStringLiteral("%1 %2 %3").arg(kind).arg(path, old).trimmed();
        };
        QTest::newRow("two files") << QStringList{"Photo.jpg"} << QStringList{"Photo.jpg", "photo.jpg"}
                                   << QStringList{step(added, "photo.jpg")} << QStringList{} << QStringList{}
                                   << QStringList{"photo.jpg"};
        // Four reports lead to one upload. Photo.jpg comes first and takes the name, photo.jpg is
        // kept out, and neither of the later modifications changes that: one file is already in
        // the running upload, the other is still held.
        QTest::newRow("two new files: the first goes")
            << QStringList{} << QStringList{"Photo.jpg", "photo.jpg"}
            << QStringList{step(added, "Photo.jpg"), step(added, "photo.jpg"), step(modified, "photo.jpg"),
                           step(modified, "Photo.jpg")}
            << QStringList{"running Upload of 1 files"} << QStringList{"Photo.jpg"} << QStringList{"photo.jpg"};
        // The folder alone is listed as kept out. The file inside is dropped because its folder
        // is, without an entry of its own.
        QTest::newRow("two folders") << QStringList{"d:Photos"} << QStringList{"Photos/", "photos/", "photos/a.jpg"}
                                     << QStringList{step(folderAdded, "photos"), step(added, "photos/a.jpg")}
                                     << QStringList{} << QStringList{} << QStringList{"photos"};
        // For the service a.jpg disappears, and the name it was given is taken by Photo.jpg. So
        // the rename turns into a delete of a.jpg, and photo.jpg stays on disk as a kept-out file.
        // The next row does the same with a move into a kept-out folder.
        QTest::newRow("a file renamed onto a twin's name")
            << QStringList{"Photo.jpg", "a.jpg"} << QStringList{"Photo.jpg", "photo.jpg"}
            << QStringList{step(renamed, "photo.jpg", "a.jpg")} << QStringList{"running LDEL : %1/a.jpg"}
            << QStringList{} << QStringList{"photo.jpg"};
        QTest::newRow("a file moved into a kept-out folder")
            << QStringList{"d:Photos", "a.jpg"} << QStringList{"Photos/", "photos/", "photos/a.jpg"}
            << QStringList{step(folderAdded, "photos"), step(renamed, "photos/a.jpg", "a.jpg")}
            << QStringList{"running LDEL : %1/a.jpg"} << QStringList{} << QStringList{"photos"};
        // photo.jpg was not uploaded, so there is nothing on the server to move. Once it has a
        // free name it is uploaded as a new file, and its entry is removed.
        QTest::newRow("an unsynced twin renamed")
            << QStringList{"Photo.jpg"} << QStringList{"Photo.jpg", "photo.jpg"}
            << QStringList{step(added, "photo.jpg"), "mv photo.jpg photo2.jpg", step(renamed, "photo2.jpg", "photo.jpg")}
            << QStringList{"running Upload of 1 files"} << QStringList{"photo2.jpg"} << QStringList{};
        // The new name collides as well, this time with Notes.txt. Nothing is sent, and the entry
        // follows the file from photo.jpg to notes.txt.
        QTest::newRow("an unsynced twin renamed onto another twin")
            << QStringList{"Photo.jpg", "Notes.txt"} << QStringList{"Photo.jpg", "Notes.txt", "photo.jpg"}
            << QStringList{step(added, "photo.jpg"), "mv photo.jpg notes.txt", step(renamed, "notes.txt", "photo.jpg")}
            << QStringList{} << QStringList{} << QStringList{"notes.txt"};
        // No step reports a.jpg, yet it is uploaded. Nothing below the folder was sent while it
        // was held, so its contents have to be picked up once the folder gets a free name.
        QTest::newRow("an unsynced twin folder renamed")
            << QStringList{"d:Photos"} << QStringList{"Photos/", "photos/", "photos/a.jpg"}
            << QStringList{step(folderAdded, "photos"), "mv photos Pics", step(folderRenamed, "Pics", "photos")}
            << QStringList{"running FADDED %1/Pics", "Upload of 1 files"} << QStringList{"Pics/a.jpg"}
            << QStringList{};
        QTest::newRow("an unsynced twin deleted")
            << QStringList{"Photo.jpg"} << QStringList{"Photo.jpg", "photo.jpg"}
            << QStringList{step(added, "photo.jpg"), "rm photo.jpg", step(deleted, "photo.jpg")} << QStringList{}
            << QStringList{} << QStringList{};
        // The order of the two events matters: the delete frees the name on the service before
        // photo.jpg is uploaded under it.
        QTest::newRow("the held twin deleted: the other follows")
            << QStringList{"Photo.jpg"} << QStringList{"Photo.jpg", "photo.jpg"}
            << QStringList{step(added, "photo.jpg"), "rm Photo.jpg", step(deleted, "Photo.jpg")}
            << QStringList{"running LDEL : %1/Photo.jpg", "Upload of 1 files"} << QStringList{"photo.jpg"}
            << QStringList{};
        // The disk holds one file, so there is no twin although the row and the new name differ in
        // case alone. It must go through as a normal rename.
        QTest::newRow("a rename of the letter case alone")
            << QStringList{"Photo.jpg"} << QStringList{"photo.jpg"} << QStringList{step(renamed, "photo.jpg", "Photo.jpg")}
            << QStringList{"running Local Move %1/Photo.jpg >> %1/photo.jpg"} << QStringList{} << QStringList{};
    }

    // Catches a twin that shares the first one's row or remote name, a twin synchronised
    // through a rename, and a kept-out twin that never comes back once the way is clear.
    void caseTwins()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, disk);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, events);
        QFETCH(QStringList, uploads);
        QFETCH(QStringList, kept);
        PDao::PSyncDatabase *db = c()->database();
        for (const QString &row : rows) {
            // The rows stand for what was synchronised before the test. Folders and files are
            // written straight to the database, so no event runs for them.
            if (row.startsWith(QLatin1String("d:"))) {
                PSync::PSyncFolder folder(QFileInfo(f->path(row.mid(2))), f->root(), f->remote(row.mid(2)),
                                          f->state()->identifier());
                folder.parentId = 1;
                QVERIFY(db->insertFolder(folder));
            } else {
                PSync::PSyncFile file;
                file.valid = true;
                file.setLocalPath(f->path(row));
                file.setRemotePath(f->remote(row));
                file.state = PSync::UpdatedFileState;
                QVERIFY(db->insertFile(file));
            }
        }
        // Both spellings are created side by side, so the test needs a file system that tells
        // letter case apart.
        for (const QString &item : disk) {
            if (item.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(f->path(item)));
            else
                QVERIFY(ctltest::writeFile(f->path(item)));
        }
        const QString rowsBefore = QStringLiteral("%1 files").arg(db->getAllFiles().size());
        for (const QString &step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (words.first() == QLatin1String("mv")) {
                // The disk changes first and the report follows as a separate step, as with a real
                // change. The dispatch looks at what is on disk when it decides.
                QVERIFY(QDir().rename(f->path(words.at(1)), f->path(words.at(2))));
            } else if (words.first() == QLatin1String("rm")) {
                QVERIFY(QFile::remove(f->path(words.at(1))));
            } else {
                // value(2) gives an empty string when the step has no old path, where at(2) would
                // be out of range.
                local(words.first().toInt(), words.at(1), words.value(2));
            }
        }
        QStringList expected;
        for (const QString &event : events)
            expected << (event.contains(QLatin1String("%1")) ? event.arg(f->root()) : event);
        QCOMPARE(f->events(), expected);
        QStringList uploaded;
        QList<PSync::PAbstractEvent *> all = f->queue()->queuedEvents();
        // queuedEvents() holds just the waiting events, so the current one is put in front to keep
        // the order. It is null in the rows that expect no events; qobject_cast then returns null
        // too and the entry is skipped.
        all.prepend(f->queue()->currentEvent());
        for (PSync::PAbstractEvent *event : all) {
            if (auto *upload = qobject_cast<PSync::PUploadEvent *>(event)) {
                // Cutting the root and one slash leaves the path as the table writes it.
                for (const QString &path : upload->filePaths())
                    uploaded << path.mid(f->root().size() + 1);
            }
        }
        QCOMPARE(uploaded, uploads);
        QStringList held;
        for (const QString &path : PSync::BlockIndex::caseTwins())
            held << path.mid(f->root().size() + 1);
        QCOMPARE(held, kept);
        // Nothing of the held twin moved: its row and folder are where they were.
        QCOMPARE(QStringLiteral("%1 files").arg(db->getAllFiles().size()), rowsBefore);
        PSync::PSyncPathWatcher states(db, QStringLiteral("test"));
        for (const QString &path : kept) {
            // The user has to be able to see that a file is left out: its path shows the error
            // state and the log names it, while the file itself remains on disk.
            QCOMPARE(states.stateOf(f->path(path)), PShellAPI::Error);
            QVERIFY(log->contains(QStringLiteral("Not synchronising %1").arg(f->path(path))));
            QVERIFY(QFileInfo::exists(f->path(path)));
        }
    }

    // An owed confirm is a note that local changes were missed and must be looked for once sending
    // is possible again. Waiting for credentials leaves no such note.
    void changeWhileUnableToSendOwesAConfirm_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("owed");
        QTest::newRow("disconnected") << "disconnected" << true;
        QTest::newRow("paused") << "paused" << true;
        QTest::newRow("waiting for credentials") << "credentials" << false;
    }

    void changeWhileUnableToSendOwesAConfirm()
    {
        QFETCH(QString, state);
        QFETCH(bool, owed);
        if (state == QLatin1String("disconnected")) {
            c()->pnote_diconnnected_slot();
        } else if (state == QLatin1String("paused")) {
            c()->ApplicationPaused();
            // Pausing alone owes nothing. The flag found at the end therefore comes from the
            // change and not from the pause.
            QVERIFY(!c()->confirmNeeded());
        } else {
            // Reaching this state takes a confirm that fails while the centre reports blocked
            // authentication. The failure is then put down to the credentials and starts no new
            // confirm.
            c()->shouldConfirm(PNote::Subscription());
            Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthBlocked);
            QVERIFY(f->finishRunning(false));
            QVERIFY(c()->isWaitingForCredentials());
        }
        QVERIFY(ctltest::writeFile(f->path(QStringLiteral("f.txt"))));
        local(PFilesystemEvent::FileAdded, QStringLiteral("f.txt"));
        QVERIFY(f->events().isEmpty());
        QCOMPARE(c()->confirmNeeded(), owed);
    }

    void changesDuringAConfirmAskForALocalConfirm()
    {
        c()->shouldConfirm(PNote::Subscription());
        QVERIFY(ctltest::writeFile(f->path(QStringLiteral("f.txt"))));
        local(PFilesystemEvent::FileAdded, QStringLiteral("f.txt"));
        // The one event is the confirm itself. The change adds none of its own and just sets the
        // flag, because the running confirm may or may not have seen the file already.
        QCOMPARE(f->events().size(), 1);
        QVERIFY(c()->localChangeDuringConfirm());

        // The confirm ends the burst: a local confirm follows instead of the summary.
        QVERIFY(f->finishRunning(true));
        QVERIFY(log->contains(QStringLiteral("Extra confirm :  ")));
        // The flag is cleared as soon as the local confirm starts. If it stayed set, every
        // finished confirm would lead to another one.
        QVERIFY(!c()->localChangeDuringConfirm());
        QCOMPARE(f->events(), QStringList{QStringLiteral("running CONFIRM LOCAL ") + ctltest::confirmedText()});
        QVERIFY(!log->contains(QStringLiteral("Ok & Waiting")));
        QVERIFY(f->finishRunning(true));
        QVERIFY(log->contains(QStringLiteral("Ok & Waiting")));
    }

    void fileChangesMergeIntoUploads()
    {
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            QVERIFY(ctltest::writeFile(f->path(QString::fromLatin1(name))));
        // While a download runs, file changes gather in one waiting upload.
        remote(PNote::Uploaded, QStringLiteral("other.txt"));
        local(PFilesystemEvent::FileAdded, QStringLiteral("a.txt"));
        local(PFilesystemEvent::FileModified, QStringLiteral("b.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running Download - 0 / 1 files downloaded"), QStringLiteral("Upload of 2 files")}));
        // A file the waiting upload holds already stays one of its files.
        local(PFilesystemEvent::FileModified, QStringLiteral("b.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running Download - 0 / 1 files downloaded"), QStringLiteral("Upload of 2 files")}));

        // The running upload takes a further file at once.
        QVERIFY(f->finishRunning(true));
        // Finishing the download has started the upload with a.txt and b.txt. c.txt goes straight
        // into the running event, which makes three files, and no second upload is queued.
        local(PFilesystemEvent::FileAdded, QStringLiteral("c.txt"));
        QCOMPARE(f->events(), QStringList{QStringLiteral("running Upload of 3 files")});
        auto *upload = dynamic_cast<eventtest::RecordingUploadEvent *>(f->queue()->currentEvent());
        QVERIFY(upload);
        // Records what was given to the upload after it had started. The two files it began with
        // are not in it.
        QCOMPARE(upload->handedOut(), QStringList{f->path(QStringLiteral("c.txt"))});
        // A change of a file the running upload covers (same size) is dropped.
        local(PFilesystemEvent::FileModified, QStringLiteral("a.txt"));
        QCOMPARE(f->events(), QStringList{QStringLiteral("running Upload of 3 files")});
        QCOMPARE(upload->handedOut().size(), 1);
    }

    void folderRenameIsAHintForTheRunningDownload()
    {
        // The first file is being downloaded and the second waits in an event of its own. The
        // rename has to reach both: the running event gets it as a hint, the waiting one has its
        // paths rewritten.
        remote(PNote::Uploaded, QStringLiteral("d/f.txt"));
        remote(PNote::Uploaded, QStringLiteral("d/g.txt"));
        // The download made the file's folder; the user renames it.
        QVERIFY(QDir().rename(f->path(QStringLiteral("d")), f->path(QStringLiteral("e"))));
        local(PFilesystemEvent::FolderRenamed, QStringLiteral("e"), QStringLiteral("d"));
        // The queue looks the same as before the rename. A separate move event would have to wait
        // behind downloads that still aim at the old folder.
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running Download - 0 / 1 files downloaded"),
                                           QStringLiteral("Download - 0 / 1 files downloaded")}));
        auto *download = qobject_cast<PSync::PDownloadEvent *>(f->queue()->currentEvent());
        QVERIFY(download);
        // Taken: the download moves the folder's rows itself before it fetches the rest.
        QCOMPARE(download->innerMoves().size(), 1);
        QCOMPARE(download->innerMoves().first()->localPaths(), qMakePair(f->path("d"), f->path("e")));
        // The waiting download fetches its file at the new place, from the new remote place.
        auto *waiting = qobject_cast<PSync::PDownloadEvent *>(f->queue()->queuedEvents().first());
        QVERIFY(waiting);
        // All three paths of the item change together. If the local one alone were rewritten, the
        // file would be asked for at a remote place that no longer exists after the move.
        QCOMPARE(waiting->items().first().localPath(), f->path(QStringLiteral("e/g.txt")));
        QCOMPARE(waiting->items().first().remotePath(), f->remote(QStringLiteral("e/g.txt")));
        QCOMPARE(waiting->items().first().relativePath(), QStringLiteral("/e/g.txt"));

        // A folder the download does not cover is moved by an event of its own.
        QVERIFY(QDir().mkpath(f->path(QStringLiteral("y"))));
        local(PFilesystemEvent::FolderRenamed, QStringLiteral("y"), QStringLiteral("x"));
        // Two downloads and one more event, the move of x to y, since neither download has a file
        // below x.
        QCOMPARE(f->events().size(), 3);
    }

    // The echo of the client's own rename (a remote move applied here), read after the user
    // renamed the folder again, is taken by its busy entry and starts no chain: the user's
    // rename goes from the name the client gave, here back in letter case.
    void anEchoOfTheClientsOwnRenameStartsNoChain()
    {
        PSync::PIgnoreList *ignore = c()->ignoreList();
        QVERIFY(QDir().mkpath(f->path(QStringLiteral("Mover"))));
        // Announces the rename from Mover to mover. The disk already shows Mover again, the state
        // after the user's second rename, when the report of the first one arrives.
        ignore->addBusyPaths(f->path(QStringLiteral("Mover")), f->path(QStringLiteral("mover")));
        local(PFilesystemEvent::FolderRenamed, QStringLiteral("mover"), QStringLiteral("Mover"));
        QCOMPARE(f->events(), QStringList());
        // The first report has consumed the entry. Were it still there, it could affect the second
        // rename, which has the same two names the other way round.
        QCOMPARE(ignore->busyMoveCount(), 0);
        local(PFilesystemEvent::FolderRenamed, QStringLiteral("Mover"), QStringLiteral("mover"));
        QCOMPARE(f->events(),
                 QStringList{QStringLiteral("running Local Move %1 >> %2").arg(f->path("mover"), f->path("Mover"))});
    }

    // Completion.

    void confirmedUuidMovesOnlyForward_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("moves");
        QTest::newRow("later download") << "later" << true << true;
        QTest::newRow("older download") << "older" << true << false;
        QTest::newRow("failed download") << "later" << false << false;
        QTest::newRow("local upload") << "upload" << true << false;
    }

    void confirmedUuidMovesOnlyForward()
    {
        QFETCH(QString, event);
        QFETCH(bool, succeeded);
        QFETCH(bool, moves);
        QString uuid;
        if (event == QLatin1String("upload")) {
            QVERIFY(ctltest::writeFile(f->path(QStringLiteral("u.txt"))));
            local(PFilesystemEvent::FileAdded, QStringLiteral("u.txt"));
        } else {
            // The older uuid lies before the position the fixture starts with. Its download still
            // runs and succeeds, but the position must not go back, or changes already handled
            // would count as open again.
            uuid = event == QLatin1String("later") ? f->ids.next() : uuidAt(1300000000000);
            c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Uploaded, uuid, f->remote(QStringLiteral("f.txt"))));
        }
        QCOMPARE(f->events().size(), 1);
        QVERIFY(f->finishRunning(succeeded));
        // A failed download leaves the position alone so that the change is not lost. An upload
        // has no remote uuid and cannot move it.
        QCOMPARE(confirmedNow(), moves ? uuid : ctltest::confirmedUuid());
        if (moves)
            QCOMPARE(f->state()->startUuid().toString(), uuid);
        // Stored, not only held.
        PSync::PSyncState *stored = f->controller->database()->getState(f->state()->identifier());
        QVERIFY(stored);
        QCOMPARE(stored->confirmedUuid().toString(), confirmedNow());
    }

    void failedInitialDownloadStillCreatesTheState()
    {
        f.reset();
        f = std::make_unique<Fixture>();
        QVERIFY(f->prepare(true, true));
        QVERIFY(f->start());
        QVERIFY(f->subscribe(f->ids.next()));
        QVERIFY(f->events().first().startsWith(QStringLiteral("running IDE ")));
        QCOMPARE(f->state()->status(), PSync::SyncStateCreating);
        // The failure must still end the creating phase. Otherwise the state would remain at
        // SyncStateCreating with no initial download left to finish it.
        QVERIFY(f->finishRunning(false));
        QCOMPARE(f->state()->status(), PSync::SyncStateCreated);
    }

    void elevenFailedConfirms()
    {
        QSignalSpy tray(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::NewTrayMessage);
        c()->shouldConfirm(PNote::Subscription());
        // The first ten failures each raise the count and start the next confirm at once, so the
        // loop need not ask for one. The eleventh, after the loop, starts nothing and shows the
        // tray message instead.
        for (int n = 1; n <= 10; ++n) {
            QVERIFY(f->finishRunning(false));
            QCOMPARE(c()->confirmFailures(), n);
            QVERIFY(log->contains(QStringLiteral("%1 failed confirm event(s). Relaunching confirm").arg(n)));
            QCOMPARE(f->events(), QStringList{QStringLiteral("running CONFIRM ") + ctltest::confirmedText()});
        }
        QVERIFY(f->finishRunning(false));
        QVERIFY(log->contains(QStringLiteral("Sync failed. Restart urged")));
        QVERIFY(f->events().isEmpty());
        QTRY_COMPARE(tray.size(), 1);
        const auto message = tray.first().first().value<Pelto::TrayMessage>();
        QCOMPARE(message.title(), QStringLiteral("There is a problem with syncrhonization"));
        QCOMPARE(message.text(), QStringLiteral("A restart of the client might fix this."));

        // From then on each failure says so again; a success resets the count.
        c()->shouldConfirm(PNote::Subscription());
        QVERIFY(f->finishRunning(false));
        QTRY_COMPARE(tray.size(), 2);
        c()->shouldConfirm(PNote::Subscription());
        QVERIFY(f->finishRunning(true));
        QCOMPARE(c()->confirmFailures(), 0);
        c()->shouldConfirm(PNote::Subscription());
        QVERIFY(f->finishRunning(false));
        QCOMPARE(c()->confirmFailures(), 1);
    }

    void confirmFailureWithoutAUsableAccount_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("full") << true;
        QTest::newRow("invalid") << false;
    }

    void confirmFailureWithoutAUsableAccount()
    {
        QFETCH(bool, full);
        // An account that is full or not valid explains the failure by itself. It is not counted
        // towards the limit, and no confirm follows, since that would fail in the same way.
        c()->AccountInfoChanged(full ? ctltest::account(true) : ctltest::account(false, false));
        c()->shouldConfirm(PNote::Subscription());
        QVERIFY(f->finishRunning(false));
        QCOMPARE(c()->confirmFailures(), 0);
        QVERIFY(f->events().isEmpty());
    }

    // Whether any file got through decides what follows. If one did, uploading works in principle
    // and the rest is worth retrying; if none did, a confirm is started.
    void failedUploadBlocksItsRemainingFiles_data()
    {
        QTest::addColumn<int>("done");
        QTest::newRow("one of three done") << 1;
        QTest::newRow("none done") << 0;
    }

    void failedUploadBlocksItsRemainingFiles()
    {
        QFETCH(int, done);
        // A download runs while the files gather in one waiting upload.
        remote(PNote::Uploaded, QStringLiteral("other.txt"));
        const QStringList names{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
        for (const QString &name : names) {
            QVERIFY(ctltest::writeFile(f->path(name)));
            local(PFilesystemEvent::FileAdded, name);
        }
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running Download - 0 / 1 files downloaded"), QStringLiteral("Upload of 3 files")}));
        QVERIFY(f->finishRunning(true));
        auto *upload = dynamic_cast<eventtest::RecordingUploadEvent *>(f->queue()->currentEvent());
        QVERIFY(upload);
        // Marks the first files as uploaded before the event fails. With one done, a.txt is
        // finished and b.txt and c.txt remain, which is the "2 / 3" in the log.
        for (int i = 0; i < done; ++i)
            upload->markFileDone(f->path(names.at(i)));

        QVERIFY(f->finishRunning(false));
        if (done) {
            QVERIFY(log->contains(QStringLiteral("Upload failed 2 / 3 files. Retrying shortly")));
            QVERIFY(!PSync::BlockIndex::isBlocked(f->path(QStringLiteral("a.txt"))));
            QVERIFY(PSync::BlockIndex::isBlocked(f->path(QStringLiteral("b.txt"))));
            QVERIFY(PSync::BlockIndex::isBlocked(f->path(QStringLiteral("c.txt"))));
            QVERIFY(f->events().isEmpty());
        } else {
            QVERIFY(log->contains(QStringLiteral("Unable to continue after failed upload. Launching confirm")));
            // No file is blocked in this case. The confirm takes over all three, and block entries
            // would have them retried a second time.
            QVERIFY(!PSync::BlockIndex::isBlocked(f->path(QStringLiteral("b.txt"))));
            QCOMPARE(f->events(), QStringList{QStringLiteral("running CONFIRM ") + braced(confirmedNow())});
        }
    }

    // Nothing turns a failed download into a restore: a confirm follows.
    void failedDownload()
    {
        remote(PNote::Uploaded, QStringLiteral("d/f.txt"));
        auto *download = qobject_cast<PSync::PDownloadEvent *>(f->queue()->currentEvent());
        QVERIFY(download);
        QVERIFY(!download->retryAsRestore());
        QVERIFY(f->finishRunning(false));
        QVERIFY(log->contains(QStringLiteral("Unable to continue after failed download. Launching confirm")));
        QCOMPARE(f->events(), QStringList{QStringLiteral("running CONFIRM ") + ctltest::confirmedText()});
    }

    void otherFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("owed");
        QTest::newRow("while disconnected") << "disconnected" << QStringList{} << true;
        QTest::newRow("local confirm") << "local confirm" << QStringList{"running CONFIRM %1"} << false;
        QTest::newRow("remote delete") << "delete" << QStringList{"running CONFIRM %1"} << false;
    }

    void otherFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, events);
        QFETCH(bool, owed);
        if (kind == QLatin1String("local confirm")) {
            ctltest::FakeWatcher *watcher = f->watcher;
            // Runs the lambda in the thread the watcher lives in, so the signal is emitted from
            // there as a real one would be. The local confirm it asks for may therefore appear
            // later, hence the wait.
            QMetaObject::invokeMethod(watcher, [watcher] { emit watcher->fullscanplease(); });
            QTRY_COMPARE(f->events().size(), 1);
        } else {
            remote(PNote::Deleted, QStringLiteral("x"));
        }
        if (kind == QLatin1String("disconnected"))
            c()->pnote_diconnnected_slot();
        QVERIFY(f->finishRunning(false));
        QStringList expected;
        for (const QString &event : events)
            expected.append(event.arg(ctltest::confirmedText()));
        QCOMPARE(f->events(), expected);
        QCOMPARE(c()->confirmNeeded(), owed);
    }

    void successfulCheckQueuesAConfirmBehindWaitingEvents()
    {
        const QString uuid = f->ids.next();
        // The subscription starts a check, which is left running here so that the delete has to
        // wait behind it.
        f->notes->subscribe(uuid);
        remote(PNote::Deleted, QStringLiteral("later"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running IncompleteCheck"),
                                           QStringLiteral("RDELE : ") + f->remote("later")}));
        // The confirm is for the uuid of the subscription and goes to the end of the queue. It
        // must not overtake the delete that was already waiting.
        QVERIFY(f->answerCheck());
        // The confirm waits behind the delete; nothing is started for it here.
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running RDELE : ") + f->remote("later"),
                                           QStringLiteral("CONFIRM ") + braced(uuid)}));
    }

    void blockedRetries_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("busy");
        QTest::newRow("upload, idle") << true << false;
        QTest::newRow("upload, event running") << true << true;
        QTest::newRow("download, idle") << false << false;
        QTest::newRow("download, event running") << false << true;
    }

    void blockedRetries()
    {
        QFETCH(bool, upload);
        QFETCH(bool, busy);
        if (busy)
            remote(PNote::Deleted, QStringLiteral("x"));
        const QStringList before = f->events();
        // A QPointer becomes null when its object is deleted. The test hands the event over and
        // needs to see whether it was discarded; a plain pointer would dangle in that case.
        QPointer<PSync::PAbstractEvent> retry;
        if (upload) {
            auto *event = new PSync::PUploadEvent(true);
            retry = event;
            c()->TryBlockedUpload(event);
        } else {
            auto *event = new PSync::PDownloadEvent(true);
            retry = event;
            c()->TryBlockedDownload(event);
        }
        const QString kind = upload ? QStringLiteral("upload") : QStringLiteral("download");
        if (busy) {
            QVERIFY(log->contains(QStringLiteral("Delaying block %1. pipe is not ready").arg(kind)));
            QCOMPARE(f->events(), before);
            // A retry that finds the queue busy is thrown away and not queued. The deletion may
            // happen later from the event loop, so the test waits for it.
            QTRY_VERIFY(retry.isNull());
        } else {
            QVERIFY(log->contains(QStringLiteral("Attempting blocked %1s 0").arg(kind)));
            QCOMPARE(f->events().size(), 1);
            // The very object that was handed in is now running, not a copy or a replacement.
            QCOMPARE(f->queue()->currentEvent(), retry.data());
        }
    }

    void summaryIsPushedOnceIdle()
    {
        QSignalSpy tray(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::NewTrayMessage);
        // Shortens the delay before a summary is shown. The 50 ms wait further down is longer, so
        // a summary sent too early would have arrived by then.
        c()->eventLog()->setPushDelay(10);
        remote(PNote::Uploaded, QStringLiteral("a.txt"));
        remote(PNote::Uploaded, QStringLiteral("b.txt"));
        // The test finishes the download without fetching anything, so it also records the
        // activity that the summary is made from.
        f->queue()->currentEvent()->addActivity(c()->eventLog()->owner(), PSync::DownloadedFiles, 1);
        QVERIFY(f->finishRunning(true));
        // Not idle yet: no summary.
        QTest::qWait(50);
        QCOMPARE(tray.size(), 0);
        f->queue()->currentEvent()->addActivity(c()->eventLog()->owner(), PSync::DownloadedFiles, 1);
        QVERIFY(f->finishRunning(true));
        QVERIFY(log->contains(QStringLiteral("Ok & Waiting")));
        QTRY_COMPARE(tray.size(), 1);
        // The counters are emptied once the summary is out, so the next one starts from zero and
        // does not report these files again.
        QVERIFY(c()->eventLog()->counters().owners().isEmpty());
    }

    void synchingFlagFollowsTheQueue()
    {
        // The announcements of the start-up's events are out first.
        QTest::qWait(50);
        QSignalSpy started(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::StartedSynching);
        QSignalSpy stopped(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::StoppedSynching);
        remote(PNote::Deleted, QStringLiteral("x"));
        QTRY_COMPARE(started.size(), 1);
        QVERIFY(f->finishRunning(true));
        QTRY_COMPARE(stopped.size(), 1);
        // Checked again at the end, because a second start signal could have come while the queue
        // was running empty.
        QCOMPARE(started.size(), 1);
    }
};

// Runs the tests with a QCoreApplication: there is an event loop for queued signals and timers,
// but no display is needed. The moc include below is required because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SyncDispatchTest)
#include "syncdispatch.moc"
