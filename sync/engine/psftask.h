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

namespace PFSEvents {

class PSFTask : public QObject
{
    Q_OBJECT

public:
    PSFTask(const QString &root, int delayMs, QObject *parent = nullptr);

    const QString &root() const { return m_root; }
    // The path lies under the root or the root under the path; a task that answers true
    // stops its timer and will not walk.
    bool covers(const QString &path);

signals:
    void fileAdded(const QString &path);
    void folderAdded(const QString &path);
    void killmenow();

public slots:
    void timeout();

private:
    void walk(const QString &folder);

    QString m_root;
    QTimer m_timer;
};

}
