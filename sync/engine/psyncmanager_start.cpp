// Start, set-up and subscription: the Explorer link opened, the sync state created, the sync
// service started for a state, the notification manager started once the shares are known,
// and the decision taken on every subscription result.
#include "psyncmanager.h"

#include "blockindex.h"
#include "eventlog.h"
#include "pincompletecheckevent.h"

#include "pignorelist.h"
#include "ppathblacklist.h"
#include "psyncdatabase.h"
#include "psyncfolder.h"
#include "syncfilesystem.h"

#include "peventmaker.h"
#include "pinitialdownloadevent.h"
#include "plocalevents.h"
#include "psynceventqueue.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"

#include "plog.h"
#include "pnsettings.h"

#include <QFileInfo>

namespace PSync {

namespace {

auto *s_startLog = plog::logger("PSyncManager");


}

// May be called again and again: m_started is set only once a state exists and sync is not paused,
// so an earlier return leaves a later call free to try.
void PSyncManager::startRunning()
{
    s_startLog->trace("Sync start requested");
    if (m_started || !m_initialized || !m_db || m_stopping)
        return;
    // Asked again on every call up to the first real start.
    connect_shell_extension();
    if (!m_db->hasStates())
        return;
    if (m_paused)
        return;
    // Set before the set-up test, so while the start waits for set-up, further calls return at the
    // top and setupHasCompleted carries the start on.
    m_started = true;
    if (PNSettings::instance()->isSyncSetupCompleted()) {
        startSync(currentState());
        return;
    }
    deferStartUntilSetup();
}

// The stored connection keeps repeated calls from connecting twice, which would run
// setupHasCompleted twice for one signal. The queued type runs that slot from the event loop, not
// inside the emit.
void PSyncManager::deferStartUntilSetup()
{
    s_startLog->trace("SETUP - Completed - Defered start");
    if (!m_setupConnection)
        m_setupConnection = connect(PNSettings::instance(), &PNSettings::syncSetupCompleted, this,
                                    &PSyncManager::setupHasCompleted, Qt::QueuedConnection);
    emit setupCompleted();
}

void PSyncManager::setupSyncRequested(const QString &localRoot, const QString &remoteRoot)
{
    if (!m_db)
        return;
    PSyncState *existing = currentState();
    // A valid state is kept: the request is answered with setupCompleted and the two given roots
    // are ignored.
    if (existing && existing->isValid()) {
        emit setupCompleted();
        return;
    }
    const QString identifier = makeUniqueId(localRoot + remoteRoot);
    s_startLog->trace("SETUP - Sync setup requested for %3 == %1 >> %2", remoteRoot, localRoot, identifier);
    if (!QFileInfo::exists(localRoot) && makePathFor(QFileInfo(localRoot)))
        s_startLog->trace("SETUP - Created sync folder %1", localRoot);

    if (!m_db->insertState(PSyncState::create(identifier, localRoot, remoteRoot))) {
        s_startLog->error("SETUP - Error inserting state on setupSyncRequested");
        return;
    }
    PSyncState *state = currentState();
    if (!state) {
        s_startLog->error("SETUP - Error inserting state on setupSyncRequested");
        return;
    }
    s_startLog->trace("SETUP - Inserted state %1", state->localPath());

    PSyncFolder root(QFileInfo(state->localPath()), state->localPath(), state->remotePath(), state->identifier());
    root.setRemotePath(state->remotePath());

    setQueueContext(state->rootPaths());
    if (!m_queue->ensureFolder(root))
        s_startLog->error("SETUP - Error inserting root folder %1", root.localPath);
    else
        s_startLog->trace("SETUP - Inserted folder %1", root.localPath);

    PNSettings *settings = PNSettings::instance();
    // With the client set-up done but a relink still asked for, the start is deferred just as for
    // an unfinished set-up.
    if (settings->isSyncSetupCompleted() && !settings->shouldRelinkSync()) {
        s_startLog->trace("SETUP - Completed - Starting");
        startSync(state);
        return;
    }
    deferStartUntilSetup();
}

void PSyncManager::setupHasCompleted()
{
    disconnect(m_setupConnection);
    m_setupConnection = {};
    // While this is true, okFromPNote ignores subscription results and okFromPNoteDuringSetup
    // takes them. It has to be set before startSync begins the chain that starts the
    // notifications.
    m_setupPending = true;
    s_startLog->trace("Client setup completed. Starting sync service");
    BlockIndex::setRootPaths(currentRoots());
    startSync(currentState());
    const QString root = localRoot();
    if (!root.isEmpty() && QFileInfo::exists(root))
        post(m_accessor, "setPaths", Q_ARG(QStringList, QStringList{root}));
}

void PSyncManager::setQueueContext(const SyncRootPaths &roots)
{
    m_queue->setContext(m_db, m_requests, m_blackList, m_ignoreList, roots, m_shares);
    m_userName = roots.userName;
}

void PSyncManager::startSync(PSyncState *state)
{
    if (!state) {
        s_startLog->error("No sync state to start");
        return;
    }
    PeltoCommon::Owner owner;
    owner.SetUsername(m_userName);
    owner.SetDevice(PNSettings::instance()->devName());
    m_eventLog->setOwner(owner);

    // Must precede the UsernameChanged post, which sends the m_userName that this call takes from
    // the state's roots.
    setQueueContext(state->rootPaths());
    post(m_accessor, "UsernameChanged", Q_ARG(QString, m_userName));
    post(m_requests, "setBasePaths", Q_ARG(QString, state->localPath()), Q_ARG(QString, state->remotePath()));
    // Connected before getShares is posted, so the answer finds a listener; the handle prevents a
    // second connection if startSync runs again before it.
    if (!m_sharesConnection)
        m_sharesConnection =
            connect(m_requests, SIGNAL(gotShares(SharedFolderSet,bool)), this, SLOT(gotShares(SharedFolderSet,bool)));
    post(m_requests, "getShares");
}

// Once the shares are dealt with, it disconnects and starts the notifications. A failure reported
// by the server does not hold that back, whereas a failed loadShares returns early with the
// connection still in place and the notifications not started.
void PSyncManager::gotShares(SharedFolderSet shares, bool succeeded)
{
    if (succeeded) {
        if (!m_shares->loadShares()) {
            s_startLog->error("unable to load shares");
            return;
        }
        if (!m_shares->updateShares(shares))
            s_startLog->error("Unable to set remote shares and update state...");
    } else {
        s_startLog->error("unable to load shared folders from server :S might be out of sync...");
    }
    m_notificationsStarted = true;
    disconnect(m_sharesConnection);
    m_sharesConnection = {};
    BlockIndex::deferredStart();
    startNotifications();
}

void PSyncManager::subscribed_ok(Subscription subscription)
{
    okFromPNote(QStringLiteral("ALL"), subscription.lastUUID().toString());
}

void PSyncManager::subscribed_ok_during_setup(Subscription subscription)
{
    okFromPNoteDuringSetup(QStringLiteral("ALL"), subscription.lastUUID().toString());
}

// Handles subscription results outside set-up. With set-up pending or events queued it returns at
// once and leaves m_subscriptionConfirmed as it was; otherwise the root is watched and the
// reported UUID compared with the confirmed one.
void PSyncManager::okFromPNote(const QString &, const QString &uuidText)
{
    if (m_setupPending || !m_queue || m_queue->hasQueuedEvents())
        return;
    PSyncState *state = currentState();
    if (!state)
        return;
    startListening(state->localPath());

    const PeltoCommon::PUuid reported(uuidText);
    const PeltoCommon::PUuid current = state->confirmedUuid();
    // Worked out before m_confirmNeeded is cleared below, so a needed confirmation still reaches
    // the check event as false even when both UUIDs are equal.
    const bool upToDate = reported == current && !m_confirmNeeded;

    if (state->status() == SyncStateCreating) {
        s_startLog->trace("Started in creating state... Loading new initial download");
        queueEvent(m_seams.events->initialDownload(uuidText));
    } else if (upToDate) {
        s_startLog->trace("Updated : %1", current.toString());
    } else if (m_confirmNeeded) {
        s_startLog->trace("Adding LCE due to missing local events %1 -%2", current.toString(), reported.toString());
        m_confirmNeeded = false;
    } else if (reported.toTimestamp() <= current.toTimestamp()) {
        // A report no newer than the confirmed UUID lands here, yet upToDate is false, so the
        // check below is not skipped as already OK. Timestamps 65000 and 5000 give "Diff 60 sec".
        const QString diff = QStringLiteral("Diff %1 sec").arg((current.toTimestamp() - reported.toTimestamp()) / 1000);
        const QString both = QStringLiteral("Current %1 - %2  :: Reported %3 - %4")
                                 .arg(current.toString())
                                 .arg(current.toTimestamp())
                                 .arg(reported.toString())
                                 .arg(reported.toTimestamp());
        s_startLog->trace("Updated : %2 - %1", diff, both);
    } else {
        s_startLog->trace("Missing : %1", QStringLiteral("%1 > %2 - - - %3 > %4")
                                              .arg(reported.toTimestamp())
                                              .arg(current.toTimestamp())
                                              .arg(reported.toString(), current.toString()));
    }

    // A full account keeps the UUID and the flag in the pending fields instead of queuing the
    // check.
    if (isFullAccount(m_account)) {
        s_startLog->trace("Delaying sync while account is full");
        m_pendingUuid = reported;
        m_pendingUpToDate = upToDate;
    } else if (m_subscriptionConfirmed && upToDate) {
        s_startLog->trace("Already OK");
    } else {
        s_startLog->trace("Adding IC");
        queueEvent(new PIncompleteCheckEvent(reported.toQUuid(), upToDate));
    }
    // Set after the test above, so the first result queues a check even when up to date, and later
    // up-to-date ones are skipped.
    m_subscriptionConfirmed = true;
    BlockIndex::resumeAfterConnect();
}

void PSyncManager::okFromPNoteDuringSetup(const QString &, const QString &uuidText)
{
    if (!m_setupPending)
        return;
    // Cleared at once, so a repeated result does not queue a second initial download; okFromPNote
    // handles those that follow.
    m_setupPending = false;
    s_startLog->trace("SETUP - PNote OK with uuid %1", uuidText);
    s_startLog->trace("SETUP - Now get list of files from server");
    s_startLog->trace("SETUP - Requesting initial list of files");
    queueEvent(m_seams.events->initialDownload(uuidText));
    startListening(localRoot());
    emit setupCompleted();
}

void PSyncManager::shouldConfirm(Subscription subscription)
{
    s_startLog->trace("Starting confirm event as requested due to new last %1 != %2",
                      subscription.lastUUID().toString(), confirmedUuid().toString());
    // The event carries the UUID confirmed so far; the one from the subscription appears only in
    // the log.
    queueEvent(m_seams.events->confirm(confirmedUuid().toQUuid()));
}

void PSyncManager::startListening(const QString &localRoot)
{
    // okFromPNote calls this on each result it accepts, so the list keeps a root from reaching the
    // watcher twice.
    if (localRoot.isEmpty() || m_watchedPaths.contains(localRoot))
        return;
    m_watchedPaths.append(localRoot);
    post(m_watcher, "add_path", Q_ARG(QString, localRoot));
}

void PSyncManager::relinkCompleted(bool succeeded)
{
    // The sender is still inside its own signal, so its deletion is postponed; a direct call has
    // no sender.
    if (QObject *action = sender())
        action->deleteLater();
    if (!succeeded) {
        s_startLog->trace("RELINK FAILED");
        return;
    }
    PNSettings::instance()->setShouldRelinkSync(false);
    s_startLog->trace("RELINK COMPLETED ");
    QMetaObject::invokeMethod(this, "startRunning", Qt::QueuedConnection);
}

}
