/*
 * Decides, from the disk and the sync database, whether a vanished path needs a delete on the
 * service, and brings the database in line with the answer. start only connects and queues
 * startDeleting, which either finishes at once or hands a request to send. send stores the
 * request, and deletedPath compares each answer with that copy before it touches any row. Every
 * way out passes through finishEvent. m_success starts as false, so a branch that just finishes
 * ends the event as failed.
 */
#include "plocaldeleteevent.h"

#include "pignorelist.h"
#include "ppathblacklist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QDir>

namespace PSync {

namespace {

plog::Logger *localDeleteLog()
{
    static plog::Logger *log = plog::logger("PLDEL");
    return log;
}

}

PLocalDeleteEvent::PLocalDeleteEvent(const QString &path)
    : m_path(path)
    , m_info(path)
{
}

// Only the path of the change is used; whether something is there is read from the disk later.
PLocalDeleteEvent::PLocalDeleteEvent(const PFSEvents::PFilesystemEvent &change)
    : PLocalDeleteEvent(change.path)
{
}

QString PLocalDeleteEvent::description() const
{
    return QStringLiteral("LDEL : %1").arg(absolutePath());
}

bool PLocalDeleteEvent::abort()
{
    localDeleteLog()->trace("Event aborting");
    setAborted();
    return true;
}

// Asked anew by startDeleting, so a file that returned after the event was queued is noticed.
// Without a black list, an existing path is never ready.
bool PLocalDeleteEvent::isReady() const
{
    const QString path = absolutePath();
    if (!pathExists(path))
        return true;
    PPathBlackList *blackList = context().blackList;
    return blackList && blackList->isBlacklisted(path);
}

bool PLocalDeleteEvent::isUnderDeletedPath(const QString &path) const
{
    return isAtOrBelow(absolutePath(), path);
}

bool PLocalDeleteEvent::start()
{
    if (!markStarted())
        return false;
    static const bool registered = (registerSyncRequestTypes(), true);
    Q_UNUSED(registered)
    if (QObject *requests = context().requests) {
        m_answer = connect(requests, SIGNAL(deletedPath(PSync::PSyncDeleteRequest,bool)), this,
                           SLOT(deletedPath(PSync::PSyncDeleteRequest,bool)));
        m_requestLink = connect(this, SIGNAL(deletePath(PSync::PSyncDeleteRequest)), requests,
                                SLOT(deletePath(PSync::PSyncDeleteRequest)));
        // Connections made from text are checked at run time only, so a mismatch in name or
        // arguments shows up here as an invalid connection.
        if (!m_answer || !m_requestLink)
            localDeleteLog()->error("Could not connect to the request client %1", requests->metaObject()->className());
    }
    // Queued, so that no completion is emitted while start is still running.
    QMetaObject::invokeMethod(this, "startDeleting", Qt::QueuedConnection);
    return true;
}

// The order of the tests matters: a path that is back ends as a success before the root check,
// whereas the root or an outside path ends as a failure. After that the file row is tried before
// the folder cache, and a path unknown to both needs no request.
void PLocalDeleteEvent::startDeleting()
{
    if (!isReady()) {
        // Back before the request went out: nothing to delete on the service.
        m_success = true;
        finishEvent();
        return;
    }
    const QString path = absolutePath();
    const SyncRootPaths &roots = context().roots;
    if (!isInSyncFolder(path, SyncRootRefused)) {
        // A delete of the sync folder itself (or of something outside it) would delete the
        // user's whole folder on the service.
        localDeleteLog()->error("Not deleting %1 on the service: it is not inside the sync folder", path);
        finishEvent();
        return;
    }
    const QString remote = localToRemotePath(roots.localRoot, roots.remoteRoot, path);
    PDao::PSyncDatabase *db = context().db;
    // Rows are found by the hash of the path. Without a database the record is invalid, and the
    // path is then looked for among the folders.
    const PSyncFile record = db ? db->getFileByLocalHash(syncPathHash(path)) : PSyncFile();
    localDeleteLog()->trace("Started deleting %1", path);
    if (record.isValid()) {
        send(PSyncDeleteRequest{path, remote, false});
        return;
    }
    PSyncFolderCache *cache = context().folderCache;
    if (cache && cache->hasFolder(path)) {
        localDeleteLog()->trace("Starting delete folder %1", path);
        send(PSyncDeleteRequest{path, remote, true});
        return;
    }
    // Never synchronised: the service holds nothing of it.
    m_success = true;
    finishEvent();
}

// Needs the link made by start. When it is missing, the event finishes with m_success still false
// and no busy entry is left behind.
void PLocalDeleteEvent::send(const PSyncDeleteRequest &request)
{
    if (!m_requestLink) {
        // Nobody would answer: the event would wait for ever.
        localDeleteLog()->error("No request client for %1", description());
        finishEvent();
        return;
    }
    // Marked only for a request that goes out: an entry without a request would swallow a
    // later delete of the same path made on another device.
    if (PIgnoreList *ignore = context().ignoreList)
        ignore->addBusyPath(request.remotePath, BusyRemoteDelete);
    // Stored before the signal is queued: deletedPath accepts nothing until m_sent is true and
    // compares every answer with this copy.
    m_request = request;
    m_sent = true;
    QMetaObject::invokeMethod(this, "deletePath", Qt::QueuedConnection, Q_ARG(PSync::PSyncDeleteRequest, request));
}

// An answer must agree in both paths and in the folder flag. While this event waits for /S/b, the
// answer to a delete of /S/a changes nothing here.
void PLocalDeleteEvent::deletedPath(PSync::PSyncDeleteRequest request, bool succeeded)
{
    // The client answers every delete it was sent: only this event's request counts here.
    if (!m_sent || m_finished || request.localPath != m_request.localPath || request.remotePath != m_request.remotePath
        || request.isFolder != m_request.isFolder)
        return;
    if (!succeeded) {
        localDeleteLog()->error("Failed to delete folder remotely... %1", request.localPath);
        m_success = false;
    } else if (request.isFolder) {
        PSyncFolderCache *cache = context().folderCache;
        if (!cache || !cache->hasFolder(request.localPath))
            localDeleteLog()->error("No path in cache after local delete %1", request.localPath);
        else if (cache->removeFolder(request.localPath))
            localDeleteLog()->info("Del %1", request.localPath);
        else
            localDeleteLog()->error("Unable to delete path from cache after local delete event %1", request.localPath);
        // The service has already deleted the folder, so a cache entry that is missing or cannot
        // be removed is logged but does not make the event fail.
        m_success = true;
    } else {
        // The row is looked up again instead of being kept from startDeleting, since it may have
        // changed while the request was out.
        PDao::PSyncDatabase *db = context().db;
        const PSyncFile record = db ? db->getFileByLocalHash(syncPathHash(request.localPath)) : PSyncFile();
        if (!record.isValid())
            localDeleteLog()->error("invalid file in completed delte %1", request.localPath);
        else if (!db->removeFileById(record))
            localDeleteLog()->error("unable to delete file in completed delete %1", record.localPath);
        m_success = true;
    }
    finishEvent();
}

// Can be reached by several ways, and the flag keeps the completion to one. Disconnecting a
// connection that was never made does nothing, so the early exits need no test. The signal comes
// last, so no member is used after its receivers have run.
void PLocalDeleteEvent::finishEvent()
{
    if (m_finished)
        return;
    m_finished = true;
    disconnect(m_answer);
    disconnect(m_requestLink);
    emit eventCompleted();
}

}
