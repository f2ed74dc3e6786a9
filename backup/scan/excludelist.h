// The exclusion rules of backup paths: the rules stored in the backup database (system folders
// and the folders the user excluded), built-in patterns for temporary and system files, the
// program's own data folder, the sync folder and the trash.
//
// There is no shared instance: each component that scans, watches, queues, shows or deletes
// backup paths owns one under its owner name ("pftp", "ScanManager", "uploadqueue",
// "filewatcher", "MPM") and uses it on its own thread only (it takes no lock). The instance
// reads the stored rules once, then follows the database's confirmed changes
// (excludesUpdatedAndConfirmed, always queued) and the settings' sync folder location.
//
// Patterns are compiled once per instance: wildcards in which "*" also matches "/" (asked of
// every listed file, so their common forms are plain comparisons), and greedy regular
// expressions for the stored name rules, all without regard to case.
#pragma once

#include "ppathblacklist.h"

#include <QObject>
#include <QRegExp>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class PNFL;

class excludeList : public QObject
{
    Q_OBJECT

public:
    explicit excludeList(const QString &ownerName, QObject *parent = nullptr);

    // A full path, folder or file. Drops empty absolute entries as it meets them.
    bool isExcluded(const QString &path);
    // A folder about to be walked: as isExcluded, without the test of lying below an
    // absolute entry (the walk never enters an excluded folder).
    bool isExcludedFolder(const QString &path) const;
    // A file row, by its name and its folder path.
    bool isExcludedFile(const PNFL &file) const;
    bool isExcludedFile(const QString &folder, const QString &name) const;

    QString ownerName() const { return m_ownerName; }
    QString syncFolderLocation() const { return m_syncFolderLocation; }
    QStringList absolutePaths() const { return m_absolutePaths; }
    QStringList pathWildcards() const { return m_pathWildcards; }
    QStringList nameRegexps() const { return m_nameRegexps; }
    QStringList nameWildcards() const { return m_nameWildcards; }
    // The trash folders ruled out besides the stored rules: the user's own, and the names of
    // the per-user and shared trash folders at the root of a mounted file system.
    QString userTrashFolder() const { return m_userTrash; }
    QStringList mountTrashNames() const { return m_mountTrashNames; }

signals:
    // Every path added to or removed from the absolute entries by one change.
    void updated(const QStringList &paths);
    void updated(const QStringList &added, const QStringList &removed);

public slots:
    void syncFolderLocationSet(const QString &location);
    // A confirmed change of the stored list.
    void excludesUpdated(const QStringList &newE, const QStringList &oldE);

private:
    struct Pattern
    {
        QString text;
        QRegExp rx;
    };

    bool inSyncFolder(const QString &path) const;
    bool inTrash(const QString &path) const;
    bool matchesPathWildcard(const QString &path) const;
    void rebuildEntryForms();
    static QVector<Pattern> compile(const QStringList &patterns);
    static QVector<PSync::WildcardMatcher> compileWildcards(const QStringList &patterns);

    QString m_syncFolderLocation;
    QStringList m_absolutePaths;
    QSet<QString> m_absoluteSet;
    QStringList m_pathWildcards;
    QStringList m_nameRegexps;
    QStringList m_nameWildcards;
    QString m_ownerName;

    // The absolute entries as their components joined by "/" (no empty component), for the
    // component test of files; entries without any component are left out.
    QStringList m_entryComponents;
    QString m_userTrash;
    QStringList m_mountTrashNames;
    QVector<PSync::WildcardMatcher> m_pathWildcardRx;
    QVector<Pattern> m_nameRegexpRx;
    QVector<PSync::WildcardMatcher> m_nameWildcardRx;
};

// The one-time clean-up of stored exclusions after an update of the built-in ones: drops the
// rows of the system folders and every row that is not an absolute path (but "__MACOSX"),
// then writes the built-in rows again.
void upgradeExclusions();
