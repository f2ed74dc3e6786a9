/*
 * Decides when backup folders are scanned and asks for the scans by signal; their ends come back
 * through scanFinished() and scanAborted(). One timer serves two modes: event mode gathers changed
 * paths from the watcher thread in m_pending and sends them out when due, while schedule mode
 * opens a run of full scans and follows it in m_outstanding. m_active guards against a second
 * start and is cleared by a pause or a lost connection, so that the next start goes through.
 * Folders are listed by name and watches by path, and both must be dropped when a folder is
 * deleted.
 */
#include "pbackupscheduler.h"

#include "localclock.h"
#include "mountpointpresence.h"
#include "pnfilewatcher.h"
#include "pmanagedmountpoint.h"
#include "pscanquestioner.h"
#include "pscheduleitem.h"
#include "pschedulexmlreader.h"
#include "pschedulexmlwriter.h"

#include "applicationstate.h"
#include "pndao.h"
#include "pnsettings.h"

#include "plog.h"
#include "sysinfo/folderpresence.h"
#include "sysinfo/mounttable.h"
#include "sysinfo/systemsource.h"

#include <QDir>
#include <QMetaMethod>
#include <QTimer>

namespace {

plog::Logger *schedulerLog() { return plog::logger("SCHEDULER"); }

// After this many further changes a changed folder goes out at the next tick.
constexpr int kSchedulerMaxTouches = 5;
// The countdown to a network folder's scan is traced in whole minutes below this.
constexpr qint64 kSchedulerNetworkTraceSecs = 600;

// Either sign is enough, so a folder whose type text reads "Network" counts even if its drive is
// not reported as a network drive.
bool schedulerIsNetworkFolder(const PManagedMountpoint *mountpoint)
{
    return mountpoint->isNetworkDrive()
        || mountpoint->typeText().compare(QLatin1String("network"), Qt::CaseInsensitive) == 0;
}

QStringList schedulerDistinct(QStringList names)
{
    names.removeDuplicates();
    return names;
}

}

// A count of 6 is due whatever the time, while a count of 5 still waits for m_due. The comparison
// is strict: with m_due at 100, a now of 100 waits and 101 goes out. A now of 0 stands for the
// system time, not for the scheduler's own clock.
bool fileSystemEvent::isDue(qint64 now) const
{
    if (now == 0)
        now = QDateTime::currentSecsSinceEpoch();
    if (m_count > kSchedulerMaxTouches)
        return true;
    return now > m_due;
}

// The presence test of one tick or one request: the mount table and fstab are read once for
// all the folders it is asked about.
class PBackupScheduler::Presence
{
public:
    // The tables are read at the first question, so a tick with no folder to test reads nothing.
    // An object kept beyond its tick would go on answering from an old mount table.
    bool isPresent(const PManagedMountpoint *mountpoint)
    {
        if (!m_loaded) {
            m_mounted = Platform::MountTable::current();
            m_fstab = Platform::parseFstabMountPoints(Platform::SystemSource::current().fstab());
            m_loaded = true;
        }
        // The folder's row tells the file system it was on.
        const PNMPL row = PNDAO::selectMountpointById(mountpoint->id());
        // Without a valid row there is no stored identity or file count to compare, so the mount
        // table decides alone.
        if (!row.isValid())
            return Platform::FolderPresence::isPresent(mountpoint->path(), m_mounted, m_fstab);
        // Uses the default recording, so this test may also write the identity of a row that has
        // none.
        return MountpointPresence::check(row, m_mounted, m_fstab) == MountpointPresence::Present;
    }

private:
    bool m_loaded = false;
    Platform::MountTable m_mounted;
    QStringList m_fstab;
};

PBackupScheduler::PBackupScheduler(QObject *parent)
    : PeltoManagedObject(parent),
      m_clock(LocalClock::system()),
      m_watchPollMs(PNFileWatcher::kPollMs),
      m_watchRetryMs(PNFileWatcher::kRetryMs)
{
    // Lets Qt carry the enum as an argument of queued connections.
    qRegisterMetaType<Pn::ScheduledScanRequestReason>("Pn::ScheduledScanRequestReason");
    PNSettings *settings = PNSettings::instance();
    m_scheduledMode = settings->useScheduledBackup();
    connect(settings, &PNSettings::useScheduledBackupStateChanged, this, &PBackupScheduler::schedulingStateChange);
    connect(this, &PeltoManagedObject::jmo_mountpointsChanged, this, &PBackupScheduler::mountPointsChanged);
    connect(this, &PeltoManagedObject::mpadded, this, &PBackupScheduler::mpAddedStartWatching);
    using Pelto::ApplicationState;
    if (ApplicationState *state = ApplicationState::instance()) {
        connect(state, &ApplicationState::ApplicationPaused, this, &PBackupScheduler::ApplicationPaused);
        connect(state, &ApplicationState::ApplicationResumed, this, &PBackupScheduler::ApplicationResumed);
        connect(state, &ApplicationState::NetConnected, this, &PBackupScheduler::NetConnected);
        connect(state, &ApplicationState::NetDisconnected, this, &PBackupScheduler::NetDisconnected);
        connect(state, &ApplicationState::AccountInfoChanged, this, &PBackupScheduler::AccountInfoChanged);
    }
    // The signals connected above tell of later changes; the state at construction has to be read
    // here.
    m_paused = ApplicationState::isPaused();
    m_netConnected = ApplicationState::isNetConnected();
}

PBackupScheduler::~PBackupScheduler()
{
    // The watcher goes first, while the members that the slots of its signals work on still exist.
    m_watcherThread.reset();
    qDeleteAll(m_schedules);
}

// Null restores the system clock. Loaded schedules hold a clock pointer of their own and have to
// be given the new one. The scheduler does not delete the clock, so the caller keeps it alive
// while it is set.
void PBackupScheduler::setClock(const LocalClock *clock)
{
    m_clock = clock ? clock : LocalClock::system();
    for (PScheduleItem *schedule : qAsConst(m_schedules))
        schedule->setClock(m_clock);
}

// Takes effect when ensureWatcherThread() makes the thread; one that exists keeps the intervals it
// was given.
void PBackupScheduler::setWatchIntervals(int pollMs, int retryMs)
{
    m_watchPollMs = pollMs;
    m_watchRetryMs = retryMs;
}

// Pending changes and interval scans are timed by m_clock, so a clock given to setClock() moves
// them too.
qint64 PBackupScheduler::nowSecs() const
{
    return m_clock->now().toSecsSinceEpoch();
}

bool PBackupScheduler::isTicking() const
{
    return m_scheduleTimer && m_scheduleTimer->isActive();
}

QStringList PBackupScheduler::outstandingScans() const
{
    QStringList names = m_outstanding.keys();
    names.sort();
    return names;
}

// ---- schedule file ----

void PBackupScheduler::relay(PScheduleItem *schedule)
{
    connect(schedule, &PScheduleItem::scheduleUpdated, this, &PBackupScheduler::scheduleUpdated);
}

// False does not mean that there is no schedule: when the file cannot be read, one default
// schedule takes the place of the old ones and is written to that same file, replacing what it
// held.
bool PBackupScheduler::loadSchedule(const QFileInfo &file)
{
    m_scheduleFile = file;
    auto *reader = new PScheduleXmlReader(file);
    reader->setClock(m_clock);
    if (reader->read()) {
        // The old schedules go once the new ones have been read. The items taken from the reader
        // belong to m_schedules from here on, and the destructor deletes them.
        qDeleteAll(m_schedules);
        m_schedules = reader->takeSchedules();
        for (PScheduleItem *schedule : qAsConst(m_schedules)) {
            relay(schedule);
            for (const QString &path : schedule->paths()) {
                schedulerLog()->info(QStringLiteral("PATH %1 belongs to MP %2 on SCHEDULE %3"), path,
                                     QFileInfo(path).fileName(), schedule->label());
            }
            schedule->computeNextRun();
        }
        reader->deleteLater();
        return true;
    }
    schedulerLog()->error(QStringLiteral("Error :: %1"), reader->errorText());
    for (PScheduleItem *schedule : qAsConst(m_schedules))
        schedule->deleteLater();
    m_schedules.clear();
    schedulerLog()->error(QStringLiteral("Resetting backupschedule to default"));
    auto *schedule = new PScheduleItem;
    schedule->setClock(m_clock);
    m_schedules.append(schedule);
    schedule->computeNextRun();
    relay(schedule);
    saveSchedule();
    reader->deleteLater();
    // Comes after relay(), since listeners would otherwise not hear of the default schedule.
    schedule->emitUpdated();
    return false;
}

// A failed save is logged and returned, and the schedules in memory stay in use.
bool PBackupScheduler::saveSchedule()
{
    schedulerLog()->trace(QStringLiteral("Saving schedule to %1 "), m_scheduleFile.absoluteFilePath());
    auto *writer = new PScheduleXmlWriter(m_scheduleFile);
    const bool saved = writer->save(m_schedules);
    if (!saved)
        schedulerLog()->error(QStringLiteral("Could not save the schedule: %1"), writer->errorText());
    writer->deleteLater();
    return saved;
}

// ---- start, pause and connection ----

void PBackupScheduler::ensureScheduleTimer()
{
    // Made once and not stopped by a pause or a lost connection: the ticks go on, and
    // scheduledTick() tests m_paused before it starts a run.
    if (m_scheduleTimer)
        return;
    m_scheduleTimer = new QTimer(this);
    m_scheduleTimer->setInterval(m_tickMs);
    connect(m_scheduleTimer, &QTimer::timeout, this, &PBackupScheduler::schedulerTimerTimeOut);
    m_scheduleTimer->start();
}

// The first connection goes through prime(), which may apply the schedule rules; later ones simply
// start again, and not while paused.
void PBackupScheduler::NetConnected()
{
    m_netConnected = true;
    if (!m_primed)
        prime();
    else if (!m_paused)
        startSchedule();
}

bool PBackupScheduler::prime()
{
    // Set before anything can fail, so NetConnected() does not prime a second time even when this
    // returns false.
    m_primed = true;
    if (!m_scheduledMode)
        return startSchedule();
    if (m_active) {
        schedulerLog()->error(QStringLiteral("Attempting to start scheduling while it was already active..."));
        return false;
    }
    schedulerLog()->trace(QStringLiteral("!!!PRIMING!!!"));
    m_active = true;
    ensureWatcherThread();
    ensureScheduleTimer();
    if (checkScheduleRules())
        schedulerLog()->info(QStringLiteral("A scan was scheduled so lets not assume its all good quite yet"));
    // From now on checkScheduleRules() stops after the window rule and no longer asks about an
    // incomplete run or missed days.
    m_firstCheck = false;
    return true;
}

// Returns false, with nothing changed, when already active or paused. In schedule mode it gets the
// thread and the timer going and leaves the scans to scheduledTick(). In event mode each present
// folder is queued for a full scan, which finds what changed while nothing was watched.
bool PBackupScheduler::startSchedule()
{
    if (m_active) {
        schedulerLog()->error(QStringLiteral("Attempting to start scheduling while it was already active..."));
        return false;
    }
    if (m_paused) {
        schedulerLog()->trace(QStringLiteral("Ignoring startSchedule request as i am paused"));
        return false;
    }
    m_active = true;
    ensureWatcherThread();
    ensureScheduleTimer();
    if (m_scheduledMode) {
        schedulerLog()->info(QStringLiteral("Starting scheduler using scheduled backup"));
        return true;
    }
    Presence presence;
    for (PManagedMountpoint *mountpoint : mountpoints()) {
        noteNetworkMountpoint(mountpoint);
        if (presence.isPresent(mountpoint)) {
            emit queueFullScan(mountpoint->id());
        } else {
            schedulerLog()->info(QStringLiteral("Mountpoint is not present... delaying %1"), mountpoint->name());
            // eventTick() goes through this list and queues the scan that is left out here once
            // the folder is back.
            m_notPresent.append(mountpoint->name());
            emit mountPointIsNotPresent(mountpoint->name());
        }
    }
    return true;
}

void PBackupScheduler::ApplicationResumed()
{
    // Cleared even without a connection, so that a later NetConnected() can start.
    m_paused = false;
    if (m_netConnected)
        startSchedule();
}

void PBackupScheduler::ApplicationPaused()
{
    m_paused = true;
    stopWatchingAll();
}

void PBackupScheduler::NetDisconnected()
{
    m_netConnected = false;
    stopWatchingAll();
}

bool PBackupScheduler::stopWatchingAll()
{
    if (!m_active)
        return true;
    // Makes pathChanged() drop reports still on their way from the watcher and lets the next
    // startSchedule() through. The loop below needs its copy, since stopWatchingPath() removes
    // from m_watched.
    m_active = false;
    for (const QString &path : QStringList(m_watched))
        stopWatchingPath(path);
    return true;
}

// ---- the watcher ----

void PBackupScheduler::ensureWatcherThread()
{
    if (m_watcherThread)
        return;
    // The source factory, the intervals and the connections are in place before startWatching(),
    // so the thread starts with the right settings and no early report is lost.
    m_watcherThread = std::make_unique<PNFileWatcherThread>();
    if (m_sourceFactory)
        m_watcherThread->setSourceFactory(m_sourceFactory);
    m_watcherThread->setIntervals(m_watchPollMs, m_watchRetryMs);
    connect(m_watcherThread.get(), &PNFileWatcherThread::pathChanged, this, &PBackupScheduler::pathChanged);
    connect(m_watcherThread.get(), &PNFileWatcherThread::rescanNeeded, this,
            &PBackupScheduler::watchedPathNeedsRescan);
    connect(m_watcherThread.get(), &PNFileWatcherThread::unwatched, this, &PBackupScheduler::watchedPathUnwatched);
    connect(m_watcherThread.get(), &PNFileWatcherThread::watching, this, &PBackupScheduler::watchedPathWatched);
    m_watcherThread->startWatching(QThread::IdlePriority);
}

// m_watched records what was asked for, not what succeeded: the path is entered at once, and the
// result arrives later in watchedPathWatched() or watchedPathUnwatched(). Asking again for a
// listed path does nothing.
void PBackupScheduler::startWatchingPath(const QString &path)
{
    if (m_watched.contains(path))
        return;
    ensureWatcherThread();
    if (!QMetaObject::invokeMethod(m_watcherThread.get(), "addPath", Qt::QueuedConnection, Q_ARG(QString, path)))
        schedulerLog()->error(QStringLiteral("Could not ask the watcher to watch %1"), path);
    m_watched.append(path);
}

void PBackupScheduler::stopWatchingPath(const QString &path)
{
    if (!m_watched.contains(path))
        return;
    ensureWatcherThread();
    schedulerLog()->trace(QStringLiteral("Stopping watch of %1"), path);
    if (!QMetaObject::invokeMethod(m_watcherThread.get(), "removePath", Qt::QueuedConnection, Q_ARG(QString, path)))
        schedulerLog()->error(QStringLiteral("Could not ask the watcher to stop watching %1"), path);
    m_watched.removeAll(path);
}

// ---- backup folders coming and going ----

void PBackupScheduler::mpAddedStartWatching(qint64 id, const QString &path)
{
    if (!m_scheduledMode && hasMountpoint(id))
        startWatchingPath(path);
}

void PBackupScheduler::mountPointAdded(const QString &name, qint64 id)
{
    if (m_scheduledMode) {
        // A stored choice answers in place of the user: 0 asks, 2 scans now, and another value
        // leaves the folder to the schedule.
        const int choice = PNSettings::instance()->alwaysScanNewMountpointWhileScheduled();
        if (choice != 0)
            userReturnedScanRequest(choice == 2, Pn::AddedNewMountPointWhileScheduled, name, choice);
        else
            askUser(Pn::AddedNewMountPointWhileScheduled, name);
        return;
    }
    // The watch is asked for before the scan is queued, so changes made during the scan are
    // reported as well.
    if (PManagedMountpoint *mountpoint = this->mountpoint(id))
        startWatchingPath(mountpoint->path());
    emit queueFullScan(id);
}

void PBackupScheduler::mountPointDeleted(const QString &name, const QString &path)
{
    schedulerLog()->trace(QStringLiteral("Mountpoint deleted"));
    // Asks the watcher even if the path is not in m_watched, but makes no thread just to stop a
    // watch, as stopWatchingPath() would.
    if (m_watcherThread
        && !QMetaObject::invokeMethod(m_watcherThread.get(), "removePath", Qt::QueuedConnection, Q_ARG(QString, path))) {
        schedulerLog()->error(QStringLiteral("Could not ask the watcher to stop watching %1"), path);
    }
    m_watched.removeAll(path);
    // A name left in these lists would make later ticks look for a folder that does not exist.
    m_notPresent.removeAll(name);
    m_missed.removeAll(name);
    m_network.removeAll(name);
    m_unwatched.removeAll(name);
    m_queuedNetwork.removeAll(name);
    // A run does not wait for a folder that is gone.
    if (m_outstanding.contains(name)) {
        PScheduleItem *schedule = m_outstanding.take(name);
        m_runScans.remove(name);
        // No scanFinished() needs to come for a deleted folder, so if the run waited for this one
        // last, it is ended here.
        if (m_runOpen && !awaitsQueuedScans())
            finishRun(schedule);
    }
}

// Runs at each start and at each change of the folder list; the test keeps a name from being
// entered twice.
void PBackupScheduler::noteNetworkMountpoint(PManagedMountpoint *mountpoint)
{
    if (schedulerIsNetworkFolder(mountpoint) && !m_network.contains(mountpoint->name()))
        m_network.append(mountpoint->name());
}

void PBackupScheduler::mountPointsChanged()
{
    for (PManagedMountpoint *mountpoint : mountpoints())
        noteNetworkMountpoint(mountpoint);
}

void PBackupScheduler::checkPresentness()
{
    Presence presence;
    checkPresentness(presence);
}

// Brings m_notPresent in line with the test and emits on a change of side, so a folder that stays
// away is not announced again at each tick.
void PBackupScheduler::checkPresentness(Presence &presence)
{
    for (PManagedMountpoint *mountpoint : mountpoints()) {
        const QString name = mountpoint->name();
        const bool listed = m_notPresent.contains(name);
        const bool present = presence.isPresent(mountpoint);
        if (listed && present) {
            m_notPresent.removeAll(name);
            emit mountPointIsNowPresent(name);
            schedulerLog()->trace(QStringLiteral("checkPresentness:mountPointIsNowPresent %1"), name);
        } else if (!listed && !present) {
            m_notPresent.append(name);
            emit mountPointIsNotPresent(name);
            schedulerLog()->trace(QStringLiteral("checkPresentness:mountPointIsNotPresent %1"), name);
            // Its watches went with its drive; it is watched again after the full scan that
            // follows its return.
            if (!m_scheduledMode)
                stopWatchingPath(mountpoint->path());
        }
    }
}

// ---- event-based road ----

void PBackupScheduler::pathChanged(const QString &path)
{
    // Nothing is lost by dropping these: a start in event mode begins with full scans, and a
    // scheduled run scans whole folders.
    if (!m_active || m_scheduledMode)
        return;
    if (m_account.isFull()) {
        schedulerLog()->trace(QStringLiteral("Ignoring scan of %1 due to capacity problem"), path);
        return;
    }
    const qint64 now = nowSecs();
    const auto it = m_pending.find(path);
    if (it != m_pending.end()) {
        // A path that is already waiting keeps its place in m_pendingOrder. Further changes are
        // counted in its entry, and enough of them make it due early.
        it->touch(now);
        return;
    }
    m_pending.insert(path, fileSystemEvent(path, now));
    m_pendingOrder.append(path);
}

// Finds a folder by its own path, not by one below it: with a folder at "/a", "/a/" matches and
// "/a/b" gives null.
PManagedMountpoint *PBackupScheduler::mountpointAt(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    for (PManagedMountpoint *mountpoint : mountpoints()) {
        if (QDir::cleanPath(mountpoint->path()) == clean)
            return mountpoint;
    }
    return nullptr;
}

// These folders get a new full scan at an interval, so scanFinished() sets their next time instead
// of starting a watch.
bool PBackupScheduler::isScannedBySchedule(const PManagedMountpoint *mountpoint) const
{
    return schedulerIsNetworkFolder(mountpoint) || m_unwatched.contains(mountpoint->name());
}

void PBackupScheduler::watchedPathNeedsRescan(const QString &path)
{
    if (!m_active || m_scheduledMode)
        return;
    if (m_account.isFull()) {
        schedulerLog()->trace(QStringLiteral("Ignoring scan of %1 due to capacity problem"), path);
        return;
    }
    if (PManagedMountpoint *mountpoint = mountpointAt(path)) {
        schedulerLog()->info(QStringLiteral("Changes of %1 were lost, scanning it in full"), mountpoint->name());
        emit queueFullScan(mountpoint->id());
    }
}

// Entering the name in m_unwatched puts the folder among those that eventTick() scans at the
// network interval. The entry is made in schedule mode too, so it is there after a switch, and it
// goes when watchedPathWatched() reports a working watch.
void PBackupScheduler::watchedPathUnwatched(const QString &path)
{
    PManagedMountpoint *mountpoint = mountpointAt(path);
    if (!mountpoint)
        return;
    const QString name = mountpoint->name();
    if (!m_unwatched.contains(name)) {
        schedulerLog()->warn(QStringLiteral("Changes of %1 cannot be watched, it is scanned every %2 s instead"), name,
                             PNSettings::instance()->networkScanInterval());
        m_unwatched.append(name);
        emit mountPointIsCheckedByScheduleOnly(name);
    }
    // Like lost changes, each time: whatever changed unseen is found by a full scan.
    if (m_active && !m_scheduledMode && !m_account.isFull())
        emit queueFullScan(mountpoint->id());
}

void PBackupScheduler::watchedPathWatched(const QString &path)
{
    PManagedMountpoint *mountpoint = mountpointAt(path);
    // removeAll() returns how many entries it took out, so the signal comes for a folder that was
    // listed as unwatched and not for each ordinary start of a watch.
    if (mountpoint && m_unwatched.removeAll(mountpoint->name()) > 0)
        emit mountPointIsWatched(mountpoint->name());
}

void PBackupScheduler::AccountInfoChanged(Pelto::AccountInfo info)
{
    const bool wasFull = m_account.isFull();
    m_account = info;
    // Just the step to full has to clear the lists, because pathChanged() adds nothing while the
    // account is full.
    if (!wasFull && m_account.isFull()) {
        m_pending.clear();
        m_pendingOrder.clear();
    }
}

void PBackupScheduler::schedulerTimerTimeOut()
{
    Presence presence;
    if (m_scheduledMode)
        scheduledTick(presence);
    else
        eventTick(presence);
}

// The order of the steps matters. Folders that were away are looked at first, and
// checkPresentness() comes last: run earlier, it would take a returned folder off m_notPresent
// before its full scan was queued.
void PBackupScheduler::eventTick(Presence &presence)
{
    // schedulerDistinct() also yields a copy, so the loop may remove names from the list it came
    // from.
    for (const QString &name : schedulerDistinct(m_notPresent)) {
        PManagedMountpoint *mountpoint = mountpointByName(name);
        if (!mountpoint) {
            schedulerLog()->error(
                QStringLiteral("Attempting to retry a scan of a not present mountpoint that doesn't exist... %1"), name);
            m_notPresent.removeAll(name);
        } else if (presence.isPresent(mountpoint)) {
            emit queueFullScan(mountpoint->id());
            m_notPresent.removeAll(name);
        }
    }

    const qint64 now = nowSecs();
    // A network folder that cannot be watched is on both lists and is still handled once.
    for (const QString &name : schedulerDistinct(m_network + m_unwatched)) {
        // A name stays here from the queueing until scanFinished() or scanAborted(). Without this
        // test each tick past the due time would queue the folder again, since the time moves on
        // when a scan finishes, not when it is queued.
        if (m_queuedNetwork.contains(name))
            continue;
        PManagedMountpoint *mountpoint = mountpointByName(name);
        if (!mountpoint) {
            schedulerLog()->error(
                QStringLiteral("Attempting to retry a scan of a network mountpoint that doesn't exist... %1"), name);
            m_network.removeAll(name);
            m_unwatched.removeAll(name);
            continue;
        }
        // Zero or less means that no time is set yet; scanFinished() sets the first one.
        if (m_nextNetworkScan <= 0)
            continue;
        if (now >= m_nextNetworkScan) {
            if (presence.isPresent(mountpoint)) {
                m_queuedNetwork.append(name);
                schedulerLog()->info(QStringLiteral("Queueing a network mountpoint for scan %1"), name);
                emit queueFullScan(mountpoint->id());
            } else if (!m_notPresent.contains(name)) {
                // Hands the folder to the first loop, which queues it as soon as it is back.
                m_notPresent.append(name);
            }
        } else {
            const qint64 remaining = m_nextNetworkScan - now;
            // Keeps the trace to full minutes: 120 seconds left logs 2 minutes, while 119 or 600
            // log nothing.
            if (remaining < kSchedulerNetworkTraceSecs && remaining % 60 == 0)
                schedulerLog()->trace(QStringLiteral("Network scan of %1 in %2 minuttes"), name, remaining / 60);
        }
    }

    // Due paths go out in the order of their first change, and the others keep that order for the
    // next tick. The list is replaced after the loop, which reads it.
    QStringList waiting;
    for (const QString &path : qAsConst(m_pendingOrder)) {
        if (m_pending.value(path).isDue(now)) {
            m_pending.remove(path);
            emit queueEventScan(path);
        } else {
            waiting.append(path);
        }
    }
    m_pendingOrder = waiting;

    checkPresentness(presence);
}

void PBackupScheduler::scanFinished(const QString &name)
{
    if (m_scheduledMode) {
        // A scan that does not belong to the run, such as one of a new folder, leaves the run as
        // it is.
        if (!m_outstanding.contains(name))
            return;
        PScheduleItem *schedule = m_outstanding.take(name);
        if (m_runOpen && !awaitsQueuedScans())
            finishRun(schedule);
        return;
    }
    PManagedMountpoint *mountpoint = mountpointByName(name);
    if (!mountpoint)
        return;
    m_queuedNetwork.removeAll(name);
    if (isScannedBySchedule(mountpoint)) {
        const int interval = PNSettings::instance()->networkScanInterval();
        // One time serves all folders scanned at an interval, so each finished scan moves it for
        // the others as well. Finishing at 1000 with an interval of 3600 gives 4600.
        m_nextNetworkScan = nowSecs() + interval;
        schedulerLog()->info(QStringLiteral("Next network scan set too %1  ( now + %2 secs )"),
                             QDateTime::fromSecsSinceEpoch(m_nextNetworkScan).toString(), interval);
    } else {
        // Does nothing for a folder that is already watched; one that was away gets its watch back
        // here.
        startWatchingPath(mountpoint->path());
    }
}

void PBackupScheduler::scanAborted(const QString &name)
{
    if (!m_scheduledMode) {
        // Not scanned to the end: the next tick queues it again.
        m_queuedNetwork.removeAll(name);
        return;
    }
    if (!m_outstanding.contains(name))
        return;
    PScheduleItem *schedule = m_outstanding.take(name);
    // Set before finishRun(), which reads it to decide between a complete and an incomplete run.
    m_runAborted = true;
    if (m_runOpen && !awaitsQueuedScans())
        finishRun(schedule);
}

// ---- scheduled road ----

bool PBackupScheduler::awaitsQueuedScans() const
{
    for (auto it = m_outstanding.cbegin(); it != m_outstanding.cend(); ++it) {
        if (m_runScans.contains(it.key()))
            return true;
    }
    return false;
}

// The callers test m_runOpen first, and it is cleared here, so a run ends once. An interrupted run
// gets no completion time; hasFilesUploading() closes it when its uploads are done.
void PBackupScheduler::finishRun(PScheduleItem *schedule)
{
    if (!m_outstanding.isEmpty()) {
        schedulerLog()->info(QStringLiteral("Ending the scheduled run without the missing folders %1"),
                             outstandingScans().join(QLatin1String(", ")));
        // Absent folders are not forgotten by this: runSchedule() also put them in m_missed, which
        // scheduledTick() checks for their return.
        m_outstanding.clear();
    }
    m_runScans.clear();
    m_runOpen = false;
    if (m_runAborted) {
        // Not every folder was scanned to the end: the run counts as incomplete, which the
        // file keeps as a working schedule.
        schedulerLog()->info(QStringLiteral("Scheduled run ended with aborted scans, it is incomplete"));
        // Tells hasFilesUploading() not to count the run as complete when its uploads end.
        // m_runAborted is reset below and cannot serve for that.
        m_runRecordedIncomplete = true;
        schedule->setRunning(false);
        schedule->setUploadsStarted(true);
        schedule->setLastRunIncomplete(true);
    } else if (!schedule->interrupted().isValid()) {
        schedule->setLastCompletedNow();
        // While files are still uploading this step is left to hasFilesUploading(), which takes it
        // when the count is back at 0.
        if (!m_filesUploading)
            schedule->completedWorking();
    }
    m_runAborted = false;
    schedule->computeNextRun();
    schedule->emitUpdated();
    saveSchedule();
    m_shownLastCompleted = schedule->lastCompleted();
    // The signal carries a pointer to a member, not to a local, so it stays valid after this
    // returns; a later status report overwrites the value.
    emit completedScheduledScanning(&m_shownLastCompleted);
}

void PBackupScheduler::scheduledTick(Presence &presence)
{
    // Changes left over from event mode are dropped, since a run scans the folders in full.
    m_pending.clear();
    m_pendingOrder.clear();

    for (const QString &name : schedulerDistinct(m_missed)) {
        PManagedMountpoint *mountpoint = mountpointByName(name);
        if (!mountpoint) {
            schedulerLog()->error(
                QStringLiteral("Attempting to retry a scan of a not present mountpoint that doesn't exist... %1"), name);
            m_missed.removeAll(name);
            continue;
        }
        if (!presence.isPresent(mountpoint))
            continue;
        // Taken off before the question, or the next tick would ask again while the user is still
        // thinking.
        m_missed.removeAll(name);
        const int choice = PNSettings::instance()->alwaysScanMissingMp();
        if (choice != 0)
            userReturnedScanRequest(choice == 2, Pn::MissedScanDueToDisconnectedMp, name, choice);
        else
            askUser(Pn::MissedScanDueToDisconnectedMp, name);
    }

    checkPresentness(presence);

    PScheduleItem *schedule = firstSchedule();
    if (!schedule)
        return;
    // Ends a run that no scan report can end, such as one whose folders were all absent or one
    // without folders.
    if (m_runOpen && !awaitsQueuedScans())
        finishRun(schedule);
    if (!m_outstanding.isEmpty()) {
        emit scanningNow();
        return;
    }
    if (schedule->isRunning() && schedule->shouldStop()) {
        schedulerLog()->info(QStringLiteral("Interupting the schedule..."));
        schedule->markInterrupted();
        // Kept at once: a restart must still know the run was cut short.
        saveSchedule();
        emit stopScanning();
    }
    // A pause holds back a due run. The test is repeated at each tick, so the run starts after the
    // pause if it is still due then.
    if (!schedule->isRunning() && schedule->isDue() && !m_paused) {
        runSchedule(schedule);
        return;
    }
    emitScheduleStatus(schedule);
}

void PBackupScheduler::emitScheduleStatus(PScheduleItem *schedule)
{
    // One listener test stands for the whole group: a receiver of any of these four status signals
    // gets them from here only if something is connected to neverCompletedScheduledScan.
    if (isSignalConnected(QMetaMethod::fromSignal(&PBackupScheduler::neverCompletedScheduledScan))) {
        m_shownLastCompleted = schedule->lastCompleted();
        m_shownLastCompletedUpload = schedule->lastCompletedUpload();
        if (m_shownLastCompleted.isValid())
            emit completedScheduledScanning(&m_shownLastCompleted);
        else
            emit neverCompletedScheduledScan();
        if (m_shownLastCompletedUpload.isValid())
            emit completedScheduledUpload(&m_shownLastCompletedUpload);
        else
            emit neverCompletedScheduledUpload();
    }
    schedule->emitUpdated();
    const int seconds = schedule->secondsUntilNextRun();
    if (m_paused)
        emit pausedSoNoScanNextTime(seconds);
    else
        emit secondsRemaingToSchedule(seconds);
}

void PBackupScheduler::runSchedule(PScheduleItem *schedule)
{
    // firstSchedule() may give null, and the callers for a user's answer pass it on untested.
    if (!schedule)
        return;
    schedule->startRun();
    m_runOpen = true;
    m_runAborted = false;
    m_runRecordedIncomplete = false;
    m_runScans.clear();
    // Takes a reading of its own, because a run is also started by an answer or by the schedule
    // rules, outside a tick.
    Presence presence;
    const QList<PManagedMountpoint *> folders = mountpoints();
    for (PManagedMountpoint *mountpoint : folders) {
        const QString name = mountpoint->name();
        // An absent folder is entered here too but not in m_runScans, so the run lists it without
        // waiting for it. If its scan is queued later while the run is open,
        // userReturnedScanRequest() adds it.
        m_outstanding.insert(name, schedule);
        if (presence.isPresent(mountpoint)) {
            m_runScans.insert(name);
            emit queueFullScan(mountpoint->id());
        } else {
            schedulerLog()->info(QStringLiteral("Mountpoint is not present... delaying %1"), name);
            m_missed.append(name);
            emit mountPointIsNotPresent(name);
        }
    }
    if (!folders.isEmpty())
        emit scanningNow();
}

// Acts when the count leaves 0 and when it returns to it. m_filesUploading remembers which side
// was last seen, so repeated counts on the same side do nothing.
void PBackupScheduler::hasFilesUploading(int count)
{
    PScheduleItem *schedule = firstSchedule();
    if (count > 0) {
        if (m_filesUploading)
            return;
        if (m_scheduledMode && schedule) {
            schedule->markUploadsStarted();
            saveSchedule();
            schedulerLog()->info(QStringLiteral("Starting schedule"));
        }
        m_filesUploading = true;
        return;
    }
    // A count of 0 is not the end while scans are outstanding, as they may bring more files. The
    // flag stays set, so a later 0 is judged again.
    if (!m_filesUploading || !m_outstanding.isEmpty())
        return;
    if (m_scheduledMode && schedule) {
        // The interruption is tested first, then the aborted scans; a run with neither is marked
        // as completed.
        if (schedule->interrupted().isValid()) {
            schedulerLog()->info(QStringLiteral("Completing interupted schedule"));
            schedule->setRunning(false);
            saveSchedule();
            schedule->computeNextRun();
            schedule->emitUpdated();
        } else if (m_runRecordedIncomplete) {
            // The uploads of a run with aborted scans do not make it complete.
            schedulerLog()->info(QStringLiteral("Completing incomplete schedule"));
            schedule->setRunning(false);
            saveSchedule();
            schedule->computeNextRun();
            schedule->emitUpdated();
        } else {
            schedulerLog()->info(QStringLiteral("Completing schedule"));
            schedule->completedWorking();
            schedule->computeNextRun();
            schedule->setRunning(false);
            schedule->emitUpdated();
            saveSchedule();
        }
    }
    m_filesUploading = false;
}

// True means that a rule applied, not that a scan runs: a question to the user or a stored choice
// to wait gives true as well. schedulingStateChange() relies on this to tell whether it must stop
// the current scans.
bool PBackupScheduler::checkScheduleRules()
{
    PScheduleItem *schedule = firstSchedule();
    if (!schedule)
        return false;
    const qint64 since = schedule->secondsSinceScheduledStart();
    const qint64 limit = schedule->maxDurationSeconds();
    schedulerLog()->info(QStringLiteral("Checking for schedule rules!"));
    // For a start at 02:00 with a window of 4 hours, a launch at 03:00 finds 3600 < 14400 and
    // starts the run with 10800 seconds remaining.
    if (schedule->hasMaxDuration() && since < limit) {
        schedulerLog()->info(QStringLiteral("Scheduler launched after desired start, but its still within the window. "
                                            "%1 seconds remaining"),
                             limit - since);
        runSchedule(schedule);
        return true;
    }
    if (!m_firstCheck)
        return false;
    PNSettings *settings = PNSettings::instance();
    // Applies to a schedule without a window. One with a window waits for its next start instead
    // of running outside it.
    if (!schedule->hasMaxDuration() && schedule->lastRunIncomplete()) {
        const int choice = settings->alwaysScanIncomplete();
        if (choice != 0) {
            userReturnedScanRequest(choice == 2, Pn::IncompleteUpload, QStringLiteral("all"), choice);
            return true;
        }
        schedulerLog()->info(
            QStringLiteral("Scheduler launched after desired start. No window, but the backup was incomplete! ASK"));
        askUser(Pn::IncompleteUpload, QStringLiteral("all"));
        return true;
    }
    const QDateTime last = schedule->lastCompleted();
    // A schedule that never completed has no date to count from, so it gives no missed days.
    if (!last.isValid())
        return false;
    // Whole days, rounded down: 47 hours are 169200 seconds, which makes 1 day.
    const qint64 days = last.msecsTo(m_clock->now()) / 1000 / 86400;
    if (days < kMissedDays)
        return false;
    const int choice = settings->alwaysScanMissedXTimesNoDuration();
    if (choice != 0)
        userReturnedScanRequest(choice == 2, Pn::MissedScanXTimesNoDuration, QStringLiteral("all"), choice);
    else
        askUser(Pn::MissedScanXTimesNoDuration, int(days));
    return true;
}

// The answer comes back through userReturnedScanRequest(), the same slot that stored choices call
// directly. With no questioner installed the question is logged and dropped, and no scan follows.
void PBackupScheduler::askUser(Pn::ScheduledScanRequestReason reason, const QVariant &data)
{
    PScanQuestioner *questioner = PScanQuestioner::installed();
    if (!questioner) {
        schedulerLog()->error(QStringLiteral("No way to ask the user about a scan, reason %1"), int(reason));
        return;
    }
    // The questioner is connected at each question; without UniqueConnection one answer would be
    // handled once for every question asked so far.
    connect(questioner, &PScanQuestioner::userAnswer, this, &PBackupScheduler::userReturnedScanRequest,
            Qt::UniqueConnection);
    questioner->ask(reason, data);
}

// Works in two steps: the choice is stored under its reason, then the scan is started or left to
// the schedule. An unknown reason returns before either.
void PBackupScheduler::userReturnedScanRequest(bool scanNow, Pn::ScheduledScanRequestReason reason, QVariant data,
                                               int always)
{
    PNSettings *settings = PNSettings::instance();
    switch (reason) {
    case Pn::IncompleteUpload:
        // When a stored choice made this call, the values are equal and nothing is written. This
        // holds for the other reasons too.
        if (settings->alwaysScanIncomplete() != always)
            settings->setHasConfirmedAlwaysScanIncomplete(always);
        break;
    case Pn::AddedNewMountPointWhileScheduled:
        if (settings->alwaysScanNewMountpointWhileScheduled() != always)
            settings->setHasConfirmedAlwaysScanNewMountpointWhileScheduled(always);
        break;
    case Pn::MissedScanXTimesNoDuration:
        if (settings->alwaysScanMissedXTimesNoDuration() != always)
            settings->setHasConfirmedAlwaysScanMissedXTimesNoDuration(always);
        break;
    case Pn::MissedScanDueToDisconnectedMp:
        if (settings->alwaysScanMissingMp() != always)
            settings->setHasConfirmedAlwaysScanMissingMp(always);
        break;
    default:
        return;
    }
    if (!scanNow) {
        // The text is a folder name, or "all" where a stored choice answered for the whole
        // schedule.
        emit mountPointIsWaitingForSchedule(data.toString());
        return;
    }
    switch (reason) {
    case Pn::AddedNewMountPointWhileScheduled:
    case Pn::MissedScanDueToDisconnectedMp: {
        const bool added = reason == Pn::AddedNewMountPointWhileScheduled;
        const QString name = data.toString();
        PManagedMountpoint *mountpoint = mountpointByName(name);
        // The folder may have been deleted between the question and the answer.
        if (!mountpoint) {
            schedulerLog()->error(
                added ? QStringLiteral("userReturnedScanRequest but no such mp %1 .. AddedNewMountPointWhileScheduled")
                      : QStringLiteral("userReturnedScanRequest but no such mo %1 ... MissedScanDueToDisconnectedMp"),
                name);
            return;
        }
        schedulerLog()->trace(added ? QStringLiteral("Continuing scan AddedNewMountPointWhileScheduled")
                                    : QStringLiteral("Continuing scan MissedScanDueToDisconnectedMp"));
        // A folder the open run still waits for: its scan now belongs to the run.
        if (m_outstanding.contains(name))
            m_runScans.insert(name);
        emit queueFullScan(mountpoint->id());
        break;
    }
    case Pn::IncompleteUpload:
        schedulerLog()->trace(QStringLiteral("Continuing scan IncompleteUpload"));
        runSchedule(firstSchedule());
        break;
    case Pn::MissedScanXTimesNoDuration:
        schedulerLog()->trace(QStringLiteral("Continuing scan MissedScanXTimesNoDuration"));
        runSchedule(firstSchedule());
        break;
    default:
        break;
    }
}

// ---- switching mode ----

void PBackupScheduler::schedulingStateChange(bool useSchedule)
{
    // While an earlier switch waits for scans and uploads to stop, another one is refused, and the
    // signal carries the mode that stays in force.
    if (m_switchPending) {
        emit schedulingChangeOk(false, m_scheduledMode);
        return;
    }
    if (useSchedule == m_scheduledMode)
        return;
    // Set before the rest, so that pathChanged() takes no more changes from here on.
    m_scheduledMode = useSchedule;
    if (useSchedule) {
        schedulerLog()->info(QStringLiteral("Using backup schedule from now on"));
        m_switchPending = true;
        for (const QString &path : QStringList(m_watched))
            stopWatchingPath(path);
        if (checkScheduleRules()) {
            // A run started (or the user is asked): nothing waits for a stop, so the switch is
            // done; a later switch must not be refused.
            m_switchPending = false;
            emit schedulingChangeOk(true, true);
        } else {
            // Starts a chain that the receiver must complete: stopScanning(),
            // scanningStoppedAsRequested(), stopUploading(), uploadStoppedAsRequested(). The last
            // of these clears m_switchPending and confirms the switch; until then other switches
            // are refused.
            emit stopScanning();
        }
        // The list served the retries of event mode. Emptied, it lets checkPresentness() announce
        // the absent folders afresh in schedule mode.
        m_notPresent.clear();
        return;
    }
    schedulerLog()->info(QStringLiteral("Using event based backup from now on"));
    // startSchedule() refuses while active, so the flag is cleared to make it queue the full scans
    // of event mode. During a pause it still refuses, and ApplicationResumed() starts later.
    m_active = false;
    startSchedule();
    emit schedulingChangeOk(true, false);
}

// Uploads are stopped after the scans, which could otherwise keep adding files to them.
void PBackupScheduler::scanningStoppedAsRequested()
{
    schedulerLog()->info(QStringLiteral("scanningStoppedAsRequested"));
    emit stopUploading(QStringLiteral("scheduler"));
}

void PBackupScheduler::uploadStoppedAsRequested()
{
    schedulerLog()->info(QStringLiteral("uploadStoppedAsRequested"));
    m_switchPending = false;
    emit schedulingChangeOk(true, m_scheduledMode);
}
