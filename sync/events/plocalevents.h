// The sync events of local changes (a file or folder moved, a path deleted, a folder added in
// the sync folder) and the empty event. What they send to the service is not carried out by
// this build yet: each one logs that, completes unsucceeded and leaves the item to the next
// full confirmation.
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

class PLocalMoveEvent : public PPendingServiceEvent
{
    Q_OBJECT
public:
    PLocalMoveEvent(const PFSEvents::PFilesystemEvent &change, bool isFolder);
    PLocalMoveEvent(const QString &oldPath, const QString &newPath, bool isFolder);

    QString description() const override;
    int type() const override { return LocalMove; }
    // The old and the new path and everything below them.
    bool coversPath(const QString &path) const override;

    QString oldPath() const { return m_oldPath; }
    QString newPath() const { return m_newPath; }
    bool isFolder() const { return m_isFolder; }

private:
    QString m_oldPath;
    QString m_newPath;
    bool m_isFolder;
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
    QString description() const override;
    int type() const override { return Empty; }
    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return m_uuid; }
    // Keeps the later of both by the time of the version 1 uuids.
    void takeNewerUuid(const QUuid &uuid);

private:
    QUuid m_uuid;
};

}
