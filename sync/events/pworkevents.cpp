#include "pworkevents.h"

#include "peventmaker.h"

#include "syncfilesystem.h"

#include "log/plog.h"

namespace PSync {

bool PRecordedEvent::start()
{
    if (!markStarted())
        return false;
    if (maker().standInsEndByThemselves()) {
        // Nothing of it is carried out by this build; it only keeps the queue moving.
        eventQueueLog()->debug("Not carried out by this build: %1", description());
        m_endedByItself = true;
        finish(true);
    }
    return true;
}

void PRecordedEvent::finish(bool succeeded)
{
    if (!isStarted() || m_finished)
        return;
    m_finished = true;
    setSucceeded(succeeded);
    completeLater();
}

PNotificationEvent::PNotificationEvent(const PNote::PNotification &notification)
    : m_notifications{notification}
    , m_uuid(notification.uuid().toQUuid())
    , m_remotePath(notification.remotePath())
{
}

PNotificationEvent::PNotificationEvent(const QUuid &uuid, const QString &remotePath)
    : m_uuid(uuid)
    , m_remotePath(remotePath)
{
}

PMoveEvent::PMoveEvent(const PNote::PNotification &notification)
    : PNotificationEvent(notification)
    , m_newPath(notification.remotePath2())
{
}

QString PMoveEvent::description() const
{
    return QStringLiteral("MOVE %1 -> %2").arg(remotePath(), m_newPath);
}

bool PMoveEvent::coversPath(const QString &path) const
{
    // Asked with local paths: the changes the folder watcher sees while the move runs.
    const SyncRootPaths &roots = context().roots;
    if (roots.localRoot.isEmpty())
        return false;
    return isAtOrBelow(roots.mapPathBetweenRoots(remotePath()), path)
        || isAtOrBelow(roots.mapPathBetweenRoots(m_newPath), path);
}

}
