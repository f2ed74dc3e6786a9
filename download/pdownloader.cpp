/*
 * Runs downloads for a queue, at most m_maxDownloads at a time. A record handed to startDownload
 * becomes an instance that waits in m_pending until tick prepares it; if its target exists it
 * first passes through an existing-file check, of which one runs at a time, and then it joins
 * m_running. Outcomes leave as signals, while records stopped by refused credentials or a locked
 * account are parked and started afresh once that is resolved. The pause, quit and credentials
 * flags are shared by these steps and decide how an end is answered. init has to come before the
 * first startDownload, and stop releases its latch once nothing is running, checking or pending.
 */
#include "pdownloader.h"

#include "downloadfiles.h"
#include "pratecontroller.h"

#include "applicationstate.h"
#include "notificationcenter.h"
#include "plog.h"

#include <QAtomicInt>
#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

// Shared by all downloader objects of the process; init raises it and nothing lowers it again.
static QAtomicInt s_initCount;

namespace PDownload {

namespace {

plog::Logger *downloaderLog()
{
    // Looked up on the first call and kept, so later calls cost no lookup.
    static plog::Logger *const log = plog::logger("DOWNLOADER");
    return log;
}

}

PDownloader::PDownloader(QObject *parent)
    : QObject(parent)
{
}

PDownloader::~PDownloader() = default;

// An atomic read, so another thread can ask without a lock.
int PDownloader::initCount()
{
    return s_initCount.loadAcquire();
}

// Takes effect once: a second call logs and leaves the settings, connections and count as they
// were.
void PDownloader::init(const QString &user, const QString &password, qint64 rate, bool paused, int maxDownloads)
{
    if (m_initialized) {
        downloaderLog()->error("Alreay initialized");
        return;
    }
    // Raised only after the guard, so a repeated call on the same object is not counted twice.
    s_initCount.ref();
    m_initialized = true;
    m_user = user;
    m_password = password;
    m_rateValue = rate;
    m_paused = paused;
    m_maxDownloads = maxDownloads;

    // Made here, on the downloader's thread, where every reply is read.
    m_manager = new QNetworkAccessManager(this);
    connect(m_manager, &QNetworkAccessManager::sslErrors, this, &PDownloader::sslErrors);
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this, &PDownloader::authenticationRequired);
    m_rate = new PRateController(this);
    m_rate->start(rate, m_timing.rateTickMs);
    // Two separate parking places, because each is emptied by its own event: m_authQueue by new
    // credentials, m_lockedQueue by the unlocking of the account.
    m_authQueue = new DAuthReqQueue(this);
    m_lockedQueue = new DAuthReqQueue(this);
    m_progressTimer = new QTimer(this);
    // Only configured here; progress() starts the timer when there is a count to show, and
    // updateProgressTick() stops it when there is none.
    m_progressTimer->setInterval(m_timing.progressMs);
    connect(m_progressTimer, &QTimer::timeout, this, &PDownloader::updateProgressTick);

    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        using Pelto::ApplicationState;
        connect(state, &ApplicationState::ApplicationPaused, this, &PDownloader::ApplicationPaused);
        connect(state, &ApplicationState::ApplicationResumed, this, &PDownloader::ApplicationResumed);
        connect(state, &ApplicationState::NetConnected, this, &PDownloader::NetConnected);
        connect(state, &ApplicationState::NetDisconnected, this, &PDownloader::NetDisconnected);
        connect(state, &ApplicationState::AccountUnlocked, this, &PDownloader::AccountUnlocked);
        connect(state, &ApplicationState::AccountInfoChanged, this, &PDownloader::AccountInfoChanged);
    } else {
        downloaderLog()->error("No application state: pause, network and unlock changes will not reach the downloader");
    }
    connect(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided, this,
            &PDownloader::NewCredentialsProvided);
}

// Only queues the record: preparation and network work begin at a later tick. The caller must have
// run init() and must not be in a pause, since otherwise the record is logged and not queued.
void PDownloader::startDownload(PDLq item)
{
    if (m_paused) {
        downloaderLog()->error("Attempting to add download while paused %1", item.remotePath());
        return;
    }
    if (!m_tick) {
        m_tick = new QTimer(this);
        m_tick->setInterval(m_timing.tickMs);
        connect(m_tick, &QTimer::timeout, this, &PDownloader::tick);
    }
    if (!m_initialized) {
        downloaderLog()->error("Attempting to add download before initialization %1", item.remotePath());
        return;
    }
    auto *instance = new PDownloadInstance(item, m_user, m_password, m_rate, m_timing, this);
    // The list keeps the order of service and the hash lets stopDownload find an instance by key;
    // both have to be changed together.
    m_pending.append(instance);
    m_pendingByKey.insert(item.key(), instance);
    // tick stops its own timer when m_pending runs empty, so a new entry has to wake it.
    if (!m_tick->isActive())
        m_tick->start();
    emit addedDownload(item);
}

// Fills the free running slots from the front of m_pending. Instances sent to the existing-file
// check take no slot, so the loop goes past them: with a limit of 3, one running and a first
// pending file whose target exists, that file goes to the check and the next two that prepare well
// are started.
void PDownloader::tick()
{
    // Pending instances stay where they are during a pause; ApplicationResumed starts the timer
    // again.
    if (m_paused || m_stopping) {
        if (m_tick)
            m_tick->stop();
        return;
    }
    // The timer is left running here, so the pending files move on at the first tick after the
    // flag is cleared.
    if (m_credentialsProblem)
        return;
    while (m_running.size() < m_maxDownloads) {
        if (m_pending.isEmpty()) {
            if (m_tick)
                m_tick->stop();
            return;
        }
        const InstancePtr instance = m_pending.takeFirst();
        if (!instance)
            continue;
        const QString key = instance->key();
        // A key queued twice maps to the later instance, so taking out the earlier one must not
        // remove the later one's entry.
        if (m_pendingByKey.value(key) == instance)
            m_pendingByKey.remove(key);
        // An instance can pass here twice, because a finished check puts it back into m_pending
        // when no slot is free. The unique connection keeps each progress signal from being
        // delivered twice.
        connect(instance, &PDownloadInstance::progress, this, &PDownloader::progress, Qt::UniqueConnection);
        const int result = instance->prepare();
        const PDLq record = instance->record();
        switch (result) {
        case PDownloadInstance::Prepared:
            startInstance(instance);
            break;
        case PDownloadInstance::TargetExists:
            // One check runs at a time. Later ones are entered in m_preparing, which also holds
            // the one being checked, and in m_preparingOrder, which holds only those still
            // waiting.
            if (!m_checking) {
                startCheck(instance);
            } else {
                m_preparing.insert(key, instance);
                m_preparingOrder.append(instance);
            }
            break;
        case PDownloadInstance::SyncRootMissing:
            emit removedDownload(record);
            downloaderLog()->trace("RootDisappearedError %1 << %2", record.localPath(),
                                   driveRootOfDownload(record.localPath()));
            emit addErrorDownload(record, RootDisappearedDownloadError, QVariant());
            discard(instance);
            break;
        case PDownloadInstance::SyncFolderMissing:
            emit removedDownload(record);
            downloaderLog()->trace("FolderHasMovedError");
            emit addErrorDownload(record, LocalFolderGoneError, QVariant());
            discard(instance);
            break;
        case PDownloadInstance::InvalidAddress: {
            downloaderLog()->error("Invalid url for %1", record.remotePath());
            // The status is changed on a copy, so both signals carry the failed state while the
            // instance's own record stays as it was.
            PDLq failed = record;
            failed.setStatus(StatusDownloadError);
            emit updatedDownload(failed, DownloadFailed);
            emit addErrorDownload(failed, InvalidUrlError, QVariant());
            discard(instance);
            break;
        }
        default:
            reportPrepareFailure(instance, result);
            break;
        }
    }
}

// The target folder could not be made or the partial file not opened: the queue counts on
// one answer for every record it handed out, so the record fails as a failed preparation.
void PDownloader::reportPrepareFailure(PDownloadInstance *instance, int result)
{
    PDLq record = instance->record();
    downloaderLog()->error("Unhandled prepare error %1", record.remotePath());
    downloaderLog()->error("Prepare result %1 for %2", result, record.localPath());
    record.setStatus(StatusDownloadError);
    emit updatedDownload(record, DownloadFailed);
    emit addErrorDownload(record, PrepareExistingFileError, QVariant());
    discard(instance);
}

// Takes a running slot for a prepared instance. It is entered in both running containers before
// start(), so that an end reported from inside start() would find it there and could free the
// slot.
void PDownloader::startInstance(PDownloadInstance *instance)
{
    connect(instance, &PDownloadInstance::finishedDownload, this, &PDownloader::downloadFinished,
            Qt::UniqueConnection);
    m_running.append(instance);
    m_runningByKey.insert(instance->key(), instance);
    instance->start(m_manager);
    emit updatedDownload(instance->record(), DownloadDownloading);
}

void PDownloader::startCheck(PDownloadInstance *instance)
{
    m_preparing.insert(instance->key(), instance);
    m_checking = instance;
    connect(instance, &PDownloadInstance::finishedPreparing, this, &PDownloader::checkExistingFileFinished,
            Qt::UniqueConnection);
    // Called by name, so prepareExistingFile has to remain a slot or invokable under exactly this
    // name. It is queued so that the caller, often the loop in tick, finishes its work before the
    // check begins.
    if (!QMetaObject::invokeMethod(instance, "prepareExistingFile", Qt::QueuedConnection))
        downloaderLog()->error("Could not post the existing-file check of %1", instance->remotePath());
}

// Starts the check that has waited longest, unless one is running or the downloader is quitting.
void PDownloader::startNextCheck()
{
    if (m_checking || m_stopping)
        return;
    while (!m_preparingOrder.isEmpty()) {
        const InstancePtr next = m_preparingOrder.takeFirst();
        // An entry counts only while m_preparing still maps its key to this very instance; null,
        // withdrawn or replaced entries are passed over.
        if (next && m_preparing.value(next->key()) == next) {
            startCheck(next);
            return;
        }
    }
}

// Decides what follows a check, the first matching case winning: withdrawn, paused, quitting,
// failed, already complete, free slot, and last back to pending. It finds the instance through
// sender(), so it works only when called by the signal.
void PDownloader::checkExistingFileFinished(bool ok)
{
    auto *instance = qobject_cast<PDownloadInstance *>(sender());
    if (!instance) {
        downloaderLog()->error("checkExistingFileFinished fatal error");
        return;
    }
    disconnect(instance, &PDownloadInstance::finishedPreparing, this, &PDownloader::checkExistingFileFinished);
    // Has to be cleared before startNextCheck(), which does nothing while a check is recorded as
    // running.
    if (m_checking == instance)
        m_checking = nullptr;
    const QString key = instance->key();
    // An instance no longer registered under its key gets no signals; it is dropped, and the next
    // check and a waiting quit go on.
    if (m_preparing.value(key) != instance) {
        downloaderLog()->error("cannot complete preparing file not in queue");
        discard(instance);
        startNextCheck();
        checkReadyToQuit();
        return;
    }
    // Removed before the cases below, because checkReadyToQuit() holds the latch as long as
    // m_preparing has an entry.
    m_preparing.remove(key);
    const PDLq record = instance->record();
    // Removing the mark also uses it up, so a later download with the same key is not taken for a
    // stopped one.
    if (m_stoppedKeys.remove(key)) {
        reportWithdrawnCheck(instance);
        checkReadyToQuit();
    } else if (m_paused) {
        emit addErrorDownload(record, AbortedDueToPauseError, QVariant());
        discard(instance);
    } else if (m_stopping) {
        emit addErrorDownload(record, AbortedDueToQuitError, QVariant());
        discard(instance);
        checkReadyToQuit();
    } else if (!ok) {
        downloaderLog()->error("Error after prepare %1", key);
        emit addErrorDownload(record, PrepareExistingFileError, QVariant());
        discard(instance);
    } else if (instance->isCompleteAtPrepare()) {
        emit removedDownload(record);
        emit addCompletedDownload(record);
        discard(instance);
    } else if (m_running.size() < m_maxDownloads) {
        startInstance(instance);
    } else {
        // No slot is free, for example 2 running with a limit of 2. The instance goes to the
        // front, ahead of files not yet prepared, and tick will call prepare() on it again.
        m_pending.prepend(instance);
        m_pendingByKey.insert(key, instance);
        if (m_tick && !m_tick->isActive())
            m_tick->start();
    }
    // Reached in a pause too: the waiting files are then checked one after another and each is
    // answered with the pause error.
    startNextCheck();
}

// Answers the end of a running download. The order of the cases matters: parking comes first, then
// a withdrawal by stopDownload, then pause and quit, and only then the download's own result.
void PDownloader::downloadFinished(PDLq item, PDownload::DownloadError error)
{
    auto *instance = qobject_cast<PDownloadInstance *>(sender());
    const QString key = item.key();
    // Frees the slot. The hash entry goes only if it still names this instance, so another one
    // running under the same key keeps its entry.
    const auto leaveRunning = [&] {
        m_running.removeAll(instance);
        if (m_runningByKey.value(key) == instance)
            m_runningByKey.remove(key);
    };
    // Parked without a signal to the queue: the record is still owed an answer, which comes from
    // the new attempt after AccountUnlocked().
    if (error == AccountLockedError) {
        m_unshownCounts.remove(key);
        leaveRunning();
        m_lockedQueue->enqueue(item);
        m_accountLocked = true;
        Pelto::ApplicationState::setAccountLocked(true);
        discard(instance);
        return;
    }
    leaveRunning();
    m_progressRecords.remove(key);
    m_shownCounts.remove(key);
    // While credentials are refused, a failure of whatever kind parks the record. If one of three
    // running downloads meets the refusal and the other two then fail, all three are parked; one
    // that succeeds goes on as usual.
    if (error != NoDownloadError && m_credentialsProblem) {
        m_unshownCounts.remove(key);
        m_authQueue->enqueue(item);
        emit updatedDownload(item, DownloadAuthError);
        discard(instance);
        return;
    }
    m_unshownCounts.remove(key);
    // The count not yet shown was just dropped, so this update carries the final state of the
    // record that the progress timer would otherwise have left out.
    emit updatedDownload(item, DownloadDownloading);
    if (m_stoppedKeys.remove(key)) {
        emit removedDownload(item);
        emit addErrorDownload(item, error, QVariant());
        discard(instance);
        return;
    }
    if (m_paused) {
        emit removedDownload(item);
        emit addErrorDownload(item, AbortedDueToPauseError, QVariant());
        emit addCompletedDownload(item);
        discard(instance);
        return;
    }
    if (m_stopping) {
        emit addErrorDownload(item, AbortedDueToQuitError, QVariant());
        discard(instance);
        // Aborted downloads end one by one after stop(); the one that leaves nothing running,
        // checking or pending releases the latch.
        checkReadyToQuit();
        return;
    }
    if (error == NoDownloadError) {
        emit addCompletedDownload(item);
        emit removedDownload(item);
    } else {
        emit addErrorDownload(item, error, instance ? QVariant(instance->errorText()) : QVariant());
        emit updatedDownload(item, DownloadFailed);
    }
    discard(instance);
    // Fills the freed slot at once instead of waiting for the timer.
    if (!m_pending.isEmpty())
        tick();
}

// A record withdrawn while it waited for, or ran, its existing-file check: 3 as for a cleared
// download, 2 while paused (the queue hands it out again after the resume).
void PDownloader::reportWithdrawnCheck(PDownloadInstance *instance)
{
    PDLq record = instance->record();
    record.setStatus(StatusDownloadError);
    emit removedDownload(record);
    emit addErrorDownload(record, m_paused ? AbortedDueToPauseError : AbortedDueToClearError, QVariant());
    discard(instance);
}

// Accepts null. Signals to this object are cut first, so nothing late arrives from a dropped
// instance, and deletion is deferred because the call often comes from inside one of the
// instance's own signals.
void PDownloader::discard(PDownloadInstance *instance)
{
    if (!instance)
        return;
    instance->disconnect(this);
    instance->deleteLater();
}

// Withdraws a record wherever it stands. A pending one is answered here; a running one or one
// being checked is marked and aborted, and answered when its end arrives. A record not found only
// gets removedDownload.
void PDownloader::stopDownload(PDLq item)
{
    const QString key = item.key();
    if (const InstancePtr pending = m_pendingByKey.take(key)) {
        m_pending.removeAll(pending);
        emit removedDownload(item);
        emit addErrorDownload(item, StoppingDownloadError, QVariant());
        discard(pending);
        return;
    }
    if (const InstancePtr running = m_runningByKey.value(key)) {
        // Marked before the abort, so that an end reported from inside abort() is already
        // recognised as a withdrawal.
        m_stoppedKeys.insert(key);
        running->abort(PDownloadInstance::AbortCleared);
        return;
    }
    if (const InstancePtr preparing = m_preparing.value(key)) {
        // Answered like a running download: the queue waits for one answer per record it
        // handed out (a clear completes on them, a paused record is handed out again).
        m_preparingOrder.removeAll(preparing);
        if (preparing == m_checking) {
            // The check stops at its next read; its answer reports the withdrawal.
            m_stoppedKeys.insert(key);
            preparing->abort(PDownloadInstance::AbortCleared);
            return;
        }
        m_preparing.remove(key);
        reportWithdrawnCheck(preparing);
        return;
    }
    emit removedDownload(item);
}

// Keeps no failed records of its own, so the request is only passed on to whoever listens.
void PDownloader::stopDownloadingError(const QString &queueId)
{
    emit clearDownloadsForQueue(queueId);
}

// May be called after any step that empties a container; it does nothing until stop() has supplied
// a latch.
void PDownloader::checkReadyToQuit()
{
    if (!m_stopping || !m_stopLatch)
        return;
    if (m_running.isEmpty() && m_preparing.isEmpty() && m_pending.isEmpty()) {
        m_stopLatch->release();
        // Dropping the latch makes later calls return early, so it is released only once.
        m_stopLatch.reset();
    }
}

void PDownloader::downloadRateChanged(qint64 rate)
{
    // Kept even when init() has not yet made the controller.
    m_rateValue = rate;
    if (m_rate)
        m_rate->changeRate(rate);
}

void PDownloader::stop(Pelto::StopLatchPtr latch)
{
    // Latch and flag are set before anything is aborted, so that ends arriving during the loops
    // are answered as a quit and no new check is started.
    m_stopLatch = latch;
    m_stopping = true;
    // Iterates over a copy, because an end reported from inside abort() removes its instance from
    // m_running.
    const QList<InstancePtr> running = m_running;
    for (const InstancePtr &instance : running) {
        if (instance)
            instance->abort(PDownloadInstance::AbortForQuit);
    }
    const QList<InstancePtr> pending = m_pending;
    // Emptied before the signals go out, so a slot that calls back finds no pending work.
    m_pending.clear();
    m_pendingByKey.clear();
    for (const InstancePtr &instance : pending) {
        if (!instance)
            continue;
        const PDLq record = instance->record();
        emit removedDownload(record);
        emit addErrorDownload(record, AbortedDueToQuitError, QVariant());
        discard(instance);
    }
    for (const InstancePtr &waiting : qAsConst(m_preparingOrder)) {
        if (!waiting)
            continue;
        m_preparing.remove(waiting->key());
        discard(waiting);
    }
    m_preparingOrder.clear();
    // The check in progress ends at its next read and is answered with the quit.
    if (m_checking)
        m_checking->abort(PDownloadInstance::AbortForQuit);
    if (m_tick)
        m_tick->stop();
    // Needed when nothing was running or being checked: no later end would then come to release
    // the latch.
    checkReadyToQuit();
}

// Turns each parked record into a new pending download. The caller has to clear its blocking flag
// first, as tick starts nothing while credentials are refused.
void PDownloader::restartParked(DAuthReqQueue *queue)
{
    while (queue->hasPending()) {
        PDLq record = queue->dequeue();
        if (!record.isValid())
            continue;
        // The new attempt does not carry over the count reached by the parked one.
        record.setLocalSize(0);
        downloaderLog()->trace("Restarting %1", record.remotePath());
        startDownload(record);
    }
    QTimer::singleShot(m_timing.restartDelayMs, this, &PDownloader::DelayedStartAfterNewCredentials);
}

void PDownloader::NewCredentialsProvided(const QString &, const QString &)
{
    if (!m_credentialsProblem)
        return;
    m_credentialsProblem = false;
    // Cleared as well, so that a further refusal asks for credentials again.
    m_credentialsRequested = false;
    restartParked(m_authQueue);
}

void PDownloader::AccountUnlocked()
{
    if (!m_accountLocked)
        return;
    m_accountLocked = false;
    restartParked(m_lockedQueue);
}

// Does nothing if no file waits or the timer is already running; m_tick is null until the first
// startDownload.
void PDownloader::DelayedStartAfterNewCredentials()
{
    if (!m_pending.isEmpty() && m_tick && !m_tick->isActive())
        m_tick->start();
}

// Only stores the latest count of the file, and updateProgressTick() reports it. Counts of 1000,
// 5000 and 9000 within one interval thus give a single update with 9000.
void PDownloader::progress()
{
    if (m_paused || m_stopping)
        return;
    auto *instance = qobject_cast<PDownloadInstance *>(sender());
    if (!instance)
        return;
    const PDLq record = instance->record();
    m_progressRecords.insert(record.key(), record);
    m_unshownCounts.insert(record.key(), record.localSize());
    if (m_progressTimer && !m_progressTimer->isActive())
        m_progressTimer->start();
}

void PDownloader::updateProgressTick()
{
    if (m_paused || m_stopping)
        return;
    // No file has reported since the last round, so the timer rests until progress() starts it
    // again.
    if (m_unshownCounts.isEmpty()) {
        m_progressTimer->stop();
        return;
    }
    for (auto it = m_unshownCounts.constBegin(); it != m_unshownCounts.constEnd(); ++it) {
        const QString &key = it.key();
        const qint64 count = it.value();
        // The default of -1 is no real count, so a first count of 0 is still shown, while an
        // unchanged count is not sent again.
        if (m_shownCounts.value(key, -1) == count)
            continue;
        // The container holding the key decides the action. A file that is neither running nor
        // being prepared has moved on, and its count is dropped.
        DownloadFileAction action;
        if (m_runningByKey.contains(key))
            action = DownloadDownloading;
        else if (m_preparing.contains(key))
            action = DownloadConfirming;
        else
            continue;
        m_shownCounts.insert(key, count);
        PDLq record = m_progressRecords.value(key);
        record.setLocalSize(count);
        emit updatedDownload(record, action);
    }
    m_unshownCounts.clear();
}

void PDownloader::sslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    // Certificate errors are never ignored: the request fails and its download reports it.
    for (const QSslError &error : errors)
        downloaderLog()->error("SSL ERROR : %1", error.errorString());
}

void PDownloader::authenticationRequired(QNetworkReply *reply, QAuthenticator *)
{
    // Left unanswered, so that the request ends with 401 and its download is parked.
    downloaderLog()->warn("Auth problem %1", reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    m_credentialsProblem = true;
    // Several running requests can be refused together; only the first asks for new credentials,
    // until NewCredentialsProvided() clears the flag.
    if (!m_credentialsRequested) {
        m_credentialsRequested = true;
        Account::NotificationCenter::instance()->requestNewCredentials();
    }
}

// Takes effect when tick next runs, and aborts nothing. If 5 are running and the limit falls to 2,
// no file starts until four have ended and one is left.
void PDownloader::maxDownloadsChanged(int count)
{
    downloaderLog()->info("Max Downloads Changed to %1", count);
    m_maxDownloads = count;
}

void PDownloader::AccountInfoChanged(Pelto::AccountInfo info)
{
    m_accountInfo = info;
}

void PDownloader::NetConnected()
{
    m_netConnected = true;
}

void PDownloader::NetDisconnected()
{
    m_netConnected = false;
}

// Aborts nothing here: tick stops its timer at the next round, and downloads or checks that end
// meanwhile are answered as paused.
void PDownloader::ApplicationPaused()
{
    m_paused = true;
}

void PDownloader::ApplicationResumed()
{
    m_paused = false;
    // After a short pause the timer may still be running, since only tick stops it; otherwise it
    // has to be woken for the files that waited.
    if (!m_pending.isEmpty() && m_tick && !m_tick->isActive())
        m_tick->start();
}

}
