/*
 * Creates the upload, download, backup, sync and tray objects, puts the workers on their threads,
 * connects them by signals and later asks them to stop. Upload, download and sync post a first
 * call to their workers, and the latter two run a local event loop until it is answered. The sync
 * manager takes the uploader and connects to the tray while it is created, so both should exist by
 * then. Stopping posts a queued stop with a latch and waits a limited time. Where two mutexes are
 * needed, the sync one is taken before the tray one.
 */
#include "components.h"

#include "pbackupscheduler.h"
#include "pscanmanager.h"
#include "pftpexec.h"
#include "phttpconfig.h"
#include "resolveauthproblemtask.h"
#include "ptokenstore.h"
#include "passwordprompt.h"
#include "capacityupdatemanager.h"
#include "pdownloader.h"
#include "pdownloadguimodel.h"
#include "pdownloadqueue.h"
#include "pdlparser.h"
#include "peltosetup.h"
#include "setupsyncaction.h"
#include "pnsystemtray.h"
#include "blockindex.h"
#include "psyncmanager.h"
#include "selectiveindex.h"
#include "syncfilesystem.h"
#include "puploader.h"
#include "puploadmodel.h"
#include "thequeue.h"
#include "applicationstate.h"
#include "pnsettings.h"

#include "askforscanquestioner.h"
#include "pndao.h"
#include "plog.h"
#include "sysinfo/mounttable.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

namespace {

// Atomic because it belongs to no component and is read and written without a mutex.
QAtomicInt s_stopTimeout = Pelto::kComponentStopTimeoutMs;

QMutex s_uploadMutex;
PUploader *s_uploader = nullptr;
TheQueue *s_uploadQueue = nullptr;
PUpload::PUploadModel *s_uploadModel = nullptr;

QMutex s_downloadMutex;
PDownload::PDownloadQueue *s_downloadQueue = nullptr;
PDownload::PDownloader *s_downloader = nullptr;
PDownload::PDownloadGuiModel *s_downloadModel = nullptr;

QMutex s_backupMutex;
PScanManager *s_scanManager = nullptr;
PBackupScheduler *s_scheduler = nullptr;

QMutex s_syncMutex;
PSync::PSyncManager *s_syncManager = nullptr;
// startSyncComponent() can run more than once, and a repeated connect would deliver each
// StateChanged twice; these flags keep the connections single.
bool s_syncIndexesConnected = false;
bool s_blockIndexConnected = false;

QMutex s_trayMutex;
PNSystemTray *s_tray = nullptr;

PeltoSetup *s_setup = nullptr;

// GUI thread only: set by tests before the start-up run ends.
std::function<bool(const QString &)> s_syncPathPresence;

plog::Logger *uploadLog() { return plog::logger("Upload"); }
plog::Logger *downloadLog() { return plog::logger("Download"); }
plog::Logger *backupLog() { return plog::logger("Backup"); }
plog::Logger *syncLog() { return plog::logger("Sync"); }
plog::Logger *setupLog() { return plog::logger("Setup"); }

// One stop request with its log lines; an object that was never created costs nothing.
void stopObject(QObject *object, plog::Logger *log, const char *stopping, const char *stopped)
{
    if (!object)
        return;
    if (stopping)
        log->debug(QString::fromLatin1(stopping));
    // False covers both a stop that could not be posted and one that was not answered in time.
    // Either way there is just a warning, and the caller goes on with its shutdown.
    if (Pelto::requestComponentStop(object, Pelto::componentStopTimeout())) {
        if (stopped)
            log->debug(QString::fromLatin1(stopped));
    } else {
        log->warn("Component timeout for shutdown request");
    }
}

// The thread runs QThread's default event loop, which is what lets objects moved to it receive
// queued calls.
QThread *startComponentThread(const char *name)
{
    auto *thread = new QThread;
    thread->setObjectName(QString::fromLatin1(name));
    thread->start(QThread::InheritPriority);
    return thread;
}

// The sync creation without its lock, for callers that hold it.
Pelto::InitError createSyncComponentUnlocked()
{
    if (s_syncManager)
        return Pelto::InitError::failure(QStringLiteral("Already initialized"));

    // Queued calls copy their arguments by type name, so the types have to be registered before
    // the first such call is posted.
    qRegisterMetaType<PSync::PSyncState>("PSync::PSyncState");
    qRegisterMetaType<QUuid>("QUuid");
    qRegisterMetaType<PError::Error>("PError::Error");
    qRegisterMetaType<PSync::SelectiveFilterState>("PSync::SelectiveFilterState");
    qRegisterMetaType<Pelto::InitError *>("Pelto::InitError*");

    PNSettings *settings = PNSettings::instance();
    // Created without a parent, because moveToThread() refuses an object that has one.
    s_syncManager = new PSync::PSyncManager(settings->baseUrl(), dataFolderPath());
    // The upload component loads first; its uploader sends the sync folder's files.
    s_syncManager->setUploader(uploaderInstance());
    QThread *thread = startComponentThread("sync");
    s_syncManager->moveToThread(thread);

    // The sync thread writes its answer through a pointer to this local, so the function must not
    // return before init_complete has arrived.
    Pelto::InitError result;
    QEventLoop loop;
    // As a queued connection, a quit that comes before exec() waits in this thread's event queue
    // and takes effect once the loop runs; a direct quit at that moment would be lost.
    QObject::connect(s_syncManager, &PSync::PSyncManager::init_complete, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QMetaObject::invokeMethod(s_syncManager, "initialize", Qt::QueuedConnection,
                              Q_ARG(Pelto::InitError *, &result));
    // Other events of the calling thread are handled here too, with s_syncMutex still held, so
    // what they trigger must not lock that mutex.
    loop.exec();
    if (result.failed) {
        return Pelto::InitError::failure(
            QStringLiteral("Unable to initialize the sync manager %1").arg(result.message));
    }

    // Posted after initialize has finished. A startRunning posted later by startSyncComponent()
    // goes to the same object and therefore runs after this reset.
    if (!settings->isSetupCompleted() || settings->shouldRelinkSync())
        QMetaObject::invokeMethod(s_syncManager, "ResetSync", Qt::QueuedConnection);

    // The tray is optional for syncing: without it the component still succeeds and just these
    // commands and error displays are missing. A tray made later is not connected here, so
    // initTrayComponent() belongs before this call.
    QMutexLocker trayLock(&s_trayMutex);
    if (s_tray) {
        QObject::connect(s_tray, &PNSystemTray::GotViewSharesCommand, s_syncManager,
                         &PSync::PSyncManager::GotViewSharesCommand);
        QObject::connect(s_tray, &PNSystemTray::GotShareCommand, s_syncManager,
                         &PSync::PSyncManager::SharePathsRequest);
        QObject::connect(s_tray, &PNSystemTray::GotViewOnlineCommand, s_syncManager,
                         &PSync::PSyncManager::ViewOnlineRequest);
        QObject::connect(s_syncManager, &PSync::PSyncManager::SyncError, s_tray, &PNSystemTray::DisplayCommandError);
    } else {
        syncLog()->error("Tray not loaded");
    }
    return {};
}

}

namespace Pelto {

void setComponentStopTimeout(int milliseconds)
{
    // Counts from the next stop request; a wait already under way keeps the timeout it was given.
    s_stopTimeout.storeRelease(milliseconds);
}

int componentStopTimeout()
{
    return s_stopTimeout.loadAcquire();
}

bool requestComponentStop(QObject *object, int timeoutMs)
{
    qRegisterMetaType<StopLatchPtr>("Pelto::StopLatchPtr");
    // The latch is shared with the receiver: an answer before the wait begins stays set,
    // and a late answer reaches a latch that the receiver still holds.
    StopLatchPtr latch = makeStopLatch();
    // Fails at once when the object has no invokable stop with this argument type, instead of
    // letting the caller sit out the whole timeout.
    if (!QMetaObject::invokeMethod(object, "stop", Qt::QueuedConnection, Q_ARG(Pelto::StopLatchPtr, latch)))
        return false;
    // The object's thread must be running its event loop to answer; otherwise the wait ends by the
    // timeout, 20000 ms by default.
    return latch->wait(timeoutMs);
}

void setSyncPathPresenceTest(std::function<bool(const QString &)> test)
{
    s_syncPathPresence = std::move(test);
}

bool isSyncPathPresent(const QString &path)
{
    // A test's answer is final, even for an empty path, which the file system branch reports as
    // absent.
    if (s_syncPathPresence)
        return s_syncPathPresence(path);
    return !path.isEmpty() && QFileInfo::exists(path);
}

// With a drive letter, the presence of that root is checked directly; without one, the mount table
// gives both the root and whether its volume is there.
SyncDrive syncFolderDrive(const QString &location)
{
    // A path with a drive letter names its drive itself.
    const QString letter = driveRootOf(location);
    if (!letter.isEmpty())
        return {letter, isSyncPathPresent(letter)};
    const Platform::VolumeState volume = Platform::volumeOf(location);
    // The test replaces just the presence; the root still comes from the mount table.
    if (s_syncPathPresence)
        return {volume.root, s_syncPathPresence(volume.root)};
    return {volume.root, volume.present};
}

}

Pelto::InitError initUploadComponent(QThread *engineThread)
{
    QMutexLocker lock(&s_uploadMutex);
    // The one slot stands for all three, as they are filled together. Stopping does not clear it,
    // so a second init after a stop is refused as well.
    if (s_uploader)
        return Pelto::InitError::failure(QStringLiteral("Already initialized"));

    s_uploader = new PUploader;
    s_uploader->moveToThread(engineThread);
    s_uploadQueue = new TheQueue;
    s_uploadQueue->moveToThread(engineThread);
    // Posted after the move, so both init slots run on engineThread, the uploader's first. This
    // function does not wait for them.
    QMetaObject::invokeMethod(s_uploader, "init", Qt::QueuedConnection);
    QMetaObject::invokeMethod(s_uploadQueue, "init", Qt::QueuedConnection);
    // The model stays on the calling thread, so signals emitted on engineThread reach it as queued
    // calls.
    s_uploadModel = new PUpload::PUploadModel;

    using Pelto::ApplicationState;
    ApplicationState *state = ApplicationState::instance();
    QObject::connect(s_uploader, &PUploader::addedDownload, s_uploadModel, &PUpload::PUploadModel::addDownload);
    QObject::connect(s_uploader, &PUploader::removedDownload, s_uploadModel, &PUpload::PUploadModel::removeDownload);
    QObject::connect(s_uploader, &PUploader::updatedUpload, s_uploadModel, &PUpload::PUploadModel::updatedUpload);
    // Without an application state neither the queue nor the model hears of pauses and network
    // changes, but uploading is still set up.
    if (state) {
        QObject::connect(state, &ApplicationState::ApplicationPaused, s_uploadQueue, &TheQueue::ApplicationPaused);
        QObject::connect(state, &ApplicationState::ApplicationResumed, s_uploadQueue, &TheQueue::ApplicationResumed);
        QObject::connect(state, &ApplicationState::NetConnected, s_uploadQueue, &TheQueue::NetConnected);
        QObject::connect(state, &ApplicationState::NetDisconnected, s_uploadQueue, &TheQueue::NetDisconnected);
        QObject::connect(state, &ApplicationState::ApplicationPaused, s_uploadModel,
                         &PUpload::PUploadModel::ApplicationPaused);
        QObject::connect(state, &ApplicationState::ApplicationResumed, s_uploadModel,
                         &PUpload::PUploadModel::ApplicationResumed);
        QObject::connect(state, &ApplicationState::NetConnected, s_uploadModel, &PUpload::PUploadModel::NetConnected);
        QObject::connect(state, &ApplicationState::NetDisconnected, s_uploadModel,
                         &PUpload::PUploadModel::NetDisconnected);
    }
    // The queue asks the uploader to start or stop and hears back when an upload is complete. Both
    // live on engineThread, so a signal emitted there runs the other's slot before the emit
    // returns.
    QObject::connect(s_uploadQueue, &TheQueue::startUploading, s_uploader, &PUploader::UploadQueueHasFilesTest);
    QObject::connect(s_uploader, &PUploader::completedUploadTest, s_uploadQueue, &TheQueue::uploadCompletedSlot);
    QObject::connect(s_uploadQueue, &TheQueue::clearFiles, s_uploader, &PUploader::UploadQueueRequestedStop);
    QObject::connect(s_uploadQueue, &TheQueue::QueueState, s_uploadModel, &PUpload::PUploadModel::QueueState);
    QObject::connect(s_uploadQueue, &TheQueue::request_remove_handing_upload, s_uploadModel,
                     &PUpload::PUploadModel::removeUploadOfPath);
    return {};
}

// Uses two threads: the downloader gets one of its own, while the queue shares engineThread. The
// queue has to be initialized before the downloader is given its settings and the two are
// connected.
Pelto::InitError initDownloadComponent(QThread *engineThread)
{
    QMutexLocker lock(&s_downloadMutex);
    QThread *downloaderThread = startComponentThread("downloader");
    s_downloadQueue = new PDownload::PDownloadQueue;
    s_downloader = new PDownload::PDownloader;
    s_downloader->moveToThread(downloaderThread);
    s_downloadQueue->moveToThread(engineThread);

    qRegisterMetaType<Pelto::InitError *>("Pelto::InitError*");
    Pelto::InitError result;
    QEventLoop loop;
    // Connected before the request is posted, so that a fast answer is not missed.
    QObject::connect(s_downloadQueue, &PDownload::PDownloadQueue::init_complete, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QMetaObject::invokeMethod(s_downloadQueue, "initializeDownloadQueue", Qt::QueuedConnection,
                              Q_ARG(Pelto::InitError *, &result), Q_ARG(QString, dataFolderPath()));
    // Ends when init_complete arrives, so engineThread must already be running its event loop when
    // this function is called.
    loop.exec();
    // What follows relies on a usable queue: after a failure the parser gets no queue functions
    // and the downloader no init.
    if (result.failed) {
        return Pelto::InitError::failure(
            QStringLiteral("Unable to initialize the download queue - %1").arg(result.message));
    }

    // The restore listings post their files through the queue's static functions.
    PDownload::PDownloadParser::setDownloadQueue(&PDownload::PDownloadQueue::addToQueue,
                                                 [](const QString &queueId) { PDownload::PDownloadQueue::dropQueue(queueId); });

    PNSettings *settings = PNSettings::instance();
    // The values are copied into the posted call, so the downloader does not read the settings
    // object from its own thread. Later changes of the rate and the download limit arrive through
    // the two settings connections at the end.
    QMetaObject::invokeMethod(s_downloader, "init", Qt::QueuedConnection, Q_ARG(QString, settings->uname()),
                              Q_ARG(QString, settings->passwd()), Q_ARG(qint64, settings->downloadRate()),
                              Q_ARG(bool, settings->isPaused()), Q_ARG(int, settings->maxDownloads()));
    s_downloadModel = new PDownload::PDownloadGuiModel;

    using namespace PDownload;
    QObject::connect(s_downloader, &PDownloader::addedDownload, s_downloadModel, &PDownloadGuiModel::addDownload);
    QObject::connect(s_downloader, &PDownloader::updatedDownload, s_downloadModel, &PDownloadGuiModel::updateDownload);
    QObject::connect(s_downloader, &PDownloader::removedDownload, s_downloadModel, &PDownloadGuiModel::removeDownload);
    QObject::connect(s_downloader, &PDownloader::clearDownloadsForQueue, s_downloadModel,
                     &PDownloadGuiModel::removeDownloadsForQueue);
    QObject::connect(s_downloadQueue, &PDownloadQueue::queueChanged, s_downloadModel, &PDownloadGuiModel::queueChanged);
    // Queue and downloader live on different threads, so these requests and the completions going
    // back are queued calls, each handled on its receiver's thread.
    QObject::connect(s_downloadQueue, &PDownloadQueue::stopDownloading, s_downloader, &PDownloader::stopDownload);
    QObject::connect(s_downloadQueue, &PDownloadQueue::startDownload, s_downloader, &PDownloader::startDownload);
    QObject::connect(s_downloader, &PDownloader::addCompletedDownload, s_downloadQueue, &PDownloadQueue::completeDownload);
    QObject::connect(s_downloader, &PDownloader::addErrorDownload, s_downloadQueue,
                     &PDownloadQueue::completeDownloadWithError);
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        using Pelto::ApplicationState;
        QObject::connect(state, &ApplicationState::ApplicationPaused, s_downloadQueue, &PDownloadQueue::ApplicationPaused);
        QObject::connect(state, &ApplicationState::ApplicationResumed, s_downloadQueue,
                         &PDownloadQueue::ApplicationResumed);
        QObject::connect(state, &ApplicationState::NetConnected, s_downloadQueue, &PDownloadQueue::NetConnected);
        QObject::connect(state, &ApplicationState::NetDisconnected, s_downloadQueue, &PDownloadQueue::NetDisconnected);
    }
    QObject::connect(s_downloadQueue, &PDownloadQueue::stopDownloadingError, s_downloader,
                     &PDownloader::stopDownloadingError);
    QObject::connect(settings, &PNSettings::downloadRateChanged, s_downloader, &PDownloader::downloadRateChanged);
    QObject::connect(settings, &PNSettings::maxDownloadsChanged, s_downloader, &PDownloader::maxDownloadsChanged);
    return {};
}

Pelto::InitError initBackupComponents(QThread *engineThread)
{
    QMutexLocker lock(&s_backupMutex);
    if (s_scanManager || s_scheduler)
        return Pelto::InitError::failure(QStringLiteral("Already initialized"));

    s_scanManager = new PScanManager;
    s_scanManager->moveToThread(engineThread);
    // The connection below names its signal and slot as text and crosses threads when the executor
    // lives elsewhere, so the event type must be known by name.
    qRegisterMetaType<scanDeleteEvent>("scanDeleteEvent");
    // Vanished paths go to the server-delete queue (the executor made by its factory).
    if (!QObject::connect(s_scanManager, SIGNAL(deletedPath(scanDeleteEvent)), pftpExec::instance(),
                          SLOT(addToDeleteQueue(scanDeleteEvent)))) {
        return Pelto::InitError::failure(QStringLiteral("Server deletes of vanished paths are not available"));
    }
    // Just the scan manager was moved to engineThread; the scheduler stays on the calling thread.
    // It comes before the questioner, which is built with it.
    s_scheduler = new PBackupScheduler;
    PScanQuestioner::install(new AskForScanQuestioner(s_scheduler));
    return {};
}

// Returns after the manager has answered initialize on its own thread; syncing itself begins with
// startSyncComponent().
Pelto::InitError initSyncComponent()
{
    QMutexLocker lock(&s_syncMutex);
    return createSyncComponentUnlocked();
}

Pelto::InitError startSyncComponent()
{
    QMutexLocker lock(&s_syncMutex);
    // The blocked index exists once the sync controller's initialisation made it.
    PSync::BlockIndex *blocks = PSync::BlockIndex::instance();
    // While there is no block index the flag stays false, so a later start tries again.
    if (!s_blockIndexConnected && blocks) {
        s_blockIndexConnected = true;
        QMutexLocker trayLock(&s_trayMutex);
        if (s_tray)
            QObject::connect(blocks, &PSync::BlockIndex::StateChanged, s_tray, &PNSystemTray::BlockStateUpdated);
        if (Pelto::PHttpConfig *http = Pelto::PHttpConfig::instance())
            QObject::connect(blocks, &PSync::BlockIndex::StateChanged, http, &Pelto::PHttpConfig::BlockStateChanged);
    }
    if (!s_syncIndexesConnected) {
        s_syncIndexesConnected = true;
        // The earlier trayLock ended with its block. QMutex is not recursive, so locking again
        // while that one was still held would deadlock.
        QMutexLocker trayLock(&s_trayMutex);
        if (s_tray) {
            QObject::connect(PSync::SelectiveIndex::instance(), &PSync::SelectiveIndex::StateChanged, s_tray,
                             &PNSystemTray::SelectiveStateUpdate);
        }
    }
    if (!s_syncManager)
        return Pelto::InitError::failure(QStringLiteral("Not initialized"));

    PNSettings *settings = PNSettings::instance();
    // A relink runs its action in place of startRunning, and the manager is called back through
    // relinkCompleted. For the user name "user1" the remote folder is "/user1/Pelto/Sync".
    if (settings->shouldRelinkSync()) {
        auto *action = new SetupSyncAction(settings->syncFolderLocation(),
                                           QStringLiteral("/%1/Pelto/Sync").arg(settings->uname()));
        action->setSyncController(s_syncManager);
        // The controller deletes the action once it took its answer: deleted here as well, it
        // could go before the queued answer names it as its sender.
        QObject::connect(action, &SetupSyncAction::completed, s_syncManager, &PSync::PSyncManager::relinkCompleted);
        // Started after the connection is made, so that an answer given during start() is not
        // lost.
        action->start();
    } else {
        QMetaObject::invokeMethod(s_syncManager, "startRunning", Qt::QueuedConnection);
    }
    return {};
}

bool initTrayComponent()
{
    QMutexLocker lock(&s_trayMutex);
    // One tray per process: a later load (the next controller of a test) keeps it.
    if (!s_tray)
        s_tray = new PNSystemTray;
    // UniqueConnection makes repeated calls harmless: a second identical connect is refused, and
    // one language change still calls changeLanguage once.
    QObject::connect(PNSettings::instance(), &PNSettings::languageChanged, s_tray, &PNSystemTray::changeLanguage,
                     Qt::UniqueConnection);
    return true;
}

// Reports success even when the scan manager did not answer in time; the timeout shows just in the
// log. The other component stop functions do the same.
Pelto::InitError stopBackupComponents()
{
    QMutexLocker lock(&s_backupMutex);
    // The scheduler was not moved to engineThread, so it is called directly, without a latch, and
    // stops watching before the scans are asked to end.
    if (s_scheduler)
        s_scheduler->stopWatchingAll();
    stopObject(s_scanManager, backupLog(), "Stopping scans", "Stopped scans");
    return {};
}

void unloadDatabases()
{
    // Last of all: the upload queue manager and the uploader book their results in main.db
    // until they have stopped.
    PNDAO::unload();
}

Pelto::InitError stopUploadComponent()
{
    QMutexLocker lock(&s_uploadMutex);
    // The queue hands work to the uploader through startUploading, so it stops first. Each request
    // has its own timeout: at the default 20000 ms, the two can take up to 40000 ms together.
    stopObject(s_uploadQueue, uploadLog(), "Stopping queue", "Stopped queue");
    stopObject(s_uploader, uploadLog(), "Stopping", "Stopped");
    return {};
}

Pelto::InitError stopSyncComponent()
{
    // Held during the whole wait, so nothing the sync thread must finish before answering may call
    // syncManagerInstance(); it would block on this mutex until the timeout.
    QMutexLocker lock(&s_syncMutex);
    stopObject(s_syncManager, syncLog(), "Stopping", "Stopped");
    return {};
}

Pelto::InitError stopDownloadComponent()
{
    QMutexLocker lock(&s_downloadMutex);
    // The queue issues the start requests, so it stops before the downloader that carries them
    // out.
    stopObject(s_downloadQueue, downloadLog(), "Stopping queue", "Stopped queue");
    stopObject(s_downloader, downloadLog(), "Stopping", "Stopped");
    return {};
}

bool hideTray()
{
    QMutexLocker lock(&s_trayMutex);
    // False means that there is no tray, not that it was already hidden.
    if (!s_tray)
        return false;
    s_tray->setVisible(false);
    return true;
}

bool showTray()
{
    QMutexLocker lock(&s_trayMutex);
    if (!s_tray)
        return false;
    s_tray->setVisible(true);
    return true;
}

// Has no mutex of its own: the setup is a window and belongs to the GUI thread. One can run at a
// time, and a second start is refused.
bool startSetupComponent()
{
    if (s_setup) {
        setupLog()->error("Cannot start setup. Already running");
        return false;
    }
    // The slot is filled before startSetup() runs, so isSetupRunning() already answers true to
    // whatever that call triggers.
    s_setup = new PeltoSetup;
    s_setup->startSetup();
    s_setup->show();
    s_setup->raise();
    // The connection needs no undoing, since Qt drops it when the setup object is deleted.
    if (PNSystemTray *tray = trayInstance())
        QObject::connect(s_setup, &PeltoSetup::UpgradeAccountClicked, tray, &PNSystemTray::openUpgrade);
    return true;
}

bool stopSetupComponent()
{
    if (!s_setup) {
        setupLog()->error("Cannot stop setup. Not running");
        return false;
    }
    s_setup->hide();
    // Deleted from the event loop, so a call that comes out of one of the object's own signals can
    // still return into it. Clearing the slot right away lets a new setup start before the old one
    // is gone.
    s_setup->deleteLater();
    s_setup = nullptr;
    return true;
}

bool showSetup()
{
    if (!s_setup)
        return false;
    s_setup->show();
    return true;
}

bool isSetupRunning()
{
    return s_setup != nullptr;
}

// The engine accessors answer null until the object has been created and keep answering the same
// object after its stop, so a pointer that is not null does not mean a running component.
PUploader *uploaderInstance() { return s_uploader; }
TheQueue *uploadQueueInstance() { return s_uploadQueue; }
PUpload::PUploadModel *uploadModelInstance() { return s_uploadModel; }
PDownload::PDownloadQueue *downloadQueueInstance() { return s_downloadQueue; }
PDownload::PDownloadGuiModel *downloadGuiModelInstance() { return s_downloadModel; }
PScanManager *scanManagerInstance() { return s_scanManager; }
PBackupScheduler *backupSchedulerInstance() { return s_scheduler; }
PSync::PSyncManager *syncManagerInstance()
{
    // The slot is filled before initialize has finished; the mutex, held by the creator until
    // then, keeps other threads from getting a manager that is still being set up.
    QMutexLocker lock(&s_syncMutex);
    return s_syncManager;
}
PNSystemTray *trayInstance() { return s_tray; }
PeltoSetup *setupInstance() { return s_setup; }

void trayStartRequest(const QUrl &url)
{
    QMutexLocker lock(&s_trayMutex);
    // Without a tray the request is dropped.
    if (s_tray)
        s_tray->StartTrayRequest(url);
}

QString syncPathForChecksum(const QString &checksum)
{
    PSync::PSyncManager *manager = nullptr;
    {
        QMutexLocker lock(&s_syncMutex);
        if (!s_syncManager) {
            // Making the component runs an event loop on the calling thread and gives the
            // controller that thread's objects: only the GUI thread may do it.
            if (!qApp || QThread::currentThread() != qApp->thread()) {
                syncLog()->trace("No sync component yet for a checksum look-up");
                return {};
            }
            syncLog()->trace("TODO: start at a better time");
            // s_syncMutex is already held here, which is why this calls the variant that does not
            // lock; initSyncComponent() would deadlock.
            if (createSyncComponentUnlocked().failed || !s_syncManager)
                return {};
        }
        // The copy may be used after the lock is released because the manager is not deleted when
        // its component stops.
        manager = s_syncManager;
    }
    // Not under the component lock: the look-up waits for the sync thread.
    return manager->checksumFor(checksum);
}
