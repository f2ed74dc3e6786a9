/*
 * Turns the bytes released by a chunk feed into start tags, end tags and texts, one token per
 * readNext(), and checks well-formedness on the way. readNext() looks at the first unread byte and
 * passes control to readMarkup() or readText(). These look ahead and call consumeTo() only when
 * the token is whole, so a premature end leaves the input in place and the next call starts that
 * token again. Plain values are handed out as views of the feed's bytes; others go through
 * decode() into the reader's own buffers. m_depth and m_open carry the nesting from call to call.
 */
#include "xmlpullreader.h"

#include <cstring>
#include <iterator>

namespace PSync {

namespace {

// Flags combine, so one lookup tells all roles of a byte. A byte without the wanted Plain flag is
// not yet refused: it leaves the fast path, and the slower branches of plain(), decode() or
// readCData() decide about it.
enum ByteClass : unsigned char {
    PlainInText = 1,      // copied as it stands in a text
    PlainInAttribute = 2, // ... in an attribute value
    PlainInCData = 4,     // ... in a CDATA section
    Blank = 8,            // a white-space byte
    NameStart = 16,
    NameByte = 32,
};

// Filled at compile time. The order in the constructor matters: the range loop and the plain
// assignments set a whole entry, and the later |= lines add name and blank flags to it.
struct ByteTable
{
    unsigned char classes[256] = {};

    constexpr ByteTable()
    {
        // Control bytes below 0x20 keep 0 unless set further down, which is how decode() and
        // readCData() come to refuse them.
        for (int c = 0x20; c < 0x80; ++c)
            classes[c] = PlainInText | PlainInAttribute | PlainInCData;
        classes[int('&')] = PlainInCData;
        // Without PlainInAttribute a raw '<' in an attribute value stops plain() and is then
        // refused by decode().
        classes[int('<')] = PlainInText | PlainInCData; // a text never holds one: it ends there
        classes[int(']')] = PlainInAttribute | PlainInCData; // "]]>" may not stand in a text
        // Tab and line feed are not plain in an attribute value because decode() has to turn them
        // into blanks there.
        classes[int('\t')] = PlainInText | PlainInCData | Blank;
        classes[int('\n')] = PlainInText | PlainInCData | Blank;
        classes[int('\r')] = Blank; // line ends are normalised
        classes[int(' ')] |= Blank;
        for (int c = 'a'; c <= 'z'; ++c)
            classes[c] |= NameStart | NameByte;
        for (int c = 'A'; c <= 'Z'; ++c)
            classes[c] |= NameStart | NameByte;
        for (int c = '0'; c <= '9'; ++c)
            classes[c] |= NameByte;
        classes[int('_')] |= NameStart | NameByte;
        classes[int(':')] |= NameStart | NameByte;
        classes[int('-')] |= NameByte;
        classes[int('.')] |= NameByte;
        // No Plain flag here, so that scans of texts and values must take these bytes through
        // utf8Length().
        for (int c = 0x80; c < 0x100; ++c)
            classes[c] = NameStart | NameByte; // checked as UTF-8 where met
    }
};

constexpr ByteTable kBytes;

inline unsigned char classOf(char c)
{
    return kBytes.classes[static_cast<unsigned char>(c)];
}

// The cast matters where char is signed: a byte such as 0x80 would otherwise compare as negative.
inline bool inRange(const char *p, unsigned char low, unsigned char high)
{
    const unsigned char c = static_cast<unsigned char>(*p);
    return c >= low && c <= high;
}

// The length of the UTF-8 sequence of one XML character at p (not before end), 0 when the
// bytes are no such sequence: overlong forms, surrogates, U+FFFE, U+FFFF and beyond U+10FFFF.
int utf8Length(const char *p, const char *end)
{
    const unsigned char c = static_cast<unsigned char>(*p);
    const long left = end - p;
    // Lead bytes start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms. An ASCII
    // byte falls through to the final 0, so callers deal with bytes below 0x80 first.
    if (c >= 0xC2 && c <= 0xDF)
        return left >= 2 && inRange(p + 1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !inRange(p + 2, 0x80, 0xBF))
            return 0;
        // The second byte's range shuts out bad code points without computing them: E0 80 80 would
        // be an overlong form, and ED A0 80 would be the surrogate U+D800.
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        if (!inRange(p + 1, low, high))
            return 0;
        if (c == 0xEF && static_cast<unsigned char>(p[1]) == 0xBF && static_cast<unsigned char>(p[2]) >= 0xBE)
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !inRange(p + 2, 0x80, 0xBF) || !inRange(p + 3, 0x80, 0xBF))
            return 0;
        // The same for four bytes: after F0 anything below 0x90 is overlong, and F4 90 80 80 would
        // be U+110000, one past the last code point.
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return inRange(p + 1, low, high) ? 4 : 0;
    }
    return 0;
}

bool validUtf8(const char *p, const char *end)
{
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const int length = utf8Length(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

// Applied to numeric references, whose value is free of any byte check: it refuses "&#0;" and
// "&#xD800;", for example.
bool isXmlChar(uint code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
        || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

void appendUtf8(uint code, std::string &out)
{
    const char32_t character = code;
    const QByteArray bytes = QString::fromUcs4(&character, 1).toUtf8(); // references are rare
    out.append(bytes.constData(), size_t(bytes.size()));
}

// The character a reference names ("amp", "#38", "#x26"); false for any other.
bool resolveReference(std::string_view name, uint *code)
{
    if (name == "amp")
        *code = '&';
    else if (name == "lt")
        *code = '<';
    else if (name == "gt")
        *code = '>';
    else if (name == "quot")
        *code = '"';
    else if (name == "apos")
        *code = '\'';
    else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        // Eight digits are the most that cannot overflow 32 bits: FFFFFFFF still fits, and so does
        // 99999999. The check on the value itself comes after the loop.
        if (digits.empty() || digits.size() > 8)
            return false;
        uint value = 0;
        for (const char c : digits) {
            uint digit;
            if (c >= '0' && c <= '9')
                digit = uint(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = uint(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = uint(c - 'A' + 10);
            else
                return false;
            // For "#x26" the value goes 0, 2, 2 * 16 + 6 = 38, which is '&'; "#38" gets there by 3
            // * 10 + 8.
            value = value * (hex ? 16 : 10) + digit;
        }
        if (!isXmlChar(value))
            return false;
        *code = value;
    } else {
        return false;
    }
    return true;
}

// May return end, so callers compare with end before they read the byte.
const char *skipBlanks(const char *p, const char *end)
{
    while (p < end && (classOf(*p) & Blank))
        ++p;
    return p;
}

// Jumps to candidates for the first byte of what, which must not be empty, and compares the rest
// there. After a miss it moves on by one byte, so "]]>" is found in "]]]>" at the second ']'. A
// match cut off by end yields nullptr.
const char *find(const char *p, const char *end, std::string_view what)
{
    while (p < end) {
        const void *hit = std::memchr(p, what[0], size_t(end - p));
        if (!hit)
            return nullptr;
        p = static_cast<const char *>(hit);
        if (size_t(end - p) < what.size())
            return nullptr;
        if (std::memcmp(p, what.data(), what.size()) == 0)
            return p;
        ++p;
    }
    return nullptr;
}

bool startsWith(const char *p, const char *end, std::string_view what)
{
    return size_t(end - p) >= what.size() && std::memcmp(p, what.data(), what.size()) == 0;
}

}

XmlPullReader::XmlPullReader(qint64 maxTokenBytes, qint64 maxReplyBytes) : m_feed(maxTokenBytes, maxReplyBytes)
{
}

// The feed may reuse its buffer here, so views from earlier tokens end with this call. After a
// NotWellFormed error the waiting tokens are dropped, which keeps a broken reply from piling up
// while its bytes are still counted.
bool XmlPullReader::addData(const QByteArray &bytes)
{
    if (m_error == NotWellFormed) {
        // Nothing more is read, but an endless reply still meets the reply bound.
        m_feed.consume(m_feed.completeSize());
    }
    return m_feed.add(bytes);
}

// Once m_finished is set, readText() accepts a text with no markup after it, and an empty feed can
// mean EndDocument. Before that, running out of bytes is always premature.
void XmlPullReader::finish()
{
    m_feed.finish();
    m_finished = true;
}

// m_open keeps its strings for reuse; with m_depth at 0 none of them counts as an open element.
void XmlPullReader::clear()
{
    m_feed.clear();
    m_token = NoToken;
    m_error = NoError;
    m_errorString.clear();
    m_finished = false;
    m_started = false;
    m_markSkipped = false;
    m_rootSeen = false;
    m_pendingEnd = false;
    m_depth = 0;
    m_name = {};
    m_text = {};
    m_attributes.clear();
}

// An absent attribute and one with an empty value both give an empty view; a caller that must tell
// them apart has to go through attributeName().
std::string_view XmlPullReader::attribute(std::string_view name) const
{
    for (int i = 0; i < attributeCount(); ++i) {
        if (m_attributes[size_t(i)].name == name)
            return attributeValue(i);
    }
    return {};
}

// A decoded value is kept as offset and size, not as a view, because m_decoded may move in memory
// while later attributes of the same tag are appended to it. The index is not checked.
std::string_view XmlPullReader::attributeValue(int i) const
{
    const Attribute &a = m_attributes[size_t(i)];
    if (a.decodedFrom < 0)
        return a.value;
    return std::string_view(m_decoded).substr(size_t(a.decodedFrom), size_t(a.decodedSize));
}

namespace {

// '1.' followed by digits.
bool isVersionNumber(std::string_view value)
{
    if (value.size() < 3 || value[0] != '1' || value[1] != '.')
        return false;
    for (size_t i = 2; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9')
            return false;
    }
    return true;
}

// A letter, then letters, digits, '.', '_' and '-'.
bool isEncodingName(std::string_view value)
{
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (value.empty() || !letter(value[0]))
        return false;
    for (const char c : value.substr(1)) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

}

// Final until clear(): readNext() returns Invalid at once while m_error is NotWellFormed.
XmlPullReader::TokenType XmlPullReader::fail(const QString &text)
{
    m_error = NotWellFormed;
    m_errorString = text;
    m_token = Invalid;
    return Invalid;
}

// Unlike fail(), this can be recovered from: the next readNext() resets the error and tries again
// from the same unconsumed byte.
XmlPullReader::TokenType XmlPullReader::premature()
{
    m_error = PrematureEndOfDocument;
    m_errorString = QStringLiteral("Premature end of document.");
    m_token = Invalid;
    return Invalid;
}

// p must point into the feed's current complete data. Marks the document as started, after which
// an XML declaration is refused, even if only a comment or blanks came before it.
void XmlPullReader::consumeTo(const char *p)
{
    m_feed.consume(int(p - m_feed.completeData()));
    m_started = true;
}

XmlPullReader::TokenType XmlPullReader::readNext()
{
    if (m_error == NotWellFormed)
        return Invalid;
    if (m_token == EndDocument)
        return EndDocument;
    m_error = NoError;
    m_errorString.clear();
    // An empty element such as <a/> gives two tokens. readStartTag() has already counted it as
    // open, so its end is delivered here from m_open, before the feed is looked at; it may well be
    // empty by now.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        --m_depth;
        m_name = m_open[m_depth];
        return m_token = EndElement;
    }
    for (;;) {
        const char *p = m_feed.completeData();
        const char *end = p + m_feed.completeSize();
        if (p == end) {
            if (m_finished && m_rootSeen && m_depth == 0)
                return m_token = EndDocument;
            return premature();
        }
        // Consumed directly rather than through consumeTo(), so that m_started stays false and an
        // XML declaration may still follow. A second mark is read as text and fails outside the
        // root.
        if (!m_started && !m_markSkipped && startsWith(p, end, "\xEF\xBB\xBF")) {
            m_feed.consume(3); // a byte order mark is no content
            m_markSkipped = true;
            continue;
        }
        // NoToken stands for something skipped, such as a comment, a processing instruction or
        // blanks outside the root, and the loop goes on to what follows.
        const TokenType token = *p == '<' ? readMarkup(p, end) : readText(p, end);
        if (token != NoToken)
            return m_token = token;
    }
}

XmlPullReader::TokenType XmlPullReader::readMarkup(const char *p, const char *end)
{
    if (end - p < 2)
        return premature();
    if (p[1] == '/')
        return readEndTag(p, end);
    if (p[1] == '?') {
        const char *close = find(p + 2, end, "?>");
        if (!close)
            return premature();
        const char *target = scanName(p + 2, close);
        if (!target)
            return fail(QStringLiteral("Invalid processing instruction name."));
        const std::string_view name(p + 2, size_t(target - p - 2));
        // Setting bit 0x20 lowers an ASCII letter, so "XML" and "Xml" are caught here too; the
        // name is reserved in any case, and just the lower-case form may introduce the
        // declaration.
        if (name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l') {
            if (name != "xml")
                return fail(QStringLiteral("Invalid processing instruction name."));
            if (m_started)
                return fail(QStringLiteral("XML declaration not at start of document."));
            if (!readDeclaration(std::string_view(target, size_t(close - target))))
                return Invalid;
        }
        consumeTo(close + 2);
        return NoToken;
    }
    if (p[1] == '!') {
        if (startsWith(p, end, "<!--")) {
            // The first "--" must be the end.
            const char *close = find(p + 4, end, "--");
            // The search starts behind "<!--", so the opening dashes are not taken for the end.
            // The byte after "--" must be present before it can be judged: "<!-- a --->" fails, as
            // its first "--" is followed by '-'.
            if (!close || close + 2 == end)
                return premature();
            if (close[2] != '>')
                return fail(QStringLiteral("'--' inside a comment."));
            consumeTo(close + 3);
            return NoToken;
        }
        if (startsWith(p, end, "<![CDATA["))
            return readCData(p, end);
        if (startsWith(p, end, "<!DOCTYPE"))
            return fail(QStringLiteral("A document type declaration is not accepted."));
        // With a '>' in sight the markup is complete and wrong; without one it may merely be cut
        // off.
        return std::memchr(p, '>', size_t(end - p)) ? fail(QStringLiteral("Invalid markup.")) : premature();
    }
    return readStartTag(p, end);
}

// All bytes of the name are OR-ed together, so bit 0x80 shows whether any was outside ASCII; the
// UTF-8 check is run just for those names.
const char *XmlPullReader::scanName(const char *p, const char *end) const
{
    if (p >= end || !(classOf(*p) & NameStart))
        return nullptr;
    const char *start = p;
    unsigned char high = 0;
    while (p < end && (classOf(*p) & NameByte))
        high |= static_cast<unsigned char>(*p++);
    if ((high & 0x80) && !validUtf8(start, p))
        return nullptr;
    return p;
}

// Nothing is consumed until the closing '>' has been read, so every premature() below leaves the
// tag to be read again from its '<'. The attributes collected so far are then cleared and gathered
// anew.
XmlPullReader::TokenType XmlPullReader::readStartTag(const char *p, const char *end)
{
    const char *nameEnd = scanName(p + 1, end);
    if (!nameEnd)
        return fail(QStringLiteral("Invalid element name."));
    // A depth of 0 after a root was seen means that the root is closed, and a second one is not
    // allowed.
    if (m_rootSeen && m_depth == 0)
        return fail(QStringLiteral("Extra content at end of document."));
    if (m_depth >= kMaxDepth)
        return fail(QStringLiteral("Elements nested deeper than %1 levels.").arg(kMaxDepth));
    const std::string_view name(p + 1, size_t(nameEnd - p - 1));
    m_attributes.clear();
    m_decoded.clear();
    const char *r = nameEnd;
    bool empty = false;
    for (;;) {
        const char *afterBlanks = skipBlanks(r, end);
        const bool blank = afterBlanks != r;
        r = afterBlanks;
        if (r == end)
            return premature();
        if (*r == '>') {
            ++r;
            break;
        }
        if (*r == '/') {
            if (r + 1 == end)
                return premature();
            if (r[1] != '>')
                return fail(QStringLiteral("Expected '>' after '/'."));
            r += 2;
            empty = true;
            break;
        }
        // Refuses <a b="1"c="2">, while blanks before '>' or "/>" are fine.
        if (!blank)
            return fail(QStringLiteral("Expected white space before an attribute."));
        if (int(m_attributes.size()) >= kMaxAttributes)
            return fail(QStringLiteral("An element with more than %1 attributes.").arg(kMaxAttributes));
        const char *attributeEnd = scanName(r, end);
        if (!attributeEnd)
            return fail(QStringLiteral("Invalid attribute name."));
        Attribute attribute;
        attribute.name = std::string_view(r, size_t(attributeEnd - r));
        r = skipBlanks(attributeEnd, end);
        if (r == end)
            return premature();
        if (*r != '=')
            return fail(QStringLiteral("Expected '=' after attribute name."));
        r = skipBlanks(r + 1, end);
        if (r == end)
            return premature();
        if (*r != '"' && *r != '\'')
            return fail(QStringLiteral("Expected a quoted attribute value."));
        const char *valueStart = r + 1;
        const void *close = std::memchr(valueStart, *r, size_t(end - valueStart));
        if (!close)
            return premature();
        const char *valueEnd = static_cast<const char *>(close);
        // Compares with every attribute before it, which stays cheap because kMaxAttributes bounds
        // the list.
        for (const Attribute &other : m_attributes) {
            if (other.name == attribute.name)
                return fail(QStringLiteral("Attribute redefined."));
        }
        bool ignored = false;
        // The usual case: the value needs no change and stays a view into the feed. Otherwise
        // decode() appends it to m_decoded, which all attributes of this tag share.
        if (plain(valueStart, valueEnd, true, &ignored)) {
            attribute.value = std::string_view(valueStart, size_t(valueEnd - valueStart));
        } else {
            attribute.decodedFrom = int(m_decoded.size());
            if (!decode(valueStart, valueEnd, true, m_decoded))
                return fail(m_errorString);
            attribute.decodedSize = int(m_decoded.size()) - attribute.decodedFrom;
        }
        m_attributes.push_back(attribute);
        r = valueEnd + 1;
    }
    consumeTo(r);
    // The slot at index m_depth belongs to the element being opened, so it is filled before the
    // depth goes up. Slots are never removed when elements close, which lets a later element reuse
    // the string's memory.
    if (m_open.size() <= size_t(m_depth))
        m_open.resize(size_t(m_depth) + 1);
    std::string &open = m_open[size_t(m_depth)];
    if (open != name) // the same names recur at the same depths
        open.assign(name.data(), name.size());
    ++m_depth;
    m_rootSeen = true;
    m_name = name;
    m_pendingEnd = empty;
    return StartElement;
}

XmlPullReader::TokenType XmlPullReader::readEndTag(const char *p, const char *end)
{
    const char *nameEnd = scanName(p + 2, end);
    if (!nameEnd)
        return p + 2 == end ? premature() : fail(QStringLiteral("Invalid element name."));
    const char *r = skipBlanks(nameEnd, end);
    if (r == end)
        return premature();
    if (*r != '>')
        return fail(QStringLiteral("Expected '>' to end the tag."));
    const std::string_view name(p + 2, size_t(nameEnd - p - 2));
    // The depth is tested first, since a stray end tag at depth 0 has no open element to compare
    // with.
    if (m_depth == 0 || m_open[m_depth - 1] != name)
        return fail(QStringLiteral("Opening and ending tag mismatch."));
    consumeTo(r + 1);
    --m_depth;
    // Points at the stored copy in m_open, which stays intact until another element opens at this
    // depth.
    m_name = m_open[m_depth];
    return EndElement;
}

XmlPullReader::TokenType XmlPullReader::readText(const char *p, const char *end)
{
    const void *open = std::memchr(p, '<', size_t(end - p));
    const char *textEnd = open ? static_cast<const char *>(open) : end;
    if (!open && !m_finished)
        return premature(); // a text is whole once the markup after it has come
    bool whitespace = true;
    if (plain(p, textEnd, false, &whitespace)) {
        m_text = std::string_view(p, size_t(textEnd - p));
    } else {
        // Reached for references and carriage returns as well as for forbidden content. Blankness
        // is judged again on the result: "\r\n " becomes "\n " and is still white space.
        m_decodedText.clear();
        if (!decode(p, textEnd, false, m_decodedText))
            return fail(m_errorString);
        m_text = m_decodedText;
        whitespace = true;
        for (const char c : m_text)
            whitespace = whitespace && (classOf(c) & Blank);
    }
    consumeTo(textEnd);
    // Outside the root only white space may stand. It is skipped without a token; any other text
    // fails, with a message that depends on whether the root came already.
    if (m_depth == 0) {
        if (whitespace)
            return NoToken;
        return fail(m_rootSeen ? QStringLiteral("Extra content at end of document.")
                               : QStringLiteral("Start tag expected."));
    }
    m_whitespace = whitespace;
    return Characters;
}

// Copies the section into m_decodedText, with references left as they stand and "\r\n" or a lone
// '\r' turned into '\n'. It is reported as Characters even when empty, and never as white space,
// because the section was written out on purpose as content.
XmlPullReader::TokenType XmlPullReader::readCData(const char *p, const char *end)
{
    if (m_depth == 0)
        return fail(QStringLiteral("CDATA outside the root element."));
    // "<![CDATA[" is 9 bytes long.
    const char *start = p + 9;
    const char *close = find(start, end, "]]>");
    if (!close)
        return premature();
    m_decodedText.clear();
    for (const char *c = start; c < close;) {
        if (classOf(*c) & PlainInCData) {
            m_decodedText += *c++;
        } else if (*c == '\r') {
            m_decodedText += '\n';
            c += c + 1 < close && c[1] == '\n' ? 2 : 1;
        } else {
            // Bounded by close, so a sequence cut short by "]]>" is refused instead of reading
            // into the end mark.
            const int length = static_cast<unsigned char>(*c) >= 0x80 ? utf8Length(c, close) : 0;
            if (length == 0)
                return fail(QStringLiteral("Invalid character in CDATA."));
            m_decodedText.append(c, size_t(length));
            c += length;
        }
    }
    consumeTo(close + 3);
    m_text = m_decodedText;
    m_whitespace = false;
    return Characters;
}

bool XmlPullReader::readDeclaration(std::string_view content)
{
    // version="1.n" [encoding="name"] [standalone="yes|no"], in this order, each after white
    // space, none twice; only UTF-8 is read.
    static constexpr std::string_view kPseudoAttributes[] = {"version", "encoding", "standalone"};
    const char *p = content.data();
    const char *end = p + content.size();
    size_t allowedFrom = 0;
    bool version = false;
    const auto malformed = [this] {
        fail(QStringLiteral("Invalid XML declaration."));
        return false;
    };
    for (;;) {
        const char *before = p;
        p = skipBlanks(p, end);
        if (p == end)
            break;
        // If no blank was skipped, p still equals before and the attribute counts as malformed;
        // this also demands white space right after "<?xml".
        const char *nameEnd = p == before ? nullptr : scanName(p, end);
        if (!nameEnd)
            return malformed();
        const std::string_view name(p, size_t(nameEnd - p));
        p = skipBlanks(nameEnd, end);
        if (p == end || *p != '=')
            return malformed();
        p = skipBlanks(p + 1, end);
        if (p == end || (*p != '"' && *p != '\''))
            return malformed();
        const void *close = std::memchr(p + 1, *p, size_t(end - p - 1));
        if (!close)
            return malformed();
        const std::string_view value(p + 1, size_t(static_cast<const char *>(close) - p - 1));
        p = static_cast<const char *>(close) + 1;
        size_t which = 0;
        while (which < std::size(kPseudoAttributes) && kPseudoAttributes[which] != name)
            ++which;
        // The index in the list enforces the order: after version (0) allowedFrom is 1, after
        // standalone (2) it is 3, so an encoding (1) following standalone is refused, as is a
        // second version.
        if (which == std::size(kPseudoAttributes) || which < allowedFrom)
            return malformed(); // unknown, repeated or out of order
        allowedFrom = which + 1;
        if (which == 0) {
            if (!isVersionNumber(value)) {
                fail(QStringLiteral("Unsupported XML version."));
                return false;
            }
            version = true;
        } else if (which == 1) {
            if (!isEncodingName(value)) {
                fail(QStringLiteral("%1 is an invalid encoding name.").arg(toQString(value)));
                return false;
            }
            std::string lower(value);
            for (char &c : lower)
                c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (lower != "utf-8" && lower != "utf8") {
                fail(QStringLiteral("Only UTF-8 is read, not %1.").arg(toQString(value)));
                return false;
            }
        } else if (value != "yes" && value != "no") {
            fail(QStringLiteral("Standalone accepts only yes or no."));
            return false;
        }
    }
    // The version is mandatory: "<?xml?>" or a declaration with just an encoding ends up here and
    // fails.
    return version ? true : malformed();
}

// False means "let decode() look", not "wrong": a reference or '\r' lands there too, and decode()
// finds the exact error if there is one. whitespace is written only when the result is true.
bool XmlPullReader::plain(const char *p, const char *end, bool attribute, bool *whitespace) const
{
    const unsigned char wanted = attribute ? PlainInAttribute : PlainInText;
    bool blank = true;
    while (p < end) {
        const unsigned char c = classOf(*p);
        if (c & wanted) {
            blank = blank && (c & Blank);
            ++p;
            continue;
        }
        if (static_cast<unsigned char>(*p) >= 0x80) {
            const int length = utf8Length(p, end);
            if (length == 0)
                return false;
            blank = false;
            p += length;
            continue;
        }
        // Only texts get here with ']', as it is plain in attribute values. A lone one is kept;
        // "]]>" goes to decode() to be refused.
        if (*p == ']' && !startsWith(p, end, "]]>")) {
            blank = false;
            ++p;
            continue;
        }
        return false;
    }
    *whitespace = blank;
    return true;
}

// The output of a reference is not scanned again, so "&amp;lt;" yields the four characters "&lt;",
// and "&#10;" in an attribute value remains a real line feed. On failure out may already hold part
// of the value, so callers must fail the document.
bool XmlPullReader::decode(const char *p, const char *end, bool attribute, std::string &out)
{
    const unsigned char wanted = attribute ? PlainInAttribute : PlainInText;
    while (p < end) {
        const char c = *p;
        if (classOf(c) & wanted) {
            out += c;
            ++p;
        } else if (c == '&') {
            // The search for ';' covers 12 bytes, enough for the longest reference
            // resolveReference() takes: '&', "#x", eight digits and ';'. It also keeps a stray '&'
            // from scanning a long text.
            const char *semicolon = static_cast<const char *>(std::memchr(p, ';', size_t(qMin<long>(end - p, 12))));
            uint code = 0;
            if (!semicolon || !resolveReference(std::string_view(p + 1, size_t(semicolon - p - 1)), &code)) {
                m_errorString = QStringLiteral("Undeclared entity or invalid character reference.");
                return false;
            }
            appendUtf8(code, out);
            p = semicolon + 1;
        } else if (c == '\r') {
            out += attribute ? ' ' : '\n';
            // "\r\n" is one line end and gives one character, a blank in an attribute value and
            // '\n' in a text.
            p += p + 1 < end && p[1] == '\n' ? 2 : 1;
        } else if (attribute && (c == '\t' || c == '\n')) {
            out += ' ';
            ++p;
        } else if (c == ']' && !startsWith(p, end, "]]>")) {
            out += c;
            ++p;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const int length = utf8Length(p, end);
            if (length == 0) {
                m_errorString = QStringLiteral("Encountered incorrectly encoded content.");
                return false;
            }
            out.append(p, size_t(length));
            p += length;
        } else {
            // What is left is ']' starting "]]>" in a text, a control byte, or '<' in an attribute
            // value.
            m_errorString = c == ']' ? QStringLiteral("Sequence ']]>' not allowed in content.")
                                     : QStringLiteral("Invalid XML character.");
            return false;
        }
    }
    return true;
}

}
