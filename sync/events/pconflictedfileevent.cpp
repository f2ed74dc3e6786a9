/*
 * Settles one path that exists on both sides with possibly different content. Sizes are compared
 * first and digests only when the sizes agree; equal content just brings the database row up to
 * date. Otherwise a row that is downloading or blocked leads to a download of the remote version,
 * and the remaining cases to a normal conflict, where the service is asked for a copy under the
 * conflicted name while the local file is uploaded. Those two answers may come in either order,
 * and the later one completes the event. setRemoteInfo has to be called before start, because the
 * remote size and digest it stores decide which way is taken.
 */
#include "pconflictedfileevent.h"

#include "confirmentries.h"
#include "pchecksumevent.h"
#include "pdownloadevent.h"
#include "peventmaker.h"
#include "puploadevent.h"

#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "pnotification.h"

#include "log/plog.h"

namespace PSync {

namespace {

plog::Logger *conflictLog()
{
    static plog::Logger *log = plog::logger("PCONFLICTE");
    return log;
}

}

// The conflicted name is worked out once, so the request and the check of its answer use the same
// text.
PConflictedFileEvent::PConflictedFileEvent(const QString &remotePath)
    : m_remotePath(remotePath)
    , m_conflictedPath(conflictedFileName(remotePath))
{
}

// Sub-events that have not ended are deleted with the conflict. The completion slots clear their
// pointer after deleteLater, so a finished one is not deleted a second time here.
PConflictedFileEvent::~PConflictedFileEvent()
{
    delete m_checksum.data();
    delete m_download.data();
    delete m_upload.data();
}

QString PConflictedFileEvent::description() const
{
    return QStringLiteral("CONFFE %1 - %2").arg(m_remotePath, m_remoteChecksum);
}

bool PConflictedFileEvent::abort()
{
    conflictLog()->trace("Aborting");
    setAborted();
    return true;
}

void PConflictedFileEvent::setRemoteInfo(const ConfirmRemoteEntry &entry)
{
    m_remoteSize = entry.size;
    m_remoteChecksum = entry.checksum;
    m_remoteModified = entry.modified;
    m_remoteCreated = entry.created;
    m_remoteRevision = entry.revision;
}

bool PConflictedFileEvent::start()
{
    if (!markStarted())
        return false;
    const SyncRootPaths &roots = context().roots;
    m_localFile = QFileInfo(remoteToLocalPath(roots.localRoot, roots.remoteRoot, m_remotePath));
    // Both ends are checked, the remote path and the local path derived from it, before anything
    // is read or transferred. A refusal completes without setting m_success.
    if (!isSyncRemotePath(m_remotePath) || !isInSyncFolder(m_localFile.absoluteFilePath(), SyncRootRefused)) {
        conflictLog()->error("Refused conflict outside the sync folder %1", m_remotePath);
        complete(true);
        return true;
    }
    // Different sizes already prove different content and spare the digest: 1200 bytes here
    // against 1000 there goes straight to the conflict, while 1000 against 1000 has to be hashed.
    // QFileInfo gives 0 for a missing file.
    if (m_localFile.size() != m_remoteSize) {
        // Work never ends inside start: the conflict begins from the event loop.
        QMetaObject::invokeMethod(this, &PConflictedFileEvent::startHandlingConflict, Qt::QueuedConnection);
        return true;
    }
    m_checksum = new PChecksumEvent(m_localFile, m_remoteChecksum);
    m_checksum->loadContext(context());
    connect(m_checksum, &PAbstractEvent::eventCompleted, this, &PConflictedFileEvent::checksumCompleted);
    m_checksum->start();
    return true;
}

// A checksum that failed counts as no match, so a file that could not be hashed is handled as a
// real conflict and not taken for identical.
void PConflictedFileEvent::checksumCompleted()
{
    auto *checksum = qobject_cast<PChecksumEvent *>(sender());
    if (!checksum || checksum != m_checksum)
        return;
    // The service may write its digests in capitals: the texts match without regard to case.
    const bool match = checksum->succeeded()
        && checksum->computedDigest().compare(m_remoteChecksum, Qt::CaseInsensitive) == 0;
    // The checksum event is still emitting its signal at this point, so it is deleted from the
    // event loop and not directly.
    checksum->deleteLater();
    m_checksum = nullptr;
    if (match) {
        completeMatch();
        complete(true);
        return;
    }
    conflictLog()->trace("No checksum match! Real conflict");
    startHandlingConflict();
}

// Records that both sides hold the same content without any transfer: an existing row is
// refreshed, otherwise a new one is inserted. Without a database it returns and m_success is not
// set.
void PConflictedFileEvent::completeMatch()
{
    PDao::PSyncDatabase *db = context().db;
    if (!db)
        return;
    const QString localPath = m_localFile.absoluteFilePath();
    const qint64 localModified = m_localFile.lastModified().toSecsSinceEpoch();
    PSyncFile row = db->getFileByLocalHash(syncPathHash(localPath));
    if (row.isValid()) {
        if (conflictLog()->isEnabled(plog::Level::Trace)) {
            conflictLog()->trace("Checksum match! Just update locally %1",
                                 QStringLiteral("%1 - %2 - S: %3 - %4 - M: %5 - %6")
                                     .arg(m_remoteChecksum, localPath)
                                     .arg(m_remoteSize)
                                     .arg(row.localSize)
                                     .arg(localModified)
                                     .arg(row.modified));
        }
        // The row takes the file's present time, because a confirmation compares size, time and
        // path; with the old time the file would show as changed again.
        row.modified = localModified;
        row.setChecksum(m_remoteChecksum);
        row.setLocalSize(m_remoteSize);
        row.setRevision(m_remoteRevision);
        // The confirmation builds its database view from rows in this state, so the file counts as
        // synchronised from now on.
        row.state = UpdatedFileState;
        m_success = db->updateFile(row);
        return;
    }
    const SyncRootPaths &roots = context().roots;
    row = PSyncFile::fromLocalFile(m_localFile);
    row.setRemotePath(localToRemotePath(roots.localRoot, roots.remoteRoot, localPath));
    row.setRelativePath(remoteToRelativePath(roots.localRoot, roots.remoteRoot, localPath));
    row.state = UpdatedFileState;
    row.setChecksum(m_remoteChecksum);
    row.modified = localModified;
    // Not every file system keeps a birth time; where it is invalid, the modification time stands
    // in for it.
    row.setCreated(m_localFile.birthTime().isValid() ? m_localFile.birthTime().toSecsSinceEpoch() : localModified);
    row.setLocalSize(m_localFile.size());
    // The local size serves for both sides, since start compared it with the remote size before
    // the digest was computed.
    row.setRemoteSize(m_localFile.size());
    if (PSyncFolderCache *cache = context().folderCache)
        row.setFolderId(cache->parentFolderId(localPath));
    row.setRevision(m_remoteRevision);
    if (db->insertFile(row)) {
        conflictLog()->trace("Added to db as updated %1", description());
        m_success = true;
    } else {
        conflictLog()->trace("unable to insert identical file %1", description());
    }
}

// Reached queued from start or directly after a digest mismatch. The row's state chooses the way;
// with no database or no row, the default row is invalid and the normal conflict follows.
void PConflictedFileEvent::startHandlingConflict()
{
    if (m_completed)
        return;
    PDao::PSyncDatabase *db = context().db;
    const PSyncFile row = db ? db->getFileByLocalHash(syncPathHash(m_localFile.absoluteFilePath())) : PSyncFile();
    const bool downloading = row.isValid() && row.state == DownloadingFileState;
    const bool blocked = row.isValid() && row.state == BlockedFileState;
    if (!downloading && !blocked) {
        conflictLog()->trace("Normal conflict...");
        startNormalConflict();
        return;
    }
    if (downloading)
        conflictLog()->trace("File is downloading... do that instead");
    else
        conflictLog()->trace("BLOCKED FILE STATE YO!");
    // The download event is made from a notification, so one is built by hand from the stored
    // remote values, as if the service had just announced this version.
    PNote::PNotification notification(PNote::PathEvent, PNote::Uploaded, row.remotePath);
    notification.setChecksum(m_remoteChecksum);
    notification.setSize(m_remoteSize);
    notification.setModified(m_remoteModified);
    notification.setCreated(m_remoteCreated);
    notification.setRevision(m_remoteRevision);
    notification.setUsername(context().roots.userName);
    notification.setActor(context().roots.userName);
    m_download = maker().download(notification);
    m_download->loadContext(context());
    connect(m_download, &PAbstractEvent::eventCompleted, this, &PConflictedFileEvent::downloadCompleted);
    m_download->start();
    conflictLog()->trace("Started event %1", m_download->description());
}

// Starts two independent operations, the request for the conflicted copy and the upload of the
// local file. The request is kept in m_request so that postedHash can recognise its own answer.
void PConflictedFileEvent::startNormalConflict()
{
    QObject *requests = context().requests;
    m_request = PSyncPostHashRequest();
    m_request.path = m_remotePath;
    m_request.remotePath = m_conflictedPath;
    m_request.md5 = m_remoteChecksum;
    m_request.modified = m_remoteModified;
    m_request.created = m_remoteCreated;
    m_request.size = m_remoteSize;
    // Both flags are set before either operation begins, so whichever ends first sees the other as
    // pending and leaves the completion to it.
    m_hashPostPending = true;
    m_uploadPending = true;
    registerSyncRequestTypes();
    if (requests) {
        m_hashAnswer = connect(requests, SIGNAL(postedHash(PSync::PSyncPostHashRequest,bool)), this,
                               SLOT(postedHash(PSync::PSyncPostHashRequest,bool)));
    }
    if (!requests
        || !QMetaObject::invokeMethod(requests, "postHash", Qt::QueuedConnection,
                                      Q_ARG(PSync::PSyncPostHashRequest, m_request))) {
        conflictLog()->error("Could not ask for the conflicted copy %1", m_conflictedPath);
        // Drops the connection, so that an answer meant for another event cannot arrive before the
        // queued refusal.
        disconnect(m_hashAnswer);
        // The refusal arrives like the service's: after the upload was started.
        QMetaObject::invokeMethod(
            this, [this] { postedHash(m_request, false); }, Qt::QueuedConnection);
    }
    m_upload = maker().upload(m_localFile);
    m_upload->loadContext(context());
    connect(m_upload, &PAbstractEvent::eventCompleted, this, &PConflictedFileEvent::uploadCompleted);
    m_upload->start();
}

void PConflictedFileEvent::postedHash(PSync::PSyncPostHashRequest request, bool succeeded)
{
    // Answers to other events' copies (another conflict of the same confirmation, say).
    if (!m_hashPostPending || request.path != m_request.path || request.remotePath != m_request.remotePath)
        return;
    disconnect(m_hashAnswer);
    m_hashPostResult = succeeded;
    m_hashPostPending = false;
    if (!succeeded)
        conflictLog()->warn("The service made no conflicted copy %1", m_conflictedPath);
    // With the upload still running, the result is merely stored; uploadCompleted then finds no
    // pending post and finishes.
    if (m_uploadPending)
        return;
    // Both halves must have succeeded: a copy that was made but an upload that failed leaves the
    // conflict unsuccessful.
    m_success = m_uploadResult && m_hashPostResult;
    complete(false);
}

void PConflictedFileEvent::uploadCompleted()
{
    auto *upload = qobject_cast<PUploadEvent *>(sender());
    if (!upload || upload != m_upload)
        return;
    m_uploadResult = upload->succeeded();
    // The activity entries are taken over before the upload event is given up for deletion.
    mergeActivityEntries(upload->activityEntries());
    upload->deleteLater();
    m_upload = nullptr;
    m_uploadPending = false;
    if (m_hashPostPending)
        return;
    m_success = m_uploadResult && m_hashPostResult;
    // Emitting directly is possible because both answers are in, and the post or its refusal was
    // queued, so start has already returned.
    complete(false);
}

void PConflictedFileEvent::downloadCompleted()
{
    auto *download = qobject_cast<PDownloadEvent *>(sender());
    if (!download || download != m_download)
        return;
    conflictLog()->trace("Download was completed for conflicted file... %1", download->description());
    m_success = download->succeeded();
    mergeActivityEntries(download->activityEntries());
    download->deleteLater();
    m_download = nullptr;
    // Completion is queued here, so it does not run inside the download's own signal, or inside
    // start if the download ended at once.
    complete(true);
}

// Every way out passes through here, and m_completed lets the first one alone report. Callers pass
// true where start or a sub-event's signal may still be on the stack, and false where the event
// may end at once.
void PConflictedFileEvent::complete(bool queued)
{
    if (m_completed)
        return;
    m_completed = true;
    if (queued)
        completeLater();
    else
        emit eventCompleted();
}

}
