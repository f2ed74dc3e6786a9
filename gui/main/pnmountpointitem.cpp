/*
 * Works out the one state a backup folder's row shows, from flags set by the owner and the live
 * counters of its PManagedMountpoint. Nothing stores the result: state() derives it on each call,
 * and update() tells listeners to ask again. setMaintenance() sets its flag without that signal.
 * Once the managed folder is gone, the counters give fixed values and the state is Deleting.
 */
#include "pnmountpointitem.h"

#include "pmanagedmountpoint.h"
#include "uploaderrorkind.h"

#include <QTimer>

namespace {

// The managed state a folder carries until its first backup completed.
constexpr int kManagedNeverBackedUp = 1;

}

pnMountPointItem::pnMountPointItem(PManagedMountpoint *managed, bool connected, bool paused, bool useSchedule,
                                   QObject *parent)
    : QObject(parent),
      m_useSchedule(useSchedule),
      m_connected(connected),
      m_paused(paused),
      m_managed(managed)
{
    // The pointer is used right below, so it must not be null in any build; the assertion checks
    // it in debug builds only.
    Q_ASSERT(managed);
    // Name, path and id are copied, so they can still be read after the managed folder is
    // destroyed.
    m_name = managed->name();
    m_path = managed->path();
    m_mountpointId = managed->id();
    connect(managed, &PManagedMountpoint::unsynchedFilesChanged, this, &pnMountPointItem::MountpointQueueChanged);
    connect(managed, &PManagedMountpoint::filesChanged, this, &pnMountPointItem::MountpointFilesChanged);
    // The row shows Deleting from then on.
    connect(managed, &QObject::destroyed, this, &pnMountPointItem::update);
}

// ---- state ----

pnMountPointItem::State pnMountPointItem::state() const
{
    // A row whose copy is gone is one whose folder is on its way out.
    if (!m_managed)
        return Deleting;
    if (m_maintenance)
        return Maintenance;
    if (int(m_managed->state()) == kManagedNeverBackedUp)
        return Initializing;
    if (m_statusMark == Overflowing)
        return Overflowing;
    // The order of the tests is the priority: a folder that is both paused and disconnected shows
    // Paused.
    if (m_paused)
        return Paused;
    if (m_deleting)
        return Deleting;
    if (m_adding)
        return Adding;
    if (m_restoring)
        return Restoring;
    if (!m_connected)
        return Disconnected;
    if (!m_present)
        return NotFound;
    if (m_excluded)
        return Excluded;
    const qint64 unsynched = unsynchedFiles();
    return m_useSchedule ? scheduledState(unsynched) : unscheduledState(unsynched);
}

pnMountPointItem::State pnMountPointItem::scheduledState(qint64 unsynched) const
{
    // With files still queued, a running scan does not show as Scanning but falls through to the
    // tests below.
    if (m_scanning && unsynched == 0)
        return Scanning;
    if (m_waitingForFirstScan)
        return WaitingForFirstScan;
    if (unsynched > 0)
        return Uploading;
    // A total of -1 is taken as not scanned yet. A folder with 0 files has been counted and goes
    // on to the next test.
    if (totalFiles() == -1)
        return WaitingForFirstScan;
    if (lastCompleted() == 0)
        return Incomplete;
    return Updated;
}

pnMountPointItem::State pnMountPointItem::unscheduledState(qint64 unsynched) const
{
    // The flag is tested before the scan here and shows as Initializing; with a schedule it comes
    // second and has a state of its own.
    if (m_waitingForFirstScan)
        return Initializing;
    if (m_scanning && unsynched == 0)
        return Scanning;
    if (unsynched > 0)
        return Uploading;
    // Only a negative count gets here during a scan, since 0 and more have returned above. It
    // shows Initializing without the debug message below.
    if (m_scanning)
        return Initializing;
    if (unsynched < 0) {
        qDebug("Negative unsynched count %lld for %s", unsynched, qPrintable(m_name));
        return Initializing;
    }
    return UpToDate;
}

// ---- setters ----

void pnMountPointItem::setUseSchedule(bool on)
{
    m_useSchedule = on;
    // Without the schedule the row shows Initializing until setScanning() clears the flag.
    if (!on)
        m_waitingForFirstScan = true;
    emit update();
}

void pnMountPointItem::setConnected(bool on)
{
    m_connected = on;
    emit update();
}

void pnMountPointItem::setPaused(bool on)
{
    m_paused = on;
    emit update();
}

void pnMountPointItem::setScanning(bool on)
{
    m_scanning = on;
    // Cleared for both values, so the end of a scan ends the waiting as well as its start.
    m_waitingForFirstScan = false;
    emit update();
}

void pnMountPointItem::setPresent(bool on)
{
    m_present = on;
    emit update();
}

void pnMountPointItem::setAdding(bool on)
{
    m_adding = on;
    if (!on)
        m_waitingForFirstScan = true;
    emit update();
}

void pnMountPointItem::setRestoring(bool on)
{
    m_restoring = on;
    // Both the start and the end of a restore drop the adding flag and wait for a new scan.
    m_adding = false;
    m_waitingForFirstScan = true;
    emit update();
}

void pnMountPointItem::setExcluded(bool on)
{
    m_excluded = on;
    emit update();
}

void pnMountPointItem::setDeleting(bool on)
{
    m_deleting = on;
    emit update();
}

void pnMountPointItem::setWaitingForFirstScan(bool on)
{
    m_waitingForFirstScan = on;
    emit update();
}

void pnMountPointItem::setMaintenance(bool on)
{
    m_maintenance = on;
}

void pnMountPointItem::setStatusMark(int mark)
{
    const bool changed = m_statusMark != mark;
    m_statusMark = mark;
    // Repeating a mark is silent, except for UpToDate, which signals each time.
    if (changed || mark == UpToDate)
        emit update();
}

void pnMountPointItem::startDelete()
{
    m_deleting = true;
    // The timer is made at the first call and reused; another call while it runs starts the wait
    // again.
    if (!m_deleteTimer) {
        m_deleteTimer = new QTimer(this);
        m_deleteTimer->setSingleShot(true);
        connect(m_deleteTimer, &QTimer::timeout, this, &pnMountPointItem::deleteTimerTimeout);
    }
    m_deleteTimer->start(m_deleteTimeoutMs);
    emit update();
}

void pnMountPointItem::MountpointQueueChanged(qint64, qint64, qint64, qint64, qint64, qint64)
{
    emit update();
}

void pnMountPointItem::MountpointFilesChanged(qint64, qint64)
{
    emit update();
}

// ---- counters of the managed copy ----

qint64 pnMountPointItem::errorCount() const
{
    return m_managed ? m_managed->errorCount() : 0;
}

qint64 pnMountPointItem::errorBytes() const
{
    return m_managed ? m_managed->errorBytes() : 0;
}

qint64 pnMountPointItem::capacityErrorCount() const
{
    // The pair holds the count first and the bytes second.
    return m_managed ? m_managed->errorsByType(Pn::CapacityError).first : 0;
}

qint64 pnMountPointItem::capacityErrorBytes() const
{
    return m_managed ? m_managed->errorsByType(Pn::CapacityError).second : 0;
}

qint64 pnMountPointItem::newFiles() const
{
    return m_managed ? m_managed->newFiles() : 0;
}

qint64 pnMountPointItem::modifiedFiles() const
{
    return m_managed ? m_managed->modFiles() : 0;
}

qint64 pnMountPointItem::unsynchedFiles() const
{
    return m_managed ? m_managed->unsynchedFiles() : 0;
}

qint64 pnMountPointItem::totalFiles() const
{
    // A folder that is gone gives -1, not 0, so it is not mistaken for an empty one.
    return m_managed ? m_managed->files() : -1;
}

qint64 pnMountPointItem::totalBytes() const
{
    return m_managed ? m_managed->bytes() : 0;
}

qint64 pnMountPointItem::lastCompleted() const
{
    return m_managed ? m_managed->lastCompleted() : 0;
}

double pnMountPointItem::progressPercent() const
{
    const qint64 queued = m_managed ? m_managed->queuedFiles() : 0;
    // Without queued files there is nothing to divide by. With 200 queued and 50 unsynched the
    // result is (200 - 50) / 200 * 100 = 75.
    if (queued == 0)
        return 0.0;
    return double(queued - unsynchedFiles()) / double(queued) * 100.0;
}

bool pnMountPointItem::isLocalDrive() const
{
    // A folder that is gone counts as local, in line with the loopback address ip() gives for it.
    return !m_managed || !m_managed->isNetworkDrive();
}

QString pnMountPointItem::ip() const
{
    return m_managed ? m_managed->ip() : QStringLiteral("127.0.0.1");
}
