// The controller's start: the request identity, the engine components and their wiring,
// the task layer's configuration, and the start-up task run that ends the start.
#include "pncontroller.h"

#include "components.h"
#include "serviceadapters.h"

#include "imagecache.h"
#include "pbackupscheduler.h"
#include "pscanmanager.h"
#include "phttpconfig.h"
#include "pftptask.h"
#include "requestidentity.h"
#include "reuploadtask.h"
#include "startuptasks.h"
#include "taskconfig.h"
#include "pexcludelist.h"
#include "pnmountpointmodel.h"
#include "peltosetup.h"
#include "psyncupgradewizard.h"
#include "pnsystemtray.h"
#include "puploader.h"
#include "thequeue.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "pnstatemanager.h"
#include "quitrequest.h"
#include "traymessage.h"
#include "wl_tovena.h"

#include "pftpdeletequeue.h"
#include "pndao.h"
#include "plog.h"
#include "threads/threadpriority.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>

// Brings the client from an initialised controller to a working one in two phases. start() runs
// straight through: it publishes identity and credentials, builds and wires the components,
// configures the task layer and begins the task run. That run is then driven by signals:
// pushTasks() starts one task and returns, and the task's completed signal leads through
// startupTaskCompleted() back to pushTasks() until the list is empty. startupTasksCompleted() then
// checks the sync folder, starts synchronisation and chooses between normal running and setup. The
// steps share the member lists and flags of the controller, so their order matters.
static auto *s_startLog = plog::logger("Controller");

namespace {

// Key under which the settings remember that the picture cache was purged. Changing it makes the
// next start purge the cache once more.
constexpr char kThumbnailCacheVersion[] = "2.2.1.102";

WhiteLabel *startProfile() { return wl_tovena::instance(); }

}

// A failure returns before `started` is set and before any task runs, so the caller gets either a
// reason to stop or a client whose task run has begun.
Pelto::InitError PNController::start()
{
    PNSettings *settings = PNSettings::instance();
    settings->checkSetupState();

    // The identity is filled in before loadComponents() creates the HTTP configuration, so that
    // nothing built there meets an identity without server, account or device.
    RequestIdentity::initialize(settings->baseUrl());
    RequestIdentity::setCredentials(settings->uname(), settings->passwd());
    RequestIdentity::setDeviceIds(settings->clientId(), settings->sid(), settings->devName());

    const Pelto::InitError loaded = loadComponents();
    if (loaded.failed) {
        s_startLog->error("Unable to load componnents %1", loaded.message);
        return loaded;
    }
    // Has to follow loadComponents(): the tray is looked up by instance, and a tray that did not
    // exist yet would be skipped without any message.
    connectSignals();
    Pelto::installServiceAdapters();

    // A snapshot of the settings, taken once here; the task layer must have it before pushTasks()
    // starts the first task.
    PFTP::TaskConfig config;
    config.server = settings->baseUrl();
    config.user = settings->uname();
    config.setupCompleted = settings->isSetupCompleted();
    config.paused = settings->isPaused();
    config.updatesEnabled = settings->updatesEnabled();
    if (!PFTP::configure(config)) {
        s_startLog->error("Unable to initialize task queue. Aborting...");
        return Pelto::InitError::failure(QStringLiteral("error during startup. Contact support"));
    }

    // The self-update ends the client through the shutdown order too.
    Pelto::setQuitHandler([this] { QMetaObject::invokeMethod(this, "aboutToQuitApplication", Qt::QueuedConnection); });

    s_startLog->info("Completed intialization\n\n");
    s_startLog->info("Startup");
    // Applied before pushTasks(), ahead of the first start-up task.
    setProxy();
    showTray();
    pushTasks();
    // Means that the run was begun, not that it ended: pushTasks() normally returns with a task
    // still working. With an empty list, or when no task can start, startupTasksCompleted() and
    // its message boxes have already run inside that call.
    started = true;
    return Pelto::InitError{};
}

// Creates the components in dependency order and stops at the first one that fails, handing its
// error to start(). What was created before the failure is left in place.
Pelto::InitError PNController::loadComponents()
{
    // The HTTP configuration makes the delete executor; it must be the one with the queue
    // (if it was made earlier, the backup components report the missing queue).
    PftpDeleteQueue::installFactory();
    const Pelto::InitError http = Pelto::PHttpConfig::initialize();
    if (http.failed)
        return http;
    Pelto::PHttpConfig *config = Pelto::PHttpConfig::instance();
    connect(config, &Pelto::PHttpConfig::ClientExitRequested, this, &PNController::aboutToQuitApplication);
    // A refused password becomes the re-login dialog; without a prompt it could only end
    // the client.
    config->setPasswordPrompt(m_passwordPrompt.get());
    // Queued: the box must not hold the refused requests, which give up meanwhile.
    connect(config, &Pelto::PHttpConfig::insecureServerRefused, this, &PNController::insecureServer,
            Qt::QueuedConnection);

    // The result is ignored because the client can run without a tray; for this reason the later
    // uses of trayInstance() test for null.
    initTrayComponent();

    // One thread is shared by the upload, download and backup components. It is created once and
    // is already running when the first of them receives it.
    if (!engineThread) {
        engineThread = new QThread;
        engineThread->setObjectName(QStringLiteral("Engine"));
        // Behind everything else the machine does, yet never starved by it.
        Platform::startThread(engineThread, QThread::IdlePriority);
    }

    const Pelto::InitError upload = initUploadComponent(engineThread);
    if (upload.failed)
        return upload;
    // From here on queued calls to the database object run on the engine thread. The move has to
    // be made from the thread the object lives in, which is why it happens here and not in the
    // engine.
    if (PNDAO *dao = PNDAO::instance())
        dao->moveToThread(engineThread);
    const Pelto::InitError download = initDownloadComponent(engineThread);
    if (download.failed)
        return download;

    PNSettings *settings = PNSettings::instance();
    // Pictures cached by an older version are dropped once; the cache lasts from then on.
    if (!settings->hasPurgedCacheForVersion(QLatin1String(kThumbnailCacheVersion))) {
        // The version is recorded only after a successful purge, so a failed one is repeated at
        // the next start instead of being taken as done.
        if (ImageCache::purgeCacheFolder())
            settings->setHasPurgedCacheForVersion(QLatin1String(kThumbnailCacheVersion));
        else
            s_startLog->error("Could not purge the image cache; trying again at the next start");
    }

    const Pelto::InitError backup = initBackupComponents(engineThread);
    if (backup.failed)
        return backup;

    // The backup side.
    PBackupScheduler *scheduler = backupSchedulerInstance();
    PScanManager *scanManager = scanManagerInstance();
    PUploader *uploader = uploaderInstance();
    pnMountPointModel *folders = pnMountPointModel::instance();
    if (scheduler) {
        // Connected before loadSchedule(), so that updates announced while the schedule is being
        // read already reach the folder model.
        connect(scheduler, &PBackupScheduler::scheduleUpdated, folders, &pnMountPointModel::scheduleUpdated);
        scheduler->loadSchedule(QFileInfo(dataFolderPath() + QStringLiteral("/schedule.xml")));
    }
    folders->setScanManager(scanManager);
    if (scheduler)
        connect(folders, &pnMountPointModel::mountPointAdded, scheduler, &PBackupScheduler::mountPointAdded);
    if (scanManager)
        scanManager->setUploadQueue(uploadQueueInstance());
    // Requests go from scheduler to scan manager and answers come back: queueFullScan is answered
    // by scanMpDone or scanMpAborted, stopScanning by abortedAll. Removing an answering connection
    // would leave the scheduler uninformed about the outcome of its request.
    if (scheduler && scanManager) {
        connect(scheduler, &PBackupScheduler::queueFullScan, scanManager, &PScanManager::queueScanByMpId);
        connect(scanManager, &PScanManager::scanMpDone, scheduler, &PBackupScheduler::scanFinished);
        connect(scanManager, &PScanManager::scanMpAborted, scheduler, &PBackupScheduler::scanAborted);
        connect(scheduler, &PBackupScheduler::queueEventScan, scanManager, &PScanManager::queueEventScan);
        connect(scheduler, &PBackupScheduler::stopScanning, scanManager, &PScanManager::stopScanning);
        connect(scanManager, &PScanManager::abortedAll, scheduler, &PBackupScheduler::scanningStoppedAsRequested);
    }
    // The same request and answer pattern for uploads: stopUploading is answered by
    // uploadStoppedAsRequested, while hasFilesUploading reports activity to the scheduler.
    if (scheduler && uploader) {
        connect(scheduler, &PBackupScheduler::stopUploading, uploader, &PUploader::stopUploading);
        connect(uploader, &PUploader::uploadStoppedAsRequested, scheduler, &PBackupScheduler::uploadStoppedAsRequested);
        connect(uploader, &PUploader::hasFilesUploading, scheduler, &PBackupScheduler::hasFilesUploading);
    }
    // One-way status reports: the scheduler tells the folder model what state a backup folder is
    // in, and nothing comes back over these connections.
    if (scheduler) {
        connect(scheduler, &PBackupScheduler::mountPointIsWaitingForSchedule, folders,
                &pnMountPointModel::mountPointIsWaitingForSchedule);
        connect(scheduler, &PBackupScheduler::mountPointIsNotPresent, folders,
                &pnMountPointModel::mountPointIsNotPresent);
        connect(scheduler, &PBackupScheduler::mountPointIsNowPresent, folders,
                &pnMountPointModel::mountPointIsNowPresent);
        connect(scheduler, &PBackupScheduler::mountPointIsCheckedByScheduleOnly, folders,
                &pnMountPointModel::mountPointIsCheckedByScheduleOnly);
        connect(scheduler, &PBackupScheduler::mountPointIsWatched, folders, &pnMountPointModel::mountPointIsWatched);
    }
    if (pnStateManager *states = pnStateManager::instance())
        connect(states, &pnStateManager::CSIDError, this, &PNController::csidError);

    csidErrorShown = false;
    // Only initialises synchronisation. It is started by startupTasksCompleted(), once the sync
    // folder and its drive are known to be there.
    return initSyncComponent();
}

void PNController::connectSignals()
{
    // The database object lives on the engine thread by now, so a change announced on the GUI
    // thread is delivered queued and the slot runs over there.
    if (PExcludeList *excludes = PExcludeList::instance()) {
        if (PNDAO *dao = PNDAO::instance())
            connect(excludes, &PExcludeList::exclusionsUpdated, dao, &PNDAO::updateExcludesSlot);
    }
    // Signal and slot names do not pair up: the tray's showMainGui opens the preferences, while
    // openGuiActionSignal and prefWindowStart lead to showMainGui().
    if (PNSystemTray *tray = trayInstance()) {
        connect(tray, &PNSystemTray::showMainGui, this, &PNController::showPreferences);
        connect(tray, &PNSystemTray::openGuiActionSignal, this, &PNController::showMainGui);
        connect(tray, &PNSystemTray::quit, this, &PNController::aboutToQuitApplication);
        connect(tray, &PNSystemTray::prefWindowStart, this, &PNController::showMainGui);
        connect(tray, &PNSystemTray::showAbout, this, &PNController::aboutStart);
    }
    PNSettings *settings = PNSettings::instance();
    connect(settings, &PNSettings::setupComplete, this, &PNController::showMainGui);
    connect(settings, &PNSettings::settingsChanged, this, &PNController::settingsChanged);
    connect(settings, &PNSettings::proxyChanged, this, &PNController::proxyChanged);
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        connect(state, &Pelto::ApplicationState::AccountLocked, this, &PNController::AccountLocked);
        connect(state, &Pelto::ApplicationState::AccountUnlocked, this, &PNController::AccountUnlocked);
    }
}

// ---- start-up run ----

void PNController::pushTasks()
{
    // Set only while a re-upload task runs; a further call then leaves the list untouched, and
    // startupTaskCompleted() resumes the run.
    if (taskRunning)
        return;
    // Built on the first call and then used up, so a factory set later has no effect. The total is
    // kept separately because the list shrinks.
    if (!startupListBuilt) {
        startupListBuilt = true;
        startupList = m_startupTaskFactory ? m_startupTaskFactory()
                                           : PFTP::startupTasks(Pelto::PHttpConfig::networkAccessManager());
        startupTotal = startupList.size();
    }
    // The normal end of the run: the last task's completion calls pushTasks() again, which finds
    // nothing left.
    if (startupList.isEmpty()) {
        startupTasksCompleted();
        return;
    }

    pnMountPointModel::instance()->setMaintenance(true);
    if (PNSystemTray *tray = trayInstance())
        tray->startedMaintenance();

    // An account check put aside because the account was locked goes ahead of the remaining tasks.
    // It is still connected from its first start, so the unique connection below keeps its
    // completion from being handled twice.
    PFTP::PftpTask *task = !retryTasks.isEmpty() ? retryTasks.takeFirst() : startupList.takeFirst();
    connect(task, &PFTP::PftpTask::completed, this, &PNController::startupTaskCompleted, Qt::UniqueConnection);
    // The account check hands the partner links it fetched to the tray.
    if (auto *check = qobject_cast<PFTP::StartupCheckAccountTask *>(task)) {
        if (PNSystemTray *tray = trayInstance())
            connect(check, &PFTP::StartupCheckAccountTask::linksReceived, tray, &PNSystemTray::receiveLinks,
                    Qt::UniqueConnection);
    }
    // The task has already left the list: with five tasks, the first leaves four and logs 1/5. A
    // retried check does not shorten the list and logs its old number again.
    s_startLog->info("[Start %1/%2] %3", startupTotal - startupList.size(), startupTotal, task->name());
    if (task->start()) {
        if (auto *reupload = qobject_cast<PFTP::ReUploadTask *>(task)) {
            taskRunning = true;
            Pelto::connectReuploadRows(reupload, uploadModelInstance());
        }
        return;
    }
    // A task that could not start is dropped and the next one is tried, so one failure does not
    // hold up the start.
    s_startLog->warn("[FAIL] %1 : %2", task->name(), task->errorString());
    task->disconnect(this);
    task->deleteLater();
    pushTasks();
}

void PNController::startupTaskCompleted()
{
    // Works only when called through a task's signal; a direct call has no sender and returns
    // without effect.
    auto *task = qobject_cast<PFTP::PftpTask *>(sender());
    if (!task)
        return;
    // Cleared before pushTasks() is reached below, which would otherwise return at once and leave
    // the run standing.
    taskRunning = false;
    PNSystemTray *tray = trayInstance();

    if (task->isSuccess()) {
        s_startLog->info("[OK] %1", task->name());
        // Three successful tasks move the tray on. If further tasks follow the re-upload,
        // pushTasks() puts the tray back into maintenance, and startupTasksCompleted() ends it
        // finally.
        if (tray && qobject_cast<PFTP::LoadMountpointInfo *>(task))
            tray->enableSettingsEntry();
        else if (tray && qobject_cast<PFTP::StartupCheckAccountTask *>(task))
            tray->startedStartup();
        else if (tray && qobject_cast<PFTP::ReUploadTask *>(task))
            tray->stoppedMaintenance();
    } else {
        auto *check = qobject_cast<PFTP::StartupCheckAccountTask *>(task);
        // A locked account suspends the run. The check is kept, connected and undeleted, and no
        // next task is started until pushTasks() is called again. Any other failure is only logged
        // and the run goes on.
        if (check && check->isLocked()) {
            retryTasks.append(check);
            s_startLog->trace("[FAIL] Account locked : %1", task->name());
            // AccountLocked is announced by a queued signal and so arrives after this function has
            // returned; the dialog is requested directly.
            Pelto::ApplicationState::setAccountLocked(true);
            showAccountLockedDialog(false);
            return;
        }
        s_startLog->warn("[FAIL] %1", task->name());
    }
    // Deletion is deferred to the event loop, so the task is disconnected first and cannot report
    // to the controller again in the meantime.
    task->disconnect(this);
    task->deleteLater();
    pushTasks();
}

void PNController::startupTasksCompleted()
{
    if (startupCompleted)
        return;
    // Set before the message boxes below: a modal box runs its own event loop, and a second call
    // arriving meanwhile must return at the test above.
    startupCompleted = true;

    pnMountPointModel::instance()->setMaintenance(false);
    // A run without a successful re-upload task would otherwise leave the tray in
    // maintenance for good.
    if (PNSystemTray *tray = trayInstance())
        tray->stoppedMaintenance();
    s_startLog->info("Completed Startup\n\n");

    PNSettings *settings = PNSettings::instance();
    if (settings->isSyncSetupCompleted()) {
        const QString location = settings->syncFolderLocation();
        Pelto::SyncDrive drive = Pelto::syncFolderDrive(location);
        // Asks until the drive is back or the user gives up. Retry is index 0 and looks at the
        // drive afresh; Close (1) and a box closed otherwise (-1) both quit, before
        // synchronisation is started.
        while (!drive.present) {
            Pelto::MessageBoxRequest box;
            box.icon = QMessageBox::Warning;
            box.title = startProfile()->productTitle();
            box.text = tr("The synchronization folder hard drive is not connected");
            box.informativeText =
                tr("%1 cannot continue unless the hard drive '%2' is reconnected").arg(startProfile()->productTitle(), drive.root);
            box.buttons = QStringList{tr("Retry"), tr("Close %1").arg(startProfile()->productName())};
            box.defaultButton = 0;
            if (ask(box) != 0) {
                aboutToQuitApplication();
                return;
            }
            drive = Pelto::syncFolderDrive(location);
        }

        // The drive is connected at this point, so a missing path means the folder itself is gone.
        if (!Pelto::isSyncPathPresent(location)) {
            Pelto::MessageBoxRequest box;
            box.icon = QMessageBox::Warning;
            box.title = startProfile()->productTitle();
            box.text = tr("The synchronization folder has been deleted");
            box.informativeText = tr("%1 needs to relink the folder to continue").arg(startProfile()->productTitle());
            box.buttons = QStringList{tr("Relink"), tr("Close %1").arg(startProfile()->productName())};
            box.defaultButton = 0;
            if (ask(box) == 0) {
                s_startLog->info("Starting sync relink");
                // Has to be stored before startSyncComponent() below, so that the request is in
                // the settings when synchronisation starts.
                settings->setShouldRelinkSync(true);
            } else {
                s_startLog->info("Quitting. Not relinking");
                aboutToQuitApplication();
                return;
            }
        }
    }

    // Also called when sync was not set up. A failure is only logged, so backup and the setup
    // steps below remain available.
    const Pelto::InitError sync = startSyncComponent();
    if (sync.failed)
        s_startLog->error("Unable to start due to sync error %1", sync.message);

    if (settings->isSetupCompleted()) {
        // A needed upgrade takes precedence, so a paused client shows the wizard and not the
        // paused notice.
        if (PSyncUpgradeWizard::isNeeded()) {
            s_startLog->trace("Starting upgrade");
            PSyncUpgradeWizard::showWizard();
        } else if (settings->isPaused()) {
            s_startLog->info("Starting paused");
            Pelto::ApplicationState::showTrayMessage(
                Pelto::TrayMessage(tr("%1 starting as paused").arg(startProfile()->productName()),
                                   tr("Synchronization will not continue until you resume %1").arg(startProfile()->productName())));
        }
        return;
    }

    // A setup that is already open is brought up again instead of starting a second one.
    if (isSetupRunning()) {
        showSetup();
    } else {
        startSetupComponent();
        if (PeltoSetup *setup = setupInstance())
            connect(setup, &PeltoSetup::completedSetup, this, &PNController::setupFinished, Qt::UniqueConnection);
    }
}

// Whatever result code setup reports, it is closed if still running and all backup folders are
// scanned, which gives the newly set-up client its first work.
void PNController::setupFinished(int)
{
    s_startLog->info("Setup completed... Starting");
    if (isSetupRunning())
        stopSetupComponent();
    pnMountPointModel::instance()->scanAllMountpoints();
}
