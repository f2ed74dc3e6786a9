// Peers for the notification tests: the local notification server run alone (notify.py),
// a raw in-process WebSocket peer for byte-level cases, and a decoder of client frames.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

namespace notifytest {

// Upper limit in milliseconds for one wait, not for a whole test; a call that waits in several
// steps, such as restart(), can take it more than once.
constexpr int kWaitMs = 20000;

// The client trusts the development CA through the process-wide TLS configuration, as
// the program does with its CA bundle.
inline void trustDevCa()
{
    // Works on a copy and puts it back, so the authorities already in the default stay trusted.
    // Connections take the default when they are set up, so this has to run before they are made.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    cas += QSslCertificate::fromPath(QStringLiteral(PELTO_DEV_CA_CERT));
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
}

// notify.py served alone over TLS by Debian's python3.
class NotifyServer
{
public:
    ~NotifyServer() { kill(); }

    // With port 0 the number is not known beforehand, so m_port is taken from what the script
    // prints, not from the argument. The call returns true only once that line has been read,
    // which means a caller may connect right after it.
    bool start(int port = 0)
    {
        m_process = std::make_unique<QProcess>();
        // Errors of the script go to the test's own stderr, which leaves stdout to the LISTENING
        // line parsed below.
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(PELTO_PYTHON3),
                         {QStringLiteral(NOTIFY_SERVER_SCRIPT), QStringLiteral("--port"), QString::number(port),
                          QStringLiteral("--cert"), QStringLiteral(PELTO_DEV_SERVER_CERT), QStringLiteral("--key"),
                          QStringLiteral(PELTO_DEV_SERVER_KEY), QStringLiteral("--token"), token()});
        if (!m_process->waitForStarted(kWaitMs))
            return false;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Waits in slices of one second so that a script that exits early ends the loop before the
        // full limit. Reading stops at the first newline, so LISTENING has to be in the output
        // read by then.
        while (!out.contains('\n') && clock.elapsed() < kWaitMs) {
            if (!m_process->waitForReadyRead(1000) && m_process->state() != QProcess::Running)
                return false;
            out += m_process->readAllStandardOutput();
        }
        const int at = out.indexOf("LISTENING ");
        if (at < 0)
            return false;
        // The prefix is 10 characters long. For "LISTENING 4433\n", at is 0 and the newline is at
        // 14, so 14 - 0 - 10 = 4 characters are taken. Text that is no number gives 0, which
        // counts as failure.
        m_port = out.mid(at + 10, out.indexOf('\n', at) - at - 10).trimmed().toInt();
        return m_port > 0;
    }

    void kill()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            // The wait matters to restart(): the old process must be gone before a new one can
            // listen on the same port. m_port is kept on purpose of that reuse.
            m_process->waitForFinished(kWaitMs);
        }
        m_process.reset();
    }

    // The same port again, as a restarted service would have it.
    bool restart()
    {
        const int port = m_port;
        kill();
        return start(port);
    }

    int port() const { return m_port; }
    static QString token() { return QStringLiteral("s3cret/token+x"); }

    // One admin request; the JSON answer, or an empty object on failure.
    QJsonObject admin(const QString &action, const QJsonObject &body = QJsonObject(), bool get = false)
    {
        // Blocks the caller but runs an event loop, so a client living in the same thread goes on
        // working meanwhile. The server's certificate must verify against the default TLS
        // configuration.
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/admin/notify/%2").arg(m_port).arg(action)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = get ? nam.get(request) : nam.post(request, QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the loop if no answer comes; what was read by then does not parse as an object, and
        // the caller gets an empty one. The HTTP status is not looked at.
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    QJsonObject state() { return admin(QStringLiteral("state"), QJsonObject(), true); }

    // Asks the server anew on each call, so it can be polled. A failed request also counts as 0.
    int subscribedConnections(const QString &user)
    {
        int n = 0;
        for (const QJsonValue &c : state().value(QStringLiteral("connections")).toArray()) {
            if (c.toObject().value(QStringLiteral("user")).toString() == user
                && c.toObject().value(QStringLiteral("subscribed")).toBool())
                ++n;
        }
        return n;
    }

private:
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

struct ClientFrame
{
    // -1 cannot come from a decoded frame, whose opcode is four bits wide.
    int opcode = -1;
    bool fin = false;
    bool masked = false;
    QByteArray mask;
    QByteArray payload;
};

// Takes the complete frames off the front of `buffer`; an independent decoder of RFC 6455.
inline QList<ClientFrame> takeFrames(QByteArray &buffer)
{
    QList<ClientFrame> frames;
    for (;;) {
        // An incomplete frame stays in the buffer untouched, here and at the returns below, so the
        // caller can append more bytes and call again.
        if (buffer.size() < 2)
            return frames;
        const uchar b0 = uchar(buffer.at(0));
        const uchar b1 = uchar(buffer.at(1));
        // Up to 125 the seven bits are the length itself; 126 and 127 announce a big-endian length
        // in the next 2 or 8 bytes. Bytes 01 2C after 126 give 300.
        quint64 length = b1 & 0x7f;
        int header = 2;
        if (length == 126) {
            if (buffer.size() < 4)
                return frames;
            length = (quint64(uchar(buffer.at(2))) << 8) | uchar(buffer.at(3));
            header = 4;
        } else if (length == 127) {
            if (buffer.size() < 10)
                return frames;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | uchar(buffer.at(2 + i));
            header = 10;
        }
        const bool masked = b1 & 0x80;
        // The mask key follows the length field. For a masked payload of 300 bytes the header is 4
        // + 4 = 8 and the key lies at header - 4, bytes 4 to 7.
        if (masked)
            header += 4;
        if (quint64(buffer.size()) < header + length)
            return frames;
        ClientFrame f;
        f.fin = b0 & 0x80;
        f.opcode = b0 & 0x0f;
        f.masked = masked;
        if (masked)
            f.mask = buffer.mid(header - 4, 4);
        f.payload = buffer.mid(header, int(length));
        // XOR with the repeating key undoes the masking, so payload holds plain bytes while mask
        // keeps the key for tests to inspect.
        for (int i = 0; masked && i < f.payload.size(); ++i)
            f.payload[i] = char(f.payload.at(i) ^ f.mask.at(i % 4));
        frames.append(f);
        buffer.remove(0, header + int(length));
    }
}

// Builds an unmasked frame, as servers send them, with the shortest length form: 125 takes one
// byte, 126 becomes 126, 0, 126, and 65536 needs the 8-byte form. Opcode and size are not checked
// against each other, so a test can also build frames the protocol forbids.
inline QByteArray serverFrame(int opcode, const QByteArray &payload, bool fin = true)
{
    QByteArray frame;
    frame.append(char((fin ? 0x80 : 0) | opcode));
    const quint64 n = quint64(payload.size());
    if (n <= 125) {
        frame.append(char(n));
    } else if (n <= 0xffff) {
        frame.append(char(126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xff));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((n >> shift) & 0xff));
    }
    return frame + payload;
}

inline QByteArray acceptFor(const QByteArray &key)
{
    // The key is hashed as the base64 text it arrived in, not decoded; the raw digest, not its hex
    // form, is then encoded.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

// A plain-TCP peer in the test's own thread that plays the server byte by byte.
class RawPeer : public QObject
{
public:
    RawPeer() { m_server.listen(QHostAddress::LocalHost, 0); }

    int port() const { return m_server.serverPort(); }

    bool waitConnection()
    {
        // A connection may have arrived before the spy existed, and its signal would not come
        // again, so pending ones are checked first. Once a socket is held, later calls return at
        // once.
        if (!m_socket && !m_server.hasPendingConnections()) {
            QSignalSpy spy(&m_server, &QTcpServer::newConnection);
            if (!spy.wait(kWaitMs))
                return false;
        }
        if (!m_socket)
            m_socket = m_server.nextPendingConnection();
        return m_socket != nullptr;
    }

    // Waits for the whole opening request and returns it.
    QByteArray readRequest()
    {
        if (!waitConnection())
            return QByteArray();
        QElapsedTimer clock;
        clock.start();
        while (!m_in.contains("\r\n\r\n") && clock.elapsed() < kWaitMs) {
            waitReadable(200);
            m_in += m_socket->readAll();
            // A connection the client dropped before its request: take the next one.
            if (m_in.isEmpty() && m_socket->state() == QAbstractSocket::UnconnectedState) {
                next();
                if (!waitConnection())
                    return QByteArray();
            }
        }
        const int end = m_in.indexOf("\r\n\r\n");
        if (end < 0)
            return QByteArray();
        const QByteArray request = m_in.left(end + 4);
        // Bytes after the blank line stay in m_in, where readFrames() finds frames sent right
        // behind the request.
        m_in.remove(0, end + 4);
        return request;
    }

    static QByteArray keyOf(const QByteArray &request)
    {
        const int at = request.indexOf("Sec-WebSocket-Key: ");
        // The header name with its colon and space is 19 characters. The name must be present in
        // exactly this spelling.
        return request.mid(at + 19, request.indexOf("\r\n", at) - at - 19);
    }

    // Returns the bytes without sending them, so a test can alter or split them before write().
    QByteArray upgradeReply(const QByteArray &request) const
    {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: "
            + acceptFor(keyOf(request)) + "\r\n\r\n";
    }

    // Needs an accepted connection. The flush hands the bytes to the system now instead of at the
    // next event loop run.
    void write(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    // Waits until `count` complete frames from the client have arrived.
    QList<ClientFrame> readFrames(int count, int timeoutMs = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_frames.size() < count && clock.elapsed() < timeoutMs) {
            waitReadable(100);
            m_in += m_socket->readAll();
            m_frames += takeFrames(m_in);
        }
        // After a timeout the list is shorter than count, so callers must check its size. If three
        // frames arrive when one is asked for, the other two wait in m_frames for the next call.
        const QList<ClientFrame> got = m_frames.mid(0, count);
        m_frames = m_frames.mid(count);
        return got;
    }

    bool waitDisconnected()
    {
        if (!m_socket)
            return false;
        QElapsedTimer clock;
        clock.start();
        // The state is tested again after each slice, so a disconnect that came before the spy was
        // made is still noticed.
        while (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState && clock.elapsed() < kWaitMs) {
            QSignalSpy spy(m_socket.data(), &QTcpSocket::disconnected);
            spy.wait(100);
        }
        return !m_socket || m_socket->state() == QAbstractSocket::UnconnectedState;
    }

    // Everything the client sent since the last read, as raw bytes.
    QByteArray takeInput()
    {
        // Does not wait. Frames already decoded into m_frames are not included, and an incomplete
        // frame is handed out and cleared.
        m_in += m_socket->readAll();
        const QByteArray all = m_in;
        m_in.clear();
        return all;
    }

    QTcpSocket *socket() const { return m_socket; }

    // Forgets the current connection; the next waitConnection() takes a new one.
    void next()
    {
        if (m_socket)
            m_socket->deleteLater();
        // Cleared at once because deleteLater() acts only later. Leftover bytes and frames must go
        // too, or they would be taken for the new connection's.
        m_socket = nullptr;
        m_in.clear();
        m_frames.clear();
    }

private:
    // Runs the event loop (the client lives in the same thread) until bytes wait.
    void waitReadable(int ms)
    {
        // readyRead does not repeat for bytes already waiting, so without this check the spy could
        // sit out the whole time.
        if (m_socket->bytesAvailable())
            return;
        QSignalSpy spy(m_socket.data(), &QTcpSocket::readyRead);
        spy.wait(ms);
    }

    QTcpServer m_server;
    // Turns null by itself when the socket is destroyed, for instance together with m_server, its
    // parent.
    QPointer<QTcpSocket> m_socket;
    QByteArray m_in;
    QList<ClientFrame> m_frames;
};

}
