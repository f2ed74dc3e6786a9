/*
 * Carries a rename already made on disk to the service and applies the outcome to the file's row
 * or the folder cache. Control runs through queued calls: start connects to the request client and
 * returns, startMoving picks between a move request, an upload of the target and giving up, and
 * movedPath or uploadEventCompleted takes the result. These lead to finishEvent, which lets shared
 * folders follow a successful move and emits eventCompleted once. The flags m_sent and m_finished
 * bound the time in which an answer counts, since the client's signals arrive for other moves too.
 */
#include "plocalmoveevent.h"

#include "peventmaker.h"
#include "puploadevent.h"

#include "sharedfoldermanager.h"

#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QFileInfo>

namespace PSync {

namespace {

plog::Logger *moveLog()
{
    static plog::Logger *log = plog::logger("PMVE");
    return log;
}

}

PLocalMoveEvent::PLocalMoveEvent(const QString &source, const QString &target, bool isFolder)
    : m_localSource(source)
    , m_localTarget(target)
    , m_isFolder(isFolder)
{
}

PLocalMoveEvent::PLocalMoveEvent(const PFSEvents::PFilesystemEvent &change, bool isFolder)
    : PLocalMoveEvent(change.oldPath, change.path, isFolder)
{
}

PLocalMoveEvent::~PLocalMoveEvent()
{
    // The inner upload has no other owner here. Once uploadEventCompleted has handed it to
    // deleteLater the pointer is null, so it is not deleted twice.
    delete m_upload.data();
}

PUploadEvent *PLocalMoveEvent::uploadEvent() const
{
    return m_upload;
}

QString PLocalMoveEvent::description() const
{
    return QStringLiteral("Local Move %1 >> %2").arg(m_localSource, m_localTarget);
}

bool PLocalMoveEvent::coversPath(const QString &path) const
{
    return path.compare(m_localTarget, Qt::CaseInsensitive) == 0 || isSubPath(m_localTarget, path);
}

bool PLocalMoveEvent::coversMove(const QString &source, const QString &target) const
{
    // Both ends must lie below: a move /S/a >> /S/b covers /S/a/x >> /S/b/x, but not /S/a/x >>
    // /S/c/x, which leaves the moved folder.
    return isSubPathIgnoringCase(m_localSource, source) && isSubPathIgnoringCase(m_localTarget, target);
}

bool PLocalMoveEvent::isCoveredByMove(const QString &source, const QString &target) const
{
    return isSubPathIgnoringCase(source, m_localSource) && isSubPathIgnoringCase(target, m_localTarget);
}

bool PLocalMoveEvent::isUnderSource(const QPair<QString, QString> &paths) const
{
    return paths.first == m_localSource || isSubPathIgnoringCase(m_localSource, paths.first);
}

// Sets a flag that startMoving reads, and passes the abort on to a running upload. A request
// already sent is not recalled: its answer is still applied by movedPath.
bool PLocalMoveEvent::abort()
{
    moveLog()->trace("Aborting");
    setAborted();
    if (m_upload)
        m_upload->abort();
    return true;
}

bool PLocalMoveEvent::start()
{
    if (!isReady()) {
        moveLog()->error("Not ready to start...");
        return false;
    }
    // Comes before the connections, so a start turned down here leaves none behind; a second set
    // would deliver each answer twice.
    if (!markStarted())
        return false;
    // The request and its answers cross threads by queued calls.
    static const bool registered = (qRegisterMetaType<PSyncMoveRequest>("PSync::PSyncMoveRequest"), true);
    Q_UNUSED(registered)
    if (QObject *requests = context().requests) {
        // The client is known only as a QObject, so signals and slots are matched by their text at
        // run time. The argument types must be spelled the same on both sides; a mismatch gives an
        // invalid connection, not a compile error, hence the test below.
        m_answer = connect(requests, SIGNAL(movedPath(PSync::PSyncMoveRequest,bool)), this,
                           SLOT(movedPath(PSync::PSyncMoveRequest,bool)));
        m_request = connect(this, SIGNAL(movePath(PSync::PSyncMoveRequest)), requests,
                            SLOT(movePath(PSync::PSyncMoveRequest)));
        m_inner = connect(requests, SIGNAL(movePathTriggeredInnerMove(PSync::PSyncMoveRequest)), this,
                          SLOT(movePathTriggeredInnerMove(PSync::PSyncMoveRequest)));
        if (!m_answer || !m_request)
            moveLog()->error("Could not connect to the request client %1", requests->metaObject()->className());
    }
    // The remote paths must be set before startMoving copies them into the request, as
    // isThisRequest later compares the answer with them.
    prepare();
    // Queued, so start returns before any work is done and eventCompleted cannot fire inside it.
    QMetaObject::invokeMethod(this, "startMoving", Qt::QueuedConnection);
    return true;
}

void PLocalMoveEvent::prepare()
{
    const SyncRootPaths &roots = context().roots;
    m_remoteSource = localToRemotePath(roots.localRoot, roots.remoteRoot, m_localSource);
    m_remoteTarget = localToRemotePath(roots.localRoot, roots.remoteRoot, m_localTarget);
}

void PLocalMoveEvent::startMoving()
{
    if (isAborted()) {
        finishEvent();
        return;
    }
    PSyncMoveRequest request;
    request.localFrom = m_localSource;
    request.localTo = m_localTarget;
    request.remoteFrom = m_remoteSource;
    request.remoteTo = m_remoteTarget;
    request.isFolder = m_isFolder;
    const QFileInfo source(m_localSource);
    const QFileInfo target(m_localTarget);
    // True for Report.txt >> report.txt. A row found under the target is then not taken for a
    // second file standing in the way.
    const bool caseOnly = m_localSource.compare(m_localTarget, Qt::CaseInsensitive) == 0;

    if (m_isFolder) {
        PSyncFolderCache *cache = context().folderCache;
        // The cache entry is only looked up here; it keeps the old path until movedPath has the
        // service's consent.
        if (!cache || !cache->hasFolder(m_localSource)) {
            moveLog()->error("No such folder for rename %1 to %2", m_localSource, m_localTarget);
            finishEvent();
            return;
        }
    } else {
        PDao::PSyncDatabase *db = context().db;
        PSyncFile record = db ? db->getFileByLocalHash(syncPathHash(m_localSource)) : PSyncFile();
        if (!record.isValid()) {
            // The rename did happen on disk but no row knows the source, so there is nothing to
            // move on the service and the target goes up as a file of its own.
            if (!source.exists() && target.exists()) {
                moveLog()->trace("Invalid rename. U. Do upload %1", m_localTarget);
                startUpload();
            } else {
                moveLog()->error("No such file for rename %1 to %2", m_localSource, m_localTarget);
                finishEvent();
            }
            return;
        }
        const PSyncFile existing = db->getFileByLocalHash(syncPathHash(m_localTarget));
        if (existing.isValid() && !caseOnly) {
            // The target has a row of its own, so the source row cannot take that path. If the
            // file has left the source and its row was not yet up to date, that row is dropped and
            // the target uploaded; in the other cases the move fails and both rows stay.
            if (!source.exists() && target.exists() && record.state != UpdatedFileState) {
                if (!db->removeFileById(record))
                    moveLog()->warn("unable to remove file");
                moveLog()->trace("Invalid rename. D. Do upload %1", m_localTarget);
                startUpload();
            } else {
                m_success = false;
                moveLog()->error("dest exists for move %1 >> %2", m_localSource, m_localTarget);
                finishEvent();
            }
            return;
        }
        // Only notes the pending path: movedPath finds this row again by the hash of the source
        // path.
        record.setNewPath(target);
        record.state = UploadingFileState;
        if (!db->updateFile(record))
            moveLog()->error("Unable to update folder after setrename");
    }

    if (!m_request) {
        // Nobody would answer the request.
        moveLog()->error("No request client for %1", description());
        finishEvent();
        return;
    }
    // Marked before the request goes out, so both paths are already busy when the client acts on
    // it.
    if (PIgnoreList *ignore = context().ignoreList)
        ignore->addBusyPaths(m_remoteSource, m_remoteTarget);
    // Opens the guard in movedPath, and so has to be set before an answer can arrive.
    m_sent = true;
    QMetaObject::invokeMethod(this, "movePath", Qt::QueuedConnection, Q_ARG(PSync::PSyncMoveRequest, request));
}

void PLocalMoveEvent::startUpload()
{
    // The pointer is stored and the signal connected before start, because uploadEventCompleted
    // accepts a completion only from the sender held in m_upload.
    m_upload = maker().upload(QFileInfo(m_localTarget));
    connect(m_upload, &PAbstractEvent::eventCompleted, this, &PLocalMoveEvent::uploadEventCompleted);
    m_upload->start();
}

bool PLocalMoveEvent::isThisRequest(const PSyncMoveRequest &request) const
{
    // Compares the four paths with letter case; the folder flag takes no part.
    return request.localFrom == m_localSource && request.localTo == m_localTarget
        && request.remoteFrom == m_remoteSource && request.remoteTo == m_remoteTarget;
}

void PLocalMoveEvent::movePathTriggeredInnerMove(PSync::PSyncMoveRequest request)
{
    // The connection for this signal is not cut in finishEvent, so m_finished is what keeps late
    // notices out.
    if (!m_sent || m_finished)
        return;
    if (PIgnoreList *ignore = context().ignoreList)
        ignore->addBusyPaths(request.remoteFrom, request.remoteTo);
    m_innerMove = true;
}

// Settles the move once the service has answered. A refusal leaves the cache and the row as
// startMoving left them; a success moves the folder's entry or commits the row's new path.
void PLocalMoveEvent::movedPath(PSync::PSyncMoveRequest request, bool succeeded)
{
    // The client answers every move it was sent: only this event's request counts here.
    if (!m_sent || m_finished || !isThisRequest(request))
        return;
    m_success = succeeded;
    if (!succeeded) {
        // The service still holds the old path: a row or folder moved here anyway would read
        // as synchronised at the new path, and the next confirmation would take the item for
        // one the service deleted. A file's row keeps its pending rename for that run.
        moveLog()->warn("The service refused the move %1 >> %2", m_localSource, m_localTarget);
        finishEvent();
        return;
    }
    if (m_isFolder) {
        PSyncFolderCache *cache = context().folderCache;
        // Looked up again, since the entry may have gone while the request was under way. The
        // service has moved the folder by now, so a miss is logged and m_success stays true.
        if (cache && cache->hasFolder(m_localSource)) {
            if (!cache->renameFolder(m_localSource, m_localTarget, m_remoteSource, m_remoteTarget))
                moveLog()->error("Failed to doRename %1 >> %2", m_localSource, m_localTarget);
        } else {
            moveLog()->error("No such folder to rename %1", m_localSource);
        }
        ActivityEntry entry;
        entry.action = MovedFolders;
        entry.count = 1;
        addActivityEntry(entry);
    } else {
        PDao::PSyncDatabase *db = context().db;
        PSyncFile record = db ? db->getFileByLocalHash(syncPathHash(m_localSource)) : PSyncFile();
        if (!record.isValid()) {
            moveLog()->error("No such file for completed rename %1 to $2", m_localSource, m_localTarget);
            m_success = false;
            finishEvent();
            return;
        }
        const SyncRootPaths &roots = context().roots;
        // Turns the pending path into the row's actual one; the state goes back to up to date in
        // the same update.
        record.applyNewPath(QFileInfo(m_localTarget), m_remoteTarget,
                            remoteToRelativePath(roots.localRoot, roots.remoteRoot, m_localTarget));
        record.state = UpdatedFileState;
        if (!db->updateFile(record)) {
            moveLog()->error("Unable to update file on rename completed. Triggering full confirm...");
            m_success = false;
            if (m_innerMove) {
                if (!db->removeFileByLocalHash(syncPathHash(m_localTarget)))
                    moveLog()->error("E");
                moveLog()->trace("Moved remote old version to ensure original move");
            }
        }
    }
    notifyShellUpdate(m_localTarget);
    finishEvent();
}

void PLocalMoveEvent::uploadEventCompleted()
{
    if (!m_upload || sender() != m_upload) {
        moveLog()->error("Invalid sender in uploadEventCompleted");
        return;
    }
    m_success = m_upload->succeeded();
    // The entries are taken over before the upload is let go, so its work is counted under this
    // event.
    mergeActivityEntries(m_upload->activityEntries());
    // The upload is still emitting the signal that led here, so it must not be deleted on the
    // spot.
    m_upload->deleteLater();
    m_upload = nullptr;
    finishEvent();
}

void PLocalMoveEvent::finishEvent()
{
    if (m_finished)
        return;
    // Set first, so that a second call returns at once and eventCompleted is emitted a single
    // time.
    m_finished = true;
    disconnect(m_answer);
    disconnect(m_request);
    SharedFolderManager *shares = context().shares;
    if (m_success && shares) {
        // The folder already stands at its new place, so the dotfile is looked for at the target,
        // while the share manager still knows the share by its source path.
        if (hasShareDotfile(m_localTarget)) {
            if (shares->isSharedPath(m_localSource) && !shares->moveSharedFolder(m_localSource, m_localTarget))
                moveLog()->error("Unable to move shared folder.... WTF?!?!?");
        } else {
            QStringList below;
            if (shares->sharesBelow(m_localSource, below)) {
                moveLog()->trace("Moving %1 shared folders ", below.size());
                for (const QString &old : qAsConst(below)) {
                    // Works on a copy, as replace changes the string in place: with /S/a >> /S/b,
                    // the share /S/a/x becomes /S/b/x.
                    const QString moved = QString(old).replace(m_localSource, m_localTarget);
                    if (!shares->moveSharedFolder(old, moved))
                        moveLog()->trace("Unable to move shared folder !=!=!=!=! %1 >> %2 -- ", old, moved);
                }
            }
        }
    }
    // Comes last, when the result, the activity entries and the shares are settled for whoever
    // listens.
    emit eventCompleted();
}

}
