// Paths that are never synchronised: editor and download temporaries, database journals,
// thumbnail caches, desktop.ini files, the client's own partial downloads and shared-folder
// dotfiles, other systems' metadata, paths with a trailing space and system items (FIFOs,
// sockets, devices). Fixed by built-in wildcard patterns, matched without regard to case.
#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace PSync {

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
    bool isExplicitlyListed(const QString &path) const;

private:
    void loadDefaults();

    QSet<QString> m_explicit;
    // Each table compiled into one alternation, so a path costs two matches.
    QRegularExpression m_namePatterns;
    QRegularExpression m_pathPatterns;
};

// A wildcard pattern ("*" any run of characters, "/" included; "?" one character; "[...]"
// a set) as a regular expression for the whole subject.
QString wildcardToRegularExpression(const QString &pattern);

}
