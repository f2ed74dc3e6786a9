// The sync controller against the local service with its real parts: the notification
// library's manager on the service's notification listener (its token fetched through the
// token store after the first refusal), the sync request client on the service, and the
// sync folder watcher on the sync root. Changes made on the service as another device, the
// echo of the client's own change, share changes and a local file end as the events the
// controller queues.
#include "synccontrollerfixture.h"

#include "blockedentry.h"
#include "blockindex.h"
#include "pfilesystemwatcher.h"
#include "psyncpathwatcher.h"
#include "psyncpftp.h"
#include "ptokenstore.h"
#include "sharedfoldermanager.h"

#include "clientenv.h"
#include "localservice.h"
#include "notificationcenter.h"
#include "plog.h"
#include "servicefixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

using ctltest::Fixture;
using ctltest::kUser;
using PSync::PSyncManager;

namespace {

constexpr int kServiceWaitMs = 30000;

}

class SyncControllerServiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<Fixture> f;
    std::unique_ptr<plog::Capture> log;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<PSync::PTokenStore> m_tokens;

    PSyncManager *c() const { return f->controller.get(); }

    // A change of the sync folder made on the service by another device; the event's uuid.
    QString change(const QJsonObject &body)
    {
        QJsonDocument reply;
        const int status = m_service->adminJson("POST", QStringLiteral("/admin/accounts/anna/sync-change"), body, &reply);
        if (status != 200) {
            qWarning() << "sync-change" << status << reply.toJson();
            return QString();
        }
        return reply.object().value("event").toObject().value("D").toObject().value("uuid").toString();
    }

    // Raw events on the user's connections; the uuids they were sent with.
    QStringList push(const QJsonArray &events)
    {
        QJsonDocument reply;
        const int status = m_service->adminJson(
            "POST", QStringLiteral("/admin/notify/push"), QJsonObject{{"user", kUser}, {"events", events}}, &reply);
        QStringList uuids;
        if (status != 200) {
            qWarning() << "push" << status << reply.toJson();
            return uuids;
        }
        for (const QJsonValue &uuid : reply.object().value("uuids").toArray())
            uuids.append(uuid.toString());
        return uuids;
    }

    // Waits for the running event with that description; false with the events seen.
    bool waitForRunning(const QString &description)
    {
        const QString wanted = QStringLiteral("running ") + description;
        if (QTest::qWaitFor([&] { return f->events().value(0).startsWith(wanted); }, kServiceWaitMs))
            return true;
        qWarning() << "waiting for" << wanted << "got" << f->events();
        return false;
    }

    // Finishes the running event and waits until the confirmed position is the uuid.
    bool finishAt(const QString &uuid)
    {
        if (!f->finishRunning(true))
            return false;
        return QTest::qWaitFor([&] { return f->state()->confirmedUuid().toString() == uuid; }, 5000);
    }

    // The controller started on the service: connected with a fetched token, subscribed,
    // its incomplete-file check answered by the service and the confirm after it done.
    bool startOnService()
    {
        if (!f->prepare() || !f->start())
            return false;
        c()->AccountInfoChanged(ctltest::account(false));
        c()->startRunning();
        if (!waitForRunning(QStringLiteral("CONFIRM ")))
            return false;
        if (!c()->isConnected() || !c()->isSubscriptionConfirmed()) {
            qWarning("not connected and subscribed");
            return false;
        }
        return f->finishRunning(true) && f->events().isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ServiceFixture::setUpProcess());
        // Where a share's removed folder goes.
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))));
        testApplicationState();
        qRegisterMetaType<PToken>("PToken");
        QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, QStringLiteral("secret")));
        QVERIFY(m_service->notifyPort() > 0);
    }

    void init()
    {
        QVERIFY(ServiceFixture::freshSignedInSession(*m_service, kUser, QStringLiteral("secret")));
        PNSettings::instance()->setNotifyOnCompletedTransfer(true);
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
        m_network = new QNetworkAccessManager(this);
        m_tokens = std::make_unique<PSync::PTokenStore>(m_network, m_service->hostAndPort());
        log = std::make_unique<plog::Capture>();

        f = std::make_unique<Fixture>();
        f->baseUrl = m_service->baseUrl();
        f->seams.noteHost = PNote::HostInfo(QStringLiteral("127.0.0.1"), m_service->notifyPort(), true);
        f->seams.makeNotifications = [](const PNote::HostInfo &host, const PNote::Credentials &credentials, int options) {
            return PSync::makeNoteManagerLink(host, credentials, options, ctltest::quickIntervals());
        };
        const QString hostAndPort = m_service->hostAndPort();
        f->seams.makeRequests = [hostAndPort](const QString &url) -> QObject * {
            auto *client = new PSync::PSyncPftp(url);
            client->setHosts(PSync::PSyncPftp::Hosts{hostAndPort, hostAndPort, QString()});
            return client;
        };
        // The program's folder watcher.
        f->seams.makeWatcher = {};
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            for (const QString &line : log->lines())
                qInfo().noquote() << line;
        }
        f.reset();
        m_tokens.reset();
        delete m_network;
        m_network = nullptr;
        log.reset();
    }

    void remoteChangesArriveAsTheirEvents()
    {
        QVERIFY(startOnService());
        // The first connection had no token: refused, a token was fetched and handed over.
        QVERIFY(!m_service->requestsTo(QStringLiteral("/rest/token/anna/createToken")).isEmpty());

        QString uuid = change({{"op", "put"}, {"path", "docs/a.txt"}, {"content", "hello"}});
        QVERIFY(!uuid.isEmpty());
        QVERIFY(waitForRunning(QStringLiteral("Download - 0 / 1 files downloaded")));
        auto *download = qobject_cast<PSync::PDownloadEvent *>(f->queue()->currentEvent());
        QVERIFY(download);
        QCOMPARE(download->items().first().remotePath(), f->remote(QStringLiteral("docs/a.txt")));
        QVERIFY(finishAt(uuid));

        uuid = change({{"op", "mkdir"}, {"path", "docs/new"}});
        QVERIFY(waitForRunning(QStringLiteral("REMFADDED ") + f->remote(QStringLiteral("docs/new"))));
        QVERIFY(finishAt(uuid));

        uuid = change({{"op", "move"}, {"path", "docs/a.txt"}, {"to", "docs/b.txt"}});
        QVERIFY(waitForRunning(QStringLiteral("Move %1 > %2").arg(f->remote("docs/a.txt"), f->remote("docs/b.txt"))));
        QVERIFY(finishAt(uuid));

        uuid = change({{"op", "delete"}, {"path", "docs"}});
        QVERIFY(waitForRunning(QStringLiteral("RDELE : ") + f->remote(QStringLiteral("docs"))));
        QVERIFY(finishAt(uuid));

        // Outside the sync folder: only the position moves on.
        const QStringList outside = push(QJsonArray{QJsonObject{
            {"ST", "DELETE"}, {"D", QJsonObject{{"FROM", "/anna/Pelto/Sync2/x.txt"}}}}});
        QCOMPARE(outside.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(f->state()->confirmedUuid().toString(), outside.first(), kServiceWaitMs);
        QVERIFY(f->events().isEmpty());
    }

    void echoesRepeatsAndUnsafePaths()
    {
        QVERIFY(startOnService());

        // The client's own upload comes back: no download, the position moves on.
        c()->ignoreList()->addBusyPath(f->remote(QStringLiteral("mine.txt")), PSync::BusyRemoteWrite);
        const QString echo = change({{"op", "put"}, {"path", "mine.txt"}, {"content", "mine"}});
        QTRY_COMPARE_WITH_TIMEOUT(f->state()->confirmedUuid().toString(), echo, kServiceWaitMs);
        QVERIFY(f->events().isEmpty());
        QCOMPARE(c()->ignoreList()->busyPathCount(), 0);

        // A path with a ".." section and a repeat of one id are dropped; the event after
        // them is handled.
        const QStringList sent = push(QJsonArray{
            QJsonObject{{"ST", "DELETE"}, {"D", QJsonObject{{"FROM", "/anna/Pelto/Sync/../../etc"}}}},
            QJsonObject{{"ST", "DELETE"}, {"D", QJsonObject{{"FROM", "/anna/Pelto/Sync/first"}}}}});
        QCOMPARE(sent.size(), 2);
        QVERIFY(waitForRunning(QStringLiteral("RDELE : ") + f->remote(QStringLiteral("first"))));
        QVERIFY(log->contains(QStringLiteral("Remote path refused")));
        push(QJsonArray{QJsonObject{{"ST", "DELETE"},
                                    {"D", QJsonObject{{"FROM", "/anna/Pelto/Sync/again"}, {"uuid", sent.at(1)}}}}});
        const QStringList later = push(QJsonArray{QJsonObject{
            {"ST", "CREATE_DIR"}, {"D", QJsonObject{{"FROM", "/anna/Pelto/Sync/later"}}}}});
        QTRY_COMPARE_WITH_TIMEOUT(f->events().size(), 2, kServiceWaitMs);
        QCOMPARE(f->events(), (QStringList{QStringLiteral("running RDELE : ") + f->remote(QStringLiteral("first")),
                                           QStringLiteral("REMFADDED ") + f->remote(QStringLiteral("later"))}));
    }

    void sharedFolderJoinedOnTheService()
    {
        QVERIFY(startOnService());
        QJsonDocument reply;
        QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/shares"),
                                      QJsonObject{{"owner", "bob"},
                                                  {"path", "/bob/Pelto/Sync/Team"},
                                                  {"members", QJsonArray{kUser}}},
                                      &reply),
                 200);
        const QString shareId = reply.object().value("uuid").toString();
        QVERIFY(waitForRunning(QStringLiteral("Restore : ") + f->remote(QStringLiteral("Team")) + QStringLiteral(" >> ")));
        PSync::SharedFolderManager *shares = c()->sharedFolders();
        QVERIFY(shares->isSharedPath(f->remote(QStringLiteral("Team"))));
        const PSync::SharedFolder team = shares->shareForPath(f->remote(QStringLiteral("Team")));
        QCOMPARE(team.shareId, shareId);
        QCOMPARE(team.owner, QStringLiteral("bob"));
        QCOMPARE(team.localPath, f->path(QStringLiteral("Team")));
        QVERIFY(PSync::hasShareDotfile(f->path(QStringLiteral("Team"))));
        QVERIFY(f->finishRunning(true));

        // The owner removes the user: the share goes and its folder with it.
        QCOMPARE(m_service->admin("DELETE", QStringLiteral("/admin/shares/%1/members/anna").arg(shareId)), 200);
        QVERIFY(waitForRunning(QStringLiteral("RDELE : ") + f->remote(QStringLiteral("Team"))));
        QVERIFY(!shares->isSharedPath(f->remote(QStringLiteral("Team"))));
    }

    void pauseThenResumeComesBack_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::newRow("back to back") << 0;
        QTest::newRow("5 ms apart") << 5;
        QTest::newRow("a second apart") << 1000;
    }

    // Catches a resume that came while the manager's pause was still on its way: its start
    // was refused and nothing started it later, so no server change arrived again, the
    // blocked index's timer stayed off and the confirm owed for the pause never came.
    void pauseThenResumeComesBack()
    {
        QFETCH(int, gapMs);
        QVERIFY(startOnService());
        PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedCaseTwin, f->path(QStringLiteral("photo.jpg"))));
        QVERIFY(PSync::BlockIndex::hasBlocks());
        QVERIFY(QMetaObject::invokeMethod(c(), "ApplicationPaused", Qt::QueuedConnection));
        // A local change while paused owes a confirm.
        QVERIFY(QMetaObject::invokeMethod(c(), "gotLocalEvent", Qt::QueuedConnection,
                                          Q_ARG(PFSEvents::PFilesystemEvent,
                                                PFSEvents::PFilesystemEvent(PFSEvents::PFilesystemEvent::FileAdded,
                                                                            f->path(QStringLiteral("while paused.txt"))))));
        if (gapMs > 0)
            QTest::qWait(gapMs);
        QVERIFY(QMetaObject::invokeMethod(c(), "ApplicationResumed", Qt::QueuedConnection));
        QTRY_VERIFY_WITH_TIMEOUT(!c()->confirmNeeded() && c()->isConnected(), kServiceWaitMs);
        QVERIFY(waitForRunning(QStringLiteral("CONFIRM ")));
        QVERIFY(PSync::BlockIndex::instance()->retryTimer()->isActive());
        QVERIFY(f->finishRunning(true));

        const QString uuid = change({{"op", "put"}, {"path", "after.txt"}, {"content", "back"}});
        QVERIFY(!uuid.isEmpty());
        QVERIFY(waitForRunning(QStringLiteral("Download - 0 / 1 files downloaded")));
        QVERIFY(finishAt(uuid));
    }

    // Two names the service cannot hold both, made on disk one after the other below the
    // watched root: the first is uploaded, the second is kept out and shown so, and both
    // stay on disk as they are.
    void caseTwinOnDiskIsKeptOut()
    {
        QVERIFY(startOnService());
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Watching ") + f->root()), kServiceWaitMs);
        const QString first = f->path(QStringLiteral("album/Photo.jpg"));
        const QString second = f->path(QStringLiteral("album/photo.jpg"));
        QVERIFY(ctltest::writeFile(first, "first"));
        QVERIFY(waitForRunning(QStringLiteral("Upload of 1 files")));
        QVERIFY(ctltest::writeFile(second, "second"));
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Not synchronising ") + second), kServiceWaitMs);
        auto *upload = qobject_cast<PSync::PUploadEvent *>(f->queue()->currentEvent());
        QVERIFY(upload);
        QCOMPARE(upload->filePaths(), QStringList{first});
        QCOMPARE(PSync::BlockIndex::caseTwins(), QStringList{second});
        PSync::PSyncPathWatcher states(c()->database(), QStringLiteral("test"));
        QCOMPARE(states.stateOf(second), PShellAPI::Error);
        QVERIFY(f->finishRunning(true));
        QTest::qWait(PFSEvents::PFilesystemWatcher::kDelayMs + 200);
        QVERIFY(f->events().isEmpty());
        for (const QString &path : {first, second}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), path == first ? QByteArray("first") : QByteArray("second"));
        }
    }

    void localFileBecomesAnUpload()
    {
        QVERIFY(startOnService());
        // The watcher watches the root from the subscription on.
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Watching ") + f->root()), kServiceWaitMs);
        QVERIFY(ctltest::writeFile(f->path(QStringLiteral("notes/new.txt")), "local"));
        QVERIFY(waitForRunning(QStringLiteral("Upload of 1 files")));
        auto *upload = qobject_cast<PSync::PUploadEvent *>(f->queue()->currentEvent());
        QVERIFY(upload);
        QCOMPARE(upload->filePaths(), QStringList{f->path(QStringLiteral("notes/new.txt"))});

        // The stop with the upload running waits for its end.
        const Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
        c()->stop(latch);
        QVERIFY(!latch->isReleased());
        QVERIFY(f->finishRunning(false));
        QVERIFY(latch->isReleased());
    }
};

QTEST_GUILESS_MAIN(SyncControllerServiceTest)
#include "synccontrollerservice.moc"
