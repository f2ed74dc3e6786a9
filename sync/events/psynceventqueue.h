// The sync event queue on the sync thread: runs the sync events the controller adds strictly
// one at a time, in the order they were added, and answers what waits or runs so that new
// notifications can join events that already cover them.
//
// addEvent starts an event when none runs; after a completion the queue starts nothing by
// itself: its owner (the sync controller) calls startNextEvent. An event that is not valid or
// not ready is completed unstarted through the same path. eventFinished hands the completed
// event over (the receiver frees it; without a receiver the queue does). working(true) comes
// with every added event but an empty one, working(false) when a completion leaves nothing
// waiting. While an event runs a tick writes "Still working on %1" every 30 s.
//
// The first setContext makes the folder cache (loading the database's folder rows) and the
// path-state watcher (children of the queue); every setContext fills the shared context
// record (eventContext) that the events copy, and hands the shared-folder manager its
// context. Owned by the controller; no locks. Logger "PSEQ".
#pragma once

#include "pabstractevent.h"

#include "psyncstate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace PShellAPI {
class PShellAccessor;
}

namespace PSync {

class PEmptyEvent;
class PEventMaker;
class PIgnoreList;
class PLocalMoveEvent;
class PPathBlackList;
class PSyncFolder;
class PSyncFolderCache;
class PSyncPathWatcher;
class PUploadEvent;
class SharedFolderManager;

class PSyncEventQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWorkingTickMs = 30000;
    // How long the local path of a completed remote delete stands for its local echo.
    static constexpr int kRecentDeleteMs = 1000;
    static constexpr int kReservedEvents = 1000;
    static constexpr qint64 kRenameChainMs = 10000;

    explicit PSyncEventQueue(QObject *parent = nullptr);
    // Drops what still waits or runs.
    ~PSyncEventQueue() override;

    // Tests shorten the tick and the echo window.
    void setIntervals(int workingTickMs, int recentDeleteMs);

    // Before the first setContext: the accessor the path watcher answers through.
    void setShellAccessor(PShellAPI::PShellAccessor *accessor);
    // The upload component's uploader for the events (read at setContext).
    void setUploader(QObject *uploader);
    // What makes events; null for the program's own. Reaches the shared record at once.
    void setEventMaker(std::shared_ptr<const PEventMaker> maker);
    // The download queue of the download events (a test's); null: the process's. Reaches
    // the shared record at once.
    void setDownloadQueue(QObject *downloads);
    // The request client is a borrowed QObject reached by queued calls; the ignore list (a
    // PIgnoreList on the sync thread, or null) is borrowed by the folder cache and the events.
    void setContext(PDao::PSyncDatabase *db, QObject *requests, PPathBlackList *blackList, QObject *ignoreList,
                    const SyncRootPaths &roots, SharedFolderManager *shares);

    // Takes ownership; starts it when none runs; true.
    bool addEvent(PAbstractEvent *event);
    // False when an event runs or none waits.
    bool startNextEvent();
    // Drops every waiting event and asks the running one to abort: false. While the account
    // is locked, true at once, everything kept.
    bool stop();
    // Drops every waiting event and queues a confirm event for the newest uuid among them
    // and the given one.
    void clearAndConfirm(const QUuid &uuid);

    bool isRunning() const { return m_current != nullptr; }
    bool hasQueuedEvents() const { return !m_events.isEmpty(); }
    PAbstractEvent *currentEvent() const { return m_current; }
    QList<PAbstractEvent *> queuedEvents() const { return m_events; }
    // A local folder rename the running event carries to the service: the waiting download
    // events fetch what they hold below it at the new place.
    void rebaseWaitingDownloads(const QString &from, const QString &to);
    bool hasQueuedUpload() const { return m_waitingUploads > 0; }
    PUploadEvent *queuedUploadEvent() const;
    PEmptyEvent *queuedEmptyEvent() const;
    PAbstractEvent *lastQueuedEvent() const { return m_events.isEmpty() ? nullptr : m_events.last(); }
    bool lastQueuedIsDownload() const;
    // False while idle; else whether the running or the first waiting event is a confirm.
    bool confirmPending() const;
    bool runningEventCoversPath(const QString &path) const;
    bool moveEventCoversPath(const QString &path) const;
    // The running download or restore event and every waiting download event drop their
    // items at or below the local path; true when any held such items.
    bool downloadEventsCover(const QString &localPath);
    // A local delete of the path is the echo of a remote delete: the running delete-path or
    // confirm event covers it, or it lies at or below the last remote delete applied.
    bool isPathRemotelyDeleted(const QString &localPath) const;
    // A rename whose new name was gone by the time it was handled (renamed again at once):
    // the next rename from that name continues the chain from its first old name, so that a
    // storm of renames ends as one move of each item. Chains older than kRenameChainMs go.
    void noteVanishedRename(const QString &oldPath, const QString &newPath);
    // The first old name of the chain that ended at the path (the chain goes); the path
    // itself when none did.
    QString takeRenameOrigin(const QString &path);
    // The folder cache holds the folder, or took it now (the local root as the root row);
    // false without a cache or when the row could not be made.
    bool ensureFolder(const PSyncFolder &folder);
    // Every folder state the cache holds is written.
    bool saveFolderStates();

    PSyncFolderCache *folderCache() const { return m_folderCache; }
    PSyncPathWatcher *pathWatcher() const { return m_watcher; }
    QString toLocalPath(const QString &remotePath) const { return m_roots.mapPathBetweenRoots(remotePath); }
    QStringList recentDeletes() const { return m_recentDeletes; }
    bool isStopping() const { return m_stopping; }
    bool isTicking() const { return m_workingTimer.isActive(); }

signals:
    void eventFinished(PSync::PAbstractEvent *event);
    void working(bool working);

public slots:
    void eventCompleted();
    void clearRecentDelete();
    void workingTick();
    void eventStarted();
    void eventAborted();

private:
    void skipEvent(PAbstractEvent *event);
    void dropWaiting();
    void countWaiting(const PAbstractEvent *event, int step);
    bool waitingMoveCovers(const QString &path) const;

    bool m_verbose = false;
    QList<PAbstractEvent *> m_skipped;
    QStringList m_recentDeletes;
    QPointer<PShellAPI::PShellAccessor> m_accessor;
    PAbstractEvent *m_current = nullptr;
    QList<PAbstractEvent *> m_events;
    PSyncPathWatcher *m_watcher = nullptr;
    PSyncFolderCache *m_folderCache = nullptr;
    bool m_stopping = false;
    QTimer m_workingTimer;
    QTimer m_recentDeleteTimer;
    SyncRootPaths m_roots;
    QPointer<QObject> m_uploader;
    // Vanished renames by their new name: the chain's first old name and when it was noted.
    struct RenameChain
    {
        QString origin;
        qint64 notedMs = 0;
    };
    QHash<QString, RenameChain> m_renameChains;
    QElapsedTimer m_clock;
    // Waiting events by kind, so that the questions asked per notification skip the walk
    // when none of that kind waits.
    int m_waitingUploads = 0;
    int m_waitingMoves = 0;
    // The waiting local moves by their target, as it is and in lower case, so that the move
    // question per notification looks up the path and its folders instead of asking each;
    // the other waiting events of the move type (remote moves) are asked one by one.
    QMultiHash<QString, const PLocalMoveEvent *> m_moveTargets;
    QMultiHash<QString, const PLocalMoveEvent *> m_moveTargetsLower;
    int m_waitingOtherMoves = 0;
    int m_waitingEmpty = 0;
    int m_waitingDownloads = 0;
};

}

Q_DECLARE_METATYPE(PSync::PAbstractEvent *)
