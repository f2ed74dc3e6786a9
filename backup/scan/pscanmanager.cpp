/*
 * Turns scan requests into PScanner jobs, kept in m_scanners while they live and also in m_queued
 * until they start, and lets the tick start the first waiting one. A walk runs on this same thread
 * and handles events between folders, so slots here can run in the middle of it; m_running keeps a
 * second walk from starting. An ended job comes to scanFinishedRun(), which also gives the answers
 * that waited for it: a delete, a stop, a quit or a clean-up. Aborting ends a waiting job inside
 * the call but a walking one later, so flags are set before the abort.
 */
#include "pscanmanager.h"

#include "excludelist.h"
#include "pmanagedmountpoint.h"
#include "pscanner.h"

#include "applicationstate.h"
#include "pnsettings.h"
#include "plog.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

plog::Logger *managerLog() { return plog::logger("SCANMANAGER"); }

}

PScanManager::PScanManager(QObject *parent)
    : PeltoManagedObject(parent)
{
    // Each copy of a backup folder tells the manager when the folder is being deleted.
    connect(this, &PeltoManagedObject::mpadded, this, [this](qint64 id, const QString &) { watchState(id); });
    using Pelto::ApplicationState;
    if (ApplicationState *state = ApplicationState::instance()) {
        connect(state, &ApplicationState::ApplicationPaused, this, &PScanManager::ApplicationPaused);
        connect(state, &ApplicationState::ApplicationResumed, this, &PScanManager::ApplicationResumed);
        connect(state, &ApplicationState::NetConnected, this, &PScanManager::NetConnected);
        connect(state, &ApplicationState::NetDisconnected, this, &PScanManager::NetDisconnected);
        connect(state, &ApplicationState::AccountInfoChanged, this, &PScanManager::AccountInfoChanged);
    }
    PNSettings *settings = PNSettings::instance();
    // Read once here; afterwards only setupCompletedSlot() changes it, and until then scan
    // requests are refused.
    m_setupComplete = settings->isSetupCompleted();
    if (!m_setupComplete)
        connect(settings, &PNSettings::setupComplete, this, &PScanManager::setupCompletedSlot);
    // m_netConnected starts out false, so even when not paused no job starts before the first
    // NetConnected().
    m_paused = ApplicationState::isPaused();
}

PScanManager::~PScanManager()
{
    // Jobs still live at destruction never started or were abandoned with their thread.
    qDeleteAll(m_scanners);
}

void PScanManager::watchState(qint64 mountpointId)
{
    if (PManagedMountpoint *copy = mountpoint(mountpointId))
        connect(copy, &PManagedMountpoint::stateChanged, this, &PScanManager::MountpointStateChanged);
}

void PScanManager::startManager()
{
    // Reached from several slots, whichever comes first; later calls must not make a second timer
    // or a second set of rules.
    if (m_started)
        return;
    m_started = true;
    // All jobs share this one object through setExcluder(), and as a child of the manager it
    // outlives the jobs deleted in the destructor's body.
    m_excluder = new excludeList(QStringLiteral("ScanManager"), this);
    connect(m_excluder, QOverload<const QStringList &, const QStringList &>::of(&excludeList::updated), this,
            &PScanManager::excludesUpdated);
    m_tick = new QTimer(this);
    m_tick->setInterval(m_tickMs);
    connect(m_tick, &QTimer::timeout, this, &PScanManager::processQueues);
    m_tick->start();
}

bool PScanManager::refuseBeforeSetup() const
{
    if (m_setupComplete)
        return false;
    managerLog()->trace("Ignoring request as setup has not completed");
    return true;
}

PManagedMountpoint *PScanManager::mountpointForPath(const QString &path) const
{
    // Compared without a closing slash, so "/data/docs/" finds the folder "/data/docs"; a lone "/"
    // is kept.
    QString target = path;
    if (target.size() > 1 && target.endsWith(QLatin1Char('/')))
        target.chop(1);
    for (PManagedMountpoint *copy : mountpoints()) {
        const QString folder = copy->path();
        if (folder.isEmpty())
            continue;
        // Equal lengths can only mean the folder itself, and that comparison ignores case; the
        // test for paths below a folder respects it.
        if (folder.size() == target.size()) {
            if (folder.compare(target, Qt::CaseInsensitive) == 0)
                return copy;
            continue;
        }
        // Below the folder: its path, then a "/" (a folder given as "/" already ends in one).
        const bool boundary = folder.endsWith(QLatin1Char('/'))
                              || (folder.size() < target.size() && target.at(folder.size()) == QLatin1Char('/'));
        // The boundary keeps siblings apart: for the folder "/data/doc", the path "/data/docs" has
        // an "s" at index 9 and is refused, while "/data/doc/a" has a "/" there and matches. The
        // first match in the order of mountpoints() wins.
        if (folder.size() < target.size() && boundary && target.startsWith(folder))
            return copy;
    }
    return nullptr;
}

void PScanManager::queueScanByMpId(qint64 mpid)
{
    if (refuseBeforeSetup())
        return;
    PManagedMountpoint *copy = mountpoint(mpid);
    if (!copy) {
        managerLog()->error(QStringLiteral("queueScanByMpId FAILED AS THE SCANNER DOES NOT KNOW ABOUT THE MP : ") +
                            QString::number(mpid));
        return;
    }
    // The last argument makes the walk recursive, so sub-folders already in the database are
    // entered too.
    enqueue(new PScanner(m_queue, copy->path(), copy, true));
}

void PScanManager::queueScanByMpname(const QString &mpname)
{
    if (refuseBeforeSetup())
        return;
    PManagedMountpoint *copy = mountpointByName(mpname);
    if (!copy) {
        managerLog()->error(QStringLiteral("queueScanByMpname FAILED AS THE SCANNER DOES NOT KNOW ABOUT THE MP : ") +
                            mpname);
        return;
    }
    // Not recursive: the walk covers the folder's own files and any sub-folder new to the
    // database, but does not enter the known ones.
    enqueue(new PScanner(m_queue, copy->path(), copy, false));
}

void PScanManager::queueEventScan(const QString &path)
{
    if (refuseBeforeSetup())
        return;
    PManagedMountpoint *copy = mountpointForPath(path);
    // A path outside every backup folder is no error, the event is just dropped.
    if (!copy)
        return;
    // A job queued now would come after the abort of the folder's jobs and hold up its delete
    // again.
    if (copy->state() == Pn::MountpointDeleting) {
        managerLog()->error(QStringLiteral("queueEventScan FAILED as the mountpoint of the path is being deleted : ") +
                            path);
        return;
    }
    auto *scanner = new PScanner(m_queue, path, copy, false);
    scanner->setType(PScanner::EventScan);
    enqueue(scanner);
}

void PScanManager::startScan(qint64 mplId, qint64, qint64)
{
    queueScanByMpId(mplId);
}

void PScanManager::queueScanByPath(const QString &)
{
    refuseBeforeSetup();
}

void PScanManager::enqueue(PScanner *scanner)
{
    // Must come first: m_excluder is null until the manager has started, and a scanner without
    // rules fails at its start.
    startManager();
    // Not yet connected or listed at this point, so a job of another type can be deleted directly.
    if (scanner->type() != PScanner::EventScan && scanner->type() != PScanner::FullScan) {
        delete scanner;
        return;
    }
    if (scanner->isFullScan())
        managerLog()->trace(QStringLiteral("Queueing %1"), scanner->path());
    scanner->setExcluder(m_excluder);
    // Connected now, not at the start: a job aborted while it waits ends here too, and is
    // released.
    connect(scanner, &PScanner::finished, this, &PScanManager::scanFinishedRun);
    m_scanners.append(scanner);
    m_queued.append(scanner);
}

void PScanManager::forget(PScanner *scanner)
{
    // Takes the job out of every place that refers to it but does not delete it; the caller does
    // that.
    m_scanners.removeOne(scanner);
    m_queued.removeOne(scanner);
    if (m_running == scanner)
        m_running = nullptr;
}

void PScanManager::processQueues()
{
    // While one of these conditions holds, the queue is kept as it is and looked at again on the
    // next tick. The test of m_running also covers ticks that fire inside a walk.
    if (m_paused || !m_netConnected || m_running || m_account.isFull() || m_queued.isEmpty())
        return;
    PScanner *scanner = m_queued.first();
    // Checked at the start and not when queued, since the rules may have changed while the job
    // waited. Dropping a job uses up this tick, so the next one starts a tick later.
    if (m_excluder->isExcluded(scanner->path())) {
        managerLog()->trace(QStringLiteral("Ignoring scan as per exclude %1"), scanner->path());
        forget(scanner);
        scanner->disconnect(this);
        scanner->deleteLater();
        emit scanMpDone(scanner->mountpointName());
        if (m_scanners.isEmpty())
            Pelto::ApplicationState::setScanning(false);
        return;
    }
    m_queued.removeFirst();
    m_running = scanner;
    managerLog()->info(scanner->isFullScan() ? QStringLiteral("Starting 0 %1") : QStringLiteral("Starting 1 %1"),
                       scanner->path());
    connect(scanner, &PScanner::deletedPath, this, &PScanManager::deletedPath);
    connect(scanner, &PScanner::scanStarted, this, &PScanManager::scanStarted);
    // Posted, so that this slot returns before the walk begins. If an abort comes in between, the
    // job has already finished and startScanning() returns at once.
    QMetaObject::invokeMethod(scanner, &PScanner::startScanning, Qt::QueuedConnection);
    if (scanner->isFullScan()) {
        Pelto::ApplicationState::setScanning(true);
        emit scanStarted(scanner->mountpointName());
    }
}

void PScanManager::scanFinishedRun(PScanner *scanner)
{
    // A job is handled once: forget() below takes it off the list, so a repeated call for it ends
    // here.
    if (!m_scanners.contains(scanner))
        return;
    managerLog()->trace(QStringLiteral("done %1"), scanner->path());
    // Before any signal goes out, so that receivers and the checks below no longer count this job.
    forget(scanner);
    scanner->disconnect(this);
    // The job is still inside its own finish() when this runs, so it must not be deleted directly;
    // it also stays readable for the rest of this method.
    scanner->deleteLater();
    // An aborted walk is no finished scan: a scheduled run must not count it as done.
    if (scanner->isFullScan() && scanner->error() == PScanner::Aborted)
        emit scanMpAborted(scanner->mountpointName());
    else if (scanner->isFullScan())
        emit scanMpDone(scanner->mountpointName());

    const qint64 id = scanner->mountpointId();
    if (m_deleteConfirms.contains(id)) {
        // With two jobs of a folder aborted, the end of the first still finds the other and stays
        // silent; the end of the second sends the one answer. take() removes the entry along with
        // it.
        const bool jobsLeft = std::any_of(m_scanners.cbegin(), m_scanners.cend(),
                                          [id](const PScanner *job) { return job->mountpointId() == id; });
        if (!jobsLeft)
            emit deleteMountPointConfirm(m_deleteConfirms.take(id), true);
    }

    // The last job answers the stop: a quit request by the signal, otherwise by releasing the
    // latch.
    if (m_stopping && m_scanners.isEmpty()) {
        if (m_quitRequested)
            emit readyToQuit();
        else
            wakeWaiter();
        return;
    }
    switch (scanner->error()) {
    case PScanner::NoError:
        break;
    case PScanner::Aborted:
        managerLog()->info(QStringLiteral("Scan aborted of %1"), scanner->path());
        break;
    case PScanner::CompletedWithError:
        managerLog()->info(QStringLiteral("Scan completed, but with error %1"), scanner->errorString());
        break;
    default:
        managerLog()->error(QStringLiteral("SCAN ERROR %1"), scanner->errorString());
        break;
    }
    // Waiting jobs count as well, so the scanning state stays on between two queued jobs.
    if (m_scanners.isEmpty()) {
        Pelto::ApplicationState::setScanning(false);
        if (m_cleaningUp) {
            m_cleaningUp = false;
            emit abortedAll();
        }
    }
}

int PScanManager::abortAll()
{
    // A waiting job ends inside abortScanning(), so the list changes under the loop.
    const QList<PScanner *> jobs = m_scanners;
    // A walking job is only marked and ends when it reaches its next folder. Jobs that end here
    // are released with deleteLater(), so the pointers in the copy stay valid throughout the loop.
    for (PScanner *job : jobs)
        job->abortScanning();
    return jobs.size();
}

int PScanManager::abortJobsOf(qint64 mountpointId)
{
    // Collected first, because a waiting job leaves m_scanners while it is being aborted.
    QList<PScanner *> jobs;
    for (PScanner *job : qAsConst(m_scanners)) {
        if (job->mountpointId() == mountpointId)
            jobs.append(job);
    }
    for (PScanner *job : qAsConst(jobs))
        job->abortScanning();
    // Includes jobs that have already ended inside the loop and a walking one that was aborted
    // earlier but has not ended yet.
    return jobs.size();
}

void PScanManager::wakeWaiter()
{
    if (!m_waiter) {
        managerLog()->error("No waiter...");
        return;
    }
    m_waiter->release();
}

void PScanManager::stopScanning()
{
    if (m_scanners.isEmpty()) {
        emit abortedAll();
        return;
    }
    managerLog()->info("Cleaning up");
    // Set before the abort: if all jobs were only waiting, the last one ends inside abortAll() and
    // abortedAll() goes out from there.
    m_cleaningUp = true;
    abortAll();
}

void PScanManager::stop(Pelto::StopLatchPtr latch)
{
    m_stopping = true;
    // Stored before any job is touched, since wakeWaiter() releases this latch, either below or
    // from scanFinishedRun().
    m_waiter = latch;
    if (m_scanners.isEmpty()) {
        wakeWaiter();
        return;
    }
    if (!m_running) {
        // Nothing has started: the jobs go without a walk, and the stop is answered now.
        const QList<PScanner *> jobs = m_scanners;
        // Deleted without finished(), so scanFinishedRun() does not run and no scanMpAborted() is
        // sent for them. No start can be posted for any of them, as m_running is set before that.
        for (PScanner *job : jobs) {
            forget(job);
            delete job;
        }
        wakeWaiter();
        return;
    }
    managerLog()->trace(QStringLiteral("Stopping %1 scan"), m_scanners.size());
    abortAll();
}

void PScanManager::quitIncomming()
{
    m_stopping = true;
    // Makes scanFinishedRun() answer with readyToQuit() instead of the latch, and is needed before
    // the abort, which may end the last job.
    m_quitRequested = true;
    if (m_scanners.isEmpty()) {
        emit readyToQuit();
        return;
    }
    abortAll();
}

void PScanManager::deleteMountpointRequest(const QString &mpname)
{
    int aborted = 0;
    if (PManagedMountpoint *copy = mountpointByName(mpname)) {
        // Entered first: jobs that never started end inside the abort and answer at once.
        m_deleteConfirms.insert(copy->id(), mpname);
        aborted = abortJobsOf(copy->id());
        if (aborted == 0)
            m_deleteConfirms.remove(copy->id());
    }
    // The answer true comes from scanFinishedRun() once the folder's last job has ended; only a
    // folder that is unknown or has no jobs is answered here.
    if (aborted == 0)
        emit deleteMountPointConfirm(mpname, false);
}

void PScanManager::MountpointStateChanged(Pn::MountpointState newstate)
{
    if (newstate != Pn::MountpointDeleting)
        return;
    // The signal carries only the state, so the folder is known by its sender; a direct call of
    // this slot does nothing.
    auto *copy = qobject_cast<PManagedMountpoint *>(sender());
    if (!copy)
        return;
    managerLog()->trace("Received mount point delete notification");
    // An entry made by deleteMountpointRequest() is kept, so that its answer carries the name that
    // was asked for.
    if (!m_deleteConfirms.contains(copy->id()))
        m_deleteConfirms.insert(copy->id(), copy->name());
    const int aborted = abortJobsOf(copy->id());
    // With no job to wait for, the entry would never be taken by scanFinishedRun() and is removed,
    // without an answer.
    if (aborted == 0 && m_deleteConfirms.value(copy->id()) == copy->name())
        m_deleteConfirms.remove(copy->id());
    managerLog()->trace(QStringLiteral("Aborted %1 scans due to delete notification"), aborted);
}

void PScanManager::excludesUpdated(const QStringList &added, const QStringList &)
{
    // The rules can exist before setup is complete, because some slots start the manager without
    // asking for it.
    if (refuseBeforeSetup())
        return;
    for (const QString &path : added) {
        // Only entries that the rules in force really exclude are reported as gone; removed
        // entries need nothing here.
        if (!m_excluder->isExcluded(path))
            continue;
        if (PManagedMountpoint *copy = mountpointForPath(path)) {
            managerLog()->trace(QStringLiteral("Queing delete as per exclude %1 %2"), path, copy->id());
            emit deletedPath(scanDeleteEvent(QFileInfo(path), copy->id(), true));
        } else {
            managerLog()->error(
                QStringLiteral("Could not queue delete as mountpoint couldn't be determined for %1"), path);
        }
    }
}

void PScanManager::ApplicationPaused()
{
    // Set before the abort, so that no tick starts another job. Aborted jobs are not queued again;
    // requests made during the pause wait in the queue.
    m_paused = true;
    abortAll();
}

void PScanManager::ApplicationResumed()
{
    startManager();
    m_paused = false;
}

void PScanManager::NetConnected()
{
    m_netConnected = true;
}

void PScanManager::NetDisconnected()
{
    // As with a pause, the jobs are given up and not taken up again when the network returns.
    startManager();
    m_netConnected = false;
    abortAll();
}

void PScanManager::AccountInfoChanged(Pelto::AccountInfo info)
{
    const bool wasFull = m_account.isFull();
    // Stored first, so that processQueues() already holds back new jobs while the present ones are
    // aborted.
    m_account = info;
    // Only the change from not full to full aborts jobs. Further records of a full account leave
    // the queue alone, and what was queued meanwhile waits for space.
    if (wasFull || !m_account.isFull())
        return;
    // Loops over a copy, since aborting a waiting job takes it off m_scanners.
    for (PScanner *job : QList<PScanner *>(m_scanners)) {
        managerLog()->trace(QStringLiteral("Aborting scan %1"), job->path());
        job->abortScanning();
    }
}

void PScanManager::setupCompletedSlot()
{
    disconnect(PNSettings::instance(), &PNSettings::setupComplete, this, &PScanManager::setupCompletedSlot);
    m_setupComplete = true;
}

void PScanManager::mountPointUpdate(QList<PNMPL *>)
{
    // The list is not used; the call only makes sure that the rules and the tick exist.
    startManager();
    managerLog()->debug("mountPointUpdate NOT IN USE");
}

void PScanManager::addedMountpoint(PNMPL)
{
    managerLog()->debug("ADDED MP NOT IN USE");
}

void PScanManager::removedMountpoint(qint64)
{
    managerLog()->debug("REMOVED MP NOT IN USE");
}

void PScanManager::connectedStateChanged(bool) {}

void PScanManager::pausedStateChanged(bool) {}
