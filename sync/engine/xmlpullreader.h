// A pull reader for the service's streamed XML replies (the sync listing): elements, their
// attributes and texts, read in place from the bytes of a chunk feed, so that a token costs
// a pass over its bytes and no allocation. Names, attribute values and texts come out as
// UTF-8 views with references resolved; the caller makes strings only of what it keeps.
//
// It reads UTF-8 documents without a DTD and checks what makes a document well formed
// (nesting, one root, names, attribute syntax, references, UTF-8, characters). A document
// type declaration is refused rather than read: a listing has none, and its entities are
// what makes a hostile reply expand. Comments and processing instructions are skipped;
// CDATA is text. Namespaces are not processed: a prefix is part of the name.
//
// The feed's bounds apply: a token or text beyond one bound, or a reply beyond the other,
// fails addData(); the tokens before the offending one stay readable.
//
//   addData(bytes) -> readNext() until Invalid (premature end: wait for more) -> ...
//   finish() -> readNext() until EndDocument or Invalid
//
// A plain value of its owner's thread.
#pragma once

#include "xmlchunkfeed.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace PSync {

class XmlPullReader
{
public:
    // A listing nests a few levels and gives an element a few attributes; a reply that goes
    // far beyond would only make the reader keep (and compare) more.
    static constexpr int kMaxDepth = 256;
    static constexpr int kMaxAttributes = 64;

    enum TokenType { NoToken, StartElement, EndElement, Characters, EndDocument, Invalid };
    enum Error { NoError, PrematureEndOfDocument, NotWellFormed };

    explicit XmlPullReader(qint64 maxTokenBytes = XmlChunkFeed::kMaxTokenBytes,
                           qint64 maxReplyBytes = XmlChunkFeed::kMaxReplyBytes);

    // False once a bound of the feed is passed; boundError() then says which.
    bool addData(const QByteArray &bytes);
    // No more data comes: an unfinished document is then a premature end.
    void finish();
    void clear();

    // The next token; Invalid with PrematureEndOfDocument while the rest has not arrived
    // (more data or finish() may continue), with NotWellFormed for good.
    TokenType readNext();
    TokenType tokenType() const { return m_token; }
    // The document ended or cannot be read on.
    bool atEnd() const { return m_token == EndDocument || m_error == NotWellFormed; }
    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    bool boundPassed() const { return m_feed.failed(); }
    QString boundError() const { return m_feed.errorString(); }

    // The views stay valid until the next readNext(), addData(), finish() or clear().
    // Start and end elements: the name.
    std::string_view name() const { return m_name; }
    // Start elements: the value of an attribute, empty when absent; all in document order.
    std::string_view attribute(std::string_view name) const;
    int attributeCount() const { return int(m_attributes.size()); }
    std::string_view attributeName(int i) const { return m_attributes[size_t(i)].name; }
    std::string_view attributeValue(int i) const;
    // Characters: the text; isWhitespace() when it holds only blanks and line ends.
    std::string_view text() const { return m_text; }
    bool isWhitespace() const { return m_whitespace; }

    static QString toQString(std::string_view utf8)
    {
        return QString::fromUtf8(utf8.data(), int(utf8.size()));
    }

private:
    struct Attribute
    {
        std::string_view name;
        std::string_view value; // into the document, or empty when decoded
        int decodedFrom = -1;   // else: offset of the value in m_decoded
        int decodedSize = 0;
    };

    TokenType fail(const QString &text);
    TokenType premature();
    TokenType readMarkup(const char *p, const char *end);
    TokenType readStartTag(const char *p, const char *end);
    TokenType readEndTag(const char *p, const char *end);
    TokenType readText(const char *p, const char *end);
    TokenType readCData(const char *p, const char *end);
    bool readDeclaration(std::string_view content);
    // Scans a name at p; its end, or nullptr when p holds none.
    const char *scanName(const char *p, const char *end) const;
    // Appends the value between p and end to out with references resolved and line ends
    // normalised (attribute: blanks for line ends and tabs); false with m_errorString set
    // when it holds what the document may not.
    bool decode(const char *p, const char *end, bool attribute, std::string &out);
    // A text or attribute value needs no decoding, and holds nothing it may not.
    bool plain(const char *p, const char *end, bool attribute, bool *whitespace) const;
    void consumeTo(const char *p);

    XmlChunkFeed m_feed;
    TokenType m_token = NoToken;
    Error m_error = NoError;
    QString m_errorString;
    bool m_finished = false;
    bool m_started = false;      // a byte of the document was read
    bool m_markSkipped = false;  // the byte order mark before it
    bool m_rootSeen = false;
    bool m_pendingEnd = false;   // the end of an empty element comes next
    std::vector<std::string> m_open; // names of the open elements, the first m_depth of them
    int m_depth = 0;
    std::string_view m_name;
    std::string_view m_text;
    bool m_whitespace = false;
    std::vector<Attribute> m_attributes;
    std::string m_decoded;       // attribute values that needed decoding
    std::string m_decodedText;   // a text that needed decoding
};

}
