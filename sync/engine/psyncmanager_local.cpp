// Local change dispatch: one change that the folder watcher reported (or the shared-folder
// manager handed back) is dropped, absorbed by a running or waiting event, or becomes a new
// upload, local move, local delete or local-folder-added event.
#include "psyncmanager.h"

#include "blockindex.h"
#include "blockmatcher.h"
#include "pathnamechecks.h"
#include "shareeventfilter.h"

#include "pignorelist.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "peventmaker.h"
#include "plocalevents.h"
#include "plocalmoveevent.h"
#include "psynceventqueue.h"
#include "puploadevent.h"
#include "pworkevents.h"

#include "plog.h"

#include <QFileInfo>

namespace PSync {

namespace {

auto *s_localLog = plog::logger("PSyncManager");

// The block matcher's kind of a local change; 4 asks for nothing.
int localKind(qint32 kind)
{
    switch (kind) {
    case PFSEvents::PFilesystemEvent::FileAdded:
    case PFSEvents::PFilesystemEvent::FileModified:
        return BlockMatcher::UploadLocalFile;
    case PFSEvents::PFilesystemEvent::FileRenamed:
        return BlockMatcher::MoveLocalFile;
    case PFSEvents::PFilesystemEvent::PathDeleted:
        return BlockMatcher::DeleteLocalPath;
    case PFSEvents::PFilesystemEvent::FolderRenamed:
        return BlockMatcher::MoveLocalDir;
    default:
        return 4;
    }
}

}

void PSyncManager::gotLocalEvent(PFSEvents::PFilesystemEvent change)
{
    if (m_stopping || !m_queue)
        return;

    if (BlockIndex::hasBlocks()) {
        const int kind = localKind(change.kind);
        const int result = BlockMatcher::matchLocal(kind, change.isRename() ? change.oldPath : change.path);
        if (result == BlockMatcher::Blocked) {
            s_localLog->trace("Event blocked %1", change.toString());
            return;
        }
        if (result == BlockMatcher::MoveBlocks) {
            const int moved = change.isRename() ? BlockMatcher::moveLocalBlocks(kind, change.oldPath, change.path)
                                                : BlockMatcher::moveLocalBlocks(kind, change.path, change.oldPath);
            if (moved == 0) {
                s_localLog->trace("Discarding %1", change.toString());
                return;
            }
            s_localLog->trace("proceeding with event after modify %1", change.toString());
        }
    }

    if (m_waitingForCredentials || m_paused || !m_connected) {
        // The full confirmation owed after the reconnection or the resume makes this good.
        if (!m_connected || m_paused)
            m_confirmNeeded = true;
        return;
    }

    if (ShareEventFilter::filterLocalEvent(m_shares, m_queue, change, m_userName))
        return;

    if (isIgnoredLocalEvent(change)) {
        if (m_verbose)
            s_localLog->trace("Ignoring %1", change.toString());
        return;
    }

    if (needsUnicodeNormalization(change.path) || needsUnicodeNormalization(change.oldPath)) {
        s_localLog->error("Ignoring event with invalid normalization of path %1", change.toString());
        return;
    }

    PAbstractEvent *running = m_queue->currentEvent();
    if (change.kind == PFSEvents::PFilesystemEvent::FolderRenamed && running
        && running->takeRenameHint(change.oldPath, change.path)) {
        return;
    }

    if (change.isFileChange()) {
        const QFileInfo file(change.path);
        if (running && running->type() == PAbstractEvent::Upload) {
            if (static_cast<PUploadEvent *>(running)->mergeFile(file))
                return;
        } else if (PUploadEvent *queued = m_queue->queuedUploadEvent()) {
            if (queued->mergeFile(file))
                return;
            s_localLog->error("Failed to add path to queued upload event %1", change.path);
        }
    }

    PAbstractEvent *event = createLocalEvent(change);
    if (!event) {
        s_localLog->error("Unable to create a local event... %1", change.toString());
        return;
    }
    if (!event->isReady()) {
        s_localLog->trace("Invalid event %1 >> %2", change.toString(), event->description());
        delete event;
        return;
    }
    m_ignoreList->clearExpiryLists();
    queueEvent(event);
}

bool PSyncManager::isIgnoredLocalEvent(const PFSEvents::PFilesystemEvent &change)
{
    if (change.path == QLatin1String("/")) {
        s_localLog->trace("Bad path for event %1", change.toString());
        return true;
    }
    if (isFullAccount(m_account))
        return true;
    if (m_queue->confirmPending()) {
        m_localChangeDuringConfirm = true;
        return true;
    }
    if (!change.isStillValid()) {
        // Renamed again already: the next rename from this name carries the chain on.
        if (change.isRename())
            m_queue->noteVanishedRename(change.oldPath, change.path);
        return true;
    }
    switch (change.kind) {
    case PFSEvents::PFilesystemEvent::FileAdded:
    case PFSEvents::PFilesystemEvent::FileModified:
        return m_ignoreList->takeBusyPath(change.path, PeltoCommon::PUuid(), BusyLocalWrite) || isDir(change.path)
            || m_queue->runningEventCoversPath(change.path)
            || m_queue->moveEventCoversPath(change.path);
    case PFSEvents::PFilesystemEvent::PathDeleted:
        return m_queue->isPathRemotelyDeleted(change.path)
            || m_ignoreList->takeBusyPath(change.path, PeltoCommon::PUuid(), BusyLocalDelete);
    case PFSEvents::PFilesystemEvent::FolderAdded:
        return m_ignoreList->takeBusyPath(change.path, PeltoCommon::PUuid(), BusyLocalFolder)
            || (m_queue->folderCache() && m_queue->folderCache()->hasFolder(change.path));
    case PFSEvents::PFilesystemEvent::FileRenamed:
    case PFSEvents::PFilesystemEvent::FolderRenamed:
        // The client registers its own move from the old path to the new one.
        return m_ignoreList->takeBusyPaths(change.oldPath, change.path, PeltoCommon::PUuid());
    default:
        return false;
    }
}

PAbstractEvent *PSyncManager::createLocalEvent(const PFSEvents::PFilesystemEvent &change) const
{
    switch (change.kind) {
    case PFSEvents::PFilesystemEvent::FileAdded:
    case PFSEvents::PFilesystemEvent::FileModified:
        return m_seams.events->upload(QFileInfo(QString(change.path).replace(QLatin1Char('\\'), QLatin1Char('/'))));
    case PFSEvents::PFilesystemEvent::FileRenamed:
        return m_seams.events->localMove(m_queue->takeRenameOrigin(change.oldPath), change.path, false);
    case PFSEvents::PFilesystemEvent::FolderRenamed:
        return m_seams.events->localMove(m_queue->takeRenameOrigin(change.oldPath), change.path, true);
    case PFSEvents::PFilesystemEvent::PathDeleted:
        return new PLocalDeleteEvent(change);
    case PFSEvents::PFilesystemEvent::FolderAdded:
        return new PLocalFolderAdded(change.path);
    default:
        s_localLog->error("Invalid local event");
        return nullptr;
    }
}

}
