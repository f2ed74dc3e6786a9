// The sync events of local changes that this build does not send yet (a path deleted, a
// folder added in the sync folder): each one logs that and completes at once, in the program
// as done (a new folder reaches the service with the first file uploaded into it), with a
// test's event maker unsucceeded, which leaves the item to the next full confirmation; and
// the empty event, which only carries the position of a server notification that needs no
// local work through the queue.
#pragma once

#include "pabstractevent.h"

#include "pfilesystemevent.h"

namespace PSync {

// Base of the events whose service request this build does not send.
class PPendingServiceEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    using PAbstractEvent::PAbstractEvent;
    bool start() override;
};

// An event about one path of the sync folder; it covers that path alone.
class PSinglePathEvent : public PPendingServiceEvent
{
    Q_OBJECT
public:
    explicit PSinglePathEvent(const QString &path)
        : m_path(path)
    {
    }
    bool coversPath(const QString &path) const override { return path == m_path; }
    QString path() const { return m_path; }

private:
    QString m_path;
};

class PLocalDeleteEvent : public PSinglePathEvent
{
    Q_OBJECT
public:
    explicit PLocalDeleteEvent(const PFSEvents::PFilesystemEvent &change) : PSinglePathEvent(change.path) {}
    explicit PLocalDeleteEvent(const QString &path) : PSinglePathEvent(path) {}

    QString description() const override { return QStringLiteral("LOCAL DELETE %1").arg(path()); }
    int type() const override { return LocalDelete; }
};

class PLocalFolderAdded : public PSinglePathEvent
{
    Q_OBJECT
public:
    explicit PLocalFolderAdded(const QString &path) : PSinglePathEvent(path) {}

    QString description() const override { return QStringLiteral("LOCAL FOLDER ADDED %1").arg(path()); }
    int type() const override { return LocalFolderAdded; }
};

// Carries the newest server position; nothing to do, succeeds.
class PEmptyEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PEmptyEvent(const QUuid &uuid);

    bool start() override;
    // Nothing to stop: false.
    bool abort() override { return false; }
    QString description() const override;
    int type() const override { return Empty; }
    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return m_uuid; }
    bool succeeded() const override { return true; }
    // Takes the other uuid when its time stamp is later (a null one never is).
    void takeNewerUuid(const QUuid &uuid);

private:
    QUuid m_uuid;
};

}
