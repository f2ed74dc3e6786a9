// Gathers a reply that arrives in chunks into complete markup tokens for its reader
// (XmlPullReader), which reads them in place and consumes them. An unfinished token (and
// the text before it) is held back until its end has arrived, so the reader never rescans
// one from its start on every chunk, and a reply costs time linear in its size. It also
// bounds what it holds: a token or text beyond one bound, or a whole reply beyond the
// other, ends the feed with an error for the caller to fail the reply with.
//
// It lexes bytes, so it serves ASCII-compatible encodings (the service sends UTF-8).
// Used on the thread of its reader.
#pragma once

#include <QByteArray>
#include <QString>

namespace PSync {

class XmlChunkFeed
{
public:
    // No element, attribute value, comment or text of a listing comes near this.
    static constexpr qint64 kMaxTokenBytes = 1024 * 1024;
    // About two million files of a listing; a reply that keeps streaming past it is stopped.
    static constexpr qint64 kMaxReplyBytes = qint64(512) * 1024 * 1024;

    explicit XmlChunkFeed(qint64 maxTokenBytes = kMaxTokenBytes, qint64 maxReplyBytes = kMaxReplyBytes);

    // Adds what has arrived; every complete token of it becomes readable. False once a
    // bound is passed: the tokens before the offending one stay readable, nothing more is
    // taken, and errorString() says which bound.
    bool add(const QByteArray &bytes);
    // The reply has ended: what is held back becomes readable as it is, so that the reader
    // judges a truncated document itself.
    void finish();
    void clear();

    // The complete tokens not consumed yet, valid until the next add(), finish() or
    // clear(). After finish() they include what was held back.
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

    qint64 m_maxTokenBytes;
    qint64 m_maxReplyBytes;
    QByteArray m_pending; // bytes not yet consumed by the reader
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
