/*
 * Records reach one queue by two ways: the change watcher's signals go straight in through the
 * checked methods, while the public f_ slots pass the black list and name tests of delayEvent()
 * first. enqueue() stamps a due time and armDelivery() aims the single timer at the oldest record;
 * f_delay_completed() hands out what is due and aims it again. A lost root moves from the change
 * watcher to m_dismounted, which the retry timer walks until the root can be subscribed again.
 * add_path() calls init() for the parts that watching and retrying need.
 */
#include "pfilesystemwatcher.h"

#include "pfilesystemwatcherwin.h"
#include "localnames.h"
#include "plog.h"
#include "ppathblacklist.h"
#include "syncfilesystem.h"

namespace PFSEvents {

namespace {

auto *folderWatcherLog = plog::logger("PFSW");

}

// The delivery timer is a child, so that it follows the watcher to the thread it is moved to.
PFilesystemWatcher::PFilesystemWatcher(const QString &label, QObject *parent)
    : QObject(parent), m_label(label), m_deliveryTimer(this)
{
    registerFilesystemEventType();
    m_clock.start();
    m_deliveryTimer.setSingleShot(true);
    connect(&m_deliveryTimer, &QTimer::timeout, this, &PFilesystemWatcher::f_delay_completed);
}

PFilesystemWatcher::~PFilesystemWatcher() = default;

// Records already queued keep their due time. After the delay is shortened a new record can still
// wait behind an older one, since delivery looks only at the front.
void PFilesystemWatcher::setIntervals(int delayMs, int remountRetryMs)
{
    m_delayMs = delayMs;
    m_remountRetryMs = remountRetryMs;
    if (m_remountTimer)
        m_remountTimer->setInterval(remountRetryMs);
}

void PFilesystemWatcher::init()
{
    // Built once: add_path() comes here for each root, and one change watcher serves them all.
    if (!m_watcher) {
        m_watcher = new PFilesystemWatcherWin(this);
        // Its records are final: asking the disk and the black list again would only cost.
        connect(m_watcher, &PFilesystemWatcherWin::f_added, this, &PFilesystemWatcher::checkedAdd);
        connect(m_watcher, &PFilesystemWatcherWin::f_modified, this, &PFilesystemWatcher::checkedModify);
        connect(m_watcher, &PFilesystemWatcherWin::f_deleted, this, &PFilesystemWatcher::checkedRemove);
        connect(m_watcher, &PFilesystemWatcherWin::f_renamed, this, &PFilesystemWatcher::checkedRename);
        connect(m_watcher, &PFilesystemWatcherWin::root_dismounted, this,
                &PFilesystemWatcher::root_dismounted_for_path);
        // Lost changes need a rescan; the controller decides how.
        connect(m_watcher, &PFilesystemWatcherWin::fullscanplease, this, &PFilesystemWatcher::fullscanplease);
    }
    if (!m_remountTimer) {
        m_remountTimer = new QTimer(this);
        m_remountTimer->setInterval(m_remountRetryMs);
        connect(m_remountTimer, &QTimer::timeout, this, &PFilesystemWatcher::root_mounted_retry);
    }
    if (!m_blackList)
        m_blackList = new PSync::PPathBlackList(this);
}

void PFilesystemWatcher::Reset()
{
}

void PFilesystemWatcher::add_path(const QString &path)
{
    const QString native = toNativePath(path);
    if (!pathExists(path)) {
        folderWatcherLog->error("Cannot add invalid path %1", path);
        return;
    }
    init();
    // The change watcher appends a root without looking for duplicates and removes one entry at a
    // time, so a root added twice would stay listed after one removal.
    if (m_watcher->isWatched(native)) {
        folderWatcherLog->error("Duplicate subscription %1", native);
        return;
    }
    if (m_watcher->subscribe(native))
        folderWatcherLog->info("Watching %1", native);
    else
        folderWatcherLog->error("Unable to watch path %1", path);
}

void PFilesystemWatcher::remove_path(const QString &path)
{
    if (!m_watcher || !m_watcher->unsubscribe(path))
        folderWatcherLog->error("unable to stop watching %1", path);
}

void PFilesystemWatcher::f_added(const QString &path)
{
    delayEvent(PFilesystemEvent(isDir(path) ? PFilesystemEvent::FolderAdded : PFilesystemEvent::FileAdded, path));
}

void PFilesystemWatcher::f_modified(const QString &path)
{
    delayEvent(PFilesystemEvent(PFilesystemEvent::FileModified, path));
}

void PFilesystemWatcher::f_removed(const QString &path)
{
    delayEvent(PFilesystemEvent(PFilesystemEvent::PathDeleted, path));
}

void PFilesystemWatcher::f_renamed(const QString &from, const QString &to)
{
    // The kind is asked of the new path, since the rename took the item away from the old one.
    delayEvent(PFilesystemEvent(isDir(to) ? PFilesystemEvent::FolderRenamed : PFilesystemEvent::FileRenamed, to, from));
}

void PFilesystemWatcher::checkedAdd(const QString &path, bool isFolder)
{
    enqueue(PFilesystemEvent(isFolder ? PFilesystemEvent::FolderAdded : PFilesystemEvent::FileAdded, path));
}

void PFilesystemWatcher::checkedModify(const QString &path)
{
    enqueue(PFilesystemEvent(PFilesystemEvent::FileModified, path));
}

void PFilesystemWatcher::checkedRemove(const QString &path)
{
    enqueue(PFilesystemEvent(PFilesystemEvent::PathDeleted, path));
}

void PFilesystemWatcher::checkedRename(const QString &from, const QString &to, bool isFolder)
{
    enqueue(PFilesystemEvent(isFolder ? PFilesystemEvent::FolderRenamed : PFilesystemEvent::FileRenamed, to, from));
}

void PFilesystemWatcher::delayEvent(const PFilesystemEvent &event)
{
    if (!m_blackList)
        m_blackList = new PSync::PPathBlackList(this);
    // An added folder is tested with isExplicitlyListed() instead of isBlacklisted(); a rename is
    // tested by its new path only.
    const bool dropped = event.kind == PFilesystemEvent::FolderAdded ? m_blackList->isExplicitlyListed(event.path)
                                                                     : m_blackList->isBlacklisted(event.path);
    // Names the service refuses stay out as they would in a confirmation's scan.
    if (dropped || PSync::LocalNames::keepsOut(m_watcher ? m_watcher->rootOf(event.path) : QString(), event.path))
        return;
    enqueue(PFilesystemEvent(event));
}

void PFilesystemWatcher::enqueue(PFilesystemEvent &&event)
{
    // With one delay for all, appending keeps the queue sorted by due time. At 500 ms, records
    // reported at 1000 and 1200 fall due at 1500 and 1700; the running timer stays aimed at 1500,
    // and after that delivery it is armed for the other 200 ms.
    m_pending.push_back({m_clock.elapsed() + m_delayMs, std::move(event)});
    if (!m_deliveryTimer.isActive())
        armDelivery();
}

void PFilesystemWatcher::armDelivery()
{
    if (m_pending.empty())
        return;
    // A front already overdue, say due at 1500 with the clock at 1520, would give -20; it becomes
    // 0 and fires on the next pass of the event loop.
    m_deliveryTimer.start(int(qMax<qint64>(0, m_pending.front().due - m_clock.elapsed())));
}

void PFilesystemWatcher::f_delay_completed()
{
    // Every record due by now leaves, oldest first; a receiver may report more meanwhile,
    // which queue behind with later due times.
    const qint64 now = m_clock.elapsed();
    while (!m_pending.empty() && m_pending.front().due <= now) {
        // Taken out before the signal: a receiver may queue more records or come back into this
        // slot, and must not meet this one again.
        const PFilesystemEvent event = std::move(m_pending.front().event);
        m_pending.pop_front();
        emit new_event(event);
    }
    // A receiver's report may have armed the timer already. If the timer fired a little early,
    // nothing left above and the rest of the wait is armed here.
    if (!m_deliveryTimer.isActive())
        armDelivery();
}

void PFilesystemWatcher::root_dismounted_for_path(const QString &root)
{
    folderWatcherLog->trace("root_dismounted_for_path %1", root);
    // A repeated report of the same loss emits nothing more, but still makes sure that the retry
    // timer runs.
    if (!m_dismounted.contains(root)) {
        m_dismounted.append(root);
        if (!m_watcher || !m_watcher->unsubscribe(root))
            folderWatcherLog->warn("No stop? %1", root);
        emit root_dismounted(root);
    }
    if (m_remountTimer && !m_remountTimer->isActive())
        m_remountTimer->start();
}

void PFilesystemWatcher::root_mounted_retry()
{
    // Relies on init() having run, as it has when the timer calls. The timer stops at the first
    // tick that finds no root left.
    if (m_dismounted.isEmpty()) {
        m_remountTimer->stop();
        return;
    }
    // A copy, because the loop removes roots from m_dismounted as they return.
    const QStringList roots = m_dismounted;
    for (const QString &root : roots) {
        if (!pathExists(root))
            continue;
        if (m_watcher->subscribe(root)) {
            folderWatcherLog->info("Rewatching %1", root);
            // Removed before the signal, so that a receiver no longer finds it in
            // dismountedRoots(). A root that fails to subscribe stays listed for the next tick.
            m_dismounted.removeOne(root);
            emit root_remounted(root);
        } else {
            folderWatcherLog->error("Unable to rewatch path %1", root);
        }
    }
}

}
