#include "plocalevents.h"

#include "syncfilesystem.h"

#include "log/plog.h"

namespace PSync {

bool PPendingServiceEvent::start()
{
    if (!markStarted())
        return false;
    eventQueueLog()->warn("Not sent to the service by this build: %1", description());
    setSucceeded(false);
    completeLater();
    return true;
}

PLocalMoveEvent::PLocalMoveEvent(const PFSEvents::PFilesystemEvent &change, bool isFolder)
    : PLocalMoveEvent(change.oldPath, change.path, isFolder)
{
}

PLocalMoveEvent::PLocalMoveEvent(const QString &oldPath, const QString &newPath, bool isFolder)
    : m_oldPath(oldPath)
    , m_newPath(newPath)
    , m_isFolder(isFolder)
{
}

QString PLocalMoveEvent::description() const
{
    return QStringLiteral("LOCAL MOVE %1 -> %2").arg(m_oldPath, m_newPath);
}

bool PLocalMoveEvent::coversPath(const QString &path) const
{
    return isAtOrBelow(m_oldPath, path) || isAtOrBelow(m_newPath, path);
}

PEmptyEvent::PEmptyEvent(const QUuid &uuid)
    : m_uuid(uuid)
{
}

bool PEmptyEvent::start()
{
    if (!markStarted())
        return false;
    setSucceeded(true);
    completeLater();
    return true;
}

QString PEmptyEvent::description() const
{
    return QStringLiteral("EMPTY %1").arg(m_uuid.toString());
}

namespace {

// The 60-bit time of a version 1 uuid.
quint64 uuidTime(const QUuid &uuid)
{
    return (quint64(uuid.data3 & 0x0fff) << 48) | (quint64(uuid.data2) << 32) | uuid.data1;
}

}

void PEmptyEvent::takeNewerUuid(const QUuid &uuid)
{
    if (m_uuid.isNull() || (!uuid.isNull() && uuidTime(m_uuid) < uuidTime(uuid)))
        m_uuid = uuid;
}

}
