// Event completion: the confirmed position moves on, the next event starts, failures are
// blocked, re-queued as restores, relaunched as confirmations or parked until credentials
// arrive; the blocked index's retries, the activity summary and the synching flag.
#include "psyncmanager.h"

#include "blockindex.h"
#include "casetwins.h"
#include "eventlog.h"

#include "blockedentry.h"
#include "pignorelist.h"
#include "psyncdatabase.h"

#include "pdownloadevent.h"
#include "peventmaker.h"
#include "plocalevents.h"
#include "prestoreevent.h"
#include "psynceventqueue.h"
#include "puploadevent.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"

#include "applicationstate.h"
#include "notificationcenter.h"
#include "plog.h"
#include "traymessage.h"

namespace PSync {

namespace {

auto *s_doneLog = plog::logger("PSyncManager");



}

bool PSyncManager::storeState(PSyncState *state)
{
    // A missing state counts as a failed store, so callers need no null check of their own.
    return state && m_db->updateState(state);
}

void PSyncManager::eventCompleted(PSync::PAbstractEvent *event)
{
    if (!event)
        return;
    // The queue handed the event over: whatever happens below, it goes afterwards.
    event->deleteLater();

    if (m_stopping) {
        // The database is closed before the latch is released, so whoever waits on it finds the
        // closing done. Taking the latch out of the member makes this happen once; a later
        // completion finds it empty. The event's result is dropped and the confirmed position
        // stays where it was.
        if (m_stopLatch) {
            m_db->close();
            std::exchange(m_stopLatch, {})->release();
        }
        return;
    }
    // While paused, even a successful event neither moves the position nor starts the next one.
    if (m_paused) {
        s_doneLog->trace("Pause completed");
        return;
    }

    PSyncState *state = currentState();
    if (event->type() == PAbstractEvent::InitialDownload && state) {
        // Created even after a failure: the confirmations that follow repair what is missing.
        state->setStatus(SyncStateCreated);
        m_ignoreList->ageEntries();
        storeState(state);
    }
    const PeltoCommon::PUuid uuid = fromEventUuid(event->uuid());
    // Only a successful remote event that is newer moves the position, so it cannot go backwards.
    // With the position at time 100, an event of time 90 changes nothing and one of 110 becomes
    // both start and confirmed position. A failed event leaves it behind, so that a relaunched
    // confirm starts before the failure.
    if (state && event->succeeded() && !event->isLocalOrigin() && !uuid.isNull()
        && uuid.toTimestamp() > state->confirmedUuid().toTimestamp()) {
        state->setStartUuid(uuid);
        state->setConfirmedUuid(uuid);
        storeState(state);
    }

    if (event->succeeded())
        eventSucceeded(event);
    else
        eventFailed(event);
}

void PSyncManager::eventSucceeded(PAbstractEvent *event)
{
    // Any success ends the run of failed confirms, so kConfirmRelaunchLimit counts only failures
    // with no success between them.
    m_confirmFailures = 0;
    m_eventLog->mergeOwners(event->activityEntries());
    const PeltoCommon::PUuid uuid = fromEventUuid(event->uuid());

    // An incomplete check is only the first half: its confirm is queued at once, under the same
    // uuid, whether or not other events are waiting.
    if (event->type() == PAbstractEvent::IncompleteCheck) {
        queueEvent(m_seams.events->confirm(event->uuid()));
        return;
    }
    if (m_queue->hasQueuedEvents()) {
        m_queue->startNextEvent();
        return;
    }

    // Idle. Echoes of the client's own changes were swallowed without an event of their
    // own: the newest of them still moves the position on.
    PSyncState *state = currentState();
    // Done only with an empty queue. If an echo of time 120 were stored while a remote event of
    // time 110 still waited, the position would already lie past work not yet done.
    const PeltoCommon::PUuid ignored = m_ignoreList->lastIgnoredUuid();
    if (state && !ignored.isNull() && ignored.toTimestamp() > state->confirmedUuid().toTimestamp()) {
        state->setConfirmedUuid(ignored);
        if (!storeState(state))
            s_doneLog->error("Unable to update ignored : %1", ignored.toString());
    }

    if (m_localChangeDuringConfirm) {
        s_doneLog->trace("Extra confirm :  %1", uuid.toString());
        // Cleared before the event is queued, so that a flag set again while the extra confirm
        // runs leads to another round instead of being lost.
        m_localChangeDuringConfirm = false;
        queueEvent(m_seams.events->localConfirm(event->uuid()));
        return;
    }

    // Reached only when no event is waiting and no extra confirm is due, so the activity push and
    // the saved folder states describe a finished round of work.
    m_eventLog->schedulePush();
    if (event->type() != PAbstractEvent::Empty)
        s_doneLog->info("Ok & Waiting %1", !uuid.isNull() ? uuid.toString() : confirmedUuid().toString());
    m_queue->saveFolderStates();
    BlockIndex::refreshState();
}

void PSyncManager::eventFailed(PAbstractEvent *event)
{
    s_doneLog->trace("Failed %1", event->description());
    // Tested first, since a failure without a connection says nothing about the event itself.
    // Nothing is retried and no confirm failure is counted; the flag records that a confirm is
    // due.
    if (!m_connected) {
        m_confirmNeeded = true;
        s_doneLog->trace("Failed while disconnected %1", event->description());
        return;
    }
    if (Account::NotificationCenter::instance()->isAuthBlocked()) {
        // With this flag set failureTail returns at once, so the queue stands still until the flag
        // is cleared.
        m_waitingForCredentials = true;
        failureTail();
        return;
    }

    switch (event->type()) {
    case PAbstractEvent::Upload: {
        auto *upload = static_cast<PUploadEvent *>(event);
        // True when at least one file went through. With 3 of 10 files pending, the finished ones
        // enter the activity log and the remaining ones are blocked one by one. With 10 of 10
        // pending nothing was achieved, and a confirm is launched instead.
        if (upload->fileCount() > upload->pendingFileCount()) {
            m_eventLog->mergeOwners(event->activityEntries());
            const QList<PNFLq> remaining = upload->remainingFiles();
            for (const PNFLq &file : remaining)
                BlockIndex::addBlock(BlockedEntry(BlockedUploadFile, file.absolutePath()));
            s_doneLog->trace("Upload failed %1 / %2 files. Retrying shortly", remaining.size(), upload->fileCount());
            // The blocked index retries these files; the next added event moves the queue on.
            return;
        }
        s_doneLog->trace("Unable to continue after failed upload. Launching confirm");
        relaunchConfirm();
        return;
    }
    case PAbstractEvent::Download: {
        auto *download = static_cast<PDownloadEvent *>(event);
        // The event itself decides whether its failure can be mended by restoring a single path.
        // If so, the rest of the queue is kept, whereas a relaunched confirm clears it.
        if (download->retryAsRestore()) {
            s_doneLog->trace("Requeued download as restore %1", download->retryPath());
            queueEvent(m_seams.events->restore(event->uuid(), download->retryPath()));
            failureTail();
            return;
        }
        s_doneLog->trace("Unable to continue after failed download. Launching confirm");
        relaunchConfirm();
        return;
    }
    case PAbstractEvent::Confirm:
        m_eventLog->clear();
        // With an unknown or full account the confirm is neither counted nor relaunched. Otherwise
        // failures 1 to 10 in a row each launch another confirm, and the 11th shows the tray
        // message instead.
        if (m_account.isValid() && !isFullAccount(m_account)) {
            ++m_confirmFailures;
            if (m_confirmFailures > kConfirmRelaunchLimit) {
                s_doneLog->trace("Sync failed. Restart urged");
                Pelto::ApplicationState::showTrayMessage(Pelto::TrayMessage(
                    tr("There is a problem with syncrhonization"), tr("A restart of the client might fix this.")));
                failureTail();
                return;
            }
            s_doneLog->trace("%1 failed confirm event(s). Relaunching confirm", m_confirmFailures);
            relaunchConfirm();
            return;
        }
        failureTail();
        return;
    // A failed local confirm is followed by a confirm with the same uuid. It is not counted
    // itself; only a failure of that following confirm is.
    case PAbstractEvent::LocalConfirm:
        m_eventLog->clear();
        queueEvent(m_seams.events->confirm(event->uuid()));
        failureTail();
        return;
    default:
        relaunchConfirm();
        return;
    }
}

void PSyncManager::relaunchConfirm()
{
    // The activity gathered so far is dropped along with the queued events, and the confirm starts
    // from the last confirmed position, which failed events have not moved.
    m_eventLog->clear();
    m_queue->clearAndConfirm(confirmedUuid().toQUuid());
    failureTail();
}

void PSyncManager::failureTail()
{
    if (m_waitingForCredentials)
        return;
    // Keeps the queue from standing still after a failure: a waiting event is started unless one
    // is running already.
    if (m_queue->hasQueuedEvents() && !m_queue->isRunning()) {
        s_doneLog->error("Redundant push event called. Investigate please");
        m_queue->startNextEvent();
    }
}

void PSyncManager::TryBlockedUpload(PSync::PUploadEvent *event)
{
    if (event)
        tryBlockedEvent(event, QStringLiteral("Attempting blocked uploads %1").arg(event->fileCount()),
                        QStringLiteral("Delaying block upload. pipe is not ready"));
}

void PSyncManager::TryBlockedDownload(PSync::PDownloadEvent *event)
{
    if (event)
        tryBlockedEvent(event, QStringLiteral("Attempting blocked downloads %1").arg(event->itemCount()),
                        QStringLiteral("Delaying block download. pipe is not ready"));
}

void PSyncManager::tryBlockedEvent(PAbstractEvent *event, const QString &attempting, const QString &delaying)
{
    // Takes the event over in either case, so the caller must not use it afterwards. Only a
    // running queue causes a delay; events that wait in a queue at rest do not.
    if (m_connected && !m_paused && m_queue && !m_queue->isRunning()) {
        s_doneLog->trace(attempting);
        queueEvent(event);
        return;
    }
    s_doneLog->trace(delaying);
    // The delayed event is discarded, not kept: its entries go back to the index for a later
    // attempt.
    BlockIndex::retryAll();
    event->deleteLater();
}

void PSyncManager::attemptPushingLog()
{
    // Pushes only when nothing runs or waits. The queue is created after the event log, so testing
    // it also covers a call made before initialisation.
    if (m_queue && !m_queue->isRunning() && !m_queue->hasQueuedEvents())
        m_eventLog->pushPrivate();
}

void PSyncManager::setWorking(bool working)
{
    // Repeated values stop here, so the application state hears only of changes and the claims are
    // cleared once, when work ends.
    if (working == m_working)
        return;
    m_working = working;
    Pelto::ApplicationState::setSynching(working);
    // Every item let through has its row now, or its failure: the rows speak for them.
    if (!working && m_caseTwins)
        m_caseTwins->clearClaims();
}

}
