/*
 * Holds the counters, state and errors of one backup folder, either as the master built from a
 * database row or as a copy built from id, name and path. Changes to the master go out as jmm_
 * signals; a copy takes them in through the matching slots and tells its own users with the public
 * signals. A copy first asks the mapper for a sync, and registers for updates only once the answer
 * has filled in its values. File and queue counters can be announced at a limited rate through
 * announce(), while state, errors and completion time go out at once.
 */
#include "pmanagedmountpoint.h"

#include "pmanagedmountpointmapper.h"

#include "plog.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>
#include <QUuid>

namespace {

plog::Logger *mountpointLog() { return plog::logger("PMMP"); }

// A copy announces queueChanged() unless the waiting count stays at this or above on both
// sides: small queues show every step, large ones only their trend.
constexpr qint64 kQueueChangeThreshold = 10;

// The two commands that addQueuedFiles() and completeQueuedFiles() accept. The comparison is
// case-sensitive, so "add" is logged as invalid.
const QString kActionAdd = QStringLiteral("ADD");
const QString kActionMod = QStringLiteral("MOD");

}

// The master's constructor. Each object draws a random key, since master and copies of one folder
// share the same id.
PManagedMountpoint::PManagedMountpoint(const PNMPL &row, QObject *parent)
    : QObject(parent),
      m_key(QUuid::createUuid().toString()),
      m_name(row.name()),
      m_path(row.path()),
      m_typeText(row.type()),
      m_device(row.device()),
      m_id(row.id()),
      m_files(row.files()),
      m_bytes(row.size()),
      m_networkDrive(row.type().compare(QLatin1String("network"), Qt::CaseInsensitive) == 0),
      m_ip(row.ip()),
      m_fromRow(true)
{
    const QDateTime completed = row.lastCompleted();
    // Zero stands for "never completed"; toMPL() leaves the time out of the row in that case.
    m_lastCompleted = completed.isValid() ? completed.toSecsSinceEpoch() : 0;
    if (m_networkDrive)
        mountpointLog()->trace(QStringLiteral("Added network mp %1 @ %2"), m_path, m_ip);
    // Registered last, when all values from the row are in place.
    PManagedMountpointMapper::instance()->registerMountpoint(this);
}

PManagedMountpoint::PManagedMountpoint(qint64 id, const QString &name, const QString &path, QObject *parent)
    : QObject(parent), m_key(QUuid::createUuid().toString()), m_name(name), m_path(path), m_id(id)
{
    // Only id, name and path are known so far. The remaining values arrive in
    // jmm_syncUpdateSlot(), which emits syncFinished().
    PManagedMountpointMapper::instance()->requestSync(this);
}

PManagedMountpoint::~PManagedMountpoint()
{
    // Deleting a child takes it off its parent's list, so the QObject destructor does not delete
    // the timers again.
    delete m_queuedTimer;
    m_queuedTimer = nullptr;
    delete m_filesTimer;
    m_filesTimer = nullptr;
    PManagedMountpointMapper::instance()->unregisterMountpoint(this);
}

QString PManagedMountpoint::ip() const
{
    return m_networkDrive ? m_ip : QStringLiteral("127.0.0.1");
}

void PManagedMountpoint::setUpdateInterval(int ms)
{
    // Zero turns the delay off for later changes. A timer not yet created picks the value up in
    // announce(); one that is running starts its wait over with the new interval.
    m_updateInterval = ms;
    if (m_queuedTimer)
        m_queuedTimer->setInterval(ms);
    if (m_filesTimer)
        m_filesTimer->setInterval(ms);
}

void PManagedMountpoint::startDelete()
{
    m_state = Pn::MountpointDeleting;
    // From here on the slots for files, waiting counts and state ignore the master, until
    // jmm_startSyncRequest() lifts the block.
    m_blocked = true;
    emit jmm_startedDelete();
}

void PManagedMountpoint::setNetworkDrive()
{
    m_networkDrive = true;
    emit jmm_isNetworkDrive();
}

PNMPL PManagedMountpoint::toMPL() const
{
    PNMPL row(m_name, m_path, m_device);
    row.setId(m_id);
    row.setFiles(m_files);
    row.setSize(m_bytes);
    // New and modified files count together: 3 new and 2 modified give 5 unsynched files and a row
    // that is not synced.
    row.setUnsynchedFiles(m_newFiles + m_modFiles);
    row.setUnsynchedBytes(m_newBytes + m_modBytes);
    row.setStatus(true);
    row.setSynced(m_newFiles + m_modFiles == 0);
    row.setType(m_networkDrive ? QStringLiteral("network") : QStringLiteral("normal"));
    row.setIp(ip());
    if (m_lastCompleted != 0)
        row.setLastCompleted(QDateTime::fromSecsSinceEpoch(m_lastCompleted));
    return row;
}

// ---- operations of the master ----

void PManagedMountpoint::emitUnsynched()
{
    emit jmm_unsynchedFilesChanged(m_newFiles, m_newBytes, m_modFiles, m_modBytes, m_queuedFiles, m_queuedBytes);
}

void PManagedMountpoint::setFiles(qint64 files, qint64 bytes, bool update)
{
    // Equal values return early, so that setting the same totals again sends no signal.
    if (m_files == files && m_bytes == bytes)
        return;
    m_files = files;
    m_bytes = bytes;
    if (update)
        emit jmm_filesChanged(m_files, m_bytes);
}

void PManagedMountpoint::addFiles(qint64 files, qint64 bytes, bool update)
{
    if (files == 0 && bytes == 0)
        return;
    m_files += files;
    m_bytes += bytes;
    if (update)
        emit jmm_filesChanged(m_files, m_bytes);
}

void PManagedMountpoint::deleteFiles(qint64 files, qint64 bytes, bool update)
{
    m_files -= files;
    m_bytes -= bytes;
    if (update)
        emit jmm_filesChanged(m_files, m_bytes);
}

void PManagedMountpoint::setState(Pn::MountpointState state, bool update)
{
    if (m_state == state)
        return;
    m_state = state;
    if (update)
        emit jmm_stateChanged(state);
}

// count and size refer to the member pair of new or of modified files. Only what waits is
// replaced; the queued totals of the batch stay as they are, unlike in addWaiting().
void PManagedMountpoint::setWaiting(qint64 &count, qint64 &size, qint64 files, qint64 bytes, bool update)
{
    if (count == files && size == bytes)
        return;
    count = files;
    size = bytes;
    if (update)
        emitUnsynched();
}

void PManagedMountpoint::addWaiting(qint64 &count, qint64 &size, qint64 files, qint64 bytes, bool update)
{
    if (files == 0 && bytes == 0)
        return;
    count += files;
    size += bytes;
    // The batch total grows along with the waiting count. With 4 of 10 files still waiting, adding
    // 3 gives 7 of 13, so the 6 already done remain 6.
    m_queuedFiles += files;
    m_queuedBytes += bytes;
    if (update)
        emitUnsynched();
}

void PManagedMountpoint::setNewFiles(qint64 files, qint64 bytes, bool update)
{
    setWaiting(m_newFiles, m_newBytes, files, bytes, update);
}

void PManagedMountpoint::setModFiles(qint64 files, qint64 bytes, bool update)
{
    setWaiting(m_modFiles, m_modBytes, files, bytes, update);
}

void PManagedMountpoint::addNewFiles(qint64 files, qint64 bytes, bool update)
{
    addWaiting(m_newFiles, m_newBytes, files, bytes, update);
}

void PManagedMountpoint::addModFiles(qint64 files, qint64 bytes, bool update)
{
    addWaiting(m_modFiles, m_modBytes, files, bytes, update);
}

void PManagedMountpoint::addQueuedFiles(qint64 files, qint64 bytes, const QString &cmd, bool update)
{
    if (cmd == kActionAdd)
        addNewFiles(files, bytes, update);
    else if (cmd == kActionMod)
        addModFiles(files, bytes, update);
    else
        mountpointLog()->error(QStringLiteral("Error adding files with queue.. invalid command %1"), cmd);
}

// Takes finished files off the waiting count but leaves the queued totals, so the difference is
// the progress: 10 queued with 4 completed leaves 6 waiting of 10.
void PManagedMountpoint::completeQueuedFiles(qint64 files, qint64 bytes, const QString &cmd, bool update)
{
    const bool isAdd = cmd == kActionAdd;
    if (isAdd || cmd == kActionMod) {
        if (files != 0 || bytes != 0) {
            qint64 &count = isAdd ? m_newFiles : m_modFiles;
            qint64 &size = isAdd ? m_newBytes : m_modBytes;
            // Clamped at zero, so completing more than is waiting, say 5 of 3, gives 0 and not a
            // negative count.
            count = qMax<qint64>(0, count - files);
            size = qMax<qint64>(0, size - bytes);
            // The batch is over when nothing waits: progress starts from zero next time.
            if (m_newFiles == 0 && m_modFiles == 0) {
                m_queuedFiles = 0;
                m_queuedBytes = 0;
            }
            if (update)
                emitUnsynched();
        }
    } else {
        mountpointLog()->error(QStringLiteral("Error completing files with queue.. invalid command %1"), cmd);
    }
    // The last completed time is part of the folder's record, so it goes out whatever `update` says.
    if (m_newFiles + m_modFiles == 0 && files > 0) {
        m_lastCompleted = QDateTime::currentSecsSinceEpoch();
        emit jmm_lastcompletedChanged(m_lastCompleted);
    }
}

// Withdraws files that will not be uploaded after all, so both the waiting counts and the batch
// total shrink. With 5 new, 2 modified and 10 queued, removing 2 new and 1 modified leaves 3, 1
// and 7: the 3 files already done stay 3.
void PManagedMountpoint::removeQueuedFiles(qint64 newfiles, qint64 newbytes, qint64 modfiles, qint64 modbytes)
{
    qDebug() << this << "removed pre" << m_name << newfiles + modfiles << m_queuedFiles << m_newFiles + m_modFiles;
    m_newFiles -= newfiles;
    m_newBytes -= newbytes;
    m_modFiles -= modfiles;
    m_modBytes -= modbytes;
    m_queuedFiles -= newfiles + modfiles;
    m_queuedBytes -= newbytes + modbytes;
    qDebug() << this << "removed " << m_name << newfiles + modfiles << m_queuedFiles << m_newFiles + m_modFiles;
    emitUnsynched();
}

void PManagedMountpoint::resetQueue()
{
    m_newFiles = m_newBytes = m_modFiles = m_modBytes = m_queuedFiles = m_queuedBytes = 0;
    emit jmm_unsynchedFilesChanged(0, 0, 0, 0, 0, 0);
}

// Raises the total over all kinds and the tally of this kind together; the signal carries both
// pairs, since a copy stores them as given and does no sums.
void PManagedMountpoint::addError(Pn::UploadError error, qint64 bytes)
{
    m_errorCount += 1;
    m_errorBytes += bytes;
    ErrorTally &tally = m_errors[error];
    tally.count += 1;
    tally.bytes += bytes;
    emit jmm_errorChanged(error, m_errorCount, m_errorBytes, tally.count, tally.bytes);
}

void PManagedMountpoint::clearErrors(Pn::UploadError error, qint64 files, qint64 bytes)
{
    auto it = m_errors.find(error);
    if (it == m_errors.end()) {
        mountpointLog()->error(QStringLiteral("Attempting to clear error but there is no record of it %1"), int(error));
        return;
    }
    // With 5 errors of 450 bytes in all, 3 of them of this kind with 300 bytes, clearing those 3
    // removes the kind and signals 2 and 150 as totals, 0 and 0 for the kind.
    it->count -= files;
    it->bytes -= bytes;
    m_errorCount -= files;
    m_errorBytes -= bytes;
    if (it->count != 0) {
        emit jmm_errorChanged(error, m_errorCount, m_errorBytes, it->count, it->bytes);
        return;
    }
    // The iterator is invalid after erase(), so the signal below passes plain zeros instead of
    // reading the tally.
    m_errors.erase(it);
    emit jmm_errorChanged(error, m_errorCount, m_errorBytes, 0, 0);
}

void PManagedMountpoint::clearErrors()
{
    // keys() returns a separate list, so entries can be removed from m_errors during the loop.
    // Each kind gets its own signal because copies hold their tallies by kind.
    const QList<Pn::UploadError> kinds = m_errors.keys();
    for (Pn::UploadError kind : kinds) {
        m_errors.remove(kind);
        emit jmm_errorChanged(kind, 0, 0, 0, 0);
    }
    m_errorCount = 0;
    m_errorBytes = 0;
}

QPair<qint64, qint64> PManagedMountpoint::errorsByType(Pn::UploadError errorType) const
{
    // value() returns a default tally for an unknown kind and, unlike operator[], adds no entry.
    const ErrorTally tally = m_errors.value(errorType);
    return qMakePair(tally.count, tally.bytes);
}

// ---- copies following the master ----

void PManagedMountpoint::jmm_isNetworkDriveSlot()
{
    m_networkDrive = true;
}

void PManagedMountpoint::jmm_filesChangedSlot(qint64 files, qint64 bytes)
{
    // A blocked copy drops the update altogether; the next sync brings the current values.
    if (m_blocked)
        return;
    m_files = files;
    m_bytes = bytes;
    announce(Channel::Files);
}

void PManagedMountpoint::storeWaiting(qint64 newfiles, qint64 newbytes, qint64 modfiles, qint64 modbytes,
                                      qint64 queuedfiles, qint64 queuedbytes)
{
    m_newFiles = newfiles;
    m_newBytes = newbytes;
    m_modFiles = modfiles;
    m_modBytes = modbytes;
    m_queuedFiles = queuedfiles;
    m_queuedBytes = queuedbytes;
}

void PManagedMountpoint::jmm_unsynchedFilesChangedSlot(qint64 newfiles, qint64 newbytes, qint64 modfiles,
                                                       qint64 modbytes, qint64 queuedfiles, qint64 queuedbytes)
{
    if (m_blocked)
        return;
    // Read before storeWaiting() overwrites the counts, because the test below needs both sides of
    // the change.
    const qint64 waitingBefore = m_newFiles + m_modFiles;
    storeWaiting(newfiles, newbytes, modfiles, modbytes, queuedfiles, queuedbytes);
    announce(Channel::Queued);
    const qint64 waitingNow = m_newFiles + m_modFiles;
    // With the threshold at 10, a change from 12 to 11 is silent, while 10 to 9 and 9 to 12 both
    // signal. This signal does not wait for the update interval, unlike the one from announce().
    if (waitingBefore < kQueueChangeThreshold || waitingNow < kQueueChangeThreshold)
        emit queueChanged();
}

void PManagedMountpoint::jmm_stateChangedSlot(Pn::MountpointState state)
{
    if (m_blocked)
        return;
    m_state = state;
    emit stateChanged(state);
}

void PManagedMountpoint::jmm_lastCompletedUpdated(qint64 lastCompleted)
{
    // Taken even while blocked: only files, waiting counts and state are held back.
    m_lastCompleted = lastCompleted;
    emit lastCompletedChanged();
}

void PManagedMountpoint::jmm_errorUpdateSlot(Pn::UploadError error, qint64 f, qint64 b, qint64 files, qint64 bytes)
{
    m_errorCount = f;
    m_errorBytes = b;
    // A kind cleared to zero stays: the copy only learns counts, not removals.
    m_errors.insert(error, ErrorTally{files, bytes});
    emit gotError();
}

void PManagedMountpoint::jmm_startSyncRequest()
{
    // Unblocked before the request, so that updates are taken again; the answer then replaces
    // whatever was missed in the meantime.
    m_blocked = false;
    PManagedMountpointMapper::instance()->requestSync(this);
}

// Answers with a snapshot of this object's values, addressed by objectid to the one that asked.
// Error tallies are not part of it.
void PManagedMountpoint::jmm_receiveSyncRequest(const QString &objectid)
{
    PManagedMountpointMapper::SyncAnswer answer;
    answer.files = m_files;
    answer.bytes = m_bytes;
    answer.newFiles = m_newFiles;
    answer.newBytes = m_newBytes;
    answer.modFiles = m_modFiles;
    answer.modBytes = m_modBytes;
    answer.queuedFiles = m_queuedFiles;
    answer.queuedBytes = m_queuedBytes;
    answer.state = m_state;
    // jmm_syncUpdateSlot() reads this list by position: type, device, completion time, network
    // flag and, for network drives only, the address at index 4. A change of order here has to be
    // made there too.
    answer.extra = {m_typeText, m_device, m_lastCompleted, m_networkDrive};
    if (m_networkDrive)
        answer.extra.append(m_ip);
    PManagedMountpointMapper::instance()->deliverSyncAnswer(objectid, answer);
}

void PManagedMountpoint::jmm_syncUpdateSlot(qint64 files, qint64 bytes, qint64 newfiles, qint64 newbytes,
                                            qint64 modfiles, qint64 modbytes, qint64 queuedfiles,
                                            qint64 queuedbytes, Pn::MountpointState state, const QVariantList &lst)
{
    m_files = files;
    m_bytes = bytes;
    storeWaiting(newfiles, newbytes, modfiles, modbytes, queuedfiles, queuedbytes);
    m_state = state;
    // QList::value() gives an empty variant for a missing index, so a short list yields an empty
    // text, zero or false instead of an out-of-range access.
    m_typeText = lst.value(0).toString();
    m_device = lst.value(1).toString();
    m_lastCompleted = lst.value(2).toLongLong();
    m_networkDrive = lst.value(3).toBool();
    if (m_networkDrive)
        m_ip = lst.value(4).toString();
    // A renewed sync of a copy that is wired already only refreshes its values.
    if (!m_wired)
        PManagedMountpointMapper::instance()->registerMountpoint(this);
    emit syncFinished();
}

// Accepted by the registered master only. It emits directly instead of calling setState(), which
// would stay silent if the state were Deleting already.
void PManagedMountpoint::jmm_deleteRequest()
{
    if (!m_registeredMaster) {
        mountpointLog()->error(QStringLiteral("Invalid master mountpoint received delete request"));
        return;
    }
    m_state = Pn::MountpointDeleting;
    emit jmm_stateChanged(Pn::MountpointDeleting);
}

// ---- coalescing of the public counter signals ----

void PManagedMountpoint::announce(Channel channel)
{
    if (m_updateInterval == 0) {
        emitChannel(channel);
        return;
    }
    // A reference to the member pointer, so the timer created below is stored in the object and
    // found again at the next change.
    QTimer *&timer = channel == Channel::Files ? m_filesTimer : m_queuedTimer;
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(m_updateInterval);
        if (channel == Channel::Files)
            connect(timer, &QTimer::timeout, this, &PManagedMountpoint::jmm_updateFilesTimeout);
        else
            connect(timer, &QTimer::timeout, this, &PManagedMountpoint::jmm_updateQueuedFilesTimeout);
    }
    // A running timer already carries this change: it reads the values when it fires.
    if (!timer->isActive())
        timer->start();
}

void PManagedMountpoint::emitChannel(Channel channel)
{
    if (channel == Channel::Files)
        emit filesChanged(m_files, m_bytes);
    else
        emit unsynchedFilesChanged(m_newFiles, m_newBytes, m_modFiles, m_modBytes, m_queuedFiles, m_queuedBytes);
}

void PManagedMountpoint::jmm_updateQueuedFilesTimeout()
{
    // The timer may have been started before the deletion began; its late signal is dropped so
    // that users hear no more counts of a folder on its way out.
    if (m_state != Pn::MountpointDeleting)
        emitChannel(Channel::Queued);
}

void PManagedMountpoint::jmm_updateFilesTimeout()
{
    if (m_state != Pn::MountpointDeleting)
        emitChannel(Channel::Files);
}
