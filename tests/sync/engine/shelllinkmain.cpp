// The main program's end of the Explorer link (shell accessor and socket on their own
// thread, a fake path-state watcher) against the python link peer playing the extension
// over the real local socket: roots, shares and pings as the extension reads them, answers
// with their query's number, folded and refused queries, the frame reader's rules, commands,
// strangers, the private link folder, icon refreshes, late answers and the reconnect.
#include "linkpeerprocess.h"
#include "shellaccessorfixture.h"

#include "pshelllinkkeeper.h"

#include "log/plog.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using linkpeertest::LinkPeer;
using shelllinktest::AccessorFixture;

namespace {

constexpr int kWaitMs = 10000;
// Long enough that no ping comes between the frames a test waits for.
constexpr int kNoPingMs = 600000;

const QString kRoot = QStringLiteral("/home/u/Sync");

qint64 number(const QJsonObject &object, const char *key)
{
    return qint64(object.value(QLatin1String(key)).toDouble());
}

QJsonObject query(qint64 seq, const QString &path)
{
    return {{"type", "IconQuery"}, {"seq", seq}, {"path", path}};
}

// A query's frame on the wire: header, sequence, string of UTF-16 units.
int queryFrameSize(const QString &path)
{
    return 32 + 8 + 4 + 2 * path.size();
}

QJsonObject payloadOf(const QJsonObject &frame)
{
    return frame.value(QStringLiteral("payload")).toObject();
}

QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

}

class ShellLinkMainTest : public QObject
{
    Q_OBJECT

private:
    PNSettings *m_settings = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<plog::Capture> m_log;

    QString folder() const { return m_dir->path() + QStringLiteral("/link"); }
    QString address() const { return PShell::linkAddress(PShell::kLinkPort, folder()); }

    PShellAPI::ShellLinkContext context(int pingMs = kNoPingMs) const
    {
        PShellAPI::ShellLinkContext c;
        c.linkFolder = folder();
        c.settings = m_settings;
        c.pingIntervalMs = pingMs;
        return c;
    }

    // The peer listening as the extension, reporting every frame it receives.
    bool startPeer(LinkPeer &peer)
    {
        if (!PShell::prepareLinkFolder(folder()))
            return false;
        return peer.start({QStringLiteral("--role"), QStringLiteral("extension"), QStringLiteral("--record"),
                           QStringLiteral("--socket"), address()});
    }

    bool connectBoth(LinkPeer &peer, AccessorFixture &fixture)
    {
        if (!startPeer(peer) || !fixture.startSocket())
            return false;
        if (peer.next(QStringLiteral("connected")).isEmpty()) {
            qWarning("the peer saw no connection");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (fixture.connects < 1) {
            if (clock.elapsed() > kWaitMs) {
                qWarning("the accessor never reported the connection: %s", qPrintable(m_log->lines().join('\n')));
                return false;
            }
            QTest::qWait(2);
        }
        return true;
    }

    // The answer frames for `count` queries, in their order of arrival.
    QList<QJsonObject> answers(LinkPeer &peer, int count)
    {
        QList<QJsonObject> list;
        while (list.size() < count) {
            const QJsonObject frame = peer.nextFrame();
            if (frame.isEmpty()) {
                qWarning("only %d of %d answers came", int(list.size()), count);
                break;
            }
            list.append(frame);
        }
        return list;
    }

    // Proves that nothing was written before: the next frame is the answer to a new query.
    bool nextFrameAnswers(LinkPeer &peer, qint64 seq)
    {
        peer.send({{"op", "send"}, {"frames", QJsonArray{query(seq, QStringLiteral("/probe/%1").arg(seq))}}});
        const QJsonObject frame = peer.nextFrame();
        if (number(frame, "seq") != seq || number(payloadOf(frame), "seq") != seq) {
            qWarning("expected the answer %lld first, got %s", seq,
                     QJsonDocument(frame).toJson(QJsonDocument::Compact).constData());
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        m_settings = shelllinktest::privateSettings(QStringLiteral("shelllink"));
        plog::setLevel(plog::Level::Trace);
    }

    void init()
    {
        m_settings->setLanguage(QStringLiteral("da"));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_log = std::make_unique<plog::Capture>();
    }

    void cleanup()
    {
        m_log.reset();
        m_dir.reset();
    }

    // The extension reads the roots with the language and the shares with their owned flag
    // and members, folder counts as 16 bits and the type compared on all 64 bits; "/" stays
    // "/". A new language sends the roots again. Without a connection both are only logged.
    void rootsAndSharesReachTheExtension()
    {
        AccessorFixture fixture(context(), QStringLiteral("me"));
        QVERIFY(fixture.call("setPaths", "QStringList", QStringList{kRoot}));
        PShellAPI::ShellShareList shares{
            {kRoot + QStringLiteral("/Team"), QStringLiteral("me"), {QStringLiteral("ann"), QStringLiteral("bo")}},
            {kRoot + QStringLiteral("/From Ed"), QStringLiteral("ed"), {}},
        };
        QVERIFY(fixture.call("SharesUpdated", "PShellAPI::ShellShareList", shares));
        QTRY_VERIFY(m_log->contains(QStringLiteral("Cannot send shares to shell when not connected")));
        QVERIFY(m_log->contains(QStringLiteral("Cannot set paths when shell service is not enabled ")));

        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        QVERIFY(fixture.call("setPaths", "QStringList", QStringList{kRoot}));
        QVERIFY(fixture.call("SharesUpdated", "PShellAPI::ShellShareList", shares));

        const QJsonObject roots = peer.nextFrame();
        QCOMPARE(roots.value("name").toString(), QStringLiteral("RootPaths"));
        QCOMPARE(number(roots, "type"), qint64(18023));
        QCOMPARE(number(roots, "seq"), qint64(1));
        QCOMPARE(roots.value("auth").toString(), QString::number(PShell::kLinkConstant));
        QCOMPARE(number(payloadOf(roots), "count"), qint64(1));
        QCOMPARE(payloadOf(roots).value("language").toString(), QStringLiteral("da"));
        QCOMPARE(strings(payloadOf(roots).value("roots")), QStringList{kRoot});

        const QJsonObject folders = peer.nextFrame();
        QCOMPARE(number(folders, "type"), qint64(-1896493872));
        QCOMPARE(number(folders, "seq"), qint64(1));
        const QJsonObject list = payloadOf(folders);
        QCOMPARE(number(list, "count"), qint64(2));
        const QJsonArray entries = list.value("folders").toArray();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].toObject().value("path").toString(), kRoot + QStringLiteral("/Team"));
        QCOMPARE(entries[0].toObject().value("owner").toString(), QStringLiteral("me"));
        QCOMPARE(entries[0].toObject().value("mine").toBool(), true);
        QCOMPARE(number(entries[0].toObject(), "member_count"), qint64(2));
        QCOMPARE(strings(entries[0].toObject().value("members")), (QStringList{"ann", "bo"}));
        QCOMPARE(entries[1].toObject().value("path").toString(), kRoot + QStringLiteral("/From Ed"));
        QCOMPARE(entries[1].toObject().value("mine").toBool(), false);
        QCOMPARE(number(entries[1].toObject(), "member_count"), qint64(0));

        m_settings->setLanguage(QStringLiteral("fi"));
        const QJsonObject again = peer.nextFrame();
        QCOMPARE(again.value("name").toString(), QStringLiteral("RootPaths"));
        QCOMPARE(payloadOf(again).value("language").toString(), QStringLiteral("fi"));
        QCOMPARE(strings(payloadOf(again).value("roots")), QStringList{kRoot});
        QCOMPARE(fixture.onLink([&] { return fixture.accessor->paths(); }), QStringList{kRoot});
    }

    // A language change while unconnected is logged and kept for the next roots frame.
    void languageWhileUnconnectedIsKeptForTheNextRoots()
    {
        PShellAPI::PShellSocket socket(context());
        socket.registerPaths({kRoot});
        socket.languageChanged(QStringLiteral("sv"));
        QCOMPARE(m_log->lines().filter(QStringLiteral("Unable to register paths when unconnected")).size(), 2);

        LinkPeer peer;
        QVERIFY(startPeer(peer));
        socket.connectToShell(PShell::kLinkPort);
        QTRY_VERIFY(socket.isConnected());
        socket.registerPaths({kRoot});
        const QJsonObject roots = peer.nextFrame();
        QCOMPARE(payloadOf(roots).value("language").toString(), QStringLiteral("sv"));
    }

    // Pings count 1, 2, 3, 4 on a new connection, about a second apart; their pongs are taken
    // without a word and the link stays up.
    void pingsCountFromOneAboutASecondApart()
    {
        AccessorFixture fixture(context(PShellAPI::kPingIntervalMs));
        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        QList<QJsonObject> pings = answers(peer, 4);
        QCOMPARE(pings.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(pings[i].value("name").toString(), QStringLiteral("Ping"));
            QCOMPARE(number(pings[i], "seq"), qint64(i + 1));
            QCOMPARE(number(pings[i], "len"), qint64(0));
            QCOMPARE(number(pings[i], "bytes"), qint64(32));
        }
        // Three periods, seen at the far end of a busy machine: each arrival may be late.
        const double span = pings[3].value("t").toDouble() - pings[0].value("t").toDouble();
        QVERIFY2(span >= 2.0 && span < 9.0, qPrintable(QString::number(span)));
        QTRY_VERIFY(fixture.onLink([&] { return fixture.accessor->socket()->pongsReceived(); }) >= 2);
        QVERIFY(fixture.connected());
        QCOMPARE(fixture.disconnects, 0);
    }

    // Each answer carries its query's number in the header and the payload, 16 bytes of
    // payload, and the watcher's identifier.
    void queriesAreAnsweredWithTheirSequence()
    {
        AccessorFixture fixture(context());
        fixture.watcher.table.insert(kRoot + QStringLiteral("/done.txt"), PShellAPI::Updated);
        fixture.watcher.table.insert(kRoot + QStringLiteral("/bad.txt"), PShellAPI::Error);
        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        peer.send({{"op", "send"},
                   {"frames", QJsonArray{query(14, kRoot + QStringLiteral("/new.txt")),
                                         query(15, kRoot + QStringLiteral("/done.txt")),
                                         query(16, kRoot + QStringLiteral("/bad.txt"))}}});
        const QList<QJsonObject> got = answers(peer, 3);
        QCOMPARE(got.size(), 3);
        const qint64 expected[] = {PShellAPI::Working, PShellAPI::Updated, PShellAPI::Error};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(got[i].value("name").toString(), QStringLiteral("IconQuery"));
            QCOMPARE(number(got[i], "type"), qint64(2312308));
            QCOMPARE(number(got[i], "seq"), qint64(14 + i));
            QCOMPARE(number(got[i], "len"), qint64(16));
            QCOMPARE(number(payloadOf(got[i]), "seq"), qint64(14 + i));
            QCOMPARE(number(payloadOf(got[i]), "which"), expected[i]);
        }
        QCOMPARE(fixture.onLink([&] { return fixture.accessor->socket()->pendingQueries(); }), 0);
    }

    // A second query for a pending path is folded into the first: one answer frame; the
    // second answer finds nothing pending and redraws the item instead.
    void repeatedPendingQueryGetsOneAnswerAndTheSecondRedraws()
    {
        AccessorFixture fixture(context());
        fixture.watcher.holding = true;
        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        const QString path = kRoot + QStringLiteral("/a.txt");
        peer.send({{"op", "send"}, {"frames", QJsonArray{query(14, path), query(15, path)}}});
        QTRY_COMPARE(fixture.watcher.held.size(), 2);

        QVERIFY(fixture.watcher.release(path, PShellAPI::Working));
        const QJsonObject first = peer.nextFrame();
        QCOMPARE(number(first, "seq"), qint64(14));
        QCOMPARE(number(payloadOf(first), "which"), qint64(PShellAPI::Working));

        QVERIFY(fixture.watcher.release(path, PShellAPI::Updated));
        QTRY_COMPARE(fixture.refreshes(), QStringList{path});
        fixture.watcher.holding = false;
        QVERIFY(nextFrameAnswers(peer, 16));
    }

    // A query numbered 0 in its payload is refused with its text and never reaches the
    // watcher; the connection stays.
    void queryNumberedZeroGetsNoAnswer()
    {
        AccessorFixture fixture(context());
        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        const QJsonObject zero{{"type", "IconQuery"}, {"seq", 5}, {"query_seq", 0}, {"path", kRoot}};
        peer.send({{"op", "send"}, {"frames", QJsonArray{zero}}});
        QVERIFY(nextFrameAnswers(peer, 17));
        QVERIFY(m_log->contains(QStringLiteral("Invalid request seq(0) path(%1)").arg(kRoot)));
        QCOMPARE(fixture.watcher.requests, QStringList{QStringLiteral("/probe/17")});
    }

    void frameReader_data()
    {
        QTest::addColumn<QJsonArray>("frames");
        QTest::addColumn<QList<int>>("chunks"); // bytes per read before the rest
        QTest::addColumn<QStringList>("waits");  // the main end's line after each of those reads
        QTest::addColumn<QList<int>>("answered");
        QTest::addColumn<bool>("drops");
        QTest::addColumn<QString>("logLine");

        const QString a = kRoot + QStringLiteral("/a.txt");
        const QString b = kRoot + QStringLiteral("/b.txt");
        QTest::newRow("one frame over three reads")
            << QJsonArray{query(14, a)} << QList<int>{10, 30}
            << QStringList{QStringLiteral("Missing 22 bytes of frame data"),
                           QStringLiteral("Missing %1 bytes of payload data").arg(queryFrameSize(a) - 40)}
            << QList<int>{14} << false << QString();
        QTest::newRow("two frames in one read")
            << QJsonArray{query(14, a), query(15, b)} << QList<int>{} << QStringList{} << QList<int>{14, 15} << false
            << QString();
        QTest::newRow("a header behind a frame's end, its payload later")
            << QJsonArray{query(14, a), query(15, b)} << QList<int>{queryFrameSize(a) + 32}
            << QStringList{QStringLiteral("Missing %1 bytes of payload data").arg(queryFrameSize(b) - 32)}
            << QList<int>{14, 15} << false << QString();
        QTest::newRow("pong and an unknown type are skipped")
            << QJsonArray{QJsonObject{{"type", "Pong"}, {"seq", 3}},
                          QJsonObject{{"type", 777}, {"seq", 4}, {"payload_hex", "00ff"}}, query(14, a)}
            << QList<int>{} << QStringList{} << QList<int>{14} << false
            << QStringLiteral("Invalid message auth(%1) seq(4) len(2) messagetype(777); later ones on this connection "
                              "are not logged")
                   .arg(quint64(PShell::kLinkConstant));
        QTest::newRow("wrong constant, the frame behind it dropped too")
            << QJsonArray{QJsonObject{{"type", "IconQuery"}, {"seq", 14}, {"path", a}, {"auth", 1}}, query(15, b)}
            << QList<int>{} << QStringList{} << QList<int>{} << true
            << QStringLiteral("Received invalid frame. Disconnecting from shell");
        QTest::newRow("sequence 0")
            << QJsonArray{QJsonObject{{"type", "IconQuery"}, {"seq", 0}, {"query_seq", 14}, {"path", a}}, query(15, b)}
            << QList<int>{} << QStringList{} << QList<int>{} << true
            << QStringLiteral("Received invalid frame. Disconnecting from shell");
        QTest::newRow("length below 0")
            << QJsonArray{QJsonObject{{"type", "IconQuery"}, {"seq", 14}, {"len", -1}}} << QList<int>{}
            << QStringList{} << QList<int>{} << true << QStringLiteral("Received invalid frame. Disconnecting from shell");
        QTest::newRow("length over 1 MiB")
            << QJsonArray{QJsonObject{{"type", "IconQuery"}, {"seq", 14}, {"len", 1024 * 1024 + 1}}}
            << QList<int>{} << QStringList{} << QList<int>{} << true
            << QStringLiteral("Received invalid frame. Disconnecting from shell");
    }

    // Frames are taken whatever the reads cut them into; a stream that lost its framing is
    // dropped, buffer and all, and the accessor lets the socket go.
    void frameReader()
    {
        QFETCH(QJsonArray, frames);
        QFETCH(QList<int>, chunks);
        QFETCH(QStringList, waits);
        QFETCH(QList<int>, answered);
        QFETCH(bool, drops);
        QFETCH(QString, logLine);

        AccessorFixture fixture(context());
        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        peer.send({{"op", "queue"}, {"frames", frames}});
        for (int i = 0; i < chunks.size(); ++i) {
            peer.send({{"op", "flush"}, {"bytes", chunks[i]}});
            // The main end has read this piece before the next one leaves.
            QTRY_VERIFY2(m_log->contains(waits[i]), qPrintable(waits[i]));
        }
        peer.send({{"op", "flush"}});

        if (drops) {
            QCOMPARE(peer.next(QStringLiteral("closed")).value("by").toString(), QStringLiteral("peer"));
            QTRY_COMPARE(fixture.disconnects, 1);
            QVERIFY(!fixture.hasSocket());
            QVERIFY(peer.pendingFrames().isEmpty());
            QCOMPARE(fixture.watcher.requests, QStringList());
        } else {
            const QList<QJsonObject> got = answers(peer, answered.size());
            QCOMPARE(got.size(), answered.size());
            for (int i = 0; i < got.size(); ++i)
                QCOMPARE(number(got[i], "seq"), qint64(answered[i]));
            QVERIFY(nextFrameAnswers(peer, 99));
            QCOMPARE(fixture.disconnects, 0);
        }
        if (!logLine.isEmpty())
            QVERIFY2(m_log->contains(logLine), qPrintable(m_log->lines().join('\n')));
    }

    // Catches a peer's payload in the log, and a line for every frame of a peer that sends
    // unknown frames in a loop.
    void unknownFramesAreLoggedOnceWithoutTheirPayload()
    {
        AccessorFixture fixture(context());
        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        QJsonArray frames;
        for (int i = 0; i < 50; ++i)
            frames.append(QJsonObject{{"type", 778 + i % 3}, {"seq", 4 + i}, {"payload_hex", "c0ffee00c0ffee"}});
        peer.send({{"op", "send"}, {"frames", frames}});
        QVERIFY(nextFrameAnswers(peer, 21));
        QCOMPARE(m_log->lines().filter(QStringLiteral("Invalid message")).size(), 1);
        QVERIFY(m_log->contains(QStringLiteral("seq(4) len(7) messagetype(778)")));
        QVERIFY(!m_log->contains(QStringLiteral("c0ffee")));
    }

    // Catches the main end's memory growing with a peer that asks and asks without reading:
    // its unanswered queries were kept without end, and so were the bytes it left unread.
    void queryFloodStaysBounded()
    {
        QVERIFY(PShell::prepareLinkFolder(folder()));
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(address()));
        PShellAPI::ShellLinkContext small = context();
        small.maxUnsentBytes = 64 * 1024;
        AccessorFixture fixture(small);
        fixture.watcher.holding = true;
        QVERIFY(fixture.startSocket());
        QVERIFY(server.waitForNewConnection(kWaitMs));
        QLocalSocket *extension = server.nextPendingConnection();
        QVERIFY(extension);
        QTRY_COMPARE(fixture.connects, 1);
        const auto send = [extension](int from, int to) {
            QByteArray bytes;
            for (int i = from; i < to; ++i) {
                PShell::Request request;
                request.seq = 100 + i;
                request.path = QStringLiteral("/q/%1").arg(i);
                bytes += PShell::buildFrame(request.seq, PShell::IconQuery, PShell::encodeRequest(request));
            }
            extension->write(bytes);
            return extension->waitForBytesWritten(kWaitMs) || extension->bytesToWrite() == 0;
        };

        // Ten more than are kept: the ten oldest are answered with no state, in order.
        const int kept = PShellAPI::kMaxPendingQueries;
        QVERIFY(send(0, kept + 10));
        QByteArray got;
        while (got.size() < 10 * (PShell::headerSize() + 16) && extension->waitForReadyRead(kWaitMs))
            got += extension->readAll();
        for (int i = 0; i < 10; ++i) {
            const QByteArray frame = got.mid(i * (PShell::headerSize() + 16), PShell::headerSize() + 16);
            ShellFrameHeader header;
            QVERIFY(PShell::decodeHeader(frame, &header));
            const PShell::Response answer = PShell::decodeResponse(frame.mid(PShell::headerSize()));
            QCOMPARE(answer.seq, qint64(100 + i));
            QCOMPARE(answer.which, qint64(PShellAPI::Invalid));
        }
        QTRY_COMPARE(fixture.onLink([&] { return fixture.accessor->socket()->pendingQueries(); }), kept);

        // From now on nothing is read: the answers pile up (beyond what the system holds for
        // the socket) until the peer is dropped.
        extension->setReadBufferSize(1);
        int received = 0;
        socklen_t size = sizeof(received);
        QCOMPARE(::getsockopt(int(extension->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &received, &size), 0);
        const int flood = kept + 10 + 4 * int((small.maxUnsentBytes + 2 * received) / (PShell::headerSize() + 16));
        for (int from = kept + 10; from < flood && extension->state() == QLocalSocket::ConnectedState; from += 20000)
            send(from, qMin(flood, from + 20000));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.disconnects, 1, 60000);
        QVERIFY(m_log->contains(QStringLiteral("takes nothing of what is sent to it; disconnecting")));
        QVERIFY(!fixture.hasSocket());
    }

    // Catches a log line a second for a day without a file manager plugin: the attempts
    // after the first are traced only, until the link's state changes.
    void attemptsWithoutAPeerAreSaidOnce()
    {
        plog::setLevel(plog::Level::Info);
        AccessorFixture fixture(context());
        QString root = m_dir->path() + QStringLiteral("/Sync");
        QVERIFY(QDir().mkpath(root));
        PSync::PShellLinkKeeper::Sources sources;
        sources.localRoot = [&root] { return root; };
        sources.shares = [] { return PShellAPI::ShellShareList{}; };
        PSync::PShellLinkKeeper keeper(fixture.accessor, sources);
        keeper.connect_shell_extension();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.disconnects, 3, kWaitMs);
        QCOMPARE(m_log->lines().filter(QStringLiteral("Connecting to SHELL")).size(), 1);

        // A connection, and its loss: the first attempt after it is said again.
        LinkPeer peer;
        QVERIFY(startPeer(peer));
        QVERIFY(!peer.next(QStringLiteral("connected")).isEmpty());
        QTRY_COMPARE(fixture.connects, 1);
        peer.send({{"op", "quit"}});
        QTRY_COMPARE_WITH_TIMEOUT(fixture.disconnects, 6, kWaitMs);
        QCOMPARE(m_log->lines().filter(QStringLiteral("Connecting to SHELL")).size(), 2);
        plog::setLevel(plog::Level::Trace);
    }

    void commands_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<qint64>("count"); // -1: the number of paths
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("logLine");

        const QString p = kRoot + QStringLiteral("/Team");
        const QString q = kRoot + QStringLiteral("/x.txt");
        QTest::newRow("share") << qint64(234563) << QStringList{p} << qint64(-1) << "share"
                               << "Got share command for 1 paths";
        QTest::newRow("exclude, two paths") << qint64(12344363) << QStringList{p, q} << qint64(-1) << "exclude"
                                            << "Got Exclude command for 2 paths";
        QTest::newRow("view online") << qint64(3531223) << QStringList{p} << qint64(-1) << "view"
                                     << "Got ViewOnline command for 1 paths";
        QTest::newRow("count 0") << qint64(234563) << QStringList{p} << qint64(0) << ""
                                 << "Got invalid user command";
        QTest::newRow("another code") << qint64(42) << QStringList{p} << qint64(-1) << ""
                                      << QStringLiteral("Got invalid command from shell 42 - %1").arg(p);
        QTest::newRow("count beyond the payload stops at its end")
            << qint64(234563) << QStringList{p} << (qint64(1) << 31) << "share" << "Got share command for 1 paths";
    }

    // The three codes become their signals with the command's paths; count 0 or another
    // code emits nothing and keeps the link.
    void commands()
    {
        QFETCH(qint64, code);
        QFETCH(QStringList, paths);
        QFETCH(qint64, count);
        QFETCH(QString, signal);
        QFETCH(QString, logLine);

        AccessorFixture fixture(context());
        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        QJsonObject command{{"type", "UserCommandMessage"}, {"seq", 20}, {"code", code},
                            {"paths", QJsonArray::fromStringList(paths)}};
        if (count >= 0)
            command.insert("count", double(count));
        peer.send({{"op", "send"}, {"frames", QJsonArray{command}}});
        QVERIFY(nextFrameAnswers(peer, 21));
        QTRY_VERIFY(m_log->contains(logLine));
        QCoreApplication::processEvents();

        const QList<QStringList> none;
        QCOMPARE(fixture.shares, signal == "share" ? QList<QStringList>{paths} : none);
        QCOMPARE(fixture.excludes, signal == "exclude" ? QList<QStringList>{paths} : none);
        QCOMPARE(fixture.views, signal == "view" ? QList<QStringList>{paths} : none);
        QCOMPARE(fixture.disconnects, 0);
    }

    void listenerOfAnotherUserIsRefused_data()
    {
        QTest::addColumn<bool>("known");
        QTest::newRow("another uid") << true;
        QTest::newRow("uid unknown") << false;
    }

    // A listener that is not this user's never gets the roots, the shares or a ping: the
    // connection is closed with a log line and reported as a failed attempt.
    void listenerOfAnotherUserIsRefused()
    {
        QFETCH(bool, known);
        PShellAPI::ShellLinkContext c = context(50);
        c.credentials = [known](qintptr, uid_t *uid) {
            *uid = ::geteuid() + 1;
            return known;
        };
        AccessorFixture fixture(c);
        LinkPeer peer;
        QVERIFY(startPeer(peer));
        QVERIFY(fixture.startSocket());
        QVERIFY(!peer.next(QStringLiteral("connected")).isEmpty());
        QVERIFY(fixture.call("setPaths", "QStringList", QStringList{kRoot}));
        QCOMPARE(peer.next(QStringLiteral("closed")).value("by").toString(), QStringLiteral("peer"));
        QTRY_COMPARE(fixture.disconnects, 1);
        QCOMPARE(fixture.connects, 0);
        QVERIFY(m_log->contains(QStringLiteral("Refused the Explorer link at %1: its listener runs as uid").arg(address())));
        QVERIFY(peer.pendingFrames().isEmpty());
    }

    // The folder of the link is made the user's alone before any connection; a folder that
    // cannot be made so (a symbolic link) is not connected through.
    void linkFolderIsPrivateBeforeAnyConnection()
    {
        QVERIFY(QDir().mkpath(folder()));
        QCOMPARE(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
        {
            AccessorFixture fixture(context());
            QVERIFY(fixture.startSocket());
            QTRY_COMPARE(fixture.disconnects, 1); // nobody listens
            struct stat info;
            QCOMPARE(::lstat(QFile::encodeName(folder()).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(int(info.st_mode & 0777), 0700);
            QCOMPARE(info.st_uid, ::geteuid());
        }

        const QString real = m_dir->path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QDir(folder()).removeRecursively());
        QVERIFY(QFile::link(real, folder()));
        AccessorFixture fixture(context());
        QVERIFY(fixture.startSocket());
        QTRY_COMPARE(fixture.disconnects, 1);
        QVERIFY(m_log->contains(QStringLiteral("The Explorer link folder %1 is not private").arg(folder())));
        // Said once while it lasts, not at every attempt.
        plog::setLevel(plog::Level::Info);
        for (int attempt = 2; attempt <= 3; ++attempt) {
            QVERIFY(fixture.startSocket());
            QTRY_COMPARE(fixture.disconnects, attempt);
        }
        plog::setLevel(plog::Level::Trace);
        QCOMPARE(m_log->lines().filter(QStringLiteral("is not private to this user")).size(), 1);
    }

    // Notices of a changed item become one refresh per item and burst, only while a socket
    // exists; the watcher's signal reaches the accessor.
    void iconRefreshesAreCoalescedAndNeedTheLink()
    {
        const QString a = kRoot + QStringLiteral("/a.txt");
        const QString b = kRoot + QStringLiteral("/b.txt");
        AccessorFixture fixture(context());
        emit fixture.watcher.pathStateChanged(a);
        QTest::qWait(60);
        QCOMPARE(fixture.refreshes(), QStringList());

        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        fixture.onLink([&] {
            fixture.accessor->pathChanged(a);
            fixture.accessor->pathChanged(a);
            fixture.accessor->pathChanged(b);
        });
        QTRY_COMPARE(fixture.refreshes(), (QStringList{a, b}));
        QTest::qWait(60);
        QCOMPARE(fixture.refreshes(), (QStringList{a, b}));

        emit fixture.watcher.pathStateChanged(a);
        QTRY_COMPARE(fixture.refreshes(), (QStringList{a, b, a}));
    }

    // An answer that comes after the socket went finds nothing to answer: it is logged and
    // dropped, and nothing is redrawn.
    void lateAnswerAfterTheSocketWentIsDropped()
    {
        AccessorFixture fixture(context());
        fixture.watcher.holding = true;
        LinkPeer peer;
        QVERIFY(connectBoth(peer, fixture));
        const QString path = kRoot + QStringLiteral("/a.txt");
        peer.send({{"op", "send"}, {"frames", QJsonArray{query(14, path)}}});
        QTRY_COMPARE(fixture.watcher.held, QStringList{path});
        peer.send({{"op", "close"}});
        QTRY_COMPARE(fixture.disconnects, 1);
        QVERIFY(!fixture.hasSocket());

        QVERIFY(fixture.watcher.release(path, PShellAPI::Updated));
        QTRY_VERIFY(m_log->contains(QStringLiteral("Cannot complete path request when shell service is not enabled ")));
        QCOMPARE(fixture.refreshes(), QStringList());
    }

    // While nobody listens the link is tried about once a second, each try ending in a
    // disconnect; once the extension listens the next try connects and the roots and shares
    // follow. A root missing on disk sends neither.
    void keeperRetriesEverySecondAndSendsRootsAndShares()
    {
        AccessorFixture fixture(context());
        QString root = m_dir->path() + QStringLiteral("/Sync");
        QVERIFY(QDir().mkpath(root));
        PSync::PShellLinkKeeper::Sources sources;
        sources.localRoot = [&root] { return root; };
        sources.shares = [&root] {
            return PShellAPI::ShellShareList{{root + QStringLiteral("/Team"), QStringLiteral("me"), {}}};
        };
        PSync::PShellLinkKeeper keeper(fixture.accessor, sources);
        QElapsedTimer clock;
        clock.start();
        keeper.connect_shell_extension();
        QTRY_COMPARE(fixture.disconnects, 1);
        const qint64 first = clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.disconnects, 2, kWaitMs);
        QVERIFY2(clock.elapsed() - first >= 900, qPrintable(QString::number(clock.elapsed() - first)));

        LinkPeer peer;
        QVERIFY(startPeer(peer));
        QVERIFY(!peer.next(QStringLiteral("connected")).isEmpty());
        QTRY_COMPARE(fixture.connects, 1);
        const QJsonObject roots = peer.nextFrame();
        QCOMPARE(roots.value("name").toString(), QStringLiteral("RootPaths"));
        QCOMPARE(strings(payloadOf(roots).value("roots")), QStringList{root});
        const QJsonObject folders = peer.nextFrame();
        QCOMPARE(folders.value("name").toString(), QStringLiteral("SharedFolderUpdate"));
        QCOMPARE(payloadOf(folders).value("folders").toArray().first().toObject().value("mine").toBool(), true);

        // The extension goes; with the root gone the next connection gets nothing.
        root = m_dir->path() + QStringLiteral("/missing");
        peer.send({{"op", "close"}});
        QTRY_COMPARE(fixture.disconnects, 3);
        QVERIFY(!peer.next(QStringLiteral("connected")).isEmpty());
        QTRY_COMPARE(fixture.connects, 2);
        QTest::qWait(100);
        QVERIFY(peer.pendingFrames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ShellLinkMainTest)
#include "shelllinkmain.moc"
