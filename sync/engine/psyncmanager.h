// The sync controller: one per process, living on the sync thread. Its initialisation builds
// the sync engine's components and wires them; afterwards it subscribes to the server's change
// stream, turns remote notifications and local changes into sync events, decides what follows
// each finished event and carries out the Explorer link's and the tray's commands.
//
//   initialize: sync database -> event log -> black list, ignore list -> request client
//     (request thread) -> notification manager (sync thread, not started) -> folder watcher
//     (watcher thread, init() 100 ms later) -> shell accessor (shell link thread) -> event
//     queue -> shared-folder manager -> blocked index
//   startRunning -> Explorer link opened -> startSync (owner, queue context, base paths,
//     share listing) -> gotShares -> notification manager started -> started(Subscription)
//     -> nothing, an initial download, or an incomplete check followed by a confirm
//
// Everything it makes lives on the sync thread except three objects, each on a thread of its
// own at idle priority: the request client, the folder watcher and the shell accessor, reached
// only by queued calls of their slots by name and by signals. Nothing takes a lock; the one
// call from other threads is checksumFor, which hands its look-up to the sync thread.
//
// The slots are split by concern: psyncmanager.cpp (initialisation, threads, stop, state),
// psyncmanager_start.cpp, psyncmanager_remote.cpp, psyncmanager_local.cpp,
// psyncmanager_completion.cpp, psyncmanager_commands.cpp, psyncmanager_meta.cpp and
// psyncmanager_notes.cpp (the notification manager behind NotificationLink).
#pragma once

#include "blockindex.h"
#include "pfilesystemevent.h"
#include "pshellaccessor.h"
#include "pshelllinkkeeper.h"
#include "psyncrequests.h"
#include "sharedfolder.h"
#include "sharedfoldermanager.h"
#include "syncmanagertypes.h"

#include "accountinfo.h"
#include "initerror.h"
#include "pcommon/puuid.h"
#include "ptoken.h"
#include "stoplatch.h"

#include "credentials.h"
#include "error.h"
#include "hostinfo.h"
#include "intervals.h"
#include "pnotification.h"
#include "subscription.h"

#include <QAtomicInt>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace PDao {
class PSyncDatabase;
}

namespace PSync {

// The notification library's records under the names its signals and every connection use.
using Subscription = PNote::Subscription;
using Credentials = PNote::Credentials;
using PNotification = PNote::PNotification;

class CaseTwins;
class EventLog;
class PAbstractEvent;
class PDownloadEvent;
class PEventMaker;
class PIgnoreList;
class PPathBlackList;
class PSyncEventQueue;
class PShellLinkKeeper;
class PUploadEvent;

// The controller's side of the notification client: start, stop and pause, the credentials
// answer, and the manager's signals under their own names. The program's is the library's
// PNote::PNoteManager (makeNoteManagerLink); tests put a fake in its place. Lives on the sync
// thread, owned by the controller.
class NotificationLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setUserAgentData(const QString &userAgent) = 0;
    virtual PNote::Error start() = 0;
    virtual PNote::Error stop() = 0;
    virtual PNote::Error pause() = 0;

public slots:
    virtual void authenticationProvided(PNote::Credentials credentials) = 0;

signals:
    void started(Subscription subscription);
    void possibleMissingEvents(Subscription subscription);
    void pathEvent(PNotification notification);
    void metaEvent(PNotification notification);
    void authenticationRequired(Credentials *credentials);
    void connected();
    void disconnected();
    // A pause has taken effect (a start asked while it was on its way is refused).
    void paused();
};

// The notification library's manager behind the link; `intervals` only when given.
std::unique_ptr<NotificationLink> makeNoteManagerLink(const PNote::HostInfo &host, const PNote::Credentials &credentials,
                                                      int logOptions,
                                                      const std::optional<PNote::Intervals> &intervals = {});

class PSyncManager : public QObject
{
    Q_OBJECT

public:
    // The log options the notification manager is made with.
    static constexpr int kNoteLogOptions = 32;
    // The watcher's init() follows its creation by this long.
    static constexpr int kWatcherInitDelayMs = 100;
    // The Explorer link is asked again this long after a disconnect.
    static constexpr int kShellReconnectMs = PSync::kShellReconnectMs;
    // A failed confirm event is relaunched at most this many times in a row.
    static constexpr int kConfirmRelaunchLimit = 10;
    // How long a look-up from another thread waits for the sync thread.
    static constexpr int kChecksumWaitMs = 5000;

    // What the controller makes and where it connects; the program's by default, tests put
    // fakes and short intervals in.
    struct Seams
    {
        // The notification server: the white-label profile's host and port, TLS on.
        PNote::HostInfo noteHost;
        std::function<std::unique_ptr<NotificationLink>(const PNote::HostInfo &, const PNote::Credentials &, int)>
            makeNotifications;
        // The request client (a PSyncPftp by default) and the folder watcher (a
        // PFilesystemWatcher): reached only by queued calls by name and by their signals.
        std::function<QObject *(const QString &baseUrl)> makeRequests;
        std::function<QObject *(const QString &label)> makeWatcher;
        PShellAPI::ShellLinkContext shellLink;
        int shellPort = 0; // 0: the link's own port
        int watcherInitDelayMs = kWatcherInitDelayMs;
        int shellReconnectMs = kShellReconnectMs;
        BlockIndex::Hooks blockHooks;
        std::optional<SharedFolderManager::Hooks> shareHooks;
        QThread::Priority workerPriority = QThread::IdlePriority;
        // What makes the events of local and remote changes and the confirmations; the
        // program's own by default, tests give recording events.
        std::shared_ptr<const PEventMaker> events;
    };
    static Seams defaultSeams();

    PSyncManager(const QString &baseUrl, const QString &dataFolder, QObject *parent = nullptr);
    PSyncManager(const QString &baseUrl, const QString &dataFolder, Seams seams, QObject *parent = nullptr);
    // The program never destroys its controller; tests do: the worker objects end on their
    // threads, the threads end, and the blocked index made here goes.
    ~PSyncManager() override;

    // The last controller made (null before the first).
    static PSyncManager *instance();

    // The upload component's uploader, which the upload events hand their files to; set
    // before initialize (it lives on another thread and is reached by name).
    void setUploader(QObject *uploader);

    // Any thread: the local path of a fully synchronised file with that checksum, empty when
    // none (or before initialisation). From another thread the look-up runs on the sync
    // thread, waited for at most kChecksumWaitMs.
    QString checksumFor(const QString &checksum) const;

    // The parts, for the component functions and tests; on the sync thread only.
    PDao::PSyncDatabase *database() const { return m_db; }
    PSyncEventQueue *eventQueue() const { return m_queue; }
    QObject *requestClient() const { return m_requests; }
    QObject *folderWatcher() const { return m_watcher; }
    PShellAPI::PShellAccessor *shellAccessor() const { return m_accessor; }
    SharedFolderManager *sharedFolders() const { return m_shares; }
    PIgnoreList *ignoreList() const { return m_ignoreList; }
    PPathBlackList *blackList() const { return m_blackList; }
    EventLog *eventLog() const { return m_eventLog; }
    NotificationLink *notifications() const { return m_notes.get(); }

    bool isInitialized() const { return m_initialized; }
    bool isStarted() const { return m_started; }
    bool isStopping() const { return m_stopping; }
    bool isPaused() const { return m_paused; }
    bool isConnected() const { return m_connected; }
    bool confirmNeeded() const { return m_confirmNeeded; }
    bool isWaitingForCredentials() const { return m_waitingForCredentials; }
    bool localChangeDuringConfirm() const { return m_localChangeDuringConfirm; }
    bool isSetupPending() const { return m_setupPending; }
    bool isSubscriptionConfirmed() const { return m_subscriptionConfirmed; }
    bool notificationsStarted() const { return m_notificationsStarted; }
    int confirmFailures() const { return m_confirmFailures; }
    bool pendingUpToDate() const { return m_pendingUpToDate; }
    PeltoCommon::PUuid pendingUuid() const { return m_pendingUuid; }
    PeltoCommon::PUuid lastRemoteUuid() const { return m_lastRemoteUuid; }
    QStringList watchedPaths() const { return m_watchedPaths; }
    QString userName() const { return m_userName; }
    Pelto::AccountInfo account() const { return m_account; }

signals:
    void setupCompleted();
    void SyncError(PError::Error error);
    void init_complete();
    void updated_credentials(Credentials credentials);

public slots:
    void setWorking(bool working);
    void receiveToken(PToken token);
    void update_credentials(Credentials *credentials);
    void SharePathsRequest(const QStringList &paths);
    void ViewOnlineRequest(const QStringList &paths);
    void GotViewSharesCommand();
    void GotViewShareCommand(PSync::SharedFolder share);
    void ResetSync();
    void setupHasCompleted();
    void initialize(Pelto::InitError *error);
    void stop(Pelto::StopLatchPtr latch);
    void startRunning();
    void setupSyncRequested(const QString &localRoot, const QString &remoteRoot);
    void shouldConfirm(Subscription subscription);
    void NewCredentialsProvided(const QString &user, const QString &password);
    void TryBlockedUpload(PSync::PUploadEvent *event);
    void TryBlockedDownload(PSync::PDownloadEvent *event);
    void shareCompleted(PSync::PSyncShareRequest request);
    void gotShares(SharedFolderSet shares, bool succeeded);
    void relinkCompleted(bool succeeded);
    void okFromPNoteDuringSetup(const QString &path, const QString &uuidText);
    void okFromPNote(const QString &path, const QString &uuidText);
    void subscribed_ok(Subscription subscription);
    void subscribed_ok_during_setup(Subscription subscription);
    void pnote_diconnnected_slot();
    void pnote_connected_slot();
    void gotRemotePathEvent(PNotification notification);
    void gotLocalEvent(PFSEvents::PFilesystemEvent change);
    void gotMetaEvent(PNotification notification);
    void filesystemDisappeared(const QString &root);
    void filesystemReappeared(const QString &root);
    void eventCompleted(PSync::PAbstractEvent *event);
    void startListening(const QString &localRoot);
    void shell_disconnected();
    void shell_connected();
    void connect_shell_extension();
    void GotExcludeCommand(const QStringList &paths);
    void attemptPushingLog();
    void ApplicationPaused();
    void ApplicationResumed();
    void AccountInfoChanged(Pelto::AccountInfo info);
    void CapacityIncreased();
    // The folder watcher lost changes: the local state is confirmed again.
    void fullScanRequested();
    // The notification manager's pause took effect: a start refused meanwhile goes now.
    void notificationsPaused();

private:
    // psyncmanager.cpp
    QThread *startWorkerThread(const char *name);
    void moveToNewThread(QObject *object, const char *name);
    // The object made by `make` on a new worker thread.
    QObject *makeOnNewThread(const std::function<QObject *()> &make, const char *name);
    bool loadSyncState();
    // Starts the notification manager; a start that meets a pause still on its way is made
    // again once the manager reports it paused.
    void startNotifications();
    // Full only for a record received from the service: an empty record (capacity and
    // usage 0) is not taken for a full account.
    static bool isFullAccount(const Pelto::AccountInfo &info) { return info.isValid() && info.isFull(); }
    // Queues the slot on a worker object by name; false (logged) when it was not posted.
    bool post(QObject *target, const char *slot, QGenericArgument a = QGenericArgument(),
              QGenericArgument b = QGenericArgument()) const;
    PSyncState *currentState() const;
    SyncRootPaths currentRoots() const;
    QString localRoot() const;
    PeltoCommon::PUuid confirmedUuid() const;
    void queueEvent(PAbstractEvent *event);
    // A blocked-entry retry is queued while the queue is free; otherwise the index retries later.
    void tryBlockedEvent(PAbstractEvent *event, const QString &attempting, const QString &delaying);

    // psyncmanager_start.cpp
    void startSync(PSyncState *state);
    void setQueueContext(const SyncRootPaths &roots);
    void deferStartUntilSetup();

    // psyncmanager_remote.cpp
    // False for a null uuid or the one before (the path and meta events share the position).
    bool takeRemoteUuid(const PeltoCommon::PUuid &uuid);
    void addShareInfo(PNotification &notification) const;
    bool isUnsupportedRemoteName(const PNotification &notification);
    bool isOwnRemoteChange(const PNotification &notification, PeltoCommon::PUuid &confirmUuid);
    void confirmOnly(const PeltoCommon::PUuid &confirmUuid);
    void dispatchRemote(const PNotification &notification);
    // Inside the sync folder: the remote root itself or below it.
    bool isInRemoteScope(const QString &remotePath) const;

    // psyncmanager_local.cpp
    bool isIgnoredLocalEvent(const PFSEvents::PFilesystemEvent &change);
    // The change becomes an event, or joins a running or queued one.
    void queueLocalChange(const PFSEvents::PFilesystemEvent &change);
    // Keeps case twins out of sync (CaseTwins): true when the change is consumed here; a
    // rename onto a twin's name becomes the delete of its old path. *heldGone: a path that
    // left, whose kept-out twin may follow it.
    bool handleCaseTwins(PFSEvents::PFilesystemEvent &change, QString *heldGone);
    void keepOutCaseTwin(const QString &path, const QString &held);
    void releaseCaseTwinOf(const QString &goneHeld);
    // The file, or the folder with everything below it, as added.
    void addLocalTree(const QString &path);
    PAbstractEvent *createLocalEvent(const PFSEvents::PFilesystemEvent &change) const;

    // psyncmanager_completion.cpp
    void eventSucceeded(PAbstractEvent *event);
    void eventFailed(PAbstractEvent *event);
    void relaunchConfirm();
    void failureTail();
    bool storeState(PSyncState *state);

    // psyncmanager_commands.cpp
    // The command's first path with "/" separators, or empty (logged) when it does not lie
    // strictly below the sync root.
    QString commandPath(const QStringList &paths, const char *command) const;
    QString toRemote(const QString &localPath) const;

    // psyncmanager_meta.cpp
    void metaUnshare(const PNotification &notification, const QString &path);
    void metaInitShare(const PNotification &notification, const QString &path);
    void metaUserLeft(const PNotification &notification, const QString &path);
    void metaUserAdded(const PNotification &notification, const QString &path);
    void metaUserRemoved(const PNotification &notification, const QString &path);
    // This user's membership ends: the share is forgotten (logged when that fails).
    bool leaveShare(const QString &path);
    QString shareLocalPath(const QString &remotePath) const;

    // Members in the order the controller's design names them.
    bool m_verbose = false;
    QAtomicInt m_initializedFlag; // m_initialized for other threads
    bool m_initialized = false;
    bool m_started = false;
    QString m_baseUrl;
    QString m_userName;
    QString m_dataFolder;
    PDao::PSyncDatabase *m_db = nullptr;
    QObject *m_requests = nullptr;
    QObject *m_watcher = nullptr;
    PShellAPI::PShellAccessor *m_accessor = nullptr;
    PSyncEventQueue *m_queue = nullptr;
    QStringList m_watchedPaths;
    PPathBlackList *m_blackList = nullptr;
    EventLog *m_eventLog = nullptr;
    PIgnoreList *m_ignoreList = nullptr;
    std::unique_ptr<CaseTwins> m_caseTwins;
    bool m_setupPending = false;
    bool m_localChangeDuringConfirm = false;
    bool m_paused = false;
    bool m_connected = false;
    bool m_pendingUpToDate = false;
    PeltoCommon::PUuid m_pendingUuid;
    Pelto::AccountInfo m_account;
    bool m_confirmNeeded = false;
    SharedFolderManager *m_shares = nullptr;
    int m_confirmFailures = 0;
    bool m_waitingForCredentials = false;
    bool m_subscriptionConfirmed = false;
    std::unique_ptr<NotificationLink> m_notes;
    QPointer<QObject> m_uploader;
    bool m_working = false;
    bool m_notificationsStarted = false;
    bool m_startAfterPause = false;
    bool m_stopping = false;
    Pelto::StopLatchPtr m_stopLatch;
    PeltoCommon::PUuid m_lastRemoteUuid;

    Seams m_seams;
    PShellLinkKeeper *m_keeper = nullptr;
    QList<QThread *> m_threads;
    bool m_madeBlockIndex = false;
    QMetaObject::Connection m_setupConnection;
    QMetaObject::Connection m_sharesConnection;
};

// The link's form of a share set, ordered by local path.
PShellAPI::ShellShareList shellShares(const SharedFolderSet &shares);

// A sync event's uuid as the server's identifier; null stays null.
inline PeltoCommon::PUuid fromEventUuid(const QUuid &uuid)
{
    return PeltoCommon::PUuid::fromQUuid(uuid);
}

// The local folder, ending in "/", of a remote file: the local root, then what lies between
// the remote root and the file's name (/u/Sync/a/b/f.txt under /u/Sync to C:/S gives C:/S/a/b/).
QString localFolderForRemoteFile(const QString &remotePath, const QString &remoteRoot, const QString &localRoot,
                                 const QString &fileName);

}
