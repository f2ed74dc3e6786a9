/*
 * Brings a folder from the service into the sync folder by asking the folder cache for it. The
 * local path is fixed at construction, start queues startDelayed, and the result is whether the
 * cache holds the folder afterwards.
 */
#include "premotefolderadded.h"

#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "pnotification.h"

#include "log/plog.h"

namespace PSync {

namespace {

plog::Logger *remoteFolderLog()
{
    static plog::Logger *log = plog::logger("PRFA");
    return log;
}

}

PRemoteFolderAdded::PRemoteFolderAdded(const PNote::PNotification &notification)
    : PRemoteFolderAdded(notification.remotePath(), notification.uuid().toQUuid())
{
}

// The local path is mapped from the parameter, so it does not depend on the order of the members.
PRemoteFolderAdded::PRemoteFolderAdded(const QString &remotePath, const QUuid &uuid)
    : m_remotePath(remotePath)
    , m_localPath(mapPath(remotePath))
    , m_uuid(uuid)
{
}

QString PRemoteFolderAdded::description() const
{
    return QStringLiteral("REMFADDED %1").arg(m_remotePath);
}

bool PRemoteFolderAdded::abort()
{
    remoteFolderLog()->trace("Event aborting");
    setAborted();
    return true;
}

bool PRemoteFolderAdded::start()
{
    if (!isReady()) {
        remoteFolderLog()->error("Not ready to start...");
        return false;
    }
    if (!markStarted())
        return false;
    QMetaObject::invokeMethod(this, "startDelayed", Qt::QueuedConnection);
    return true;
}

void PRemoteFolderAdded::startDelayed()
{
    PSyncFolderCache *cache = context().folderCache;
    // The checks run from refusal to work; a refused folder leaves m_success false.
    if (!isInSyncFolder(m_localPath, SyncRootRefused)) {
        remoteFolderLog()->error("Refusing a folder outside the sync folder %1", m_localPath);
    } else if (pathExists(m_localPath) && !isDir(m_localPath)) {
        // A file of that name stays the user's; the folder's rows would name it.
        remoteFolderLog()->error("A file stands where the folder %1 goes", m_localPath);
    } else if (cache) {
        // Called for its effect, so the returned id is dropped. It is skipped only when the folder
        // is both on disk and in the cache.
        if (!pathExists(m_localPath) || !cache->hasFolder(m_localPath))
            cache->folderIdForPath(m_localPath);
        m_success = cache->hasFolder(m_localPath);
        addActivity(PeltoCommon::Owner(), CreatedRemoteFolders);
    }
    // Reached from each branch, so a refused folder completes too and does not hold up whoever
    // waits.
    completeLater();
}

}
