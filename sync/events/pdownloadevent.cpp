/*
 * Brings a batch of remote files into the sync folder by copying a local twin or by asking the
 * download queue, and ends once all are accounted for. Items are gathered before start();
 * startDownloading then decides each one's way, and the answers come back through completeItem,
 * download_completed_error and finisheCopying. These keep m_done, m_failed and m_total, and
 * finishDownloading goes on only when the first two add up to the third. Files whose folder was
 * renamed meanwhile are set aside; inner moves send the rename, and a follow-up download event
 * fetches the files at their new place. Nothing staged is fetched before commitWhenReady commits
 * the batch.
 */
#include "pdownloadevent.h"

#include "pcopyevent.h"
#include "peventmaker.h"
#include "plocalmoveevent.h"

#include "blockindex.h"

#include "blockedentry.h"
#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "pdownloadqueue.h"

#include "pnotification.h"

#include "log/plog.h"

#include <QDateTime>
#include <QFileInfo>

#include <memory>

namespace PSync {

namespace {

plog::Logger *downloadEventLog()
{
    static plog::Logger *log = plog::logger("PDLE");
    return log;
}

QString pairText(const QPair<QString, QString> &paths)
{
    return QStringLiteral("From: %1 To: %2").arg(paths.first, paths.second);
}

// Strictly below the folder, letter case aside.
bool liesBelowIgnoringCase(const QString &folder, const QString &path)
{
    if (folder.endsWith(QLatin1Char('/')))
        return path.size() > folder.size() && path.startsWith(folder, Qt::CaseInsensitive);
    // The character after the prefix must be a slash: with folder "/a/b", "/A/B/c" lies below, but
    // "/a/bc/d" does not. "/a/b/" is no longer than the folder plus its slash, so the folder
    // itself is not below either.
    return path.size() > folder.size() + 1 && path.startsWith(folder, Qt::CaseInsensitive)
        && path.at(folder.size()) == QLatin1Char('/');
}

// Answers 0 when the file has no readable time; the callers then leave the item's own modified
// time as it is.
qint64 modifiedSecsOf(const QString &path)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? modified.toSecsSinceEpoch() : 0;
}

void registerTypes()
{
    // The static makes this run once per process. Queued calls carry their arguments as metatypes,
    // so both types must be registered under these names before the first connection or Q_ARG uses
    // them.
    static const bool registered = (qRegisterMetaType<PDLq>("PDLq"),
                                    qRegisterMetaType<PDownload::DownloadError>("PDownload::DownloadError"), true);
    Q_UNUSED(registered)
}

}

PDownloadEvent::PDownloadEvent(const PNote::PNotification &notification)
    : PDownloadEvent(false)
{
    addNotification(notification);
}

PDownloadEvent::PDownloadEvent()
    : PDownloadEvent(false)
{
}

// The queue id is made fresh for each event. It is stamped on the items and comes back in the
// queue's reports, which is how isOwnReport tells this event's downloads from others on the same
// queue.
PDownloadEvent::PDownloadEvent(bool reportsBlockResults)
    : m_queueId(QUuid::createUuid().toString())
    , m_reportsBlockResults(reportsBlockResults)
{
    m_renameHintTimer.setSingleShot(true);
    m_renameHintTimer.setInterval(kRenameHintMs);
    connect(&m_renameHintTimer, &QTimer::timeout, this, &PDownloadEvent::renameHintExpired);
}

// Copies, inner moves and the follow-up belong to this event. An ended one is taken out of its
// member before its deleteLater, so nothing is deleted twice here.
PDownloadEvent::~PDownloadEvent()
{
    // A copy still running on the pool keeps its own instance; only its watcher goes here.
    qDeleteAll(m_copies.keys());
    qDeleteAll(m_innerMoves);
    delete m_followUp.data();
}

QString PDownloadEvent::description() const
{
    // Each arg() fills the lowest marker still open, so the missing %3 does no harm: a total of 5
    // with 3 done and 1 failed reads "3 / 5 files downloaded - & 1 download errors".
    if (m_failed != 0)
        return QStringLiteral("Download - %2 / %1 files downloaded - & %4 download errors")
            .arg(m_total)
            .arg(m_done)
            .arg(m_failed);
    return QStringLiteral("Download - %2 / %1 files downloaded").arg(m_total).arg(m_done);
}

PDLq PDownloadEvent::buildItem(const PNote::PNotification &notification) const
{
    const SyncRootPaths &roots = context().roots;
    // For a move the second path is where the file lies now, so that is the one to fetch.
    const QString remote = notification.isMove() ? notification.remotePath2() : notification.remotePath();
    PDLq item(PDownload::SyncDownload, remote, mapPath(remote),
              remoteToRelativePath(roots.remoteRoot, roots.localRoot, remote), notification.checksum(),
              notification.revision(), notification.modified(), notification.created(), notification.filesize());
    item.setRevision(notification.revision());
    item.setQueueId(m_queueId);
    item.setUuid(notification.uuid().toQUuid().toString());
    item.setOwner(notification.owner());
    return item;
}

void PDownloadEvent::addNotification(const PNote::PNotification &notification)
{
    const QUuid uuid = notification.uuid().toQUuid();
    // The event takes the uuid with the latest time among the notifications it accepted. A refused
    // or duplicate item leaves it unchanged, and notifications may come in any order.
    if (addItem(buildItem(notification)) && uuidTime(uuid) > uuidTime(m_uuid))
        m_uuid = uuid;
}

bool PDownloadEvent::addListedItem(PDLq item)
{
    // The folder part and the name are joined without a separator, so the folder must bring its
    // own "/". An item that already has a local path, such as one rebased for a follow-up, keeps
    // it.
    if (item.localPath().isEmpty()) {
        const QString relative = remoteRelativeFolder(item.remotePath()) + item.name();
        item.setRelativeBase(remoteRelativeFolder(item.remotePath()));
        item.setLocalPath(context().roots.localRoot + relative);
    }
    item.setQueueId(m_queueId);
    item.setType(PDownload::SyncDownload);
    return addItem(item);
}

bool PDownloadEvent::addItem(PDLq item)
{
    const QString local = item.localPath();
    // The service's names become local paths: nothing that would lead out of the sync
    // folder is fetched, copied or given folders.
    if ((!item.remotePath().isEmpty() && !isSyncRemotePath(item.remotePath())) || !isInSyncFolder(local)
        || QDir::cleanPath(local) == QDir::cleanPath(context().roots.localRoot)) {
        downloadEventLog()->warn("Refused download outside the sync folder %1 >> %2", item.remotePath(), local);
        return false;
    }
    // Remote and local path together identify an item. A second one with the same pair is not
    // counted, since a single answer could not settle both and the event would never end.
    const QPair<QString, QString> key(item.remotePath(), local);
    if (m_itemKeys.contains(key))
        return false;
    PSyncFolderCache *cache = context().folderCache;
    const QString folder = parentPathOf(local);
    if (cache && !cache->hasFolder(folder))
        cache->folderIdForPath(folder);
    // Only sync downloads of this queue are listened to.
    item.setQueueId(m_queueId);
    item.setType(PDownload::SyncDownload);
    addWorkingPath(local);
    // Taken before anything is fetched: hasPreviousTimestamp later decides whether the file is
    // reported as modified or as added.
    item.capturePreviousTimestamp();
    m_itemKeys.insert(key);
    m_items.append(item);
    ++m_total;
    return true;
}

bool PDownloadEvent::removeLocalPath(const QString &localPath)
{
    // Once started, the item may already be staged or copying and its answer is expected, so
    // taking it out of the count here would upset the sum in finishDownloading.
    if (isStarted())
        return false;
    for (int i = 0; i < m_items.size(); ++i) {
        const PDLq &item = m_items.at(i);
        if (item.localPath().compare(localPath, Qt::CaseInsensitive) != 0)
            continue;
        // The key has to go as well, or adding the same file again would be refused as a
        // duplicate. Everything needed from the item is read before removeAt, which ends the
        // reference.
        m_itemKeys.remove(qMakePair(item.remotePath(), item.localPath()));
        removeWorkingPath(item.localPath());
        m_items.removeAt(i);
        --m_total;
        return true;
    }
    return false;
}

bool PDownloadEvent::dropItemsBelow(const QString &folder)
{
    for (int i = 0; i < m_items.size();) {
        const PDLq &item = m_items.at(i);
        if (!liesBelowIgnoringCase(folder, item.localPath())) {
            ++i;
            continue;
        }
        m_droppedPaths.insert(item.localPath());
        // After the start the item is only marked. startDownloading skips marked items it has not
        // reached, and download_completed_error lets them go without adding a block.
        if (isStarted()) {
            ++i;
            continue;
        }
        // Still waiting: the item goes at once, so that nothing of it is fetched or counted.
        m_itemKeys.remove(qMakePair(item.remotePath(), item.localPath()));
        removeWorkingPath(item.localPath());
        m_items.removeAt(i);
        --m_total;
    }
    return !m_droppedPaths.isEmpty();
}

bool PDownloadEvent::coversPath(const QString &path) const
{
    const bool traced = isVerbose() && downloadEventLog()->isEnabled(plog::Level::Trace);
    for (const PDLq &item : m_items) {
        if (item.localPath().compare(path, Qt::CaseInsensitive) == 0)
            return true;
        if (traced)
            downloadEventLog()->trace("No path hit here %1 != %2", path, item.localPath());
    }
    return false;
}

bool PDownloadEvent::coversPathsBelow(const QString &folder) const
{
    const bool traced = isVerbose() && downloadEventLog()->isEnabled(plog::Level::Trace);
    for (const PDLq &item : m_items) {
        if (liesBelowIgnoringCase(folder, item.localPath()))
            return true;
        if (traced)
            downloadEventLog()->trace("No path hit here %1 != %2", folder, item.localPath());
    }
    return false;
}

bool PDownloadEvent::start()
{
    if (!markStarted())
        return false;
    if (m_items.isEmpty()) {
        // Nothing to fetch: the download queue is not asked anything.
        complete(true);
        return true;
    }
    registerTypes();
    QObject *queue = context().downloads ? context().downloads.data() : PDownload::PDownloadQueue::instance();
    if (queue) {
        // The queue is known only as a QObject, so the connection goes by signature text and a
        // mismatch shows only at run time, in the check below. The connections are made before
        // anything is staged, so no answer can be missed.
        m_fromQueue = connect(queue, SIGNAL(downloadCompleted(PDLq)), this, SLOT(downloadCompleted(PDLq)));
        m_errorsFromQueue = connect(queue, SIGNAL(downloadSyncfileCompletedButWithError(PDLq,PDownload::DownloadError)),
                                    this, SLOT(download_completed_error(PDLq,PDownload::DownloadError)));
        if (!m_fromQueue || !m_errorsFromQueue)
            downloadEventLog()->error("Could not connect to the download queue %1", queue->metaObject()->className());
    }
    QMetaObject::invokeMethod(this, "startDownloading", Qt::QueuedConnection);
    return true;
}

void PDownloadEvent::startDownloading()
{
    // An abort may have come between start() and this queued call, and may already have completed
    // the event.
    if (m_completed || isAborted())
        return;
    PDao::PSyncDatabase *db = context().db;
    PIgnoreList *ignore = context().ignoreList;
    PSyncFolderCache *cache = context().folderCache;
    const auto newRow = [&](const PDLq &item, FileState state) {
        PSyncFile record = PSyncFile::fromDownloadItem(item);
        if (cache)
            record.setFolderId(cache->parentFolderIdForFile(item.localPath()));
        record.state = state;
        if (!db || !db->insertFile(record))
            downloadEventLog()->error("Unable to insert file for download %1", item.localPath());
    };

    // Items completed here finish nothing before the loop is through: the event ends once,
    // after it.
    m_deciding = true;
    // The loop walks its own copy of the list, so a change to m_items on the way cannot upset it.
    const QList<PDLq> items = m_items;
    for (const PDLq &item : items) {
        const QString local = item.localPath();
        if (m_droppedPaths.contains(local)) {
            // Its shared folder was left before its turn: it only leaves the count.
            removeWorkingPath(local);
            --m_total;
            continue;
        }
        const PSyncFile row = db ? db->getFileByLocalHash(syncPathHash(local)) : PSyncFile();
        if (row.isValid()) {
            // Checksum, size and state must all agree. A row still marked as downloading or
            // blocked says nothing reliable about the content on disk, so such a file is fetched
            // again.
            const bool sameContent = row.checksum.compare(item.checksum(), Qt::CaseInsensitive) == 0
                && row.localSize == item.remoteSize() && row.state == UpdatedFileState;
            if (sameContent && (row.modified == item.modified() || isFile(local))) {
                // In place; another modified time alone is counted as done (the row takes
                // the file's time).
                PDLq placed = item;
                placed.setStatus(PDownload::StatusVerified);
                placed.setLocalSize(row.localSize);
                // With equal times the item leaves the total: 3 items become 2, with nothing added
                // to the done ones. With a differing time it counts as done, and the sum comes out
                // even either way.
                completeItem(placed, row.modified != item.modified());
                continue;
            }
            // The old content goes when the new one is put in place.
            if (ignore)
                ignore->addBusyPath(local, BusyLocalDelete);
            stageDownload(item);
            continue;
        }
        // An empty checksum is not looked up, as it does not identify any content. A match is used
        // only while its file is still on disk; otherwise the item is downloaded.
        const PSyncFile source = (db && !item.checksum().isEmpty()) ? db->hasChecksum(item.checksum(), local) : PSyncFile();
        if (source.isValid() && isFile(source.localPath)) {
            downloadEventLog()->trace("Copy %1 >> %2 >> %3", item.checksum(), source.localPath, local);
            newRow(item, CopyingFileState);
            startCopy(item, source.localPath);
            continue;
        }
        // The row must exist before staging: when staging fails, download_completed_error runs at
        // once and gives up on an item without a row, and no block would be added.
        newRow(item, DownloadingFileState);
        stageDownload(item);
    }
    // Held back until now, the batch is committed first. The finish that follows matters when
    // everything was already in place, since no answer would come to trigger it.
    m_deciding = false;
    commitWhenReady();
    finishDownloading();
}

void PDownloadEvent::startCopy(const PDLq &item, const QString &source)
{
    auto *copy = new PCopyEvent(item, source, item.localPath());
    copy->loadContext(context());
    // Registered and connected before the start, because finisheCopying ignores a copy it does not
    // find in m_copies.
    m_copies.insert(copy, true);
    connect(copy, &PAbstractEvent::eventCompleted, this, &PDownloadEvent::finisheCopying);
    copy->start();
}

bool PDownloadEvent::stageDownload(const PDLq &item)
{
    bool posted = false;
    // With a queue from the context the call is only posted to it, so success means that it was
    // accepted for delivery, not that the item is staged yet. Without one, the static function of
    // the download queue is used.
    if (QObject *queue = context().downloads)
        posted = QMetaObject::invokeMethod(queue, "_addToQueue", Qt::QueuedConnection, Q_ARG(PDLq, item));
    else
        posted = PDownload::PDownloadQueue::addToQueue(item);
    if (posted) {
        ++m_staged;
        return true;
    }
    // Nothing would ever fetch it: it fails as a download, and the blocked index retries it.
    downloadEventLog()->error("No download queue for %1", item.localPath());
    download_completed_error(item, PDownload::UnknownDownloadError);
    return false;
}

void PDownloadEvent::commitWhenReady()
{
    // A copy that fails stages a download of its own, so the batch stays open until the last copy
    // has ended. m_committed lets it be committed or dropped once.
    if (m_deciding || !m_copies.isEmpty() || m_staged == 0 || m_committed)
        return;
    m_committed = true;
    const QString localRoot = context().roots.localRoot;
    if (isAborted()) {
        // Staged and never to be listened to: nothing of it is fetched.
        if (QObject *queue = context().downloads)
            QMetaObject::invokeMethod(queue, "_dropQueue", Qt::QueuedConnection, Q_ARG(QString, m_queueId));
        else
            PDownload::PDownloadQueue::dropQueue(m_queueId);
        return;
    }
    bool posted = false;
    if (QObject *queue = context().downloads)
        posted = QMetaObject::invokeMethod(queue, "_commitToSyncQueue", Qt::QueuedConnection, Q_ARG(QString, m_queueId),
                                           Q_ARG(QString, localRoot));
    else
        posted = PDownload::PDownloadQueue::commitToSyncQueue(m_queueId, localRoot);
    if (!posted)
        downloadEventLog()->error("Could not commit the downloads of %1", description());
}

bool PDownloadEvent::isOwnReport(const PDLq &item) const
{
    // Once the event is completed, late answers are turned away here, before they can change the
    // counts.
    return !m_completed && item.queueId() == m_queueId && item.type() == PDownload::SyncDownload;
}

void PDownloadEvent::downloadCompleted(PDLq item)
{
    // The queue announces every item it completes: another queue's (a user's restore, an
    // earlier event's) is not this event's.
    if (!isOwnReport(item))
        return;
    completeItem(item, true);
}

void PDownloadEvent::reportBlockResult(const PDLq &item, bool succeeded)
{
    // Blocks are filed under the remote path, except for a missing root, which is filed under the
    // local one. So the local path is tried only when the remote one was not found.
    if (!BlockIndex::reportDownloadResult(item.remotePath(), succeeded)
        && !BlockIndex::reportDownloadResult(item.localPath(), succeeded))
        downloadEventLog()->warn("Unable to report blocked download result for %1", item.remotePath());
}

void PDownloadEvent::completeItem(PDLq item, bool counted)
{
    const QString local = item.localPath();
    removeWorkingPath(local);
    // After an abort the item counts as failed even though it arrived. It still has to be counted,
    // or the sum would never come out.
    if (isAborted()) {
        ++m_failed;
        finishDownloading();
        return;
    }
    if (counted)
        ++m_done;
    else
        --m_total;
    if (item.type() == PDownload::SyncDownload) {
        const bool existed = item.hasPreviousTimestamp();
        downloadEventLog()->trace("Completed download %1 - %2 - %3", item.owner().toString(), item.remotePath(),
                                  existed ? QStringLiteral("updated") : QStringLiteral("added"));
        addActivity(item.owner(), existed ? ModifiedFiles : AddedFiles);
        if (m_reportsBlockResults)
            reportBlockResult(item, true);
    }
    if (item.status() == PDownload::StatusVerified) {
        // The row takes the time the file really has on disk, which can differ from the service's.
        if (const qint64 modified = modifiedSecsOf(local))
            item.setModified(modified);
        PDao::PSyncDatabase *db = context().db;
        // The temporary file goes to the trash only after the row was written; when the update
        // fails, it is left where it is.
        if (db && db->updateFileFromItem(item))
            recycleFile(PDownload::downloadTempPath(local));
        else
            downloadEventLog()->error("Cannot update file after download complete %1", local);
    }
    finishDownloading();
}

bool PDownloadEvent::isBelowInnerMove(const QString &localPath) const
{
    for (const PLocalMoveEvent *move : m_innerMoves) {
        if (move->isUnderSource(qMakePair(localPath, QString())))
            return true;
    }
    return false;
}

void PDownloadEvent::download_completed_error(PDLq item, PDownload::DownloadError error)
{
    if (!isOwnReport(item))
        return;
    const QString local = item.localPath();
    removeWorkingPath(local);
    // An item with an error leaves the total instead of raising m_failed. With 5 items, 4 done and
    // 1 in error, the total drops to 4, and 4 + 0 = 4 lets the event go on.
    --m_total;
    if (m_droppedPaths.contains(local)) {
        finishDownloading();
        return;
    }
    PDao::PSyncDatabase *db = context().db;
    PSyncFile row = db ? db->getFileByLocalHash(syncPathHash(local)) : PSyncFile();
    if (!row.isValid()) {
        downloadEventLog()->error("No such file for download error. No queue for you %1", local);
        finishDownloading();
        return;
    }

    switch (error) {
    case PDownload::LocalVersionChangedWhileDownloading:
        // The download engine kept the user's version and put the new one beside it.
        downloadEventLog()->trace("Local version changed while downloading new version... New conflicted version added");
        // The item is put back into the total and counted as done, because the new content did
        // arrive. With 5 items the total goes from 5 to 4 and back to 5.
        ++m_total;
        ++m_done;
        recycleFile(PDownload::downloadTempPath(local));
        break;
    case PDownload::LocalFolderGoneError:
        // Where the folder went is not known yet. The item waits here for a rename hint, and is
        // given up if none comes in time.
        m_movedItems.append(item);
        break;
    case PDownload::FileHasMovedAfterDownloadError: {
        downloadEventLog()->trace("File was moved during download. Find move root %1 >> %2", local, item.movedTo());
        const QPair<QString, QString> root = commonPathPrefix(qMakePair(local, item.movedTo()));
        // A root equal to the file itself means that no folder above it was renamed, so there is
        // no folder move to make. The item is still set aside below.
        if (!item.movedTo().isEmpty() && root.first != local) {
            downloadEventLog()->trace("Found move root %1 >> %2", root.first, root.second);
            bool covered = false;
            for (const PLocalMoveEvent *move : qAsConst(m_innerMoves)) {
                if (move->isUnderSource(root)) {
                    covered = true;
                    break;
                }
                downloadEventLog()->trace("No match %1 >> %2 || %3 >> %4", move->oldPath(), move->newPath(), root.first,
                                          root.second);
            }
            if (!isInSyncFolder(root.first) || !isInSyncFolder(root.second))
                downloadEventLog()->warn("Refused inner move outside the sync folder %1", pairText(root));
            else if (!covered)
                m_innerMoves.append(maker().localMove(root.first, root.second, true));
        }
        m_movedItems.append(item);
        break;
    }
    default:
        if (isBelowInnerMove(local)) {
            // Its folder was renamed while it was fetched: the follow-up fetches it there.
            m_movedItems.append(item);
            break;
        }
        row.state = BlockedFileState;
        if (!db->updateFile(row))
            downloadEventLog()->error("Unable to set file to blockedfilestate %1", local);
        // An event that reports block results is itself the retry of blocked items: the existing
        // entry gets the answer, and no second one is added.
        if (m_reportsBlockResults) {
            reportBlockResult(item, false);
        } else {
            if (error == PDownload::RootDisappearedDownloadError)
                downloadEventLog()->trace("Download disappeared %1", local);
            if (PIgnoreList *ignore = context().ignoreList)
                ignore->addBusyPath(local, BusyLocalWrite);
            // The blocked entry shares its own copy of the item, so the retry does not depend on
            // this event still being there.
            const auto blocked = std::make_shared<PDLq>(item);
            if (error == PDownload::RootDisappearedDownloadError)
                BlockIndex::addBlock(BlockedEntry(BlockMissingDRoot, local, blocked));
            else if (PDownload::isFileMissingOnServer(error))
                BlockIndex::addBlock(BlockedEntry(BlockedDownload404, item.remotePath(), blocked));
            else
                BlockIndex::addBlock(BlockedEntry(BlockedDownload, item.remotePath(), blocked));
        }
        if (!PDownload::isFileMissingOnServer(error))
            downloadEventLog()->error("Completed download but error %1", local);
        break;
    }
    finishDownloading();
}

void PDownloadEvent::finisheCopying()
{
    auto *copy = qobject_cast<PCopyEvent *>(sender());
    // Taken out of m_copies first, because commitWhenReady below waits for that list to be empty.
    if (!copy || !m_copies.remove(copy)) {
        if (copy)
            downloadEventLog()->trace("No event in mCopies for event %1", copy->description());
        return;
    }
    PDLq item = copy->item();
    const QString local = item.localPath();
    PDao::PSyncDatabase *db = context().db;
    if (!copy->succeeded()) {
        // The working path stays set on this way, and the item is counted neither as done nor as
        // failed: its download will settle both.
        if (!isAborted() && QFileInfo::exists(copy->source())) {
            // The copy could not be made or did not verify: the content is fetched instead.
            downloadEventLog()->trace("Copy failed, downloading instead %1", local);
            PSyncFile row = db ? db->getFileByLocalHash(syncPathHash(local)) : PSyncFile();
            if (row.isValid()) {
                row.state = DownloadingFileState;
                if (!db->updateFile(row))
                    downloadEventLog()->error("Unable to update file for download %1", local);
            }
            // The copy event leaves its item Verified even after a failure. The status has to go
            // back before the item is staged as one that is still to be fetched.
            item.setStatus(PDownload::StatusParsed);
            stageDownload(item);
        } else {
            // A source that vanished makes the whole event unsuccessful. In an aborted event with
            // the source still there, the item is only counted as failed.
            if (!QFileInfo::exists(copy->source()))
                m_allOk = false;
            ++m_failed;
            removeWorkingPath(local);
        }
    } else {
        removeWorkingPath(local);
        ++m_done;
        item.setLocalSize(fileSizeOf(local));
        if (const qint64 modified = modifiedSecsOf(local))
            item.setModified(modified);
        if (m_reportsBlockResults)
            reportBlockResult(item, true);
        if (!db || !db->updateFileFromItem(item))
            downloadEventLog()->error("Cannot update file after download complete %1", local);
        const bool existed = item.hasPreviousTimestamp();
        downloadEventLog()->trace("Copied %1 - %2 - %3", local, item.owner().toString(),
                                  existed ? QStringLiteral("updated") : QStringLiteral("added"));
        addActivity(item.owner(), existed ? ModifiedFiles : AddedFiles);
    }
    // The copy is the sender of the signal being handled, so it may only be deleted later.
    copy->deleteLater();

    // abort() leaves the end to the running copies: the last one arrives here, has the staged
    // items dropped and completes the event.
    if (isAborted() && m_copies.isEmpty()) {
        m_allOk = false;
        commitWhenReady();
        complete(true);
        return;
    }
    commitWhenReady();
    finishDownloading();
}

void PDownloadEvent::disconnectQueue()
{
    // Disconnecting a connection that is already gone does nothing, so this may be called from
    // abort, finishDownloading and complete in turn.
    disconnect(m_fromQueue);
    disconnect(m_errorsFromQueue);
}

// Called after every answer and passes through its stages in a fixed order: the count, the
// follow-up, the inner moves, the rename hint, the end. Each stage that has to wait returns, and
// its own completion calls this again. With a total of 3, 2 done and none failed it waits; an
// error on the third lowers the total to 2 and it moves on.
void PDownloadEvent::finishDownloading()
{
    if (m_completed || m_deciding)
        return;
    if (m_done + m_failed != m_total) {
        if (!m_movedItems.isEmpty())
            downloadEventLog()->trace("Not finished. %4 : %1 %2 %3", m_done, m_total, m_failed);
        return;
    }
    disconnectQueue();
    if (m_followUp)
        return; // its end comes to downloadEventCompleted
    if (!m_innerMoves.isEmpty()) {
        startInnerMoves();
        return;
    }
    if (!m_movedItems.isEmpty()) {
        waitForRenameHint();
        return;
    }
    if (isAborted()) {
        downloadEventLog()->trace("Aborted download event");
    } else if (isVerbose()) {
        if (m_failed != 0)
            downloadEventLog()->trace("Completed download event for %1 files, but there was %2 errors", m_done, m_failed);
        else
            downloadEventLog()->trace("Completed download event for %1 files", m_done);
    }
    complete(false);
}

void PDownloadEvent::waitForRenameHint()
{
    // A running timer is not restarted, so repeated calls cannot push the end further away.
    if (m_renameHintTimer.isActive())
        return;
    downloadEventLog()->trace("Waiting for rename hint...");
    m_renameHintTimer.start();
}

void PDownloadEvent::renameHintExpired()
{
    // No rename became known in time. With the items forgotten, the next pass through
    // finishDownloading no longer waits and ends the event.
    m_movedItems.clear();
    finishDownloading();
}

// Offers the event a local rename; true means it takes care of it as an inner move. While a
// follow-up exists, the hint is passed on, since the follow-up now holds the files.
bool PDownloadEvent::takeRenameHint(const QString &from, const QString &to)
{
    if (!isStarted() || m_completed)
        return false;
    if (m_followUp)
        return m_followUp->takeRenameHint(from, to);
    // Taken only when the event has items below the old path and the rename is already complete on
    // disk: the new path is there and the old one is gone.
    if (!coversPathsBelow(from) || !pathExists(to) || pathExists(from))
        return false;
    if (!isInSyncFolder(from) || !isInSyncFolder(to)) {
        downloadEventLog()->warn("Refused inner move outside the sync folder %1", pairText(qMakePair(from, to)));
        return false;
    }
    // Stopped first, because an expired timer would clear the very items this move is to rescue.
    m_renameHintTimer.stop();
    m_innerMoves.append(maker().localMove(from, to, true));
    // Queued, so the caller has its answer before the move starts. If downloads are still open,
    // the count holds the move back until the last answer.
    QMetaObject::invokeMethod(this, "finishDownloading", Qt::QueuedConnection);
    return true;
}

void PDownloadEvent::startInnerMoves()
{
    QSet<QPair<QString, QString>> seen;
    for (auto it = m_innerMoves.begin(); it != m_innerMoves.end();) {
        PLocalMoveEvent *move = *it;
        const QPair<QString, QString> paths = move->localPaths();
        // Two hints, or a hint and a download error, can name the same pair of paths. The first
        // move stays and the others go before they start.
        if (seen.contains(paths)) {
            downloadEventLog()->trace("Duplicate inner move %1", pairText(paths));
            it = m_innerMoves.erase(it);
            move->deleteLater();
            continue;
        }
        seen.insert(paths);
        if (move->isStarted()) {
            ++it;
            continue;
        }
        move->loadContext(context());
        connect(move, &PAbstractEvent::eventCompleted, this, &PDownloadEvent::moveEventCompleted);
        downloadEventLog()->trace("Starting move ... %1 >> %2", paths.first, paths.second);
        if (!move->start()) {
            // A move with nothing to send never ends: it fails here.
            downloadEventLog()->error("Inner move failed %1", move->description());
            m_allOk = false;
            it = m_innerMoves.erase(it);
            move->deleteLater();
            continue;
        }
        ++it;
    }
    // When every move failed to start, no moveEventCompleted will follow, so the waiting items are
    // given up and the finish is continued from here.
    if (m_innerMoves.isEmpty()) {
        m_movedItems.clear();
        finishDownloading();
    }
}

void PDownloadEvent::moveEventCompleted()
{
    auto *move = qobject_cast<PLocalMoveEvent *>(sender());
    if (!move || !m_innerMoves.removeOne(move))
        return;
    downloadEventLog()->trace("Completed inner move %1", move->description());
    if (move->succeeded()) {
        const QString source = move->oldPath();
        const QString target = move->newPath();
        for (PDLq item : qAsConst(m_movedItems)) {
            // The loop works on copies, so an item that does not belong to this move stays
            // unchanged in m_movedItems for another one.
            if (!isSubPath(source, item.localPath()))
                continue;
            // Made with the first item that needs it and shared by all inner moves of this event.
            // It gets the same uuid, and its own queue id is stamped on the items by
            // addListedItem.
            if (!m_followUp) {
                m_followUp = maker().download(false);
                m_followUp->loadContext(context());
                m_followUp->setUuid(m_uuid);
                m_followUp->setRenameHintInterval(m_renameHintTimer.interval());
                connect(m_followUp, &PAbstractEvent::eventCompleted, this, &PDownloadEvent::downloadEventCompleted);
            }
            if (!rebaseItem(item, source, target)) {
                downloadEventLog()->error("unable to move dlq %1 from %2 to %3", item.localPath(), source, target);
                continue;
            }
            m_followUp->addListedItem(item);
        }
        mergeActivityEntries(move->activityEntries());
    } else {
        downloadEventLog()->error("Inner move failed %1", move->description());
        m_allOk = false;
    }
    move->deleteLater();
    // The follow-up starts only after the last move, since addItem is meant for an event that
    // still gathers, and later moves may add to it.
    if (!m_innerMoves.isEmpty())
        return;
    m_movedItems.clear();
    if (m_followUp)
        m_followUp->start();
    else
        finishDownloading();
}

// Rewrites both paths of an item for a renamed folder. With root "/S", source "/S/a" and target
// "/S/b", the item "/S/a/d/x" becomes "/S/b/d/x" with the relative base "/b/d/", and the remote
// path changes alike.
bool PDownloadEvent::rebaseItem(PDLq &item, const QString &source, const QString &target) const
{
    const SyncRootPaths &roots = context().roots;
    const QString remoteSource = localToRemotePath(roots.localRoot, roots.remoteRoot, source);
    const QString remoteTarget = localToRemotePath(roots.localRoot, roots.remoteRoot, target);
    const QString remote = item.remotePath();
    // Both paths are checked before anything is set, so an item that is not below the source comes
    // back unchanged with false.
    if (!isSubPath(source, item.localPath()) || !isSubPath(remoteSource, remote))
        return false;
    const QString newLocal = target + item.localPath().mid(source.size());
    item.setLocalPath(newLocal);
    item.setRemotePath(remoteTarget + remote.mid(remoteSource.size()));
    item.setRelativeBase(parentPathOf(newLocal).mid(roots.localRoot.size()) + QLatin1Char('/'));
    item.setRevision(item.revision());
    return true;
}

// Carries items still waiting for the start along with a folder rename and answers how many moved.
// A started event answers 0: its renames go through takeRenameHint instead.
int PDownloadEvent::rebaseItemsBelow(const QString &source, const QString &target)
{
    if (isStarted() || !isInSyncFolder(target))
        return 0;
    int moved = 0;
    for (PDLq &item : m_items) {
        const QString oldLocal = item.localPath();
        const QString oldRemote = item.remotePath();
        if (!rebaseItem(item, source, target))
            continue;
        // Keys and working paths must follow the new place; otherwise duplicates would slip in and
        // the old path would stay marked as being worked on.
        m_itemKeys.remove(qMakePair(oldRemote, oldLocal));
        m_itemKeys.insert(qMakePair(item.remotePath(), item.localPath()));
        removeWorkingPath(oldLocal);
        addWorkingPath(item.localPath());
        // Taken again because the file to be replaced, if there is one, now lies at another path.
        item.capturePreviousTimestamp();
        ++moved;
    }
    if (moved > 0)
        downloadEventLog()->trace("Moved %1 waiting downloads from %2 to %3", moved, source, target);
    return moved;
}

void PDownloadEvent::downloadEventCompleted()
{
    if (!m_followUp || sender() != m_followUp)
        return;
    // A failed inner move before it is not made good by the follow-up's success.
    m_allOk = m_allOk && m_followUp->succeeded();
    if (m_done + m_failed != m_total)
        downloadEventLog()->trace("WWat? Outer download should have been completed....");
    mergeActivityEntries(m_followUp->activityEntries());
    PDownloadEvent *followUp = m_followUp;
    // Cleared before finishDownloading, which would otherwise still wait for the follow-up and
    // never end the event.
    m_followUp = nullptr;
    followUp->deleteLater();
    finishDownloading();
}

bool PDownloadEvent::abort()
{
    downloadEventLog()->trace("Event aborting %1", description());
    setAborted();
    disconnectQueue();
    // Moves that were not started have nothing to stop and stay listed until the destructor frees
    // them.
    for (PLocalMoveEvent *move : qAsConst(m_innerMoves)) {
        if (move->isStarted())
            move->abort();
    }
    if (m_followUp && m_followUp->isStarted())
        m_followUp->abort();
    // Every copy was started as it was made: the running ones end by themselves.
    if (m_copies.isEmpty() && !m_completed) {
        m_allOk = false;
        commitWhenReady();
        complete(true);
    }
    return true;
}

void PDownloadEvent::complete(bool queued)
{
    if (m_completed)
        return;
    // Set before the signal goes out, so that a listener calling back into the event cannot end it
    // a second time. The queued way is for callers such as start() and abort(), which should
    // return before the listeners are told.
    m_completed = true;
    m_renameHintTimer.stop();
    disconnectQueue();
    if (queued)
        completeLater();
    else
        emit eventCompleted();
}

}
