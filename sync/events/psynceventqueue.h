// The sync event queue on the sync thread: runs one sync event at a time, in the order they
// were added, stamping each. It owns the events that wait and run; a completed event is handed
// over by eventFinished (deleted later when nobody listens). working(true) announces an added
// event other than an empty one, working(false) a queue that ran dry.
//
// After a completion the queue starts the next waiting event itself, unless its owner takes
// that decision (setStartsNextEvent(false), the sync controller): then only addEvent and
// startNextEvent start one.
//
// The first setContext makes the folder cache (loading the sync database's folder rows) and the
// path-state watcher (with the shell accessor given before, and the folder cache), and every
// setContext hands the shared-folder manager the database and the cache. The watcher and the
// cache are children of the queue.
#pragma once

#include "pabstractevent.h"

#include "psyncstate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

namespace PShellAPI {
class PShellAccessor;
}

namespace PSync {

class PIgnoreList;
class PSyncFolderCache;
class PSyncFolder;
class PEmptyEvent;
class PUploadEvent;
class PPathBlackList;
class PSyncPathWatcher;
class SharedFolderManager;

class PSyncEventQueue : public QObject
{
    Q_OBJECT
public:
    explicit PSyncEventQueue(qint64 stampSeed = 0, QObject *parent = nullptr);
    ~PSyncEventQueue() override;

    void setShellAccessor(PShellAPI::PShellAccessor *accessor);
    // The request client is a borrowed QObject reached by queued calls; the ignore list (a
    // PIgnoreList on the sync thread, or null) is borrowed by the folder cache.
    void setContext(PDao::PSyncDatabase *db, QObject *requests, PPathBlackList *blackList, QObject *ignoreList,
                    const SyncRootPaths &roots, SharedFolderManager *shares);

    void setStartsNextEvent(bool starts) { m_startsNext = starts; }

    // Takes ownership; answers true.
    bool addEvent(PAbstractEvent *event);
    bool isRunning() const { return m_current != nullptr; }
    bool hasQueuedEvents() const { return !m_queue.isEmpty(); }
    PAbstractEvent *currentEvent() const { return m_current; }
    QList<PAbstractEvent *> queuedEvents() const { return m_queue; }
    void startNextEvent();
    // True at once, changing nothing, while the account is locked; otherwise drops every
    // waiting event, asks the running one to abort and answers false.
    bool stop();
    // Drops every waiting event and queues a confirm event for the uuid.
    void clearAndConfirm(const QUuid &uuid);

    PEmptyEvent *queuedEmptyEvent() const;
    // The first waiting upload event, or null.
    PUploadEvent *queuedUploadEvent() const;
    PAbstractEvent *lastQueuedEvent() const { return m_queue.isEmpty() ? nullptr : m_queue.last(); }
    bool lastQueuedIsDownload() const;
    bool confirmPending() const;
    bool runningEventCoversPath(const QString &path) const;
    bool moveEventCoversPath(const QString &path) const;
    // The running download or restore event and every waiting download event drop their
    // items at or below the local path; true when any held such items.
    bool downloadEventsCover(const QString &localPath);
    // A local delete of the path is the echo of a remote delete: a running delete-path or
    // confirm event, or one of the recent remote deletes.
    bool isPathRemotelyDeleted(const QString &localPath) const;
    // The folder cache holds the folder, or took it now (the local root as the root row).
    bool ensureFolder(const PSyncFolder &folder);
    // Every folder state the cache holds is written.
    bool saveFolderStates();

    PSyncFolderCache *folderCache() const { return m_folderCache; }
    PSyncPathWatcher *pathWatcher() const { return m_watcher; }
    QString toLocalPath(const QString &remotePath) const { return m_roots.mapPathBetweenRoots(remotePath); }

signals:
    void eventFinished(PSync::PAbstractEvent *event);
    void working(bool working);

private slots:
    void currentCompleted();

private:
    // How many local paths of completed remote deletes are remembered for their echoes.
    static constexpr int kRecentDeletes = 100;

    static bool isMove(const PAbstractEvent *event);
    QString deletedLocalPath(const PAbstractEvent *event) const;

    qint64 m_nextStamp;
    QList<PAbstractEvent *> m_queue;
    PAbstractEvent *m_current = nullptr;
    PEventContext m_context;
    SyncRootPaths m_roots;
    QPointer<PShellAPI::PShellAccessor> m_accessor;
    PSyncFolderCache *m_folderCache = nullptr;
    PSyncPathWatcher *m_watcher = nullptr;
    bool m_startsNext = true;
    QStringList m_recentDeletes;
};

}

Q_DECLARE_METATYPE(PSync::PAbstractEvent *)
