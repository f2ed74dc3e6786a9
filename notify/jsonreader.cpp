/*
 * Turns JSON text into Qt values in two ways that share one scanner. parseJson builds nested maps
 * and lists by recursion: readValue looks at the next token and hands over to the reader for that
 * kind, which comes back to readValue for what it contains. JsonMembers::read fills one flat list
 * instead, where a member names its parent object by number, and JsonObjectRef searches that list
 * and makes QVariants on demand. The list holds views into the text, so the text must stay alive
 * and unchanged as long as lookups are made.
 */
#include "jsonreader.h"

#include <QVariantList>

namespace PNote {

namespace {

// TokenNone stands both for the end of the text and for a character that starts no token; the
// callers treat the two alike, as a failure.
enum JsonToken {
    TokenNone = 0,
    TokenObjectOpen = 1,
    TokenObjectClose = 2,
    TokenArrayOpen = 3,
    TokenArrayClose = 4,
    TokenColon = 5,
    TokenComma = 6,
    TokenString = 7,
    TokenNumber = 8,
    TokenTrue = 9,
    TokenFalse = 10,
    TokenNull = 11,
};

}

// The reader keeps no position of its own. The reading methods take the index by reference and, on
// success, leave it just behind what they read; after a failure its place means nothing and the
// parse is given up.
class JsonTextReader
{
public:
    explicit JsonTextReader(const QString &text)
        : m_text(text)
        , m_data(text.constData())
        , m_size(text.size())
    {
    }

    QVariant readValue(int &index, bool &ok, int depth);
    // An object after its opening brace into `members` as object `id`; false for any text
    // that JsonMembers leaves to readObject.
    bool readMembers(int &index, int depth, int id, JsonMembers &members);
    // The index is taken by value, so nextToken moves only the copy and the token is still there
    // to be read.
    JsonToken lookAhead(int index) const { return nextToken(index); }

private:
    void skipWhiteSpace(int &index) const;
    JsonToken nextToken(int &index) const;
    // The entries of an object or array after its opening bracket, up to and with `close`:
    // commas between them are optional and may repeat. `entry` reads one entry (a member
    // from its key on) and returns false when that fails; so does this, also at the end of
    // the text.
    template <class ReadEntry>
    bool forEachEntry(int &index, JsonToken close, ReadEntry entry);
    bool matches(int index, const char *word, int length) const;
    QVariant readObject(int &index, bool &ok, int depth);
    QVariant readArray(int &index, bool &ok, int depth);
    QVariant readString(int &index, bool &ok);
    // The end of the run of string characters from index: the next quotation mark or
    // backslash, or the end of the text.
    int runEnd(int index) const;
    QVariant readNumber(int &index) const;

    // Both a reference and a raw pointer into the same text are held, so the string must outlive
    // the reader and must not be modified meanwhile.
    const QString &m_text;
    const QChar *m_data;
    const int m_size;
};

inline void JsonTextReader::skipWhiteSpace(int &index) const
{
    while (index < m_size) {
        const ushort c = m_data[index].unicode();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++index;
    }
}

// The length is checked first, so a word cut off by the end of the text is a mismatch and not a
// read past the end.
bool JsonTextReader::matches(int index, const char *word, int length) const
{
    if (m_size - index < length)
        return false;
    for (int i = 0; i < length; ++i) {
        if (m_data[index + i].unicode() != ushort(word[i]))
            return false;
    }
    return true;
}

// Moves the index past white space and the token. For a string or a number only the first
// character is passed, which is why readValue looks ahead and lets readString and readNumber start
// from the token itself.
inline JsonToken JsonTextReader::nextToken(int &index) const
{
    skipWhiteSpace(index);
    if (index >= m_size)
        return TokenNone;
    const ushort c = m_data[index].unicode();
    ++index;
    switch (c) {
    case '{': return TokenObjectOpen;
    case '}': return TokenObjectClose;
    case '[': return TokenArrayOpen;
    case ']': return TokenArrayClose;
    case ':': return TokenColon;
    case ',': return TokenComma;
    case '"': return TokenString;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return TokenNumber;
    default:
        break;
    }
    // Step back to the first letter, since the words are compared from their start. If none
    // matches, the index stays on the unknown character.
    --index;
    if (matches(index, "true", 4)) {
        index += 4;
        return TokenTrue;
    }
    if (matches(index, "false", 5)) {
        index += 5;
        return TokenFalse;
    }
    if (matches(index, "null", 4)) {
        index += 4;
        return TokenNull;
    }
    return TokenNone;
}

// Sets ok only on failure, so the caller must start with it true. The flag is also what tells a
// JSON null from an error, as both return an invalid QVariant.
QVariant JsonTextReader::readValue(int &index, bool &ok, int depth)
{
    switch (lookAhead(index)) {
    case TokenObjectOpen:
        return readObject(index, ok, depth + 1);
    case TokenArrayOpen:
        return readArray(index, ok, depth + 1);
    case TokenString:
        return readString(index, ok);
    case TokenNumber:
        return readNumber(index);
    case TokenTrue:
        nextToken(index);
        return QVariant(true);
    case TokenFalse:
        nextToken(index);
        return QVariant(false);
    case TokenNull:
        nextToken(index);
        return QVariant();
    default:
        break;
    }
    // Here the text ended, or a closing bracket, colon, comma or unknown character stood where a
    // value was expected.
    ok = false;
    return QVariant();
}

// The entry callback finds its first token still unread. It has to move the index forward or
// return false; otherwise the loop would see the same token again and never end.
template <class ReadEntry>
bool JsonTextReader::forEachEntry(int &index, JsonToken close, ReadEntry entry)
{
    for (;;) {
        const JsonToken token = lookAhead(index);
        if (token == TokenNone)
            return false;
        if (token == TokenComma) {
            nextToken(index);
            continue;
        }
        if (token == close) {
            nextToken(index);
            return true;
        }
        if (!entry(token))
            return false;
    }
}

QVariant JsonTextReader::readObject(int &index, bool &ok, int depth)
{
    QVariantMap map;
    // parseJson starts at depth 0 and readValue adds one per bracket, so 64 nested levels are read
    // and the 65th fails.
    if (depth > kMaxJsonDepth) {
        ok = false;
        return QVariantMap();
    }
    nextToken(index);
    const bool read = forEachEntry(index, TokenObjectClose, [&](JsonToken) {
        const QString key = readString(index, ok).toString();
        if (!ok)
            return false;
        if (nextToken(index) != TokenColon)
            return false;
        const QVariant value = readValue(index, ok, depth);
        if (!ok)
            return false;
        // A repeated key replaces the earlier value: {"a":1,"a":2} gives a map with the single
        // entry 2.
        map.insert(key, value);
        return true;
    });
    if (!read) {
        // A missing colon or an early end of the text stops the loop without touching ok, so the
        // failure is recorded here for both cases. The entries read so far are discarded.
        ok = false;
        return QVariantMap();
    }
    return map;
}

// Nested objects are read by recursion into the same list, told apart by their ids. A false return
// can leave members already appended; JsonMembers::read clears them.
bool JsonTextReader::readMembers(int &index, int depth, int id, JsonMembers &members)
{
    nextToken(index);
    return forEachEntry(index, TokenObjectClose, [&](JsonToken token) {
        // A key is taken as it stands only when it opens with its quotation mark and holds
        // no escape; readString reads the others.
        if (token != TokenString)
            return false;
        skipWhiteSpace(index);
        // In {"id":7} the key's quotation mark is at 1, so start is 2 and end is 4. The key is the
        // view of two characters from 2, and the index goes on at 5, the colon.
        const int start = index + 1;
        const int end = runEnd(start);
        if (end >= m_size || m_data[end].unicode() != '"')
            return false;
        index = end + 1;
        if (nextToken(index) != TokenColon)
            return false;
        JsonMembers::Member member;
        member.key = QStringView(m_data + start, end - start);
        member.parent = id;
        const JsonToken value = lookAhead(index);
        switch (value) {
        case TokenObjectOpen:
            // The outermost object has depth 1, so objects at depths 2 and 3 are taken and a
            // fourth level makes the whole read fail.
            if (depth >= JsonMembers::kMaxDepth)
                return false;
            // Id 0 belongs to the outermost object, so the first nested one gets 1. In
            // {"a":{"b":{"c":1}}} member a has parent 0 and object 1, b has parent 1 and object 2,
            // and c has parent 2.
            member.object = members.m_objects++;
            // Appended before its contents are read, so that the list keeps the order of the text,
            // on which the rule for repeated keys rests.
            members.m_members.append(member);
            return readMembers(index, depth + 1, member.object, members);
        case TokenArrayOpen:
            return false;
        case TokenString: {
            skipWhiteSpace(index);
            const int textStart = index + 1;
            const int textEnd = runEnd(textStart);
            if (textEnd < m_size && m_data[textEnd].unicode() == '"') {
                member.text = QStringView(m_data + textStart, textEnd - textStart);
                member.plain = true;
                index = textEnd + 1;
            } else {
                // The string holds an escape or has no end. The index still stands on the opening
                // quotation mark, so readString can take it from the start and decide which.
                bool ok = true;
                member.value = readString(index, ok);
                if (!ok)
                    return false;
            }
            members.m_members.append(std::move(member));
            return true;
        }
        default: {
            bool ok = true;
            member.value = readValue(index, ok, depth);
            if (!ok)
                return false;
            members.m_members.append(std::move(member));
            return true;
        }
        }
    });
}

// Works like readObject, without keys. A null entry is kept as an invalid QVariant, so [1,null,2]
// gives a list of three.
QVariant JsonTextReader::readArray(int &index, bool &ok, int depth)
{
    QVariantList list;
    if (depth > kMaxJsonDepth) {
        ok = false;
        return QVariantList();
    }
    nextToken(index);
    const bool read = forEachEntry(index, TokenArrayClose, [&](JsonToken) {
        const QVariant value = readValue(index, ok, depth);
        if (!ok)
            return false;
        list.append(value);
        return true;
    });
    if (!read) {
        ok = false;
        return QVariantList();
    }
    return list;
}

int JsonTextReader::runEnd(int index) const
{
    while (index < m_size) {
        const ushort c = m_data[index].unicode();
        if (c == '"' || c == '\\')
            break;
        ++index;
    }
    return index;
}

// Expects the index at the opening quotation mark or at white space before it, and leaves it
// behind the closing one.
QVariant JsonTextReader::readString(int &index, bool &ok)
{
    skipWhiteSpace(index);
    ++index; // the opening quotation mark, passed over unread
    // Most strings hold no escape: taken in one allocation of their own size (an empty one
    // stays the null text, as the appending below gives it).
    const int quote = runEnd(index);
    if (quote < m_size && m_data[quote].unicode() == '"') {
        const QString plain = quote > index ? QString(m_data + index, quote - index) : QString();
        index = quote + 1;
        return QVariant(plain);
    }
    QString s;
    for (;;) {
        // Copy the run up to the next quotation mark or backslash in one piece.
        const int end = runEnd(index);
        if (end > index)
            s.append(m_data + index, end - index);
        index = end;
        // The text ended inside the string, so there is no closing quotation mark to find.
        if (index >= m_size) {
            ok = false;
            return QVariant();
        }
        const ushort c = m_data[index].unicode();
        ++index;
        if (c == '"')
            break;
        // A backslash.
        if (index >= m_size) {
            ok = false;
            return QVariant();
        }
        const ushort e = m_data[index].unicode();
        ++index;
        switch (e) {
        case '"': s.append(QLatin1Char('"')); break;
        case '\\': s.append(QLatin1Char('\\')); break;
        case '/': s.append(QLatin1Char('/')); break;
        case 'b': s.append(QChar(0x08)); break;
        case 'f': s.append(QChar(0x0c)); break;
        case 'n': s.append(QChar(0x0a)); break;
        case 'r': s.append(QChar(0x0d)); break;
        case 't': s.append(QChar(0x09)); break;
        case 'u': {
            // All four digits must lie within the text; a shorter rest fails the string.
            if (m_size - index < 4) {
                ok = false;
                return QVariant();
            }
            bool hexOk = false;
            const int code = m_text.midRef(index, 4).toInt(&hexOk, 16);
            // One escape gives one UTF-16 unit, so a character beyond the basic plane comes as two
            // escapes whose units form the pair side by side. Four characters that are no
            // hexadecimal number become a null character and do not fail the string.
            s.append(QChar(ushort(hexOk ? code : 0)));
            index += 4;
            break;
        }
        default:
            break; // dropped together with its backslash
        }
    }
    return QVariant(s);
}

// There is no failure flag: readValue calls this after seeing a digit or a minus sign, and the run
// of number characters is taken whole, whatever its form.
QVariant JsonTextReader::readNumber(int &index) const
{
    skipWhiteSpace(index);
    const int start = index;
    while (index < m_size) {
        const ushort c = m_data[index].unicode();
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            break;
        ++index;
    }
    // Plain integers, nearly every number of the server, are read here: QString's
    // conversions go through the locale and cost more than the rest of a message. Up to 18
    // digits (19 unsigned) no value overflows, so the result is the conversions' own.
    const bool negative = index > start && m_data[start].unicode() == '-';
    const int digits = index - start - (negative ? 1 : 0);
    if (digits > 0 && digits <= (negative ? 18 : 19)) {
        quint64 value = 0;
        int i = start + (negative ? 1 : 0);
        for (; i < index; ++i) {
            const ushort c = m_data[i].unicode();
            if (c < '0' || c > '9')
                break;
            value = value * 10 + (c - '0');
        }
        // The loop reached the end only if it met nothing but digits. For -42 there are two
        // digits, value becomes 42 and the result is the qlonglong -42; 42 gives a qulonglong. For
        // 1.5 the loop stops at the point and the conversions below take over.
        if (i == index)
            return negative ? QVariant(-qlonglong(value)) : QVariant(qulonglong(value));
    }
    const QStringRef number = m_text.midRef(start, index - start);
    // The decimal point alone selects double; without it the sign selects between signed and
    // unsigned.
    if (number.contains(QLatin1Char('.')))
        return QVariant(number.toDouble());
    if (number.startsWith(QLatin1Char('-')))
        return QVariant(number.toLongLong(nullptr, 10));
    return QVariant(number.toULongLong(nullptr, 10));
}

// Reads one value from the start of the text; whatever follows that value is not looked at.
QVariant parseJson(const QString &text, bool &ok)
{
    ok = true;
    // A null text is no failure: ok stays true and the value is invalid, just as for the text
    // null.
    if (text.isNull())
        return QVariant();
    const QString copy = text;
    JsonTextReader reader(copy);
    int index = 0;
    return reader.readValue(index, ok, 0);
}

// Goes through the entries one by one, because the map's own lookup distinguishes case.
bool containsKeyIgnoringCase(const QString &key, const QVariantMap &map)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (QString::compare(it.key(), key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// May be called again on the same object. That empties the list first, so pointers from find() and
// views from an earlier read no longer hold.
bool JsonMembers::read(const QString &text)
{
    m_members.clear();
    m_objects = 0;
    JsonTextReader reader(text);
    int index = 0;
    if (reader.lookAhead(index) != TokenObjectOpen)
        return false;
    // The outermost object takes id 0 before readMembers hands out the next ones.
    m_objects = 1;
    if (reader.readMembers(index, 1, 0, *this))
        return true;
    // With no objects counted, root() gives the empty object, so lookups after a failed read find
    // nothing instead of half a message.
    m_members.clear();
    m_objects = 0;
    return false;
}

// The returned pointer leads into the list and holds until the next read().
const JsonMembers::Member *JsonObjectRef::last(const QString &key) const
{
    if (m_id < 0)
        return nullptr;
    // Keys are a few letters: compared here rather than by a call per member.
    const QChar *wanted = key.constData();
    const int size = key.size();
    const JsonMembers::Member *members = m_members->m_members.constData();
    // Searched from the back, so that of several members with the same key the last one in the
    // text is found. Members of other objects lie in between and are skipped by their parent id.
    for (int i = m_members->m_members.size() - 1; i >= 0; --i) {
        const JsonMembers::Member &member = members[i];
        if (member.parent != m_id || member.key.size() != size)
            continue;
        const QChar *at = member.key.data();
        int c = 0;
        while (c < size && at[c] == wanted[c])
            ++c;
        if (c == size)
            return &member;
    }
    return nullptr;
}

// Makes the QVariant on the first request and keeps it in the member, so later calls return the
// same object.
const QVariant &JsonObjectRef::valueOf(const JsonMembers *members, const JsonMembers::Member &member)
{
    // An invalid value means either not made yet or a JSON null. A null is neither plain nor an
    // object, so it passes both tests below and stays invalid.
    if (!member.value.isValid()) {
        // An empty string is the null text, as readString gives it.
        if (member.plain)
            member.value = member.text.isEmpty() ? QString() : member.text.toString();
        else if (member.object >= 0)
            member.value = JsonObjectRef(members, member.object).toMap();
    }
    return member.value;
}

const QVariant *JsonObjectRef::find(const QString &key) const
{
    const JsonMembers::Member *member = last(key);
    return member ? &valueOf(m_members, *member) : nullptr;
}

// A plain string is shown without making its QVariant. In the other case the view points into
// held, so the caller must keep held unchanged while it uses the view.
bool JsonObjectRef::textOf(const QString &key, QString &held, QStringView &view) const
{
    const JsonMembers::Member *member = last(key);
    if (!member)
        return false;
    if (member->plain) {
        view = member->text;
    } else {
        held = valueOf(m_members, *member).toString();
        view = held;
    }
    return true;
}

QVariant JsonObjectRef::value(const QString &key) const
{
    const QVariant *found = find(key);
    return found ? *found : QVariant();
}

// An absent key and a value that is no object both give id -1, whose lookups find nothing, so
// calls can be chained without a test in between.
JsonObjectRef JsonObjectRef::object(const QString &key) const
{
    const JsonMembers::Member *member = last(key);
    return JsonObjectRef(m_members, member ? member->object : -1);
}

bool JsonObjectRef::hasObject(const QString &key) const
{
    const JsonMembers::Member *member = last(key);
    return member && member->object >= 0;
}

bool JsonObjectRef::containsKeyIgnoringCase(const QString &key) const
{
    if (m_id < 0)
        return false;
    for (const JsonMembers::Member &member : m_members->m_members) {
        if (member.parent == m_id && member.key.compare(QStringView(key), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Inserts in the order of the text, so a later duplicate replaces an earlier one, in agreement
// with last(). Nested objects become maps through valueOf, which calls back here.
QVariantMap JsonObjectRef::toMap() const
{
    QVariantMap map;
    if (m_id < 0)
        return map;
    for (const JsonMembers::Member &member : m_members->m_members) {
        if (member.parent != m_id)
            continue;
        map.insert(member.key.toString(), valueOf(m_members, member));
    }
    return map;
}

}
