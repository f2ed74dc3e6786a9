/*
 * Keeps one running event apart from a list of waiting ones and passes the sync work through that
 * single slot. addEvent() appends, and startNextEvent() moves the head of the list into m_current,
 * whose eventCompleted signal brings control back, frees the slot and hands the event on.
 * countWaiting() keeps the counters and move target hashes in step with m_events, so code that
 * adds or removes waiting events has to update them too. The query methods read this state, along
 * with short-lived memories of remote deletes and vanished renames.
 */
#include "psynceventqueue.h"

#include "pdeletepathevent.h"
#include "pdownloadevent.h"
#include "peventmaker.h"
#include "plocalevents.h"
#include "plocalmoveevent.h"
#include "puploadevent.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"

#include "pshellaccessor.h"
#include "psyncpathwatcher.h"
#include "sharedfoldermanager.h"

#include "pignorelist.h"
#include "ppathblacklist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfolder.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "applicationstate.h"
#include "log/plog.h"

#include <QMetaMethod>

namespace PSync {

PSyncEventQueue::PSyncEventQueue(QObject *parent)
    : QObject(parent)
    , m_verbose(syncVerboseLoggingEnabled())
{
    qRegisterMetaType<PSync::PAbstractEvent *>("PSync::PAbstractEvent*");
    m_events.reserve(kReservedEvents);
    m_workingTimer.setInterval(kWorkingTickMs);
    connect(&m_workingTimer, &QTimer::timeout, this, &PSyncEventQueue::workingTick);
    m_recentDeleteTimer.setSingleShot(true);
    m_recentDeleteTimer.setInterval(kRecentDeleteMs);
    connect(&m_recentDeleteTimer, &QTimer::timeout, this, &PSyncEventQueue::clearRecentDelete);
    // Rename chains are dated with this clock, and elapsed() is undefined until it has been
    // started.
    m_clock.start();
}

PSyncEventQueue::~PSyncEventQueue()
{
    m_workingTimer.stop();
    // Before the watcher and the folder cache (children) go: the events release their paths.
    qDeleteAll(std::exchange(m_events, {}));
    delete std::exchange(m_current, nullptr);
}

void PSyncEventQueue::setIntervals(int workingTickMs, int recentDeleteMs)
{
    m_workingTimer.setInterval(workingTickMs);
    m_recentDeleteTimer.setInterval(recentDeleteMs);
}

void PSyncEventQueue::setShellAccessor(PShellAPI::PShellAccessor *accessor)
{
    m_accessor = accessor;
    if (m_watcher && accessor)
        m_watcher->setShellObj(accessor);
}

void PSyncEventQueue::setUploader(QObject *uploader)
{
    m_uploader = uploader;
}

void PSyncEventQueue::setEventMaker(std::shared_ptr<const PEventMaker> maker)
{
    eventContext()->maker = std::move(maker);
}

void PSyncEventQueue::setDownloadQueue(QObject *downloads)
{
    eventContext()->downloads = downloads;
}

void PSyncEventQueue::setContext(PDao::PSyncDatabase *db, QObject *requests, PPathBlackList *blackList,
                                 QObject *ignoreList, const SyncRootPaths &roots, SharedFolderManager *shares)
{
    m_roots = roots;
    // A list of another type casts to null; the error is logged and the queue goes on without an
    // ignore list.
    auto *ignore = qobject_cast<PIgnoreList *>(ignoreList);
    if (ignoreList && !ignore)
        eventQueueLog()->error("The ignore list given is not one: %1", ignoreList->metaObject()->className());
    if (!m_watcher) {
        m_watcher = new PSyncPathWatcher(db, roots.localRoot);
        m_watcher->setParent(this);
        if (m_accessor)
            m_watcher->setShellObj(m_accessor);
    }
    if (!m_folderCache) {
        m_folderCache = new PSyncFolderCache(ignore, roots, db, this);
        if (!m_folderCache->initialize())
            eventQueueLog()->error("Unable to initialize the folder cache");
        m_watcher->setFolderCache(m_folderCache);
    }

    PEventContext *context = eventContext();
    context->db = db;
    context->requests = requests;
    context->roots = roots;
    context->watcher = m_watcher;
    context->blackList = blackList;
    context->ignoreList = ignore;
    context->folderCache = m_folderCache;
    context->uploader = m_uploader;
    if (!m_uploader)
        eventQueueLog()->error("UPLOAD 0000000");
    context->shares = shares;
    if (shares)
        shares->setContext(db, m_folderCache);
}

// Called with 1 when an event joins m_events and -1 when it leaves. Its type and move target must
// not change between the two calls, or the counters and hashes would keep an entry for an event
// that is gone.
void PSyncEventQueue::countWaiting(const PAbstractEvent *event, int step)
{
    switch (event->type()) {
    case PAbstractEvent::Upload:
        m_waitingUploads += step;
        break;
    case PAbstractEvent::Move:
        m_waitingMoves += step;
        if (const auto *move = qobject_cast<const PLocalMoveEvent *>(event)) {
            if (step > 0) {
                m_moveTargets.insert(move->newPath(), move);
                m_moveTargetsLower.insert(move->newPath().toLower(), move);
            } else {
                // Removes the pair of key and event, so another waiting move to the same target
                // keeps its entry.
                m_moveTargets.remove(move->newPath(), move);
                m_moveTargetsLower.remove(move->newPath().toLower(), move);
            }
        } else {
            m_waitingOtherMoves += step;
        }
        break;
    case PAbstractEvent::Empty:
        m_waitingEmpty += step;
        break;
    case PAbstractEvent::Download:
        m_waitingDownloads += step;
        break;
    default:
        break;
    }
}

bool PSyncEventQueue::addEvent(PAbstractEvent *event)
{
    Q_ASSERT(event);
    const int type = event->type();
    if (type != PAbstractEvent::Empty)
        emit working(true);
    m_events.append(event);
    countWaiting(event, 1);
    if (type == PAbstractEvent::Confirm)
        eventQueueLog()->trace("Queing confirm");
    else if (m_verbose)
        eventQueueLog()->trace("Queued event %1", event->description());
    // With the slot free this starts the head of the list, which need not be the event just added:
    // with A still waiting, adding B starts A.
    if (!m_current)
        startNextEvent();
    return true;
}

bool PSyncEventQueue::startNextEvent()
{
    if (m_current || m_events.isEmpty())
        return false;
    PAbstractEvent *event = m_events.takeFirst();
    countWaiting(event, -1);
    // The slot is taken before start() or skipEvent(), because eventCompleted() accepts a signal
    // only from m_current.
    m_current = event;
    connect(event, &PAbstractEvent::eventStarted, this, &PSyncEventQueue::eventStarted);
    connect(event, &PAbstractEvent::eventAborted, this, &PSyncEventQueue::eventAborted);
    connect(event, &PAbstractEvent::eventCompleted, this, &PSyncEventQueue::eventCompleted);
    if (event->isValid() && event->isReady()) {
        if (m_verbose)
            eventQueueLog()->trace("Starting event %1", event->description());
        event->start();
        if (!m_workingTimer.isActive())
            m_workingTimer.start();
        return true;
    }
    skipEvent(event);
    return true;
}

void PSyncEventQueue::skipEvent(PAbstractEvent *event)
{
    // Noted first so that eventCompleted() knows the event never ran. The signal is invoked by
    // name and queued, so it arrives after startNextEvent() has returned, with the event as its
    // sender.
    m_skipped.append(event);
    // It completes unstarted through the normal path.
    if (!QMetaObject::invokeMethod(event, "eventCompleted", Qt::QueuedConnection))
        eventQueueLog()->error("Could not skip %1", event->description());
}

void PSyncEventQueue::eventCompleted()
{
    auto *event = qobject_cast<PAbstractEvent *>(sender());
    if (!event || event != m_current) {
        eventQueueLog()->error("invalid sender in eventCompleted %1", event ? event->description() : QStringLiteral("?"));
        return;
    }
    disconnect(event, &PAbstractEvent::eventStarted, this, &PSyncEventQueue::eventStarted);
    disconnect(event, &PAbstractEvent::eventAborted, this, &PSyncEventQueue::eventAborted);
    disconnect(event, &PAbstractEvent::eventCompleted, this, &PSyncEventQueue::eventCompleted);
    if (m_stopping) {
        m_stopping = false;
        if (!m_events.isEmpty())
            eventQueueLog()->error("Event queue not empty :S %1", m_events.size());
    }
    // Whatever the event still marks as working is not worked on any more.
    event->releaseWorkingPaths();
    if (event->type() == PAbstractEvent::DeletePath) {
        m_recentDeletes = QStringList{static_cast<PDeletePathEvent *>(event)->localPath()};
        m_recentDeleteTimer.start();
    }
    // removeOne() has to run whether or not logging is verbose: a stale pointer left in m_skipped
    // could match a later event at the same address.
    if (m_skipped.removeOne(event)) {
        // Completed unstarted: no completion line.
    } else if (m_verbose) {
        eventQueueLog()->trace("Completed event %1 - %2 left", event->description(), m_events.size());
    }
    if (m_events.isEmpty())
        m_recentDeletes.clear();
    // Cleared before the signals below, since startNextEvent() refuses while m_current is set and
    // a receiver may call it directly.
    m_current = nullptr;
    if (m_events.isEmpty()) {
        emit working(false);
        m_workingTimer.stop();
    }
    // Without a receiver the event is deleted later and not at once, because it may still be
    // emitting the signal that led here.
    if (isSignalConnected(QMetaMethod::fromSignal(&PSyncEventQueue::eventFinished)))
        emit eventFinished(event);
    else
        event->deleteLater();
}

void PSyncEventQueue::clearRecentDelete()
{
    m_recentDeletes.clear();
}

void PSyncEventQueue::workingTick()
{
    if (m_current)
        eventQueueLog()->trace("Still working on %1", m_current->description());
}

void PSyncEventQueue::eventStarted()
{
    if (!m_verbose)
        return;
    if (auto *event = qobject_cast<PAbstractEvent *>(sender()))
        eventQueueLog()->trace("Event Started %1", event->description());
}

void PSyncEventQueue::eventAborted()
{
}

// The list is swapped out and the counters and hashes are cleared before the deletions, so no
// query can meet a pointer to a deleted event. The running event is not in m_events and stays
// untouched.
void PSyncEventQueue::dropWaiting()
{
    const QList<PAbstractEvent *> dropped = std::exchange(m_events, {});
    m_events.reserve(kReservedEvents);
    m_waitingUploads = m_waitingMoves = m_waitingEmpty = m_waitingDownloads = m_waitingOtherMoves = 0;
    m_moveTargets.clear();
    m_moveTargetsLower.clear();
    for (PAbstractEvent *event : dropped) {
        event->releaseWorkingPaths();
        delete event;
    }
}

bool PSyncEventQueue::stop()
{
    m_stopping = true;
    if (Pelto::ApplicationState::isAccountLocked())
        return true;
    // The waiting events go before the abort: if the running event completes during abort(),
    // eventCompleted() finds the list already empty.
    if (!m_events.isEmpty()) {
        eventQueueLog()->trace("Stopping %1 queued", m_events.size());
        dropWaiting();
    }
    if (m_current) {
        eventQueueLog()->trace("Aborting running %1", m_current->description());
        m_current->abort();
    }
    return false;
}

// Picks the uuid with the latest time before the events that hold them are deleted. With a given
// time of 10 and held ones of 5, 12 and 12, the first 12 wins, since only a strictly later time
// replaces it; events with a null uuid are passed over.
void PSyncEventQueue::clearAndConfirm(const QUuid &uuid)
{
    const int count = m_events.size();
    QUuid newest = uuid;
    for (const PAbstractEvent *event : qAsConst(m_events)) {
        const QUuid held = event->uuid();
        if (!held.isNull() && uuidTime(held) > uuidTime(newest))
            newest = held;
    }
    dropWaiting();
    eventQueueLog()->trace(" Cleared %1 queued and added a confirm for %2", count, newest.toString());
    addEvent(eventMaker().confirm(newest));
}

PEmptyEvent *PSyncEventQueue::queuedEmptyEvent() const
{
    if (m_waitingEmpty == 0)
        return nullptr;
    for (PAbstractEvent *event : m_events) {
        if (event->type() == PAbstractEvent::Empty)
            return static_cast<PEmptyEvent *>(event);
    }
    return nullptr;
}

PUploadEvent *PSyncEventQueue::queuedUploadEvent() const
{
    if (m_waitingUploads == 0)
        return nullptr;
    for (PAbstractEvent *event : m_events) {
        if (event->type() == PAbstractEvent::Upload)
            return static_cast<PUploadEvent *>(event);
    }
    return nullptr;
}

bool PSyncEventQueue::lastQueuedIsDownload() const
{
    return !m_events.isEmpty() && m_events.last()->type() == PAbstractEvent::Download;
}

bool PSyncEventQueue::confirmPending() const
{
    if (!m_current)
        return false;
    if (m_current->type() == PAbstractEvent::Confirm)
        return true;
    // Only the head of the list counts; a confirm further back gives false.
    return !m_events.isEmpty() && m_events.first()->type() == PAbstractEvent::Confirm;
}

bool PSyncEventQueue::runningEventCoversPath(const QString &path) const
{
    if (!m_current)
        return false;
    switch (m_current->type()) {
    case PAbstractEvent::Upload:
        return m_current->coversPath(path);
    // A confirm answers through uploadCoversPath() and not coversPath(); other kinds, moves among
    // them, give false.
    case PAbstractEvent::Confirm:
        return static_cast<PConfirmStateEvent *>(m_current)->uploadCoversPath(path);
    default:
        return false;
    }
}

// Asks in order of cost: the running move, then the target hashes, then a walk over the moves that
// are not local. A running move gives the final answer, and the waiting ones are not consulted.
bool PSyncEventQueue::moveEventCoversPath(const QString &path) const
{
    if (m_current && m_current->type() == PAbstractEvent::Move)
        return m_current->coversPath(path);
    if (m_waitingMoves == 0)
        return false;
    if (waitingMoveCovers(path))
        return true;
    if (m_waitingOtherMoves == 0)
        return false;
    for (const PAbstractEvent *event : m_events) {
        if (event->type() == PAbstractEvent::Move && !qobject_cast<const PLocalMoveEvent *>(event)
            && event->coversPath(path))
            return true;
    }
    return false;
}

bool PSyncEventQueue::waitingMoveCovers(const QString &path) const
{
    // As PLocalMoveEvent::coversPath: the target, letter case aside, or a path below it.
    if (m_moveTargets.isEmpty())
        return false;
    if (m_moveTargetsLower.contains(path.toLower()))
        return true;
    // Tries each parent folder of the path, without and with a trailing slash, so a target matches
    // in either form. For /S/New/f the cuts are /S and /S/, then /S/New and /S/New/, so a move to
    // /S/New covers it. Unlike the full path above, letter case counts here.
    for (int slash = path.indexOf(QLatin1Char('/'), 1); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        if (m_moveTargets.contains(path.left(slash)) || m_moveTargets.contains(path.left(slash + 1)))
            return true;
    }
    return false;
}

void PSyncEventQueue::rebaseWaitingDownloads(const QString &from, const QString &to)
{
    if (m_waitingDownloads == 0)
        return;
    for (PAbstractEvent *event : qAsConst(m_events)) {
        if (event->type() == PAbstractEvent::Download)
            static_cast<PDownloadEvent *>(event)->rebaseItemsBelow(from, to);
    }
}

bool PSyncEventQueue::downloadEventsCover(const QString &localPath)
{
    bool covered = false;
    if (m_current && (m_current->type() == PAbstractEvent::Download || m_current->type() == PAbstractEvent::Restore))
        covered = m_current->skipItemsBelow(localPath);
    if (m_waitingDownloads == 0)
        return covered;
    // Waiting restores are not asked: a restore gets its inner download only after start(), so it
    // holds no items yet.
    for (PAbstractEvent *event : qAsConst(m_events)) {
        // The call stands left of the || so that it is made for every waiting download even once
        // covered is true; the other way round the rest would keep their items.
        if (event->type() == PAbstractEvent::Download)
            covered = event->skipItemsBelow(localPath) || covered;
    }
    return covered;
}

bool PSyncEventQueue::isPathRemotelyDeleted(const QString &localPath) const
{
    // A running delete-path or confirm event settles the answer alone; the remembered deletes are
    // read only when neither runs.
    if (m_current && m_current->type() == PAbstractEvent::DeletePath)
        return m_current->coversPath(localPath);
    if (m_current && m_current->type() == PAbstractEvent::Confirm)
        return static_cast<PConfirmStateEvent *>(m_current)->remoteDeleteCovers(localPath);
    for (const QString &deleted : m_recentDeletes) {
        // At or below, letter case kept: /S/ab is not below /S/a.
        if (isAtOrBelow(deleted, localPath)) {
            if (m_verbose)
                eventQueueLog()->trace("Ignoring local delete %1 due to remote delete event %2", localPath, deleted);
            return true;
        }
    }
    return false;
}

// Moves the chain on to its newest name. With A to B noted and then B to C, the entry under B is
// taken and C gets origin A, so a later rename of C to D can be treated as A to D. The time is
// stamped anew at each step, so the 10000 ms count from the last one.
void PSyncEventQueue::noteVanishedRename(const QString &oldPath, const QString &newPath)
{
    const qint64 now = m_clock.elapsed();
    for (auto it = m_renameChains.begin(); it != m_renameChains.end();) {
        if (now - it->notedMs > kRenameChainMs)
            it = m_renameChains.erase(it);
        else
            ++it;
    }
    m_renameChains.insert(newPath, RenameChain{takeRenameOrigin(oldPath), now});
}

QString PSyncEventQueue::takeRenameOrigin(const QString &path)
{
    if (m_renameChains.isEmpty())
        return path;
    // take() gives a default entry with an empty origin when no chain ends at the path. The age is
    // tested again here because old chains are swept only when a new one is noted.
    const RenameChain chain = m_renameChains.take(path);
    if (chain.origin.isEmpty() || m_clock.elapsed() - chain.notedMs > kRenameChainMs)
        return path;
    if (m_verbose)
        eventQueueLog()->trace("Rename of %1 continues the one from %2", path, chain.origin);
    return chain.origin;
}

bool PSyncEventQueue::ensureFolder(const PSyncFolder &folder)
{
    if (!m_folderCache)
        return false;
    if (m_folderCache->hasFolder(folder.localPath))
        return true;
    // The root is compared as spelled in m_roots and gets its row through initializeRoot(); for
    // other folders a negative id means that no row could be made.
    if (folder.localPath == m_roots.localRoot)
        return m_folderCache->initializeRoot(folder);
    return m_folderCache->getOrCreateFolderId(folder.localPath) >= 0;
}

bool PSyncEventQueue::saveFolderStates()
{
    return m_folderCache && m_folderCache->saveAll();
}

}
