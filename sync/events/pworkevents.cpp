#include "pworkevents.h"

#include "peventmaker.h"

#include "blockindex.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <algorithm>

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

PDownloadEvent::PDownloadEvent(const PNote::PNotification &notification)
    : m_notifications{notification}
    , m_queueId(QUuid::createUuid().toString())
    , m_uuid(notification.uuid().toQUuid())
{
}

PDownloadEvent::PDownloadEvent(bool blockedRetry)
    : m_queueId(QUuid::createUuid().toString())
    , m_blockedRetry(blockedRetry)
{
}

QString PDownloadEvent::description() const
{
    return QStringLiteral("DOWNLOAD %1 items%2").arg(itemCount()).arg(m_blockedRetry ? QStringLiteral(" (blocked retry)") : QString());
}

void PDownloadEvent::addNotification(const PNote::PNotification &notification)
{
    // The record is shared with the one the notification library made (and that shares its
    // recurring texts with the records before it): a waiting file costs a pointer here.
    m_notifications.append(notification);
    if (!notification.uuid().isNull())
        m_uuid = notification.uuid().toQUuid();
}

namespace {

// The local paths of the event's items and files, through the roots of its context.
QStringList downloadLocalPaths(const PEventContext &context, const QList<PNote::PNotification> &notifications,
                               const QList<PDLq> &items)
{
    QStringList paths;
    for (const PNote::PNotification &notification : notifications)
        paths.append(context.roots.mapPathBetweenRoots(notification.remotePath()));
    for (const PDLq &item : items)
        paths.append(item.localPath());
    return paths;
}

}

bool PDownloadEvent::coversPathsBelow(const QString &path) const
{
    const QStringList paths = downloadLocalPaths(context(), m_notifications, m_items);
    return std::any_of(paths.cbegin(), paths.cend(), [&path](const QString &p) { return isSubPath(path, p); });
}

bool PDownloadEvent::takeRenameHint(const QString &oldPath, const QString &newPath)
{
    if (!isStarted() || !coversPathsBelow(oldPath))
        return false;
    m_renameHints.append({oldPath, newPath});
    return true;
}

bool PDownloadEvent::skipItemsBelow(const QString &localPath)
{
    const auto below = [&localPath](const QString &p) { return p == localPath || isSubPath(localPath, p); };
    const int before = m_notifications.size() + m_items.size();
    const PEventContext &ctx = context();
    m_notifications.erase(std::remove_if(m_notifications.begin(), m_notifications.end(),
                                         [&](const PNote::PNotification &n) {
                                             return below(ctx.roots.mapPathBetweenRoots(n.remotePath()));
                                         }),
                          m_notifications.end());
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(), [&](const PDLq &item) { return below(item.localPath()); }),
                  m_items.end());
    return m_notifications.size() + m_items.size() != before;
}

void PDownloadEvent::setRetryAsRestore(const QString &remotePath)
{
    m_retryAsRestore = true;
    m_retryPath = remotePath;
}

void PDownloadEvent::finish(bool succeeded)
{
    if (!isStarted() || isFinished())
        return;
    if (m_blockedRetry) {
        for (const PDLq &item : qAsConst(m_items)) {
            if (!BlockIndex::reportDownloadResult(item.remotePath(), succeeded))
                BlockIndex::reportDownloadResult(item.localPath(), succeeded);
        }
    }
    PRecordedEvent::finish(succeeded);
}

}
