/*
 * Turns the inputs of sync events (notifications, paths, uuids, flags) into newly allocated event
 * objects, one per call. Overloads choose the constructor by argument type, and nothing here
 * starts, queues or remembers an event, so each result is the caller's to pass on or delete. Code
 * that needs a maker asks eventMaker(), which prefers the one set in the event context and falls
 * back to a single shared default.
 */
#include "peventmaker.h"

#include "pabstractevent.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"
#include "pconflictedfileevent.h"
#include "pdeletepathevent.h"
#include "pdownloadevent.h"
#include "pinitialdownloadevent.h"
#include "plocaldeleteevent.h"
#include "plocalfolderadded.h"
#include "plocalmoveevent.h"
#include "pmoveevent.h"
#include "premotefolderadded.h"
#include "prestoreevent.h"
#include "puploadevent.h"

namespace PSync {

PEventMaker::~PEventMaker() = default;

PUploadEvent *PEventMaker::upload(const QFileInfo &file) const
{
    return new PUploadEvent(file);
}

// A string literal passed to upload() lands here, since pointer to bool beats a conversion to
// QFileInfo; pass a QFileInfo for a file.
PUploadEvent *PEventMaker::upload(bool fromBlockIndex) const
{
    return new PUploadEvent(fromBlockIndex);
}

PLocalMoveEvent *PEventMaker::localMove(const QString &source, const QString &target, bool isFolder) const
{
    return new PLocalMoveEvent(source, target, isFolder);
}

PDownloadEvent *PEventMaker::download(const PNote::PNotification &notification) const
{
    return new PDownloadEvent(notification);
}

// The event starts without items: fill it with addListedItem or addItem before it is started. With
// true, each item's outcome is reported to the blocked index.
PDownloadEvent *PEventMaker::download(bool reportsBlockResults) const
{
    return new PDownloadEvent(reportsBlockResults);
}

PRestoreEvent *PEventMaker::restore(const PNote::PNotification &notification) const
{
    return new PRestoreEvent(notification);
}

PRestoreEvent *PEventMaker::restore(const QUuid &uuid, const QString &remotePath) const
{
    return new PRestoreEvent(uuid, remotePath);
}

PInitialDownloadEvent *PEventMaker::initialDownload(const QString &subscriptionUuid) const
{
    return new PInitialDownloadEvent(subscriptionUuid);
}

PLocalDeleteEvent *PEventMaker::localDelete(const PFSEvents::PFilesystemEvent &change) const
{
    return new PLocalDeleteEvent(change);
}

PLocalDeleteEvent *PEventMaker::localDelete(const QString &path) const
{
    return new PLocalDeleteEvent(path);
}

PLocalFolderAdded *PEventMaker::localFolderAdded(const QString &path) const
{
    return new PLocalFolderAdded(path);
}

PDeletePathEvent *PEventMaker::deletePath(const PNote::PNotification &notification) const
{
    return new PDeletePathEvent(notification);
}

PDeletePathEvent *PEventMaker::deletePath(const QUuid &uuid, const QString &remotePath) const
{
    return new PDeletePathEvent(uuid, remotePath);
}

PMoveEvent *PEventMaker::move(const PNote::PNotification &notification) const
{
    return new PMoveEvent(notification);
}

PRemoteFolderAdded *PEventMaker::remoteFolderAdded(const PNote::PNotification &notification) const
{
    return new PRemoteFolderAdded(notification);
}

PMoveEvent *PEventMaker::move(const QString &remoteSource, const QString &remoteTarget) const
{
    return new PMoveEvent(remoteSource, remoteTarget);
}

// Path first, uuid second: the reverse of deletePath and restore.
PRemoteFolderAdded *PEventMaker::remoteFolderAdded(const QString &remotePath, const QUuid &uuid) const
{
    return new PRemoteFolderAdded(remotePath, uuid);
}

PConflictedFileEvent *PEventMaker::conflictedFile(const QString &remotePath) const
{
    return new PConflictedFileEvent(remotePath);
}

PConfirmStateEvent *PEventMaker::confirm(const QUuid &uuid) const
{
    return new PConfirmStateEvent(uuid);
}

PConfirmLocalStateEvent *PEventMaker::localConfirm(const QUuid &uuid) const
{
    return new PConfirmLocalStateEvent(uuid);
}

std::shared_ptr<const PEventMaker> defaultEventMaker()
{
    // Built on the first call, and only once even if threads race for it. The static keeps its own
    // reference, so the maker outlives the copies handed out.
    static const std::shared_ptr<const PEventMaker> maker = std::make_shared<const PEventMaker>();
    return maker;
}

// The reference does not keep the maker alive: fetch it per use, as one held across a change of
// the context's maker may dangle.
const PEventMaker &eventMaker()
{
    const std::shared_ptr<const PEventMaker> &maker = eventContext()->maker;
    // Dereferencing the temporary pointer is fine here because the static inside
    // defaultEventMaker() still owns the object.
    return maker ? *maker : *defaultEventMaker();
}

}
