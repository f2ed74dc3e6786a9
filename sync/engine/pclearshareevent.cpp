/*
 * Asks the request client to clear a share, then carries on from its answer by signal. start()
 * posts the request and returns at once. An accepted answer clears the share's files and starts an
 * inner local delete, whose result ends the event; a refusal, or a request that could not be
 * posted, ends it without that delete. Each of these ends goes through finish(), which sets the
 * result before completion is announced.
 */
#include "pclearshareevent.h"

#include "peventmaker.h"
#include "plocaldeleteevent.h"
#include "psyncdatabase.h"
#include "psyncstate.h"
#include "sharedfoldermanager.h"

#include "log/plog.h"
#include "traymessage.h"

namespace PSync {

namespace {

plog::Logger *clearLog()
{
    static plog::Logger *log = plog::logger("ClearShareEvent");
    return log;
}

}

void registerClearShareRequestType()
{
    // Queued calls and signals copy their arguments by registered type name, so this must run
    // before the request is posted.
    qRegisterMetaType<PSync::PSyncClearShareRequest>("PSync::PSyncClearShareRequest");
}

PClearShareEvent::PClearShareEvent(bool remove, const SharedFolder &share)
    : m_remove(remove)
    , m_share(share)
{
    registerClearShareRequestType();
}

PClearShareEvent::~PClearShareEvent()
{
    // m_inner is a QPointer: it is null if the inner event was never made or is already gone, and
    // then the delete does nothing.
    delete m_inner;
}

QString PClearShareEvent::description() const
{
    return (m_remove ? QStringLiteral("REMOVE SHARE %1") : QStringLiteral("LEAVE SHARE %1")).arg(m_share.toString());
}

bool PClearShareEvent::start()
{
    if (!markStarted())
        return false;
    PSyncState *state = context().db ? context().db->currentState() : nullptr;
    const QString user = state ? state->rootPaths().userName : QString();
    // Whether the user owns the share is worked out here; m_remove only picks the wording of
    // description().
    m_request = PSyncClearShareRequest{m_share.shareId, m_share.remotePath, QString(), m_share.isOwner(user), false};
    QObject *requests = context().requests;
    // The answer is connected before the request is queued, so it cannot arrive unheard.
    const bool posted =
        requests
        && connect(requests, SIGNAL(shareLeaveCompleted(PSync::PSyncClearShareRequest)), this,
                   SLOT(shareLeaveCompleted(PSync::PSyncClearShareRequest)), Qt::UniqueConnection)
        && QMetaObject::invokeMethod(requests, "ClearShare", Qt::QueuedConnection,
                                     Q_ARG(PSync::PSyncClearShareRequest, m_request));
    if (!posted) {
        clearLog()->error("There was a problem clearing the share %1", m_request.toString());
        finish(false);
        // True although the post failed: the event did start, and its failure is reported through
        // completion.
        return true;
    }
    clearLog()->trace("Starting leaveShareRequest %1", m_share.toString());
    return true;
}

void PClearShareEvent::shareLeaveCompleted(PSync::PSyncClearShareRequest request)
{
    // One clear-share request is out at a time; an answer for another share is not ours.
    if (m_answered || request.shareId != m_request.shareId || request.remotePath != m_request.remotePath)
        return;
    m_answered = true;
    if (context().requests)
        disconnect(context().requests, nullptr, this, nullptr);
    setSucceeded(request.succeeded);
    if (!request.succeeded) {
        clearLog()->error("There was a problem clearing the share %1", request.toString());
        finish(false);
        return;
    }
    SharedFolderManager *shares = context().shares;
    if (hasShareDotfile(m_share.localPath) && shares) {
        shares->clearShareFilesOrRetry(m_share.localPath);
        clearLog()->trace("Cleared dotfile for %1", m_share.localPath);
    }
    const QString title = request.unshare ? tr("%1 is no longer shared ").arg(m_share.name())
                                          : tr("You left %1").arg(m_share.name());
    if (shares)
        shares->showTrayMessage(Pelto::TrayMessage(title, QString()));
    clearLog()->trace("Successfully cleared a share %1", request.toString());
    clearLog()->trace("Since we ate the normal delete event we should redo it now");
    m_inner = maker().localDelete(m_share.localPath);
    m_inner->loadContext(context());
    // Connected before start(), so a delete that completes at once is still noticed.
    connect(m_inner, &PAbstractEvent::eventCompleted, this, &PClearShareEvent::deleteEventCompleted);
    m_inner->start();
}

void PClearShareEvent::deleteEventCompleted()
{
    // The result is read before the inner event is handed to deleteLater(), which lets it return
    // from its own signal first. An inner event that has vanished counts as failed.
    const bool succeeded = m_inner && m_inner->succeeded();
    if (m_inner)
        m_inner->deleteLater();
    finish(succeeded);
}

void PClearShareEvent::finish(bool succeeded)
{
    setSucceeded(succeeded);
    completeLater();
}

}
