// The walk of a folder that showed up in the sync folder with content already in it (copied
// or moved in): the system reports the folder but not what was in it before it was watched.
// After its delay the task lists the folder's tree and reports every folder (before its
// content) and every file, depth first. Hidden entries are listed, symbolic links are not.
//
// Made and owned by the change watcher on the watcher thread; it asks to be removed with
// killmenow() just before it walks.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace PFSEvents {

class PSFTask : public QObject
{
    Q_OBJECT

public:
    PSFTask(const QString &root, int delayMs, QObject *parent = nullptr);

    const QString &root() const { return m_root; }
    // The folder (or one above it) was renamed before the walk: it walks the new path.
    void rebase(const QString &root) { m_root = root; }
    // The watcher reported the root folder itself (the walk reports only what is in it).
    bool rootReported() const { return m_rootReported; }
    void setRootReported() { m_rootReported = true; }
    // The path lies under the root or the root under the path; a task that answers true
    // stops its timer and will not walk.
    bool covers(const QString &path);

    // The walk itself, for other callers: `found` gets each folder (before its content) and
    // each file below `folder`, depth first; a folder for which it answers false is not entered.
    static void walkTree(const QString &folder, const std::function<bool(const QString &path, bool isFolder)> &found);

signals:
    void fileAdded(const QString &path);
    void folderAdded(const QString &path);
    void killmenow();

public slots:
    void timeout();

private:
    QString m_root;
    bool m_rootReported = false;
    QTimer m_timer;
};

}
