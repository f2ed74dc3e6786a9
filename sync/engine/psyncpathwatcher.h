// The path-state watcher on the sync thread: answers the Explorer link's question which state
// an item of the sync folder shows (Working, Error or Updated; never Invalid), and keeps the
// sets of paths that running sync events work on and that are in error. When a path leaves
// either set, or the folder cache reports a folder's new state, pathStateChanged tells the
// shell accessor to redraw the item.
//
// Created by the sync event queue with its first context, without parent; it borrows the
// sync database and the event queue's folder cache, which live on the same thread. No
// locks: queries come
// queued from the shell link thread and leave by a queued call (PPathStateSource).
//
// State of a path, first test that decides:
//   working set -> Working; error set -> Error; blocked -> Working;
//   folder on disk -> Working unless the cache holds it as Updated;
//   else the file row by the path's key -> Updated for UpdatedFileState, otherwise Working.
#pragma once

#include "ppathstatesource.h"

#include <QHash>
#include <QPointer>

#include <functional>

namespace PDao {
class PSyncDatabase;
}

namespace PSync {

class PSyncFolderCache;

class PSyncPathWatcher : public PPathStateSource
{
    Q_OBJECT
public:
    // Whether the blocked index holds an entry that blocks the path; by default the blocked
    // index's own answer (none before the index is made).
    using BlockedTest = std::function<bool(const QString &path)>;

    PSyncPathWatcher(PDao::PSyncDatabase *db, const QString &context);

    void setFolderCache(PSyncFolderCache *cache);
    void setBlockedTest(BlockedTest test) { m_isBlocked = std::move(test); }
    QString context() const { return m_context; }

    // The answer pathRequest gives, without sending it.
    PShellAPI::Identifier stateOf(const QString &path) const;
    bool isWorking(const QString &path) const { return m_working.contains(path); }
    bool isInError(const QString &path) const { return m_errors.contains(path); }

public slots:
    void addWorkingFile(QString path);
    void removeWorkingFile(QString path);
    void addErrorFile(QString path);
    void removeErrorFile(QString path);
    void pathRequest(QString path) override;
    void folderStateChanged(QString path);

private:
    struct Entry
    {
        QString path;
        int count = 0;
    };
    using PathSet = QHash<QString, Entry>;

    static void add(PathSet &set, const QString &path);
    // True when the path was in the set.
    bool remove(PathSet &set, const QString &path);

    QString m_context;
    PDao::PSyncDatabase *m_db;
    QPointer<PSyncFolderCache> m_cache;
    BlockedTest m_isBlocked;
    PathSet m_working;
    PathSet m_errors;
};

}
