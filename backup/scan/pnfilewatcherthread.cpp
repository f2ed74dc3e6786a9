/*
 * Sets up the watcher on the calling thread, hands it to the new thread and only then starts that
 * thread, whose event loop runs the watcher's slots. Requests are signals of this object connected
 * to those slots, and the watcher's reports leave again through signals of this object. m_watcher
 * also tells whether watching has begun: startWatching() sets it, and run() deletes the watcher
 * and clears it once the loop has ended.
 */
#include "pnfilewatcherthread.h"

#include "pnfilewatcher.h"

#include "backupwatch/dirchangesource.h"
#include "plog.h"
#include "threads/threadpriority.h"

namespace {

plog::Logger *watcherThreadLog() { return plog::logger("FSEventThread"); }

}

PNFileWatcherThread::PNFileWatcherThread(QObject *parent)
    : QThread(parent), m_pollMs(PNFileWatcher::kPollMs), m_retryMs(PNFileWatcher::kRetryMs)
{
    setObjectName(QStringLiteral("FSEventThread"));
}

PNFileWatcherThread::~PNFileWatcherThread()
{
    if (isRunning()) {
        // Ends exec() in run(), which then deletes the watcher and clears m_watcher; after a
        // successful wait() the delete at the end meets a null pointer.
        quit();
        if (!wait(kStopWaitMs)) {
            // A QThread must not die running; the watcher's work holds no lock worth keeping.
            watcherThreadLog()->error(QStringLiteral("The watcher thread did not end in %1 ms"), kStopWaitMs);
            terminate();
            wait();
            // The watcher is left undeleted here: run() may have been cut off while using or
            // deleting it.
            return;
        }
    }
    // Never started: the watcher is still here to delete (after a run it is gone already).
    delete m_watcher;
}

void PNFileWatcherThread::setIntervals(int pollMs, int retryMs)
{
    m_pollMs = pollMs;
    m_retryMs = retryMs;
}

void PNFileWatcherThread::startWatching(QThread::Priority priority)
{
    // A second call changes nothing while a watcher exists; once run() has ended, a new one can be
    // made.
    if (m_watcher)
        return;
    std::unique_ptr<Platform::DirChangeSource> source;
    if (m_factory) {
        source = m_factory();
    } else {
        int error = 0;
        source = Platform::createDirChangeSource(&error);
        if (!source)
            watcherThreadLog()->error(QStringLiteral("No change notification from the system: %1"), error);
    }
    // A null source is passed on as well: the watcher accepts it and watches nothing.
    m_watcher = new PNFileWatcher(std::move(source));
    m_watcher->setPollInterval(m_pollMs);
    m_watcher->setRetryInterval(m_retryMs);
    // The connections below name no type, so each emission is delivered by the receiver's thread:
    // requests emitted elsewhere are queued to the watcher's loop.
    m_watcher->moveToThread(this);

    connect(this, &PNFileWatcherThread::addPath, m_watcher, &PNFileWatcher::addPath);
    connect(this, &PNFileWatcherThread::addPaths, m_watcher, &PNFileWatcher::addPaths);
    connect(this, &PNFileWatcherThread::removePath, m_watcher, &PNFileWatcher::removePath);
    connect(this, &PNFileWatcherThread::removePaths, m_watcher, &PNFileWatcher::removePaths);
    connect(m_watcher, &PNFileWatcher::pathChanged, this, &PNFileWatcherThread::pathChangedSlot);
    connect(m_watcher, &PNFileWatcher::rescanNeeded, this, &PNFileWatcherThread::rescanNeeded);
    connect(m_watcher, &PNFileWatcher::unwatched, this, &PNFileWatcherThread::unwatched);
    connect(m_watcher, &PNFileWatcher::watching, this, &PNFileWatcherThread::watching);
    connect(m_watcher, &PNFileWatcher::excludesChanged, this, &PNFileWatcherThread::excludesUpdated);
    // The rules are made on the watcher thread, the first thing it does.
    if (!QMetaObject::invokeMethod(m_watcher, "replaceRules", Qt::QueuedConnection))
        watcherThreadLog()->error(QStringLiteral("The watcher's exclusion rules could not be made"));
    // An idle watcher runs at the lowest normal priority: SCHED_IDLE would starve it.
    Platform::startThread(this, priority);
}

void PNFileWatcherThread::run()
{
    exec();
    // Deleted on the thread it worked on, because its timer and socket notifier must not be
    // destroyed from another one.
    delete m_watcher;
    m_watcher = nullptr;
    emit threadExiting(QStringLiteral("FSEventThread"));
    watcherThreadLog()->info(QStringLiteral("Exited eventLoop"));
}

void PNFileWatcherThread::pathChangedSlot(const QString &folder)
{
    emit pathChanged(folder);
}

void PNFileWatcherThread::excludesUpdated(const QStringList &paths)
{
    // The entries "/a", "/b", "/a" give two signals, not three.
    QStringList distinct = paths;
    distinct.removeDuplicates();
    for (const QString &path : qAsConst(distinct))
        emit pathChanged(path);
}

void PNFileWatcherThread::updateExcludes(const QString &reason)
{
    watcherThreadLog()->info(QStringLiteral("Updated exclude list %1"), reason);
    // The rules belong to the watcher thread, so the call is only posted. Without a watcher,
    // before the start or after the loop has ended, nothing is posted and the error is logged.
    if (!m_watcher || !QMetaObject::invokeMethod(m_watcher, "replaceRules", Qt::QueuedConnection))
        watcherThreadLog()->error(QStringLiteral("The watcher's exclusion rules could not be replaced"));
}

void PNFileWatcherThread::killFsw()
{
    // Only the event loop ends; run() still goes on to delete the watcher and emit
    // threadExiting().
    exit(0);
}
