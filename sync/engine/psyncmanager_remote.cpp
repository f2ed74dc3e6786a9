// Remote change dispatch: one notification of the server's change stream becomes at most one
// queued sync event, joins a waiting download event, or only advances the confirmed position
// through an empty event.
#include "psyncmanager.h"

#include "blockindex.h"
#include "blockmatcher.h"
#include "pathnamechecks.h"
#include "selectiveindex.h"

#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "pdeletepathevent.h"
#include "pdownloadevent.h"
#include "peventmaker.h"
#include "plocalevents.h"
#include "pmoveevent.h"
#include "premotefolderadded.h"
#include "prestoreevent.h"
#include "psynceventqueue.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"

#include "notificationcenter.h"
#include "plog.h"

namespace PSync {

namespace {

// Runs each server path notification through a fixed chain in gotRemotePathEvent: repeat check,
// path check, share info, block rules, pause state, unsupported names, own changes, and last
// dispatchRemote. A step may end the chain, and the way it ends matters: some drop the
// notification, others call confirmOnly so that the confirmed position still moves past it. What
// survives becomes an event in m_queue or joins the download at its end. The helpers read the
// current sync state, the ignore list and the folder cache, and isUnsupportedRemoteName also
// writes the selective index and may queue an event itself.
auto *s_remoteLog = plog::logger("PSyncManager");


// The block matcher's kind of a server change.
int remoteKind(int subType)
{
    // The returned value is a matcher kind, which has its own numbering: it must not be compared
    // with the server's sub type. Sub types not listed here ask for no check.
    switch (subType) {
    case 1:
        return BlockMatcher::DeleteRemoteDir;
    case 2:
    case 4:
        return BlockMatcher::DownloadRemoteFile;
    case 3:
        return 2;
    case 5:
        return BlockMatcher::MoveRemoteDir;
    case 6:
        return BlockMatcher::MoveRemoteFile;
    case 8:
        return 1;
    default:
        return BlockMatcher::NoRemoteCheck;
    }
}

bool isUnsupportedPath(const QString &path)
{
    return containsIllegalCharacter(path) || isReservedDeviceName(path);
}

}

// Cuts the remote root off the front and the file name off the end, and puts the local root before
// the rest. With root /u/Pelto/Sync (13 characters) and /u/Pelto/Sync/a/b.txt (21), the cut starts
// at 13 and takes 21 - 5 - 13 = 3 characters, "/a/", so the result keeps its trailing slash. The
// path must lie below the root and end in the file name, or the lengths do not fit.
QString localFolderForRemoteFile(const QString &remotePath, const QString &remoteRoot, const QString &localRoot,
                                 const QString &fileName)
{
    return localRoot + remotePath.mid(remoteRoot.size(), remotePath.size() - fileName.size() - remoteRoot.size());
}

bool PSyncManager::isInRemoteScope(const QString &remotePath) const
{
    const PSyncState *state = currentState();
    const QString root = state ? state->remotePath() : QString();
    // A sibling that shares the root's letters (/u/Pelto/Sync2 beside /u/Pelto/Sync) is outside.
    return isAtOrBelow(root, remotePath);
}

// Compares with the last accepted uuid alone, not with a history: of A, A, B, A just the second is
// refused. Path and meta notifications share the field, so a repeat is also caught when it arrives
// through the other handler. A null uuid is refused because it could not confirm a position.
bool PSyncManager::takeRemoteUuid(const PeltoCommon::PUuid &uuid)
{
    if (uuid.isNull() || uuid == m_lastRemoteUuid)
        return false;
    m_lastRemoteUuid = uuid;
    return true;
}

void PSyncManager::gotRemotePathEvent(PNotification notification)
{
    if (m_stopping || !m_queue)
        return;
    if (!takeRemoteUuid(notification.uuid()))
        return;

    // Asked for ahead of the block, pause and scope tests, since a change that is not synchronised
    // here can still alter the used space.
    if (notification.isFile() || notification.isFolder() || notification.isDelete())
        Account::NotificationCenter::instance()->requestCapacityUpdate();
    // The text is made only when it is written: a burst of changes passes here.
    if (s_remoteLog->isEnabled(plog::Level::Trace))
        s_remoteLog->trace(notification.toString());

    // A server path becomes a local path by cutting: an empty, "." or ".." section would
    // name another place.
    if (!isSafeRemotePath(notification.remotePath())
        || (notification.isMove() && !isSafeRemotePath(notification.remotePath2()))) {
        s_remoteLog->error("Remote path refused %1", notification.toString());
        return;
    }

    // Must come before the notification is handed on: the events made from it later receive it
    // with the share information already filled in.
    addShareInfo(notification);

    PeltoCommon::PUuid confirmUuid;
    // The block rules run before the pause test so that blocks follow a remote move even while
    // syncing is paused. If they ran later, a folder renamed during a pause would leave its block
    // on the old path.
    if (BlockIndex::hasBlocks()) {
        const int kind = remoteKind(notification.eventSubType());
        int result = BlockMatcher::matchRemote(kind, notification.remotePath());
        if (result == BlockMatcher::Blocked) {
            s_remoteLog->trace("Event blocked %1", notification.toString());
        } else if (result == BlockMatcher::MoveBlocks) {
            // Zero means that nothing is left to do for this change, and it is treated like a
            // blocked one. Another result lets the notification go on through the normal chain
            // with the blocks already moved.
            if (BlockMatcher::moveRemoteBlocks(kind, notification.remotePath(), notification.remotePath2()) == 0) {
                s_remoteLog->trace("Discarding %1", notification.toString());
                result = BlockMatcher::Blocked;
            }
        }
        if (result == BlockMatcher::Blocked) {
            // While paused or waiting for credentials, no event is queued, not even an empty one
            // that would just move the position.
            if (m_waitingForCredentials || m_paused)
                return;
            confirmOnly(notification.uuid());
            return;
        }
    }

    if (m_waitingForCredentials || m_paused)
        return;

    if (isUnsupportedRemoteName(notification)) {
        if (m_verbose)
            s_remoteLog->trace("selectivly ignoring %1", notification.toString());
        return;
    }

    if (m_verbose)
        s_remoteLog->info("Got %1", notification.toString());
    // The uuid is filled in by the call. It can come back null together with a true result, and
    // confirmOnly then does nothing.
    if (isOwnRemoteChange(notification, confirmUuid)) {
        confirmOnly(confirmUuid);
        return;
    }
    dispatchRemote(notification);
}

// Moves the confirmed position without other work. An empty event that is already waiting takes
// over the newer uuid, so a run of ignored changes, say fifty echoes of an upload, does not put
// fifty events in the queue.
void PSyncManager::confirmOnly(const PeltoCommon::PUuid &confirmUuid)
{
    if (confirmUuid.isNull())
        return;
    if (PEmptyEvent *empty = m_queue->queuedEmptyEvent())
        empty->takeNewerUuid(confirmUuid.toQUuid());
    else
        queueEvent(new PEmptyEvent(confirmUuid.toQUuid()));
}

void PSyncManager::dispatchRemote(const PNotification &notification)
{
    m_ignoreList->clearExpiryLists();
    const QString remotePath = notification.remotePath();
    // Both ends of a move are tested, so a move with one end outside the sync folder is also just
    // confirmed here.
    if (!isInRemoteScope(remotePath) || (notification.isMove() && !isInRemoteScope(notification.remotePath2()))) {
        // Outside the sync folder: nothing to do, but the position moves on.
        queueEvent(new PEmptyEvent(notification.uuid().toQUuid()));
        return;
    }
    if (notification.isDelete()) {
        queueEvent(m_seams.events->deletePath(notification));
    } else if (notification.isFolder()) {
        queueEvent(m_seams.events->remoteFolderAdded(notification));
    } else if (notification.isDownload()) {
        const PSyncState *state = currentState();
        const QString name = remotePath.split(QLatin1Char('/')).last();
        const QString folder = localFolderForRemoteFile(remotePath, state->remotePath(), state->localPath(), name);
        // The running event already deals with this folder, so a separate download is not queued
        // for the file.
        if (m_queue->runningEventCoversPath(folder))
            return;
        // A download is joined just when it is the last event in the queue. Joining an earlier one
        // would let the file overtake a delete or move queued in between, and the changes would be
        // applied out of the server's order. The test also makes the cast below valid.
        if (m_queue->lastQueuedIsDownload())
            static_cast<PDownloadEvent *>(m_queue->lastQueuedEvent())->addNotification(notification);
        else
            queueEvent(m_seams.events->download(notification));
    } else if (notification.isRestore()) {
        queueEvent(m_seams.events->restore(notification));
    } else if (notification.isMove()) {
        queueEvent(m_seams.events->move(notification));
    } else {
        s_remoteLog->trace("Unhandled event %1", notification.toString());
    }
}

void PSyncManager::addShareInfo(PNotification &notification) const
{
    const QString path = notification.remotePath();
    // A path that is not a registered share itself is looked up by its remote path instead, so the
    // notification gets share information in both cases.
    notification.addSharedFolderInfo(m_shares->isSharedPath(path) ? m_shares->pathInfoForPath(path)
                                                                  : m_shares->pathInfoForRemotePath(path));
}

// True means that the notification has been dealt with here and must not be dispatched. A plain
// change under an unsupported name is entered in the selective index if it is a file or folder. A
// move is judged by both names, since it can bring an item into or out of what this computer can
// hold.
bool PSyncManager::isUnsupportedRemoteName(const PNotification &notification)
{
    const QString oldPath = notification.remotePath();
    if (!notification.isMove()) {
        if (!isUnsupportedPath(oldPath))
            return false;
        s_remoteLog->trace("Match1 %1", oldPath);
        if (notification.isFile())
            SelectiveIndex::addFolderChecked(oldPath);
        else if (notification.isFolder())
            SelectiveIndex::addFolder(oldPath);
        else
            s_remoteLog->warn("Matched event %1.. Ignoring for now", oldPath);
        return true;
    }

    const QString newPath = notification.remotePath2();
    const bool oldUnsupported = isUnsupportedPath(oldPath);
    const bool newUnsupported = isUnsupportedPath(newPath);
    if (!oldUnsupported && !newUnsupported)
        return false;
    // The events below act on the paths: a move across the sync folder's edge is left to
    // the scope test of the dispatch.
    if (!isInRemoteScope(oldPath) || !isInRemoteScope(newPath))
        return false;
    const auto addNew = [&] {
        if (notification.isFile())
            SelectiveIndex::addFolderChecked(newPath);
        else
            SelectiveIndex::addFolder(newPath);
    };
    const QUuid uuid = notification.uuid().toQUuid();
    // Three cases remain. If both names are unsupported, the index entry moves along and nothing
    // is transferred. If just the old one was, the item has no local copy to move and is
    // downloaded under its new name. If just the new one is, the local copy is deleted at the old
    // path and the new path enters the index.
    if (oldUnsupported && newUnsupported) {
        s_remoteLog->trace("Full match. %1 >> %2 both are blocked ", oldPath, newPath);
        SelectiveIndex::removeFolder(oldPath);
        addNew();
    } else if (oldUnsupported) {
        SelectiveIndex::removeFolder(oldPath);
        if (notification.isFile()) {
            s_remoteLog->trace("Matched moveevent r1 %1.. DO FILE DOWNLOAD", newPath);
            queueEvent(m_seams.events->download(notification));
        } else {
            s_remoteLog->trace("Matched moveevent r1 %1.. DO FOLDER DOWNLOAD", newPath);
            queueEvent(m_seams.events->restore(uuid, newPath));
        }
    } else {
        addNew();
        s_remoteLog->trace("Matched moveevent r2 %1.. DO DELETE", oldPath);
        queueEvent(m_seams.events->deletePath(uuid, oldPath));
    }
    return true;
}

// Tells whether a change needs no work here, mostly because the client made it itself and
// registered the path in the ignore list beforehand. The uuid is handed out even when the result
// is false; the caller uses it just on true.
bool PSyncManager::isOwnRemoteChange(const PNotification &notification, PeltoCommon::PUuid &confirmUuid)
{
    // Returns before confirmUuid is set. With a full account the change is therefore dropped
    // without confirming its position.
    if (isFullAccount(m_account))
        return true;
    const PeltoCommon::PUuid uuid = notification.uuid();
    confirmUuid = uuid;
    const QString path = notification.remotePath();
    if (notification.isDownload()) {
        // The ignore list is keyed by the remote path here, while the running event is asked by
        // local path, hence the conversion.
        return m_ignoreList->takeBusyPath(path, uuid, BusyRemoteWrite)
            || m_queue->runningEventCoversPath(m_queue->toLocalPath(path));
    }
    if (notification.isDelete())
        return m_ignoreList->takeBusyPath(path, uuid, BusyRemoteDelete);
    if (notification.isMove()) {
        const bool own = m_ignoreList->takeBusyPaths(path, notification.remotePath2(), uuid);
        if (own && m_verbose)
            s_remoteLog->trace("Ignoring %1", notification.toString());
        return own;
    }
    if (notification.isFolder())
        return m_queue->folderCache() && m_queue->folderCache()->hasFolder(m_queue->toLocalPath(path));
    return false;
}

}
