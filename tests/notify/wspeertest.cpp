// The transport against independent peers over TLS: a standard WebSocket server
// (python3-websockets) and a raw TLS peer for bytes that arrive with the 101 reply.
#include "notifytestsupport.h"

#include "websocket.h"

#include <procstatus.h>

#include <QJsonArray>

using namespace PNote;

namespace {
class PeerProcess
{
public:
    ~PeerProcess()
    {
        m_process.kill();
        m_process.waitForFinished(notifytest::kWaitMs);
    }

    bool start(const QString &mode, const QString &script = QStringLiteral(WS_PEER_SCRIPT),
               const QStringList &extra = QStringList())
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PELTO_PYTHON3),
                        QStringList{script, QStringLiteral("--mode"), mode, QStringLiteral("--cert"),
                                    QStringLiteral(PELTO_DEV_SERVER_CERT), QStringLiteral("--key"),
                                    QStringLiteral(PELTO_DEV_SERVER_KEY)}
                            + extra);
        const QByteArray line = readLine();
        if (!line.startsWith("PORT "))
            return false;
        m_port = line.mid(5).trimmed().toInt();
        return m_port > 0;
    }

    int port() const { return m_port; }

    // The next report of the given event; an empty object when none comes in time.
    QJsonObject result(const QString &event)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < notifytest::kWaitMs) {
            const QByteArray line = readLine();
            if (!line.startsWith("RESULT "))
                continue;
            const QJsonObject report = QJsonDocument::fromJson(line.mid(7)).object();
            if (report.value(QStringLiteral("event")).toString() == event)
                return report;
        }
        return QJsonObject();
    }

private:
    // Reads a line while the event loop keeps running, since the client shares this thread.
    QByteArray readLine()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < notifytest::kWaitMs) {
            if (m_process.state() == QProcess::NotRunning)
                return QByteArray();
            QSignalSpy spy(&m_process, &QProcess::readyReadStandardOutput);
            spy.wait(100);
        }
        return m_process.readLine();
    }

    QProcess m_process;
    int m_port = 0;
};

struct Client
{
    websocket ws;
    QSignalSpy connected{&ws, &websocket::onConnected};
    QSignalSpy messages{&ws, &websocket::onMessage};
    QSignalSpy closes{&ws, &websocket::onClose};

    explicit Client(int port)
        : ws(HostInfo(QStringLiteral("127.0.0.1"), port, true),
             Credentials(QStringLiteral("ann e"), QStringLiteral("t/k")))
    {
    }

    QStringList texts() const
    {
        QStringList out;
        for (const QList<QVariant> &args : messages)
            out << args.at(0).toString();
        return out;
    }
};
}

class WsPeerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        notifytest::trustDevCa();
        qRegisterMetaType<PNote::Credentials>("Credentials");
    }

    // The standard server accepts our handshake (and we its accept key), and receives our
    // masked frames reassembled exactly, also across the 1024-byte fragments.
    void handshakeAndMaskedMessages()
    {
        PeerProcess peer;
        QVERIFY(peer.start(QStringLiteral("echo")));
        Client client(peer.port());
        client.ws.startConnect();
        QVERIFY(client.connected.wait(notifytest::kWaitMs));
        const QJsonObject open = peer.result(QStringLiteral("open"));
        QCOMPARE(open.value(QStringLiteral("path")).toString(), QStringLiteral("/ws/ann%20e/t%2Fk"));

        const QStringList sent = {QStringLiteral("{\"SUBSCRIBE\":{\"path\":\"ALL\",\"UA\":\"x\"}}"),
                                  QString(1024, QLatin1Char('a')), QString(3000, QChar(0xe6)), QString()};
        for (const QString &text : sent)
            QVERIFY(client.ws.sendTextMessage(text));
        for (const QString &text : sent) {
            const QJsonObject got = peer.result(QStringLiteral("message"));
            QCOMPARE(got.value(QStringLiteral("text")).toString(), text);
        }
        QTRY_COMPARE_WITH_TIMEOUT(client.messages.count(), sent.size(), notifytest::kWaitMs);
        QCOMPARE(client.texts().at(2), QStringLiteral("echo:") + sent.at(2));
        QCOMPARE(client.texts().at(3), QStringLiteral("echo:"));
    }

    // Fragmented, empty, ping and close frames of the standard server.
    void serverFrames()
    {
        PeerProcess peer;
        QVERIFY(peer.start(QStringLiteral("frames")));
        Client client(peer.port());
        client.ws.startConnect();
        QVERIFY(client.connected.wait(notifytest::kWaitMs));
        QCOMPARE(peer.result(QStringLiteral("pong")).value(QStringLiteral("which")).toString(),
                 QStringLiteral("between"));
        QCOMPARE(peer.result(QStringLiteral("pong")).value(QStringLiteral("which")).toString(),
                 QStringLiteral("empty"));
        QTRY_COMPARE_WITH_TIMEOUT(client.messages.count(), 7, notifytest::kWaitMs);
        const QStringList texts = client.texts();
        QCOMPARE(texts.at(0), QStringLiteral("Hello"));
        QCOMPARE(texts.at(1), QString());
        QCOMPARE(texts.at(2).size(), 125);
        QCOMPARE(texts.at(3).size(), 126);
        QCOMPARE(texts.at(4).size(), 65535);
        QCOMPARE(texts.at(5).size(), 65536);
        QCOMPARE(texts.at(6), QStringLiteral("last"));
        QVERIFY(client.ws.sendTextMessage(QStringLiteral("done")));
        QCOMPARE(peer.result(QStringLiteral("message")).value(QStringLiteral("text")).toString(), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(client.closes.count(), 1, notifytest::kWaitMs);
        // We send no close frame back, so the server sees the connection end abnormally.
        QCOMPARE(peer.result(QStringLiteral("closed")).value(QStringLiteral("code")).toInt(), 1006);
        QVERIFY(!client.closes.wait(300));
        QCOMPARE(client.closes.count(), 1);
    }

    // Frames written in the same TLS write as the 101 reply, then a lone two-byte ping.
    void bytesWithTheReply()
    {
        PeerProcess peer;
        QVERIFY(peer.start(QStringLiteral("coalesced")));
        Client client(peer.port());
        client.ws.startConnect();
        QVERIFY(client.connected.wait(notifytest::kWaitMs));
        QVERIFY(!peer.result(QStringLiteral("sent")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(client.messages.count(), 2, notifytest::kWaitMs);
        QCOMPARE(client.texts(), QStringList({QStringLiteral("first"), QStringLiteral("second")}));
        const QJsonObject pong = peer.result(QStringLiteral("pong"));
        QCOMPARE(pong.value(QStringLiteral("opcode")).toInt(), 10);
        QVERIFY(pong.value(QStringLiteral("masked")).toBool());
        QCOMPARE(pong.value(QStringLiteral("length")).toInt(), 0);
    }

    // A server whose certificate does not chain to a trusted root is refused.
    // The server's TLS close (close_notify, with or without the TCP close after it) is
    // noticed at once, not at the next write of a ping seconds later.
    void tlsCloseByTheServer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("close_notify, TCP stays open") << QStringLiteral("tlsclose");
        QTest::newRow("close_notify and TCP close") << QStringLiteral("tlsclose_fin");
    }

    void tlsCloseByTheServer()
    {
        QFETCH(QString, mode);
        PeerProcess peer;
        QVERIFY(peer.start(mode, QStringLiteral(HOSTILE_PEER_SCRIPT)));
        Client client(peer.port());
        client.ws.startConnect();
        QVERIFY(client.connected.wait(notifytest::kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(client.texts(), QStringList({"hello"}), notifytest::kWaitMs);
        QVERIFY(!peer.result(QStringLiteral("closed_tls")).isEmpty());
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(client.closes.count(), 1, notifytest::kWaitMs);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(client.ws.state(), websocket::Closed);
        QVERIFY(!client.closes.wait(300));
        QCOMPARE(client.closes.count(), 1);
    }

    // Floods of control frames over TLS cannot grow the client: pongs nobody asked for and
    // pings from a server that reads the replies leave the connection up, pings from a
    // server that stops reading get it dropped once the unsent pongs pass their bound. The
    // peer runs in its own process, so the peak resident size here is the client's alone.
    void controlFloodsKeepMemoryBounded_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("unrequested pongs, server reads") << QStringLiteral("pongflood") << false;
        QTest::newRow("pings, server reads the pongs") << QStringLiteral("pingflood_reading") << false;
        QTest::newRow("pings, server stops reading") << QStringLiteral("pingflood") << true;
    }

    void controlFloodsKeepMemoryBounded()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dropped);
        constexpr int kFloodSeconds = 6;
        PeerProcess peer;
        QVERIFY(peer.start(mode, QStringLiteral(HOSTILE_PEER_SCRIPT),
                           {QStringLiteral("--seconds"), QString::number(kFloodSeconds)}));
        Client client(peer.port());
        m_peakKb = qMax(m_peakKb, statusKb("VmHWM"));
        resetPeak();
        const qint64 before = statusKb("VmHWM");
        QVERIFY(before > 0);
        client.ws.startConnect();
        QVERIFY(client.connected.wait(notifytest::kWaitMs));
        if (dropped) {
            QTRY_COMPARE_WITH_TIMEOUT(client.closes.count(), 1, notifytest::kWaitMs);
            QVERIFY(!peer.result(QStringLiteral("gone")).isEmpty());
            QCOMPARE(client.ws.state(), websocket::Closed);
        } else {
            // "done" follows the last frame of the flood: every frame was handled by then.
            QTRY_COMPARE_WITH_TIMEOUT(client.texts(), QStringList({"done"}),
                                      kFloodSeconds * 1000 + notifytest::kWaitMs);
            const QJsonObject flooded = peer.result(QStringLiteral("flooded"));
            QVERIFY(flooded.value(QStringLiteral("frames")).toInt() > 0);
            QCOMPARE(client.closes.count(), 0);
            QCOMPARE(client.ws.state(), websocket::Open);
        }
        const qint64 growth = statusKb("VmHWM") - before;
        qInfo("%s: VmHWM grew by %lld kB", qPrintable(mode), growth);
#if !defined(__SANITIZE_ADDRESS__)
        // The address sanitizer holds freed blocks back and pads each one: under it the
        // resident size says nothing about the client's own, and only the outcome counts.
        constexpr qint64 kMaxGrowthKb = 32 * 1024;
        QVERIFY2(growth < kMaxGrowthKb, qPrintable(QStringLiteral("%1 kB").arg(growth)));
#endif
    }

    void untrustedServerIsRefused()
    {
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral(PELTO_PYTHON3),
                     {QStringLiteral(WS_PEER_SCRIPT), QStringLiteral("--mode"), QStringLiteral("echo"),
                      QStringLiteral("--cert"), QStringLiteral(PELTO_ROGUE_SERVER_CERT), QStringLiteral("--key"),
                      QStringLiteral(PELTO_ROGUE_SERVER_KEY)});
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), notifytest::kWaitMs);
        const int port = server.readLine().mid(5).trimmed().toInt();
        Client client(port);
        client.ws.startConnect();
        QVERIFY(client.closes.wait(notifytest::kWaitMs));
        QCOMPARE(client.connected.count(), 0);
        server.kill();
        server.waitForFinished(notifytest::kWaitMs);
    }

    // The peak over every case of the run (the flood rows reset the kernel's figure, so the
    // peaks before each reset count too); a figure to read, not a check.
    void cleanupTestCase()
    {
        m_peakKb = qMax(m_peakKb, statusKb("VmHWM"));
        qInfo("peak resident size over all cases: %lld kB", m_peakKb);
    }

private:
    qint64 m_peakKb = 0;
};

QTEST_GUILESS_MAIN(WsPeerTest)
#include "wspeertest.moc"
