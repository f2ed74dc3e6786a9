// The frame layer of the notification transport: masked outgoing frames, and the reader
// that turns the socket's bytes into messages, pings, pongs and closes.
#include "websocket.h"

#include "logoptions.h"

#include <plog.h>

#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTextCodec>

namespace PNote {

namespace {
const QByteArray kPongText = QByteArrayLiteral("{\"PONG\":\"ok\"}");
const QByteArray kBinaryPong = QByteArray("\x89\x00", 2);
const QByteArray kBinaryPongEcho = QByteArray("\x8A\x00", 2);

enum Opcode {
    OpContinue = 0,
    OpText = 1,
    OpBinary = 2,
    OpClose = 8,
    OpPing = 9,
    OpPong = 10,
};

plog::Logger *framingLog()
{
    static plog::Logger *log = plog::logger("PWS");
    return log;
}

bool isControl(int opcode)
{
    return opcode == OpClose || opcode == OpPing || opcode == OpPong;
}

bool isData(int opcode)
{
    return opcode == OpContinue || opcode == OpText || opcode == OpBinary;
}

QByteArray randomMask()
{
    QByteArray mask(4, Qt::Uninitialized);
    const quint32 value = QRandomGenerator::system()->generate();
    memcpy(mask.data(), &value, 4);
    return mask;
}

bool isAscii(const char *bytes, int size)
{
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        memcpy(&word, bytes + i, 8);
        if (word & Q_UINT64_C(0x8080808080808080))
            return false;
    }
    for (; i < size; ++i) {
        if (uchar(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

// Decodes in one pass; false when the bytes are not valid UTF-8. ASCII, what the server
// sends nearly always, is the same text read as Latin-1, which is cheaper to convert.
bool decodeUtf8(const char *bytes, int size, QString &text)
{
    if (isAscii(bytes, size)) {
        text = QString::fromLatin1(bytes, size);
        return true;
    }
    static QTextCodec *codec = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    text = codec->toUnicode(bytes, size, &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}
}

QByteArray websocket::frameHeader(int opcode, bool fin, quint64 length, const QByteArray &mask)
{
    QByteArray header;
    header.reserve(14);
    header.append(char((fin ? 0x80 : 0x00) | (opcode & 0x0f)));
    const int maskBit = mask.size() == 4 ? 0x80 : 0x00;
    if (length <= 125) {
        header.append(char(maskBit | int(length)));
    } else if (length <= 0xffff) {
        header.append(char(maskBit | 126));
        header.append(char((length >> 8) & 0xff));
        header.append(char(length & 0xff));
    } else {
        header.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((length >> shift) & 0xff));
    }
    if (maskBit)
        header.append(mask);
    return header;
}

void websocket::applyMask(char *data, qint64 length, const QByteArray &mask, quint64 offset)
{
    const char *key = mask.constData();
    for (qint64 i = 0; i < length; ++i)
        data[i] ^= key[(offset + quint64(i)) & 3];
}

QByteArray websocket::buildFrame(int opcode, bool fin, const QByteArray &payload)
{
    const QByteArray mask = randomMask();
    QByteArray frame = frameHeader(opcode, fin, quint64(payload.size()), mask);
    const int start = frame.size();
    frame.append(payload);
    applyMask(frame.data() + start, payload.size(), mask, 0);
    return frame;
}

QList<QByteArray> websocket::buildFrames(const QByteArray &payload, int firstOpcode, int chunkSize)
{
    if (chunkSize <= 0)
        chunkSize = kDefaultChunkSize;
    // Every frame but the last carries a full chunk; the last carries the rest, which may
    // be empty, and FIN.
    const int count = payload.size() / chunkSize + 1;
    QList<QByteArray> frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QByteArray chunk = payload.mid(i * chunkSize, chunkSize);
        frames.append(buildFrame(i == 0 ? firstOpcode : OpContinue, i == count - 1, chunk));
    }
    return frames;
}

QString websocket::opcodeName(int opcode)
{
    switch (opcode) {
    case 0: return QStringLiteral("OpContinue");
    case 1: return QStringLiteral("OpText");
    case 2: return QStringLiteral("OpBinary");
    case 3: return QStringLiteral("OpReserved1");
    case 4: return QStringLiteral("OpReserved2");
    case 5: return QStringLiteral("OpReserved3");
    case 6: return QStringLiteral("OpReserved4");
    case 7: return QStringLiteral("OpReserved5");
    case 8: return QStringLiteral("OpClose");
    case 9: return QStringLiteral("OpPing");
    case 10: return QStringLiteral("OpPong");
    case 11: return QStringLiteral("OpReserved6");
    case 12: return QStringLiteral("OpReserved7");
    case 13: return QStringLiteral("OpReserved8");
    case 14: return QStringLiteral("OpReserved9");
    case 15: return QStringLiteral("OpReserved10");
    default: break;
    }
    return QStringLiteral("ERROR");
}

qint64 websocket::writeFrames(const QList<QByteArray> &frames)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    qint64 sum = 0;
    for (const QByteArray &frame : frames) {
        if (!writeBounded(frame))
            return -1;
        sum += frame.size();
    }
    return sum;
}

qint64 websocket::unsentBytes() const
{
    qint64 unsent = m_socket->bytesToWrite();
    if (m_ssl)
        unsent += static_cast<QSslSocket *>(m_socket)->encryptedBytesToWrite();
    return unsent;
}

bool websocket::writeBounded(const QByteArray &bytes)
{
    if (m_socket->write(bytes) != bytes.size()) {
        dropUnreadConnection();
        return false;
    }
    if (unsentBytes() <= kMaxUnsentBytes)
        return true;
    dropUnreadConnection();
    return false;
}

void websocket::dropUnreadConnection()
{
    if (m_state == Closed)
        return;
    // A close frame would only queue behind the unread bytes, and a graceful disconnect
    // would wait for them: the socket is aborted.
    const QString reason = QStringLiteral("The server leaves more than %1 bytes unread").arg(kMaxUnsentBytes);
    framingLog()->error("Closing the notification connection (close code %1): %2", int(ClosePolicyViolation), reason);
    recordCause(QAbstractSocket::UnknownSocketError, reason);
    m_causeSet = true;
    m_state = Closing;
    clearInput();
    m_messagePayload.clear();
    m_socket->abort();
    disconnected();
    emit onError();
}

qint64 websocket::sendText(QString text, int chunkSize)
{
    if (traces(LogMessages))
        framingLog()->trace("SENDING MESSAGE %1", text);
    return writeFrames(buildFrames(text.toUtf8(), OpText, chunkSize));
}

qint64 websocket::sendBinary(QByteArray data, int chunkSize)
{
    if (traces(LogMessages))
        framingLog()->trace("SENDING MESSAGE DATA %1", QString::fromLatin1(data));
    return writeFrames(buildFrames(data, OpBinary, chunkSize));
}

bool websocket::sendTextMessage(QString text)
{
    return sendText(std::move(text), kDefaultChunkSize) != -1;
}

void websocket::sendData(QByteArray data)
{
    sendBinary(std::move(data), kDefaultChunkSize);
}

void websocket::clearInput()
{
    m_input.clear();
    m_inputBacklog = false;
}

void websocket::get_bytes_from_socket()
{
    // A queued pass is on its way and reads what this signal announces; reading now would
    // run ahead of the replies it is waiting to see flushed. A TLS socket that is flushed
    // may announce new bytes from inside the pass itself: the pass reads them afterwards.
    if (m_readPosted || m_reading)
        return;
    readSocket();
}

void websocket::readSocket()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        framingLog()->warn("Read attempt from closed socket");
        return;
    }
    if (m_state == Closing || m_state == Closed) {
        m_socket->readAll(); // a connection being torn down: nothing more is read from it
        return;
    }
    if (m_readingHeld && m_upgraded)
        return;
    if (!m_inputBacklog)
        m_input.append(m_socket->readAll());
    if (!m_upgraded) {
        handleUpgradeReply();
        if (!m_upgraded || m_input.isEmpty())
            return;
    }
    if (traces(LogFrames)) {
        framingLog()->trace("DEBUG - get_bytes_from_socket::start - bytesAvailiable %1", m_input.size());
        framingLog()->trace("---------- SOCKET -------- %1", m_input.size());
    }
    m_reading = true;
    readFrames();
    if (m_state == Open && (m_passReplyBytes > 0 || m_repliesStalled))
        flushReplies();
    m_reading = false;
    if (traces(LogFrames))
        framingLog()->trace("DEBUG - get_bytes_from_socket::end - bytesAvailiable %1", m_input.size());
    postRead();
}

void websocket::postRead()
{
    if (m_state != Open || m_readingHeld || m_reading || m_readPosted
        || !(m_inputBacklog || m_socket->bytesAvailable() > 0))
        return;
    // One queued read at a time: readyRead and the queued calls must not pile up.
    m_readPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_readPosted = false;
            readSocket();
        },
        Qt::QueuedConnection);
}

void websocket::holdReading(bool held)
{
    m_readingHeld = held;
    if (!held)
        postRead();
}

void websocket::flushReplies()
{
    // While the peer keeps sending, a TLS socket hands what it encrypted to the system only
    // now and then, so replies would pile up although the peer reads them. Flushed here,
    // whatever stays unsent is what the peer has not taken yet.
    m_socket->flush();
    if (m_state != Open)
        return;
    if (m_pongOwed && unsentBytes() == 0) {
        m_pongOwed = false;
        const QByteArray pong = buildFrame(OpPong, true, m_owedPong);
        m_owedPong.clear();
        if (!writeBounded(pong))
            return;
        m_socket->flush();
        if (m_state != Open)
            return;
    }
    setRepliesStalled(unsentBytes() > 0);
}

void websocket::setRepliesStalled(bool stalled)
{
    if (stalled == m_repliesStalled)
        return;
    m_repliesStalled = stalled;
    m_coalescedReplyBytes = 0;
    if (stalled) {
        m_stalledSince.start();
        m_stallTimer.start();
    } else {
        m_stallTimer.stop();
    }
}

bool websocket::checkHeldReplies()
{
    if (unsentBytes() + m_coalescedReplyBytes <= kMaxUnsentBytes || m_stalledSince.elapsed() < kMaxReplyStallMs)
        return true;
    dropUnreadConnection();
    return false;
}

void websocket::retryStalledReplies()
{
    // The socket sent bytes on its own, or the stall lasted a while: replies held back may
    // go now, or the peer has left too many of them untaken for too long.
    if (m_reading || m_state != Open || !m_repliesStalled)
        return;
    m_reading = true;
    flushReplies();
    if (m_repliesStalled)
        checkHeldReplies();
    m_reading = false;
}

void websocket::readFrames()
{
    const char *data = m_input.constData();
    const int size = m_input.size();
    int pos = 0;
    m_passReplyBytes = 0;
    m_inputBacklog = false;
    while (m_state == Open) {
        if (m_passReplyBytes >= kMaxReplyBytesPerPass || m_readingHeld) {
            m_inputBacklog = pos < size;
            break;
        }
        if (!m_inFrame) {
            const int available = size - pos;
            if (available < 2) {
                if (available > 0 && traces(LogFrames))
                    framingLog()->trace("%1 bytes wait for the rest of a frame header", available);
                break;
            }
            const uchar b0 = uchar(data[pos]);
            const uchar b1 = uchar(data[pos + 1]);
            const int lengthCode = b1 & 0x7f;
            const bool masked = (b1 & 0x80) != 0;
            const int headerSize = 2 + (lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0) + (masked ? 4 : 0);
            if (available < headerSize)
                break;
            quint64 length = quint64(lengthCode);
            int p = pos + 2;
            if (lengthCode == 126) {
                length = (quint64(uchar(data[p])) << 8) | quint64(uchar(data[p + 1]));
                p += 2;
            } else if (lengthCode == 127) {
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | quint64(uchar(data[p + i]));
                p += 8;
            }
            m_frameMask = masked ? QByteArray(data + p, 4) : QByteArray();
            pos += headerSize;
            m_frameFin = (b0 & 0x80) != 0;
            m_frameOpcode = b0 & 0x0f;
            m_frameMasked = masked;
            m_frameLength = length;
            ++m_framesReceived;
            if (traces(LogFrames))
                framingLog()->trace("PACKET START %1 - %2 bytes left - Opcode %3", m_framesReceived,
                               QString::number(length), opcodeName(m_frameOpcode));

            // What the peer announces is checked before a byte of the payload is kept. A
            // server never masks (RFC 6455 5.1), no extension was agreed, so the reserved bits
            // stay clear, and the reserved opcodes carry nothing we could read.
            if (masked) {
                failProtocol(CloseProtocolError, QStringLiteral("Masked frame from the server"));
                break;
            }
            if ((b0 & 0x70) != 0) {
                failProtocol(CloseProtocolError, QStringLiteral("Reserved bits set without an extension"));
                break;
            }
            if (!isControl(m_frameOpcode) && !isData(m_frameOpcode)) {
                failProtocol(CloseProtocolError, QStringLiteral("Reserved opcode %1").arg(m_frameOpcode));
                break;
            }
            if (isControl(m_frameOpcode) && (!m_frameFin || length > 125)) {
                failProtocol(CloseProtocolError, QStringLiteral("Invalid control frame"));
                break;
            }
            if (m_frameOpcode == OpContinue && m_messageOpcode < 0) {
                failProtocol(CloseProtocolError, QStringLiteral("Continuation frame outside a message"));
                break;
            }
            if ((m_frameOpcode == OpText || m_frameOpcode == OpBinary) && m_messageOpcode >= 0) {
                failProtocol(CloseProtocolError, QStringLiteral("New message inside a fragmented message"));
                break;
            }
            if (length > quint64(kMaxMessageBytes)
                || (isData(m_frameOpcode) && qint64(length) > kMaxMessageBytes - m_messagePayload.size())) {
                failProtocol(CloseMessageTooBig,
                             QStringLiteral("Message of more than %1 bytes refused").arg(kMaxMessageBytes));
                break;
            }
            if (m_frameOpcode == OpText && m_frameFin && qint64(length) <= qint64(size - pos)) {
                // A whole text message in the bytes read: decoded from them, not first
                // copied into a payload of its own.
                const char *payload = data + pos;
                pos += int(length);
                if (traces(LogFrames)) {
                    if (length > 0)
                        framingLog()->trace("PACKET READING %1 byte packet", qint64(length));
                    framingLog()->trace("PACKET END GOT %1 bytes - %2 on socket", qint64(length), size - pos);
                }
                deliverText(payload, int(length));
                continue;
            }
            if (m_frameOpcode == OpText || m_frameOpcode == OpBinary)
                m_messageOpcode = m_frameOpcode;
            // The announced length is within the bound: a whole message in one frame takes
            // one allocation instead of growth by doubling (up to twice the message). Later
            // fragments grow it as appends do, so many small ones cost no reallocation each.
            if ((m_frameOpcode == OpText || m_frameOpcode == OpBinary) && m_frameFin)
                m_messagePayload.reserve(int(length));
            m_controlPayload.clear();
            m_frameMissing = qint64(length);
            m_inFrame = true;
        }

        const qint64 take = qMin<qint64>(m_frameMissing, size - pos);
        if (take > 0) {
            if (traces(LogFrames))
                framingLog()->trace("PACKET READING %1 byte packet", take);
            const quint64 offset = m_frameLength - quint64(m_frameMissing);
            if (isData(m_frameOpcode) || isControl(m_frameOpcode)) {
                QByteArray &target = isData(m_frameOpcode) ? m_messagePayload : m_controlPayload;
                const int start = target.size();
                target.append(data + pos, int(take));
                if (m_frameMasked)
                    applyMask(target.data() + start, take, m_frameMask, offset);
            }
            pos += int(take);
            m_frameMissing -= take;
        }
        if (m_frameMissing > 0) {
            if (traces(LogFrames))
                framingLog()->trace("PACKET END STILL MISSING %1 bytes", m_frameMissing);
            break;
        }
        m_inFrame = false;
        if (traces(LogFrames))
            framingLog()->trace("PACKET END GOT %1 bytes - %2 on socket",
                           isData(m_frameOpcode) ? m_messagePayload.size() : m_controlPayload.size(), size - pos);
        handleFrame();
    }
    if (m_state == Open)
        m_input.remove(0, pos);
    else
        clearInput();
}

bool websocket::handleFrame()
{
    switch (m_frameOpcode) {
    case OpPing: {
        // The pong: FIN and opcode, the length with the mask bit, the mask, the payload.
        const qint64 pongBytes = 2 + 4 + m_controlPayload.size();
        m_passReplyBytes += pongBytes;
        if (m_repliesStalled) {
            // RFC 6455 5.5.3: while earlier pongs still wait to be sent, only the latest
            // ping is answered. What the peer asked for and left untaken still counts.
            m_owedPong.swap(m_controlPayload);
            m_controlPayload.clear();
            m_pongOwed = true;
            m_coalescedReplyBytes += pongBytes;
            return checkHeldReplies();
        }
        const QByteArray pong = buildFrame(OpPong, true, m_controlPayload);
        m_controlPayload.clear();
        return writeBounded(pong);
    }
    case OpPong:
        m_controlPayload.clear();
        receivedPong();
        return true;
    case OpClose:
        m_controlPayload.clear();
        m_state = Closing;
        m_socket->close();
        return false;
    case OpContinue:
    case OpText:
    case OpBinary:
        if (m_frameFin)
            deliverMessage();
        return true;
    default:
        return true; // reserved opcodes are refused by the reader
    }
}

void websocket::deliverMessage()
{
    const int opcode = m_messageOpcode;
    m_messageOpcode = -1;
    QByteArray payload;
    payload.swap(m_messagePayload);
    if (opcode == OpText) {
        deliverText(payload.constData(), payload.size());
        return;
    }
    if (payload == kBinaryPong)
        receivedPong();
    else if (payload != kBinaryPongEcho)
        emit onData(payload);
}

void websocket::deliverText(const char *bytes, int size)
{
    if (size == kPongText.size() && memcmp(bytes, kPongText.constData(), size_t(size)) == 0) {
        receivedPong();
        return;
    }
    QString text;
    if (!decodeUtf8(bytes, size, text)) {
        failProtocol(CloseInvalidPayload, QStringLiteral("Text message that is not valid UTF-8"));
        return;
    }
    emit onMessage(text);
}

void websocket::failProtocol(quint16 closeCode, const QString &reason)
{
    abortConnection(closeCode, reason);
    emit onError();
}

}
