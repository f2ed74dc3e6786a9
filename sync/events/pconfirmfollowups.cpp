// Confirm state event: the ordered run of the sub-events the comparison queued.
#include "pconfirmstateevent.h"

#include "confirmlog.h"
#include "pconflictedfileevent.h"
#include "pdeletepathevent.h"
#include "pdownloadevent.h"
#include "plocaldeleteevent.h"
#include "plocalfolderadded.h"
#include "plocalmoveevent.h"
#include "pmoveevent.h"
#include "premotefolderadded.h"
#include "puploadevent.h"

#include "blockindex.h"

#include "blockedentry.h"

#include "log/plog.h"

namespace PSync {

// The list order is the run order. Remote deletes come before local folder adds, which is why
// compareRemoteFolders has to withdraw the delete of a folder that is really new. The folder adds
// come out of maps sorted by path, so "/r/a" is added before "/r/a/b". The list is a view and
// takes no ownership.
QList<PAbstractEvent *> PConfirmStateEvent::orderedEvents() const
{
    QList<PAbstractEvent *> events;
    for (PLocalMoveEvent *event : localMoves)
        events.append(event);
    for (PMoveEvent *event : remoteMoves)
        events.append(event);
    for (PRemoteFolderAdded *event : remoteFolderAdds)
        events.append(event);
    for (PDeletePathEvent *event : remoteDeletes)
        events.append(event);
    for (PLocalDeleteEvent *event : localDeletes)
        events.append(event);
    if (uploadEvent)
        events.append(uploadEvent);
    for (PConflictedFileEvent *event : conflicts)
        events.append(event);
    if (downloadEvent)
        events.append(downloadEvent);
    for (PLocalFolderAdded *event : localFolderAdds)
        events.append(event);
    return events;
}

// During the run this gives only the events still waiting; the one in progress has already left
// pendingEvents.
QList<PAbstractEvent *> PConfirmStateEvent::plannedEvents() const
{
    return m_processing ? pendingEvents : orderedEvents();
}

// The snapshot must be taken before the containers are cleared. uploadEvent, downloadEvent and
// remoteDeletes still point at queued events afterwards, so releaseSubEvent takes each out as its
// event goes. The first step is posted, so the caller returns before any sub-event starts.
void PConfirmStateEvent::startProcessingEvents()
{
    pendingEvents = orderedEvents();
    m_processing = true;
    // From here on the run owns them through pendingEvents and currentEvent only.
    localMoves.clear();
    remoteMoves.clear();
    remoteFolderAdds.clear();
    localDeletes.clear();
    conflicts.clear();
    localFolderAdds.clear();
    m_totalEvents = pendingEvents.size();
    confirmLog()->info("Starting to process %1 events", m_totalEvents);
    QMetaObject::invokeMethod(this, &PConfirmStateEvent::processEvent, Qt::QueuedConnection);
}

// Starts at most one event per call and then returns; internalEventCompleted calls it again for
// the next. The loop goes round only for events that are invalid or refuse to start, since no
// completion will come from those.
void PConfirmStateEvent::processEvent()
{
    if (m_finished)
        return;
    if (isAborted()) {
        confirmLog()->trace("abortin");
        if (currentEvent)
            return; // its completion clears the rest
        qDeleteAll(pendingEvents);
        pendingEvents.clear();
        finishEvent();
        return;
    }
    while (true) {
        // Reached with no current event when the last ones were skipped or could not start, or
        // after a failed upload at the end; the run is finished here because no further completion
        // would do it.
        if (pendingEvents.isEmpty()) {
            if (!currentEvent)
                finishEvent();
            return;
        }
        PAbstractEvent *event = pendingEvents.takeFirst();
        // The total shrinks with each skipped event, or done plus failed would never reach it: of
        // 5 events with 1 invalid, the run ends at 4.
        if (!event->isValid()) {
            releaseSubEvent(event);
            --m_totalEvents;
            continue;
        }
        currentEvent = event;
        if (isVerbose())
            confirmLog()->debug("Starting %1 / %2 - %3", m_doneEvents + 1, m_totalEvents, event->description());
        // Connected before start so that no completion can be missed; a refused start undoes both
        // the connection and currentEvent.
        connect(event, &PAbstractEvent::eventCompleted, this, &PConfirmStateEvent::internalEventCompleted);
        if (!event->start()) {
            // Started before (it cannot be, but a run that would wait for it forever is worse).
            confirmLog()->error("Could not start %1", event->description());
            disconnect(event, &PAbstractEvent::eventCompleted, this, &PConfirmStateEvent::internalEventCompleted);
            currentEvent = nullptr;
            ++m_failedEvents;
            releaseSubEvent(event);
            continue;
        }
        return;
    }
}

// Clears the members that still point at the event before it goes. deleteLater is needed because
// this also runs inside the event's own eventCompleted signal, where a direct delete would destroy
// the sender during its emission.
void PConfirmStateEvent::releaseSubEvent(PAbstractEvent *event)
{
    if (event == uploadEvent)
        uploadEvent = nullptr;
    if (event == downloadEvent)
        downloadEvent = nullptr;
    if (event->type() == DeletePath)
        remoteDeletes.remove(static_cast<PDeletePathEvent *>(event)->remotePath());
    event->deleteLater();
}

void PConfirmStateEvent::internalEventCompleted()
{
    auto *event = qobject_cast<PAbstractEvent *>(sender());
    if (!event || m_finished)
        return;
    // A second completion from the same event would otherwise be counted again.
    disconnect(event, &PAbstractEvent::eventCompleted, this, &PConfirmStateEvent::internalEventCompleted);
    if (isAborted()) {
        if (!pendingEvents.isEmpty()) {
            confirmLog()->trace("(ABORT) Internal event completed. Clearing %1 queued", pendingEvents.size());
            // These were never started, so they are deleted at once, after the members pointing at
            // them are cleared. Only the completed event goes through releaseSubEvent.
            for (PAbstractEvent *pending : qAsConst(pendingEvents)) {
                if (pending == uploadEvent)
                    uploadEvent = nullptr;
                if (pending == downloadEvent)
                    downloadEvent = nullptr;
                if (pending->type() == DeletePath)
                    remoteDeletes.remove(static_cast<PDeletePathEvent *>(pending)->remotePath());
                delete pending;
            }
            pendingEvents.clear();
        }
        confirmLog()->trace("(ABORT) ok");
        mergeActivityEntries(event->activityEntries());
        if (event == currentEvent)
            currentEvent = nullptr;
        releaseSubEvent(event);
        finishEvent();
        return;
    }
    if (event != currentEvent)
        confirmLog()->trace("Non current event completing %1", event->description());
    else
        currentEvent = nullptr;

    // A failed upload counts as done, not as failed: each remaining file is put in the block index
    // instead, and the run goes on with the next event.
    if (event->type() == Upload && !event->succeeded()) {
        auto *upload = static_cast<PUploadEvent *>(event);
        ++m_doneEvents;
        mergeActivityEntries(upload->activityEntries());
        const QList<PNFLq> remaining = upload->remainingFiles();
        for (const PNFLq &file : remaining)
            BlockIndex::addBlock(BlockedEntry(BlockedUploadFile, file.absolutePath()));
        confirmLog()->warn("Upload failed %1 / %2 files. Retrying them shortly", remaining.size(),
                           upload->startedFileCount());
        releaseSubEvent(event);
        processEvent();
        return;
    }
    if (event->succeeded())
        ++m_doneEvents;
    else
        ++m_failedEvents;
    mergeActivityEntries(event->activityEntries());
    releaseSubEvent(event);
    // Failures count towards the end as well: with a total of 3, 2 done and 1 failed finish the
    // run.
    if (m_doneEvents + m_failedEvents != m_totalEvents) {
        if (isVerbose()) {
            if (m_failedEvents != 0)
                confirmLog()->info("Completed %1 / %2 ( %3 errors )", m_doneEvents, m_totalEvents, m_failedEvents);
            else
                confirmLog()->info("Completed %1 / %2", m_doneEvents, m_totalEvents);
        }
        processEvent();
        return;
    }
    if (isVerbose())
        confirmLog()->info("Completed confirm event %1 / %2 >> %3", m_doneEvents, m_totalEvents,
                           m_stateUuid.toString());
    finishEvent();
}

}
