// The library's own client end of RFC 6455 over QTcpSocket or QSslSocket: opening
// handshake with the credentials in the request path, masked outgoing frames, incoming
// frames reassembled into messages, pings and pongs, and the connection's states.
#pragma once

#include "credentials.h"
#include "hostinfo.h"
#include "intervals.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QTcpSocket;

namespace PNote {

// The largest incoming message (or frame) held in memory; a peer that announces more is
// cut off. The service's messages are small JSON texts (an event is a few hundred bytes, a
// LIST a few thousand events); 1 MiB keeps the peak of one message, with its decoded text
// and parsed JSON, within a few tens of MiB.
constexpr qint64 kMaxMessageBytes = 1024 * 1024;
// The most bytes waiting to go out (pongs, pings, subscriptions), together with the pongs
// held back meanwhile, before the connection is dropped: a server that floods pings and
// stops reading must not grow the client.
constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
// A peer that has left more than kMaxUnsentBytes of replies untaken (the unsent bytes and
// the pongs held back meanwhile) is dropped once our output has been stalled this long. A
// peer that reads, but was held up by its own blocked writes, takes them within moments.
constexpr int kMaxReplyStallMs = 2000;
// A read pass that has queued this many bytes of replies (pongs) flushes them and leaves
// the rest of its input to the next turn of the event loop. Without it one pass over a
// full read buffer of pings queues more pongs than kMaxUnsentBytes before any could be
// flushed, and a server that does read them is dropped.
constexpr qint64 kMaxReplyBytesPerPass = 64 * 1024;
// The largest opening-handshake reply read before the connection is refused.
constexpr int kMaxUpgradeReplyBytes = 16 * 1024;
// The socket holds at most this many unread bytes; a peer that sends faster than events
// are handled is held back by TCP instead of filling memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// Outgoing messages are cut into frames of this many payload bytes.
constexpr int kDefaultChunkSize = 1024;

// RFC 6455 close codes used when the peer breaks the protocol.
enum CloseCode : quint16 {
    CloseNormal = 1000,
    CloseProtocolError = 1002,
    CloseInvalidPayload = 1007,
    ClosePolicyViolation = 1008,
    CloseMessageTooBig = 1009,
};

class websocket : public QObject
{
    Q_OBJECT
public:
    enum WState { Closed = 1, Connecting = 2, Open = 3, Closing = 4 };
    Q_ENUM(WState)

    websocket(HostInfo host, Credentials credentials, const Intervals &intervals = Intervals());
    ~websocket() override;

    void setLogOptions(int options) { m_logOptions = options; }
    QString errorString() const { return m_errorString; }
    int errorCode() const { return m_errorCode; }
    bool credentialsRequested() const { return m_credentialsRequested; }
    WState state() const { return m_state; }
    bool isUpgraded() const { return m_upgraded; }

    bool sendTextMessage(QString text);
    qint64 sendText(QString text, int chunkSize);
    qint64 sendBinary(QByteArray data, int chunkSize);

    // While held, nothing more is read: the message under way is the last one delivered,
    // what follows it waits in the input and the socket, and the peer is held back by TCP
    // once the socket's buffer is full. Released, reading goes on where it stopped.
    void holdReading(bool held);
    bool isReadingHeld() const { return m_readingHeld; }

    // Ends the connection because of what the peer sent (or failed to send): a close frame
    // with the code goes out, the reason becomes the recorded cause of the loss, an error
    // line is written, and onClose() follows as for any other loss.
    void abortConnection(quint16 closeCode, const QString &reason);

    // Frame and handshake helpers, free of state.
    static QByteArray frameHeader(int opcode, bool fin, quint64 length, const QByteArray &mask);
    static void applyMask(char *data, qint64 length, const QByteArray &mask, quint64 offset);
    static QList<QByteArray> buildFrames(const QByteArray &payload, int firstOpcode, int chunkSize);
    static QByteArray buildFrame(int opcode, bool fin, const QByteArray &payload);
    static QString opcodeName(int opcode);
    static QString acceptKey(const QString &key);
    static QByteArray handshakeRequest(const QString &address, const QString &path, const QString &key);
    static bool checkUpgradeReply(const QByteArray &reply, const QString &key);

public slots:
    void startConnect();
    void close();
    void sendData(QByteArray data);
    void sendPing();
    void updateCredentials(Credentials token);
    void forcedisconnect();
    void receivedPong();
    void messageReturned(QString message);
    void messageReturned(QByteArray data);
    void setFailAfter(int ms, QAbstractSocket::SocketError err);
    void failAfter();
    void cancelFail();
    void FORCE_DC();
    void FORCE_PING_TIMEOUT();
    void SET_FAIL_CONNECT_N();

private slots:
    void connected();
    void disconnected();
    void error(QAbstractSocket::SocketError socketError);
    void stateChanged(QAbstractSocket::SocketState socketState);
    void get_bytes_from_socket();
    void sslErrors(const QList<QSslError> &errors);
    void ConnectTimeout();
    void emitQueuedClose();
    void retryStalledReplies();

signals:
    void newCredentialsRequired(Credentials current);
    void invalidConfiguration();
    void onMessage(QString message);
    void onData(QByteArray data);
    void onClose();
    void onError();
    void socketStateChanged(websocket::WState state);
    void socketError(QAbstractSocket::SocketError);
    void onPong();
    void onConnected();
    void ws_error_panic();

private:
    bool traces(int bit) const { return (m_logOptions & bit) != 0; }
    void requestCredentials();
    void handleUpgradeReply();
    void readSocket();
    // Queues a read of what is left in the input and the socket, unless one is on its way.
    void postRead();
    void readFrames();
    void flushReplies();
    void setRepliesStalled(bool stalled);
    // False (and the connection dropped) when the peer has left too many replies untaken
    // for too long.
    bool checkHeldReplies();
    void clearInput();
    bool handleFrame();
    void deliverMessage();
    // A complete text message: a pong, or decoded and emitted as onMessage.
    void deliverText(const char *bytes, int size);
    void failProtocol(quint16 closeCode, const QString &reason);
    void recordCause(int code, const QString &text);
    qint64 writeFrames(const QList<QByteArray> &frames);
    // Writes bytes to the socket; false (and the connection dropped) when the peer leaves
    // more than kMaxUnsentBytes unread.
    bool writeBounded(const QByteArray &bytes);
    qint64 unsentBytes() const;
    void dropUnreadConnection();

    QTimer m_failTimer;
    int m_failError = QAbstractSocket::UnknownSocketError;
    bool m_failPending = false;
    bool m_ignorePongs = false;
    int m_failConnectCount = 0;
    bool m_upgraded = false;
    bool m_credentialsRequested = false;
    Credentials m_credentials;
    HostInfo m_host;
    bool m_credentialRequestPending = false;
    QString m_handshakeKey;
    bool m_handshakeSent = false;
    bool m_forcing = false;
    QByteArray m_messagePayload;
    QTcpSocket *m_socket = nullptr;
    bool m_ssl = false;

    // Bytes read from the socket and not yet parsed: the upgrade reply while it is
    // incomplete, then at most one frame header or the tail of a payload.
    QByteArray m_input;
    // Frame in progress.
    bool m_inFrame = false;
    quint64 m_frameLength = 0;
    bool m_frameMasked = false;
    bool m_frameFin = false;
    int m_frameOpcode = 0;
    qint64 m_frameMissing = 0;
    QByteArray m_frameMask;
    QByteArray m_controlPayload;
    // The opcode of the first frame of a fragmented data message still open, or -1.
    int m_messageOpcode = -1;

    WState m_state = Closed;
    qint64 m_framesReceived = 0;
    QTimer m_connectTimer;
    QString m_errorString;
    int m_errorCode = QAbstractSocket::UnknownSocketError;
    // A cause of the coming loss was set before the socket went down (a test failure or a
    // deliberate abort): the socket's own error does not overwrite it.
    bool m_causeSet = false;
    int m_logOptions = 0;
    bool m_socketConnected = false;
    // A queued read of the socket's remaining bytes is already on its way.
    bool m_readPosted = false;
    // A read pass is under way (also while it flushes its replies).
    bool m_reading = false;
    // Bytes of replies (sent or held back) the current read pass has produced.
    qint64 m_passReplyBytes = 0;
    // The last flush left bytes unsent: pings are then answered by one pong for the latest,
    // sent once the socket has sent the rest.
    bool m_repliesStalled = false;
    bool m_pongOwed = false;
    QByteArray m_owedPong;
    // Bytes of the pongs held back since the socket last sent everything.
    qint64 m_coalescedReplyBytes = 0;
    QElapsedTimer m_stalledSince;
    // Looks again at stalled replies while no further ping arrives.
    QTimer m_stallTimer;
    // The last pass stopped for its replies with frames still in m_input: they are parsed
    // before more is read, so that m_input stays within one read of the socket.
    bool m_inputBacklog = false;
    bool m_readingHeld = false;
    Intervals m_intervals;
};

}
