/*
 * Decides from a path's text, and last from the disk, whether it is left out of synchronisation.
 * Construction compiles two pattern lists into matchers; a query then tries the cheap tests first:
 * a set lookup, the last path component against one list, the whole path against the other. The
 * queries only read these members, so they need no lock among themselves.
 */
#include "ppathblacklist.h"

#include "plog.h"
#include "syncfilesystem.h"

#include <algorithm>


namespace PSync {

namespace {

auto *blackListLog = plog::logger("PPBL");

// Matched against the last path component only: "~*" catches "/a/~x" but not "/~a/x".
const char *const kNamePatterns[] = {
    "Thumb32Segment.data", "Thumb64Segment.data", "ThumbJPGSegment.data", "~*", "*.~*", "*.tmp", "*-journal",
    ".DS_Store", ".localized", ".crdownload", "thumbs.db", "*.part", "*.crdownload", "*.peltosky",
    "*.peltoskydownload",
};

const char *const kPathPatterns[] = {
    "*/.git/index.lock", "*Icon\r", "* /*", "* ", "*desktop.ini",
};

template <size_t N>
QVector<WildcardMatcher> compile(const char *const (&patterns)[N], bool namePatterns)
{
    QVector<WildcardMatcher> matchers;
    for (const char *pattern : patterns) {
        WildcardMatcher matcher(QString::fromLatin1(pattern));
        if (!matcher.isValid()) {
            if (namePatterns)
                blackListLog->trace("Could not add invalid regexp %1", matcher.errorString());
            else
                blackListLog->error("Could not add invalid regexp %1", matcher.errorString());
            // One bad pattern is left out and the rest of the list still works.
            continue;
        }
        matchers.append(matcher);
    }
    return matchers;
}

// False when two characters already differ as ASCII letters; true where the full comparison
// must decide (any character beyond ASCII can fold onto an ASCII one). Most subjects end in
// another letter than a suffix pattern, so this saves the full comparison of almost all.
inline bool mayEqualIgnoringCase(QChar subject, QChar pattern)
{
    const ushort a = subject.unicode();
    const ushort b = pattern.unicode();
    // The Kelvin sign U+212A, for example, folds to "k", so it may not be ruled out here.
    if (a >= 0x80 || b >= 0x80)
        return true;
    const auto lower = [](ushort c) { return c >= 'A' && c <= 'Z' ? ushort(c + ('a' - 'A')) : c; };
    return lower(a) == lower(b);
}

template <typename Matchers>
bool anyMatches(const Matchers &matchers, QStringRef subject)
{
    for (const WildcardMatcher &matcher : matchers) {
        if (matcher.matches(subject))
            return true;
    }
    return false;
}

}

WildcardMatcher::WildcardMatcher(const QString &pattern)
{
    const bool plain = !pattern.contains(QLatin1Char('?')) && !pattern.contains(QLatin1Char('['));
    const bool leading = pattern.startsWith(QLatin1Char('*'));
    // The size test keeps a lone "*" from counting as both leading and trailing, which would make
    // the middle's length negative. It becomes a suffix of no characters, which every non-empty
    // subject ends with.
    const bool trailing = pattern.size() > 1 && pattern.endsWith(QLatin1Char('*'));
    // "*.~*" has 4 characters, so this takes 4 - 1 - 1 = 2 from position 1, ".~", and the kind is
    // Contains; "*.tmp" gives ".tmp" and Suffix.
    const QString middle = pattern.mid(leading ? 1 : 0, pattern.size() - (leading ? 1 : 0) - (trailing ? 1 : 0));
    if (plain && !middle.contains(QLatin1Char('*'))) {
        m_text = middle;
        // A text whose characters have no other case (digits, punctuation) compares exactly,
        // and much faster; some that are not letters have case too (circled and Roman
        // numeral letters), so the test is the case mapping, not the letter class.
        m_case = std::any_of(middle.cbegin(), middle.cend(),
                             [](QChar c) { return c.toCaseFolded() != c || c.toUpper() != c || c.toLower() != c; })
                     ? Qt::CaseInsensitive
                     : Qt::CaseSensitive;
        m_kind = leading ? (trailing ? Kind::Contains : Kind::Suffix) : (trailing ? Kind::Prefix : Kind::Exact);
        return;
    }
    // The anchors force a match of the whole subject, as the plain kinds do. A file name may
    // contain a line break, which "." would not cross without the dot option.
    m_expression = QRegularExpression(QRegularExpression::anchoredPattern(wildcardToRegularExpression(pattern)),
                                      QRegularExpression::CaseInsensitiveOption |
                                          QRegularExpression::DotMatchesEverythingOption);
    m_expression.optimize();
}

bool WildcardMatcher::matches(QStringRef subject) const
{
    const int n = m_text.size();
    switch (m_kind) {
    case Kind::Exact:
        // The n > 0 test guards at(0) when the pattern's text is empty.
        if (subject.size() != n || (n > 0 && !mayEqualIgnoringCase(subject.at(0), m_text.at(0))))
            return false;
        return subject.compare(m_text, m_case) == 0;
    case Kind::Prefix:
        if (subject.size() < n || (n > 0 && !mayEqualIgnoringCase(subject.at(0), m_text.at(0))))
            return false;
        return subject.startsWith(m_text, m_case);
    case Kind::Suffix:
        // Looks at the last character, where paths differ more often than at the slash they start
        // with.
        if (subject.size() < n || (n > 0 && !mayEqualIgnoringCase(subject.at(subject.size() - 1), m_text.at(n - 1))))
            return false;
        return subject.endsWith(m_text, m_case);
    case Kind::Contains:
        return subject.contains(m_text, m_case);
    case Kind::Expression:
        break;
    }
    return m_expression.match(subject).hasMatch();
}

QString wildcardToRegularExpression(const QString &pattern)
{
    QString expression;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            expression += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            expression += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            const int close = pattern.indexOf(QLatin1Char(']'), i + 1);
            // A "[" that is never closed stands for itself: "a[b" becomes "a\[b".
            if (close < 0) {
                expression += QLatin1String("\\[");
                continue;
            }
            QString set = pattern.mid(i + 1, close - i - 1);
            // Wildcards negate a set with "!", regular expressions with "^": "[!0-9]" becomes
            // "[^0-9]".
            if (set.startsWith(QLatin1Char('!')))
                set[0] = QLatin1Char('^');
            // Doubled so that a backslash is a member of the set and does not escape the character
            // after it.
            set.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            expression += QLatin1Char('[') + set + QLatin1Char(']');
            // The loop's own increment then goes on after the closing bracket.
            i = close;
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    return expression;
}

PPathBlackList::PPathBlackList(QObject *parent) : QObject(parent)
{
    loadDefaults();
}

PPathBlackList *PPathBlackList::instance()
{
    // The language runs this initialiser once, even when several threads make the first call
    // together.
    static PPathBlackList *list = new PPathBlackList; // lives until the process ends
    return list;
}

void PPathBlackList::loadDefaults()
{
    m_nameMatchers = compile(kNamePatterns, true);
    m_pathMatchers = compile(kPathPatterns, false);
}

bool PPathBlackList::isBlacklistedRegularFile(const QString &path) const
{
    if (m_explicit.contains(path))
        return true;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // For "/a/b.tmp" the last slash is at 2 and the name is "b.tmp"; a path without a slash is all
    // name.
    const QStringRef name = slash < 0 ? QStringRef(&path) : path.midRef(slash + 1);
    return anyMatches(m_nameMatchers, name) || anyMatches(m_pathMatchers, QStringRef(&path));
}

bool PPathBlackList::isBlacklisted(const QString &path) const
{
    if (isBlacklistedRegularFile(path))
        return true;
    if (isSystemFile(path)) {
        blackListLog->trace("is system %1", path);
        return true;
    }
    return false;
}

bool PPathBlackList::isExplicitlyListed(const QString &path) const
{
    return m_explicit.contains(path);
}

}
