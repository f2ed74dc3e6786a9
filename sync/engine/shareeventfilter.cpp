/*
 * Sorts one local change into consumed or passed on, asking the shared-folder manager what is
 * known and held and giving the queue what results. Deletes are tested from the widest case to the
 * narrowest, and added folders are split by whether they carry a dotfile. The dotfile keeps the
 * path at which the share was recorded, so comparing it with the new path tells a move, a copy and
 * an unmoved folder apart. The order of the tests matters, since later ones rely on earlier ones
 * having failed.
 */
#include "shareeventfilter.h"

#include "pclearshareevent.h"
#include "peventmaker.h"
#include "plocalfolderadded.h"
#include "plocalmoveevent.h"
#include "psynceventqueue.h"
#include "sharedfoldermanager.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QFileInfo>

namespace PSync {

namespace ShareEventFilter {

namespace {

plog::Logger *filterLog()
{
    static plog::Logger *log = plog::logger("EventFilter");
    return log;
}

// Both name one file-system entry (the same folder reached by two spellings counts).
bool sameEntry(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo first(a);
    const QFileInfo second(b);
    // canonicalFilePath is empty for a missing entry, so two different missing paths would compare
    // equal; unless both exist, the absolute spelling is compared.
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return first.absoluteFilePath() == second.absoluteFilePath();
}

bool bothExist(const QString &a, const QString &b)
{
    return !a.isEmpty() && !b.isEmpty() && QFileInfo::exists(a) && QFileInfo::exists(b);
}

// Rule 6: a folder added while deletes wait gets a second look later.
bool holdForSecondLook(SharedFolderManager *manager, const PFSEvents::PFilesystemEvent &event)
{
    // Only a copy is queued: false lets the controller handle the folder now as well, and the copy
    // returns when the event timer fires.
    if (manager->hasPendingDeletes())
        manager->queueDelayedEvent(event);
    return false;
}

bool folderWithDotfileAdded(SharedFolderManager *manager, PSyncEventQueue *queue,
                            const PFSEvents::PFilesystemEvent &event, const QString &userName)
{
    const SharedFolder recorded = manager->readDotfile(event.path);
    const QString recordedPath = recorded.localPath;
    if (sameEntry(recordedPath, event.path))
        return true;
    QString parent;
    if (!recordedPath.isEmpty() && manager->pendingParentDeleteOf(recordedPath, parent)) {
        // The share turned up elsewhere because its parent moved, so one move of the parent
        // replaces the held delete. Without the cancel that delete would still run out and be
        // handed back.
        const QString parentNew = movedParentPath(parent, recordedPath, event.path);
        manager->cancelPendingDeletes(parent);
        queue->addEvent(eventMaker().localMove(parent, parentNew, true));
        return true;
    }
    // Must follow the sameEntry test; otherwise one folder reached by two spellings would count as
    // a copy and have its share files cleared.
    if (bothExist(recordedPath, event.path)) {
        // A copy of a shared folder: it becomes an ordinary new folder.
        manager->clearShareFilesOrRetry(event.path);
        return holdForSecondLook(manager, event);
    }
    if (queue->moveEventCoversPath(event.path))
        return true;
    QString related;
    if (manager->relatedShare(event.path, related)) {
        // Shares do not nest: the moved folder stops being shared.
        const SharedFolder share = manager->shareForPath(recordedPath);
        if (!share.isValid())
            filterLog()->trace("Invalid folder returned for %1 - %2", related, recordedPath);
        if (!manager->clearShare(share))
            filterLog()->error("Unable to clear old share %1", share.toString());
        manager->cancelPendingDeletes(share.localPath);
        // The clear event is queued ahead of the added folder. The share is a local copy, so its
        // owner and path are still at hand after clearShare.
        queue->addEvent(new PClearShareEvent(share.isOwner(userName), share));
        queue->addEvent(eventMaker().localFolderAdded(event.path));
        manager->clearShareFilesOrRetry(event.path);
        return true;
    }
    if (!manager->isSharedPath(event.path)) {
        QString oldPath;
        if (!manager->moveSharedFolderFromDotfile(event.path, oldPath)) {
            filterLog()->error("Unable to move shared foldr off ADD %1", event.toString());
            return true;
        }
        queue->addEvent(eventMaker().localMove(oldPath, event.path, true));
        return true;
    }
    return true;
}

bool folderWithoutDotfileAdded(SharedFolderManager *manager, PSyncEventQueue *queue,
                               const PFSEvents::PFilesystemEvent &event)
{
    QString shareRoot;
    if (!SharedFolderManager::findShareRootAbove(event.path, shareRoot))
        return holdForSecondLook(manager, event);
    if (queue->moveEventCoversPath(event.path))
        return true;
    const QString recordedPath = manager->readDotfile(shareRoot).localPath;
    if (sameEntry(recordedPath, event.path))
        return true;
    // A folder inside a copied share: if the dotfile of "/s/C" names the existing "/s/A", a new
    // "/s/C/x" is not below "/s/A" and is consumed. A new "/s/A/x" is below it and passes on.
    if (bothExist(recordedPath, event.path)
        && !isSubPath(QFileInfo(recordedPath).absoluteFilePath(), QFileInfo(event.path).absoluteFilePath()))
        return true;
    return holdForSecondLook(manager, event);
}

}

bool filterLocalEvent(SharedFolderManager *manager, PSyncEventQueue *queue, const PFSEvents::PFilesystemEvent &event,
                      const QString &userName)
{
    Q_ASSERT(manager && queue);
    manager->restartQuietClock();
    switch (event.kind) {
    case PFSEvents::PFilesystemEvent::PathDeleted: {
        QStringList below;
        if (manager->sharesBelow(event.path, below)) {
            manager->parentOfSharesDeleted(event, below);
            return true;
        }
        if (manager->isSharedPath(event.path)) {
            manager->sharedFolderDeleted(event);
            return true;
        }
        // The share's own folder is gone too, so this delete is part of a larger one. While that
        // folder still exists, the delete is an ordinary one and passes on.
        if (manager->isInsideVanishedShare(event.path)) {
            manager->subShareChildDeleted(event.path);
            return true;
        }
        return false;
    }
    case PFSEvents::PFilesystemEvent::FileAdded:
    case PFSEvents::PFilesystemEvent::FileModified:
        return manager->hasPendingDeletes() && manager->isBelowPendingDelete(event.path);
    case PFSEvents::PFilesystemEvent::FolderAdded:
        if (hasShareDotfile(event.path))
            return folderWithDotfileAdded(manager, queue, event, userName);
        return folderWithoutDotfileAdded(manager, queue, event);
    default:
        return false;
    }
}

QString movedParentPath(const QString &folderOld, const QString &shareOld, const QString &shareNew)
{
    // The leading slash gives an empty first section, so "/s/A" counts 3, and "/s/A/B/S" from
    // section 3 on is "B/S". Cutting the 4 characters "/B/S" off "/s/Q/B/S" leaves "/s/Q".
    const int sections = folderOld.split(QLatin1Char('/')).size();
    const QString relative = shareOld.section(QLatin1Char('/'), sections);
    if (relative.isEmpty())
        return shareNew;
    const QString tail = QLatin1Char('/') + relative;
    // If the share no longer sits at the same place below its parent, the tail does not match and
    // the share's own new path is returned.
    return shareNew.endsWith(tail) ? shareNew.left(shareNew.size() - tail.size()) : shareNew;
}

}

}
