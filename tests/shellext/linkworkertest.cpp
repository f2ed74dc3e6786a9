// The link worker against the python link peer playing the main program over the real local
// socket: pings, roots and language, queries joined, cached, timed out and answered late,
// the frame reader's rules, lost connections, the connection table, strangers and the lock
// that picks the one listener.
#include "shellexttestsupport.h"

#include "psolelock.h"

#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace shellexttest;

namespace {

const QString kPath = QStringLiteral("/home/u/Sync/a.txt");

QJsonObject frames(const QJsonArray &list)
{
    return {{"op", "send"}, {"frames", list}};
}

QJsonObject ping(qint64 seq)
{
    return {{"type", "Ping"}, {"seq", seq}};
}

QJsonObject answer(qint64 seq, qint64 which)
{
    return {{"type", "IconQuery"}, {"seq", seq}, {"which", which}};
}

QString linkConstantText()
{
    return QString::number(PShell::kLinkConstant);
}

// Collects a worker signal on the test's thread.
class RootPathsRecorder : public QObject
{
public:
    explicit RootPathsRecorder(PVentilator *worker)
    {
        connect(worker, &PVentilator::updated_root_paths, this, [this](const QStringList &paths) { lists.append(paths); });
    }
    QList<QStringList> lists;
};

}

class LinkWorkerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LogCapture> log;

    // Starts the peer connected to the worker and waits until the worker counts it.
    bool connectPeer(LinkPeer &peer, WorkerFixture &fixture, int connections = 1)
    {
        if (!peer.start({QStringLiteral("--socket"), fixture.address()}))
            return false;
        const QJsonObject connected = peer.next(QStringLiteral("connected"));
        if (connected.isEmpty() || number(connected, "peer_uid") != qint64(::geteuid())) {
            qWarning("the peer did not connect to a listener of this user");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (fixture.onWorker([&] { return fixture.worker->connectionCount(); }) != connections) {
            if (clock.elapsed() > kWaitMs)
                return false;
            QTest::qWait(2);
        }
        return true;
    }

    // The peer's next frame, which must be a query; answers its sequence number.
    qint64 takeQuery(LinkPeer &peer, const QString &path)
    {
        const QJsonObject frame = peer.nextFrame();
        const QJsonObject payload = frame.value(QStringLiteral("payload")).toObject();
        if (frame.value(QStringLiteral("name")).toString() != QLatin1String("IconQuery")
            || payload.value(QStringLiteral("path")).toString() != path
            || number(payload, "seq") != number(frame, "seq")) {
            qWarning("expected a query for %s, got %s", qPrintable(path),
                     QJsonDocument(frame).toJson(QJsonDocument::Compact).constData());
            return -1;
        }
        return number(frame, "seq");
    }

private slots:
    void init()
    {
        log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        log.reset();
        // No thread may have held two of the state, area-map and log locks.
        QCOMPARE(PSoleLock::violations(), 0);
    }

    // A pong carries its ping's sequence number and nothing else; a ping numbered 0 is no
    // frame at all and must not be answered.
    void pingIsAnsweredWithItsSequenceAndZeroIsRefused()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        QTRY_VERIFY(fixture.state.isConnected());

        peer.send(frames({ping(7)}));
        const QJsonObject pong = peer.nextFrame();
        QCOMPARE(pong.value("name").toString(), QStringLiteral("Pong"));
        QCOMPARE(pong.value("auth").toString(), linkConstantText());
        QCOMPARE(number(pong, "seq"), 7);
        QCOMPARE(number(pong, "len"), 0);
        QCOMPARE(number(pong, "bytes"), 32);

        peer.send(frames({ping(0)}));
        QVERIFY(log->waitFor(QStringLiteral("INVALID FRAME")));
        QVERIFY(peer.barrier(8).isEmpty());
    }

    void pingFloodIsDropped_data()
    {
        QTest::addColumn<int>("pings");        // in all; 0: enough pongs to fill the bound and the system's buffers
        QTest::addColumn<int>("perWrite");     // in each write, taken by the worker before the next
        QTest::addColumn<qint64>("unsentCap"); // the worker's bound of unread bytes
        QTest::addColumn<int>("owedCap");      // the worker's bound of pings in one read
        QTest::addColumn<QString>("logged");
        QTest::newRow("a million at once") << 1000000 << 1000000 << PShell::kMaxUnsentBytes << 1024
                                           << "More pings than are answered at once";
        // Each read's pings are few enough here; what piles up is the pongs.
        QTest::newRow("the pongs never read")
            << 0 << 500 << qint64(64 * 1024) << 1000000 << "The main program does not read what is sent";
    }

    // Catches the worker's memory growing with a peer that pings and never reads: a queued
    // call per ping and every pong kept in the socket's buffer, without end.
    void pingFloodIsDropped()
    {
        QFETCH(int, pings);
        QFETCH(int, perWrite);
        QFETCH(qint64, unsentCap);
        QFETCH(int, owedCap);
        QFETCH(QString, logged);
        WorkerFixture fixture({}, QString(), PAreaPathPolicy::linuxPaths(), unsentCap, owedCap);
        QVERIFY(fixture.start());
        QLocalSocket main;
        // What comes back stays with the system: this end reads nothing.
        main.setReadBufferSize(1);
        main.connectToServer(fixture.address());
        QVERIFY(main.waitForConnected(kWaitMs));
        QTRY_COMPARE(fixture.onWorker([&] { return fixture.worker->connectionCount(); }), 1);
        if (pings == 0) {
            int buffered = 0;
            socklen_t size = sizeof(buffered);
            QCOMPARE(::getsockopt(int(main.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &buffered, &size), 0);
            pings = int(4 * (unsentCap + 2 * buffered) / PShell::headerSize());
        }
        QByteArray group;
        for (int i = 0; i < perWrite; ++i)
            group += PShell::buildFrame(i + 1, PShell::Ping);
        for (int sent = 0; sent < pings && main.state() == QLocalSocket::ConnectedState; sent += perWrite) {
            main.write(group);
            while (main.bytesToWrite() > 0 && main.waitForBytesWritten(kWaitMs)) {
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(fixture.onWorker([&] { return fixture.worker->connectionCount(); }), 0, kWaitMs);
        QVERIFY2(log->has(logged), qPrintable(logged));
        // The worker listens on: the next main program is served.
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        QVERIFY(peer.barrier(5).isEmpty());
    }

    // Catches the peer's payload in the log, and a line for each unknown frame.
    void unknownFramesAreLoggedOnceWithoutTheirPayload()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        QJsonArray list;
        for (int i = 0; i < 30; ++i)
            list.append(QJsonObject{{"type", 4242 + i % 2}, {"seq", 3 + i}, {"payload_hex", "c0ffee00c0ffee"}});
        peer.send(frames(list));
        QVERIFY(peer.barrier(70).isEmpty());
        QCOMPARE(log->count(QStringLiteral("invalid path resquest")), 1);
        QVERIFY(log->has(QStringLiteral("type 4242 length 7")));
        QVERIFY(!log->has(QStringLiteral("c0ffee")));
    }

    void rootPathsReachTheAreaMapAndTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("areaRoots");
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("Danish, trailing slash")
            << "da" << QStringList{"/home/u/Sync/"} << -1 << QStringList{"/home/u/Sync"} << "Del denne fil..."
            << "Installed translator";
        QTest::newRow("Serbian falls back to English")
            << "sr" << QStringList{"/home/u/Sync"} << -1 << QStringList{"/home/u/Sync"} << "Share this file..."
            << "Unable to load translations";
        QTest::newRow("no roots, the language still")
            << "de" << QStringList{} << 0 << QStringList{} << "Diese Datei freigeben..." << "Installed translator";
        QTest::newRow("count below 1 means no roots")
            << "en" << QStringList{"/x"} << -3 << QStringList{} << "Share this file..." << "Installed translator";
        QTest::newRow("several roots, slashes stripped one at a time")
            << "nl" << QStringList{"/a//", "/b", "/"} << -1 << QStringList{"/", "/a", "/b"} << "Deel dit bestand..."
            << "Installed translator";
    }

    // The area map gets the roots in its own form, the connectors the list as it came, and
    // the connection state the language (with its translations, English for an unknown one).
    void rootPathsReachTheAreaMapAndTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, roots);
        QFETCH(int, count);
        QFETCH(QStringList, areaRoots);
        QFETCH(QString, sample);
        QFETCH(QString, logLine);

        WorkerFixture fixture;
        QVERIFY(fixture.start());
        RootPathsRecorder recorder(fixture.worker);
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));

        QJsonObject rootsFrame{{"type", "RootPaths"}, {"seq", 1}, {"language", language},
                               {"roots", QJsonArray::fromStringList(roots)}};
        if (count != -1)
            rootsFrame.insert("count", count);
        peer.send(frames({rootsFrame}));
        QVERIFY(log->waitFor(QStringLiteral("Got list of root paths")));
        QVERIFY(peer.barrier().isEmpty());

        QStringList kept = fixture.areaMap.rootPaths().values();
        kept.sort();
        QCOMPARE(kept, areaRoots);
        QTRY_COMPARE(recorder.lists.size(), 1);
        QCOMPARE(recorder.lists.first(), count == -1 ? roots : QStringList());
        QTRY_COMPARE(fixture.state.language(), language);
        QCOMPARE(fixture.state.translate("Share this file..."), sample);
        QVERIFY(log->has(logLine));
    }

    // Under the shell's path policy the area map and the refresh take "\" while the wire
    // keeps "/": roots lose their trailing slash, shared folders are keyed with "\", a late
    // answer redraws the "\" path, and a menu command's "\" path leaves as "/".
    void shellPolicyConvertsAtTheWorker()
    {
        WorkerFixture fixture(PShell::PeerCredentials(), QString(), PAreaPathPolicy::shellPaths());
        QVERIFY(fixture.start());
        RootPathsRecorder recorder(fixture.worker);
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        peer.send(frames({QJsonObject{{"type", "RootPaths"}, {"seq", 1}, {"language", "en"},
                                      {"roots", QJsonArray{"C:/Users/u/Sync/"}}},
                          QJsonObject{{"type", "SharedFolderUpdate"}, {"seq", 1},
                                      {"folders", QJsonArray{QJsonObject{{"path", "C:/Users/u/Sync/Team"}}}}}}));
        QVERIFY(peer.barrier().isEmpty());
        QCOMPARE(fixture.areaMap.rootPaths(), QSet<QString>{"C:\\Users\\u\\Sync"});
        QTRY_COMPARE(recorder.lists, QList<QStringList>({QStringList{"C:/Users/u/Sync/"}}));
        QVERIFY(fixture.areaMap.isSharedFolder("C:\\Users\\u\\Sync\\Team"));

        const QString path = QStringLiteral("C:/Users/u/Sync/a.txt");
        Question question(OverlayKind::UpdatedOverlay, path);
        fixture.ask({&question});
        const qint64 seq = takeQuery(peer, path);
        fixture.clock.advance(501);
        fixture.onWorker([&] { fixture.worker->timeout_check(); });
        QVERIFY(question.answered());
        peer.send(frames({answer(seq, PShell::StateUpdated)}));
        QVERIFY(log->waitFor(QStringLiteral("Rescheduling request")));
        QCOMPARE(fixture.refreshes().size(), 1);
        QCOMPARE(fixture.refreshes().first().path, QStringLiteral("C:\\Users\\u\\Sync\\a.txt"));

        fixture.state.issueCommand(PShell::ShareCommand, QVariant(QStringLiteral("C:\\Users\\u\\Sync\\Team")));
        const QJsonObject command = peer.nextFrame();
        QCOMPARE(command.value("payload").toObject().value("paths").toArray(), QJsonArray{"C:/Users/u/Sync/Team"});
    }

    // Three identifiers asking about one item in one tick cost one frame; the answer wakes
    // each with its own membership, and a fourth question soon after is the cache's.
    void threeKindsShareOneQueryAndTheCacheServesTheNext()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));

        Question updated(OverlayKind::UpdatedOverlay, kPath);
        Question working(OverlayKind::WorkingOverlay, kPath);
        Question error(OverlayKind::ErrorOverlay, kPath);
        fixture.ask({&updated, &working, &error});
        const QJsonObject frame = peer.nextFrame();
        QCOMPARE(frame.value("auth").toString(), linkConstantText());
        QCOMPARE(number(frame, "seq"), 14);
        QCOMPARE(number(frame, "type"), 2312308);
        QCOMPARE(number(frame, "len"), 8 + 4 + 2 * kPath.size());
        QCOMPARE(number(frame.value("payload").toObject(), "seq"), 14);
        QCOMPARE(frame.value("payload").toObject().value("path").toString(), kPath);
        QVERIFY(!updated.answered());

        peer.send(frames({answer(14, PShell::StateWorking)}));
        QVERIFY(updated.waitAnswered() && working.waitAnswered() && error.waitAnswered());
        QCOMPARE(QList<bool>({updated.member(), working.member(), error.member()}), QList<bool>({false, true, false}));
        QCOMPARE(working.answer.path, kPath);
        QVERIFY(peer.barrier().isEmpty());

        fixture.clock.advance(10);
        Question later(OverlayKind::WorkingOverlay, kPath);
        fixture.ask({&later});
        QVERIFY(later.waitAnswered());
        QVERIFY(later.member());
        QVERIFY(peer.barrier().isEmpty());
    }

    // Queries and commands draw from one counter that starts at 13.
    void firstQueryAndNextCommandCarry14And15()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));

        Question question(OverlayKind::UpdatedOverlay, kPath);
        fixture.ask({&question});
        QCOMPARE(takeQuery(peer, kPath), 14);
        peer.send(frames({answer(14, PShell::StateUpdated)}));
        QVERIFY(question.waitAnswered());
        QVERIFY(question.member());

        fixture.state.issueCommand(PShell::ViewCommand, QVariant(kPath));
        const QJsonObject command = peer.nextFrame();
        QCOMPARE(command.value("name").toString(), QStringLiteral("UserCommandMessage"));
        QCOMPARE(number(command, "seq"), 15);
        const QJsonObject payload = command.value("payload").toObject();
        QCOMPARE(number(payload, "code"), 3531223);
        QCOMPARE(number(payload, "count"), 1);
        QCOMPARE(payload.value("paths").toArray(), QJsonArray{kPath});
    }

    // Without a main program a question must not wait: no overlay at once, and that is
    // cached like any answer.
    void unconnectedQuestionIsAnsweredWithinATick()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        Question question(OverlayKind::UpdatedOverlay, kPath);
        QElapsedTimer clock;
        clock.start();
        fixture.ask({&question});
        QVERIFY(question.waitAnswered());
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(!question.member());
        QVERIFY(fixture.onWorker([&] { return fixture.worker->cache()->contains(kPath); }));
        QCOMPARE(fixture.onWorker([&] { return fixture.worker->cache()->value(kPath); }), qint64(0));
    }

    // An unanswered query ends at the first check past 500 ms (not at 500): no overlay, but
    // the Working one where the last real answer was Working; nothing is cached. Its late
    // answer redraws the item once; a remembered time-out is forgotten after 60 s.
    void unansweredQueryTimesOutAndItsLateAnswerRedraws()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        const QString other = QStringLiteral("/home/u/Sync/b.txt");

        Question first(OverlayKind::WorkingOverlay, kPath);
        fixture.ask({&first});
        const qint64 firstSeq = takeQuery(peer, kPath);
        peer.send(frames({answer(firstSeq, PShell::StateWorking)}));
        QVERIFY(first.waitAnswered());
        fixture.clock.advance(100);
        fixture.onWorker([&] { fixture.worker->cache()->tick(); });
        QVERIFY(!fixture.onWorker([&] { return fixture.worker->cache()->contains(kPath); }));

        Question updated(OverlayKind::UpdatedOverlay, kPath);
        Question working(OverlayKind::WorkingOverlay, kPath);
        Question error(OverlayKind::ErrorOverlay, kPath);
        Question otherUpdated(OverlayKind::UpdatedOverlay, other);
        Question otherWorking(OverlayKind::WorkingOverlay, other);
        fixture.ask({&updated, &working, &error, &otherUpdated, &otherWorking});
        const qint64 lateSeq = takeQuery(peer, kPath);
        const qint64 otherSeq = takeQuery(peer, other);
        QVERIFY(lateSeq > 0 && otherSeq > 0);

        fixture.clock.advance(500);
        fixture.onWorker([&] { fixture.worker->timeout_check(); });
        QVERIFY(!updated.answered() && !otherUpdated.answered());
        fixture.clock.advance(1);
        fixture.onWorker([&] { fixture.worker->timeout_check(); });
        QVERIFY(updated.answered() && working.answered() && error.answered());
        QCOMPARE(QList<bool>({updated.member(), working.member(), error.member()}), QList<bool>({false, true, false}));
        QVERIFY(otherUpdated.answered() && otherWorking.answered());
        QVERIFY(!otherUpdated.member() && !otherWorking.member());
        QVERIFY(log->has(QStringLiteral("Timeout")));
        QVERIFY(!fixture.onWorker([&] { return fixture.worker->cache()->contains(kPath); }));
        QCOMPARE(fixture.onWorker([&] { return fixture.worker->timedOutCount(); }), 2);

        peer.send(frames({answer(lateSeq, PShell::StateUpdated)}));
        QVERIFY(log->waitFor(QStringLiteral("Rescheduling request")));
        QVERIFY(log->has(QStringLiteral("Received reponse")));
        QCOMPARE(fixture.refreshes().size(), 1);
        QCOMPARE(fixture.refreshes().first().event, 0x2000L);
        QCOMPARE(fixture.refreshes().first().flags, 0x3005u);
        QCOMPARE(fixture.refreshes().first().path, kPath);
        QVERIFY(!fixture.onWorker([&] { return fixture.worker->cache()->contains(kPath); }));

        peer.send(frames({answer(lateSeq, PShell::StateUpdated)}));
        QVERIFY(peer.barrier().isEmpty());
        QCOMPARE(log->count(QStringLiteral("Received reponse")), 2);
        QCOMPARE(log->count(QStringLiteral("Rescheduling request")), 1);

        fixture.clock.advance(60001);
        fixture.onWorker([&] { fixture.worker->timeout_check(); });
        QCOMPARE(fixture.onWorker([&] { return fixture.worker->timedOutCount(); }), 0);
        peer.send(frames({answer(otherSeq, PShell::StateUpdated)}));
        QVERIFY(peer.barrier().isEmpty());
        QCOMPARE(log->count(QStringLiteral("Received reponse")), 3);
        QCOMPARE(fixture.refreshes().size(), 1);
    }

    void frameReader_data()
    {
        QTest::addColumn<QByteArray>("steps");    // peer commands, and {"wait_log": text}
        QTest::addColumn<QList<int>>("pongs");    // pongs before the barrier's, in order
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("notLogged");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QStringList>("roots");   // area-map roots afterwards
        QTest::addColumn<int>("shares");          // shared folders afterwards

        auto row = [](const char *name, const char *steps, QList<int> pongs, QStringList logged,
                      QStringList notLogged, bool closed, QStringList roots = {}, int shares = 0) {
            QTest::newRow(name) << QByteArray(steps) << pongs << logged << notLogged << closed << roots << shares;
        };
        row("header in 20 and 12 bytes",
            R"([{"op":"queue","frames":[{"type":"Ping","seq":7}]},{"op":"flush","bytes":20},
                {"wait_log":"Not enough bytes for header. Waiting"},{"op":"flush"}])",
            {7}, {}, {"INVALID FRAME"}, false);
        row("payload after its header",
            R"([{"op":"queue","frames":[{"type":"RootPaths","seq":1,"language":"en","roots":["/r/"]}]},
                {"op":"flush","bytes":36},{"wait_log":"TOO FEW BYTES FOR RESPONSE"},{"op":"flush"}])",
            {}, {"Got list of root paths"}, {"INVALID FRAME"}, false, {"/r"});
        row("two frames in one piece", R"([{"op":"send","frames":[{"type":"Ping","seq":8},{"type":"Ping","seq":9}]}])",
            {8, 9}, {}, {"INVALID FRAME"}, false);
        row("shared folders typed with zero upper bits",
            R"([{"op":"send","frames":[{"type":"SharedFolderUpdate","type_value":2398473424,"seq":1,
                  "folders":[{"path":"/r/S","owner":"o","mine":true,"members":["m"]}]},{"type":"Ping","seq":10}]}])",
            {10}, {"invalid path resquest"}, {"GOT SHARED FOLDER UPDATE"}, false);
        row("answer of length 0", R"([{"op":"send","frames":[{"type":"IconQuery","seq":5,"payload_hex":""}]}])",
            {}, {"Invalid response"}, {"Received reponse"}, false);
        row("answer numbered 0 in its payload",
            R"([{"op":"send","frames":[{"type":"IconQuery","seq":5,"answer_seq":0,"which":1}]}])",
            {}, {"Invalid response"}, {"Received reponse"}, false);
        row("ping numbered 0", R"([{"op":"send","frames":[{"type":"Ping","seq":0}]}])",
            {}, {"INVALID FRAME"}, {}, false);
        row("frame numbered 0 is dropped with its payload",
            R"([{"op":"send","frames":[{"type":"RootPaths","seq":0,"language":"en","roots":["/x"]},{"type":"Ping","seq":11}]}])",
            {11}, {"INVALID FRAME"}, {"Got list of root paths"}, false);
        // Its payload holds a whole ping: read as a header, it would be answered.
        const QJsonObject unknown{{"type", 4242}, {"seq", 3},
                                  {"payload_hex", QString::fromLatin1(PShell::buildFrame(77, PShell::Ping).toHex())}};
        const QByteArray unknownSteps = QJsonDocument(QJsonArray{QJsonObject{
                                                          {"op", "send"}, {"frames", QJsonArray{unknown, ping(12)}}}})
                                            .toJson();
        row("unknown type is dropped with its payload", unknownSteps.constData(), {12}, {"invalid path resquest"},
            {"INVALID FRAME"}, false);
        row("pong from the main side is an unknown type", R"([{"op":"send","frames":[{"type":"Pong","seq":4}]}])",
            {}, {"invalid path resquest"}, {}, false);
        row("wrong constant closes the connection", R"([{"op":"send","frames":[{"type":"Ping","seq":7,"auth":1234}]}])",
            {}, {"INVALID FRAME"}, {}, true);
        row("negative length closes the connection", R"([{"op":"send","frames":[{"type":"Ping","seq":7,"len":-1}]}])",
            {}, {"INVALID FRAME"}, {}, true);
        row("length above 1 MiB closes the connection",
            R"([{"op":"send","frames":[{"type":"Ping","seq":7,"len":1048577}]}])", {}, {"INVALID FRAME"}, {}, true);
        row("2^31-1 roots in 20 bytes stop at the payload's end",
            R"([{"op":"send","frames":[{"type":"RootPaths","seq":1,"count":2147483647,"language":"","roots":["/r"]},
                {"type":"Ping","seq":13}]}])",
            {13}, {"Got list of root paths"}, {}, false, {"/r"});
        row("folder and member counts beyond the payload",
            R"([{"op":"send","frames":[{"type":"SharedFolderUpdate","seq":1,"count":32767,
                  "folders":[{"path":"/r/S","owner":"o","members":["m"],"member_count":32767}]},{"type":"Ping","seq":14}]}])",
            {14}, {"Loaded up "}, {}, false, {}, 1);
    }

    // The reader's rules, frame by frame, with the sound forms: a frame numbered 0 or of an
    // unknown type goes whole, a stream that cannot be a frame is dropped (the main side
    // connects again), and counts never read beyond their payload.
    void frameReader()
    {
        QFETCH(QByteArray, steps);
        QFETCH(QList<int>, pongs);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, notLogged);
        QFETCH(bool, closed);
        QFETCH(QStringList, roots);
        QFETCH(int, shares);

        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));

        const QJsonArray list = QJsonDocument::fromJson(steps).array();
        QVERIFY(!list.isEmpty());
        for (const QJsonValue &step : list) {
            const QJsonObject command = step.toObject();
            if (command.contains("wait_log"))
                QVERIFY(log->waitFor(command.value("wait_log").toString()));
            else
                peer.send(command);
        }

        if (closed) {
            QVERIFY(!peer.next(QStringLiteral("closed")).isEmpty());
            QTRY_COMPARE(fixture.onWorker([&] { return fixture.worker->connectionCount(); }), 0);
            QTRY_VERIFY(!fixture.state.isConnected());
            // The main side connects again and is served.
            peer.send({{"op", "connect"}, {"path", fixture.address()}});
            QVERIFY(!peer.next(QStringLiteral("connected")).isEmpty());
            QTRY_VERIFY(fixture.state.isConnected());
        }
        QList<int> seen;
        const QList<QJsonObject> before = peer.barrier();
        for (const QJsonObject &frame : before) {
            QCOMPARE(frame.value("name").toString(), QStringLiteral("Pong"));
            seen.append(int(number(frame, "seq")));
        }
        QCOMPARE(seen, pongs);
        for (const QString &text : logged)
            QVERIFY2(log->has(text), qPrintable(text));
        for (const QString &text : notLogged)
            QVERIFY2(!log->has(text), qPrintable(text));
        QStringList kept = fixture.areaMap.rootPaths().values();
        kept.sort();
        QCOMPARE(kept, roots);
        QCOMPARE(fixture.areaMap.sharedFolders().size(), shares);
    }

    // Shared folders reach the area map keyed by path; a folder without members is followed
    // at once by the next record.
    void sharedFoldersReachTheAreaMap()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        peer.send(frames({QJsonObject{
            {"type", "SharedFolderUpdate"},
            {"seq", 1},
            {"folders",
             QJsonArray{QJsonObject{{"path", "/home/u/Sync/Empty"}, {"owner", "u"}, {"mine", true}},
                        QJsonObject{{"path", "/home/u/Sync/Team"}, {"owner", "boss"}, {"members", QJsonArray{"u", "v"}}}}}}}));
        QVERIFY(log->waitFor(QStringLiteral("Even sent them!")));
        const SharedFolderHash folders = fixture.areaMap.sharedFolders();
        QCOMPARE(folders.size(), 2);
        QCOMPARE(folders.value("/home/u/Sync/Empty").owner, QStringLiteral("u"));
        QVERIFY(folders.value("/home/u/Sync/Empty").mine);
        QVERIFY(folders.value("/home/u/Sync/Empty").members.isEmpty());
        QCOMPARE(folders.value("/home/u/Sync/Team").owner, QStringLiteral("boss"));
        QVERIFY(!folders.value("/home/u/Sync/Team").mine);
        QCOMPARE(folders.value("/home/u/Sync/Team").members, QStringList({"u", "v"}));
        QVERIFY(log->has(QStringLiteral("Path: /home/u/Sync/Team - Owner: boss(Not You) - Members(2) :  u v")));
    }

    // A lost connection answers the questions that waited on it with no overlay, caches
    // that, and tells the connectors that no roots are left.
    void closeWithTwoPendingQueriesAnswersBoth()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        RootPathsRecorder recorder(fixture.worker);
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        const QString other = QStringLiteral("/home/u/Sync/b.txt");
        Question first(OverlayKind::UpdatedOverlay, kPath);
        Question second(OverlayKind::WorkingOverlay, other);
        fixture.ask({&first, &second});
        QVERIFY(takeQuery(peer, kPath) > 0);
        QVERIFY(takeQuery(peer, other) > 0);

        peer.send({{"op", "close"}});
        QVERIFY(first.waitAnswered() && second.waitAnswered());
        QVERIFY(!first.member() && !second.member());
        QVERIFY(fixture.onWorker([&] {
            PVentilatorCache *cache = fixture.worker->cache();
            return cache->contains(kPath) && cache->value(kPath) == 0 && cache->contains(other)
                   && cache->value(other) == 0;
        }));
        QTRY_COMPARE(recorder.lists, QList<QStringList>({QStringList()}));
        QTRY_VERIFY(!fixture.state.isConnected());
        QVERIFY(log->has(QStringLiteral("processed remaining requests")));
    }

    // Connection keys are never reused (a new connection must not overwrite a live one), the
    // link counts as connected while any connection is, and frames go to the newest.
    void connectionTableKeepsEveryLiveConnection()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer a, b, c;
        QVERIFY(connectPeer(a, fixture, 1));
        QVERIFY(connectPeer(b, fixture, 2));
        a.send({{"op", "close"}});
        QTRY_COMPARE(fixture.onWorker([&] { return fixture.worker->connectionCount(); }), 1);
        QVERIFY(fixture.state.isConnected());
        QVERIFY(!log->has(QStringLiteral("Conntected == false")));
        QVERIFY(connectPeer(c, fixture, 2));
        QVERIFY(log->has(QStringLiteral("Connection 2")));

        Question toNewest(OverlayKind::UpdatedOverlay, kPath);
        fixture.ask({&toNewest});
        const qint64 seq = takeQuery(c, kPath);
        QVERIFY(seq > 0);
        QVERIFY(b.barrier().isEmpty());
        c.send(frames({answer(seq, PShell::StateUpdated)}));
        QVERIFY(toNewest.waitAnswered() && toNewest.member());

        c.send({{"op", "close"}});
        QTRY_COMPARE(fixture.onWorker([&] { return fixture.worker->connectionCount(); }), 1);
        QVERIFY(fixture.state.isConnected());
        const QString other = QStringLiteral("/home/u/Sync/b.txt");
        Question toB(OverlayKind::ErrorOverlay, other);
        fixture.ask({&toB});
        const qint64 bSeq = takeQuery(b, other);
        QVERIFY(bSeq > 0);
        b.send(frames({answer(bSeq, PShell::StateError)}));
        QVERIFY(toB.waitAnswered() && toB.member());

        b.send({{"op", "close"}});
        QTRY_VERIFY(!fixture.state.isConnected());
    }

    // Anyone else on the machine may reach the socket's name but is dropped: a stranger's
    // connection (fake credentials) is refused, and the link's folder is the user's alone.
    void connectionOfAnotherUserIsRefused()
    {
        WorkerFixture fixture([](qintptr, uid_t *uid) {
            *uid = ::geteuid() + 1;
            return true;
        });
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(peer.start({QStringLiteral("--socket"), fixture.address()}));
        QVERIFY(!peer.next(QStringLiteral("connected")).isEmpty());
        QVERIFY(!peer.next(QStringLiteral("closed")).isEmpty());
        QVERIFY(log->waitFor(QStringLiteral("Refused a connection of another user, uid %1").arg(::geteuid() + 1)));
        QCOMPARE(fixture.onWorker([&] { return fixture.worker->connectionCount(); }), 0);
        QVERIFY(!fixture.state.isConnected());

        const QString address = fixture.address();
        struct stat folder, socketFile;
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(address).absolutePath()).constData(), &folder), 0);
        QVERIFY(S_ISDIR(folder.st_mode));
        QCOMPARE(int(folder.st_mode & 0777), 0700);
        QCOMPARE(folder.st_uid, ::geteuid());
        QCOMPARE(::lstat(QFile::encodeName(address).constData(), &socketFile), 0);
        QVERIFY(S_ISSOCK(socketFile.st_mode));
        QCOMPARE(int(socketFile.st_mode & 077), 0);
    }

    // One process listens: the lock's holder. A second one's listen fails; a
    // crashed holder's lock and socket are taken over.
    void theLockPicksTheOneListener()
    {
        QTemporaryDir folder;
        const QString linkFolder = folder.path() + QStringLiteral("/link");
        {
            WorkerFixture holder(PShell::PeerCredentials(), linkFolder);
            QVERIFY(holder.start());
            WorkerFixture second(PShell::PeerCredentials(), linkFolder);
            QVERIFY(!second.start());
            QVERIFY(log->has(QStringLiteral("Listen failed on")));
            LinkPeer peer;
            QVERIFY(connectPeer(peer, holder));
        }

        // What a crashed holder leaves: a lock naming a process that is gone, and its socket.
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"), QStringList());
        QVERIFY(gone.waitForStarted(kWaitMs));
        const qint64 gonePid = gone.processId();
        QVERIFY(gone.waitForFinished(kWaitMs));
        const QString address = PShell::linkAddress(PShell::kLinkPort, linkFolder);
        QFile lock(PShell::linkLockPath(address));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(gonePid) + "\nPeltoShellHost\n\n");
        lock.close();
        QProcess leftover;
        leftover.start(QStringLiteral(PELTO_PYTHON3),
                       {QStringLiteral("-c"),
                        QStringLiteral("import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])"), address});
        QVERIFY(leftover.waitForFinished(kWaitMs));
        QVERIFY(QFileInfo::exists(address));

        WorkerFixture next(PShell::PeerCredentials(), linkFolder);
        QVERIFY(next.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, next));
        peer.send(frames({ping(21)}));
        QCOMPARE(number(peer.nextFrame(), "seq"), 21);
    }

    void commands_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QStringList>("paths"); // empty: nothing is sent

        QTest::newRow("one path") << "view" << QVariant(kPath) << qint64(3531223) << QStringList{kPath};
        QTest::newRow("a list of paths") << "Share" << QVariant(QStringList{"/s/a", "/s/b"}) << qint64(234563)
                                         << QStringList{"/s/a", "/s/b"};
        QTest::newRow("unknown name sends 0") << "Open" << QVariant(kPath) << qint64(0) << QStringList{kPath};
        QTest::newRow("empty list") << "Exclude" << QVariant(QStringList()) << qint64(0) << QStringList();
        QTest::newRow("neither string nor list") << "View" << QVariant(5) << qint64(0) << QStringList();
    }

    // A context-menu command becomes one frame with its code and paths; without a path it
    // is logged and dropped.
    void commands()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, argument);
        QFETCH(qint64, code);
        QFETCH(QStringList, paths);

        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        emit fixture.state.CommandIssued(name, argument);
        const QList<QJsonObject> sent = peer.barrier();
        if (paths.isEmpty()) {
            QVERIFY(sent.isEmpty());
            QVERIFY(log->has(QStringLiteral("Invalid user command ")));
            return;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value("name").toString(), QStringLiteral("UserCommandMessage"));
        const QJsonObject payload = sent.first().value("payload").toObject();
        QCOMPARE(number(payload, "code"), code);
        QCOMPARE(payload.value("paths").toArray(), QJsonArray::fromStringList(paths));
    }

    // Commands and pongs are not kept while no main program is connected.
    void commandWithoutMainProgramIsDropped()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        fixture.state.issueCommand(PShell::ShareCommand, QVariant(kPath));
        QVERIFY(log->waitFor(QStringLiteral("SendUserCommand::Disconnected")));
    }

    // The listener, the tick timer and the cache belong to the worker's thread: made by the
    // queued init, once, however many queues register; a removed queue is deleted.
    void initRunsOnceOnTheWorkerThread()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        auto *second = new PQueue<PTcpRequest *>();
        fixture.worker->postRegistration(second, QStringLiteral("ErrorOverlay"));
        QVERIFY(fixture.onWorker([&] {
            QThread *here = QThread::currentThread();
            const auto timers = fixture.worker->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
            const auto servers = fixture.worker->findChildren<QLocalServer *>();
            return fixture.worker->thread() == here && fixture.worker->cache()->thread() == here
                   && timers.size() == 1 && timers.first()->thread() == here && servers.size() == 1
                   && servers.first()->thread() == here;
        }));
        QCOMPARE(log->count(QStringLiteral("Listening successfully on")), 1);
        QMetaObject::invokeMethod(fixture.worker, "removeQueue", Qt::BlockingQueuedConnection,
                                  Q_ARG(PQueue<PTcpRequest *> *, second));
        QVERIFY(log->has(QStringLiteral("Cleared")));
        QVERIFY(!log->has(QStringLiteral("No more listening components")));
    }

    // An idle worker does not tick; a question in an empty queue wakes it, and the tick runs
    // (with its time-out check) while a query is out on the link.
    void idleWorkerSleepsAndAQuestionWakesIt()
    {
        WorkerFixture fixture;
        QVERIFY(fixture.start());
        LinkPeer peer;
        QVERIFY(connectPeer(peer, fixture));
        auto ticking = [&] {
            return fixture.onWorker([&] {
                return fixture.worker->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).first()->isActive();
            });
        };
        QTRY_VERIFY(!ticking());

        Question question(OverlayKind::UpdatedOverlay, kPath);
        fixture.ask({&question});
        QVERIFY(takeQuery(peer, kPath) > 0);
        QVERIFY(ticking());
        fixture.clock.advance(501);
        QVERIFY(question.waitAnswered());
        QVERIFY(!question.member());
        QTRY_VERIFY(!ticking());
    }

    // A worker that goes away answers the questions still waiting.
    void destroyedWorkerAnswersEveryWaiter()
    {
        Question pending(OverlayKind::UpdatedOverlay, kPath);
        {
            WorkerFixture fixture;
            QVERIFY(fixture.start());
            LinkPeer peer;
            QVERIFY(connectPeer(peer, fixture));
            fixture.ask({&pending});
            QVERIFY(takeQuery(peer, kPath) > 0);
        }
        QVERIFY(pending.answered());
        QVERIFY(!pending.member());
    }
};

QTEST_GUILESS_MAIN(LinkWorkerTest)
#include "linkworkertest.moc"
