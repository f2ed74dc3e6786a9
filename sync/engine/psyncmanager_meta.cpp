// Share meta events: a folder shared from elsewhere, a share ended by its owner, a member who
// left, joined or was removed. The share registry follows, the local copy is removed or
// downloaded through a sync event, and the user is told in the tray.
#include "psyncmanager.h"

#include "pathnamechecks.h"

#include "psyncdatabase.h"

#include "pdeletepathevent.h"
#include "peventmaker.h"
#include "prestoreevent.h"
#include "psynceventqueue.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"

#include "applicationstate.h"
#include "plog.h"
#include "traymessage.h"

namespace PSync {

namespace {

// Puts each share notification through one gate, gotMetaEvent, and hands what passes to one
// handler chosen by its kind. A handler works on a copy of the share record, changes the registry
// in m_shares, and gives up if that change fails. A sync event or a tray message follows a
// registry change that succeeded, so a refused change touches no local data. The actor decides the
// outcome for members: if it is this user, the whole share goes or arrives, otherwise just the
// member list changes. The repeat check uses m_lastRemoteUuid, which the path events of the change
// stream use as well.
auto *s_metaLog = plog::logger("PSyncManager");

// The placeholder takes the attempted action, so "add member to" gives "Unable to add member to
// shared folder as the folder is not shared...". The text is for the log, not for the tray.
const QString kNotSharedText = QStringLiteral(
    "Unable to %1 shared folder as the folder is not shared. Should probably refresh our local shares against the "
    "server....");

void tray(const QString &title, const QString &text = QString())
{
    Pelto::ApplicationState::showTrayMessage(Pelto::TrayMessage(title, text));
}

}

QString PSyncManager::shareLocalPath(const QString &remotePath) const
{
    return currentRoots().mapPathBetweenRoots(remotePath);
}

// The order of the checks matters. The uuid is recorded before the credentials test, so a
// notification dropped while credentials are awaited still counts as the last one seen. The
// handlers test neither m_shares nor the form of the path again; they rely on the checks made
// here.
void PSyncManager::gotMetaEvent(PNotification notification)
{
    if (m_stopping || !m_shares)
        return;
    if (!takeRemoteUuid(notification.uuid()))
        return;
    if (m_waitingForCredentials)
        return;
    if (m_verbose)
        s_metaLog->trace("GOT META EVENT %1", notification.toString());

    // A share becomes a folder, a dotfile and events below the sync root: its path must lie
    // strictly inside the remote root, with no empty, "." or ".." section.
    const QString path = notification.remotePath();
    const PSyncState *state = currentState();
    // The state is tested first because its remote root is read in the same condition. Without a
    // state there is no root to compare with, and the share is refused.
    if (!state || !isSafeRemotePath(path) || !isSubPath(state->remotePath(), path)) {
        s_metaLog->error("Share path refused %1", notification.toString());
        return;
    }

    // The first matching test wins, so a notification reaches at most one handler.
    if (notification.isUnshare())
        metaUnshare(notification, path);
    else if (notification.isInitShare())
        metaInitShare(notification, path);
    else if (notification.isUserLeft())
        metaUserLeft(notification, path);
    else if (notification.isUserAdded())
        metaUserAdded(notification, path);
    else if (notification.isUserRemoved())
        metaUserRemoved(notification, path);
    else
        s_metaLog->warn("Unhandled meta event %1", notification.toString());
}

// Ends the share for owner and member alike in the registry, then splits: the owner keeps the
// folder, a member's copy is removed through a queued delete. A path that is not shared is passed
// over quietly, so a second unshare for the same folder does nothing.
void PSyncManager::metaUnshare(const PNotification &notification, const QString &path)
{
    if (!m_shares->isSharedPath(path))
        return;
    // The record is copied and the ownership read before clearShare, because the name and the
    // owner are still needed once the registry has dropped the share.
    const SharedFolder share = m_shares->shareForPath(path);
    const bool owner = share.isOwner(m_userName);
    if (!m_shares->clearShare(share)) {
        s_metaLog->error("Unable to clear shared folder as owner %1", share.toString());
        return;
    }
    if (owner) {
        // The folder stays as an ordinary folder.
        tray(tr("%1 is no longer shared ").arg(share.name()));
        return;
    }
    queueEvent(m_seams.events->deletePath(notification.uuid().toQUuid(), path));
    tray(tr("%1 is no longer shared").arg(share.name()), tr("The folder will be removed from your computer"));
}

// Records a share without queueing a sync event, as nothing has to be fetched or removed. A path
// that is already registered is left as it is, so a repeated notification neither overwrites the
// member list nor shows a second message.
void PSyncManager::metaInitShare(const PNotification &notification, const QString &path)
{
    if (m_shares->isSharedPath(path)) {
        if (m_verbose)
            s_metaLog->trace("Folder share init %1 returned ok", path);
        return;
    }
    // The owner is the notification's user and the member list starts empty; members come in later
    // through metaUserAdded. A missing SHAREID gives an empty id, not an error.
    const SharedFolder share(notification.Extra().value(QStringLiteral("SHAREID")), shareLocalPath(path), path,
                             notification.username(), QStringList());
    if (!m_shares->addShare(share)) {
        s_metaLog->error("Unable to add share after init from other device %1", path);
        return;
    }
    if (m_verbose)
        s_metaLog->trace("Added shared folder after init from other device %1", path);
    tray(tr("%1 is now shared").arg(share.name()));
}

// Shared by metaUserLeft and metaUserRemoved for the case where this user is the one who goes.
// False means the registry still holds the share, and both callers then stop before they queue the
// delete of the local copy.
bool PSyncManager::leaveShare(const QString &path)
{
    if (m_verbose)
        s_metaLog->trace("You left the shared folder %1", path);
    if (m_shares->removeShare(path))
        return true;
    s_metaLog->error("Unable to leave shared folder %1", path);
    return false;
}

void PSyncManager::metaUserLeft(const PNotification &notification, const QString &path)
{
    if (m_verbose)
        s_metaLog->trace("Got user left %1", notification.toString());
    if (!m_shares->isSharedPath(path)) {
        s_metaLog->error(kNotSharedText.arg(QStringLiteral("remove member from")));
        return;
    }
    // This copy must be taken before leaveShare: the local path and the name are read from it
    // after the registry entry is gone.
    SharedFolder share = m_shares->shareForPath(path);
    const QString actor = notification.actor();
    if (actor == m_userName) {
        if (!leaveShare(path))
            return;
        // Called for its effect on the queue, before the delete is queued; the result matters just
        // for the trace in metaUserRemoved.
        m_queue->downloadEventsCover(share.localPath);
        queueEvent(m_seams.events->deletePath(notification.uuid().toQUuid(), path));
        tray(tr("%1 is no longer shared").arg(share.name()), tr("The folder will be removed from you computer"));
        return;
    }
    if (m_verbose)
        s_metaLog->trace("User %2 left folder %1", path, actor);
    // This changes the local copy alone. The registry learns of it through updateShare below, and
    // without that call the member would still be listed.
    share.removeMember(actor);
    if (!m_shares->updateShare(share)) {
        s_metaLog->error("Unable to update shared folder after removing user");
        return;
    }
    tray(tr("%1 left the shared folder %2").arg(actor, share.name()));
}

// Covers two situations. On a registered share somebody joined, and the member list grows. On an
// unknown path the notification makes sense just for this user, who has been given a new share;
// for another actor it is logged and dropped.
void PSyncManager::metaUserAdded(const PNotification &notification, const QString &path)
{
    const QString actor = notification.actor();
    if (m_shares->isSharedPath(path)) {
        SharedFolder share = m_shares->shareForPath(path);
        // A member who is already listed makes addMember return false. The registry is then not
        // written and no message appears, so a duplicate join is announced once.
        if (!share.addMember(actor)) {
            s_metaLog->error("Unable to add member to shared folder %2. Already a member %1", actor, path);
            if (m_verbose) {
                for (const QString &member : share.members())
                    s_metaLog->trace("Listing members %1", member);
            }
            return;
        }
        if (!m_shares->updateShare(share)) {
            s_metaLog->error("Unable to update shared folder %2 after adding member %1", actor, path);
            return;
        }
        if (m_verbose)
            s_metaLog->trace("User %2 was added to the shared folder %1", path, actor);
        tray(tr("%1 joined %2").arg(actor, share.name()));
        return;
    }
    if (actor != m_userName) {
        s_metaLog->error(kNotSharedText.arg(QStringLiteral("add member to")));
        return;
    }
    if (m_verbose)
        s_metaLog->trace("New share for you %1", path);
    const QHash<QString, QString> extra = notification.Extra();
    // Here the owner and the members come from the extra fields, unlike in metaInitShare. The
    // members are comma separated and empty parts are skipped: "ann,,bob" gives two members, and a
    // missing field gives none.
    const SharedFolder share(extra.value(QStringLiteral("SHAREID")), shareLocalPath(path), path,
                             extra.value(QStringLiteral("owner")),
                             extra.value(QStringLiteral("members")).split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (!m_shares->addShare(share)) {
        s_metaLog->error("Unable to add folder shared with you");
        return;
    }
    if (m_verbose)
        s_metaLog->trace("Queing download of folder %1 shared with you", path);
    // The share is registered before its content is requested, so a failed addShare leaves no
    // download behind for a folder the registry does not know.
    queueEvent(m_seams.events->restore(notification.uuid().toQUuid(), path));
    tray(tr("New shared folder %1").arg(share.name()), tr("You just joined the shared folder %1").arg(share.name()));
}

void PSyncManager::metaUserRemoved(const PNotification &notification, const QString &path)
{
    SharedFolder share = m_shares->shareForPath(path);
    const QString actor = notification.actor();
    if (actor == m_userName) {
        if (!leaveShare(path))
            return;
        tray(tr("%1 is no longer shared with you").arg(share.name()), tr("The folder will be removed from you computer"));
        // The queue call must stay on the left of the condition. With m_verbose first, the call
        // would be skipped whenever verbose logging is off, and the queue would not be told that
        // the share is gone.
        if (m_queue->downloadEventsCover(share.localPath) && m_verbose)
            s_metaLog->trace("Clearing downloads affected by left share %1", path);
        queueEvent(m_seams.events->deletePath(notification.uuid().toQUuid(), path));
        return;
    }
    // An actor who is not in the list leaves nothing to update, so the registry is not written and
    // the user sees no message.
    if (!share.hasMember(actor))
        return;
    share.removeMember(actor);
    if (m_verbose)
        s_metaLog->trace("%1 left the shared folder %1", actor);
    if (!m_shares->updateShare(share)) {
        s_metaLog->error("Unable to remove member from shared folder %1 - %1", share.toString());
        return;
    }
    tray(tr("%1 left %2").arg(actor, share.name()));
}

}
