/*
 * Posts a new local folder to the service, with its cache row made before the request and adjusted
 * to the answer. start builds the request and queues startAddingFolderToRemote, which looks at
 * cache and disk again, makes the row and sends. completedAddingFolderToRemote then marks an empty
 * folder as updated, or removes the row after a refusal. m_sent and m_finished bound the time in
 * which signals of the request client count, and finishEvent closes it.
 */
#include "plocalfolderadded.h"

#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfolder.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QDir>

namespace PSync {

namespace {

plog::Logger *localFolderLog()
{
    static plog::Logger *log = plog::logger("PLFA");
    return log;
}

}

PLocalFolderAdded::PLocalFolderAdded(const QString &localPath)
    : m_localPath(localPath)
{
}

QString PLocalFolderAdded::description() const
{
    return QStringLiteral("FADDED %1").arg(m_localPath);
}

bool PLocalFolderAdded::abort()
{
    localFolderLog()->trace("Event aborting");
    setAborted();
    return true;
}

// Being cached is not enough: a folder whose row has another state than Updated still counts as
// new and is posted.
bool PLocalFolderAdded::isSynchronised() const
{
    PSyncFolderCache *cache = context().folderCache;
    return cache && cache->hasFolder(m_localPath) && cache->folderState(m_localPath) == Updated;
}

bool PLocalFolderAdded::isValid() const
{
    return !isSynchronised();
}

bool PLocalFolderAdded::start()
{
    if (!isReady()) {
        localFolderLog()->error("Not ready to start...");
        return false;
    }
    if (!markStarted())
        return false;
    static const bool registered = (registerSyncRequestTypes(), true);
    Q_UNUSED(registered)
    m_success = false;
    const SyncRootPaths &roots = context().roots;
    m_request.localPath = m_localPath;
    // The request carries the remote path in two forms, made by two different functions. The
    // answer is matched by requestPath, not by remotePath, so both must be set before sending.
    m_request.remotePath = rebasePath(m_localPath, roots.localRoot, roots.remoteRoot);
    m_request.requestPath = localToRemotePath(roots.localRoot, roots.remoteRoot, m_localPath);
    if (QObject *requests = context().requests) {
        // finishEvent does not drop this connection; the flags tested in triggeredInnerMove
        // silence it once the event has finished.
        connect(requests, SIGNAL(movePathTriggeredInnerMove(PSync::PSyncMoveRequest)), this,
                SLOT(triggeredInnerMove(PSync::PSyncMoveRequest)));
    }
    QMetaObject::invokeMethod(this, "startAddingFolderToRemote", Qt::QueuedConnection);
    return true;
}

// Runs from the event queue, so what was true in start is tested again. A folder already
// synchronised or gone ends as a success, while a missing cache or request client, the sync root
// or an outside path leaves m_success at the false set by start.
void PLocalFolderAdded::startAddingFolderToRemote()
{
    if (isSynchronised()) {
        localFolderLog()->trace("Already contains? %1", m_request.localPath);
        m_success = true;
        finishEvent();
        return;
    }
    if (!isDir(m_request.localPath)) {
        // Deleted again before its turn: making its row would bring the folder back on disk.
        localFolderLog()->trace("Folder gone before it was posted %1", m_request.localPath);
        m_success = true;
        finishEvent();
        return;
    }
    PSyncFolderCache *cache = context().folderCache;
    QObject *requests = context().requests;
    if (!cache || !requests || !isInSyncFolder(m_request.localPath, SyncRootRefused)) {
        localFolderLog()->error("Failed to post path %1", m_request.localPath);
        finishEvent();
        return;
    }
    // The row must exist before the post, because the answer looks it up to change its state. A
    // negative id means that none was made; this is logged and the folder is posted all the same.
    if (cache->folderIdForPath(m_request.localPath) < 0)
        localFolderLog()->error("Unable to cache folder %1", m_request.localPath);
    // Assumed from here on; only a failed answer takes it back.
    m_success = true;
    m_answer = connect(requests, SIGNAL(postedPath(PSync::PSyncPostPathRequest,bool)), this,
                       SLOT(completedAddingFolderToRemote(PSync::PSyncPostPathRequest,bool)));
    // Must be true before the post: the failure call below goes through the same handler, which
    // would otherwise return at its first test and leave the event unfinished.
    m_sent = true;
    if (!m_answer || !QMetaObject::invokeMethod(requests, "postPath", Qt::QueuedConnection,
                                                Q_ARG(PSync::PSyncPostPathRequest, m_request))) {
        localFolderLog()->error("Could not reach the request client %1", requests->metaObject()->className());
        // No answer can come when the client was not reached, so the event answers itself with a
        // failure. That also takes the new row out again.
        completedAddingFolderToRemote(m_request, false);
    }
}

void PLocalFolderAdded::completedAddingFolderToRemote(PSync::PSyncPostPathRequest request, bool succeeded)
{
    // The client answers every folder it was sent: only this event's request counts here.
    if (!m_sent || m_finished || request.localPath != m_request.localPath || request.requestPath != m_request.requestPath)
        return;
    PSyncFolderCache *cache = context().folderCache;
    PDao::PSyncDatabase *db = context().db;
    if (succeeded) {
        // Read afresh, since the row may have changed while the request was out. A folder with
        // local content keeps its state, as does one that is already Updated.
        PSyncFolder folder = db ? db->getFolderByLocalPath(request.localPath) : PSyncFolder();
        if (folder.isValid() && folder.state != Updated && folder.isLocalFolderEmpty()) {
            folder.setState(Updated);
            if (!db->updateFolder(folder))
                localFolderLog()->error("Unable to set folder to updated");
        }
        // This looks at the directory on disk, apart from the record's own test above. A folder
        // that has content by now is not passed to updateEmptyFolder, but it still counts as a
        // created folder in the activity.
        if (isEmptyDir(QDir(request.localPath))) {
            if (!cache || !cache->updateEmptyFolder(request.localPath, true))
                localFolderLog()->error("Unable to update empty folder");
            notifyShellUpdate(request.localPath);
            if (isVerbose())
                localFolderLog()->trace("Posted empty folder %1", request.localPath);
        }
        addActivity(PeltoCommon::Owner(), CreatedFolders);
    } else {
        // Takes back the row made before the post, so that a later event for this folder does not
        // find it cached.
        if (!cache || !cache->removeFolder(request.localPath))
            localFolderLog()->trace("Failed to unset folder %1", request.localPath);
        localFolderLog()->error("Failed to post path %1", request.localPath);
        m_success = false;
    }
    finishEvent();
}

// Counts only between the post and its answer. Both ends of the move are entered as busy, the old
// path as well as the new one.
void PLocalFolderAdded::triggeredInnerMove(PSync::PSyncMoveRequest request)
{
    if (!m_sent || m_finished)
        return;
    if (PIgnoreList *ignore = context().ignoreList)
        ignore->addBusyPaths(request.remoteFrom, request.remoteTo);
}

// The flag is set before the signal goes out, so a receiver that leads back here cannot complete
// the event twice. When no post was made, m_answer is empty and disconnecting it has no effect.
void PLocalFolderAdded::finishEvent()
{
    if (m_finished)
        return;
    m_finished = true;
    disconnect(m_answer);
    emit eventCompleted();
}

}
