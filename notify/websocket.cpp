/*
 * Runs a WebSocket client connection over a plain or TLS socket, from the connect through the HTTP
 * upgrade to the loss. startConnect() opens the socket, connected() uses stored credentials or
 * asks for them, updateCredentials() writes the upgrade request, and handleUpgradeReply() checks
 * the answer and sets m_state to Open. A loss ends in disconnected(), where the Closed state keeps
 * onClose to one per connection; close() without a connected socket queues onClose instead.
 * Whoever takes the socket down records the cause first, and m_causeSet protects it. The last
 * methods simulate failures for tests.
 */
#include "websocket.h"

#include "logoptions.h"

#include <pcommon/notificationcenter.h>
#include <plog.h>

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>

namespace PNote {

namespace {
const char kWebsocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
const char kTestFailText[] = "Test Fail. No cause for concern!";
constexpr int kFailConnectAttempts = 2;

plog::Logger *wsLog()
{
    static plog::Logger *log = plog::logger("PWS");
    return log;
}

QString randomKey()
{
    QByteArray bytes(16, Qt::Uninitialized);
    // Four 32-bit words fill the 16 bytes exactly; as base64 they make a key of 24 characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    return QString::fromLatin1(bytes.toBase64());
}
}

websocket::websocket(HostInfo host, Credentials credentials, const Intervals &intervals)
    : m_credentials(std::move(credentials))
    , m_host(std::move(host))
    , m_intervals(intervals)
{
    m_failTimer.setSingleShot(true);
    m_stallTimer.setInterval(kMaxReplyStallMs);
    connect(&m_stallTimer, &QTimer::timeout, this, &websocket::retryStalledReplies);
    m_connectTimer.setInterval(m_intervals.connectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &websocket::ConnectTimeout);

    m_ssl = m_host.ssl();
    if (m_ssl) {
        auto *ssl = new QSslSocket;
        m_socket = ssl;
        // With TLS, connected() waits for the encryption and not for the TCP connection, so the
        // upgrade request is not written before the channel is encrypted.
        connect(ssl, &QSslSocket::encrypted, this, &websocket::connected);
        connect(ssl, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this, &websocket::sslErrors);
    } else {
        m_socket = new QTcpSocket;
        connect(m_socket, &QTcpSocket::connected, this, &websocket::connected);
    }
    // Bounds what Qt buffers for a slow reader: once it is full, Qt stops reading and TCP holds
    // the server back.
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QAbstractSocket::disconnected, this, &websocket::disconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &websocket::error);
    connect(m_socket, &QIODevice::readyRead, this, &websocket::get_bytes_from_socket);
    connect(m_socket, &QIODevice::bytesWritten, this, &websocket::retryStalledReplies);
    connect(m_socket, &QAbstractSocket::stateChanged, this, &websocket::stateChanged);

    using PeltoCommon::NotificationCenter;
    for (const char *hook : {"FORCE_DC", "FORCE_PING_TIMEOUT", "SET_FAIL_CONNECT_N"})
        NotificationCenter::AddSubscriber(QLatin1String(hook), QLatin1String(hook), this);
}

websocket::~websocket()
{
    PeltoCommon::NotificationCenter::RemoveSubscriber(QStringLiteral("*"), this);
    // The signals are cut first, so that the socket going down cannot call into a half-destroyed
    // object. deleteLater() allows for a destructor that runs inside one of the socket's own
    // signals.
    m_socket->disconnect(this);
    m_socket->deleteLater();
}

void websocket::startConnect()
{
    const QAbstractSocket::SocketState socketState = m_socket->state();
    if (socketState == QAbstractSocket::HostLookupState || socketState == QAbstractSocket::ConnectingState
        || socketState == QAbstractSocket::ConnectedState || socketState == QAbstractSocket::ClosingState) {
        // A connection that already sent its request waits for the reply; only one that
        // still lacks credentials asks for them.
        if (socketState == QAbstractSocket::ConnectedState && !m_upgraded && !m_handshakeSent) {
            if (traces(LogCredentials))
                wsLog()->trace("Already connected. Try get token");
            requestCredentials();
        }
        return;
    }
    // A lost connection can leave half a frame, a partial message or an owed reply behind; none of
    // it may leak into the next one. The simulated connect failures in m_failConnectCount are
    // meant to span connections and stay.
    m_ignorePongs = false;
    m_upgraded = false;
    m_handshakeSent = false;
    m_causeSet = false;
    clearInput();
    m_messagePayload.clear();
    m_controlPayload.clear();
    m_inFrame = false;
    m_messageOpcode = -1;
    m_repliesStalled = false;
    m_stallTimer.stop();
    m_pongOwed = false;
    m_owedPong.clear();
    m_coalescedReplyBytes = 0;
    if (traces(LogConnection))
        wsLog()->trace("Connecting... !!");
    // Set before the connect call, because stateChanged() ignores a return to the unconnected
    // state unless m_state says Connecting or Open.
    m_state = Connecting;
    if (m_ssl)
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(m_host.addr(), quint16(m_host.port()));
    else
        m_socket->connectToHost(m_host.addr(), quint16(m_host.port()));
    if (!m_connectTimer.isActive())
        m_connectTimer.start();
}

void websocket::ConnectTimeout()
{
    const QAbstractSocket::SocketState socketState = m_socket->state();
    // The abort makes the socket report the unconnected state, and stateChanged() turns that into
    // forcedisconnect() and so into onClose.
    if (socketState == QAbstractSocket::HostLookupState || socketState == QAbstractSocket::ConnectingState)
        m_socket->abort();
}

void websocket::connected()
{
    m_socketConnected = true;
    // After SET_FAIL_CONNECT_N the count is 2: the next two connections are dropped here, the
    // third goes on.
    if (m_failConnectCount > 0) {
        --m_failConnectCount;
        wsLog()->trace("Still waiting. %1 attempts left ", m_failConnectCount);
        forcedisconnect();
        return;
    }
    m_connectTimer.stop();
    if (traces(LogConnection))
        wsLog()->trace("Connected!");
    // Credentials are at hand here when the constructor got them or when they arrived between
    // connections; disconnected() clears them, so later connections otherwise have to ask.
    if (!m_credentials.username().isEmpty() && !m_credentials.token().isEmpty()) {
        if (traces(LogCredentials))
            wsLog()->trace("Got credentials");
        updateCredentials(Credentials(m_credentials));
    } else {
        requestCredentials();
    }
}

void websocket::requestCredentials()
{
    if (m_credentialRequestPending)
        return;
    if (traces(LogCredentials))
        wsLog()->trace("Requesting credentials");
    m_credentialsRequested = true;
    // Set before the signal: a slot that answers at once calls updateCredentials(), which clears
    // the flag again. Set afterwards, it would stay on and block later requests.
    m_credentialRequestPending = true;
    emit newCredentialsRequired(m_credentials);
}

void websocket::updateCredentials(Credentials token)
{
    // Cleared before anything else, since requestCredentials() below returns without asking while
    // the flag is set.
    m_credentialRequestPending = false;
    if (m_upgraded)
        return;
    if (token.username().isEmpty() || token.token().isEmpty()) {
        if (m_socket->state() == QAbstractSocket::ConnectedState && !m_upgraded) {
            wsLog()->trace("Invalid token, but connected. retry");
            requestCredentials();
        }
        return;
    }
    m_credentials = token;
    // Credentials that arrive between connections wait for the next one; a connection
    // that already sent its request does not send a second.
    if (!m_socketConnected || m_handshakeSent)
        return;
    m_handshakeKey = randomKey();
    const QByteArray request = handshakeRequest(m_host.addr(), m_credentials.websocketURI(), m_handshakeKey);
    if (traces(LogCredentials))
        wsLog()->trace("Sending handshake - %1", m_credentials.maskedWebsocketURI());
    m_handshakeSent = true;
    const qint64 written = m_socket->write(request);
    if (written == request.size() && traces(LogCredentials)) {
        // The log gets a second request built from the masked URI, never the bytes that were sent.
        const QByteArray masked =
            handshakeRequest(m_host.addr(), m_credentials.maskedWebsocketURI(), m_handshakeKey);
        wsLog()->trace("Wrote handshake ok : \n%1", QString::fromUtf8(masked));
    }
}

QByteArray websocket::handshakeRequest(const QString &address, const QString &path, const QString &key)
{
    QByteArray request;
    request += "GET " + path.toUtf8() + " HTTP/1.1\r\n";
    request += "Host: " + address.toUtf8() + "\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: Upgrade\r\n";
    request += "Origin: http://" + address.toUtf8() + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    request += "Sec-WebSocket-Key: " + key.toUtf8() + "\r\n";
    // The empty line ends the request header; without it the server would go on waiting.
    request += "\r\n";
    return request;
}

// The digest covers the key's base64 text followed by the GUID, not the 16 decoded bytes. Its 20
// bytes become 28 characters.
QString websocket::acceptKey(const QString &key)
{
    const QByteArray digest =
        QCryptographicHash::hash(key.toUtf8() + QByteArray(kWebsocketGuid), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toBase64());
}

bool websocket::checkUpgradeReply(const QByteArray &reply, const QString &key)
{
    const QList<QByteArray> lines = reply.split('\n');
    // Splitting at the line feed leaves a carriage return at the end of each line; it is taken off
    // here so that values compare exactly.
    auto lineAt = [&lines](int i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };
    // The status line itself says 101; a 101 elsewhere in a 200 reply is no upgrade.
    const QByteArray status = lines.isEmpty() ? QByteArray() : lineAt(0);
    static const QByteArray kStatus = QByteArrayLiteral("HTTP/1.1 101 ");
    if (!status.startsWith(kStatus) || status.size() == kStatus.size())
        return false;
    // Header names are compared without regard to case (RFC 7230); the value follows the
    // colon and exactly one blank.
    auto value = [&](const char *name) -> QString {
        const int nameLength = int(qstrlen(name));
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lineAt(i);
            // The length test comes first, so that the colon and the blank can be read within the
            // line. For "Upgrade: websocket" the name length is 7: the colon is at 7, the blank at
            // 8, and the value starts at 9.
            if (line.size() <= nameLength + 1 || line.at(nameLength) != ':'
                || qstrnicmp(line.constData(), name, uint(nameLength)) != 0)
                continue;
            const char blank = line.at(nameLength + 1);
            if (blank != ' ' && blank != '\t')
                return QString();
            return QString::fromLatin1(line.mid(nameLength + 2));
        }
        return QString();
    };
    if (value("Upgrade").compare(QLatin1String("websocket"), Qt::CaseInsensitive) != 0)
        return false;
    if (value("Connection").compare(QLatin1String("Upgrade"), Qt::CaseInsensitive) != 0)
        return false;
    // Compared exactly, unlike the two values above, because letter case carries meaning in
    // base64. An absent header gives an empty text, which equals no digest.
    return value("Sec-WebSocket-Accept") == acceptKey(key);
}

void websocket::handleUpgradeReply()
{
    const int end = m_input.indexOf("\r\n\r\n");
    if (end < 0) {
        // The limit counts only while the end of the header is missing, so frames that arrive
        // together with a complete reply do not trip it.
        if (m_input.size() > kMaxUpgradeReplyBytes) {
            wsLog()->error("Error upgrading http connection to websocket...");
            clearInput();
            m_state = Closing;
            m_socket->close();
        }
        return;
    }
    // Bytes after the reply are already frames: they stay in the input for the reader.
    const QByteArray reply = m_input.left(end + 4);
    m_input.remove(0, end + 4);
    if (!checkUpgradeReply(reply, m_handshakeKey)) {
        wsLog()->error("Error upgrading http connection to websocket...");
        clearInput();
        // Closing keeps stateChanged() from starting a forced disconnect; the socket's own
        // disconnected signal then reports the loss.
        m_state = Closing;
        m_socket->close();
        return;
    }
    if (traces(LogHandshake))
        wsLog()->trace("Upgrade OK");
    m_upgraded = true;
    m_state = Open;
    emit onConnected();
}

// A connected socket reports its end through disconnected(), which emits onClose. In the other
// cases onClose is queued, so the caller is not re-entered from within close(); this holds even
// when there was no connection at all.
void websocket::close()
{
    m_state = Closing;
    if (m_socket->state() != QAbstractSocket::UnconnectedState && m_socketConnected) {
        m_socket->close();
        return;
    }
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    // Aborting a socket that was connected (a TLS handshake under way) already reported
    // the loss through disconnected(); onClose comes once.
    if (m_state == Closed)
        return;
    m_state = Closed;
    QMetaObject::invokeMethod(this, &websocket::emitQueuedClose, Qt::QueuedConnection);
}

void websocket::emitQueuedClose()
{
    emit onClose();
}

void websocket::recordCause(int code, const QString &text)
{
    m_errorCode = code;
    m_errorString = text;
}

void websocket::disconnected()
{
    m_socketConnected = false;
    m_credentials.clear();
    // The next connection asks for credentials afresh, even if an older question is still
    // unanswered.
    m_credentialRequestPending = false;
    m_connectTimer.stop();
    m_stallTimer.stop();
    // One loss can lead here more than once, from the socket's signal and from the methods that
    // abort it; the later calls stop at this test.
    if (m_state == Closed)
        return;
    m_state = Closed;
    if (!m_causeSet)
        recordCause(m_socket->error(), m_socket->errorString());
    m_causeSet = false;
    m_upgraded = false;
    m_handshakeSent = false;
    // Comes last, with the state already reset, so that a slot may call startConnect() without its
    // new state being overwritten here.
    emit onClose();
}

void websocket::forcedisconnect()
{
    m_credentials.clear();
    m_connectTimer.stop();
    if (!m_socket) {
        if (traces(LogStates))
            wsLog()->error("No socket..");
        return;
    }
    // abort() below changes the socket state, which can call this method again through
    // stateChanged(); the flag ends that inner call.
    if (m_forcing)
        return;
    m_forcing = true;
    // The cause is taken before the socket goes down, so that the disconnect it reports
    // does not replace it.
    if (m_failPending) {
        m_failPending = false;
        wsLog()->trace("DC(test) %1", m_errorString);
    } else if (!m_causeSet) {
        recordCause(m_socket->error(), m_socket->errorString());
        if (traces(LogStates))
            wsLog()->trace("Disconnected %1", m_errorString);
    }
    m_causeSet = true;
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_forcing = false;
    // A socket that never connected reports no disconnect of its own.
    if (!m_socketConnected)
        disconnected();
}

void websocket::error(QAbstractSocket::SocketError socketError)
{
    // A socket that fails while connected (the server's TLS close_notify, a broken TLS
    // handshake) may stay open in Qt's eyes until the next write; the loss counts now.
    if (socketError == QAbstractSocket::SocketTimeoutError || socketError == QAbstractSocket::TemporaryError)
        return;
    if (m_state == Closed || m_forcing)
        return;
    // Failures before the connection stands are left to stateChanged(), which sees the socket fall
    // back to the unconnected state.
    const QAbstractSocket::SocketState socketState = m_socket->state();
    if (socketState != QAbstractSocket::ConnectedState && socketState != QAbstractSocket::ClosingState)
        return;
    if (!m_causeSet) {
        recordCause(socketError, m_socket->errorString());
        m_causeSet = true;
    }
    if (traces(LogConnection))
        wsLog()->trace("Socket error while connected: %1", m_errorString);
    m_socket->abort();
    // The abort has usually run disconnected() already through the socket's signals; this call
    // covers a socket that reported nothing.
    if (m_state != Closed)
        disconnected();
}

void websocket::stateChanged(QAbstractSocket::SocketState socketState)
{
    // Closing is left out because close() and abortConnection() see to the report themselves.
    if ((m_state == Connecting || m_state == Open) && socketState == QAbstractSocket::UnconnectedState)
        forcedisconnect();
}

// The errors are only logged. As ignoreSslErrors() is not called, Qt goes on to fail the
// handshake.
void websocket::sslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &e : errors)
        wsLog()->error("SSL %1", e.errorString());
}

void websocket::abortConnection(quint16 closeCode, const QString &reason)
{
    if (m_state == Closed)
        return;
    wsLog()->error("Closing the notification connection (close code %1): %2", int(closeCode), reason);
    if (m_upgraded && m_socket->state() == QAbstractSocket::ConnectedState) {
        QByteArray payload;
        // The close code goes first, high byte before low: 1002 is 0x03EA and becomes 03 EA. With
        // these two bytes the reason may take 123, as a control frame carries at most 125.
        payload.append(char(closeCode >> 8));
        payload.append(char(closeCode & 0xff));
        payload.append(reason.toUtf8().left(123));
        m_socket->write(buildFrame(8, true, payload));
    }
    // Recorded before the socket goes down, so that disconnected() keeps this reason instead of
    // the socket's error text.
    recordCause(QAbstractSocket::UnknownSocketError, reason);
    m_causeSet = true;
    m_state = Closing;
    clearInput();
    if (m_socketConnected && m_socket->state() == QAbstractSocket::ConnectedState) {
        // The close frame is flushed first; the socket's disconnect then reports the loss.
        // A peer that reads nothing would hold the flush open: the socket is aborted after
        // the connect time-out.
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState) {
            // With this object as its context, the timer call is dropped if the object is
            // destroyed before the time is up.
            QTimer::singleShot(m_intervals.connectTimeoutMs, this, [this] {
                if (m_state == Closing && m_socket->state() != QAbstractSocket::UnconnectedState) {
                    m_socket->abort();
                    if (m_state != Closed)
                        disconnected();
                }
            });
        }
        return;
    }
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    disconnected();
}

void websocket::sendPing()
{
    // An ordinary text message with the same content as pingMessage(), not a ping control frame of
    // the WebSocket protocol.
    sendText(QStringLiteral("{\"PING\":\"Ok\"}"), kDefaultChunkSize);
}

void websocket::receivedPong()
{
    if (traces(LogKeepAlive))
        wsLog()->trace("Received pong");
    // With pongs ignored, listeners see a server that has stopped answering, although the
    // connection is up; startConnect() ends this.
    if (!m_ignorePongs)
        emit onPong();
    else if (traces(LogKeepAlive))
        wsLog()->trace("Ignoring pongs");
}

void websocket::messageReturned(QString message)
{
    emit onMessage(message);
}

void websocket::messageReturned(QByteArray data)
{
    emit onData(data);
}

void websocket::setFailAfter(int ms, QAbstractSocket::SocketError err)
{
    m_failError = err;
    m_failPending = true;
    // While a failure is already scheduled, a further call replaces the error but not the time.
    if (!m_failTimer.isActive()) {
        connect(&m_failTimer, &QTimer::timeout, this, &websocket::failAfter, Qt::UniqueConnection);
        m_failTimer.start(ms);
    }
}

void websocket::cancelFail()
{
    m_failPending = false;
    if (m_failTimer.isActive()) {
        m_failTimer.stop();
        disconnect(&m_failTimer, &QTimer::timeout, this, &websocket::failAfter);
    }
}

void websocket::failAfter()
{
    disconnect(&m_failTimer, &QTimer::timeout, this, &websocket::failAfter);
    recordCause(m_failError, QLatin1String(kTestFailText));
    m_causeSet = true;
    wsLog()->trace("About to fail after %1 MS", m_failTimer.interval());
    // Makes forcedisconnect() take the branch that keeps the cause recorded above.
    m_failPending = true;
    forcedisconnect();
}

void websocket::FORCE_DC()
{
    wsLog()->trace("FORCE_DC Called");
    // Even with 0 ms the failure comes from the event loop, not from within this call.
    setFailAfter(0, QAbstractSocket::RemoteHostClosedError);
}

void websocket::FORCE_PING_TIMEOUT()
{
    wsLog()->trace("FORCE_PING_TIMEOUT Called");
    m_ignorePongs = true;
}

void websocket::SET_FAIL_CONNECT_N()
{
    wsLog()->trace("SET_FAIL_CONNECT_N Called");
    m_failConnectCount = kFailConnectAttempts;
}

}
