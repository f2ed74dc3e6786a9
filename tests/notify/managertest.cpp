// The notification manager through the library's exported interface, against the local
// notification server over TLS: its state table, credentials, subscription and delivery,
// stale events, keep-alive, reconnection, pause and stop, and servers that misbehave.
#include "notifytestsupport.h"

#include <pnotemanager.h>

#include <pcommon/notificationcenter.h>
#include <plog.h>
#include <procstatus.h>

#include <QJsonArray>
#include <QThread>

using namespace PNote;
using notifytest::kWaitMs;
using notifytest::NotifyServer;

namespace {
const QString kUser = QStringLiteral("user a");
const QString kAgent = QStringLiteral("Peltonest/2.2 \"test\" \\ device");
constexpr int kAllLogBits = 2 | 4 | 8 | 16 | 32 | 64 | 128;

Intervals testIntervals()
{
    Intervals iv;
    iv.pingIntervalMs = 400;
    iv.pingTimeoutMs = 3000;
    iv.connectTimeoutMs = 3000;
    iv.subscribeDeadlineMs = 3000;
    iv.delayFloorMs = 100;
    iv.delayStepMs = 200;
    iv.delayCapMs = 1000;
    iv.jitterLowMs = -60;
    iv.jitterHighMs = -30;
    return iv;
}

QJsonObject pathEventJson(const QString &subType, const QString &path, int offsetMs = 0, bool withOffset = false)
{
    QJsonObject data{{QStringLiteral("FROM"), path}};
    if (subType == QLatin1String("NEW_UPLOAD")) {
        data.insert(QStringLiteral("md5"), QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));
        data.insert(QStringLiteral("size"), 1);
        data.insert(QStringLiteral("revision"), 2);
        data.insert(QStringLiteral("created"), QStringLiteral("2014-03-01-T12:30:00Z"));
        data.insert(QStringLiteral("modified"), QStringLiteral("2014-03-01-T12:30:01Z"));
    }
    QJsonObject event{{QStringLiteral("T"), QStringLiteral("PATH")}, {QStringLiteral("ST"), subType},
                      {QStringLiteral("D"), data}};
    if (withOffset)
        event.insert(QStringLiteral("uuid_offset_ms"), offsetMs);
    return event;
}

// A manager and spies on all of its signals.
struct Client
{
    std::unique_ptr<PNoteManager> manager;
    std::unique_ptr<QSignalSpy> started, connected, disconnected, stopped, paused, paths, metas, auth;

    Client(int port, const Credentials &credentials, const Intervals &intervals = testIntervals(), bool ssl = true)
    {
        manager = std::make_unique<PNoteManager>(HostInfo(QStringLiteral("127.0.0.1"), port, ssl), credentials,
                                                 kAllLogBits);
        manager->setUserAgentData(kAgent);
        manager->setIntervals(intervals);
        started = std::make_unique<QSignalSpy>(manager.get(), &PNoteManager::started);
        connected = std::make_unique<QSignalSpy>(manager.get(), &PNoteManager::connected);
        disconnected = std::make_unique<QSignalSpy>(manager.get(), &PNoteManager::disconnected);
        stopped = std::make_unique<QSignalSpy>(manager.get(), &PNoteManager::stopped);
        paused = std::make_unique<QSignalSpy>(manager.get(), &PNoteManager::paused);
        paths = std::make_unique<QSignalSpy>(manager.get(), &PNoteManager::pathEvent);
        metas = std::make_unique<QSignalSpy>(manager.get(), &PNoteManager::metaEvent);
        auth = std::make_unique<QSignalSpy>(manager.get(), &PNoteManager::authenticationRequired);
    }

    QStringList paths_() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *paths)
            out << args.at(0).value<PNotification>().remotePath();
        return out;
    }

    bool waitStarted(int count = 1)
    {
        QElapsedTimer clock;
        clock.start();
        while (started->count() < count && clock.elapsed() < kWaitMs)
            started->wait(200);
        return started->count() >= count;
    }
};

bool waitCount(QSignalSpy &spy, int count, int timeoutMs = kWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (spy.count() < count && clock.elapsed() < timeoutMs)
        spy.wait(100);
    return spy.count() >= count;
}
}

class ManagerTest : public QObject
{
    Q_OBJECT
private:
    NotifyServer server;
    std::unique_ptr<plog::Capture> capture;

    Credentials good() const { return Credentials(kUser, NotifyServer::token()); }

    QJsonObject push(const QJsonArray &events, const QString &as = QStringLiteral("event"))
    {
        return server.admin(QStringLiteral("push"),
                            {{QStringLiteral("user"), kUser}, {QStringLiteral("events"), events}, {QStringLiteral("as"), as}});
    }

    void expectReconnection(Client &c, int startedBefore)
    {
        QVERIFY(waitCount(*c.disconnected, 1));
        QVERIFY(c.waitStarted(startedBefore + 1));
        QVERIFY(c.manager->isstarted());
    }

private slots:
    void initTestCase()
    {
        plog::setLevel(plog::Level::Trace);
        notifytest::trustDevCa();
    }

    // The peak over every case of the run; a figure to read, not a check.
    void cleanupTestCase() { qInfo("peak resident size over all cases: %lld kB", statusKb("VmHWM")); }

    void init()
    {
        capture = std::make_unique<plog::Capture>();
        QVERIFY(server.start());
    }

    void cleanup()
    {
        server.kill();
        // No line of any test may show the token.
        for (const QString &line : capture->lines())
            QVERIFY2(!line.contains(NotifyServer::token()) && !line.contains(QStringLiteral("s3cret")), qPrintable(line));
        capture.reset();
    }

    void stateTable()
    {
        Client c(server.port(), good());
        PNoteManager &m = *c.manager;
        QVERIFY(m.isstopped());
        QCOMPARE(m.stateString(),
                 QStringLiteral("States :Started N  Starting N  Paused N  Pausing N  Stopped Y  Stopping N  "));
        QCOMPARE(m.stop().code(), NoError);
        QCOMPARE(m.pause().code(), NoError);
        QVERIFY(m.isstopped());
        QCOMPARE(m.start().code(), NoError);
        QCOMPARE(m.start().code(), AlreadyStartingError);
        QVERIFY(c.waitStarted());
        QVERIFY(m.isstarted());
        QCOMPARE(m.start().code(), NoError);
        QCOMPARE(m.pause().code(), NoError);
        QCOMPARE(m.pause().code(), AlreadyPausingError);
        QCOMPARE(m.start().code(), AlreadyPausingError);
        QVERIFY(waitCount(*c.paused, 1));
        QCOMPARE(m.pause().code(), NoError);
        QCOMPARE(m.start().code(), NoError);
        QVERIFY(c.waitStarted(2));
        QCOMPARE(m.stop().code(), NoError);
        QCOMPARE(m.start().code(), AlreadyStoppingError);
        QVERIFY(waitCount(*c.stopped, 1));
        QVERIFY(m.isstopped());
        QVERIFY(m.assertState());
        // After a completed stop the held credentials are gone.
        QVERIFY(!m.crendentials().isValid());
        QVERIFY(!capture->contains(QStringLiteral("State Assertion fail")));
    }

    // Start, subscribe, and deliver path and meta events in order, once each.
    void subscribeAndDeliver()
    {
        Client c(server.port(), good());
        QVERIFY(c.manager->start().success());
        QVERIFY(waitCount(*c.connected, 1));
        QVERIFY(c.waitStarted());
        QCOMPARE(c.started->at(0).at(0).value<Subscription>().toString(), QStringLiteral("Invalid subscription"));
        // The user agent arrived intact inside valid JSON, and the user name decoded.
        const QJsonArray connections = server.state().value(QStringLiteral("connections")).toArray();
        QCOMPARE(connections.size(), 1);
        QCOMPARE(connections.at(0).toObject().value(QStringLiteral("ua")).toString(), kAgent);
        QCOMPARE(connections.at(0).toObject().value(QStringLiteral("user")).toString(), kUser);

        QJsonObject share{{QStringLiteral("T"), QStringLiteral("META")},
                          {QStringLiteral("ST"), QStringLiteral("LEAVE_SHARE_FOLDER")},
                          {QStringLiteral("D"), QJsonObject{{QStringLiteral("FROM"), QStringLiteral("/shared")}}}};
        const QJsonObject answer = push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/a")), share,
                                         pathEventJson(QStringLiteral("NEW_UPLOAD"), QStringLiteral("/b")),
                                         pathEventJson(QStringLiteral("CREATE_DIR"), QStringLiteral("/c"))});
        QCOMPARE(answer.value(QStringLiteral("connections")).toInt(), 1);
        QVERIFY(waitCount(*c.paths, 3));
        QVERIFY(waitCount(*c.metas, 1));
        QCOMPARE(c.paths_(), QStringList({"/a", "/b", "/c"}));
        const PNotification upload = c.paths->at(1).at(0).value<PNotification>();
        QVERIFY(upload.isDownload());
        QCOMPARE(upload.filesize(), qint64(1));
        QCOMPARE(upload.revision(), 2);
        QCOMPARE(upload.modified(), qint64(1393677001));
        QCOMPARE(upload.username(), kUser);
        QCOMPARE(upload.uuid().toString(), answer.value(QStringLiteral("uuids")).toArray().at(2).toString());
        QCOMPARE(c.metas->at(0).at(0).value<PNotification>().remotePath(), QStringLiteral("/shared"));

        // Events of a LIST arrive the same way, in array order.
        push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/l1")),
              pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/l2"))},
             QStringLiteral("list"));
        QVERIFY(waitCount(*c.paths, 5));
        QCOMPARE(c.paths_().mid(3), QStringList({"/l1", "/l2"}));
        QVERIFY(!c.paths->wait(300));
        QCOMPARE(c.paths->count(), 5);
        QVERIFY(capture->contains(QStringLiteral("Connected stream")));
    }

    // Hundreds of events in one write, the server's close right behind them: every event
    // reaches the caller, in order, before disconnected() (they cross in batches).
    void manyEventsInOneWriteArriveBeforeTheLoss()
    {
        Client c(server.port(), good());
        QStringList log;
        QObject::connect(c.manager.get(), &PNoteManager::pathEvent,
                         [&log](const PNotification &n) { log << n.remotePath(); });
        QObject::connect(c.manager.get(), &PNoteManager::disconnected, [&log] { log << QStringLiteral("disconnected"); });
        c.manager->start();
        QVERIFY(c.waitStarted());
        QStringList expected;
        QByteArray bytes;
        for (int n = 0; n < 700; ++n) {
            const QString path = QStringLiteral("/bulk/%1").arg(n);
            bytes += notifytest::serverFrame(
                1, QStringLiteral("{\"EVENT\":{\"U\":\"u\",\"A\":\"a\",\"T\":\"PATH\",\"ST\":\"DELETE\",\"TS\":1,"
                                  "\"D\":{\"FROM\":\"%1\",\"uuid\":\"%2-9dad-11d1-80b4-00c04fd430c8\"}}}")
                       .arg(path)
                       .arg(n, 8, 16, QLatin1Char('0'))
                       .toUtf8());
            expected << path;
        }
        bytes += notifytest::serverFrame(8, QByteArray("\x03\xe8", 2));
        expected << QStringLiteral("disconnected");
        server.admin(QStringLiteral("send"), {{QStringLiteral("raw_b64"), QString::fromLatin1(bytes.toBase64())}});
        QVERIFY(waitCount(*c.disconnected, 1));
        QCOMPARE(log.mid(0, expected.size()), expected);
    }

    // A caller far slower than the server: the worker holds its reading back, the
    // keep-alive with it (the pong would wait behind the unread events), and reads on as
    // the caller catches up. Every event of the burst arrives, in order, on one connection.
    void slowCallerGetsEveryEventOnOneConnection()
    {
        constexpr int kEvents = 5000;
        constexpr int kFolders = 10;
        // The caller takes 1 ms an event: a hold lasts about two seconds, twice the time a
        // pong may take.
        Intervals intervals = testIntervals();
        intervals.pingIntervalMs = 100;
        intervals.pingTimeoutMs = 1000;
        Client c(server.port(), good(), intervals);
        c.manager->setLogOptions(0);
        QStringList paths;
        QObject::connect(c.manager.get(), &PNoteManager::pathEvent, [&paths](const PNotification &n) {
            paths << n.remotePath();
            // The caller's work on the event.
            QThread::usleep(1000);
        });
        c.manager->start();
        QVERIFY(c.waitStarted());
        const QJsonObject answer = server.admin(QStringLiteral("burst"), {{QStringLiteral("user"), kUser},
                                                                          {QStringLiteral("count"), kEvents},
                                                                          {QStringLiteral("folders"), kFolders},
                                                                          {QStringLiteral("root"), QStringLiteral("/x")}});
        QCOMPARE(answer.value(QStringLiteral("sent")).toInt(), kEvents);
        QTRY_COMPARE_WITH_TIMEOUT(paths.size(), kEvents, 4 * kWaitMs);
        QStringList expected;
        for (int i = 0; i < kEvents; ++i)
            expected << QStringLiteral("/x/folder%1/file%2.txt").arg(i / (kEvents / kFolders), 4, 10, QLatin1Char('0'))
                            .arg(i, 7, 10, QLatin1Char('0'));
        QCOMPARE(paths, expected);
        QCOMPARE(c.disconnected->count(), 0);
        QCOMPARE(c.started->count(), 1);
    }

    // A non-download event far older than the last one passed is dropped; download events
    // are not; and the queue's memory survives a pause but not a stop.
    void staleEventsAcrossPauseAndStop()
    {
        Client c(server.port(), good());
        c.manager->start();
        QVERIFY(c.waitStarted());
        push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/first"), 0, true),
              pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/stale"), -5000, true),
              pathEventJson(QStringLiteral("NEW_UPLOAD"), QStringLiteral("/old-upload"), -10000, true),
              pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/near"), -9500, true),
              pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/stale2"), -20000, true),
              pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/end"), 1000, true)});
        QVERIFY(waitCount(*c.paths, 4));
        QVERIFY(!c.paths->wait(300));
        QCOMPARE(c.paths_(), QStringList({"/first", "/old-upload", "/near", "/end"}));
        QVERIFY(capture->contains(QStringLiteral("Already processed non-download event")));

        c.manager->pause();
        QVERIFY(waitCount(*c.paused, 1));
        QTRY_COMPARE_WITH_TIMEOUT(server.subscribedConnections(kUser), 0, kWaitMs);
        push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/while-paused"))});
        c.manager->start();
        QVERIFY(c.waitStarted(2));
        push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/behind"), -60000, true),
              pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/after-pause"), 2000, true)});
        QVERIFY(waitCount(*c.paths, 5));
        QVERIFY(!c.paths->wait(300));
        QCOMPARE(c.paths_().mid(4), QStringList({"/after-pause"}));

        c.manager->stop();
        QVERIFY(waitCount(*c.stopped, 1));
        c.manager->authenticationProvided(good()); // the stop forgot them
        c.manager->start();
        QVERIFY(c.waitStarted(3));
        push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/fresh-queue"), -60000, true)});
        QVERIFY(waitCount(*c.paths, 6));
        QCOMPARE(c.paths_().last(), QStringLiteral("/fresh-queue"));
    }

    // Without credentials the manager asks for them; an answer during the emission is used
    // at once, a later one through authenticationProvided.
    void credentialsQuestions()
    {
        {
            Client c(server.port(), Credentials());
            QObject::connect(c.manager.get(), &PNoteManager::authenticationRequired, c.manager.get(),
                             [this](Credentials *credentials) { *credentials = good(); });
            c.manager->start();
            QVERIFY(c.waitStarted());
            QVERIFY(capture->contains(QStringLiteral("Credentials updated synchronously")));
            QCOMPARE(c.manager->crendentials(), good());
        }
        {
            Client c(server.port(), Credentials());
            c.manager->start();
            QVERIFY(waitCount(*c.auth, 1));
            QVERIFY(capture->contains(QStringLiteral("Waiting asynchronously for new credentials")));
            c.manager->authenticationProvided(Credentials(kUser, QString()));
            QCOMPARE(c.auth->count(), 2); // an empty token is asked for again at once
            c.manager->authenticationProvided(good());
            QVERIFY(c.waitStarted());
        }
    }

    // A refused token stops the worker: the caller hears disconnected(), the manager
    // restarts after the floor delay and asks for new credentials.
    void rejectedToken()
    {
        Client c(server.port(), Credentials(kUser, QStringLiteral("wrong")));
        QObject::connect(c.manager.get(), &PNoteManager::authenticationRequired, c.manager.get(),
                         [this](Credentials *credentials) { *credentials = good(); });
        c.manager->start();
        QVERIFY(waitCount(*c.disconnected, 1));
        QVERIFY(c.waitStarted());
        QVERIFY(capture->contains(QStringLiteral("Restarting after 401")));
        QCOMPARE(c.auth->count(), 1);
        QCOMPARE(c.stopped->count(), 0);
        push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/once"))});
        QVERIFY(waitCount(*c.paths, 1));
        QVERIFY(!c.paths->wait(300));
        QCOMPARE(c.paths->count(), 1);
    }

    // The same wrong token, handed back after every 401, restarts at the growing
    // reconnection delay, not as fast as the server can refuse; a confirmed subscription
    // brings the delay back to its floor.
    void refusedTokenRestartsAtTheGrowingDelay()
    {
        Client c(server.port(), Credentials(kUser, QStringLiteral("wrong")));
        bool giveGood = false;
        QObject::connect(c.manager.get(), &PNoteManager::authenticationRequired, c.manager.get(),
                         [&](Credentials *credentials) {
                             *credentials = giveGood ? good() : Credentials(kUser, QStringLiteral("wrong"));
                         });
        c.manager->start();
        QTest::qWait(3000);
        // Delays of 100, 150, 350, 550, 750, 950 ms fit about seven attempts into 3 s.
        const int made = server.state().value(QStringLiteral("connections_made")).toInt();
        QVERIFY2(made >= 3 && made <= 10, qPrintable(QString::number(made)));
        QVERIFY(capture->contains(QStringLiteral("after 3 refused token(s)")));
        QCOMPARE(c.started->count(), 0);

        giveGood = true;
        QVERIFY(c.waitStarted());
        capture->clear();
        server.admin(QStringLiteral("send"), {{QStringLiteral("text"), QStringLiteral("{\"error\":\"401 Unauthorized\"}")}});
        QVERIFY(c.waitStarted(2));
        QVERIFY(capture->contains(QStringLiteral("Starting in 100 ms after 1 refused token(s)")));
        QVERIFY(!capture->contains(QStringLiteral("after 2 refused token(s)")));
    }

    // pause() or stop() while the subscription's reply is on its way: the confirmation that
    // crosses it is stale, the pause or stop stands, and a later start() connects again.
    void pauseOrStopCrossingTheSubscription_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("pause") << false;
        QTest::newRow("stop") << true;
    }

    void pauseOrStopCrossingTheSubscription()
    {
        QFETCH(bool, stop);
        notifytest::RawPeer peer;
        Client c(peer.port(), good(), testIntervals(), false);
        const QByteArray confirmation =
            notifytest::serverFrame(1, "{\"SUBSCRIBE\":{\"LAST_UUID\":\"\",\"PATH\":\"ALL\"}}");
        c.manager->start();
        QByteArray request = peer.readRequest();
        QVERIFY(!request.isEmpty());
        peer.write(peer.upgradeReply(request));
        const QList<notifytest::ClientFrame> subscribe = peer.readFrames(1);
        QCOMPARE(subscribe.size(), 1);
        QVERIFY(subscribe.at(0).payload.contains("SUBSCRIBE"));
        // The held reply goes out; this thread runs no events until the worker has it, so
        // its started() waits here, ahead of the answer to the coming pause or stop.
        peer.write(confirmation);
        QElapsedTimer clock;
        clock.start();
        while (!capture->contains(QStringLiteral("Subscribed OK")) && clock.elapsed() < kWaitMs)
            QThread::msleep(5);
        QThread::msleep(50);
        QVERIFY(stop ? c.manager->stop().success() : c.manager->pause().success());
        QVERIFY(waitCount(stop ? *c.stopped : *c.paused, 1));
        QCOMPARE(c.started->count(), 0);
        QVERIFY(!c.manager->isstarted());
        QVERIFY(c.manager->assertState());
        QCOMPARE(c.manager->isstopped(), stop);

        if (stop)
            c.manager->authenticationProvided(good()); // the stop forgot them
        QVERIFY(c.manager->start().success());
        peer.next();
        request = peer.readRequest();
        QVERIFY(!request.isEmpty());
        peer.write(peer.upgradeReply(request));
        QCOMPARE(peer.readFrames(1).size(), 1);
        peer.write(confirmation);
        QVERIFY(c.waitStarted());
        QVERIFY(c.manager->isstarted());
        QVERIFY(!capture->contains(QStringLiteral("State Assertion fail")));
    }

    // Pings go out on the keep-alive clock; a server that stops answering is dropped after
    // the time-out and reconnected to.
    void keepAlive()
    {
        Client c(server.port(), good());
        c.manager->start();
        QVERIFY(c.waitStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                int pings = 0;
                for (const QJsonValue &m : server.state().value(QStringLiteral("messages")).toArray())
                    pings += m.toObject().value(QStringLiteral("text")).toString() == QLatin1String("{\"PING\":\"Ok\"}");
                return pings >= 3;
            }(),
            kWaitMs);
        QCOMPARE(c.disconnected->count(), 0);
        server.admin(QStringLiteral("keepalive"), {{QStringLiteral("answer"), false}});
        QVERIFY(waitCount(*c.disconnected, 1));
        QVERIFY(capture->contains(QStringLiteral("Ping timeout")));
        server.admin(QStringLiteral("keepalive"), {{QStringLiteral("answer"), true}});
        QVERIFY(c.waitStarted(2));
        QVERIFY(capture->contains(QStringLiteral("Using old credentials")));
    }

    // The server goes away (a dropped connection, the process killed, a forced disconnect
    // through the test hook): disconnected(), then a reconnection.
    void reconnection()
    {
        Client c(server.port(), good());
        c.manager->start();
        QVERIFY(c.waitStarted());
        server.admin(QStringLiteral("drop"), {{QStringLiteral("how"), QStringLiteral("abort")}});
        expectReconnection(c, 1);
        c.disconnected->clear();

        server.kill();
        QVERIFY(waitCount(*c.disconnected, 1));
        QVERIFY(server.restart());
        QVERIFY(c.waitStarted(3));
        c.disconnected->clear();

        QVERIFY(PeltoCommon::NotificationCenter::Post(QStringLiteral("FORCE_DC")) >= 1);
        expectReconnection(c, 3);
        QVERIFY(capture->contains(QStringLiteral("DC(test) Test Fail. No cause for concern!")));

        push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/after"))});
        QVERIFY(waitCount(*c.paths, 1));
    }

    // Whatever the server sends that cannot be used ends the connection, with a log line,
    // and the library reconnects; it never stops silently.
    void unusableServerMessages_data()
    {
        QTest::addColumn<QJsonObject>("send");
        QTest::addColumn<QString>("logLine");
        auto text = [](const QString &t) { return QJsonObject{{QStringLiteral("text"), t}}; };
        auto raw = [](const QByteArray &b) { return QJsonObject{{QStringLiteral("raw_b64"), QString::fromLatin1(b.toBase64())}}; };
        QTest::newRow("server error") << text(QStringLiteral("{\"error\":\"maintenance\"}"))
                                      << QStringLiteral("The server reported an error: maintenance");
        QTest::newRow("unknown kind") << text(QStringLiteral("{\"PONG\":\"OK\"}")) << QStringLiteral("No matching parser");
        QTest::newRow("broken JSON") << text(QStringLiteral("{\"EVENT\":")) << QStringLiteral("not JSON");
        QTest::newRow("deep JSON") << text(QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')))
                                   << QStringLiteral("not JSON");
        QTest::newRow("invalid UTF-8") << raw(QByteArray("\x81\x03\xff\xfe\xfd", 5)) << QStringLiteral("close code 1007");
        QTest::newRow("frame length beyond the bound")
            << raw(QByteArray("\x81\x7f\x00\x00\x00\x10\x00\x00\x00\x00", 10)) << QStringLiteral("close code 1009");
    }

    void unusableServerMessages()
    {
        QFETCH(QJsonObject, send);
        QFETCH(QString, logLine);
        Client c(server.port(), good());
        c.manager->start();
        QVERIFY(c.waitStarted());
        server.admin(QStringLiteral("send"), send);
        expectReconnection(c, 1);
        QVERIFY2(capture->contains(logLine), qPrintable(capture->lines().join(QLatin1Char('\n'))));
        QVERIFY(capture->contains(QStringLiteral("Closing the notification connection")));
        QCOMPARE(c.stopped->count(), 0);
        push({pathEventJson(QStringLiteral("DELETE"), QStringLiteral("/still-here"))});
        QVERIFY(waitCount(*c.paths, 1));
    }

    // A server that stalls after the TCP connect (no upgrade reply, or no answer to the
    // subscription) is dropped at the deadline and tried again until it answers.
    void stallAfterConnect_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("no upgrade reply") << QStringLiteral("upgrade");
        QTest::newRow("no subscription reply") << QStringLiteral("subscribe");
    }

    void stallAfterConnect()
    {
        QFETCH(QString, mode);
        server.admin(QStringLiteral("stall"), {{QStringLiteral("mode"), mode}});
        Client c(server.port(), good());
        c.manager->start();
        QVERIFY(waitCount(*c.disconnected, 2, 30000));
        QCOMPARE(c.started->count(), 0);
        QVERIFY(capture->contains(QStringLiteral("No subscription 3000 ms after the connection attempt began")));
        QVERIFY(server.state().value(QStringLiteral("connections_made")).toInt() >= 2);
        server.admin(QStringLiteral("stall"), {{QStringLiteral("mode"), QStringLiteral("none")}});
        QVERIFY2(c.waitStarted(), qPrintable(capture->lines().mid(capture->lines().size() - 60).join(QLatin1Char('\n'))));
    }

    // With nothing listening the manager keeps trying at the floor delay.
    void refusedServerIsRetried()
    {
        const int port = server.port();
        server.kill();
        Client c(port, good());
        c.manager->start();
        QVERIFY(waitCount(*c.disconnected, 3));
        QVERIFY(c.manager->stop().success());
        QVERIFY(waitCount(*c.stopped, 1));
        const int after = c.disconnected->count();
        QVERIFY(!c.disconnected->wait(500));
        QCOMPARE(c.disconnected->count(), after);
    }
};

QTEST_GUILESS_MAIN(ManagerTest)
#include "managertest.moc"
