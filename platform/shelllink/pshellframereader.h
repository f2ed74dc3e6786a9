// Cuts the byte stream of one Explorer-link connection into frames. Each end keeps one
// reader per connection, appends what arrives and takes frames until the reader asks for
// more bytes; what each end does with a bad frame is its own decision.
//
// A header whose constant is wrong, or whose length is below 0 or above kMaxPayloadBytes,
// cannot be resynchronised: the reader reports it and the connection is to be dropped. A
// frame with sequence number 0 is consumed whole, payload included, and reported as such.
#pragma once

#include "pshelllink.h"

#include <QByteArray>

namespace PShell {

struct ShellFrame
{
    ShellFrameHeader header;
    QByteArray payload;
};

class ShellFrameReader
{
public:
    enum class Status {
        NeedHeader,   // fewer bytes than a header; nothing consumed
        NeedPayload,  // a good header whose payload is incomplete; nothing consumed, header given
        Frame,        // a whole frame, consumed
        ZeroSequence, // a whole frame with sequence 0, consumed and to be ignored
        BadConstant,  // the first field is not the link constant; header given all zero
        BadLength,    // the length is below 0 or above the limit; header given
    };

    void append(const QByteArray &bytes);
    // The next frame, or why there is none yet.
    Status next(ShellFrame *frame);
    // Bytes received and not yet consumed.
    int buffered() const { return m_buffer.size() - m_offset; }
    // Bytes of the frame in front still missing (header first, then payload).
    qint64 missing() const;
    void clear();

private:
    // Consumed bytes stay in front of m_offset until the next append, so that many frames
    // arriving in one piece cost one move of the buffer, not one per frame.
    QByteArray m_buffer;
    int m_offset = 0;
};

}
