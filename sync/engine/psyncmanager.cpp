// Construction, initialisation and threads; stop, pause and resume, account and capacity,
// credentials, the connection flag, reset and vanished drives, and the checksum look-up.
#include "psyncmanager.h"

#include "blockindex.h"
#include "casetwins.h"
#include "eventlog.h"
#include "pfilesystemwatcher.h"
#include "pshelllinkkeeper.h"
#include "psyncpftp.h"
#include "sharereplies.h"

#include "pignorelist.h"
#include "ppathblacklist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"

#include "peventmaker.h"
#include "plocalevents.h"
#include "psynceventqueue.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"
#include "pincompletecheckevent.h"

#include "applicationstate.h"
#include "notificationcenter.h"
#include "plog.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "requestidentity.h"
#include "wl_tovena.h"
#include "threads/threadpriority.h"

#include <QAtomicPointer>
#include <QFileInfo>
#include <QTimer>

namespace PSync {

namespace {

auto *s_managerLog = plog::logger("PSyncManager");

// The manager constructed last, or null. It is atomic because instance() may be called from other
// threads than the one that makes or ends the manager.
QAtomicPointer<PSyncManager> s_instance;

// The answer of a look-up made for another thread: shared, so that an answer after the
// caller stopped waiting lands in a record that still exists.
struct ChecksumAnswer
{
    // Written on the sync thread before done is released and read by the caller only after its
    // wait has succeeded, so the two never touch it at once.
    QString path;
    Pelto::StopLatch done;
};

}

// The working set of parts for a normal run. The constructor also draws on it for each part a
// caller left empty. The factories for requests and watcher return plain QObjects, which is why
// initialize connects to them by signal and slot name.
PSyncManager::Seams PSyncManager::defaultSeams()
{
    Seams seams;
    WhiteLabel *profile = wl_tovena::instance();
    seams.noteHost = PNote::HostInfo(profile->notificationHost(), profile->notificationPort(), true);
    seams.makeNotifications = [](const PNote::HostInfo &host, const PNote::Credentials &credentials, int options) {
        return makeNoteManagerLink(host, credentials, options);
    };
    seams.makeRequests = [](const QString &baseUrl) -> QObject * { return new PSyncPftp(baseUrl); };
    seams.makeWatcher = [](const QString &label) -> QObject * { return new PFSEvents::PFilesystemWatcher(label); };
    seams.blockHooks = BlockIndex::defaultHooks();
    seams.events = defaultEventMaker();
    return seams;
}

PSyncManager::PSyncManager(const QString &baseUrl, const QString &dataFolder, QObject *parent)
    : PSyncManager(baseUrl, dataFolder, defaultSeams(), parent)
{
}

PSyncManager::PSyncManager(const QString &baseUrl, const QString &dataFolder, Seams seams, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_dataFolder(dataFolder)
    , m_seams(std::move(seams))
{
    // Each part is checked separately, so a caller can replace one and keep the defaults for the
    // others.
    const Seams defaults = defaultSeams();
    if (!m_seams.makeNotifications)
        m_seams.makeNotifications = defaults.makeNotifications;
    if (!m_seams.makeRequests)
        m_seams.makeRequests = defaults.makeRequests;
    if (!m_seams.makeWatcher)
        m_seams.makeWatcher = defaults.makeWatcher;
    if (m_seams.noteHost.addr().isEmpty())
        m_seams.noteHost = defaults.noteHost;
    // The hooks are judged by nowSecs alone: a set without it is replaced as a whole, including
    // hooks that were filled in.
    if (!m_seams.blockHooks.nowSecs)
        m_seams.blockHooks = defaults.blockHooks;
    if (m_seams.shellPort <= 0)
        m_seams.shellPort = PShell::kLinkPort;
    if (!m_seams.events)
        m_seams.events = defaults.events;
    // The names the signals and slots carry, for queued connections made before initialize.
    qRegisterMetaType<PToken>("PToken");
    qRegisterMetaType<PNote::Subscription>("Subscription");
    qRegisterMetaType<PNote::Credentials>("Credentials");
    qRegisterMetaType<PNote::PNotification>("PNotification");
    qRegisterMetaType<Pelto::StopLatchPtr>("Pelto::StopLatchPtr");
    qRegisterMetaType<Pelto::InitError *>("Pelto::InitError*");
    // Stored last, so that a thread that gets the pointer from instance() sees the seams already
    // completed. A second manager takes the place of the first here.
    s_instance.storeRelease(this);
}

PSyncManager::~PSyncManager()
{
    // Cleared only while it still names this object. If a newer manager has registered itself
    // since, that one stays reachable.
    s_instance.testAndSetOrdered(this, nullptr);
    m_initializedFlag.storeRelease(0);
    // An index that existed before initialize belongs to someone else and is left alone.
    if (m_madeBlockIndex)
        BlockIndex::destroy();
    // The queue's events and watcher go before the parts they borrow.
    delete m_queue;
    delete m_shares;
    m_notes.reset();
    // Each worker object ends on its own thread, then its thread ends.
    for (QObject *worker : {static_cast<QObject *>(m_accessor), m_watcher, m_requests}) {
        if (!worker)
            continue;
        QThread *thread = worker->thread();
        if (thread && thread != QThread::currentThread() && thread->isRunning())
            QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
        else
            delete worker;
    }
    // A thread gets five seconds to finish. One that does not is logged and its object left
    // undeleted, because destroying a QThread that is still running aborts the program.
    for (QThread *thread : qAsConst(m_threads)) {
        thread->quit();
        if (!thread->wait(5000))
            s_managerLog->error("A sync worker thread did not end");
        else
            delete thread;
    }
    delete m_db;
}

PSyncManager *PSyncManager::instance()
{
    return s_instance.loadAcquire();
}

// May be called before or after initialize: the pointer is kept for the queue that initialize
// makes, and passed on at once when the queue exists.
void PSyncManager::setUploader(QObject *uploader)
{
    m_uploader = uploader;
    if (m_queue)
        m_queue->setUploader(uploader);
}

// Starts a thread and enters it in m_threads, the list by which the destructor ends and deletes
// the threads. The thread object has no parent, so that list is what owns it.
QThread *PSyncManager::startWorkerThread(const char *name)
{
    // Never stopped while the program runs: the thread lasts as long as the process.
    auto *thread = new QThread;
    thread->setObjectName(QString::fromLatin1(name));
    // An idle worker runs at the lowest normal priority: SCHED_IDLE would starve it.
    Platform::startThread(thread, m_seams.workerPriority);
    m_threads.append(thread);
    return thread;
}

// For an object already made on the calling thread. It must have no parent, since Qt refuses to
// move a child object. Where members held by value need the new thread as well, makeOnNewThread is
// the one to use.
void PSyncManager::moveToNewThread(QObject *object, const char *name)
{
    object->moveToThread(startWorkerThread(name));
}

// Runs the factory on a new thread and returns what it made. The caller is blocked meanwhile, so
// the factory must not wait for anything from the calling thread, or both would stand still.
QObject *PSyncManager::makeOnNewThread(const std::function<QObject *()> &make, const char *name)
{
    // Made where it lives: members that are not its children (a timer held by value) belong
    // to that thread too, which moving the finished object would not give them.
    QThread *thread = startWorkerThread(name);
    QThread *caller = QThread::currentThread();
    // A functor call runs on the thread of its context object. This empty object is moved over
    // only to serve as that context, as the real object does not exist yet.
    QObject anchor;
    anchor.moveToThread(thread);
    QObject *made = nullptr;
    // The anchor comes back before the call returns, so that it ends here.
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            made = make();
            // Only the thread an object lives on may move it away, so the anchor has to be sent
            // back from inside the worker's call.
            anchor.moveToThread(caller);
        },
        Qt::BlockingQueuedConnection);
    return made;
}

// Calls a slot by name through the target's event loop. True means the call was queued, not that
// it has run. A null target, an unknown slot name or arguments that do not match the slot give
// false and a log line. Argument types must be registered with Qt, because a queued call stores
// copies of them.
bool PSyncManager::post(QObject *target, const char *slot, QGenericArgument a, QGenericArgument b) const
{
    if (!target || !QMetaObject::invokeMethod(target, slot, Qt::QueuedConnection, a, b)) {
        s_managerLog->error("Could not call %1 on %2", QString::fromLatin1(slot),
                            target ? QString::fromLatin1(target->metaObject()->className()) : QStringLiteral("nothing"));
        return false;
    }
    return true;
}

// Null until initialize has made the database, so callers must check it. The three getters below
// do so and return an empty value instead.
PSyncState *PSyncManager::currentState() const
{
    return m_db ? m_db->currentState() : nullptr;
}

SyncRootPaths PSyncManager::currentRoots() const
{
    PSyncState *state = currentState();
    return state ? state->rootPaths() : SyncRootPaths();
}

QString PSyncManager::localRoot() const
{
    PSyncState *state = currentState();
    return state ? state->localPath() : QString();
}

PeltoCommon::PUuid PSyncManager::confirmedUuid() const
{
    PSyncState *state = currentState();
    return state ? state->confirmedUuid() : PeltoCommon::PUuid();
}

// Takes ownership of the event in either case: it goes to the queue, or is deleted when there is
// none, as before initialize or after a failed database open. Callers must not use the pointer
// afterwards.
void PSyncManager::queueEvent(PAbstractEvent *event)
{
    if (!m_queue) {
        delete event;
        return;
    }
    m_queue->addEvent(event);
}

// Builds the parts in order of need: database and state first, then the workers, then the queue
// and shares, and the block index last. A repeated call returns without emitting init_complete or
// touching the error. Two flags are kept: m_initialized is set at the start and stops a second
// run, while m_initializedFlag is set at the end and tells other threads that look-ups can be
// answered.
void PSyncManager::initialize(Pelto::InitError *error)
{
    if (m_initialized)
        return;
    m_initialized = true;

    PNSettings *settings = PNSettings::instance();
    m_userName = settings->uname();
    m_paused = Pelto::ApplicationState::isPaused();
    m_connected = false;
    m_confirmNeeded = false;
    m_verbose = syncVerboseLoggingEnabled();

    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        connect(state, &Pelto::ApplicationState::ApplicationPaused, this, &PSyncManager::ApplicationPaused);
        connect(state, &Pelto::ApplicationState::ApplicationResumed, this, &PSyncManager::ApplicationResumed);
        connect(state, &Pelto::ApplicationState::AccountInfoChanged, this, &PSyncManager::AccountInfoChanged);
        connect(state, &Pelto::ApplicationState::CapacityIncreased, this, &PSyncManager::CapacityIncreased);
    } else {
        s_managerLog->error("No application state to follow");
    }
    connect(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided, this,
            &PSyncManager::NewCredentialsProvided);

    m_db = new PDao::PSyncDatabase;
    // The folder has to be set before isOpen(), which opens the database if it is not open yet.
    m_db->setDataFolder(m_dataFolder);
    if (!m_db->isOpen()) {
        // Failure leaves the queue, the notifications and the workers unmade while m_initialized
        // stays true. This is why later methods test the pointers as well as the flag.
        // init_complete is emitted here too, so a listener has to look at the error to tell the
        // outcomes apart.
        if (error)
            *error = Pelto::InitError::failure(QStringLiteral("Invalid Database"));
        emit init_complete();
        return;
    }

    m_eventLog = new EventLog(this);
    connect(m_eventLog, &EventLog::shouldPush, this, &PSyncManager::attemptPushingLog);

    m_blackList = new PPathBlackList(this);
    m_ignoreList = new PIgnoreList(this);
    m_caseTwins = std::make_unique<CaseTwins>(m_db);

    registerSyncRequestTypes();
    qRegisterMetaType<PSync::BusyPath>("PSync::BusyPath");
    qRegisterMetaType<SharedFolderSet>("SharedFolderSet");
    qRegisterMetaType<PeltoCommon::PUuid>("PUuid");
    qRegisterMetaType<PShares>("PShares");
    qRegisterMetaType<PSync::SharedFolder>("PSync::SharedFolder");
    PFSEvents::registerFilesystemEventType();

    loadSyncState();

    m_requests = makeOnNewThread([this] { return m_seams.makeRequests(m_baseUrl); }, "sync requests");
    // The sender lives on another thread, so the connection is queued and shareCompleted runs on
    // the sync thread. Connections by name are checked only at run time: the type must be spelled
    // alike in the signal, the slot and these strings.
    connect(m_requests, SIGNAL(shareRequestFinished(PSync::PSyncShareRequest)), this,
            SLOT(shareCompleted(PSync::PSyncShareRequest)));
    post(m_requests, "initialize");

    // Starts with empty credentials. Real ones come on demand: authenticationRequired leads to
    // update_credentials, the token arrives in receiveToken, and updated_credentials hands it back
    // to the link.
    m_notes = m_seams.makeNotifications(m_seams.noteHost, PNote::Credentials(QString(), QString()), kNoteLogOptions);
    m_notes->setUserAgentData(QString::fromUtf8(RequestIdentity::current().userAgent()));
    connect(m_notes.get(), &NotificationLink::started, this, &PSyncManager::subscribed_ok);
    connect(m_notes.get(), &NotificationLink::started, this, &PSyncManager::subscribed_ok_during_setup);
    connect(m_notes.get(), &NotificationLink::possibleMissingEvents, this, &PSyncManager::shouldConfirm);
    connect(m_notes.get(), &NotificationLink::pathEvent, this, &PSyncManager::gotRemotePathEvent);
    connect(m_notes.get(), &NotificationLink::metaEvent, this, &PSyncManager::gotMetaEvent);
    connect(m_notes.get(), &NotificationLink::authenticationRequired, this, &PSyncManager::update_credentials);
    connect(this, &PSyncManager::updated_credentials, m_notes.get(), &NotificationLink::authenticationProvided);
    connect(m_notes.get(), &NotificationLink::connected, this, &PSyncManager::pnote_connected_slot);
    connect(m_notes.get(), &NotificationLink::disconnected, this, &PSyncManager::pnote_diconnnected_slot);
    connect(m_notes.get(), &NotificationLink::paused, this, &PSyncManager::notificationsPaused);

    m_watcher = makeOnNewThread([this] { return m_seams.makeWatcher(m_dataFolder); }, "sync watcher");
    connect(m_watcher, SIGNAL(new_event(PFSEvents::PFilesystemEvent)), this,
            SLOT(gotLocalEvent(PFSEvents::PFilesystemEvent)));
    connect(m_watcher, SIGNAL(root_dismounted(QString)), this, SLOT(filesystemDisappeared(QString)));
    connect(m_watcher, SIGNAL(root_remounted(QString)), this, SLOT(filesystemReappeared(QString)));
    // Changes the system dropped: the local state is confirmed again.
    connect(m_watcher, SIGNAL(fullscanplease()), this, SLOT(fullScanRequested()));
    // Queued to the watcher before the delayed init below, so a reset takes effect ahead of it.
    if (!settings->isSyncSetupCompleted() || settings->shouldRelinkSync())
        post(m_watcher, "Reset");
    QPointer<QObject> watcher = m_watcher;
    // With the watcher as context the lambda runs on the watcher's thread, and the guarded pointer
    // covers a watcher deleted before the delay is over.
    QTimer::singleShot(m_seams.watcherInitDelayMs, m_watcher, [watcher] {
        if (watcher)
            QMetaObject::invokeMethod(watcher, "init");
    });

    // The link thread reads no settings: the language and the logging flag go with the
    // context and follow later as queued calls.
    PShellAPI::ShellLinkContext link = m_seams.shellLink;
    if (!link.settings)
        link.settings = settings;
    // Made on this thread and moved afterwards, unlike the other two workers, because its
    // constructor reads the settings store, which the link thread must not do.
    m_accessor = new PShellAPI::PShellAccessor(m_userName, link);
    moveToNewThread(m_accessor, "shell link");
    connect(m_accessor, &PShellAPI::PShellAccessor::GotExcludeCommand, this, &PSyncManager::GotExcludeCommand);
    connect(m_accessor, &PShellAPI::PShellAccessor::GotShareCommand, this, &PSyncManager::SharePathsRequest);
    connect(m_accessor, &PShellAPI::PShellAccessor::GotViewOnlineCommand, this, &PSyncManager::ViewOnlineRequest);
    // The keeper answers connected_identifier() and disconnected_identifier(): the roots and
    // shares on a connection, a new attempt a second after a disconnect.
    PShellLinkKeeper::Sources sources;
    // Functions rather than values, so that the keeper gets the root and shares as they are when
    // it asks. The share manager is made further down, hence the null check in the second one.
    sources.localRoot = [this] { return localRoot(); };
    sources.shares = [this] { return shellShares(m_shares ? m_shares->shares() : SharedFolderSet()); };
    m_keeper = new PShellLinkKeeper(m_accessor, sources, m_seams.shellPort, m_seams.shellReconnectMs, this);

    // What follows a finished event is decided in eventCompleted.
    m_queue = new PSyncEventQueue;
    m_queue->setShellAccessor(m_accessor);
    m_queue->setEventMaker(m_seams.events);
    m_queue->setUploader(m_uploader);
    // Queued although both ends may share a thread: eventCompleted then runs from the event loop
    // and not inside the queue's own emit, where it could change the queue in mid-step.
    connect(m_queue, &PSyncEventQueue::eventFinished, this, &PSyncManager::eventCompleted, Qt::QueuedConnection);
    connect(m_queue, &PSyncEventQueue::working, this, &PSyncManager::setWorking, Qt::QueuedConnection);

    m_shares = new SharedFolderManager;
    if (m_seams.shareHooks)
        m_shares->setHooks(*m_seams.shareHooks);
    connect(m_shares, &SharedFolderManager::DelayedEvent, this, &PSyncManager::gotLocalEvent);
    connect(m_shares, &SharedFolderManager::SharesUpdated, this, [this](const SharedFolderSet &set) {
        post(m_accessor, "SharesUpdated", Q_ARG(PShellAPI::ShellShareList, shellShares(set)));
    });

    // An index that could not read its rows is kept (empty, the index logged why) all the
    // same: it is this controller's to end.
    const bool hadBlockIndex = BlockIndex::instance() != nullptr;
    BlockIndex::initialize(m_db, m_seams.blockHooks);
    m_madeBlockIndex = !hadBlockIndex && BlockIndex::instance() != nullptr;
    if (settings->isSyncSetupCompleted())
        BlockIndex::setRootPaths(currentRoots());
    if (BlockIndex *blocks = BlockIndex::instance()) {
        connect(blocks, &BlockIndex::TryBlockedUpload, this, &PSyncManager::TryBlockedUpload);
        connect(blocks, &BlockIndex::TryBlockedDownload, this, &PSyncManager::TryBlockedDownload);
    }

    // The release store pairs with the acquire load in checksumFor, so a thread that sees 1 also
    // sees the finished database pointer. It precedes init_complete, so that listeners can already
    // look up checksums.
    m_initializedFlag.storeRelease(1);
    emit init_complete();
}

// A failed load is only traced and initialize goes on.
bool PSyncManager::loadSyncState()
{
    if (m_db->loadState(true))
        return true;
    s_managerLog->trace("Error loading sync state");
    return false;
}

// Ends the work and releases the latch in one of three ways: at once when nothing was built, here
// after closing the database when the queue is idle, or later when an event is still running. Only
// the first call counts.
void PSyncManager::stop(Pelto::StopLatchPtr latch)
{
    if (m_stopping)
        return;
    m_stopping = true;
    if (!m_initialized || !m_queue) {
        // Nothing was built (or the database did not open): nothing runs.
        if (latch)
            latch->release();
        return;
    }
    post(m_watcher, "remove_path", Q_ARG(QString, localRoot()));
    m_notes->stop();
    // Read before stop() is called. A true result from stop() then overrides it, and the method
    // finishes here instead of waiting for a completion.
    bool running = m_queue->isRunning();
    if (m_queue->stop())
        running = false;
    m_stopLatch = latch;
    if (running) {
        // The latch is released when the running event reports its completion.
        post(m_requests, "stop");
        return;
    }
    if (m_stopLatch) {
        // Closed before the release, so that whoever waits on the latch finds the database closed.
        // The exchange empties the member first, which keeps the same latch from being released
        // again.
        m_db->close();
        std::exchange(m_stopLatch, {})->release();
    }
}

void PSyncManager::ApplicationPaused()
{
    if (!m_initialized)
        return;
    m_paused = true;
    // Queued events count as well as a running one: in both cases work was cut short, and
    // m_confirmNeeded records that.
    if (m_queue && (m_queue->isRunning() || m_queue->hasQueuedEvents())) {
        m_confirmNeeded = true;
        m_queue->stop();
    }
    BlockIndex::stopTimer();
    // Withdraws a start still waiting for an earlier pause to end. In the sequence pause, resume,
    // pause, the resume may have set this flag, and the second pause must win.
    m_startAfterPause = false;
    if (m_notes)
        m_notes->pause();
}

void PSyncManager::ApplicationResumed()
{
    if (!m_initialized)
        return;
    m_paused = false;
    if (!m_started && !isFullAccount(m_account))
        startRunning();
    if (!m_notes)
        return;
    // Notifications that ran before are started again. If they never did, the shares are asked for
    // first.
    if (m_notificationsStarted)
        startNotifications();
    else
        post(m_requests, "getShares");
}

// Starts the notification link, or puts the start off when a pause is still under way. Any other
// failure is logged and not retried here.
void PSyncManager::startNotifications()
{
    m_startAfterPause = false;
    const PNote::Error error = m_notes->start();
    if (error.code() == PNote::AlreadyPausingError) {
        // A pause asked just before is still on its way to the manager's worker; the start
        // follows its end (notificationsPaused).
        s_managerLog->trace("Starting PNote once its pause is done");
        m_startAfterPause = true;
    } else if (error.code() != PNote::NoError) {
        s_managerLog->error("Unable to start PNote %1", error.errorString());
    }
}

// The second half of a start that was put off: after a quick pause and resume, start() reports
// AlreadyPausingError, the flag is set, and the end of the pause leads here.
void PSyncManager::notificationsPaused()
{
    if (!m_startAfterPause)
        return;
    // Cleared before the check below, so a start that is no longer wanted is dropped and not kept
    // for a later pause.
    m_startAfterPause = false;
    if (!m_paused && !m_stopping && m_notes)
        startNotifications();
}

// Resumes sync only when a valid account goes from full to not full. Full to full and not full to
// not full stop at the equality test, and not full to full stops at the last one. Before the
// subscription is confirmed the record is just stored.
void PSyncManager::AccountInfoChanged(Pelto::AccountInfo info)
{
    if (!m_initialized || !m_subscriptionConfirmed) {
        m_account = info;
        return;
    }
    // Taken before m_account is overwritten, as the old record is needed for the comparison.
    const bool wasFull = isFullAccount(m_account);
    const bool isFull = isFullAccount(info);
    m_account = info;
    if (!info.isValid() || wasFull == isFull || isFull)
        return;
    BlockIndex::clearCapacityBlocks();
    // An update that was held back continues from its own pending id, which is then cleared so
    // that it is used once. Without one, the confirmation starts from the last confirmed id.
    if (m_pendingUpToDate) {
        s_managerLog->trace("Account updated. Resuming sync from init");
        queueEvent(new PIncompleteCheckEvent(m_pendingUuid.toQUuid(), false));
        m_pendingUpToDate = false;
        m_pendingUuid = PeltoCommon::PUuid();
    } else {
        s_managerLog->trace("Account updated. Resuming sync from pause");
        queueEvent(m_seams.events->confirm(confirmedUuid().toQUuid()));
    }
}

// Queues a confirmation only if uploads were blocked for lack of space, so the signal costs
// nothing otherwise.
void PSyncManager::CapacityIncreased()
{
    if (!m_initialized || !BlockIndex::hasCapacityBlocks())
        return;
    s_managerLog->trace("Account updated. Resuming blocked uploads");
    BlockIndex::clearCapacityBlocks();
    queueEvent(m_seams.events->confirm(confirmedUuid().toQUuid()));
}

void PSyncManager::update_credentials(Credentials *)
{
    // The record is not filled here: the token comes later, through receiveToken.
    PTokenStore::invalidateToken(PToken());
    PTokenStore::requestTokenAsync(this);
}

// Passes the token to the notification link through the connection made in initialize.
void PSyncManager::receiveToken(PToken token)
{
    emit updated_credentials(PNote::Credentials(token.username(), token.authToken()));
}

// The arguments are not used: the signal only ends a wait for credentials. The flag is cleared
// first, so further signals do nothing until sync waits again.
void PSyncManager::NewCredentialsProvided(const QString &, const QString &)
{
    if (!m_waitingForCredentials)
        return;
    m_waitingForCredentials = false;
    s_managerLog->trace("New credentials provided. Resuming work");
    if (m_queue)
        m_queue->clearAndConfirm(confirmedUuid().toQUuid());
}

// The log line appears only on a change, but the application state is told on every call. The
// disconnected slot works the same way.
void PSyncManager::pnote_connected_slot()
{
    if (!m_connected)
        s_managerLog->info("Connected!");
    m_connected = true;
    Pelto::ApplicationState::setNetConnected(true);
}

void PSyncManager::pnote_diconnnected_slot()
{
    if (m_connected)
        s_managerLog->info("Disconnected!");
    m_connected = false;
    Pelto::ApplicationState::setNetConnected(false);
}

void PSyncManager::ResetSync()
{
    if (!m_db) {
        s_managerLog->error("Unable to reset the database as it has not been loaded yet");
        return;
    }
    m_db->resetState();
}

void PSyncManager::filesystemDisappeared(const QString &root)
{
    s_managerLog->warn("File system disappeared for path %1", root);
}

void PSyncManager::filesystemReappeared(const QString &root)
{
    if (BlockIndex::hasMissingRootBlocks()) {
        BlockIndex::refreshState();
        s_managerLog->warn("File system is back for path %1. Will fix %2 blocks", root,
                           BlockIndex::countMissingRootBlocks());
    } else {
        s_managerLog->trace("File system is back");
    }
}

// Without a state there is no confirmed id to confirm against, so the request is dropped.
void PSyncManager::fullScanRequested()
{
    if (!m_queue || !currentState())
        return;
    s_managerLog->warn("Local changes were lost. Confirming the local state");
    queueEvent(m_seams.events->localConfirm(confirmedUuid().toQUuid()));
}

// May be called from any thread. On the sync thread the database is asked directly, since posting
// to itself and then waiting would block the very loop that should answer. An empty result can
// mean no match, a closed database, a call before initialize or no answer in time, and the caller
// cannot tell these apart.
QString PSyncManager::checksumFor(const QString &checksum) const
{
    if (!m_initializedFlag.loadAcquire()) {
        s_managerLog->error("has_checksum called before init. FAIL");
        return QString();
    }
    // A closed database stays closed: isOpen() would open it again.
    if (QThread::currentThread() == thread())
        return m_db && m_db->database().isOpen() ? m_db->getLocalPathByChecksum(checksum) : QString();

    // The sync database belongs to the sync thread: the look-up runs there.
    auto answer = std::make_shared<ChecksumAnswer>();
    const PSyncManager *self = this;
    // The manager is the context object, so a call still queued when it is destroyed is discarded
    // and the caller's wait simply runs out.
    const bool posted = QMetaObject::invokeMethod(
        const_cast<PSyncManager *>(this),
        [self, answer, checksum] {
            // Checked when the look-up runs, not when it is posted, as stop may close the database
            // in between.
            if (self->m_db && self->m_db->database().isOpen())
                answer->path = self->m_db->getLocalPathByChecksum(checksum);
            // Released even when nothing was looked up, so the caller does not sit out the full
            // wait for an empty answer.
            answer->done.release();
        },
        Qt::QueuedConnection);
    // The wait is bounded by kChecksumWaitMs, so a busy sync thread delays the caller only that
    // long.
    if (!posted || !answer->done.wait(kChecksumWaitMs)) {
        s_managerLog->warn("No answer for the checksum look-up %1", checksum);
        return QString();
    }
    return answer->path;
}

}
