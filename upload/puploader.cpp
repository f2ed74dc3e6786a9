/*
 * Drives files through checksum, post and, where the post asks for it, upload, with one
 * UploadInstance per file. Each stage has a queue and a set of running instances: processPool()
 * moves an instance from queue to set when the counter grants a slot, and the completed handlers
 * give the slot back and move the instance on. Failures are retried after a delay, parked until
 * the account problem is solved, or reported. An instance leaves through takeOut(), report() and
 * release(). Handlers first check m_live or m_stopping, so a late signal from an instance already
 * taken out does nothing.
 */
#include "puploader.h"

#include "autherrorqueue.h"
#include "delayederror.h"
#include "pnuploadratecontroller.h"
#include "puploadqueuecounter.h"
#include "netsocket/lowdelay.h"
#include "uploadcontext.h"
#include "uploadinstance.h"

#include "applicationstate.h"
#include "notificationcenter.h"
#include "pmanagedmountpoint.h"
#include "pmanagedmountpointbroker.h"
#include "pnmpl.h"
#include "pnsettings.h"

#include "plog.h"

#include <QAuthenticator>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>

using PUpload::UploadInstance;

namespace {

auto *upLog = plog::logger("Up");
QAtomicInt s_initCount;

// The outcome reported for an instance's internal error code.
Pn::UploadError outcomeOf(int code)
{
    // Codes that completedError() normally retries, such as 17, get here too when the uploader is
    // stopping, and then count as OtherError.
    switch (code) {
    case 4:
        return Pn::CapacityError;
    case 5:
        return Pn::FakedError;
    case 10:
        return Pn::MissingFileError;
    case 24:
        return Pn::InvalidError;
    default:
        return Pn::OtherError;
    }
}

}

PUploader::PUploader(QObject *parent) : QObject(parent)
{
    // Registered so that these types can travel as arguments of queued signals and calls.
    qRegisterMetaType<PUpload::UploadFileAction>("PUpload::UploadFileAction");
    qRegisterMetaType<PNFLq>("PNFLq");
    qRegisterMetaType<PNFileRevision>("PNFileRevision");
    qRegisterMetaType<Pn::UploadError>("Pn::UploadError");
    qRegisterMetaType<Pelto::StopLatchPtr>("Pelto::StopLatchPtr");
    // A snapshot that the network slots below branch on: NetDisconnected() acts only when it is
    // true, NetConnected() only when it is false. Nothing in the code below updates it.
    m_onlineAtCreation = Pelto::ApplicationState::isNetConnected();
    PManagedMountpointBroker *broker = PManagedMountpointBroker::instance();
    // Connected here and not in init(), so that folders announced before the first file are
    // already in m_mountpoints when addToUploadQueue() looks for them.
    connect(broker, &PManagedMountpointBroker::MountpointAdded, this, &PUploader::MountpointAdded);
    connect(broker, &PManagedMountpointBroker::MountpointDeleted, this, &PUploader::MountpointRemoved);
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        connect(state, &Pelto::ApplicationState::AccountInfoChanged, this, &PUploader::AccountInfoChanged);
        connect(state, &Pelto::ApplicationState::AccountUnlocked, this, &PUploader::AccountUnlocked);
    }
    connect(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided, this,
            &PUploader::NewCredentialsProvided);
}

PUploader::~PUploader()
{
    // An instance is in one of the two containers, not both: stopInstance() adds it to m_stopping
    // and takes it out of m_instances. Otherwise it would be deleted twice here.
    qDeleteAll(m_instances);
    qDeleteAll(m_stopping);
    PUpload::UploadContext *context = PUpload::uploadContext();
    // The context is shared, so only a thread this uploader made is ended. It must have finished
    // before QObject deletes it as a child, hence the wait(). The rate limiter is a child as well
    // and dies with the uploader, so the shared pointer to it is cleared.
    if (m_initialized && context->checksumThread && context->checksumThread->parent() == this) {
        context->checksumThread->quit();
        context->checksumThread->wait();
        context->checksumThread = nullptr;
        context->rateLimiter = nullptr;
    }
}

int PUploader::initCount()
{
    return s_initCount.loadAcquire();
}

void PUploader::init()
{
    // addToUploadQueue() calls this for the first file if nobody did before; further calls do
    // nothing.
    if (m_initialized)
        return;
    m_initialized = true;
    s_initCount.ref();

    PUpload::UploadContext *context = PUpload::uploadContext();
    auto *checksumThread = new QThread(this);
    checksumThread->setObjectName(QStringLiteral("checksum"));
    checksumThread->start(QThread::IdlePriority);
    context->checksumThread = checksumThread;

    PNSettings *settings = PNSettings::instance();
    context->user = settings->uname();
    context->password = settings->passwd();
    context->rateLimiter = new pnUploadRateController(this);
    // The manager has no parent and outlives the uploader, so a later uploader finds it here and
    // only adds its own connections.
    if (!context->manager) {
        // One manager for every upload of the process, made on the engine thread.
        context->manager = new QNetworkAccessManager;
        context->tls = PUpload::uploadTlsConfiguration();
    }
    connect(context->manager, &QNetworkAccessManager::authenticationRequired, this,
            &PUploader::authenticationRequired, Qt::UniqueConnection);
    connect(context->manager, &QNetworkAccessManager::sslErrors, this, &PUploader::sslErrors, Qt::UniqueConnection);
    connect(context->manager, &QNetworkAccessManager::encrypted, this, &PUploader::connectionEncrypted,
            Qt::UniqueConnection);

    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        connect(state, &Pelto::ApplicationState::ApplicationPaused, this, &PUploader::ApplicationPaused);
        connect(state, &Pelto::ApplicationState::ApplicationResumed, this, &PUploader::ApplicationResumed);
        connect(state, &Pelto::ApplicationState::NetConnected, this, &PUploader::NetConnected);
        connect(state, &Pelto::ApplicationState::NetDisconnected, this, &PUploader::NetDisconnected);
    }

    m_counter = new PUpload::PUploadQueueCounter(settings->maxUploads(), this);
    connect(m_counter, &PUpload::PUploadQueueCounter::slotOpen, this, &PUploader::processPool);
    connect(settings, &PNSettings::maxUploadsChanged, m_counter, &PUpload::PUploadQueueCounter::setMaxUploads);
    m_authQueue = new PUpload::AuthErrorQueue(this);
    m_lockedQueue = new PUpload::AuthErrorQueue(this);
}

// --- entries ------------------------------------------------------------------------------

void PUploader::UploadQueueHasFilesTest(PNFLq file)
{
    if (QFileInfo::exists(file.absolutePath())) {
        addToUploadQueue(file);
        return;
    }
    upLog->trace("Ignoring missing file will not be uploaded %1 - %2", file.absolutePath(), file.hash());
    emit completedUploadTest(file.hash(), Pn::MissingFileError, PNFileRevision());
}

// Unlike UploadQueueHasFilesTest(), this does not look whether the file exists.
void PUploader::startSyncUpload(PNFLq file)
{
    addToUploadQueue(file);
}

void PUploader::addToUploadQueue(PNFLq file)
{
    if (!m_initialized)
        init();
    PNMPL folder;
    // A sync file belongs to no managed folder: its folder is built from its own sync root, and
    // m_mountpoints is not asked.
    if (file.sync()) {
        folder = PNMPL(QStringLiteral("Sync"), file.syncRoot(), QStringLiteral("Pelto"));
    } else {
        PManagedMountpoint *mountpoint = m_mountpoints.value(file.mp());
        if (!mountpoint) {
            upLog->error(QStringLiteral("No such mp %1 - %2").arg(file.mp()).arg(file.absolutePath()));
            for (auto it = m_mountpoints.constBegin(); it != m_mountpoints.constEnd(); ++it)
                upLog->error(QStringLiteral("MP %1").arg(it.key()));
            return;
        }
        folder = mountpoint->toMPL();
    }

    auto *instance = new UploadInstance(file, folder);
    connect(instance, &UploadInstance::updateProgress, this, &PUploader::updatedUpload);
    // The instance is bound into each handler: sender() walks every connection made to the
    // uploader, which is several per queued file, and made a burst of small files quadratic.
    connect(instance, &UploadInstance::finishedPost, this, [this, instance] { completedPost(instance); });
    connect(instance, &UploadInstance::finishedUploading, this, [this, instance] { completedUpload(instance); });
    connect(instance, &UploadInstance::finishedChecksum, this, [this, instance] { completedChecksum(instance); });
    connect(instance, &UploadInstance::errorUploading, this, [this, instance] { completedError(instance); });
    connect(instance, &UploadInstance::dependencyResolved, this,
            [this, instance](bool value) { completedDependency(instance, value); });
    connect(instance, &UploadInstance::stoppedEverything, this, [this, instance] { completedStop(instance); });
    m_instances.append(instance);
    // m_instances keeps the order and m_live answers isLive() quickly. Both must hold the same
    // instances; takeOut() removes from both together.
    m_live.insert(instance);
    m_checksumQueue.append(instance);
    emit addedDownload(instance->file());
    processPool();
}

// --- scheduling ---------------------------------------------------------------------------

void PUploader::processPool()
{
    if (m_authProblem || m_accountLocked || m_paused || !m_counter)
        return;
    // The stages are tried from the last back to the first, so files nearest completion get the
    // first chance at a slot. The queue is tested before tryTake(): a slot taken for an empty
    // queue would have no holder to give it back. One call starts at most one instance per stage.
    if (!m_uploadQueue.isEmpty() && m_counter->tryTake(PUpload::PUploadQueueCounter::Upload)) {
        UploadInstance *instance = m_uploadQueue.takeFirst();
        m_uploading.insert(instance);
        // Queued, because processPool() often runs inside a signal of an instance; the start waits
        // until that handler has returned. Qt drops the call if the instance is deleted first.
        QMetaObject::invokeMethod(instance, "startUploading", Qt::QueuedConnection);
    }
    if (!m_postQueue.isEmpty() && m_counter->tryTake(PUpload::PUploadQueueCounter::Post)) {
        UploadInstance *instance = m_postQueue.takeFirst();
        m_posting.insert(instance);
        QMetaObject::invokeMethod(instance, "startPosting", Qt::QueuedConnection);
    }
    if (!m_checksumQueue.isEmpty() && m_counter->tryTake(PUpload::PUploadQueueCounter::Checksum)) {
        UploadInstance *instance = m_checksumQueue.takeFirst();
        m_checksumming.insert(instance);
        QMetaObject::invokeMethod(instance, "startChecksumming", Qt::QueuedConnection);
    }
    noteTransfers();
}

void PUploader::noteTransfers()
{
    // Checksums do not count: the peak covers posts and uploads running at the same time.
    m_peakTransfers = qMax(m_peakTransfers, int(m_posting.size() + m_uploading.size()));
}

bool PUploader::isLive(UploadInstance *instance) const
{
    // The pointer is only looked up, not followed, so asking about an instance already deleted
    // does no harm.
    return instance && m_live.contains(instance);
}

// Membership in one of the three sets is the record of a held slot. A second call for the same
// instance finds it in none and does nothing, which lets takeOut() call this after a completed
// handler already has.
void PUploader::releaseHeldSlot(UploadInstance *instance)
{
    // Only the slot the instance holds goes back, so the counts never fall below what runs.
    if (m_uploading.remove(instance))
        m_counter->release(PUpload::PUploadQueueCounter::Upload);
    else if (m_posting.remove(instance))
        m_counter->release(PUpload::PUploadQueueCounter::Post);
    else if (m_checksumming.remove(instance))
        m_counter->release(PUpload::PUploadQueueCounter::Checksum);
}

void PUploader::completedChecksum(UploadInstance *instance)
{
    if (!isLive(instance))
        return;
    releaseHeldSlot(instance);
    UploadInstance *first = m_contentInFlight.value(instance->md5());
    // Of two files with the same content, the first to finish its checksum goes on to post and the
    // second waits as its dependent, in no queue. The test against `instance` matters on a retry,
    // which finds its own entry and would otherwise wait for itself. The isLive() test passes over
    // an instance being stopped, whose entry remains until completedStop().
    if (first && first != instance && isLive(first)) {
        first->addDependent(instance);
        instance->setAction(PUpload::WaitingForOther);
    } else {
        instance->setAction(PUpload::Queued);
        m_contentInFlight.insert(instance->md5(), instance);
        m_postQueue.append(instance);
    }
    processPool();
}

void PUploader::completedPost(UploadInstance *instance)
{
    if (!isLive(instance))
        return;
    releaseHeldSlot(instance);
    // When the post alone settles the file, no bytes are sent and the upload stage is skipped.
    if (instance->mustUpload()) {
        m_uploadQueue.append(instance);
        processPool();
    } else {
        completeWithSuccess(instance);
    }
}

void PUploader::completedUpload(UploadInstance *instance)
{
    if (!isLive(instance))
        return;
    releaseHeldSlot(instance);
    completeWithSuccess(instance);
}

void PUploader::completedDependency(UploadInstance *instance, bool value)
{
    if (!isLive(instance))
        return;
    // The waiting instance has its checksum already, so it joins at the post stage.
    if (value) {
        m_postQueue.append(instance);
        processPool();
    } else {
        completeWithError(instance);
    }
}

void PUploader::report(UploadInstance *instance, Pn::UploadError outcome, const PNFileRevision &revision)
{
    PNFLq &row = instance->row();
    // Sync files report through their own signal with the outcome stored in the row; other files
    // are identified by hash and get the outcome as an argument.
    if (row.sync()) {
        row.setUploadError(outcome);
        emit completedSyncUpload(row, revision);
    } else {
        emit completedUploadTest(row.hash(), outcome, revision);
    }
}

void PUploader::forgetContent(UploadInstance *instance)
{
    // The entry goes only when it is this instance's: another one may carry the same content.
    const auto it = m_contentInFlight.find(instance->md5());
    if (it != m_contentInFlight.end() && it.value() == instance)
        m_contentInFlight.erase(it);
}

void PUploader::release(UploadInstance *instance)
{
    forgetContent(instance);
    m_authQueue->remove(instance);
    m_lockedQueue->remove(instance);
    // Cut off first, so nothing the instance still emits before its deletion reaches the uploader.
    // Deletion is deferred because release() usually runs inside one of the instance's own
    // signals.
    instance->disconnect(this);
    instance->deleteLater();
}

void PUploader::completeWithSuccess(UploadInstance *instance)
{
    const PNFileRevision revision = instance->serverRevision();
    // Taken out before the outcome is announced, so that slots reacting to it find the instance
    // gone and its place in the queues cleared.
    takeOut(instance);
    instance->row().setUploadError(Pn::NoError);
    report(instance, Pn::NoError, revision);
    forgetContent(instance);
    if (instance->errorCount() > 0)
        upLog->trace(QStringLiteral("(%2) %1").arg(instance->description()).arg(instance->errorCount()));
    emit removedDownload(instance->file());
    release(instance);
    processPool();
}

void PUploader::completeWithError(UploadInstance *instance)
{
    forgetContent(instance);
    takeOut(instance);
    if (instance->errorCount() > 0)
        upLog->trace(QStringLiteral("(%2) %1").arg(instance->actionErrorText()).arg(instance->errorCount()));
    const Pn::UploadError outcome = outcomeOf(instance->error().code());
    instance->row().setUploadError(outcome);
    report(instance, outcome, PNFileRevision());
    emit removedDownload(instance->file());
    release(instance);
    // While stopping, no further stage is started; instead this may have been the last thing the
    // stop was waiting for.
    if (m_stoppingAll)
        stopCheck();
    else
        processPool();
}

void PUploader::completedError(UploadInstance *instance)
{
    if (!isLive(instance))
        return;
    instance->addError();
    // The stage is read from the action now, because the branches below replace the action with a
    // delayed one.
    Stage stage = Stage::None;
    switch (instance->action()) {
    case PUpload::Checksumming:
        stage = Stage::Checksum;
        break;
    case PUpload::Posting:
        stage = Stage::Post;
        break;
    case PUpload::Uploading:
        stage = Stage::Upload;
        break;
    default:
        upLog->error("Invalid action in error %1", instance->file().absolutePath());
        return;
    }
    releaseHeldSlot(instance);
    // Done before the retry decision, so dependents are told false even when this instance is only
    // delayed.
    instance->resolveDependents(false);
    const int code = instance->error().code();

    // Parks the instance, still live but without a slot, until AccountUnlocked(). m_accountLocked
    // keeps processPool() from starting others meanwhile. Its content entry is dropped, so a file
    // with the same content does not wait for a parked one.
    if (code == 2) {
        m_accountLocked = true;
        forgetContent(instance);
        m_lockedQueue->enqueue(instance, PUpload::AccountLocked);
        Pelto::ApplicationState::setAccountLocked(true);
        return;
    }
    // While the credentials problem lasts, a failure in any stage parks the instance whatever its
    // code, except code 2 above. New credentials are requested once, not once per parked file.
    if (m_authProblem) {
        forgetContent(instance);
        m_authQueue->enqueue(instance, PUpload::AuthError);
        if (!m_credentialsRequested) {
            m_credentialsRequested = true;
            Account::NotificationCenter::instance()->requestNewCredentials();
        }
        return;
    }
    switch (stage) {
    case Stage::Checksum:
        if (m_stoppingAll) {
            completeWithError(instance);
        } else if (code == 3) {
            // The action set before delay() is what completedDelaying() later uses to choose the
            // queue.
            instance->setAction(PUpload::FileOpenDelayed);
            addToLockedQueue(instance);
        } else if (code == 5) {
            upLog->trace("FAKING FATAL checksum error for %1", instance->description());
            completeWithError(instance);
        } else if (code == 13) {
            instance->setAction(PUpload::FileChangingDelayed);
            delay(instance);
        } else if (code == 15) {
            instance->setAction(PUpload::FileOpenDelayed);
            delay(instance);
        } else {
            completeWithError(instance);
        }
        break;
    case Stage::Post:
        // A post retry keeps its checksum and its content entry, so files with the same content
        // that turn up meanwhile still wait for it.
        if (code == 17 && !m_stoppingAll) {
            instance->setAction(PUpload::PostRetryDelayed);
            delay(instance);
        } else {
            completeWithError(instance);
        }
        break;
    case Stage::Upload:
        upLog->error("Upload failed %1", instance->error().text());
        if (!m_stoppingAll && (code == 7 || code == 9 || code == 14 || code == 17 || code == 23)) {
            instance->setAction(PUpload::UploadRetryDelayed);
            delay(instance);
        } else {
            completeWithError(instance);
        }
        break;
    case Stage::None:
        break;
    }
}

void PUploader::delay(UploadInstance *instance)
{
    auto *pending = new delayedError(instance, PUpload::uploadContext()->timings.errorDelayMs);
    // During the delay the instance stays live but is in no queue; this map is the way for
    // takeOut() and cancelDelays() to find it.
    m_delayed.insert(instance, pending);
    connect(pending, &delayedError::errorCompletedDelay, this, &PUploader::completedDelaying);
    // The failed instance gave its slot back, so another file can use it during the delay.
    processPool();
}

void PUploader::completedDelaying(UploadInstance *instance, delayedError *pending)
{
    // The entry is removed only if it is this delay's: the instance may have been given a newer
    // one since.
    if (m_delayed.value(instance) == pending)
        m_delayed.remove(instance);
    pending->deleteLater();
    if (!isLive(instance))
        return;
    switch (instance->action()) {
    case PUpload::PostRetryDelayed:
        m_postQueue.append(instance);
        break;
    // These start over from the checksum, which means an upload that failed is posted again before
    // its bytes are sent again.
    case PUpload::FileOpenDelayed:
    case PUpload::FileChangingDelayed:
    case PUpload::UploadRetryDelayed:
        m_checksumQueue.append(instance);
        break;
    default:
        upLog->error("Invalid error %1", instance->actionErrorText());
        break;
    }
    processPool();
}

// Has nothing to do with m_lockedQueue, which parks instances for a locked account. The uploader
// gives the file up here: it reports LockedFileError and releases the instance, and a later
// attempt needs a new one.
void PUploader::addToLockedQueue(UploadInstance *instance)
{
    takeOut(instance);
    instance->row().setUploadError(Pn::LockedFileError);
    report(instance, Pn::LockedFileError, PNFileRevision());
    // No removedDownload: the table keeps the row, which shows that the file waits for its
    // shadow copy.
    release(instance);
    processPool();
}

// Clears the instance from whatever stage it is in: queues, held slot and pending delay. The
// content entry and the two parking queues are left to the callers, which handle them through
// release() or directly.
void PUploader::takeOut(UploadInstance *instance)
{
    if (m_live.remove(instance))
        m_instances.removeOne(instance);
    m_checksumQueue.removeAll(instance);
    m_postQueue.removeAll(instance);
    m_uploadQueue.removeAll(instance);
    releaseHeldSlot(instance);
    if (delayedError *pending = m_delayed.take(instance)) {
        pending->cancel();
        pending->deleteLater();
        upLog->trace("Aborting delay of %1 due to clear", instance->file().absolutePath());
    }
}

// --- stopping -----------------------------------------------------------------------------

void PUploader::stopInstance(UploadInstance *instance, Pn::UploadError outcome)
{
    // A second stop changes nothing, so the outcome of the first one is the one reported.
    if (m_stopping.contains(instance))
        return;
    m_stopping.insert(instance);
    takeOut(instance);
    m_authQueue->remove(instance);
    m_lockedQueue->remove(instance);
    // Kept in the row until completedStop() reads it back for the report.
    instance->row().setUploadError(outcome);
    // Comes last, so that the bookkeeping is complete even if stoppedEverything is raised before
    // this call returns.
    instance->stopEverything();
}

void PUploader::stopAll(Pn::UploadError outcome)
{
    // A copy, because stopInstance() removes entries from m_instances while the loop runs.
    const QList<UploadInstance *> live = m_instances;
    for (UploadInstance *instance : live)
        stopInstance(instance, outcome);
}

void PUploader::completedStop(UploadInstance *instance)
{
    if (!instance || !m_stopping.contains(instance))
        return;
    forgetContent(instance);
    m_stopping.remove(instance);
    report(instance, instance->file().uploadError(), PNFileRevision());
    emit removedDownload(instance->file());
    // The request made through stopUploading() is answered once, after the last stopping instance
    // has gone.
    if (m_stopping.isEmpty() && m_stopUploading) {
        m_stopUploading = false;
        emit uploadStoppedAsRequested();
    }
    release(instance);
    stopCheck();
}

void PUploader::stopCheck()
{
    // The stopping flag stays set: a stopped uploader takes no more work, and a second stop
    // does nothing.
    if (!m_stoppingAll || !m_stopping.isEmpty() || !m_stopWaiter)
        return;
    upLog->debug("stopped");
    m_stopWaiter->release();
    // With the latch dropped, later calls return early, so it is released just once.
    m_stopWaiter.reset();
}

void PUploader::stop(Pelto::StopLatchPtr latch)
{
    if (m_stoppingAll)
        return;
    m_stoppingAll = true;
    m_stopWaiter = latch;
    upLog->debug("Stopping");
    stopAll(Pn::Quitting);
    // With no instance to wait for, no stoppedEverything would come, and this call releases the
    // latch at once.
    stopCheck();
}

void PUploader::UploadQueueRequestedStop(QSet<QString> files)
{
    // The instances stopped give back the slots they hold; the others keep theirs, so the
    // counter is not reset under them.
    const QList<UploadInstance *> live = m_instances;
    for (UploadInstance *instance : live) {
        if (files.contains(instance->hash()))
            stopInstance(instance, Pn::ExcludedError);
    }
}

void PUploader::stopUploading(const QString &)
{
    m_stopUploading = true;
    // With nothing running or stopping, completedStop() would not be reached, so the answer is
    // given here.
    if (m_instances.isEmpty() && m_stopping.isEmpty()) {
        m_stopUploading = false;
        emit uploadStoppedAsRequested();
        return;
    }
    stopAll(Pn::ScheduleChangeError);
}

void PUploader::deleteMountpointRequest(const QString &name)
{
    emit deleteMountPointConfirm(name, false);
}

void PUploader::cancelDelays()
{
    for (auto it = m_delayed.begin(); it != m_delayed.end(); ++it) {
        it.value()->cancel();
        it.value()->deleteLater();
    }
    // The instances themselves stay live without a delay; both callers go on to stop them with
    // stopAll().
    m_delayed.clear();
}

void PUploader::ApplicationPaused()
{
    // Set before anything is stopped, so that processPool() calls made along the way start nothing
    // new.
    m_paused = true;
    cancelDelays();
    stopAll(Pn::PausedError);
    // Withdraws an open stopUploading() request: instances that finish stopping later no longer
    // raise uploadStoppedAsRequested().
    m_stopUploading = false;
}

void PUploader::ApplicationResumed()
{
    // The pause stopped every instance it found; what is still queued was accepted since and
    // starts now. The counter holds only the slots of instances that still run.
    m_paused = false;
    m_stopUploading = false;
    processPool();
}

void PUploader::NetConnected()
{
    // Uploads parked for credentials wait for NewCredentialsProvided, which restarts them
    // only while the problem is still known: the network coming up does not solve it.
    if (!m_onlineAtCreation && (!m_authQueue || !m_authQueue->hasPending()) && !m_credentialsRequested)
        m_authProblem = false;
}

void PUploader::NetDisconnected()
{
    if (!m_onlineAtCreation)
        return;
    cancelDelays();
    stopAll(Pn::PausedError);
    m_stopUploading = false;
    Pelto::ApplicationState::setUploading(false);
}

// --- folders, account and credentials -----------------------------------------------------

void PUploader::MountpointAdded(qint64 id, const QString &name, const QString &path)
{
    // The first announcement of an id wins; a new name or path takes effect only after the folder
    // was removed.
    if (m_mountpoints.contains(id))
        return;
    auto *copy = new PManagedMountpoint(id, name, path, this);
    connect(copy, &PManagedMountpoint::queueChanged, this, &PUploader::MountpointQueueChanged);
    m_mountpoints.insert(id, copy);
}

void PUploader::MountpointRemoved(qint64 id)
{
    if (PManagedMountpoint *copy = m_mountpoints.take(id))
        copy->deleteLater();
}

void PUploader::authenticationRequired(QNetworkReply *reply, QAuthenticator *)
{
    // No credentials are given here: the request fails with 401 and the instance is parked
    // until the account hub has new ones.
    upLog->info("Auth problem... %1", reply->url().toString());
    // This flag holds back processPool() and makes completedError() park the failures that follow.
    m_authProblem = true;
}

void PUploader::NewCredentialsProvided(const QString &, const QString &)
{
    if (!m_authProblem)
        return;
    m_credentialsRequested = false;
    while (UploadInstance *instance = m_authQueue->dequeue()) {
        upLog->trace("Restarting %1", instance->file().absolutePath());
        // Parked instances start over from the checksum, whichever stage they failed in.
        instance->setAction(PUpload::Preparing);
        m_checksumQueue.append(instance);
    }
    // m_authProblem stays set until the timer fires, so the requeued files wait that long. The
    // flag keeps repeated signals from starting a second timer.
    if (!m_credentialsRestart) {
        m_credentialsRestart = true;
        QTimer::singleShot(PUpload::uploadContext()->timings.restartMs, this, &PUploader::delayedRestartAfterError);
    }
}

void PUploader::AccountUnlocked()
{
    if (!m_accountLocked)
        return;
    // The same course as for new credentials, with its own queue and flag, so that solving one
    // problem does not release files parked for the other.
    while (UploadInstance *instance = m_lockedQueue->dequeue()) {
        upLog->trace("Restarting %1", instance->file().absolutePath());
        instance->setAction(PUpload::Preparing);
        m_checksumQueue.append(instance);
    }
    if (!m_unlockRestart) {
        m_unlockRestart = true;
        QTimer::singleShot(PUpload::uploadContext()->timings.restartMs, this, &PUploader::delayedRestartAfterError);
    }
}

void PUploader::delayedRestartAfterError()
{
    // Both restarts end here. If both are pending, the first timer clears both problems and the
    // second only runs processPool() again.
    if (m_credentialsRestart) {
        m_credentialsRestart = false;
        m_authProblem = false;
    }
    if (m_unlockRestart) {
        m_unlockRestart = false;
        m_accountLocked = false;
    }
    processPool();
}

void PUploader::AccountInfoChanged(Pelto::AccountInfo info)
{
    m_account = info;
}

void PUploader::connectionEncrypted(QNetworkReply *reply)
{
    // A new connection: nothing of the request is on the wire yet (see netsocket/lowdelay.h).
    const Platform::LowDelayCount count = Platform::setLowDelayOnConnectionsTo(quint16(reply->url().port(443)));
    upLog->trace(QStringLiteral("TCP_NODELAY set on %1 of %2 connections to %3")
                     .arg(count.changed)
                     .arg(count.connections)
                     .arg(reply->url().host()));
}

void PUploader::sslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    // Certificate errors are never ignored: the request fails.
    for (const QSslError &error : errors)
        upLog->error("SSL ERROR : %1", error.errorString());
}
