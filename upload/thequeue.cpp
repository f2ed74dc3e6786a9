/*
 * Feeds the files of the scans to the uploader and follows each one to its end. queueFile() puts a
 * row into the database queue and the batch counters; tick() hands rows out up to a limit and
 * remembers them in m_outstanding; uploadCompletedSlot() settles each result and closes the batch
 * once m_completedFiles reaches m_queuedFiles. Files reported as locked go through
 * checkLockedQueue() to the copy thread and come back by lockQueueProcessed(). Uploads called off
 * move to m_stopRequested, where only their last report is awaited. init() has to run before
 * locked or delayed files can be held.
 */
#include "thequeue.h"

#include "pcopyfileoperation.h"
#include "pdelayedfilequeue.h"
#include "plockedfilequeue.h"
#include "vssbackup.h"

#include "excludelist.h"
#include "pmanagedmountpoint.h"
#include "pmanagedmountpointmapper.h"
#include "perrorcounter.h"
#include "pndao.h"
#include "pnsettings.h"
#include "pnstatemanager.h"
#include "applicationstate.h"
#include "sizetotext.h"
#include "plog.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

QAtomicInt s_queueInitCount;
QAtomicInt s_loadMountpointsCount;

plog::Logger *qLog()
{
    static plog::Logger *log = plog::logger("UPLQ");
    return log;
}

}

TheQueue::TheQueue(QObject *parent)
    : QObject(parent),
      m_tickTimer(new QTimer(this)),
      m_errorCounter(new PErrorCounter(this)),
      m_excludes(new excludeList(QStringLiteral("uploadqueue"), this))
{
    // clearFiles() carries a QSet<QString>, and a queued connection can deliver it only when the
    // type is registered.
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
    m_tickTimer->setInterval(kTickMs);
    connect(m_tickTimer, &QTimer::timeout, this, &TheQueue::tick);
    connect(m_excludes, qOverload<const QStringList &, const QStringList &>(&excludeList::updated), this,
            &TheQueue::excludesUpdated);
}

TheQueue::~TheQueue()
{
    if (!m_copyThread)
        return;
    // quit() ends the thread's event loop only after a running copy call has returned, so the wait
    // is bounded rather than endless.
    m_copyThread->quit();
    if (m_copyThread->wait(kCopyThreadWaitMs)) {
        // A request still out when the thread ended is never answered now.
        if (m_copyJob) {
            for (PCopyFileOperation *operation : m_copyJob->operations()) {
                delete operation->row;
                delete operation;
            }
            delete m_copyJob.data();
        }
        return;
    }
    // Ends with the process: a running thread may not be destroyed.
    qLog()->error(QStringLiteral("The copy thread is still busy with a shadow-copy request"));
    (void)m_copyThread.release();
}

void TheQueue::setClock(std::function<qint64()> secondsSinceEpoch)
{
    m_clock = std::move(secondsSinceEpoch);
}

void TheQueue::setTickInterval(int ms)
{
    m_tickTimer->setInterval(ms);
}

bool TheQueue::isTicking() const
{
    return m_tickTimer->isActive();
}

qint64 TheQueue::now() const
{
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

bool TheQueue::isInFuture(qint64 nextUpload) const
{
    if (nextUpload == -1)
        return false;
    return nextUpload - now() > 0;
}

int TheQueue::initCount()
{
    return s_queueInitCount.loadAcquire();
}

int TheQueue::loadMountpointsCount()
{
    return s_loadMountpointsCount.loadAcquire();
}

// A second call returns at once, since connecting again would deliver each signal twice. The
// locked and delayed queues are made here and not in the constructor, which is why other methods
// test them for null. Paused and network flags start from the present state; the slots keep them
// up to date afterwards.
void TheQueue::init()
{
    if (m_initialised)
        return;
    m_initialised = true;
    s_queueInitCount.ref();
    m_lockedQueue = new PLockedFileQueue(this);
    connect(m_lockedQueue, &PLockedFileQueue::checkQueue, this, &TheQueue::checkLockedQueue);
    // The queue asks now() each time instead of holding a clock of its own, so a clock set later
    // through setClock() applies to it too.
    m_delayedQueue = new PDelayedFileQueue([this] { return now(); }, this);
    connect(m_delayedQueue, &PDelayedFileQueue::checkQueue, this, &TheQueue::checkDelayedQueue);
    m_paused = Pelto::ApplicationState::isPaused();
    m_netConnected = Pelto::ApplicationState::isNetConnected();

    // The database relays the main window's requests and announces its folder rows. The file
    // deletions are emitted while it holds its lock, so they are queued: the answer reads the
    // database again.
    PNDAO *dao = PNDAO::instance();
    connect(dao, &PNDAO::mountpointInserted, this, &TheQueue::mountpointInserted);
    connect(dao, &PNDAO::mountpointRemoved, this, &TheQueue::mountpointDeleted);
    connect(dao, &PNDAO::mountpointCreated, this, &TheQueue::mountpointCreated);
    connect(dao, &PNDAO::filesDeletedFromMountpoint, this, &TheQueue::filesDeletedFromMountpoint,
            Qt::QueuedConnection);
    connect(dao, &PNDAO::requestErrorList, this, &TheQueue::ErrorListRequest);
    connect(dao, &PNDAO::clearErrorRequest, this, &TheQueue::ClearErrorRequest);
    connect(this, &TheQueue::ErrorListResponse, dao, &PNDAO::gotErrorList);
    connect(this, &TheQueue::ClearRequestResponse, dao, &PNDAO::clearErrorResponse);
}

// --- batch counters ---------------------------------------------------------------------

void TheQueue::addToCount(const PNFLq &row)
{
    PManagedMountpoint *master = m_mountpointsById.value(row.mp());
    if (!master) {
        qLog()->error(QStringLiteral("No mmp for flq in add to count id %1"), row.id());
        return;
    }
    ++m_queuedFiles;
    m_queuedBytes += row.size();
    master->addQueuedFiles(1, row.size(), row.cmd(), true);
}

// The part that removeFromCount() and completeCount() share: the row gives back its hand-out slot
// and leaves the folder's queued figures. The caller then decides whether the batch total shrinks
// or the completed count grows.
PManagedMountpoint *TheQueue::leaveOutstanding(const PNFLq &row)
{
    PManagedMountpoint *master = m_mountpointsById.value(row.mp());
    if (!master) {
        qLog()->error(QStringLiteral("No mmp for flq in remove from count id %1"), row.id());
        return nullptr;
    }
    --m_outstandingFiles;
    m_outstandingBytes -= row.size();
    master->completeQueuedFiles(1, row.size(), row.cmd(), true);
    return master;
}

// For a row that ends without counting as done: the batch gets smaller. With 10 queued and 3
// completed, one failed row leaves 9 queued and 3 completed, so 6 remain.
void TheQueue::removeFromCount(const PNFLq &row)
{
    if (!leaveOutstanding(row))
        return;
    --m_queuedFiles;
    m_queuedBytes -= row.size();
}

// The total stays and the completed count grows: 10 queued and 3 completed become 10 and 4. The
// batch is over when the two are equal.
void TheQueue::completeCount(const PNFLq &row)
{
    if (!leaveOutstanding(row))
        return;
    ++m_completedFiles;
    m_completedBytes += row.size();
}

void TheQueue::zeroCounters()
{
    m_outstandingFiles = m_outstandingBytes = 0;
    m_completedFiles = m_completedBytes = 0;
    m_queuedFiles = m_queuedBytes = 0;
}

// --- what the scanner calls ------------------------------------------------------------------

bool TheQueue::queueFile(PNFLq row)
{
    // True only when the row was newly inserted. False covers a row that is queued or held
    // already, an excluded file, one whose next upload lies ahead, and a failed insert. The row is
    // counted after the insert, so a refused row never enters the batch figures.
    Q_ASSERT(thread() == QThread::currentThread());
    if (isHeldOutsideTheTable(row))
        return false;
    const bool delayed = isInFuture(row.nextUpload());
    if (delayed || m_excludes->isExcluded(row.absolutePath())) {
        // Rare: a row already in the table is refused before either is looked at.
        if (existsInQueue(row))
            return false;
        if (delayed) {
            qLog()->error(QStringLiteral("This file has been locked and should not be uploaded again yet! %1"),
                          row.absolutePath());
            // add() takes ownership only when it returns true; in the other cases the unique_ptr
            // deletes the copy.
            auto copy = std::make_unique<PNFLq>(row);
            if (m_delayedQueue && m_delayedQueue->add(copy.get()))
                copy.release();
        } else {
            qLog()->trace(QStringLiteral("Ignoring insert of excluded file %1"), row.absolutePath());
        }
        return false;
    }
    // A scan hands over every new file: the table's unique path hash answers whether the row
    // is queued already, in the insert itself rather than in a query of its own.
    bool error = false;
    if (!PNDAO::insertQueuedFileIfAbsent(row, &error)) {
        if (error)
            qLog()->error(QStringLiteral("Could not insert file into database test queue"));
        return false;
    }
    // The timer runs only while there is work: clearAll() and an ended batch stop it, and this is
    // where it starts again.
    addToCount(row);
    if (!m_tickTimer->isActive())
        m_tickTimer->start();
    return true;
}

void TheQueue::countFile(qint64 mountpointId, qint64 bytes)
{
    if (PManagedMountpoint *master = m_mountpointsById.value(mountpointId))
        master->addFiles(1, bytes, true);
    else
        qLog()->error(QStringLiteral("Could not count file for unknown mp %1"), mountpointId);
}

// Opens a recount: the old figures are put aside, the folder starts from 0 and countFile() adds
// one file at a time. Each start needs a finishCountFiles() or abortCountFiles() before the next
// one for the same folder, because a second start would put the half-counted figures aside in
// place of the old ones.
void TheQueue::startCountFiles(qint64 mountpointId)
{
    if (PManagedMountpoint *master = m_mountpointsById.value(mountpointId)) {
        m_countsBeforeScan.insert(mountpointId, CountsBeforeScan{master->state(), master->files(), master->bytes()});
        master->setState(Pn::MountpointCounting, true);
        master->setFiles(0, 0, true);
    }
}

void TheQueue::finishCountFiles(qint64 mountpointId)
{
    m_countsBeforeScan.remove(mountpointId);
    PManagedMountpoint *master = m_mountpointsById.value(mountpointId);
    if (!master) {
        qLog()->error(QStringLiteral("Could not finish count files for unknown mp %1"), mountpointId);
        return;
    }
    PNDAO::updateMountpoint(master->toMPL());
}

// Puts the figures from before the scan back: a folder of 500 files whose recount broke off at 120
// shows 500 again. Without a start, or after a finish, nothing is remembered and nothing happens.
void TheQueue::abortCountFiles(qint64 mountpointId)
{
    const auto before = m_countsBeforeScan.find(mountpointId);
    if (before == m_countsBeforeScan.end())
        return;
    if (PManagedMountpoint *master = m_mountpointsById.value(mountpointId)) {
        master->setFiles(before->files, before->bytes, true);
        // Only the scan's own state goes: a folder being deleted meanwhile stays so.
        if (master->state() == Pn::MountpointCounting)
            master->setState(before->state, true);
    }
    m_countsBeforeScan.erase(before);
}

// A file can be on its way without a free row in the table: handed out to the uploader, waiting as
// locked, or held for a later time. The first is looked up by hash, the other two by absolute
// path.
bool TheQueue::isHeldOutsideTheTable(const PNFLq &row) const
{
    return m_handedOut.contains(row.hash()) || (m_lockedQueue && m_lockedQueue->contains(row.absolutePath()))
        || (m_delayedQueue && m_delayedQueue->contains(row.absolutePath()));
}

// A failed query answers false, so the file counts as not queued; isStillQueued() takes a failed
// query the other way.
bool TheQueue::existsInQueue(const PNFLq &row)
{
    if (isHeldOutsideTheTable(row))
        return true;
    bool error = false;
    const bool exists = PNDAO::queuedFileExists(row.hash(), &error);
    if (error) {
        qLog()->error(QStringLiteral("Database fail - Exists in queue %1"), row.hash());
        return false;
    }
    return exists;
}

// --- hand-out ------------------------------------------------------------------------------------

void TheQueue::tick()
{
    // Reports the batch and then fills the free hand-out slots. It does the reporting even when
    // paused or offline, but hands out nothing then. The loop ends at the limit, when no batch row
    // is left to complete, or at the first row the database cannot deliver or mark.
    if (m_completedFiles != m_queuedFiles)
        emit QueueState(m_completedFiles, m_queuedFiles, m_completedBytes, m_queuedBytes);
    else if (m_queuedFiles == 0)
        emit QueueState(0, 0, 0, 0);

    if (!m_netConnected || m_paused || m_outstandingFiles > kMaxOutstanding)
        return;
    while (m_outstandingFiles < kMaxOutstanding && m_queuedFiles > m_completedFiles) {
        bool error = false;
        const PNFLq row = PNDAO::nextQueuedFile(&error);
        if (error) {
            qLog()->error(QStringLiteral("Error getting files from upload queue"));
            break;
        }
        if (!row.isValid())
            break;
        // A row that stays un-acquired would come back from the next fetch of this very loop:
        // hand out nothing more this tick.
        if (!PNDAO::setQueuedFileAcquired(row)) {
            qLog()->error(QStringLiteral("Could not set uploading..."));
            break;
        }
        // The row is entered in all the books before startUploading() is emitted, so that a result
        // coming back at once finds it in m_outstanding. A missing file is only logged here and
        // still handed out; it leaves the batch through its reported result like any other.
        m_handedOut.insert(row.hash());
        ++m_outstandingFiles;
        m_outstandingBytes += row.size();
        m_outstanding.insert(row.hash(), row);
        if (!QFileInfo::exists(row.absolutePath()))
            qLog()->trace(QStringLiteral("Missing file hash %1"), row.hash());
        emit startUploading(row);
    }
    // Reached with nothing left to complete, for instance after the last rows were purged. Zeroing
    // both counts lets the next queueFile() begin a new batch at 1 instead of adding to the old
    // one.
    if (m_completedFiles == m_queuedFiles) {
        m_tickTimer->stop();
        zeroCounters();
        emit QueueState(0, 0, 0, 0);
    }
}

// --- results ---------------------------------------------------------------------------------------

void TheQueue::uploadCompletedSlot(const QString &hash, Pn::UploadError error, PNFileRevision revision)
{
    // The report of an upload that was called off. Its figures were settled when it was asked to
    // stop, so neither the counters nor the database are touched here, whatever the result was;
    // what remains is its shadow copy and whoever waits for the stop.
    if (m_stopRequested.remove(hash)) {
        dropCopy(hash);
        // The confirmation goes out only when this very report empties the set. With three uploads
        // stopped for a deletion the first two reports just shrink it and the third confirms;
        // later reports find nothing to remove and do not confirm again.
        if (m_deletionPending.remove(hash) && m_deletionPending.isEmpty()) {
            emit deleteMountPointConfirm(m_pendingDeletion, true);
            m_pendingDeletion.clear();
        }
        stopCheck();
        return;
    }
    // A hash that is not out, such as a repeated report, would otherwise take an empty row from
    // m_outstanding and count it.
    if (!m_outstanding.contains(hash))
        return;
    m_handedOut.remove(hash);
    if (error == Pn::NoError)
        processCompletedFiles(hash, revision);
    else
        processErrorFile(hash, error);
    if (m_completedFiles == m_queuedFiles)
        finishBatch();
}

// Called when the completed count has caught up with the total. The errors are summed from the
// folders, leaving out those being deleted, and choose between the two messages. The text is built
// from the batch figures, so zeroCounters() has to come after it.
void TheQueue::finishBatch()
{
    qint64 errors = 0;
    for (PManagedMountpoint *master : qAsConst(m_mountpointsById)) {
        if (master->state() != Pn::MountpointDeleting)
            errors += master->errorCount();
    }
    QString title;
    QString text;
    if (errors <= 0) {
        title = tr("Upload completed!");
        text = tr("Completed upload of %1 in %2 files").arg(sizeToText(m_completedBytes)).arg(m_completedFiles);
    } else {
        title = tr("Upload completed with errors");
        text = tr("Completed upload of %1 in %2 files\nBUT there were %3 errors")
                   .arg(sizeToText(m_completedBytes))
                   .arg(m_completedFiles)
                   .arg(errors);
    }
    qLog()->trace(QStringLiteral("MSG %1"), text);
    pnStateManager::addSystemMessage(title, text, QStringLiteral("UPLQ"));
    zeroCounters();
    emit QueueState(0, 0, 0, 0);
}

void TheQueue::processCompletedFiles(const QString &hash, const PNFileRevision &revision)
{
    // take() both reads the row and ends its time as outstanding, so a second report for the same
    // hash is ignored by uploadCompletedSlot().
    const PNFLq row = m_outstanding.take(hash);
    completeCount(row);
    PNFL file = PNDAO::selectFileByHash(hash);
    if (!file.isValid()) {
        // The queue row goes all the same: left behind, acquired, it would keep the file out of
        // the queue until the next reconnection.
        qLog()->error(QStringLiteral("No such file in processCompletedFiles"));
        dropCopy(hash);
        if (!PNDAO::removeQueuedFile(row))
            qLog()->error(QStringLiteral("could not remove file after completed upload %1"), row.absolutePath());
        return;
    }
    const qint64 t = now();
    // Rounded down to the full hour, so the wait is between 23 and 24 hours. At t = 1000000 the
    // remainder is 2800, the hour starts at 997200 and the next upload is due at 1083600, which is
    // 83600 seconds away.
    const qint64 hourStart = t - t % 3600;
    if (row.hasApath()) {
        // A file that needed a shadow copy is uploaded at most once a day from then on.
        file.setNextUpload(uint(hourStart + 86400));
        m_copies.remove(hash);
        // A file that already had a next-upload time keeps the daily limit even when this upload
        // needed no shadow copy.
        removeCopyFile(row.apath());
    } else if (row.nextUpload() != 0) {
        file.setNextUpload(uint(hourStart + 86400));
    }
    file.applyRevision(revision);
    if (!PNDAO::updateFile(file))
        qLog()->error(QStringLiteral("could not update file %1"), file.name());
    if (!PNDAO::removeQueuedFile(row))
        qLog()->error(QStringLiteral("could not remove file after completed upload %1"), row.absolutePath());
}

void TheQueue::processErrorFile(const QString &hash, Pn::UploadError error)
{
    // The row always leaves the rows out: one that stayed would hold a hand-out slot for good
    // and keep the batch from ending.
    const PNFLq row = m_outstanding.take(hash);
    PNFL file = PNDAO::selectFileByHash(hash);
    if (!file.isValid()) {
        qLog()->error(QStringLiteral("No such file in processErrorFile"));
        removeFromCount(row);
        dropCopy(hash);
        if (!PNDAO::removeQueuedFile(row))
            qLog()->error(QStringLiteral("could not remove file after completed upload %1"), row.absolutePath());
        return;
    }
    PManagedMountpoint *master = m_mountpointsById.value(row.mp());
    if (!master) {
        qLog()->error(QStringLiteral("No mountpoint for file in processErrorFile"));
        dropCopy(hash);
        return;
    }

    // Has to run after the errors are counted, because pnStateManager::addError() is given
    // file.size() and would otherwise get 0. `failure` is a message with one %1, filled with the
    // file's name.
    auto storeZeroSize = [&file](const char *failure) {
        file.setSize(0);
        if (!PNDAO::updateFile(file))
            qLog()->error(QString::fromLatin1(failure), file.name());
    };

    if (error == Pn::LockedFileError) {
        // The next copy request clears whatever lies at the copy's path.
        m_copies.remove(hash);
        // The file moves from the rows out to the locked-file queue once: it stays queued on
        // its folder and counts as done in this batch; its queue row stays in the database
        // until the copy comes back.
        auto copy = std::make_unique<PNFLq>(row);
        // completeCount() takes the row off both the batch and the folder, and addQueuedFiles()
        // puts it back on the folder alone. So with 10 queued and 9 completed the batch can end at
        // 10 of 10 while the folder still shows one file waiting. Ownership of the copy passes
        // only on true.
        if (m_lockedQueue && m_lockedQueue->add(copy.get())) {
            copy.release();
            completeCount(row);
            master->addQueuedFiles(1, row.size(), row.cmd(), true);
        } else {
            removeFromCount(row);
            qLog()->error(QStringLiteral("Failed to add file to lock queue %2 %1"), row.absolutePath(), hash);
        }
        return;
    }

    // From here on each error takes the row out of the batch; the cases differ only in what is
    // recorded about it.
    removeFromCount(row);
    switch (error) {
    case Pn::CapacityError:
        master->addError(Pn::CapacityError, row.size());
        pnStateManager::addError(1, file.size(), Pn::ErrorCapacity);
        m_errorCounter->addError(Pn::CapacityError, row.absolutePath(), row.size(), row.mp());
        storeZeroSize("Unable to update file with capacity error %1");
        break;
    case Pn::OtherError:
        // The error counter returns false for an error it already holds, so a file that fails on
        // each attempt counts once on the folder and in the application's state.
        if (m_errorCounter->addError(Pn::OtherError, row.absolutePath(), row.size(), row.mp())) {
            master->addError(Pn::OtherError, row.size());
            pnStateManager::addError(1, file.size(), Pn::ErrorOther);
        } else {
            qLog()->trace(QStringLiteral("Duplicate error %1"), row.absolutePath());
        }
        storeZeroSize("Unable to update file with unidentified error %1");
        break;
    // These are not failures of the file: nothing is recorded, and the row just leaves the batch
    // and the queue.
    case Pn::ExcludedError:
    case Pn::MountpointDeletedError:
    case Pn::PausedError:
    case Pn::ScheduleChangeError:
    case Pn::MissingFileError:
        break;
    case Pn::FakedError:
        master->addError(Pn::FakedError, row.size());
        pnStateManager::addError(1, file.size(), Pn::ErrorOther);
        m_errorCounter->addError(Pn::FakedError, row.absolutePath(), row.size(), row.mp());
        storeZeroSize("Unable to update file with fake error %1");
        break;
    default:
        qLog()->error(QStringLiteral("Illegal return status for upload :S %1"), int(error));
        break;
    }
    dropCopy(hash);
    if (!PNDAO::removeQueuedFile(row))
        qLog()->error(QStringLiteral("could not remove file after completed upload %1"), row.absolutePath());
}

// --- backup folders ---------------------------------------------------------------------------------

PManagedMountpoint *TheQueue::addMaster(const PNMPL &row)
{
    // Makes the folder's object once and enters it under both id and name; mountpointDeleted() has
    // to take it out of both. Null means that the mapper already has a master for this id which is
    // not one of this queue's, and callers then skip the row.
    if (PManagedMountpoint *known = m_mountpointsById.value(row.id()))
        return known;
    if (PManagedMountpointMapper::instance()->hasMaster(row.id()))
        return nullptr;
    auto *master = new PManagedMountpoint(row, this);
    m_mountpointsById.insert(row.id(), master);
    m_mountpointsByName.insert(row.name(), master);
    return master;
}

void TheQueue::loadMountpoints()
{
    Q_ASSERT(thread() == QThread::currentThread());
    for (PNMPL row : PNDAO::selectMountpoints()) {
        PManagedMountpoint *master = addMaster(row);
        if (!master)
            continue;
        if (master->isNetworkDrive())
            master->setNetworkDrive();
        // A row whose status is still false is set to ready. The status is stored as true right
        // below, so this happens on the first load only and later loads keep the folder's own
        // state.
        if (!row.status())
            master->setState(Pn::MountpointReady, true);
        row.setStatus(true);
        PNDAO::updateMountpoint(row);
    }
    s_loadMountpointsCount.ref();
}

void TheQueue::mountpointInserted(PNMPL mpl)
{
    if (PManagedMountpoint *master = addMaster(mpl)) {
        master->setState(Pn::MountpointReady, true);
        qLog()->trace(QStringLiteral("Inserted mountpoint %1 %2"), mpl.name(), mpl.id());
    }
}

// Unlike mountpointInserted(), this also stores the row with its status set, so the next
// loadMountpoints() leaves the folder's state alone.
void TheQueue::mountpointCreated(qint64 mountpointId)
{
    PManagedMountpoint *master = m_mountpointsById.value(mountpointId);
    if (!master) {
        qLog()->error(QStringLiteral("Attempting to set created but no such mp"));
        return;
    }
    master->setState(Pn::MountpointCreated, true);
    PNMPL row = master->toMPL();
    row.setStatus(true);
    PNDAO::updateMountpoint(row);
}

// The folder leaves both maps first, so no later lookup finds it, and its delayed and locked rows
// go so that they are not queued again for a folder that is gone. Name and path are still read
// from the object, which deleteLater() keeps until control is back in the event loop.
void TheQueue::mountpointDeleted(PNMPL mpl)
{
    PManagedMountpoint *master = m_mountpointsById.take(mpl.id());
    if (!master)
        return;
    m_mountpointsByName.remove(master->name());
    if (m_delayedQueue)
        m_delayedQueue->purge(master->path());
    if (m_lockedQueue)
        m_lockedQueue->purge(master->path());
    master->deleteLater();
}

void TheQueue::filesDeletedFromMountpoint(qint64 mountpointId, qint64, qint64 bytes)
{
    // The database reports one file per announcement.
    if (PManagedMountpoint *master = m_mountpointsById.value(mountpointId))
        master->deleteFiles(1, bytes, true);
    else
        qLog()->error(QStringLiteral("Could not delete file due to invalid mpid %1"), mountpointId);
}

// Ignores case and matches whole folder names only: the root C:/Data covers C:/data and
// C:/Data/a.txt, but not C:/Database/a.txt, where the character after the root is no slash. A root
// that ends in a slash, such as C:/, needs no further one. With nested folders the first match
// found is returned.
PManagedMountpoint *TheQueue::findMountpointForPath(const QString &path) const
{
    for (PManagedMountpoint *master : m_mountpointsById) {
        const QString root = master->path();
        if (path.compare(root, Qt::CaseInsensitive) == 0
            || (path.startsWith(root, Qt::CaseInsensitive) && path.size() > root.size()
                && (path.at(root.size()) == QLatin1Char('/') || root.endsWith(QLatin1Char('/')))))
            return master;
    }
    return nullptr;
}

// Clears a folder's uploads out of the way before its deletion is confirmed. With no batch running
// the confirmation goes out at once. Otherwise the queue rows and waiting copies go first, and
// uploads already out are asked to stop, which delays the confirmation until they have all
// reported.
void TheQueue::deleteMountpointRequest(const QString &name)
{
    if (m_queuedFiles == m_completedFiles) {
        emit deleteMountPointConfirm(name, false);
        return;
    }
    PManagedMountpoint *master = m_mountpointsByName.value(name);
    if (!master) {
        qLog()->error(QStringLiteral("Cannot remove uploading files when mountpoint does not exist"));
        return;
    }
    if (!PNDAO::removeQueuedFilesForMountpoint(master->id()))
        qLog()->error(QStringLiteral("Error while removing queued files for mountpoint %1"), master->id());
    const qint64 deletedId = master->id();
    dropQueuedCopies([deletedId](const PNFLq &r) { return r.mp() == deletedId; });
    // Read before the loop, because removeFromCount() lowers the folder's figures as well. Each
    // upload taken out below comes off here, so that it is not taken off the total twice: with 10
    // files on the folder and 3 of them out, the loop removes 3 from m_queuedFiles and the rest
    // below removes 7.
    qint64 files = master->newFiles() + master->modFiles();
    qint64 bytes = master->newBytes() + master->modBytes();
    bool stopped = false;
    for (auto it = m_outstanding.begin(); it != m_outstanding.end();) {
        if (it.value().mp() != master->id()) {
            ++it;
            continue;
        }
        const PNFLq row = it.value();
        it = m_outstanding.erase(it);
        removeFromCount(row);
        --files;
        bytes -= row.size();
        // Entered in both sets: the first makes uploadCompletedSlot() treat the report as that of
        // a stopped upload, the second tells it which reports the deletion waits for.
        m_stopRequested.insert(row.hash());
        m_deletionPending.insert(row.hash());
        stopped = true;
    }
    if (stopped) {
        qLog()->trace(QStringLiteral("Asking %1 files to stop due to delete"), m_deletionPending.size());
        m_pendingDeletion = name;
        emit clearFiles(m_stopRequested);
    } else {
        emit deleteMountPointConfirm(name, false);
    }
    m_outstandingFiles -= files;
    m_outstandingBytes -= bytes;
    m_queuedFiles -= files;
    m_queuedBytes -= bytes;
    // Run at once rather than at the next timeout, so the smaller totals are shown, or the batch
    // is closed when nothing else is left in it.
    tick();
}

// --- exclusions, errors ----------------------------------------------------------------------------

void TheQueue::excludesUpdated(const QStringList &added, const QStringList &)
{
    // Uploads already out are dealt with first: each excluded one gives up its slot and its place
    // in the batch now, and its later report only clears away its copy. The hash also leaves
    // m_handedOut, so the path is no longer held as handed out.
    for (auto it = m_outstanding.begin(); it != m_outstanding.end();) {
        if (!m_excludes->isExcluded(it.value().absolutePath())) {
            ++it;
            continue;
        }
        const PNFLq row = it.value();
        m_handedOut.remove(row.hash());
        m_stopRequested.insert(row.hash());
        --m_outstandingFiles;
        m_outstandingBytes -= row.size();
        --m_queuedFiles;
        m_queuedBytes -= row.size();
        it = m_outstanding.erase(it);
    }
    if (!m_stopRequested.isEmpty()) {
        qLog()->trace(QStringLiteral("Asking to stop %1 uploads due to exclude"), m_stopRequested.size());
        emit clearFiles(m_stopRequested);
    }
    for (const QString &path : added) {
        PManagedMountpoint *master = findMountpointForPath(path);
        if (!master) {
            qLog()->error(QStringLiteral("Could not purge files as there is no mountpoint %1"), path);
            continue;
        }
        // The database fills in how many changed and new files it removed and their bytes; the
        // same figures then come off the folder. They stay 0 when the path had nothing queued.
        qint64 modFiles = 0, modBytes = 0, newFiles = 0, newBytes = 0;
        if (!PNDAO::purgeFilesForExcludedPath(path, &modFiles, &modBytes, &newFiles, &newBytes)) {
            qLog()->error(QStringLiteral("Could not purgeFilesForExcludedPath"));
            continue;
        }
        if (modFiles + newFiles > 0)
            master->removeQueuedFiles(newFiles, newBytes, modFiles, modBytes);
        m_outstandingFiles -= newFiles + modFiles;
        m_queuedFiles -= newFiles + modFiles;
        m_outstandingBytes -= newBytes + modBytes;
        m_queuedBytes -= newBytes + modBytes;
    }
    if (!added.isEmpty())
        dropQueuedCopies([this](const PNFLq &r) { return m_excludes->isExcluded(r.absolutePath()); });
}

void TheQueue::skipUnreadableName(qint64 mountpointId, const QString &path)
{
    // The size is given as 0. Without a known folder the error counter is not asked at all, so the
    // name is still new to it once the folder is known.
    PManagedMountpoint *master = m_mountpointsById.value(mountpointId);
    // Each rescan meets the name again: counted once.
    if (master && m_errorCounter->addError(Pn::UnreadableNameError, path, 0, mountpointId))
        master->addError(Pn::UnreadableNameError, 0);
}

void TheQueue::ErrorListRequest(qint64 mountpointId)
{
    if (!m_mountpointsById.contains(mountpointId)) {
        qLog()->error(QStringLiteral("Could not ErrorListRequest since mountpoint does not exist %1"), mountpointId);
        return;
    }
    const auto list = m_errorCounter->errorList(mountpointId);
    qLog()->trace(QStringLiteral("Returned %1 errors"), list.size());
    emit ErrorListResponse(list);
}

void TheQueue::ClearErrorRequest(qint64 mountpointId, QStringList paths)
{
    PManagedMountpoint *master = m_mountpointsById.value(mountpointId);
    if (!master) {
        qLog()->error(QStringLiteral("Could not clear error since mountpoint does not exist %1"), mountpointId);
        return;
    }
    // The error counter answers with a count and the bytes for each kind of error it removed, and
    // the folder's own tallies go down by just these.
    const ErrorTallies cleared = m_errorCounter->clearErrors(mountpointId, paths);
    for (auto it = cleared.cbegin(); it != cleared.cend(); ++it)
        master->clearErrors(it.key(), it.value().count, it.value().bytes);
    emit ClearRequestResponse(mountpointId);
}

// --- state --------------------------------------------------------------------------------------------

void TheQueue::clearAll()
{
    // The uploads out are only asked to stop; their hashes move to m_stopRequested, so that their
    // reports are recognised later and not counted in a new batch. The queue rows in the database
    // stay: NetConnected() is what clears them.
    for (auto it = m_outstanding.cbegin(); it != m_outstanding.cend(); ++it)
        m_stopRequested.insert(it.key());
    m_outstanding.clear();
    m_handedOut.clear();
    zeroCounters();
    m_tickTimer->stop();
    for (PManagedMountpoint *master : qAsConst(m_mountpointsById)) {
        master->resetQueue();
        master->clearErrors();
    }
    m_errorCounter->clearAll();
    if (!m_stopRequested.isEmpty())
        emit clearFiles(m_stopRequested);
}

void TheQueue::ApplicationPaused()
{
    m_paused = true;
    clearAll();
}

// Only the flag changes. clearAll() stopped the timer at the pause, and the next queueFile()
// starts it.
void TheQueue::ApplicationResumed()
{
    m_paused = false;
}

// Starts from an empty queue after each connection. clearAll() comes first, because it moves the
// uploads still out to m_stopRequested, where dropQueuedCopies() finds them and spares the copies
// they may still be reading.
void TheQueue::NetConnected()
{
    m_netConnected = true;
    clearAll();
    // The scans that follow the connection queue the files again.
    dropQueuedCopies([](const PNFLq &) { return true; });
    PNDAO::clearUploadQueue();
}

void TheQueue::NetDisconnected()
{
    m_netConnected = false;
    clearAll();
    // The timer was stopped in clearAll(), so no tick would report the empty batch.
    emit QueueState(0, 0, 0, 0);
}

// Calls off all uploads and releases the latch when the last of them has reported. With none out,
// stopCheck() releases it before this returns; otherwise each report of a stopped upload asks
// again.
void TheQueue::stop(Pelto::StopLatchPtr latch)
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_stopWaiter = latch;
    qLog()->debug(QStringLiteral("Stopping %1"), m_outstanding.size());
    clearAll();
    stopCheck();
}

void TheQueue::stopCheck()
{
    // Also reached from reports of uploads stopped for a pause, an exclusion or a deletion, when
    // nobody waits; the latch pointer is null then.
    if (!m_stopRequested.isEmpty() || !m_stopWaiter)
        return;
    qLog()->debug(QStringLiteral("Stopped"));
    m_stopWaiter->release();
    m_stopWaiter.reset();
    m_stopping = false;
}

// --- locked and delayed files ---------------------------------------------------------------------

void TheQueue::checkLockedQueue()
{
    // Shadow copies are made only when few uploads are out and few files are left in the batch,
    // and one request at a time. Rows that cannot go now stay in the locked queue for its next
    // signal.
    if (m_outstandingFiles >= kMaxOutForCopies || m_queuedFiles - m_completedFiles >= kMaxOutForCopies)
        return;
    if (m_copying) {
        qLog()->trace(QStringLiteral("AlreadyCopying"));
        return;
    }
    // The rows now belong to this method. Each one ends with removeCopying() for its path: here
    // when the file is excluded or gone, otherwise in lockQueueProcessed(), which gets the row
    // back inside its operation.
    const QList<PNFLq *> rows = m_lockedQueue->takeAll();
    if (rows.isEmpty())
        return;
    QList<PCopyFileOperation *> operations;
    for (PNFLq *row : rows) {
        const QString path = row->absolutePath();
        if (m_excludes->isExcluded(path)) {
            m_lockedQueue->removeCopying(path);
            if (!m_mountpointsById.contains(row->mp()))
                qLog()->error(QStringLiteral("Could not find mountpoint for excluded locked file %1"), row->mp());
            else
                qLog()->error(QStringLiteral("Removed excluded file from shadow copy queue %1"), path);
            dropLockedRow(*row);
            delete row;
        } else if (!QFileInfo::exists(path)) {
            m_lockedQueue->removeCopying(path);
            dropLockedRow(*row);
            qLog()->trace(QStringLiteral("Ignoring missing file in lock queue... %1"), path);
            delete row;
        } else {
            operations << new PCopyFileOperation(row, path, row->name());
        }
    }
    // The thread is made at the first need and kept for later requests; the destructor ends it.
    if (!m_copyThread) {
        m_copyThread = std::make_unique<QThread>();
        m_copyThread->setObjectName(QStringLiteral("copy"));
        m_copyThread->start(QThread::InheritPriority);
        PCopyFileOperation::registerMetaType();
    }
    // Also with an empty list: the answer clears `copying` the one way it is always cleared.
    auto *job = new VssBackup(operations);
    job->setLinkSettings(m_copyLinkSettings);
    // The job is made without a parent, since Qt does not move an object that has one to another
    // thread.
    job->moveToThread(m_copyThread.get());
    // Connected before startCopying() is posted, so the answer cannot be missed. As the job emits
    // on the copy thread, the slot runs queued on this object's thread.
    connect(job, &VssBackup::completedCopy, this, &TheQueue::lockQueueProcessed);
    m_copyJob = job;
    m_copying = true;
    const bool posted = QMetaObject::invokeMethod(job, &VssBackup::startCopying, Qt::QueuedConnection);
    Q_ASSERT(posted);
    Q_UNUSED(posted);
}

// Takes the operations and their rows back and decides on each row by itself. A copied file is
// queued with its copy's path. After a partial success an uncopied one returns to the locked queue
// for another attempt. After any other outcome it is queued without a copy, so that the upload
// tries the original again.
void TheQueue::lockQueueProcessed(QList<PCopyFileOperation *> operations)
{
    auto *job = qobject_cast<VssBackup *>(sender());
    const int state = job ? int(job->state()) : int(VssBackup::Unknown);
    const int count = operations.size();
    switch (state) {
    case VssBackup::Success:
        qLog()->trace(QStringLiteral("LockQueueProcessed :: Success %1"), count);
        break;
    case VssBackup::NotEnoughSpace:
        qLog()->trace(QStringLiteral("LockQueueProcessed :: Not enough space error %1"), count);
        break;
    case VssBackup::InvalidData:
        qLog()->trace(QStringLiteral("LockQueueProcessed :: Invalid data error %1"), count);
        break;
    case VssBackup::ServiceFail:
        qLog()->error(QStringLiteral("LockQueueProcessed :: Service fail error %1"), count);
        break;
    case VssBackup::Partial:
        qLog()->trace(QStringLiteral("LockQueueProcessed :: Partial error %1"), count);
        break;
    default:
        qLog()->trace(QStringLiteral("LockQueueProcessed :: Uknonwn error %1"), count);
        break;
    }
    for (PCopyFileOperation *operation : qAsConst(operations)) {
        PNFLq *row = operation->row;
        // Done before the row is queued again, because queueFile() asks the locked queue whether
        // it holds this path and would refuse the row.
        m_lockedQueue->removeCopying(row->absolutePath());
        if (operation->copied) {
            qLog()->trace(QStringLiteral("Copied file from %1 to %2"), operation->sourcePath, operation->copyPath);
            requeueLockedRow(row, operation->copyPath);
            delete row;
        } else if (state == VssBackup::Partial) {
            qLog()->trace(QStringLiteral("Partial error... retry %1"), row->absolutePath());
            // Refused only when the path is pending again already: that row stands for it.
            if (!m_lockedQueue->add(row))
                delete row;
        } else {
            const QString error = state == VssBackup::NotEnoughSpace ? QStringLiteral("NotEnoughSpaceError ")
                                                                     : QStringLiteral("ServiceNotAviliableError");
            qLog()->trace(QStringLiteral("Failed to copy file from %1 to %2 due to error %3 ... retrying now..."),
                          operation->sourcePath, operation->copyPath, error);
            requeueLockedRow(row, QString());
            delete row;
        }
        // The row has been deleted or handed to the locked queue by now, and the operation lives
        // on until the event loop deletes it, so it must not keep the pointer.
        operation->row = nullptr;
        operation->deleteLater();
    }
    m_copying = false;
    if (job)
        job->deleteLater();
}

// A failed query counts as still queued: the callers then take the file off its folder, as they do
// in the usual case.
bool TheQueue::isStillQueued(const PNFLq &row) const
{
    bool error = false;
    const bool exists = PNDAO::queuedFileExists(row.hash(), &error);
    return exists || error;
}

// Turns a waiting locked row into a fresh queue entry. The order matters: isStillQueued() needs
// the old database row, and that row has to be gone before queueFile(), whose insert refuses a
// hash already present. The file comes off the folder here because queueFile() counts it there
// anew. The caller keeps ownership of the row.
void TheQueue::requeueLockedRow(PNFLq *row, const QString &copyPath)
{
    row->setApath(copyPath);
    row->clearAcquired();
    // A purge or reconnection that took the queue row meanwhile took it off the folder too.
    PManagedMountpoint *master = m_mountpointsById.value(row->mp());
    if (master && isStillQueued(*row))
        master->completeQueuedFiles(1, row->size(), row->cmd(), false);
    if (!PNDAO::removeQueuedFile(*row)) {
        qLog()->trace(QStringLiteral("Failed to remove locked queue from database prior to adding it"));
        removeCopyFile(copyPath);
        return;
    }
    if (!queueFile(*row)) {
        qLog()->error(QStringLiteral("Failed to add failed vss file back to uploadqueue %1"), row->absolutePath());
        // Out of the upload path for now (excluded, held for later, or the insert failed).
        removeCopyFile(copyPath);
        emit request_remove_handing_upload(row->absolutePath());
        return;
    }
    // Remembered by hash, so that the copy can be deleted when the upload reports or when the row
    // is purged before it goes out.
    if (!copyPath.isEmpty())
        m_copies.insert(row->hash(), *row);
}

// Takes a locked file off its folder and out of the database. The batch counters are left alone,
// since processErrorFile() already counted the row as done when it went to the locked queue.
void TheQueue::dropLockedRow(const PNFLq &row)
{
    PManagedMountpoint *master = m_mountpointsById.value(row.mp());
    if (master && isStillQueued(row))
        master->completeQueuedFiles(1, row.size(), row.cmd(), true);
    // Left behind, the queue row would keep the file out of the queue.
    if (!PNDAO::removeQueuedFile(row))
        qLog()->error(QStringLiteral("could not remove file after completed upload %1"), row.absolutePath());
    emit request_remove_handing_upload(row.absolutePath());
}

void TheQueue::checkDelayedQueue(QList<PNFLq *> rows)
{
    // In scheduled backup the next scheduled scan queues the files again.
    const bool scheduled = PNSettings::instance()->useScheduledBackup();
    // The rows belong to this method and are deleted whether or not they were queued; queueFile()
    // works on a copy of its own.
    for (PNFLq *row : qAsConst(rows)) {
        if (!scheduled) {
            qLog()->trace(QStringLiteral("Adding delayed file back to queue! %1"), row->absolutePath());
            queueFile(*row);
        }
        delete row;
    }
}

void TheQueue::removeCopyFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // exists() follows a link to its target and is false for a dangling one, so isSymLink() is
    // asked as well. A file that is already gone is not an error.
    const QFileInfo copy(path);
    if ((copy.exists() || copy.isSymLink()) && !QFile::remove(path))
        qLog()->error(QStringLiteral("Could not remove temporary file %1"), path);
}

void TheQueue::dropCopy(const QString &hash)
{
    const auto it = m_copies.find(hash);
    if (it == m_copies.end())
        return;
    removeCopyFile(it->apath());
    m_copies.erase(it);
}

// Deletes the copies of matching rows that wait in the queue. Both sets are checked, because an
// upload that was called off has left m_outstanding but may still have its copy open;
// uploadCompletedSlot() removes that one through dropCopy().
void TheQueue::dropQueuedCopies(const std::function<bool(const PNFLq &)> &matches)
{
    for (auto it = m_copies.begin(); it != m_copies.end();) {
        // A copy out for upload goes when its upload reports.
        if (m_outstanding.contains(it.key()) || m_stopRequested.contains(it.key()) || !matches(it.value())) {
            ++it;
            continue;
        }
        removeCopyFile(it->apath());
        it = m_copies.erase(it);
    }
}
