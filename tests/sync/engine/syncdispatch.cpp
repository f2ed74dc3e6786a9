// The sync controller between its inputs and the event queue: remote notifications and
// local changes become events, are absorbed or dropped, and what follows each finished
// event. The controller is connected and idle after its first subscription; the events are
// the build's stand-ins, finished by the test.
#include "synccontrollerfixture.h"

#include "blockedentry.h"
#include "psyncfoldercache.h"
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

QString braced(const QString &uuid)
{
    return QUuid(uuid).toString();
}

}

class SyncDispatchTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;
    std::unique_ptr<plog::Capture> log;

    PSyncManager *c() const { return f->controller.get(); }

    // A notification with a new uuid; the uuid is returned.
    QString remote(PNote::SubEventType type, const QString &relative, const QString &relative2 = QString())
    {
        const QString uuid = f->ids.next();
        c()->gotRemotePathEvent(ctltest::pathEvent(type, uuid, f->remote(relative),
                                                   relative2.isEmpty() ? QString() : f->remote(relative2)));
        return uuid;
    }
    void local(qint32 kind, const QString &relative, const QString &oldRelative = QString())
    {
        c()->gotLocalEvent(PFilesystemEvent(kind, f->path(relative), oldRelative.isEmpty() ? QString() : f->path(oldRelative)));
    }
    QString confirmedNow() const { return f->state()->confirmedUuid().toString(); }

private slots:
    void initTestCase()
    {
        testApplicationState();
        qRegisterMetaType<Pelto::TrayMessage>("Pelto::TrayMessage");
        plog::setLevel(plog::Level::Trace);
    }

    void init()
    {
        PNSettings *settings = ctltest::privateSettings();
        settings->setNotifyOnCompletedTransfer(true);
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
        Pelto::ApplicationState::setAccountLocked(false);
        log = std::make_unique<plog::Capture>();
        f = std::make_unique<Fixture>();
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        c()->AccountInfoChanged(ctltest::account(false));
        QVERIFY(f->reachIdle());
        log->clear();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            for (const QString &line : log->lines())
                qInfo().noquote() << line;
        }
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
        c()->gotRemotePathEvent(change);
        c()->gotRemotePathEvent(change);
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Deleted, QString(), f->remote(QStringLiteral("x.txt"))));
        QTRY_COMPARE(capacity.size(), 1);
        QCOMPARE(f->events(), QStringList{QStringLiteral("running DELETE PATH %1").arg(f->remote("gone.txt"))});
        QCOMPARE(c()->lastRemoteUuid(), change.uuid());

        // A move is no file, folder or delete: no capacity refresh.
        remote(PNote::FolderMoved, QStringLiteral("d1"), QStringLiteral("d2"));
        QTest::qWait(20);
        QCOMPARE(capacity.size(), 1);
    }

    void remoteChangeBecomesItsEvent_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("path2");
        QTest::addColumn<QString>("event"); // EMPTY: only the position moves on; empty: nothing

        QTest::newRow("delete") << int(PNote::Deleted) << "/anna/Pelto/Sync/a" << "" << "DELETE PATH /anna/Pelto/Sync/a";
        QTest::newRow("folder") << int(PNote::FolderCreated) << "/anna/Pelto/Sync/new" << ""
                                << "REMOTE FOLDER ADDED /anna/Pelto/Sync/new";
        QTest::newRow("upload") << int(PNote::Uploaded) << "/anna/Pelto/Sync/a/f.txt" << "" << "DOWNLOAD 1 items";
        QTest::newRow("copy") << int(PNote::Copied) << "/anna/Pelto/Sync/f.txt" << "" << "DOWNLOAD 1 items";
        QTest::newRow("folder restore") << int(PNote::FolderRestored) << "/anna/Pelto/Sync/old" << ""
                                        << "RESTORE /anna/Pelto/Sync/old";
        QTest::newRow("share mounted") << int(PNote::ShareMounted) << "/anna/Pelto/Sync/team" << ""
                                       << "RESTORE /anna/Pelto/Sync/team";
        QTest::newRow("folder move") << int(PNote::FolderMoved) << "/anna/Pelto/Sync/d" << "/anna/Pelto/Sync/e"
                                     << "MOVE /anna/Pelto/Sync/d -> /anna/Pelto/Sync/e";
        QTest::newRow("file move") << int(PNote::FileMoved) << "/anna/Pelto/Sync/f" << "/anna/Pelto/Sync/g"
                                   << "MOVE /anna/Pelto/Sync/f -> /anna/Pelto/Sync/g";
        QTest::newRow("the root itself") << int(PNote::FolderRestored) << "/anna/Pelto/Sync" << ""
                                         << "RESTORE /anna/Pelto/Sync";
        QTest::newRow("sibling with the root's letters") << int(PNote::Uploaded) << "/anna/Pelto/Sync2/f.txt" << ""
                                                         << "EMPTY";
        QTest::newRow("other letter case") << int(PNote::Uploaded) << "/anna/pelto/sync/f.txt" << "" << "EMPTY";
        QTest::newRow("outside the sync folder") << int(PNote::Deleted) << "/anna/Pelto/Backup/x" << "" << "EMPTY";
        QTest::newRow("moved out of the sync folder") << int(PNote::FileMoved) << "/anna/Pelto/Sync/f"
                                                      << "/anna/Pelto/Other/f" << "EMPTY";
        QTest::newRow("moved into the sync folder") << int(PNote::FolderMoved) << "/anna/Pelto/Other/d"
                                                    << "/anna/Pelto/Sync/d" << "EMPTY";
        QTest::newRow("dot-dot section") << int(PNote::Uploaded) << "/anna/Pelto/Sync/../../etc/f" << "" << "";
        QTest::newRow("empty section") << int(PNote::Deleted) << "/anna/Pelto/Sync//x" << "" << "";
        QTest::newRow("dot section in the new path") << int(PNote::FileMoved) << "/anna/Pelto/Sync/f"
                                                     << "/anna/Pelto/Sync/./g" << "";
        QTest::newRow("mount point") << int(PNote::MountPointCreated) << "/anna/Pelto/Sync/m" << "" << "";
    }

    void remoteChangeBecomesItsEvent()
    {
        QFETCH(int, type);
        QFETCH(QString, path);
        QFETCH(QString, path2);
        QFETCH(QString, event);
        const QString uuid = f->ids.next();
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::SubEventType(type), uuid, path, path2));
        if (event == QLatin1String("EMPTY")) {
            // Nothing to do there: only the position moves on.
            QTRY_COMPARE(confirmedNow(), uuid);
            QVERIFY(f->events().isEmpty());
        } else if (event.isEmpty()) {
            QVERIFY(f->events().isEmpty());
            QTest::qWait(20);
            QCOMPARE(confirmedNow(), ctltest::confirmedUuid());
        } else {
            QCOMPARE(f->events(), QStringList{QStringLiteral("running ") + event});
        }
        if (path.contains(QLatin1String("/.")) || path.contains(QLatin1String("//")) || path2.contains(QLatin1String("/.")))
            QVERIFY(log->contains(QStringLiteral("Remote path refused")));
        if (type == PNote::MountPointCreated)
            QVERIFY(log->contains(QStringLiteral("Unhandled event")));
    }

    void downloadsJoinAWaitingDownloadEvent()
    {
        remote(PNote::Uploaded, QStringLiteral("a.txt"));
        remote(PNote::Uploaded, QStringLiteral("b.txt"));
        remote(PNote::Uploaded, QStringLiteral("c.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running DOWNLOAD 1 items"), QStringLiteral("DOWNLOAD 2 items")}));
        remote(PNote::FolderMoved, QStringLiteral("d"), QStringLiteral("e"));
        remote(PNote::Copied, QStringLiteral("f.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running DOWNLOAD 1 items"), QStringLiteral("DOWNLOAD 2 items"),
                                           QStringLiteral("MOVE %1 -> %2").arg(f->remote("d"), f->remote("e")),
                                           QStringLiteral("DOWNLOAD 1 items")}));
    }

    void downloadIntoAFolderTheRunningUploadCoversWaits()
    {
        QVERIFY(ctltest::writeFile(f->path(QStringLiteral("a/x.txt"))));
        local(PFilesystemEvent::FileAdded, QStringLiteral("a/x.txt"));
        QCOMPARE(f->events(), QStringList{QStringLiteral("running UPLOAD 1 files")});
        remote(PNote::Uploaded, QStringLiteral("a/y.txt"));
        QCOMPARE(f->events(), QStringList{QStringLiteral("running UPLOAD 1 files")});
        // A file elsewhere is downloaded.
        remote(PNote::Uploaded, QStringLiteral("b/y.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running UPLOAD 1 files"), QStringLiteral("DOWNLOAD 1 items")}));
    }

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
        QTest::newRow("reserved device name") << int(PNote::Uploaded) << "n3/con.txt" << "" << "" << "n3/con.txt" << "";
        QTest::newRow("file renamed to a name it can hold")
            << int(PNote::FileMoved) << "n4/a:b.txt" << "n4/ab.txt" << "DOWNLOAD 1 items" << "" << "n4/a:b.txt";
        QTest::newRow("folder renamed to a name it can hold")
            << int(PNote::FolderMoved) << "n5/x:y" << "n5/xy" << "RESTORE /anna/Pelto/Sync/n5/xy" << "" << "n5/x:y";
        QTest::newRow("file renamed to a name it cannot hold")
            << int(PNote::FileMoved) << "n6/ab.txt" << "n6/a|b.txt" << "DELETE PATH /anna/Pelto/Sync/n6/ab.txt"
            << "n6/a|b.txt" << "";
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
            PSync::SelectiveIndex::addFolderChecked(f->remote(unlisted));
            QVERIFY(PSync::SelectiveIndex::isListed(f->remote(unlisted)));
        }
        remote(PNote::SubEventType(type), from, to);
        QCOMPARE(f->events(), event.isEmpty() ? QStringList() : QStringList{QStringLiteral("running ") + event});
        if (!listed.isEmpty())
            QVERIFY(PSync::SelectiveIndex::isListed(f->remote(listed)));
        if (!unlisted.isEmpty())
            QVERIFY(!PSync::SelectiveIndex::isListed(f->remote(unlisted)));
        // Nothing is confirmed for a name left alone.
        QTest::qWait(20);
        QCOMPARE(confirmedNow(), ctltest::confirmedUuid());
    }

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
        const QString outside = f->ids.next();
        c()->gotRemotePathEvent(ctltest::pathEvent(PNote::Deleted, outside, QStringLiteral("/anna/Pelto/Backup/x")));
        QCOMPARE(f->events().last(), QStringLiteral("EMPTY ") + braced(outside));

        QString echo;
        if (kind == QLatin1String("upload")) {
            ignore->addBusyPath(f->remote(QStringLiteral("up.txt")), PSync::BusyRemoteWrite);
            echo = remote(PNote::Uploaded, QStringLiteral("up.txt"));
        } else if (kind == QLatin1String("delete")) {
            ignore->addBusyPath(f->remote(QStringLiteral("del")), PSync::BusyRemoteDelete);
            echo = remote(PNote::Deleted, QStringLiteral("del"));
        } else if (kind == QLatin1String("move")) {
            ignore->addBusyPaths(f->remote(QStringLiteral("m1")), f->remote(QStringLiteral("m2")));
            echo = remote(PNote::FileMoved, QStringLiteral("m1"), QStringLiteral("m2"));
        } else {
            QVERIFY(QDir().mkpath(f->path(QStringLiteral("known"))));
            QVERIFY(f->queue()->folderCache()->getOrCreateFolderId(f->path(QStringLiteral("known"))) > 0);
            echo = remote(PNote::FolderCreated, QStringLiteral("known"));
        }
        // The waiting empty event takes the later uuid; no event of its own.
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running DELETE PATH %1").arg(f->remote("busy")),
                                           QStringLiteral("EMPTY ") + braced(echo)}));
        QVERIFY(f->finishRunning(true));
        QTRY_COMPARE(confirmedNow(), echo);

        // Once more on an idle queue: an empty event with the echo's uuid.
        if (kind == QLatin1String("upload")) {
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
        const QString echo = remote(PNote::Uploaded, QStringLiteral("mine.txt"));
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running UPLOAD 1 files"), QStringLiteral("EMPTY ") + braced(echo)}));
    }

    void fullAccountDropsEveryRemoteChange()
    {
        c()->AccountInfoChanged(ctltest::account(true));
        QSignalSpy capacity(Account::NotificationCenter::instance(),
                            &Account::NotificationCenter::CapacityUpdateRequested);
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
};

QTEST_GUILESS_MAIN(SyncDispatchTest)
#include "syncdispatch.moc"
