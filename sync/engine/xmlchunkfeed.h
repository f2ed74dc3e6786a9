// Feeds a QXmlStreamReader from a reply that arrives in chunks, one complete markup token
// at a time. The reader rescans an unfinished token from its start on every chunk it is
// given, so a long token fed in 1 KB chunks costs the square of its length; this feed
// holds an unfinished token (and the text before it) back until its end has arrived,
// which keeps the cost of a reply linear in its size. It also bounds what it holds: a
// token or text beyond one bound, or a whole reply beyond the other, ends the feed with
// an error for the caller to fail the reply with.
//
// It lexes bytes, so it serves ASCII-compatible encodings (the service sends UTF-8).
// Without a reader it keeps the complete tokens for its owner (XmlPullReader), who reads
// them in place and consumes them. Used on the thread of its reader.
#pragma once

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

namespace PSync {

class XmlChunkFeed
{
public:
    // No element, attribute value, comment or text of a listing comes near this.
    static constexpr qint64 kMaxTokenBytes = 1024 * 1024;
    // About two million files of a listing; a reply that keeps streaming past it is stopped.
    static constexpr qint64 kMaxReplyBytes = qint64(512) * 1024 * 1024;

    explicit XmlChunkFeed(QXmlStreamReader &reader, qint64 maxTokenBytes = kMaxTokenBytes,
                          qint64 maxReplyBytes = kMaxReplyBytes);
    // Keeps the complete tokens for its owner: completeData(), consume().
    explicit XmlChunkFeed(qint64 maxTokenBytes = kMaxTokenBytes, qint64 maxReplyBytes = kMaxReplyBytes);

    // Hands the reader every complete token of what has arrived; false once a bound is
    // passed: the reader then has the tokens before the offending one, nothing more is
    // fed, and errorString() says which bound.
    bool add(const QByteArray &bytes);
    // The reply has ended: what is held back goes to the reader as it is, so that the
    // reader judges a truncated document itself.
    void finish();
    void clear();

    // Without a reader: the complete tokens not consumed yet, valid until the next add(),
    // finish() or clear(). After finish() they include what was held back.
    const char *completeData() const { return m_pending.constData() + m_consumed; }
    int completeSize() const { return m_complete - m_consumed; }
    void consume(int bytes);

    bool failed() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    qint64 bytesSeen() const { return m_total; }

private:
    enum State { Text, Open, Tag, TagQuote, Bang, BangDash, Comment, CData, Decl, DeclQuote, Pi };

    // False when the token that ends here passes the bound.
    bool tokenEnded(int at);
    bool fail(const QString &text);
    // Drops the consumed bytes from the front of what is held.
    void compact();

    QXmlStreamReader *m_reader;
    qint64 m_maxTokenBytes;
    qint64 m_maxReplyBytes;
    QByteArray m_pending; // bytes not yet given to the reader (or not yet consumed)
    int m_consumed = 0;    // of m_pending, read by the owner
    int m_scanned = 0;     // of m_pending, already lexed
    int m_tokenStart = -1; // '<' of the unfinished token in m_pending
    int m_textStart = 0;   // start of the text before it
    int m_complete = 0;    // end of the last complete token in m_pending
    State m_state = Text;
    char m_quote = 0;
    char m_previous = 0;
    int m_run = 0;         // '-' or ']' in a row, for the ends of comments and CDATA
    int m_depth = 0;       // '[' nesting of a declaration's internal subset
    qint64 m_total = 0;
    QString m_error;
};

}
