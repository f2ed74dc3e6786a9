/*
 * Gives sync events their common behaviour: a copy of the shared context, one-time start, abort
 * and completion, activity counts, and the bookkeeping of paths being worked on. The set of
 * working paths decides whether the folder cache and the watcher are told, which keeps adds and
 * removals balanced. Path helpers map service paths to local ones and decide whether a place lies
 * inside the sync folder.
 */
#include "pabstractevent.h"

#include "peventmaker.h"

#include "pathnamechecks.h"
#include "psyncpathwatcher.h"

#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QDebug>
#include <QDir>

namespace PSync {

plog::Logger *eventQueueLog()
{
    static plog::Logger *log = plog::logger("PSEQ");
    return log;
}

bool isSubPathIgnoringCase(const QString &root, const QString &path)
{
    return isSubPath(root.toLower(), path.toLower());
}

PEventContext *eventContext()
{
    // Never freed: events may be made until the process ends.
    static auto *context = new PEventContext;
    return context;
}

PAbstractEvent::PAbstractEvent(QObject *parent)
    : QObject(parent)
    , m_verbose(syncVerboseLoggingEnabled())
{
    // Later changes to the shared record do not reach this event unless loadContext is called
    // again.
    loadContext();
}

PAbstractEvent::~PAbstractEvent()
{
    releaseWorkingPaths();
}

void PAbstractEvent::loadContext()
{
    m_context = *eventContext();
}

const PEventMaker &PAbstractEvent::maker() const
{
    // The returned reference may point into the event's own context, so it should not be kept
    // across a loadContext call.
    return m_context.maker ? *m_context.maker : *defaultEventMaker();
}

bool PAbstractEvent::abort()
{
    // Only raises the flag; nothing is emitted or interrupted here, so a derived event's work has
    // to look at isAborted() itself.
    m_aborted = true;
    return true;
}

bool PAbstractEvent::coversPath(const QString &) const
{
    return false;
}

bool PAbstractEvent::coversPathsBelow(const QString &) const
{
    return false;
}

bool PAbstractEvent::takeRenameHint(const QString &, const QString &)
{
    return false;
}

bool PAbstractEvent::skipItemsBelow(const QString &)
{
    return false;
}

void PAbstractEvent::addWorkingPath(const QString &path)
{
    if (m_workingPaths.contains(path)) {
        // Counted once: a second count would keep the folders busy after the path's removal.
        qDebug().noquote() << QStringLiteral("DOUBLE INSERT OF WORKING FFS ") + path;
        return;
    }
    m_workingPaths.insert(path);
    if (m_context.folderCache)
        m_context.folderCache->addWork(path);
    if (m_context.watcher)
        m_context.watcher->addWorkingFile(path);
}

void PAbstractEvent::removeWorkingPath(const QString &path)
{
    // remove() answers false for a path not held, so a repeated removal cannot take a second count
    // off the folder cache.
    if (!m_workingPaths.remove(path))
        return;
    if (m_context.folderCache)
        m_context.folderCache->clearWork(path);
    if (m_context.watcher)
        m_context.watcher->removeWorkingFile(path);
}

void PAbstractEvent::releaseWorkingPaths()
{
    // The set is emptied before anyone is told, so a removeWorkingPath call arriving during the
    // loop finds nothing and the path is not cleared twice.
    const QSet<QString> paths = std::exchange(m_workingPaths, {});
    for (const QString &path : paths) {
        if (m_context.folderCache)
            m_context.folderCache->clearWork(path);
        if (m_context.watcher)
            m_context.watcher->removeWorkingFile(path);
    }
}

QStringList PAbstractEvent::workingPaths() const
{
    QStringList paths = m_workingPaths.values();
    // QSet has no stable order; sorting makes the result repeatable.
    paths.sort();
    return paths;
}

void PAbstractEvent::addActivity(const PeltoCommon::Owner &owner, int action, qint64 count)
{
    ActivityEntry entry;
    entry.count = count;
    entry.action = action;
    entry.owner = owner;
    m_activity.addEntry(entry);
}

QString PAbstractEvent::mapPath(const QString &remotePath) const
{
    return remoteToLocalPath(m_context.roots.localRoot, m_context.roots.remoteRoot, remotePath);
}

QString PAbstractEvent::remoteRelativeFolder(const QString &remotePath) const
{
    const int root = m_context.roots.remoteRoot.size();
    const int name = remotePath.size() - remotePath.lastIndexOf(QLatin1Char('/')) - 1;
    // For /u/Sync/a/b/f.txt under /u/Sync this is 17 - 7 - 5 = 5, giving /a/b/. A file directly in
    // the root gives 1, the single slash; the root itself gives a negative length and so an empty
    // string.
    const int length = remotePath.size() - root - name;
    return length > 0 ? remotePath.mid(root, length) : QString();
}

bool PAbstractEvent::isInSyncFolder(const QString &localPath, SyncRootUse rootUse) const
{
    const QString &root = m_context.roots.localRoot;
    if (root.isEmpty() || localPath.isEmpty())
        return false;
    // Both sides are cleaned before comparing, so /home/a/Sync/../x becomes /home/a/x and is
    // refused under /home/a/Sync, although the raw text starts with the root.
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(localPath);
    return isSubPath(cleanRoot, cleanPath) || (rootUse == SyncRootAllowed && cleanPath == cleanRoot);
}

bool PAbstractEvent::isSyncRemotePath(const QString &remotePath) const
{
    const QString &root = m_context.roots.remoteRoot;
    if (root.isEmpty() || !isAtOrBelow(root, remotePath))
        return false;
    // The cut is by length alone, so the isAtOrBelow test must come first. An empty rest means the
    // remote root itself, which has no names to check.
    const QString below = remotePath.mid(root.size());
    return (below.isEmpty() || isSafeRemotePath(below)) && isInSyncFolder(mapPath(remotePath));
}
bool PAbstractEvent::markStarted()
{
    // The flag is never lowered again, so an event object serves for one run only.
    if (m_started)
        return false;
    m_started = true;
    return true;
}

void PAbstractEvent::completeLater()
{
    // The signal is invoked by its name as text, so renaming it would break this at run time, not
    // at compile time. A queued call is dropped if the event is destroyed before it is delivered.
    if (!QMetaObject::invokeMethod(this, "eventCompleted", Qt::QueuedConnection))
        eventQueueLog()->error("Could not complete event %1", description());
}

}
