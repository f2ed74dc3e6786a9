// What the main program last said about the folders it serves: the synced roots and the
// shared folders. The link worker replaces both tables whole from its own thread; the
// overlay questions and the context menu read them from Explorer's threads without waiting.
// Paths are kept in the policy's form (see PAreaPathPolicy).
//
// One process-wide object (instance(), never destroyed); tests make their own. Both tables
// are guarded by the area-map mutex, one of the three locks no thread holds two of: the
// log lines are written after it is released.
#pragma once

#include "pareapathpolicy.h"
#include "sharedfolder.h"

#include <QObject>
#include <QSet>
#include <QStringList>

class PAreaMap : public QObject
{
    Q_OBJECT
public:
    explicit PAreaMap(PAreaPathPolicy policy = PAreaPathPolicy::linuxPaths(), QObject *parent = nullptr);

    // The process's map, made on first use (once, also when threads race), this
    // platform's path policy.
    static PAreaMap *instance();

    const PAreaPathPolicy &policy() const { return m_policy; }

    void setRootPaths(const QSet<QString> &roots);
    QSet<QString> rootPaths() const;
    SharedFolderHash sharedFolders() const;

    // Whether the path is a root or lies below one.
    bool isInArea(const QString &path) const;
    // Whether the path equals a root, letter case included.
    bool isRoot(const QString &path) const;
    // Whether the shared-folder table has the path as a key, letter case included.
    bool isSharedFolder(const QString &path) const;
    // Appends the path of every shared folder below `path` (the folder itself does not
    // count) and answers whether the list is non-empty.
    bool sharedFoldersBelow(const QString &path, QStringList &list) const;

public slots:
    void setSharedFolders(SharedFolderHash folders);

private:
    QString below(const QString &folder) const;

    const PAreaPathPolicy m_policy;
    QSet<QString> m_roots;
    SharedFolderHash m_sharedFolders;
};
