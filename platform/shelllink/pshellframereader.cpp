/*
 * Collects arriving bytes in one buffer and cuts frames from its front as m_offset moves forward.
 * A caller appends, then calls next() until it returns a Need status. Bad headers are left
 * unconsumed, so next() repeats the same answer until clear().
 */
#include "pshellframereader.h"

namespace PShell {

void ShellFrameReader::append(const QByteArray &bytes)
{
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

ShellFrameReader::Status ShellFrameReader::next(ShellFrame *frame)
{
    *frame = ShellFrame();
    const int headerBytes = headerSize();
    const int available = buffered();
    if (available < headerBytes)
        return Status::NeedHeader;
    if (!decodeHeader(m_buffer.mid(m_offset, headerBytes), &frame->header))
        return Status::BadConstant;
    // Checked as 64 bits before the narrowing to int below; the limit of 1 MiB keeps that cast
    // exact.
    const qint64 len = frame->header.len;
    if (len < 0 || len > kMaxPayloadBytes)
        return Status::BadLength;
    if (len > available - headerBytes)
        return Status::NeedPayload;
    frame->payload = m_buffer.mid(m_offset + headerBytes, int(len));
    m_offset += headerBytes + int(len);
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return frame->header.seq == 0 ? Status::ZeroSequence : Status::Frame;
}

// With 50 bytes buffered and a 10-byte payload in front, next() takes 42; the 8 left then give 24
// here. A bad header gives 0, as no further bytes would complete it.
qint64 ShellFrameReader::missing() const
{
    const int headerBytes = headerSize();
    const int available = buffered();
    if (available < headerBytes)
        return headerBytes - available;
    ShellFrameHeader header;
    if (!decodeHeader(m_buffer.mid(m_offset, headerBytes), &header) || header.len < 0
        || header.len > kMaxPayloadBytes)
        return 0;
    return qMax<qint64>(0, header.len - (available - headerBytes));
}

void ShellFrameReader::clear()
{
    m_buffer.clear();
    m_offset = 0;
}

}
