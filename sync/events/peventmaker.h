// What makes the sync events that the sync controller, the blocked index, the shared-folder
// filter, the clear-share event, the incomplete-file check and composite events create for
// local changes, remote changes, restores and the initial download: the program's own events
// by default. A test puts a maker of recording events in its place
// (PSyncManager::Seams::events), which reaches every maker of events through the shared
// context. Made once, shared and never changed afterwards: any thread may hold it, the
// events it makes belong to the sync thread.
#pragma once

#include <QString>
#include <QUuid>

#include <memory>

class QFileInfo;
class QUuid;

namespace PNote {
class PNotification;
}

namespace PFSEvents {
class PFilesystemEvent;
}

namespace PNote {
class PNotification;
}

namespace PSync {

class PConfirmLocalStateEvent;
class PConfirmStateEvent;
class PConflictedFileEvent;
class PDeletePathEvent;
class PDownloadEvent;
class PInitialDownloadEvent;
class PLocalDeleteEvent;
class PLocalFolderAdded;
class PLocalMoveEvent;
class PMoveEvent;
class PRemoteFolderAdded;
class PRestoreEvent;
class PUploadEvent;

class PEventMaker
{
public:
    virtual ~PEventMaker();

    // An upload of one changed file.
    virtual PUploadEvent *upload(const QFileInfo &file) const;
    // An empty upload that files are merged into; the blocked index's retries set the flag.
    virtual PUploadEvent *upload(bool fromBlockIndex) const;
    virtual PLocalMoveEvent *localMove(const QString &source, const QString &target, bool isFolder) const;
    // A download of the notification's file.
    virtual PDownloadEvent *download(const PNote::PNotification &notification) const;
    // An empty download (filled with listed or blocked items); the blocked index's retries
    // set the flag.
    virtual PDownloadEvent *download(bool reportsBlockResults) const;
    virtual PRestoreEvent *restore(const PNote::PNotification &notification) const;
    virtual PRestoreEvent *restore(const QUuid &uuid, const QString &remotePath) const;
    virtual PInitialDownloadEvent *initialDownload(const QString &subscriptionUuid) const;
    virtual PLocalDeleteEvent *localDelete(const PFSEvents::PFilesystemEvent &change) const;
    virtual PLocalDeleteEvent *localDelete(const QString &path) const;
    virtual PLocalFolderAdded *localFolderAdded(const QString &path) const;
    // The remote changes applied to the sync folder.
    virtual PDeletePathEvent *deletePath(const PNote::PNotification &notification) const;
    virtual PDeletePathEvent *deletePath(const QUuid &uuid, const QString &remotePath) const;
    virtual PMoveEvent *move(const PNote::PNotification &notification) const;
    virtual PRemoteFolderAdded *remoteFolderAdded(const PNote::PNotification &notification) const;
    // What a full confirmation queues for the differences it found.
    virtual PMoveEvent *move(const QString &remoteSource, const QString &remoteTarget) const;
    virtual PRemoteFolderAdded *remoteFolderAdded(const QString &remotePath, const QUuid &uuid) const;
    virtual PConflictedFileEvent *conflictedFile(const QString &remotePath) const;
    // The full and the quick confirmation up to the uuid.
    virtual PConfirmStateEvent *confirm(const QUuid &uuid) const;
    virtual PConfirmLocalStateEvent *localConfirm(const QUuid &uuid) const;
};

// The program's maker.
std::shared_ptr<const PEventMaker> defaultEventMaker();
// The shared context's maker, or the program's.
const PEventMaker &eventMaker();

}
