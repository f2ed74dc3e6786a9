// The transport byte by byte against a raw in-process peer: the opening handshake and its
// reply check, outgoing frames, incoming frames in every form and split, control frames,
// bad input from the peer, and the test hooks.
#include "notifytestsupport.h"

#include "logoptions.h"
#include "websocket.h"

#include <pcommon/notificationcenter.h>
#include <plog.h>
#include <procstatus.h>

using namespace PNote;
using notifytest::ClientFrame;
using notifytest::RawPeer;
using notifytest::serverFrame;

namespace {
const QString kUser = QStringLiteral("alice");
// A distinctive text, so that a search through captured log lines finds the token wherever it
// slips in.
const QString kToken = QStringLiteral("Tok3n-Never-Logged");
// The bits add up to 254; bit 1 is left out.
constexpr int kAllLogBits = 2 | 4 | 8 | 16 | 32 | 64 | 128;

// A transport connected to a raw peer and upgraded, with spies on its signals.
struct Session
{
    // Members are destroyed in reverse order: the spies go before the transport they watch, and
    // the transport before its peer. The peer also has to exist first because the transport is
    // built with its port.
    RawPeer peer;
    std::unique_ptr<websocket> ws;
    std::unique_ptr<QSignalSpy> connected, messages, data, closes, pongs, errors, credentialRequests;
    // The upgrade request as the peer read it, filled by open() and empty until then.
    QByteArray request;

    // Attaches the spies before anything is started, so no early signal is missed. Connecting is
    // left to open() or to the test itself.
    explicit Session(const Credentials &credentials = Credentials(kUser, kToken))
    {
        ws = std::make_unique<websocket>(HostInfo(QStringLiteral("127.0.0.1"), peer.port(), false), credentials);
        ws->setLogOptions(kAllLogBits);
        connected = std::make_unique<QSignalSpy>(ws.get(), &websocket::onConnected);
        messages = std::make_unique<QSignalSpy>(ws.get(), &websocket::onMessage);
        data = std::make_unique<QSignalSpy>(ws.get(), &websocket::onData);
        closes = std::make_unique<QSignalSpy>(ws.get(), &websocket::onClose);
        pongs = std::make_unique<QSignalSpy>(ws.get(), &websocket::onPong);
        errors = std::make_unique<QSignalSpy>(ws.get(), &websocket::onError);
        credentialRequests = std::make_unique<QSignalSpy>(ws.get(), &websocket::newCredentialsRequired);
    }

    // Plays both sides of the handshake. Bytes in afterReply go out in the same write as the 101
    // reply, so the client may read them together with it. Returns false if no request came or the
    // transport did not report the connection in time.
    bool open(const QByteArray &afterReply = QByteArray())
    {
        ws->startConnect();
        request = peer.readRequest();
        if (request.isEmpty())
            return false;
        peer.write(peer.upgradeReply(request) + afterReply);
        // The signal may already have come while the reply was being written; waiting for another
        // one would then run into the time-out.
        return connected->count() > 0 || connected->wait(notifytest::kWaitMs);
    }

    // The texts of all messages so far, in order of arrival.
    QStringList texts() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *messages)
            out << args.at(0).toString();
        return out;
    }
};
}

// Every test that needs a connection builds its own transport and peer, so no connection state
// passes from one test to the next.
class FramingTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The tests look for particular log lines, so the level must let even the most detailed
        // ones through.
        plog::setLevel(plog::Level::Trace);
        // Lets Qt's meta-type system find the type under its name without the namespace as well.
        qRegisterMetaType<PNote::Credentials>("Credentials");
    }

    // The peak over every case of the run, the in-process peer's share included; a figure
    // to read, not a check.
    void cleanupTestCase() { qInfo("peak resident size over all cases: %lld kB", statusKb("VmHWM")); }

    // Compares the whole request byte for byte, so a header added, dropped or moved fails the
    // test. The blank in the user name shows the escaping: "a b" becomes "a%20b" in the path.
    void handshakeRequestIsExact()
    {
        plog::Capture capture;
        Session s(Credentials(QStringLiteral("a b"), kToken));
        QVERIFY(s.open());
        // The key differs from run to run, so it is taken from the request and put back into the
        // expected text; only its form is checked on its own.
        const QByteArray key = RawPeer::keyOf(s.request);
        // 16 bytes make five full groups of three and a rest of one, which base64 writes as 6 * 4
        // = 24 characters.
        QCOMPARE(key.size(), 24);
        QCOMPARE(QByteArray::fromBase64(key).size(), 16);
        const QByteArray expected = "GET /ws/a%20b/" + kToken.toUtf8()
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Origin: http://127.0.0.1\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
            + key + "\r\n\r\n";
        QCOMPARE(s.request, expected);
        // The logged path ends after the user name, just before the token would follow.
        QVERIFY(capture.contains(QStringLiteral("Sending handshake - /ws/a%20b/")));
        QVERIFY(capture.contains(QStringLiteral("Upgrade OK")));
        // Looks at each captured line, not only the handshake one, since all the log bits above
        // are switched on.
        for (const QString &line : capture.lines())
            QVERIFY2(!line.contains(kToken), qPrintable(line));
    }

    // A fixed pair of key and answer pins the calculation independently of what the test peer
    // replies.
    void acceptKeyMatchesTheRfcSample()
    {
        QCOMPARE(websocket::acceptKey(QStringLiteral("dGhlIHNhbXBsZSBub25jZQ==")),
                 QStringLiteral("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    // Starts from a good reply and varies one part per row, so a failing row names the rule that
    // broke.
    void replyCheck_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        // Belongs to the key that replyCheck() passes in; the two must be changed together.
        const QByteArray accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
        // Each argument stands for one line, but may carry an extra header by containing its own
        // line break, as the row with the 200 reply does.
        auto reply = [&](const QByteArray &status, const QByteArray &upgrade, const QByteArray &connection,
                         const QByteArray &acceptLine) {
            return status + "\r\n" + upgrade + "\r\n" + connection + "\r\n" + acceptLine + "\r\n\r\n";
        };
        const QByteArray ok = "HTTP/1.1 101 Switching Protocols";
        const QByteArray up = "Upgrade: websocket";
        const QByteArray conn = "Connection: Upgrade";
        const QByteArray acc = "Sec-WebSocket-Accept: " + accept;
        QTest::newRow("standard") << reply(ok, up, conn, acc) << true;
        // The values are compared without regard to case, and the next two rows ask the same of
        // the header names.
        QTest::newRow("values in capitals") << reply(ok, "Upgrade: WebSocket", "Connection: UPGRADE", acc) << true;
        QTest::newRow("header name in lower case") << reply(ok, up, "connection: Upgrade", acc) << true;
        QTest::newRow("every header name in lower case")
            << reply(ok, "upgrade: websocket", "CONNECTION: Upgrade", "sec-websocket-accept: " + accept) << true;
        // A search for the status line anywhere in the reply would accept this one.
        QTest::newRow("101 only in a header of a 200 reply")
            << reply("HTTP/1.1 200 OK", "X-Note: HTTP/1.1 101 Switching Protocols\r\n" + up, conn, acc) << false;
        QTest::newRow("status line of HTTP/1.0") << reply("HTTP/1.0 101 Switching Protocols", up, conn, acc) << false;
        // Catches a comparison that stops after the first three digits.
        QTest::newRow("status 1010") << reply("HTTP/1.1 1010 Switching", up, conn, acc) << false;
        QTest::newRow("header name as a prefix") << reply(ok, "Upgrade-Insecure: websocket", conn, acc) << false;
        // Has the right length and differs only at the very end, so the whole value has to be
        // compared.
        QTest::newRow("accept off by one character")
            << reply(ok, up, conn, "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo+") << false;
        // This row and the ones for a missing status text and an option list pin how strict the
        // check is: each form is refused although the rest of the reply is good.
        QTest::newRow("two blanks after a colon") << reply(ok, "Upgrade:  websocket", conn, acc) << false;
        QTest::newRow("no status text") << reply("HTTP/1.1 101", up, conn, acc) << false;
        QTest::newRow("not 101") << reply("HTTP/1.1 200 OK", up, conn, acc) << false;
        QTest::newRow("connection option list") << reply(ok, up, "Connection: keep-alive, Upgrade", acc) << false;
        QTest::newRow("accept missing") << reply(ok, up, conn, "X-Other: 1") << false;
    }

    void replyCheck()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        // The check is a static function of reply and key, so the rows need neither a socket nor
        // an event loop.
        QCOMPARE(websocket::checkUpgradeReply(reply, QStringLiteral("dGhlIHNhbXBsZSBub25jZQ==")), accepted);
    }

    // A failed upgrade must end in onClose without onConnected ever being reported, so an owner
    // never takes the connection for usable.
    void rejectedReplyCloses()
    {
        plog::Capture capture;
        Session s;
        s.ws->startConnect();
        const QByteArray request = s.peer.readRequest();
        QVERIFY(!request.isEmpty());
        // The status line and the first two headers are right, which leaves the accept value, not
        // made from this request's key, as the reason for the refusal.
        s.peer.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
        QVERIFY(s.closes->wait(notifytest::kWaitMs));
        QCOMPARE(s.connected->count(), 0);
        QVERIFY(capture.contains(QStringLiteral("Error upgrading http connection to websocket...")));
    }

    // A reply that arrives in pieces is read whole before it is judged.
    void replyInPieces()
    {
        Session s;
        s.ws->startConnect();
        const QByteArray reply = s.peer.upgradeReply(s.peer.readRequest());
        // Twenty bytes cannot reach the blank line that ends the header, so the client has to keep
        // them and wait.
        s.peer.write(reply.left(20));
        QVERIFY(!s.connected->wait(200));
        s.peer.write(reply.mid(20));
        QVERIFY(s.connected->wait(notifytest::kWaitMs));
    }

    // A message is cut into pieces of 1024 bytes and the final frame is always shorter than that,
    // which gives size / 1024 + 1 frames: 1 for 1023, 2 for 1024 and 1025, 3 for 2048.
    void outgoingFrames_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("frameSizes");
        QTest::newRow("empty") << 0 << QList<int>{0};
        QTest::newRow("one") << 1 << QList<int>{1};
        QTest::newRow("1023") << 1023 << QList<int>{1023};
        QTest::newRow("1024 gets an empty final frame") << 1024 << QList<int>{1024, 0};
        QTest::newRow("1025") << 1025 << QList<int>{1024, 1};
        QTest::newRow("2048") << 2048 << QList<int>{1024, 1024, 0};
    }

    void outgoingFrames()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, frameSizes);
        QByteArray payload(size, Qt::Uninitialized);
        // The pattern repeats every 26 bytes, which does not divide 1024: the second piece starts
        // with "k" (1024 = 39 * 26 + 10), so swapped pieces would show in the joined text.
        for (int i = 0; i < size; ++i)
            payload[i] = char('a' + i % 26);
        // Text is opcode 1 and binary is 2; both must be cut in the same way.
        for (int firstOpcode : {1, 2}) {
            QByteArray wire;
            for (const QByteArray &f : websocket::buildFrames(payload, firstOpcode, 0))
                wire += f;
            // takeFrames() removes the frames it reads from the buffer, so an empty rest proves
            // that no stray bytes follow the last one.
            const QList<ClientFrame> frames = notifytest::takeFrames(wire);
            QVERIFY(wire.isEmpty());
            QCOMPARE(frames.size(), frameSizes.size());
            QByteArray joined;
            QSet<QByteArray> masks;
            for (int i = 0; i < frames.size(); ++i) {
                QCOMPARE(frames.at(i).payload.size(), frameSizes.at(i));
                // Only the first frame names the kind of message; the others are continuations
                // with opcode 0, and the last alone carries the final bit.
                QCOMPARE(frames.at(i).opcode, i == 0 ? firstOpcode : 0);
                QCOMPARE(frames.at(i).fin, i == frames.size() - 1);
                QVERIFY(frames.at(i).masked);
                masks.insert(frames.at(i).mask);
                joined += frames.at(i).payload;
            }
            QCOMPARE(joined, payload);
            // The set drops equal masks, so a message of several frames must have used at least
            // two different ones. Full distinctness is not asked for, as random masks may repeat.
            QVERIFY(masks.size() >= qMin(2, frames.size()) || frames.size() == 1);
        }
    }

    // The top bit of the first length byte says that a mask follows: 0x80 + 125 is 0xfd. From 126
    // on, the byte holds 126 and a 16-bit length follows; from 65536 on, it holds 127 and a 64-bit
    // length follows, both with the high byte first. The sizes are given explicitly because the
    // literals contain zero bytes.
    void headerLengthForms_data()
    {
        QTest::addColumn<quint64>("length");
        QTest::addColumn<QByteArray>("lengthBytes");
        QTest::newRow("125") << quint64(125) << QByteArray("\xfd", 1);
        QTest::newRow("126") << quint64(126) << QByteArray("\xfe\x00\x7e", 3);
        QTest::newRow("65535") << quint64(65535) << QByteArray("\xfe\xff\xff", 3);
        QTest::newRow("65536") << quint64(65536) << QByteArray("\xff\x00\x00\x00\x00\x00\x01\x00\x00", 9);
    }

    void headerLengthForms()
    {
        QFETCH(quint64, length);
        QFETCH(QByteArray, lengthBytes);
        const QByteArray mask("\x01\x02\x03\x04", 4);
        // Only the header is built, so the large lengths need no payload of that size.
        const QByteArray header = websocket::frameHeader(1, true, length, mask);
        // The final bit 0x80 together with opcode 1 for text.
        QCOMPARE(header.at(0), char(0x81));
        QCOMPARE(header.mid(1, lengthBytes.size()), lengthBytes);
        QCOMPARE(header.right(4), mask);
    }

    // The client's text messages reach the peer masked and whole.
    void sentMessagesAreMasked()
    {
        Session s;
        QVERIFY(s.open());
        QVERIFY(s.ws->sendTextMessage(QStringLiteral("{\"PING\":\"Ok\"}")));
        const QString big(3000, QLatin1Char('x'));
        QVERIFY(s.ws->sendTextMessage(big));
        // The short text takes one frame, and 3000 bytes take three: 1024 + 1024 + 952.
        const QList<ClientFrame> frames = s.peer.readFrames(1 + 3);
        QCOMPARE(frames.size(), 4);
        for (const ClientFrame &f : frames)
            QVERIFY(f.masked);
        QCOMPARE(frames.at(0).payload, QByteArray("{\"PING\":\"Ok\"}"));
        QCOMPARE(frames.at(1).payload.size() + frames.at(2).payload.size() + frames.at(3).payload.size(), 3000);
        QCOMPARE(frames.at(3).opcode, 0);
        QVERIFY(frames.at(3).fin);
    }

    // Frames sent together with the 101 reply are not lost.
    void framesWithTheReply()
    {
        Session s;
        // The client must keep what follows the blank line of the reply and read it as frames once
        // the upgrade is done.
        QVERIFY(s.open(serverFrame(1, "first") + serverFrame(1, "second")));
        // open() returns at onConnected, which may be before the frames have been handled, so the
        // count is polled.
        QTRY_COMPARE(s.messages->count(), 2);
        QCOMPARE(s.texts(), QStringList({"first", "second"}));
    }

    // Frames of two and three bytes are read at once, not only when more bytes come.
    void framesShorterThanFourBytes()
    {
        Session s;
        QVERIFY(s.open());
        // 0x89 is the final bit with opcode 9, and the second byte gives a length of 0, so this is
        // the whole frame. No more bytes follow until the pong has come back.
        s.peer.write(QByteArray("\x89\x00", 2)); // empty ping
        const QList<ClientFrame> pong = s.peer.readFrames(1);
        QCOMPARE(pong.size(), 1);
        QCOMPARE(pong.at(0).opcode, 10);
        QVERIFY(pong.at(0).masked);
        QVERIFY(pong.at(0).payload.isEmpty());
        // A text frame of one byte, three bytes in all.
        s.peer.write(QByteArray("\x81\x01x", 3));
        QVERIFY(s.messages->wait(notifytest::kWaitMs));
        QCOMPARE(s.texts(), QStringList({"x"}));
        // A pong is reported even though this client sent no ping.
        s.peer.write(QByteArray("\x8a\x00", 2)); // empty pong frame
        QVERIFY(s.pongs->wait(notifytest::kWaitMs));
    }

    void incomingLengths_data()
    {
        QTest::addColumn<int>("length");
        // The values lie on both sides of each change in the length form, and the last is the
        // largest message still accepted; badInput_data() has the one that is a byte longer.
        for (int n : {0, 125, 126, 65535, 65536, 70000, int(kMaxMessageBytes)})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }

    void incomingLengths()
    {
        QFETCH(int, length);
        Session s;
        QVERIFY(s.open());
        s.peer.write(serverFrame(1, QByteArray(length, 'q')));
        QVERIFY(s.messages->wait(notifytest::kWaitMs));
        // Only the first message is looked at, and its size must match the payload; an empty
        // message is reported as well.
        QCOMPARE(s.texts().first().size(), length);
    }

    // A frame split over many reads is delivered once and whole.
    void splitFrames()
    {
        Session s;
        QVERIFY(s.open());
        const QByteArray text = "split across many reads, a few bytes at a time";
        const QByteArray frame = serverFrame(1, text);
        // 46 bytes of text and a header of 2 make 48 bytes, sent in 16 pieces. The first piece
        // holds the header and a single byte of text.
        for (int i = 0; i < frame.size(); i += 3) {
            s.peer.write(frame.mid(i, 3));
            // Runs the event loop between the pieces, so the client gets the chance to read each
            // of them separately.
            QTest::qWait(1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.messages->count(), 1, notifytest::kWaitMs);
        QCOMPARE(s.texts(), QStringList({QString::fromLatin1(text)}));
    }

    // Held after the first of a run of messages, the transport delivers no further one, nor
    // answers what follows; released, it delivers the rest in order, the ping among them
    // answered, and reads what came meanwhile.
    void heldReadingStopsAtAMessageAndGoesOn()
    {
        Session s;
        QVERIFY(s.open());
        // The hold is set from within the delivery of "m0", so the transport has to look at it
        // again after each message, even with more frames already buffered.
        QObject::connect(s.ws.get(), &websocket::onMessage, s.ws.get(), [&s](const QString &text) {
            if (text == QLatin1String("m0"))
                s.ws->holdReading(true);
        });
        QByteArray frames;
        QStringList expected;
        for (int i = 0; i < 5; ++i) {
            frames += serverFrame(1, QByteArray("m") + QByteArray::number(i));
            expected << QStringLiteral("m%1").arg(i);
        }
        // One write carries five messages and the ping behind them, so the hold falls in the
        // middle of a run.
        s.peer.write(frames + serverFrame(9, "held"));
        QVERIFY(s.messages->wait(notifytest::kWaitMs));
        // Comes while reading is held, so it has to be kept as well, wherever it waits.
        s.peer.write(serverFrame(1, "m5"));
        expected << QStringLiteral("m5");
        QVERIFY(!s.messages->wait(300));
        QCOMPARE(s.texts(), QStringList({"m0"}));
        // The ping stands behind withheld messages; answering it now would mean that frames were
        // taken out of order.
        QVERIFY(s.peer.readFrames(1, 100).isEmpty());
        QVERIFY(s.ws->isReadingHeld());

        s.ws->holdReading(false);
        // Six messages in all: "m0" from before the hold, four from the same run and the later
        // "m5".
        QTRY_COMPARE_WITH_TIMEOUT(s.messages->count(), expected.size(), notifytest::kWaitMs);
        QCOMPARE(s.texts(), expected);
        const QList<ClientFrame> pong = s.peer.readFrames(1);
        QCOMPARE(pong.size(), 1);
        QCOMPARE(pong.at(0).payload, QByteArray("held"));
        QCOMPARE(s.ws->state(), websocket::Open);
    }

    // A fragmented message with a ping between its fragments: the ping is answered with its
    // payload and the message arrives once, whole.
    void fragmentsAroundAPing()
    {
        Session s;
        QVERIFY(s.open());
        // The fragments "Hel", "l" and "o" have opcodes 1, 0 and 0, and only the last is final.
        // The ping between them must not disturb the text collected so far.
        s.peer.write(serverFrame(1, "Hel", false) + serverFrame(9, "pp") + serverFrame(0, "l", false)
                     + serverFrame(0, "o", true));
        QVERIFY(s.messages->wait(notifytest::kWaitMs));
        QCOMPARE(s.texts(), QStringList({"Hello"}));
        const QList<ClientFrame> pong = s.peer.readFrames(1);
        QCOMPARE(pong.size(), 1);
        QCOMPARE(pong.at(0).opcode, 10);
        QCOMPARE(pong.at(0).payload, QByteArray("pp"));
    }

    // Pongs can also come as ordinary messages. Which ones count is decided by their exact
    // content, so the test goes through the accepted forms and their near misses.
    void pongForms()
    {
        Session s;
        QVERIFY(s.open());
        s.peer.write(serverFrame(1, "{\"PONG\":\"ok\"}"));
        QVERIFY(s.pongs->wait(notifytest::kWaitMs));
        // Differs from the accepted form only in case and is therefore delivered as a message. It
        // is also the only text reported, which shows that the earlier pong was not passed on.
        s.peer.write(serverFrame(1, "{\"PONG\":\"OK\"}"));
        QVERIFY(s.messages->wait(notifytest::kWaitMs));
        QCOMPARE(s.texts(), QStringList({"{\"PONG\":\"OK\"}"}));
        // The two bytes are the payload of a binary message here, not a frame of their own, and
        // this payload counts as a pong.
        s.peer.write(serverFrame(2, QByteArray("\x89\x00", 2)));
        QVERIFY(s.pongs->wait(notifytest::kWaitMs));
        QCOMPARE(s.pongs->count(), 2);
        // The payload 0x8a 0x00 is swallowed: it raises neither onPong nor onData, so "bin" is the
        // only data and the pong count stays at 2.
        s.peer.write(serverFrame(2, QByteArray("\x8a\x00", 2)) + serverFrame(2, "bin"));
        QVERIFY(s.data->wait(notifytest::kWaitMs));
        QCOMPARE(s.data->count(), 1);
        QCOMPARE(s.data->at(0).at(0).toByteArray(), QByteArray("bin"));
        QCOMPARE(s.pongs->count(), 2);
    }

    // A close frame closes at once, without a close frame back, and onClose comes once.
    void closeFrame()
    {
        Session s;
        QVERIFY(s.open());
        // The payload is the close code with its high byte first: 3 * 256 + 232 = 1000.
        s.peer.write(serverFrame(8, QByteArray("\x03\xe8", 2)));
        QVERIFY(s.closes->wait(notifytest::kWaitMs));
        QVERIFY(s.peer.waitDisconnected());
        // Read only after the disconnect, when nothing more can come from the client, so the
        // absence of an answer is certain.
        QByteArray rest = s.peer.takeInput();
        QVERIFY(notifytest::takeFrames(rest).isEmpty());
        QVERIFY(!s.closes->wait(200));
        QCOMPARE(s.closes->count(), 1);
        QCOMPARE(s.ws->state(), websocket::Closed);
    }

    // What the peer must not send ends the connection with a close code and a log line, and
    // never holds what a frame announces in memory.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("closeCode");
        // The length field has only its third byte set, which announces 2^40 bytes. No payload is
        // sent, so the refusal has to come from the header alone.
        QTest::newRow("length beyond the bound")
            << QByteArray("\x81\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10) << 1009;
        // Read as a signed number this length would be negative and pass a plain upper limit.
        QTest::newRow("64-bit length with the top bit")
            << QByteArray("\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xff", 10) << 1009;
        // Together with the largest case of incomingLengths_data() this pins the bound to the
        // byte.
        QTest::newRow("one byte beyond the bound")
            << websocket::frameHeader(1, true, quint64(kMaxMessageBytes) + 1, QByteArray()) << 1009;
        QTest::newRow("invalid UTF-8") << serverFrame(1, QByteArray("ok \xff\xfe", 5)) << 1007;
        // 0xc3 opens a sequence of two bytes, but the message ends there, so the text must also be
        // checked for an unfinished end.
        QTest::newRow("truncated UTF-8 sequence") << serverFrame(1, QByteArray("\xc3", 1)) << 1007;
        // Control frames may carry at most 125 bytes, so 126 is the first length refused.
        QTest::newRow("control frame too long") << serverFrame(9, QByteArray(126, 'p')) << 1002;
        QTest::newRow("fragmented control frame") << serverFrame(9, "p", false) << 1002;
        QTest::newRow("continuation without a message") << serverFrame(0, "x") << 1002;
        // The first message has not had its final frame yet, so only a continuation or a control
        // frame may follow.
        QTest::newRow("new message inside a fragmented one")
            << serverFrame(1, "a", false) + serverFrame(1, "b") << 1002;
        // RFC 6455 5.1, 5.2: servers never mask, and nothing was agreed that would give the
        // reserved bits or opcodes a meaning.
        const QByteArray mask("\x37\xfa\x21\x3d", 4);
        // The payload is not really masked; the mask bit in the header is enough for the refusal.
        QTest::newRow("masked server frame") << websocket::frameHeader(1, true, 2, mask) + QByteArray("ab") << 1002;
        for (int bit : {0x40, 0x20, 0x10}) {
            QByteArray frame = serverFrame(1, "rsv");
            // Sets one bit between the final bit and the opcode: 0x81 with 0x40 becomes 0xc1.
            frame[0] = char(uchar(frame.at(0)) | bit);
            QTest::newRow(qPrintable(QStringLiteral("reserved bit 0x%1").arg(bit, 0, 16))) << frame << 1002;
        }
        // The ten opcodes without a meaning; 0 to 2 and 8 to 10 are the defined ones.
        for (int opcode : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15})
            QTest::newRow(qPrintable(QStringLiteral("reserved opcode %1").arg(opcode))) << serverFrame(opcode, "x") << 1002;
    }

    // Expects the same ending for each row: one error, no message, a log line with the code, and a
    // close frame that tells the peer the same code.
    void badInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, closeCode);
        plog::Capture capture;
        Session s;
        QVERIFY(s.open());
        s.peer.write(bytes);
        QVERIFY(s.closes->wait(notifytest::kWaitMs));
        QCOMPARE(s.errors->count(), 1);
        QCOMPARE(s.messages->count(), 0);
        QVERIFY(capture.contains(QStringLiteral("Closing the notification connection (close code %1)").arg(closeCode)));
        // onClose has already been reported here, yet the close frame must still reach the peer,
        // so it has to be written before the connection is torn down.
        const QList<ClientFrame> close = s.peer.readFrames(1);
        QCOMPARE(close.size(), 1);
        QCOMPARE(close.at(0).opcode, 8);
        // The code is the first two bytes of the payload, high byte first: 0x03 0xea is 1002.
        QCOMPARE((uchar(close.at(0).payload.at(0)) << 8) | uchar(close.at(0).payload.at(1)), closeCode);
        QVERIFY(!s.ws->errorString().isEmpty());
    }

    // A fragmented message that grows beyond the bound is cut off at the frame that would
    // pass it.
    void fragmentedMessageBeyondTheBound()
    {
        Session s;
        QVERIFY(s.open());
        // One piece alone stays within the bound, but two together exceed it by one or two bytes,
        // depending on whether the bound is odd or even.
        const int piece = int(kMaxMessageBytes / 2) + 1;
        s.peer.write(serverFrame(1, QByteArray(piece, 'a'), false));
        // Just the header of the second fragment is sent. The client must add the announced length
        // to what it already holds, without waiting for the payload.
        s.peer.write(websocket::frameHeader(0, true, quint64(piece), QByteArray()));
        QVERIFY(s.closes->wait(notifytest::kWaitMs));
        QCOMPARE(s.errors->count(), 1);
        QCOMPARE(s.messages->count(), 0);
    }

    // A server that floods pings and reads nothing cannot grow the client: pongs are held
    // back while earlier ones wait, and once what it left untaken passes the bound for a
    // while the connection is dropped, without waiting for a flush.
    void pingFloodWithoutReadingIsDropped()
    {
        plog::Capture capture;
        Session s;
        // Traces of every frame would fill the capture, not the client.
        s.ws->setLogOptions(0);
        QVERIFY(s.open());
        // Qt then takes at most one byte from the socket at a time and leaves the rest in the
        // kernel, whose buffers fill until the client's pongs can no longer be sent.
        s.peer.socket()->setReadBufferSize(1);
        // The longest payload a control frame may have, so every pong sent back weighs as much as
        // possible.
        const QByteArray ping = serverFrame(9, QByteArray(125, 'p'));
        QByteArray batch;
        // 1024 frames of 127 bytes make a batch of 130048 bytes.
        for (int i = 0; i < 1024; ++i)
            batch += ping;
        // Pings keep coming, far more than the kernel's buffers and the bound can hold; the
        // peer queues no more than a few batches itself, so that the peak is the client's.
        QElapsedTimer clock;
        clock.start();
        while (s.closes->isEmpty() && clock.elapsed() < notifytest::kWaitMs) {
            // A new batch is added only while less than four wait, so the peer itself never queues
            // as much as five, about 650 kB.
            if (s.peer.socket()->bytesToWrite() < 4 * batch.size())
                s.peer.socket()->write(batch);
            // Client and peer share this thread's event loop; without the pause neither would send
            // or read anything.
            QTest::qWait(1);
        }
        QCOMPARE(s.closes->count(), 1);
        QVERIFY(capture.contains(QStringLiteral("leaves more than %1 bytes unread").arg(kMaxUnsentBytes)));
        QCOMPARE(s.errors->count(), 1);
        QCOMPARE(s.ws->state(), websocket::Closed);
    }

    // A peer that closes the TCP connection during the TLS handshake is noticed at once,
    // not at the connect time-out; close() during a handshake reports the close once.
    void tlsHandshakeEndings_data()
    {
        QTest::addColumn<bool>("peerCloses");
        QTest::newRow("peer closes the TCP connection") << true;
        QTest::newRow("client closes") << false;
    }

    void tlsHandshakeEndings()
    {
        QFETCH(bool, peerCloses);
        RawPeer peer;
        Intervals slow;
        // Far above the 5 seconds allowed further down, so a close that comes in time cannot be
        // the work of this time-out.
        slow.connectTimeoutMs = 60000;
        websocket ws(HostInfo(QStringLiteral("127.0.0.1"), peer.port(), true), Credentials(kUser, kToken), slow);
        QSignalSpy closes(&ws, &websocket::onClose);
        ws.startConnect();
        QVERIFY(peer.waitConnection());
        // The peer never answers the TLS greeting, so once its bytes are here the client is
        // certain to be in the middle of the handshake.
        QTRY_VERIFY(peer.socket()->bytesAvailable() > 0); // the ClientHello
        QElapsedTimer clock;
        clock.start();
        if (peerCloses)
            peer.socket()->abort();
        else
            ws.close();
        QTRY_COMPARE_WITH_TIMEOUT(closes.count(), 1, notifytest::kWaitMs);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        // Stays in the event loop a little longer to catch a second report, for example from the
        // socket's own disconnect after close().
        QVERIFY(!closes.wait(300));
        QCOMPARE(closes.count(), 1);
        QCOMPARE(ws.state(), websocket::Closed);
    }

    void credentialsAreAskedFor()
    {
        plog::Capture capture;
        // Braces are needed: with parentheses the line would declare a function instead of a
        // session.
        Session s{Credentials()};
        s.ws->startConnect();
        QVERIFY(s.credentialRequests->wait(notifytest::kWaitMs));
        QVERIFY(s.ws->credentialsRequested());
        // A token that is still empty makes the transport ask again within this very call, so the
        // second request is counted without running the event loop.
        s.ws->updateCredentials(Credentials(kUser, QString()));
        QCOMPARE(s.credentialRequests->count(), 2);
        QVERIFY(capture.contains(QStringLiteral("Invalid token, but connected. retry")));
        s.ws->updateCredentials(Credentials(kUser, kToken));
        // The request goes out only now, over the connection that was waiting, and already carries
        // the new user and token.
        const QByteArray request = s.peer.readRequest();
        QVERIFY(request.startsWith("GET /ws/alice/" + kToken.toUtf8() + " HTTP/1.1\r\n"));
        s.peer.write(s.peer.upgradeReply(request));
        QVERIFY(s.connected->wait(notifytest::kWaitMs));
        // After the upgrade new credentials change nothing and send nothing.
        s.ws->updateCredentials(Credentials(QStringLiteral("other"), QStringLiteral("x")));
        QVERIFY(s.peer.readFrames(1, 300).isEmpty());
    }

    void refusedConnection()
    {
        // Borrows a free port from the system and gives it up again, so that nothing should be
        // listening there. The number has to be read before close(), which resets it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        websocket ws(HostInfo(QStringLiteral("127.0.0.1"), port, false), Credentials(kUser, kToken));
        QSignalSpy closes(&ws, &websocket::onClose);
        ws.startConnect();
        QVERIFY(closes.wait(notifytest::kWaitMs));
        QCOMPARE(ws.errorCode(), int(QAbstractSocket::ConnectionRefusedError));
        QCOMPARE(closes.count(), 1);
    }

    void closeWithoutConnection()
    {
        websocket ws(HostInfo(QStringLiteral("127.0.0.1"), 1, false), Credentials());
        QSignalSpy closes(&ws, &websocket::onClose);
        // onClose is not raised inside close() but later from the event loop, so the caller is not
        // re-entered. It comes even though no connection was ever started.
        ws.close();
        QCOMPARE(closes.count(), 0);
        QVERIFY(closes.wait(notifytest::kWaitMs));
        QCOMPARE(ws.state(), websocket::Closed);
    }

    void forceDcHook()
    {
        plog::Capture capture;
        Session s;
        QVERIFY(s.open());
        // The result of at least 1 shows that the post found an observer; without one the wait
        // below could only time out.
        QVERIFY(PeltoCommon::NotificationCenter::Post(QStringLiteral("FORCE_DC")) >= 1);
        QVERIFY(s.closes->wait(notifytest::kWaitMs));
        // The forced disconnect looks to the owner like one made by the remote side; only the
        // error text and the log tell them apart.
        QCOMPARE(s.ws->errorCode(), int(QAbstractSocket::RemoteHostClosedError));
        QCOMPARE(s.ws->errorString(), QStringLiteral("Test Fail. No cause for concern!"));
        QVERIFY(capture.contains(QStringLiteral("FORCE_DC Called")));
        QVERIFY(capture.contains(QStringLiteral("DC(test) Test Fail. No cause for concern!")));
    }

    void forcePingTimeoutHook()
    {
        plog::Capture capture;
        Session s;
        QVERIFY(s.open());
        PeltoCommon::NotificationCenter::Post(QStringLiteral("FORCE_PING_TIMEOUT"));
        // The pong may be sent only after the hook has taken effect, or it would still be counted.
        QTRY_VERIFY(capture.contains(QStringLiteral("FORCE_PING_TIMEOUT Called")));
        s.peer.write(serverFrame(1, "{\"PONG\":\"ok\"}"));
        // Waits for the log line first: a pong count of 0 means nothing until the pong has been
        // handled.
        QTRY_VERIFY(capture.contains(QStringLiteral("Ignoring pongs")));
        QCOMPARE(s.pongs->count(), 0);
    }

    void failConnectHook()
    {
        plog::Capture capture;
        Session s;
        // Posted before the first connection attempt, since the hook acts on the attempts that
        // follow.
        PeltoCommon::NotificationCenter::Post(QStringLiteral("SET_FAIL_CONNECT_N"));
        QTRY_VERIFY(capture.contains(QStringLiteral("SET_FAIL_CONNECT_N Called")));
        // Each failed attempt ends in onClose and lowers the counter, which the log shows as 1 and
        // then 0 attempts left.
        for (int attempt = 0; attempt < 2; ++attempt) {
            s.ws->startConnect();
            QVERIFY(s.closes->wait(notifytest::kWaitMs));
        }
        QVERIFY(capture.contains(QStringLiteral("Still waiting. 1 attempts left ")));
        QVERIFY(capture.contains(QStringLiteral("Still waiting. 0 attempts left ")));
        // The third connection goes on to the handshake, with the credentials the owner
        // hands in again (every disconnect forgets them).
        s.ws->updateCredentials(Credentials(kUser, kToken));
        QVERIFY(s.open());
    }
};

QTEST_GUILESS_MAIN(FramingTest)
#include "framingtest.moc"
