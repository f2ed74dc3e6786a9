/*
 * Drives a batch of local files through comparison with the sync database, hand-over to the
 * uploader and recording of the answers. Three path-keyed tables follow a file: the table of
 * files, the pending rows that prepareFile fills and startFile empties, and the handed-out rows
 * against which completedUpload checks each answer. Three counters decide the end: the event
 * finishes once completed plus errors equals started, so each path that settles a file has to keep
 * that sum right. Both the first walk over the table and the finish without an uploader are posted
 * to the event loop, so start returns before either runs.
 */
#include "puploadevent.h"

#include "blockindex.h"

#include "blockedentry.h"
#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QDebug>

#include <sys/stat.h>

namespace PSync {

namespace {

plog::Logger *uploadLog()
{
    static plog::Logger *log = plog::logger("PULE");
    return log;
}

// Every so many completions one trace line tells the progress.
constexpr int kProgressEvery = 100;
// The uploader tries a file that reads empty (while its row says otherwise) this often.
constexpr int kZeroSizeWaits = 10;

// Whole seconds, the same unit as the st_mtime that refreshFromDisk stores; a file without a valid
// time gives 0.
qint64 modifiedSecs(const QFileInfo &file)
{
    const QDateTime modified = file.lastModified();
    return modified.isValid() ? modified.toSecsSinceEpoch() : 0;
}

}

PUploadEvent::PUploadEvent(const QFileInfo &file)
{
    addFile(file);
}

PUploadEvent::PUploadEvent(bool fromBlockIndex)
    : m_fromBlockIndex(fromBlockIndex)
{
}

PUploadEvent::~PUploadEvent() = default;

PUploadEvent::FileEntry PUploadEvent::entryFor(const QFileInfo &file)
{
    FileEntry entry;
    entry.size = file.size();
    entry.modified = modifiedSecs(file);
    return entry;
}

// Asks the file system directly, because a QFileInfo may still hold the cached size and time from
// before the change.
void PUploadEvent::refreshFromDisk(const QString &path, FileEntry &entry)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return;
    entry.size = qint64(status.st_size);
    entry.modified = qint64(status.st_mtime);
}

// Errors take precedence, then progress once something was handed out; before that only the table
// size is known. With 5 files started and 2 completed the text is "Uploaded 2 / 5 files".
QString PUploadEvent::description() const
{
    if (m_errorCount != 0)
        return QStringLiteral("Uploaded %1 / %2 files - %3 errors").arg(m_completedCount).arg(m_startedCount).arg(m_errorCount);
    if (m_startedCount == 0 && m_files.isEmpty())
        return QStringLiteral("Upload of 0 files");
    if (m_startedCount > 0)
        return QStringLiteral("Uploaded %1 / %2 files").arg(m_completedCount).arg(m_startedCount);
    return QStringLiteral("Upload of %1 files").arg(m_files.size());
}

bool PUploadEvent::coversPath(const QString &path) const
{
    // Several paths can share one lower-case key, for example "/s/Read.txt" and "/s/READ.txt", so
    // each candidate is checked against its own entry.
    const auto range = m_byLowerPath.equal_range(path.toLower());
    for (auto it = range.first; it != range.second; ++it) {
        const auto entry = m_files.constFind(it.value());
        // The table's file, still as taken. A path that differs in letter case only is the
        // same file where the file system ignores case; where it does not, an item of its
        // own there (a case twin) is not this event's.
        if (entry != m_files.constEnd() && fileSizeOf(entry.key()) == entry->size
            && (entry.key() == path || !isOtherItem(path, entry.key())))
            return true;
    }
    return false;
}

// A path already in the table is not inserted again, so m_byLowerPath gets one value per table
// entry. An entry that is not done keeps the size taken first, which is what coversPath compares
// with the disk.
bool PUploadEvent::addFile(const QFileInfo &file)
{
    const QString path = file.absoluteFilePath();
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        m_files.insert(path, entryFor(file));
        m_byLowerPath.insert(path.toLower(), path);
        PSyncFolderCache *cache = context().folderCache;
        if (cache && !cache->hasFolder(file.absolutePath()))
            cache->parentFolderIdForFile(path);
        return true;
    }
    // Without the refresh coversPath would compare the disk with the size from before the new
    // change.
    if (it->done) {
        refreshFromDisk(path, *it);
        uploadLog()->trace("Adding back already completed file %1", path);
    }
    return true;
}

// Before the start the table entry is enough, since startAllFiles walks it later. Afterwards that
// walk may be over, so the file goes through prepareFile and startFile right here.
bool PUploadEvent::mergeFile(const QFileInfo &file)
{
    addFile(file);
    if (!isStarted())
        return true;
    return prepareFile(file) && startFile(file);
}

bool PUploadEvent::removeFile(const QString &path)
{
    if (!m_files.remove(path))
        return false;
    // Removes just this key and value pair; another path with the same lower-case form keeps its
    // entry.
    m_byLowerPath.remove(path.toLower(), path);
    return true;
}

bool PUploadEvent::coversRemotePath(const QString &remotePath) const
{
    // The remote path is mapped once to its local form, then the whole table is scanned for that
    // path or one below it. A remote folder thus covers a file deep inside it.
    const QString local = mapPath(remotePath);
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it) {
        if (it.key() == local || isSubPath(local, it.key()))
            return true;
    }
    return false;
}

void PUploadEvent::setForced(bool forced)
{
    m_forceUpload = forced;
}

QStringList PUploadEvent::filePaths() const
{
    QStringList paths = m_files.keys();
    paths.sort();
    return paths;
}

bool PUploadEvent::isFileDone(const QString &path) const
{
    const auto it = m_files.constFind(path);
    return it != m_files.constEnd() && it->done;
}

QString PUploadEvent::remotePathOf(const QString &localPath) const
{
    return localToRemotePath(context().roots.localRoot, context().roots.remoteRoot, localPath);
}

bool PUploadEvent::start()
{
    if (!markStarted())
        return false;
    QObject *uploader = context().uploader;
    if (!uploader) {
        // Nothing would ever answer: every file counts as failed, so the event ends.
        uploadLog()->error("No uploader for %1", description());
        // At least 1 even for an empty table, so that succeeded() turns false when there is no
        // uploader.
        m_errorCount = qMax(1, m_files.size());
        QMetaObject::invokeMethod(this, "finishedUploading", Qt::QueuedConnection);
        return true;
    }
    // The rows cross to the engine thread and back by queued connections.
    static const bool registered = (qRegisterMetaType<PNFLq>("PNFLq"), qRegisterMetaType<PNFileRevision>("PNFileRevision"), true);
    Q_UNUSED(registered)
    m_toUploader = connect(this, SIGNAL(startUploading(PNFLq)), uploader, SLOT(startSyncUpload(PNFLq)));
    m_fromUploader = connect(uploader, SIGNAL(completedSyncUpload(PNFLq,PNFileRevision)), this,
                             SLOT(completedUpload(PNFLq,PNFileRevision)));
    if (!m_toUploader || !m_fromUploader)
        uploadLog()->error("Could not connect to the uploader %1", uploader->metaObject()->className());
    // The work begins from the event loop, so that nothing completes inside start.
    QMetaObject::invokeMethod(this, m_files.isEmpty() ? "finishedUploading" : "startAllFiles", Qt::QueuedConnection);
    return true;
}

// Runs from the event loop after start, so an abort or an early finish may have come in between;
// then nothing is handed out.
void PUploadEvent::startAllFiles()
{
    if (m_finished || isAborted())
        return;
    // A copy of the keys, because removeFile changes the table during the walk.
    const QStringList paths = m_files.keys();
    for (const QString &path : paths) {
        if (m_started.contains(path))
            continue; // merged and handed out before this walk
        const QFileInfo file(path);
        if (prepareFile(file))
            startFile(file);
        else
            removeFile(path);
    }
    // If no file needed an upload, all three counters are 0 and the test holds at once. No answer
    // would come to end the event in that case, so it has to be ended here. With files handed out
    // the sum is short, and completedUpload ends the event instead.
    if (completionTestHolds())
        finishedUploading();
}

// Decides from disk and database whether the file has to be sent, and parks its row in m_pending
// for startFile. A vanished or unchanged file is reported to the block index as a success when the
// event came from there, since nothing is left to retry. A failed database write is only logged
// and the upload still goes ahead.
bool PUploadEvent::prepareFile(const QFileInfo &file)
{
    const QString path = file.absoluteFilePath();
    PDao::PSyncDatabase *db = context().db;
    if (!db) {
        uploadLog()->error("No sync database for %1", path);
        return false;
    }
    if (!file.exists()) {
        // Gone before its turn: nothing to send, and no row is made for it.
        if (m_fromBlockIndex && BlockIndex::instance())
            BlockIndex::reportUploadResult(path, true);
        return false;
    }
    const QString localRoot = context().roots.localRoot;
    PSyncFile record = db->getFileByLocalHash(syncPathHash(path));
    if (record.isValid()) {
        // A row still Uploading is one whose last upload did not complete: its content has
        // not reached the service, whatever its size and time say.
        if (!m_forceUpload && record.state != DiscoveredFileState && record.state != UploadingFileState
            && !fileChangedOnDisk(record, file)) {
            // Not counted as completed, because the file never raised m_startedCount. Counting it
            // would give 1 completed against 0 started, and the completion test would not hold.
            markFileDone(path, false);
            if (m_fromBlockIndex && BlockIndex::instance())
                BlockIndex::reportUploadResult(path, true);
            return false;
        }
        PNFLq row(file, localRoot);
        // The row knew content but the file now reads empty, for example 500 bytes recorded and 0
        // on disk. The uploader is told to wait, as the file may be in the middle of being
        // rewritten.
        if (record.localSize > 0 && file.size() == 0)
            row.setWaitForZeroSize(kZeroSizeWaits);
        // Written before the hand-over: if the upload never completes, the row stays in this state
        // and the next prepareFile sends the file again even if size and time match.
        record.state = UploadingFileState;
        if (!db->updateFile(record))
            uploadLog()->error("Unable to update file before upload %1", path);
        m_pending.insert(path, row);
        return true;
    }

    // No row yet, so one is built from the file on disk, with its remote path, relative path and
    // parent folder, and stored before the upload.
    record = PSyncFile::fromLocalFile(file);
    record.setRemotePath(remotePathOf(path));
    record.setRelativePath(remoteToRelativePath(localRoot, context().roots.remoteRoot, path));
    record.state = UploadingFileState;
    if (PSyncFolderCache *cache = context().folderCache)
        record.setFolderId(cache->parentFolderIdForFile(path));
    if (!db->insertFile(record))
        uploadLog()->error("Unable to insert file before upload %1", path);
    m_pending.insert(path, PNFLq(file, localRoot));
    return true;
}

// Takes the parked row out of m_pending, registers it in m_started and emits it. The counter goes
// up only after the checks for a missing or already handed-out file, so a refused call leaves the
// completion sum alone.
bool PUploadEvent::startFile(const QFileInfo &file)
{
    const QString path = file.absoluteFilePath();
    if (!file.exists() || m_started.contains(path))
        return false;
    ++m_startedCount;
    addWorkingPath(path);
    auto pending = m_pending.find(path);
    PNFLq row;
    // No row was parked, so a fresh one is built from the file; it lacks the zero-size wait that
    // prepareFile may set.
    if (pending == m_pending.end()) {
        uploadLog()->trace("Error no such file %1", path);
        row = PNFLq(file, context().roots.localRoot);
    } else {
        row = *pending;
        m_pending.erase(pending);
    }
    // Registered before the signal goes out, because completedUpload drops an answer whose path
    // and queue time are not found here.
    m_started.insert(path, Started{row.queued(), false});
    PDao::PSyncDatabase *db = context().db;
    row.setCmd(db && db->getFileByLocalHash(syncPathHash(row.absolutePath())).isValid() ? QStringLiteral("MOD")
                                                                                      : QStringLiteral("ADD"));
    // The service's notification of this upload is the client's own, not a change to fetch.
    if (PIgnoreList *ignore = context().ignoreList)
        ignore->addBusyPath(remotePathOf(path), BusyRemoteWrite);
    emit startUploading(row);
    return true;
}

// Takes one answer of the uploader, settles the file as completed, changed, failed or aborted, and
// then tests whether it was the last one outstanding. An answer for a row without the sync mark,
// or one given because the uploader is quitting, changes nothing.
void PUploadEvent::completedUpload(PNFLq row, PNFileRevision revision)
{
    if (!row.sync() || row.uploadError() == Pn::Quitting)
        return;
    const QString path = row.absolutePath();
    auto started = m_started.find(path);
    if (started == m_started.end() || started->answered || started->queued != row.queued()) {
        // Another event's row (an earlier, aborted one), or a second answer.
        if (isVerbose())
            uploadLog()->trace("Not this event's upload %1", path);
        return;
    }
    // Set before any counting, so a second answer for the same row cannot move the counters again.
    started->answered = true;

    // The service's result is not recorded after an abort; the answer counts as an error, which
    // makes succeeded() false.
    if (isAborted()) {
        ++m_errorCount;
    } else if (revision.isCompleted()) {
        const auto entry = m_files.constFind(path);
        const qint64 current = fileSizeOf(path);
        // Both sizes must differ from the one on disk. Taken at 100 bytes, now 150 and stored as
        // 100, the file is blocked for a later upload; had the service stored 150, the current
        // content arrived and the upload counts as completed.
        if (entry != m_files.constEnd() && current != entry->size && current != revision.size()) {
            // Changed while it was sent: the block index sends the final content later.
            uploadLog()->trace("Fileinfo changed %1", QStringLiteral("Size old:%1 new:%2 ").arg(entry->size).arg(current));
            if (BlockIndex::instance())
                BlockIndex::addBlock(BlockedEntry(BlockedUploadFile, path));
            // The file leaves the count instead of becoming an error, so the event can finish
            // without it: 3 started and 2 completed becomes 2 and 2.
            --m_startedCount;
        } else {
            markFileDone(path, true);
            PDao::PSyncDatabase *db = context().db;
            PSyncFile record = db ? db->getFileByLocalHash(syncPathHash(path)) : PSyncFile();
            if (!record.isValid())
                uploadLog()->error("Invalid file in completed upload... %1", path);
            record.setChecksum(revision.md5());
            record.modified = modifiedSecs(QFileInfo(path));
            record.setCreated(revision.created());
            // Both sizes come from the revision, so the row describes the content the service
            // holds even if the disk has moved on; the warning below tells of that difference.
            record.setLocalSize(revision.size());
            record.setRemoteSize(revision.size());
            record.setRevision(int(revision.number()));
            record.state = UpdatedFileState;
            if (current != revision.size())
                uploadLog()->warn("File changed after download completed %1 - %2 %3", path, revision.size(), current);
            // markFileDone has already counted this file, so the line appears at completions 100,
            // 200 and so on.
            if (m_completedCount % kProgressEvery == 0)
                uploadLog()->trace("Completed upload %1 / %2 - %3 remaining (%4 errors) - %5", m_completedCount,
                                   m_startedCount, m_startedCount - m_completedCount - m_errorCount, m_errorCount, path);
            // The block index hears of the success only after the row was saved.
            if (!db || !db->updateFile(record)) {
                uploadLog()->error("Unable to upload file after completed upload %1 / %2 - %3", m_completedCount,
                                   m_startedCount, record.localPath);
            } else if (m_fromBlockIndex && BlockIndex::instance()) {
                BlockIndex::reportUploadResult(path, true);
                if (isVerbose())
                    uploadLog()->trace("Reporting TRUE result on upload %1", path);
            }
        }
    } else {
        failedUpload(row);
    }

    // Reached after each accepted answer, whatever its outcome, since a failed last file must end
    // the event as well. The activity entry carries the completed files only.
    if (completionTestHolds()) {
        ActivityEntry entry;
        entry.action = UploadedFiles;
        entry.count = m_completedCount;
        addActivityEntry(entry);
        finishedUploading();
    }
}

// A file that still exists, or any InvalidError, is left to the block index: a retry event reports
// the failure of its path, another event adds a new block. If the file is gone, its database row
// goes instead.
void PUploadEvent::failedUpload(const PNFLq &row)
{
    const QString path = row.absolutePath();
    const Pn::UploadError error = row.uploadError();
    qDebug() << path << (error == Pn::InvalidError) << int(error);
    if (error == Pn::InvalidError || pathExists(path)) {
        if (m_fromBlockIndex) {
            if (BlockIndex::instance())
                BlockIndex::reportUploadResult(path, false);
        } else if (BlockIndex::instance()) {
            // The error picks the kind of block: InvalidError gives BlockMissingURoot,
            // CapacityError gives BlockedUploadCapacity, and other errors give BlockedUploadFile.
            const int type = error == Pn::InvalidError ? BlockMissingURoot
                : error == Pn::CapacityError           ? BlockedUploadCapacity
                                                       : BlockedUploadFile;
            BlockIndex::addBlock(BlockedEntry(type, path));
        }
    } else {
        PDao::PSyncDatabase *db = context().db;
        if (db && db->removeFileByLocalHash(syncPathHash(path)))
            uploadLog()->warn("FAIL ");
        else
            uploadLog()->error("Unable to remove from database %1", path);
    }
    // A failure lowers the started count and leaves m_errorCount alone, so the event still
    // succeeds. Of 3 started files with 1 failed, the event ends at 2 completed against 2 started.
    --m_startedCount;
}

// With count false the file is marked done and released as a working path, but the completion sum
// stays as it was; prepareFile uses this for unchanged files.
void PUploadEvent::markFileDone(const QString &path, bool count)
{
    if (count)
        ++m_completedCount;
    auto it = m_files.find(path);
    if (it != m_files.end())
        it->done = true;
    removeWorkingPath(path);
}

void PUploadEvent::disconnectUploader()
{
    disconnect(m_toUploader);
    disconnect(m_fromUploader);
}

void PUploadEvent::finishedUploading()
{
    // More than one path leads here, and abort sets the same flag, so eventCompleted is not
    // emitted a second time by a late call.
    if (m_finished)
        return;
    m_finished = true;
    disconnectUploader();
    if (m_fromBlockIndex && BlockIndex::instance())
        BlockIndex::retryAll();
    emit eventCompleted();
}

// Disconnects before marking the abort, so the uploader gets no more rows from this event.
// Completion is posted only if the event had not finished yet, and the block index is not asked to
// retry as it is after a normal finish.
bool PUploadEvent::abort()
{
    disconnectUploader();
    uploadLog()->trace("(ABORT) now. %1 remaining", m_startedCount - m_completedCount - m_errorCount);
    setAborted();
    if (!m_finished) {
        m_finished = true;
        completeLater();
    }
    return true;
}

}
