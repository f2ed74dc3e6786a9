// Paths that are never synchronised: editor and download temporaries, database journals,
// thumbnail caches, desktop.ini files, the client's own partial downloads and shared-folder
// dotfiles, other systems' metadata, paths with a trailing space and system items (FIFOs,
// sockets, devices). Fixed by built-in wildcard patterns, matched without regard to case.
#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QVector>

namespace PSync {

// One wildcard pattern, matched without regard to case against a whole subject. Every
// pattern is asked of every listed and every changed path, so the common forms ("name",
// "prefix*", "*suffix", "*part*") are plain comparisons; anything else is a regular
// expression.
class WildcardMatcher
{
public:
    explicit WildcardMatcher(const QString &pattern);

    bool isValid() const { return m_kind != Kind::Expression || m_expression.isValid(); }
    QString errorString() const { return m_expression.errorString(); }
    bool matches(QStringRef subject) const;

private:
    enum class Kind { Exact, Prefix, Suffix, Contains, Expression };
    Kind m_kind = Kind::Expression;
    QString m_text;
    Qt::CaseSensitivity m_case = Qt::CaseInsensitive;
    QRegularExpression m_expression;
};

class PPathBlackList : public QObject
{
    Q_OBJECT

public:
    explicit PPathBlackList(QObject *parent = nullptr);

    // The one list the sync listing parser asks; matching is safe from any thread.
    static PPathBlackList *instance();

    // The explicit set, then the name against the name patterns, then the whole path
    // against the path patterns, then whether a system item (a FIFO, socket or device)
    // exists at the path, so such an item is black-listed only while it exists. Safe from
    // several threads at once.
    bool isBlacklisted(const QString &path) const;
    // The same for a path the caller has just seen to be a regular file: the system-item
    // test (one more stat) is left out.
    bool isBlacklistedRegularFile(const QString &path) const;
    bool isExplicitlyListed(const QString &path) const;

private:
    void loadDefaults();

    QSet<QString> m_explicit;
    QVector<WildcardMatcher> m_nameMatchers;
    QVector<WildcardMatcher> m_pathMatchers;
};

// A wildcard pattern ("*" any run of characters, "/" included; "?" one character; "[...]"
// a set) as a regular expression for the whole subject.
QString wildcardToRegularExpression(const QString &pattern);

}
