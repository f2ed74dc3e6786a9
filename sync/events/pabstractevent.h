// Base of every sync event. An event lives on the sync thread under the sync event queue,
// which owns it while it waits and runs and hands it over by eventFinished once it completed.
// start() only begins the work; the event ends by raising eventCompleted() through a queued
// call (completeLater), with succeeded() telling the outcome. A second start answers false.
// The virtual operations are slots, in this order, so that they can be reached by name.
//
// An event counts what it does (activityEntries, per owner and action); when it completes
// the controller merges them into the event log.
//
// The context every event loads is the queue's: the sync database, the sync request client,
// the shared-folder manager and the path-state watcher, all borrowed and on the sync thread.
#pragma once

#include "activitycounters.h"

#include "psyncstate.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace PDao {
class PSyncDatabase;
}

namespace plog {
class Logger;
}

namespace PSync {

class SharedFolderManager;
class PSyncPathWatcher;

// The logger "PSyncEventQueue" of the queue and its events.
plog::Logger *eventQueueLog();

struct PEventContext
{
    PDao::PSyncDatabase *db = nullptr;
    // The sync request client, reached by queued calls of its slots by name.
    QPointer<QObject> requests;
    SharedFolderManager *shares = nullptr;
    QPointer<PSyncPathWatcher> watcher;
    // The sync folder's roots, for mapping remote paths to local ones.
    SyncRootPaths roots;
};

class PAbstractEvent : public QObject
{
    Q_OBJECT
public:
    enum Type {
        InitialDownload = 1,
        Download = 3,
        Upload = 4,
        Move = 11,
        Confirm = 12,
        LocalConfirm = 13,
        Empty = 16,
        ClearShare = 18,
        IncompleteCheck = 19,
        // Remote changes carried out in the sync folder.
        DeletePath = 21,
        Restore = 22,
        RemoteFolderAdded = 23,
        // Local changes sent to the service.
        LocalMove = 31,
        LocalDelete = 32,
        LocalFolderAdded = 33,
    };
    Q_ENUM(Type)

    explicit PAbstractEvent(QObject *parent = nullptr);
    ~PAbstractEvent() override;

public slots:
    virtual bool start() = 0;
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
    virtual QUuid uuid() const { return QUuid(); }
    virtual bool succeeded() const { return m_succeeded; }
    // Items at or below the local path are left out (their share went); true when the event
    // held any.
    virtual bool skipItemsBelow(const QString &localPath);

public:
    bool isStarted() const { return m_started; }
    bool isAborted() const { return m_aborted; }
    qint64 stamp() const { return m_stamp; }
    void setStamp(qint64 stamp) { m_stamp = stamp; }

    void loadContext(const PEventContext &context) { m_context = context; }
    const PEventContext &context() const { return m_context; }

    // The path is worked on: the watcher answers Working for it until it is released.
    void addWorkingPath(const QString &path);
    void releaseWorkingPaths();
    QStringList workingPaths() const;

    const ActivityCounters &activityEntries() const { return m_activity; }
    // Counts `count` items of the action for the owner.
    void addActivity(const PeltoCommon::Owner &owner, int action, qint64 count = 1);
    // Adds another event's counts to this event's (an event that ran an inner event).
    void mergeActivity(const PAbstractEvent &other) { m_activity.merge(other.m_activity); }

signals:
    void eventCompleted();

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
    qint64 m_stamp = 0;
    bool m_started = false;
    bool m_aborted = false;
    bool m_succeeded = false;
};

}
