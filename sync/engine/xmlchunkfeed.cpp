/*
 * Cuts an XML reply that arrives in chunks into a front part of whole tokens, ready for a reader,
 * and a rest that waits for more bytes. add() runs a state machine over the new bytes and moves
 * m_complete forward at each finished token, consume() marks what was taken, and finish() releases
 * the rest at the end of the reply. The state and the offsets into m_pending survive between
 * chunks, so a token may be split anywhere. After a failure add() refuses more until clear().
 */
#include "xmlchunkfeed.h"

#include <cstring>

namespace PSync {

XmlChunkFeed::XmlChunkFeed(qint64 maxTokenBytes, qint64 maxReplyBytes)
    : m_maxTokenBytes(maxTokenBytes), m_maxReplyBytes(maxReplyBytes)
{
}

void XmlChunkFeed::consume(int bytes)
{
    Q_ASSERT(bytes >= 0 && bytes <= completeSize());
    m_consumed += bytes;
}

void XmlChunkFeed::compact()
{
    if (m_consumed == 0)
        return;
    m_pending.remove(0, m_consumed);
    // All offsets shift together: 10 consumed bytes turn a complete of 25 and a scanned of 40 into
    // 15 and 30. A token start of -1 means no open token and must stay -1.
    m_scanned -= m_consumed;
    m_textStart -= m_consumed;
    if (m_tokenStart >= 0)
        m_tokenStart -= m_consumed;
    m_complete -= m_consumed;
    m_consumed = 0;
}

void XmlChunkFeed::clear()
{
    m_pending.clear();
    m_consumed = 0;
    m_scanned = 0;
    m_tokenStart = -1;
    m_textStart = 0;
    m_complete = 0;
    m_state = Text;
    m_quote = 0;
    m_previous = 0;
    m_run = 0;
    m_depth = 0;
    m_total = 0;
    m_error.clear();
}

bool XmlChunkFeed::fail(const QString &text)
{
    // What came before the offending token is the reader's still.
    m_error = text;
    // The other offsets may now point past the end; this does no harm because add() and finish()
    // return at once after a failure.
    m_pending.truncate(m_complete);
    return false;
}

bool XmlChunkFeed::tokenEnded(int at)
{
    // Both ends count: "<ab>" from 10 to 13 is 4 bytes. On false, m_complete still stands before
    // the token, so fail() cuts the token off.
    if (at + 1 - m_tokenStart > m_maxTokenBytes)
        return false;
    m_state = Text;
    m_complete = at + 1;
    m_tokenStart = -1;
    m_textStart = at + 1;
    return true;
}

bool XmlChunkFeed::add(const QByteArray &bytes)
{
    if (failed())
        return false;
    // Counted over all chunks and tested before the append, so the chunk that passes the limit is
    // not stored.
    m_total += bytes.size();
    if (m_total > m_maxReplyBytes)
        return fail(QStringLiteral("The reply passes %1 bytes").arg(m_maxReplyBytes));
    compact();
    m_pending.append(bytes);
    const char *data = m_pending.constData();
    const int size = m_pending.size();
    for (int i = m_scanned; i < size; ++i) {
        const char c = data[i];
        bool ended = true;
        switch (m_state) {
        case Text:
            if (c != '<') {
                // Text is most of a listing: jump to its end.
                const void *open = std::memchr(data + i, '<', size_t(size - i));
                if (!open) {
                    i = size - 1;
                    break;
                }
                i = int(static_cast<const char *>(open) - data);
            }
            if (i - m_textStart > m_maxTokenBytes)
                return fail(QStringLiteral("A text passes %1 bytes").arg(m_maxTokenBytes));
            m_state = Open;
            m_tokenStart = i;
            break;
        case Open:
            if (c == '?') {
                m_state = Pi;
                m_previous = 0;
            } else if (c == '!') {
                m_state = Bang;
            } else if (c == '>') {
                ended = tokenEnded(i); // "<>": the reader reports it
            } else {
                m_state = c == '"' || c == '\'' ? TagQuote : Tag;
                m_quote = c;
            }
            break;
        // In '<a b="x>y">' the '>' at 7 lies behind the quote at 5, so the scan enters TagQuote,
        // leaves it at 9 and ends the tag at 10, with 11 bytes.
        case Tag: {
            // Up to the '>' that ends it, unless a quote opens before it.
            const char *from = data + i;
            const char *close = static_cast<const char *>(std::memchr(from, '>', size_t(size - i)));
            const char *limit = close ? close : data + size;
            const char *quote = from;
            while (quote < limit && *quote != '"' && *quote != '\'')
                ++quote;
            if (quote < limit) {
                i = int(quote - data);
                m_state = TagQuote;
                m_quote = *quote;
            } else if (close) {
                i = int(close - data);
                ended = tokenEnded(i);
            } else {
                i = size - 1;
            }
            break;
        }
        case TagQuote: {
            const void *close = std::memchr(data + i, m_quote, size_t(size - i));
            if (!close) {
                i = size - 1;
                break;
            }
            i = int(static_cast<const char *>(close) - data);
            m_state = Tag;
            break;
        }
        case Bang:
        case BangDash:
            // "<!--" opens a comment, "<![" CDATA; anything else is a declaration.
            if (c == '-' && m_state == Bang) {
                m_state = BangDash;
            } else if (c == '-' || (c == '[' && m_state == Bang)) {
                m_state = c == '-' ? Comment : CData;
                // The opening dashes do not count towards the end, so "<!-->" leaves the comment
                // open.
                m_run = 0;
            } else {
                m_state = Decl;
                m_depth = 0;
                if (c == '>')
                    ended = tokenEnded(i);
            }
            break;
        case Comment:
        case CData:
            // Ends at "-->" or "]]>": a '>' after two of the closing characters.
            if (c == '>' && m_run >= 2)
                ended = tokenEnded(i);
            else
                m_run = c == (m_state == Comment ? '-' : ']') ? m_run + 1 : 0;
            break;
        // A '>' inside brackets or quotes does not end it: in "<!DOCTYPE a [<!ELEMENT b ANY>]>"
        // the first '>' is at depth 1, and the last one, at depth 0, ends the declaration.
        case Decl:
            if (c == '"' || c == '\'') {
                m_state = DeclQuote;
                m_quote = c;
            } else if (c == '[') {
                ++m_depth;
            } else if (c == ']') {
                m_depth = qMax(0, m_depth - 1);
            } else if (c == '>' && m_depth == 0) {
                ended = tokenEnded(i);
            }
            break;
        case DeclQuote:
            if (c == m_quote)
                m_state = Decl;
            break;
        // m_previous starts at 0, so the '?' of "<?" does not count towards the end and "<?>"
        // stays open.
        case Pi:
            if (c == '>' && m_previous == '?')
                ended = tokenEnded(i);
            else
                m_previous = c;
            break;
        }
        if (!ended)
            return fail(QStringLiteral("An element passes %1 bytes").arg(m_maxTokenBytes));
    }
    m_scanned = size;

    // Checks what is still open when the chunk ends. With a limit of 100, text chunks of 60 and 50
    // bytes without a '<' fail here at 110 instead of growing until one comes.
    const int textEnd = m_state == Text ? size : m_tokenStart;
    if (textEnd - m_textStart > m_maxTokenBytes)
        return fail(QStringLiteral("A text passes %1 bytes").arg(m_maxTokenBytes));
    if (m_state != Text && size - m_tokenStart > m_maxTokenBytes)
        return fail(QStringLiteral("An element passes %1 bytes").arg(m_maxTokenBytes));

    return true;
}

void XmlChunkFeed::finish()
{
    if (failed() || m_pending.isEmpty())
        return;
    // Releases even a half-read token, so the reader meets the broken end itself.
    m_complete = m_pending.size();
    m_scanned = m_complete;
    m_tokenStart = -1;
    m_textStart = m_complete;
    m_state = Text;
}

}
