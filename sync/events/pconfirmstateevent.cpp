// Confirm state event: the flow, the gathering of the three views and the end.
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
#include "localnames.h"
#include "pathnamechecks.h"
#include "pwinfilenamefixer.h"
#include "sharedfoldermanager.h"

#include "ppathblacklist.h"
#include "psyncdatabase.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <atomic>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace PSync {

// The function-local static looks the logger up at the first call and hands out the same pointer
// afterwards.
plog::Logger *confirmLog()
{
    static plog::Logger *log = plog::logger("PCONF");
    return log;
}

namespace {

// Read once, in the constructor; atomic, so the thread that sets it need not be the one that makes
// confirmations.
std::atomic<bool> s_stopAllBeforeProcessing{false};

}

// Lists the direct children of one folder without going deeper: scanFolder does the descent, and
// the repair pass in loadFilesystemData uses the same list. Both branches leave symbolic links
// out, so a scan cannot follow one out of the sync folder or round in a circle. A folder that
// cannot be opened yields an empty list.
QVector<ConfirmDirEntry> confirmListing(const QString &folder)
{
    QVector<ConfirmDirEntry> entries;
#ifndef Q_OS_UNIX
    const QFileInfoList infos = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &info : infos) {
        ConfirmDirEntry entry;
        entry.path = info.absoluteFilePath();
        entry.isDir = info.isDir();
        entry.isFile = info.isFile();
        entry.size = entry.isFile ? info.size() : 0;
        entry.modified = info.lastModified().toSecsSinceEpoch();
        entries.append(entry);
    }
    return entries;
#else
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return entries;
    // The descriptor belongs to the open directory and is released by closedir. It lets fstatat
    // look names up relative to the folder instead of resolving the full path for each entry.
    const int fd = ::dirfd(dir);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    while (const dirent *item = ::readdir(dir)) {
        const char *name = item->d_name;
        // Drops exactly "." and "..". A hidden name such as ".a" passes because its second
        // character is not the terminator, and "..a" passes because its third is not.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (item->d_type == DT_LNK)
            continue;
        ConfirmDirEntry entry;
        // A folder is known from the directory entry alone, which saves a stat; its size and time
        // stay at their defaults, and the scan does not use them.
        if (item->d_type == DT_DIR) {
            entry.isDir = true;
        } else {
            // Files come here for their size and time. So do entries of file systems that report
            // DT_UNKNOWN, which is why the mode decides again between folder, file and link.
            struct stat info;
            // Without AT_SYMLINK_NOFOLLOW a link of unreported type would be judged by its target.
            // An entry that disappeared since readdir fails here and is skipped.
            if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
                continue;
            // Pipes, sockets and devices end with neither flag set, and scanFolder passes over
            // such entries.
            entry.isDir = S_ISDIR(info.st_mode);
            entry.isFile = S_ISREG(info.st_mode);
            entry.size = info.st_size;
            entry.modified = info.st_mtim.tv_sec;
        }
        entry.path = prefix + QFile::decodeName(name);
        entries.append(entry);
    }
    ::closedir(dir);
    return entries;
#endif
}

QString confirmUuidTime(const QUuid &uuid)
{
    // Version 1 time stamps count 100 ns steps from 1582-10-15.
    const qint64 ms = (uuidTime(uuid) - 0x01B21DD213814000LL) / 10000;
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dddd - hh:mm:ss:zzz"));
}

// Asked before the database is loaded and again before the scan, so a root that disappears in
// between still stops the confirmation.
bool localRootIsFolder(const QString &localRoot)
{
    if (localRoot.isEmpty())
        return false;
    const QFileInfo root(localRoot);
    return root.exists() && root.isDir();
}

PConfirmStateEvent::PConfirmStateEvent(const QUuid &stateUuid)
    : m_stateUuid(stateUuid)
    , m_stopBeforeProcessing(s_stopAllBeforeProcessing.load())
{
}

PConfirmStateEvent::~PConfirmStateEvent()
{
    // Whatever was queued and not released yet goes with the confirmation.
    const QList<PAbstractEvent *> all = orderedEvents();
    // A set holds each pointer once, so an event found in more than one of these places is deleted
    // a single time.
    QSet<PAbstractEvent *> owned(all.cbegin(), all.cend());
    for (PAbstractEvent *event : qAsConst(pendingEvents))
        owned.insert(event);
    if (currentEvent)
        owned.insert(currentEvent);
    qDeleteAll(owned);
}

void PConfirmStateEvent::setStopAllBeforeProcessing(bool stop)
{
    s_stopAllBeforeProcessing = stop;
}

QString PConfirmStateEvent::description() const
{
    return QStringLiteral("CONF %1 >> %2").arg(context().roots.localRoot, context().roots.remoteRoot);
}

bool PConfirmStateEvent::uploadCoversPath(const QString &path) const
{
    return uploadEvent && uploadEvent->coversPath(path);
}

// The match is by position in the tree, not by equal path, so the map's key order is no help and
// the queued deletes are tried one by one.
bool PConfirmStateEvent::remoteDeleteCovers(const QString &path) const
{
    for (const PDeletePathEvent *event : remoteDeletes) {
        if (PDeletePathEvent::isBelowPath(event->remotePath(), path))
            return true;
    }
    return false;
}

// Connects first and asks afterwards, so that no answer can be missed. It returns true even when
// asking fails, because the unsuccessful end is then already queued and will arrive like a normal
// completion.
bool PConfirmStateEvent::start()
{
    if (!markStarted())
        return false;
    QObject *requests = context().requests;
    if (!requests) {
        confirmLog()->error("No request client for %1", description());
        m_failedEvents = 1;
        // Queued, so that eventCompleted is not emitted while the caller is still inside start.
        // The failure counted above makes succeeded() false, and finishEvent then leaves the
        // uploading rows as they are.
        QMetaObject::invokeMethod(this, &PConfirmStateEvent::finishEvent, Qt::QueuedConnection);
        return true;
    }
    registerSyncRequestTypes();
    // The comma expression runs both registrations once per process. The string-based connections
    // and queued calls find these argument types by name.
    static const bool registered =
        (qRegisterMetaType<PDLq>("PDLq"), qRegisterMetaType<SharedFolderSet>("SharedFolderSet"), true);
    Q_UNUSED(registered)
    m_listingConnections << connect(requests, SIGNAL(gotFile(PDLq)), this, SLOT(addFile(PDLq)))
                         << connect(requests, SIGNAL(gotFolder(QString)), this, SLOT(gotFolder(QString)))
                         << connect(requests, SIGNAL(fileListingCompletedR(PSync::PSyncListRequest,bool)), this,
                                    SLOT(fileListingCompleted(PSync::PSyncListRequest,bool)));
    // Kept apart from the listing connections because it is dropped at the first answer, while
    // those stay until endListing. They are already in place here, but addFile and gotFolder
    // discard what arrives until m_listing is set.
    m_sharesConnection =
        connect(requests, SIGNAL(gotShares(SharedFolderSet,bool)), this, SLOT(gotShares(SharedFolderSet,bool)));
    // invokeMethod returns false when the client has no such invokable method. The refusal is then
    // passed to gotShares as a failed answer, so it takes the same path as one from the service.
    if (!QMetaObject::invokeMethod(requests, "getShares", Qt::QueuedConnection)) {
        confirmLog()->error("Could not ask for the shares of %1", description());
        disconnect(m_sharesConnection);
        QMetaObject::invokeMethod(
            this, [this] { gotShares(SharedFolderSet(), false); }, Qt::QueuedConnection);
    }
    return true;
}

// Without a running sub-event this sets just the flag: a listing under way continues, and
// fileListingCompleted reads the flag when it ends.
bool PConfirmStateEvent::abort()
{
    confirmLog()->trace("(ABORT) start");
    setAborted();
    if (currentEvent)
        currentEvent->abort();
    else
        confirmLog()->trace("(ABORT) ok");
    return true;
}

void PConfirmStateEvent::gotShares(SharedFolderSet shares, bool succeeded)
{
    // The first answer counts; later share lists, asked for by others on the same client, no
    // longer reach this event.
    disconnect(m_sharesConnection);
    if (m_finished || m_listing)
        return;
    if (!succeeded) {
        confirmLog()->error("Unable to get list of shares from server. 2s til fail");
        m_failedEvents = 1;
        // With the listing connections gone, nothing from the client reaches the event during the
        // wait. m_finished stays false, since finishEvent would otherwise return at its own guard
        // when the timer fires.
        endListing();
        QTimer::singleShot(m_shareFailureDelayMs, Qt::PreciseTimer, this, &PConfirmStateEvent::finishEvent);
        return;
    }
    if (SharedFolderManager *manager = context().shares)
        manager->updateShares(shares);
    QMetaObject::invokeMethod(this, &PConfirmStateEvent::startLoadingRemoteData, Qt::QueuedConnection);
}

void PConfirmStateEvent::startLoadingRemoteData()
{
    if (m_finished || m_listing)
        return;
    if (isVerbose())
        confirmLog()->trace("Started confirmation of local sync state");
    const SyncRootPaths &roots = context().roots;
    // These three values identify the request. The client's signals are shared, and
    // fileListingCompleted compares all three to pass over the end of somebody else's listing.
    m_request.localPath = roots.localRoot;
    m_request.remotePath = roots.remoteRoot;
    m_request.identifier = roots.identifier;
    m_remoteRootParts = roots.remoteRoot.split(QLatin1Char('/')).size();
    // Set before the request goes out, because addFile, gotFolder and fileListingCompleted ignore
    // their input while it is false.
    m_listing = true;
    if (!QMetaObject::invokeMethod(context().requests, "getFileListing", Qt::QueuedConnection,
                                   Q_ARG(PSync::PSyncListRequest, m_request))) {
        confirmLog()->error("Could not ask for the listing of %1", roots.remoteRoot);
        QMetaObject::invokeMethod(
            this, [this] { fileListingCompleted(m_request, false); }, Qt::QueuedConnection);
    }
}

// Completed files are collected for the comparison. The two broken states change the database at
// once instead, which works because loadDatabaseData reads the rows after the listing has ended.
// Items in other states are dropped.
void PConfirmStateEvent::addFile(PDLq item)
{
    if (!m_listing)
        return;
    const QString state = item.remoteState();
    if (state == QLatin1String("COMPLETED")) {
        if (!isSyncRemotePath(item.remotePath())) {
            confirmLog()->warn("Refused listed file outside the sync folder %1", item.remotePath());
            return;
        }
        remoteListing.append(item);
        return;
    }
    if (state != QLatin1String("CORRUPT") && state != QLatin1String("INCOMPLETE"))
        return;
    PDao::PSyncDatabase *db = context().db;
    if (!db)
        return;
    PSyncFile row = db->getFileByRemoteHash(syncRemotePathHash(item.remotePath()));
    if (!row.isValid())
        return;
    confirmLog()->trace("%1 file detected. reupload %2 %3?", state, item.remotePath(), item.checksum());
    // A row in another state is already outside the database view, which is built from updated
    // rows, so it is left alone.
    if (row.state != UpdatedFileState)
        return;
    // Out of D, the local file shows as new and is uploaded again.
    row.state = DiscoveredFileState;
    if (!db->updateFile(row))
        confirmLog()->error("Unable to update file %1", item.remotePath());
}

void PConfirmStateEvent::gotFolder(QString remotePath)
{
    if (!m_listing)
        return;
    // The levels above the sync root are not compared: a folder counts when it lies deeper
    // than the remote root, whatever form the root has.
    const int parts = remotePath.split(QLatin1Char('/')).size();
    // With the root "/home/Sync", which splits into 3 parts, "/home/Sync/Docs" has 4 and is kept
    // if it passes the path check. "/home/Other" has 3 and is compared with the root as text,
    // without regard to case; it differs and is ignored, as is "/home" with 2.
    if (parts > m_remoteRootParts) {
        if (!isSyncRemotePath(remotePath)) {
            confirmLog()->warn("Refused listed folder outside the sync folder %1", remotePath);
            return;
        }
        remoteFolders.insert(remotePath);
    } else if (remotePath.compare(context().roots.remoteRoot, Qt::CaseInsensitive) == 0) {
        remoteFolders.insert(remotePath);
    } else {
        confirmLog()->trace("Ignoring sub 4 path %1", remotePath);
    }
}

// Reached from several ends. A second call finds the connection list empty and changes nothing.
void PConfirmStateEvent::endListing()
{
    m_listing = false;
    for (const QMetaObject::Connection &connection : qAsConst(m_listingConnections))
        disconnect(connection);
    m_listingConnections.clear();
}

bool PConfirmStateEvent::localRootUsable() const
{
    return localRootIsFolder(context().roots.localRoot);
}

void PConfirmStateEvent::fileListingCompleted(PSync::PSyncListRequest request, bool succeeded)
{
    if (!m_listing || request.localPath != m_request.localPath || request.remotePath != m_request.remotePath
        || request.identifier != m_request.identifier)
        return;
    endListing();
    if (!succeeded) {
        if (isVerbose())
            confirmLog()->error("Failed to get file listing");
        m_failedEvents = 1;
        // Marking the end here makes a later finishEvent return early, so the completion queued by
        // completeLater is not followed by a second one.
        m_finished = true;
        completeLater();
        return;
    }
    // An abort made during the listing takes effect here, before anything is compared. No failure
    // is counted, since succeeded() already turns false through isAborted().
    if (isAborted()) {
        m_finished = true;
        completeLater();
        return;
    }
    const SyncRootPaths &roots = context().roots;
    // An unmounted or removed sync folder would read as every file deleted.
    if (!localRootUsable()) {
        confirmLog()->error("The sync folder %1 is missing or not a folder: nothing compared", roots.localRoot);
        m_failedEvents = 1;
        finishEvent();
        return;
    }
    // The filesystem view receives its root in the same way, so both hold it whether or not the
    // listing reported it.
    remoteFolders.insert(roots.remoteRoot);
    remoteFiles.reserve(remoteListing.size());
    remoteEntries.reserve(remoteListing.size());
    // Each item is kept in two forms: as the entry type of dbFiles and fsFiles, and as the entry
    // type of dbRemoteEntries, so that either kind of view can be compared set against set.
    for (const PDLq &item : qAsConst(remoteListing)) {
        remoteFiles.insert(ConfirmFileEntry::fromListing(item));
        remoteEntries.insert(ConfirmRemoteEntry::fromListing(item));
    }
    confirmLog()->info("Loading db");
    // Must come before the scan: scanFolder asks dbLocalPaths which spelling of names that differ
    // in case the database already holds.
    loadDatabaseData();
    confirmLog()->info("Loading fs");
    if (!loadFilesystemData()) {
        m_failedEvents = 1;
        finishEvent();
        return;
    }
    confirmLog()->info("Processing");
    processData();
    logSummary();
    if (!anythingQueued()) {
        confirmLog()->info("UP TO DATE as per : %1", confirmUuidTime(m_stateUuid));
        finishEvent();
        return;
    }
    if (m_stopBeforeProcessing) {
        // What would run stays queued for the test to read; nothing of it happens.
        m_stopped = true;
        // Makes succeeded() false, so finishEvent also keeps its hands off the uploading rows.
        m_failedEvents = 1;
        QStringList planned;
        for (const PAbstractEvent *event : orderedEvents())
            planned.append(event->description());
        confirmLog()->info("Stopped before processing: %1", planned.join(QStringLiteral(", ")));
        finishEvent();
        return;
    }
    startProcessingEvents();
}

void PConfirmStateEvent::logSummary() const
{
    if (!confirmLog()->isEnabled(plog::Level::Trace))
        return;
    if (!localMoves.isEmpty())
        confirmLog()->trace(" --- %1 paths queued for move ", localMoves.size());
    if (uploadEvent)
        confirmLog()->trace(" --- %1 files queued for upload ", uploadEvent->startedFileCount());
    if (!conflicts.isEmpty())
        confirmLog()->trace(" --- %1 conflicted files need resolution", conflicts.size());
    if (downloadEvent)
        confirmLog()->trace(" --- %1 files queued for download ", downloadEvent->itemCount());
    if (!remoteDeletes.isEmpty())
        confirmLog()->trace(" --- %1 paths queued for remote delete %1", remoteDeletes.size());
    if (!remoteFolderAdds.isEmpty())
        confirmLog()->trace(" --- %1 paths queued for remote add %1", remoteFolderAdds.size());
    if (!localFolderAdds.isEmpty())
        confirmLog()->trace(" --- %1 paths queued for local add %1", localFolderAdds.size());
    if (!localDeletes.isEmpty())
        confirmLog()->trace(" --- %1 paths queued for local delete %1", localDeletes.size());
}

// The upload and the download are single events that gather many files, so their existence alone
// counts as work.
bool PConfirmStateEvent::anythingQueued() const
{
    return !localMoves.isEmpty() || !remoteMoves.isEmpty() || !remoteDeletes.isEmpty() || !localDeletes.isEmpty()
        || !localFolderAdds.isEmpty() || !remoteFolderAdds.isEmpty() || !conflicts.isEmpty() || uploadEvent
        || downloadEvent;
}

// Without a database or a folder cache the matching sets stay empty; that is not treated as an
// error here.
void PConfirmStateEvent::loadDatabaseData()
{
    if (PDao::PSyncDatabase *db = context().db) {
        // One pass over the updated rows fills three sets: size, time and local path for the
        // filesystem side, size, remote path and checksum for the remote side, and the bare local
        // path for the case twins.
        db->forEachUpdatedFile([this](const PDao::PSyncDatabase::UpdatedFileColumns &row) {
            dbFiles.insert(ConfirmFileEntry(row.localSize, row.modified, row.localPath));
            dbRemoteEntries.insert(ConfirmRemoteEntry(row.localSize, row.remotePath, row.checksum));
            dbLocalPaths.insert(row.localPath);
        });
        pendingRenames = db->getPendingRenames();
    }
    if (PSyncFolderCache *cache = context().folderCache) {
        for (const PSyncFolderCacheEntry *entry : cache->entriesByRemote())
            dbRemoteFolders.insert(entry->folder().remotePath);
        // The cached folders go into dbLocalPaths too, so a folder's held spelling is recognised
        // just as a file's is.
        for (const PSyncFolderCacheEntry *entry : cache->entries()) {
            dbFolders.insert(entry->localPath());
            dbLocalPaths.insert(entry->localPath());
        }
    }
}

bool PConfirmStateEvent::loadFilesystemData()
{
    const QString root = context().roots.localRoot;
    if (!localRootIsFolder(root)) {
        confirmLog()->error("The sync folder %1 is missing or not a folder", root);
        return false;
    }
    // With kMaxScanRestarts at 3, the passes with restarts 0, 1 and 2 may each be followed by a
    // repair, and the pass with 3 gives up: at most four scans and three repairs.
    for (int restarts = 0;; ++restarts) {
        // An interrupted scan leaves part of the tree behind, possibly under names that have since
        // been changed, so each pass starts from empty sets.
        fsFolders.clear();
        fsFiles.clear();
        fsFolders.insert(root);
        if (scanFolder(root) == ScanResult::Done)
            return true;
        if (restarts == kMaxScanRestarts) {
            confirmLog()->error("Names below %1 stay out of form C after %2 repairs: confirmation failed", root,
                                kMaxScanRestarts);
            return false;
        }
        // The sync folder's own name is the user's: only what lies inside is repaired.
        bool fixed = true;
        // fixPath stands before the && so that it still runs for the remaining entries after one
        // has failed. A failure is merely logged, because the next scan shows whether names are
        // still out of form.
        for (const ConfirmDirEntry &entry : confirmListing(root))
            fixed = Encoding::PWinFilenameFixer::fixPath(entry.path) && fixed;
        if (!fixed)
            confirmLog()->error("unable to fix tree encoding issues");
    }
}

// Walks upwards until it meets a known folder or the root's length. For the root "/home/Sync" and
// the folder "/home/Sync/a/b" it adds that folder, then "/home/Sync/a", and stops at "/home/Sync",
// whose 10 characters equal the root's size.
void PConfirmStateEvent::addAncestors(const QString &folder)
{
    const QString root = context().roots.localRoot;
    QString path = folder;
    while (path.size() > root.size() && !fsFolders.contains(path)) {
        fsFolders.insert(path);
        // A path without a slash gives -1, which qMax turns into 0: the path becomes empty and the
        // loop ends.
        path.truncate(qMax(0, path.lastIndexOf(QLatin1Char('/'))));
    }
}

// Goes depth first and adds to fsFolders and fsFiles on the way. Restart is handed up through all
// levels at once, because a renamed entry makes the lists held by the callers stale.
PConfirmStateEvent::ScanResult PConfirmStateEvent::scanFolder(const QString &folder)
{
    const QVector<ConfirmDirEntry> entries = confirmListing(folder);
    // A folder is recorded when it is entered, so an empty one counts, while one skipped by the
    // checks below stays out together with its content.
    addAncestors(folder);
    PPathBlackList *blackList = context().blackList;
    QStringList paths;
    paths.reserve(entries.size());
    for (const ConfirmDirEntry &entry : entries)
        paths.append(entry.path);
    // Twins can be told only from all the names of a folder together, so this is settled before
    // the first entry is looked at.
    const QStringList twins = LocalNames::caseTwinsKeptOut(
        paths, [this](const QString &path) { return dbLocalPaths.contains(path); });
    for (const ConfirmDirEntry &entry : entries) {
        const QString &path = entry.path;
        if (!entry.isDir && !entry.isFile)
            continue;
        if (BlockIndex::isBlocked(path))
            continue;
        // The folders above were asked when they were entered.
        if (LocalNames::keepsOutName(path) || (!twins.isEmpty() && twins.contains(path)))
            continue;
        // Comes after the checks that keep names out, so an entry that is not synchronised does
        // not cause a restart.
        if (nameNeedsUnicodeNormalization(path)) {
            if (Encoding::fixFileName(path)) {
                if (isVerbose())
                    confirmLog()->trace("Fixed borked path %1. Restarting file information gathering", path);
            } else if (isVerbose()) {
                confirmLog()->error("Failed to fix borked path %1. Restarting file information gathering", path);
            }
            // Also returned when the repair failed: the limit in loadFilesystemData ends the
            // attempts if the name stays as it is.
            return ScanResult::Restart;
        }
        if (entry.isDir) {
            if (blackList && blackList->isExplicitlyListed(path))
                continue;
            if (scanFolder(path) == ScanResult::Restart)
                return ScanResult::Restart;
        } else {
            if (blackList && blackList->isBlacklistedRegularFile(path))
                continue;
            fsFiles.insert(ConfirmFileEntry(entry.size, entry.modified, path));
        }
    }
    return ScanResult::Done;
}

void PConfirmStateEvent::finishEvent()
{
    // Several paths lead here, some of them queued or delayed; the flag lets the first one
    // through, so eventCompleted is emitted once.
    if (m_finished)
        return;
    m_finished = true;
    endListing();
    // Rows still marked as uploading after a successful run have no upload left behind them. After
    // a failure or an abort they are kept.
    if (succeeded()) {
        if (PDao::PSyncDatabase *db = context().db) {
            if (!db->clearUploadingFiles())
                confirmLog()->warn("unable to clear file state for dangling files");
        }
    }
    emit eventCompleted();
}

QString PConfirmStateEvent::remoteOf(const QString &localPath) const
{
    const SyncRootPaths &roots = context().roots;
    return localToRemotePath(roots.localRoot, roots.remoteRoot, localPath);
}

QString PConfirmStateEvent::localOf(const QString &remotePath) const
{
    const SyncRootPaths &roots = context().roots;
    return remoteToLocalPath(roots.localRoot, roots.remoteRoot, remotePath);
}

}
