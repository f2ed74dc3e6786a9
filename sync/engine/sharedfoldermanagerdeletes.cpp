// Held deletes of shared folders, of folders that contain shares and of items inside a share
// whose folder is gone, and the second look at folder-added changes that came meanwhile.
#include "sharedfoldermanager.h"

#include "psyncdatabase.h"
#include "psyncstate.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QFileInfo>

namespace PSync {

namespace {

// Takes the first entry (in key order) that is due. Handing a delete back re-enters the local
// dispatch, which may hold or cancel deletes, so the map is looked at afresh for each entry.
template <typename Entry, typename IsDue>
bool takeFirstDue(QMap<QString, Entry> &pending, IsDue isDue, Entry &entry)
{
    // Key order is not age order, so an entry that is not due yet is passed over and the search
    // goes on behind it.
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (isDue(it->startMs)) {
            entry = it.value();
            pending.erase(it);
            return true;
        }
    }
    return false;
}

}

// Strictly greater: with a start of 1000 and a hold of H ms, the entry still waits at 1000 + H and
// is due from 1001 + H.
bool SharedFolderManager::isDue(qint64 startMs) const
{
    return m_hooks.now() - startMs > kHeldDeleteMs;
}

// Holds the delete instead of passing it on. A second delete of the same path replaces the first
// entry, so its hold time starts again from now.
void SharedFolderManager::sharedFolderDeleted(const PFSEvents::PFilesystemEvent &event)
{
    sharedFoldersLog()->trace("Shared folder %1 was deleted. Start ticker!", event.path);
    m_pendingShareDeletes.insert(event.path, PendingShareDelete{m_hooks.now(), event.path, event});
    startUnlessRunning(m_deleteTimer);
}

void SharedFolderManager::parentOfSharesDeleted(const PFSEvents::PFilesystemEvent &event, const QStringList &shares)
{
    sharedFoldersLog()->trace("Parent %1 of %2 shared folders was deleted. Startt ticker!", event.path, shares.size());
    // A held delete further down is covered by the one arriving now: with "/s/A/B" held, a delete
    // of "/s/A" leaves the single entry "/s/A".
    for (auto it = m_pendingParentDeletes.begin(); it != m_pendingParentDeletes.end();) {
        if (isSubPath(event.path, it.key())) {
            sharedFoldersLog()->trace("Clearing delete of %1 based on %2", it.key(), event.path);
            it = m_pendingParentDeletes.erase(it);
        } else {
            ++it;
        }
    }
    m_pendingParentDeletes.insert(event.path, PendingParentDelete{event, m_hooks.now(), event.path, shares});
    startUnlessRunning(mParentDeleteTimer);
}

// These deletes are kept apart: hasPendingDeletes, isBelowPendingDelete and cancelPendingDeletes
// do not look at them, and their time-out drops them without emitting anything.
void SharedFolderManager::subShareChildDeleted(const QString &path)
{
    sharedFoldersLog()->trace("Child of shared folder was deleted. Starting wait timer for path : %1", path);
    m_pendingSubShareDeletes.insert(path, PendingSubShareDelete{path, m_hooks.now()});
    startUnlessRunning(mPendingSubShareDeleteTimer);
}

// The path must be the exact key of a held delete; the caller need not know which map holds it. A
// timer stops only when this call took the last entry of its map, since other entries still need
// its ticks.
void SharedFolderManager::cancelPendingDeletes(const QString &path)
{
    if (m_pendingShareDeletes.remove(path) && m_pendingShareDeletes.isEmpty())
        m_deleteTimer.stop();
    if (m_pendingParentDeletes.remove(path) && m_pendingParentDeletes.isEmpty())
        mParentDeleteTimer.stop();
}

bool SharedFolderManager::hasPendingDeletes() const
{
    return !m_pendingShareDeletes.isEmpty() || !m_pendingParentDeletes.isEmpty();
}

bool SharedFolderManager::isBelowPendingDelete(const QString &path) const
{
    for (auto it = m_pendingShareDeletes.constBegin(); it != m_pendingShareDeletes.constEnd(); ++it) {
        sharedFoldersLog()->trace("Does move block upload? %1 %2", it.key(), path);
        if (isSubPath(it.key(), path)) {
            sharedFoldersLog()->trace("AIT %1 %2", it.key(), path);
            return true;
        }
        sharedFoldersLog()->trace("No....");
    }
    for (auto it = m_pendingParentDeletes.constBegin(); it != m_pendingParentDeletes.constEnd(); ++it) {
        sharedFoldersLog()->trace("Does move of parent of shared folder block upload? %1 %2", it.key(), path);
        if (isSubPath(it.key(), path)) {
            sharedFoldersLog()->trace("IT DO !! IT DO !! %1 %2", it.key(), path);
            return true;
        }
        sharedFoldersLog()->trace("Nope");
    }
    return false;
}

// On true, parent gets the first held folder in key order that contains the path; on false it is
// left as it was.
bool SharedFolderManager::pendingParentDeleteOf(const QString &path, QString &parent) const
{
    for (auto it = m_pendingParentDeletes.constBegin(); it != m_pendingParentDeletes.constEnd(); ++it) {
        if (isSubPath(it.key(), path)) {
            parent = it.key();
            return true;
        }
    }
    return false;
}

bool SharedFolderManager::isInsideVanishedShare(const QString &path) const
{
    // The first recorded share found above the path decides. A path below no share, or below one
    // whose folder is still there, gives false and stays an ordinary delete.
    for (auto it = m_byLocal.constBegin(); it != m_byLocal.constEnd(); ++it) {
        if (isSubPath(it.key(), path))
            return !QFileInfo(it.key()).isDir();
    }
    return false;
}

void SharedFolderManager::queueDelayedEvent(const PFSEvents::PFilesystemEvent &event)
{
    sharedFoldersLog()->warn("Queuing event %1 - %2", event.toString(), m_eventTimer.interval());
    m_delayedEvents.append(event);
    // Each new change starts the wait over for the whole list, so the changes come back together
    // once a full interval has passed without another.
    m_eventTimer.stop();
    m_eventTimer.start();
}

void SharedFolderManager::timeout_delayed_deletes()
{
    const auto due = [this](qint64 startMs) { return isDue(startMs); };
    PendingShareDelete entry;
    while (takeFirstDue(m_pendingShareDeletes, due, entry)) {
        // Read before the removal, because the tray message below still needs the share's name and
        // owner.
        const SharedFolder share = shareForPath(entry.path);
        sharedFoldersLog()->trace("Shared folder deleted %1", entry.path);
        // The record must go before the delete is handed back: filterLocalEvent holds a delete of
        // a path that is still shared, so the same event would only wait again.
        if (!removeExpiredShare(entry.event.path)) {
            sharedFoldersLog()->error("Unable to remove shared folder after timeout delete. Possible loss of consistency");
            continue;
        }
        PSyncState *state = m_db ? m_db->currentState() : nullptr;
        const QString user = state ? state->rootPaths().userName : QString();
        const QString title = share.isOwner(user) ? tr("%1 is no longer shared").arg(share.name())
                                                  : tr("You left %1").arg(share.name());
        m_hooks.showTrayMessage(Pelto::TrayMessage(title, QString()));
        emit DelayedEvent(entry.event);
    }
    // Entries that are not due yet, or that came in while an event was emitted, keep the ticks
    // going.
    if (m_pendingShareDeletes.isEmpty())
        m_deleteTimer.stop();
}

void SharedFolderManager::timeout_delayed_parent_deletes()
{
    const auto due = [this](qint64 startMs) { return isDue(startMs); };
    PendingParentDelete entry;
    while (takeFirstDue(m_pendingParentDeletes, due, entry)) {
        sharedFoldersLog()->trace("Timeout mParentDeleteTimer %1", entry.path);
        // The shares go first; while sharesBelow still finds one, filterLocalEvent would hold this
        // folder's delete again.
        for (const QString &share : entry.shares)
            removeExpiredShare(share);
        emit DelayedEvent(entry.event);
    }
    if (m_pendingParentDeletes.isEmpty())
        mParentDeleteTimer.stop();
}

void SharedFolderManager::timeout_delayed_subshare_deletes()
{
    for (auto it = m_pendingSubShareDeletes.begin(); it != m_pendingSubShareDeletes.end();) {
        if (isDue(it->startMs)) {
            sharedFoldersLog()->trace("Timeout mPendingSubShareDeleteTimer %1", it->path);
            it = m_pendingSubShareDeletes.erase(it);
        } else {
            ++it;
        }
    }
    if (m_pendingSubShareDeletes.isEmpty())
        mPendingSubShareDeleteTimer.stop();
}

void SharedFolderManager::timeout_delayed_events()
{
    // Stopped before the events go out, so that a change queued again during the loop can start
    // the timer anew without being cancelled here.
    m_eventTimer.stop();
    // A change handed back may be held again; it waits for the next round.
    const QList<PFSEvents::PFilesystemEvent> events = std::exchange(m_delayedEvents, {});
    for (const PFSEvents::PFilesystemEvent &event : events) {
        sharedFoldersLog()->trace("timeout_delayed_events %1", event.toString());
        emit DelayedEvent(event);
    }
}

}
