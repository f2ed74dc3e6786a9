// Local change dispatch: one change that the folder watcher reported (or the shared-folder
// manager handed back) is dropped, absorbed by a running or waiting event, or becomes a new
// upload, local move, local delete or local-folder-added event.
#include "psyncmanager.h"

#include "blockindex.h"
#include "blockmatcher.h"
#include "casetwins.h"
#include "pathnamechecks.h"
#include "psftask.h"
#include "shareeventfilter.h"

#include "pignorelist.h"
#include "ppathblacklist.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "peventmaker.h"
#include "plocaldeleteevent.h"
#include "plocalevents.h"
#include "plocalfolderadded.h"
#include "plocalmoveevent.h"
#include "psynceventqueue.h"
#include "puploadevent.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"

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

    // The sync folder's own path may be in any form; only what lies below it is tested.
    const QString root = localRoot();
    if (needsUnicodeNormalizationBelow(root, change.path) || needsUnicodeNormalizationBelow(root, change.oldPath)) {
        s_localLog->error("Ignoring event with invalid normalization of path %1", change.toString());
        return;
    }

    QString heldGone;
    if (handleCaseTwins(change, &heldGone))
        return;
    queueLocalChange(change);
    // The held twin went: a twin kept out for it may take its place now.
    if (!heldGone.isEmpty())
        releaseCaseTwinOf(heldGone);
}

void PSyncManager::queueLocalChange(const PFSEvents::PFilesystemEvent &change)
{
    PAbstractEvent *running = m_queue->currentEvent();
    if (change.kind == PFSEvents::PFilesystemEvent::FolderRenamed && running
        && running->takeRenameHint(change.oldPath, change.path)) {
        // The running download moves the folder on the service: what waits below it follows.
        m_queue->rebaseWaitingDownloads(change.oldPath, change.path);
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

bool PSyncManager::handleCaseTwins(PFSEvents::PFilesystemEvent &change, QString *heldGone)
{
    if (!m_caseTwins)
        return false;
    using Event = PFSEvents::PFilesystemEvent;
    switch (change.kind) {
    case Event::PathDeleted: {
        const QString twin = BlockIndex::caseTwinCovering(change.path);
        if (!twin.isEmpty()) {
            // Nothing of it was ever sent: its entry goes with it, and nothing else happens.
            if (twin == change.path)
                BlockIndex::removeCaseTwin(twin);
            return true;
        }
        *heldGone = change.path;
        return false;
    }
    case Event::FileAdded:
    case Event::FileModified:
    case Event::FolderAdded: {
        if (!BlockIndex::caseTwinCovering(change.path).isEmpty()) {
            s_localLog->trace("Kept out with its case twin %1", change.toString());
            return true;
        }
        const QString held = m_caseTwins->heldTwinOf(change.path);
        if (!held.isEmpty()) {
            keepOutCaseTwin(change.path, held);
            return true;
        }
        m_caseTwins->claim(change.path);
        return false;
    }
    case Event::FileRenamed:
    case Event::FolderRenamed: {
        const QString from = change.oldPath;
        const QString to = change.path;
        const QString fromTwin = BlockIndex::caseTwinCovering(from);
        if (!fromTwin.isEmpty()) {
            // An item that was kept out moves: under a name the service can take it is new
            // there, under another twin's name it stays out.
            if (fromTwin == from)
                BlockIndex::removeCaseTwin(from);
            if (!BlockIndex::caseTwinCovering(to).isEmpty())
                return true;
            const QString held = m_caseTwins->heldTwinOf(to, from);
            if (!held.isEmpty())
                keepOutCaseTwin(to, held);
            else
                addLocalTree(to);
            return true;
        }
        const bool caseOnly = CaseTwins::sameNameButCase(from, to)
            && from.left(from.lastIndexOf(QLatin1Char('/'))) == to.left(to.lastIndexOf(QLatin1Char('/')));
        const QString held = caseOnly ? QString() : m_caseTwins->heldTwinOf(to, from);
        const bool intoTwin = !BlockIndex::caseTwinCovering(to).isEmpty();
        if (!held.isEmpty() || intoTwin) {
            // The item leaves what the service can hold, as if moved out of the sync folder:
            // its old path is deleted there, the held twin stays as it is.
            if (!held.isEmpty())
                keepOutCaseTwin(to, held);
            change = Event(Event::PathDeleted, from);
            *heldGone = from;
            return false;
        }
        m_caseTwins->claim(to);
        if (!caseOnly)
            *heldGone = from;
        return false;
    }
    default:
        return false;
    }
}

void PSyncManager::keepOutCaseTwin(const QString &path, const QString &held)
{
    s_localLog->warn("Not synchronising %1: %2 in the same folder has its name in another letter case, and the "
                     "service cannot hold both",
                     path, held);
    BlockIndex::addBlock(BlockedEntry(BlockedCaseTwin, path));
}

void PSyncManager::releaseCaseTwinOf(const QString &goneHeld)
{
    const QStringList twins = BlockIndex::caseTwins();
    for (const QString &twin : twins) {
        if (!CaseTwins::sameNameButCase(twin, goneHeld)
            || twin.left(twin.lastIndexOf(QLatin1Char('/'))) != goneHeld.left(goneHeld.lastIndexOf(QLatin1Char('/'))))
            continue;
        if (!pathExists(twin) || !m_caseTwins->heldTwinOf(twin).isEmpty())
            continue;
        s_localLog->info("Synchronising %1: the item whose name it shared is gone", twin);
        BlockIndex::removeCaseTwin(twin);
        addLocalTree(twin);
        return;
    }
}

void PSyncManager::addLocalTree(const QString &path)
{
    using Event = PFSEvents::PFilesystemEvent;
    if (!isDir(path)) {
        gotLocalEvent(Event(Event::FileAdded, path));
        return;
    }
    // The watcher reported none of what lies in it: the tree is walked as the watcher walks
    // a folder moved in.
    gotLocalEvent(Event(Event::FolderAdded, path));
    PFSEvents::PSFTask::walkTree(path, [this](const QString &child, bool isFolder) {
        if (m_blackList && m_blackList->isBlacklisted(child))
            return false;
        gotLocalEvent(Event(isFolder ? Event::FolderAdded : Event::FileAdded, child));
        return true;
    });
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
        // Renamed again already: the next rename from this name carries the chain on. The
        // echo of the client's own move (a remote rename applied here) starts no chain: the
        // user's rename after it starts from the name the move gave.
        if (change.isRename() && !m_ignoreList->takeBusyPaths(change.oldPath, change.path, PeltoCommon::PUuid()))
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
        return m_seams.events->localDelete(change);
    case PFSEvents::PFilesystemEvent::FolderAdded:
        return m_seams.events->localFolderAdded(change.path);
    default:
        s_localLog->error("Invalid local event");
        return nullptr;
    }
}

}
