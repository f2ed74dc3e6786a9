// Base of every sync event, and the context every event shares.
//
// An event lives on the sync thread. The sync controller (or a composite event, for its inner
// events) makes it; the sync event queue runs one top-level event at a time and hands it over
// by eventFinished once it completed; the receiver frees it. start() only begins the work,
// through a queued call: eventCompleted() never comes from inside start(), and comes once;
// succeeded() then tells the outcome. A second start answers false.
// The virtual operations are slots, so that they can be reached by name.
//
// The shared context (eventContext) is one record per process that the queue's setContext
// fills: the sync database, the request client, the black list, the ignore list, the folder
// cache, the path-state watcher, the roots, the shared-folder manager, the uploader, the
// download queue and the event maker. Every event copies it when it is built, so an event made before the first
// setContext holds nothing. The objects are borrowed (guarded pointers: an object that went
// reads as null) and live on the sync thread, except the request client and the uploader,
// which are reached only by connections and queued calls.
//
// Working paths are the files an event works on: the path-state watcher shows them as working
// and the folder cache counts each once on its folder and the folders above it, until the
// event removes the path or releases them all.
#pragma once

#include "activitycounters.h"

#include "psyncstate.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

namespace PDao {
class PSyncDatabase;
}

namespace plog {
class Logger;
}

namespace PSync {

class PEventMaker;
class PIgnoreList;
class PPathBlackList;
class PSyncFolderCache;
class PSyncPathWatcher;
class SharedFolderManager;

// The logger "PSEQ" of the queue (and of the base's own lines).
plog::Logger *eventQueueLog();

struct PEventContext
{
    QPointer<PDao::PSyncDatabase> db;
    QPointer<PSyncPathWatcher> watcher;
    // The sync request client, on a thread of its own.
    QPointer<QObject> requests;
    QPointer<PPathBlackList> blackList;
    QPointer<PIgnoreList> ignoreList;
    QPointer<PSyncFolderCache> folderCache;
    // Local root, remote root, state identifier and user name of the current sync state.
    SyncRootPaths roots;
    QPointer<SharedFolderManager> shares;
    // The upload component's uploader (a PUploader on the engine thread), reached by name.
    QPointer<QObject> uploader;
    // The download queue the download events post to and hear from (reached by name, on the
    // engine thread); null: the process's PDownload::PDownloadQueue.
    QPointer<QObject> downloads;
    // What makes the events that other events, the queue and the engine create; null: the
    // program's own.
    std::shared_ptr<const PEventMaker> maker;
};

// The process-wide record, made empty on the first call and never freed. Sync thread only.
PEventContext *eventContext();

// The time stamp of a time-based (version 1) uuid, in 100 ns steps; 0 for the null uuid.
// Events keep the newer of two uuids by it.
inline qint64 uuidTime(const QUuid &uuid)
{
    return qint64((quint64(uuid.data3 & 0x0fff) << 48) | (quint64(uuid.data2) << 32) | quint64(uuid.data1));
}

// path lies strictly below root, letter case aside: the test the move events answer their
// coverage questions with.
bool isSubPathIgnoringCase(const QString &root, const QString &path);

class PAbstractEvent : public QObject
{
    Q_OBJECT
public:
    // The event type codes; callers use the names.
    enum Type {
        InitialDownload = 1,
        Download = 3,
        Upload = 4,
        LocalDelete = 5,
        DeletePath = 6,
        Restore = 8,
        RemoteFolderAdded = 9,
        LocalFolderAdded = 10,
        Move = 11,
        // A local move answers the same code as a remote one.
        LocalMove = Move,
        Confirm = 12,
        LocalConfirm = 13,
        Checksum = 14,
        Copy = 15,
        Empty = 16,
        ConflictedFile = 17,
        ClearShare = 18,
        IncompleteCheck = 19,
    };
    Q_ENUM(Type)

    // Copies the shared context.
    explicit PAbstractEvent(QObject *parent = nullptr);
    // Releases what is still working.
    ~PAbstractEvent() override;

public slots:
    virtual bool start() = 0;
    // Asks a running event to stop; it still ends with eventCompleted().
    virtual bool abort();
    virtual QString description() const = 0;
    virtual int type() const = 0;
    virtual bool isValid() const { return true; }
    virtual bool isLocalOrigin() const { return true; }
    virtual bool coversPath(const QString &path) const;
    virtual bool coversPathsBelow(const QString &path) const;
    // True when the running event applies the rename itself.
    virtual bool takeRenameHint(const QString &oldPath, const QString &newPath);
    virtual bool isReady() const { return true; }
    // The server notification the event was made for; null for local changes.
    virtual QUuid uuid() const { return QUuid(); }
    virtual bool succeeded() const { return m_succeeded; }
    // Items at or below the local path are left out (their share went); true when the event
    // held any.
    virtual bool skipItemsBelow(const QString &localPath);

public:
    bool isStarted() const { return m_started; }
    bool isAborted() const { return m_aborted; }

    // Copies the shared context again, or takes the given one (an inner event takes its
    // parent's).
    void loadContext();
    void loadContext(const PEventContext &context) { m_context = context; }
    const PEventContext &context() const { return m_context; }
    // The maker of the context, or the program's own.
    const PEventMaker &maker() const;

    // The path is worked on. A second add of a held path writes the debug line
    // "DOUBLE INSERT OF WORKING FFS " and counts nothing more.
    void addWorkingPath(const QString &path);
    // Nothing for a path the event does not hold.
    void removeWorkingPath(const QString &path);
    // Every held path, as removeWorkingPath does.
    void releaseWorkingPaths();
    bool isWorkingPath(const QString &path) const { return m_workingPaths.contains(path); }
    QStringList workingPaths() const;

    const ActivityCounters &activityEntries() const { return m_activity; }
    void addActivityEntry(const ActivityEntry &entry) { m_activity.addEntry(entry); }
    // Counts `count` items of the action for the owner.
    void addActivity(const PeltoCommon::Owner &owner, int action, qint64 count = 1);
    // Adds an inner event's counts to this event's.
    void mergeActivity(const PAbstractEvent &other) { m_activity.merge(other.m_activity); }
    void mergeActivityEntries(const ActivityCounters &counters) { m_activity.merge(counters); }

    // The local path of a remote path under the context's roots.
    QString mapPath(const QString &remotePath) const;
    // The folder part of a remote path below the remote root: /a/b/ for /u/Sync/a/b/f.txt
    // under /u/Sync.
    QString remoteRelativeFolder(const QString &remotePath) const;
    // Whether the local root itself is a place the caller may act on: a write or the delete
    // of a path's rows may, a move, a delete sent to the service or an added folder may not.
    enum SyncRootUse { SyncRootAllowed, SyncRootRefused };
    // Where an event may write, move or delete: the path, once its "." and ".." steps are
    // resolved, lies below the local root, or is the root where that is allowed (letter case
    // kept). Paths mapped from the service are cut by length only, so a path such as
    // /u/Pelto/Sync/../../.bashrc would name a place outside.
    bool isInSyncFolder(const QString &localPath, SyncRootUse rootUse = SyncRootAllowed) const;
    // A path of the service this event may act on: the remote root or below it, each section
    // below the root a name a local path can hold ("..", "", "\" refused), and its local form
    // in the sync folder.
    bool isSyncRemotePath(const QString &remotePath) const;
    // The extra trace lines are written (the data folder held "wat.logging.do" at start).
    bool isVerbose() const { return m_verbose; }

signals:
    void eventStarted();
    void eventCompleted();
    void eventAborted();

protected:
    // False when the event had been started before.
    bool markStarted();
    void setAborted() { m_aborted = true; }
    void setSucceeded(bool succeeded) { m_succeeded = succeeded; }
    // Raises eventCompleted() from the event loop, never inside the caller.
    void completeLater();

private:
    PEventContext m_context;
    ActivityCounters m_activity;
    QSet<QString> m_workingPaths;
    bool m_verbose = false;
    bool m_started = false;
    bool m_aborted = false;
    bool m_succeeded = false;
};

}
