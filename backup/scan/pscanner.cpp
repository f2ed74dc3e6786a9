#include "pscanner.h"

#include "excludelist.h"
#include "mountpointpresence.h"
#include "pmanagedmountpoint.h"
#include "scandeleteevent.h"
#include "scanfilesystem.h"
#include "scanuploadqueue.h"

#include "pndao.h"
#include "pnflq.h"
#include "pnsettings.h"
#include "plog.h"
#include "systemutils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace {

plog::Logger *scanLog() { return plog::logger("SCANNER"); }

const QString kAdd = QStringLiteral("ADD");
const QString kMod = QStringLiteral("MOD");

QString joinedPath(const QString &folder, const QString &name)
{
    QString path = folder + QLatin1Char('/') + name;
    path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

}

PScanner::PScanner(PScanUploadQueue *queue, const QString &path, PManagedMountpoint *mountpoint, bool recursive,
                   QObject *parent)
    : QObject(parent),
      m_queue(queue),
      m_path(path),
      m_recursive(recursive)
{
    if (mountpoint) {
        m_mountpointId = mountpoint->id();
        m_mountpointName = mountpoint->name();
    }
    if (m_path.size() == 2 && m_path.at(1) == QLatin1Char(':'))
        m_path.append(QLatin1Char('/'));
    // One spelling of every folder, the one its rows are keyed by.
    if (m_path.size() > 1 && m_path.endsWith(QLatin1Char('/')) && m_path.at(m_path.size() - 2) != QLatin1Char(':'))
        m_path = QDir::cleanPath(m_path);
}

PScanner::~PScanner() = default;

void PScanner::setExcluder(excludeList *excluder)
{
    m_excluder = excluder;
}

void PScanner::fail(ScannError error, const QString &text)
{
    m_error = error;
    m_errorString = text;
    finish();
}

void PScanner::finish()
{
    m_running = false;
    if (m_finished)
        return;
    m_finished = true;
    emit finished(this);
}

void PScanner::abortScanning()
{
    // A scan that has answered stays as it ended.
    if (m_finished)
        return;
    m_aborted = true;
    m_error = Aborted;
    m_errorString = QStringLiteral("Aborted scan as requested...");
    if (!m_running) {
        finish();
        return;
    }
    scanLog()->debug(QStringLiteral("Aborting scan of ") + m_path);
}

void PScanner::startScanning()
{
    // An abort while the start was still posted has answered already.
    if (m_finished || m_running)
        return;
    if (!m_excluder)
        return fail(NoExcluder, QStringLiteral("Cannot continue scan without excluder"));
    const QFileInfo root(m_path);
    if (!root.exists())
        return fail(PathMissing, QStringLiteral("Cannot continue scan since the path does not exist"));
    if (!root.isDir()) {
        scanLog()->trace(QStringLiteral("Attempting to scan a non-folder... %1"), m_path);
        return fail(NotAFolder, QStringLiteral("%1 is not a file").arg(m_path));
    }
    // A backup folder whose drive is gone (or replaced) may still leave its path behind,
    // empty: walking it would report every file as gone.
    if (m_mountpointId >= 0) {
        const PNMPL folder = PNDAO::selectMountpointById(m_mountpointId);
        if (folder.isValid()) {
            // A refused scan writes nothing, not even the folder's identity.
            const MountpointPresence::State state = MountpointPresence::check(folder, MountpointPresence::OnlyAsk);
            if (state != MountpointPresence::Present) {
                scanLog()->info(QStringLiteral("Not scanning %1: the backup folder is %2"), m_path,
                                MountpointPresence::stateName(state));
                return fail(PathMissing, QStringLiteral("Cannot continue scan since the path does not exist"));
            }
        }
    }
    m_includeHidden = PNSettings::instance()->includeHidden();
    if (m_path.size() > 3 && ScanFileSystem::isHidden(m_path) && !m_includeHidden) {
        scanLog()->trace("Cannot scan hidden folders when we don't incldue hidden folders...");
        return fail(HiddenRoot, QStringLiteral("Cannot scan hidden folders when we don't incldue hidden shit"));
    }

    m_running = true;
    const QString absolute = root.absoluteFilePath();
    const QString hash = PNDFolder::pathHash(absolute);
    PNDFolder row = PNDAO::selectFolderByHash(hash);
    if (!row.isValid()) {
        row = PNDFolder(root);
        if (m_excluder->isExcluded(row.fullPath())) {
            scanLog()->debug(QStringLiteral("scan requested of folder that should be excluded.... IGNORING %1"), m_path);
            return fail(NoError, QStringLiteral("Ignored scan due to exclude"));
        }
        if (PNDAO::insertFolder(row) != -1) {
            const PNDFolder parent = PNDAO::selectFolderByHash(PNDFolder::pathHash(row.path()));
            if (parent.isValid() && parent.id() == row.id()) {
                row.setParentId(-1);
                scanLog()->warn(QStringLiteral("One does not attach a folder to itself... ") + row.fullPath());
            } else if (parent.isValid()) {
                row.setParentId(parent.id());
                PNDAO::updateFolder(row);
            }
        } else if (PNDAO::updateFolder(row)) {
            scanLog()->debug(QStringLiteral("Updated folder %1"), row.fullPath());
        }
    }
    // The walk stays on the file system of the backup folder's root, which may itself be a
    // mount point.
    m_rootDevice = ScanFileSystem::deviceOf(absolute);
    if (isFullScan() && m_queue)
        m_queue->startCountFiles(m_mountpointId);
    scanLog()->debug(QStringLiteral("Starting scan of (%2),%1 %3"), m_path, row.id(), hash);
    scanFolder(row, row.id(), absolute, m_recursive);
    // The last commit follows the thread's events, so that it alone holds the thread.
    yieldNow();
    endSlice();
    PNDAO::releaseMemory();
    if (!m_aborted)
        scanLog()->debug(QStringLiteral("Completed scan of (%2),%1 %3"), m_path, row.id(), m_result.summary());
    if (m_queue && m_aborted && isFullScan())
        m_queue->abortCountFiles(m_mountpointId);
    else if (m_queue)
        m_queue->finishCountFiles(m_mountpointId);
    finish();
}

void PScanner::scanFolder(const PNDFolder &folder, qint64 folderId, const QString &path, bool recursive)
{
    // The writes of small folders share one transaction: a commit per folder would cost more
    // than the folder's rows. It ends once its slice is over, at the latest. Aborts, pauses
    // and the engine thread's timers are handled between folders.
    commitWhenDue();
    yieldNow();
    if (m_aborted)
        return;
    Q_UNUSED(folder);
    if (m_excluder->isExcludedFolder(path))
        return;
    if (ScanFileSystem::isReparsePoint(path, m_rootDevice)) {
        scanLog()->warn(QStringLiteral("Windows junction detected. Ignoring... ") + path);
        return;
    }
    // An empty listing of a folder that cannot be read would report every file of it as gone,
    // and the server would delete them: its rows stay as they are until it can be read.
    // One pass over the folder gives its files and the names of its folders.
    QStringList folders;
    {
        ScanFileSystem::Listing entries(path, ScanFileSystem::Listing::FilesAndFolders, m_includeHidden);
        if (!entries.canList()) {
            scanLog()->warn(QStringLiteral("Cannot list folder %1, its rows are left as they are"), path);
            return;
        }
        scanFiles(folderId, path, entries, &folders);
        reportSkippedNames(path, entries.skippedNames());
    }
    scanSubFolders(folderId, path, folders, recursive);
}

void PScanner::reportSkippedNames(const QString &path, const QList<QByteArray> &names)
{
    if (names.isEmpty())
        return;
    // Counted as the scan's errors, and each goes to the folder's error list once.
    m_result.errors += names.size();
    scanLog()->info(QStringLiteral("%1 names in %2 are not valid UTF-8, they are not backed up"), names.size(), path);
    if (!m_queue)
        return;
    for (const QByteArray &name : names)
        m_queue->skipUnreadableName(m_mountpointId, joinedPath(path, ScanFileSystem::readableName(name)));
}

void PScanner::yieldNow()
{
    QCoreApplication::processEvents();
    m_held.start();
}

void PScanner::yieldWhenDue()
{
    if (!m_held.isValid() || m_held.elapsed() >= kEngineSliceMs)
        yieldNow();
}

void PScanner::commitWhenDue()
{
    if (m_inTransaction && m_slice.elapsed() >= m_sliceMs) {
        // Right after the thread's events: the commit is then all that holds the thread.
        yieldNow();
        endSlice();
    }
    yieldWhenDue();
}

void PScanner::beforeWrite()
{
    if (m_inTransaction)
        return;
    // Begun at the first write, so that a folder without changes holds nothing back.
    m_inTransaction = PNDAO::beginTransaction();
    m_slice.start();
}

void PScanner::endSlice()
{
    if (m_inTransaction) {
        QElapsedTimer commit;
        commit.start();
        PNDAO::endTransaction();
        fitSliceTo(commit.elapsed());
    }
    m_inTransaction = false;
}

void PScanner::fitSliceTo(qint64 commitMs)
{
    if (commitMs > kCommitBudgetMs)
        m_sliceMs = qMax<qint64>(kShortestTransactionSliceMs, m_sliceMs * kCommitBudgetMs / commitMs);
    else if (commitMs * 2 < kCommitBudgetMs)
        m_sliceMs = qMin<qint64>(kTransactionSliceMs, m_sliceMs * 3 / 2);
}

PScanner::StoredFiles PScanner::storedFiles(qint64 folderId, const QString &path)
{
    StoredFiles stored;
    qint64 after = -1;
    for (;;) {
        bool ok = false;
        // Taken into the table outside the store's lock, so that other threads get their
        // turn between the parts of a huge folder.
        QVector<PNDAO::StoredFile> part = PNDAO::storedFilesForFolderAfter(folderId, after, kStoredRowsPerRead, &ok);
        for (PNDAO::StoredFile &row : part) {
            // Most rows name the folder's own path: one shared text for all of them.
            if (row.path == path)
                row.path = path;
            const QString name = row.name;
            stored.insert(name, std::move(row));
        }
        if (!ok || part.size() < kStoredRowsPerRead)
            return stored;
        after = part.last().id;
        yieldWhenDue();
    }
}

void PScanner::scanFiles(qint64 folderId, const QString &path, ScanFileSystem::Listing &entries, QStringList *folders)
{
    StoredFiles stored = storedFiles(folderId, path);
    StoredFiles excluded;
    const bool full = isFullScan();
    // What every file of the folder shares.
    const QString folderHash = PNFL::parentPathHash(path);
    const QString parentFolder = parentFolderPath(path);
    QString name;
    PNFL::DiskState state;
    while (entries.next(&name, &state)) {
        if (S_ISDIR(state.mode)) {
            folders->append(name);
            continue;
        }
        commitWhenDue();
        PNFL disk(path, name, folderHash, parentFolder, state);
        disk.setMountpointId(m_mountpointId);
        disk.setFolderId(folderId);
        const auto known = stored.find(disk.name());
        const bool isStored = known != stored.end();
        PNDAO::StoredFile row;
        if (isStored) {
            row = std::move(known.value());
            stored.erase(known);
        }
        if (m_excluder->isExcludedFile(disk)) {
            if (isStored)
                excluded.insert(disk.name(), std::move(row));
            continue;
        }
        if (full && m_queue)
            m_queue->countFile(m_mountpointId, disk.size());
        if (isStored && (row.revision == 0 || row.checksumEmpty)) {
            // Never uploaded to completion: queued again, whatever changed.
            ++m_result.newFiles;
            disk.takeStoredState(row.id, row.revision, row.nextUpload);
            beforeWrite();
            if (m_queue)
                m_queue->queueFile(PNFLq(kAdd, disk));
            if (!PNDAO::updateFile(disk))
                scanLog()->error("Failed to update file...");
        } else if (isStored && (row.size != disk.size() || row.modified != disk.modified())) {
            disk.takeStoredState(row.id, row.revision, row.nextUpload);
            beforeWrite();
            if (m_queue)
                m_queue->queueFile(PNFLq(kMod, disk));
            disk.resetRevision();
            if (!PNDAO::updateFile(disk))
                scanLog()->error("Failed to update file...");
            ++m_result.modifiedFiles;
        } else if (isStored) {
            ++m_result.unchangedFiles;
        } else {
            if (!full && m_queue)
                m_queue->countFile(m_mountpointId, disk.size());
            ++m_result.newFiles;
            beforeWrite();
            if (!PNDAO::insertFile(disk))
                scanLog()->warn(QStringLiteral("Failed to insert file %1"), disk.name());
            if (m_queue)
                m_queue->queueFile(PNFLq(kAdd, disk));
        }
    }

    // What is left was not met as a readable, not excluded file: gone, no longer a file, or
    // excluded now. The rows stay until the server delete removes them.
    for (auto it = excluded.begin(); it != excluded.end(); ++it)
        stored.insert(it.key(), std::move(it.value()));
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        yieldWhenDue();
        const PNDAO::StoredFile &row = it.value();
        m_result.deletedFiles += row.size;
        if (!full && m_queue)
            m_queue->countUnchangedFile(m_mountpointId, 1, row.size);
        emit deletedPath(scanDeleteEvent(QFileInfo(joinedPath(row.path, row.name)), m_mountpointId, false));
    }
}

void PScanner::scanSubFolders(qint64 folderId, const QString &path, const QStringList &names, bool recursive)
{
    QHash<QString, PNDFolder> stored = PNDAO::getFoldersForParent(folderId);
    QHash<QString, PNDFolder> excluded;
    for (const QString &name : qAsConst(names)) {
        const QString entryPath = joinedPath(path, name);
        const auto known = stored.find(name);
        if (known != stored.end()) {
            PNDFolder row = known.value();
            stored.erase(known);
            if (m_excluder->isExcluded(row.fullPath()))
                excluded.insert(name, row);
            else if (recursive)
                scanFolder(row, row.id(), entryPath, recursive);
            continue;
        }
        PNDFolder row{QFileInfo(entryPath)};
        if (m_excluder->isExcluded(row.fullPath()))
            continue;
        row.setParentId(folderId);
        beforeWrite();
        if (PNDAO::insertFolder(row) == -1 && !PNDAO::updateFolder(row))
            scanLog()->warn(QStringLiteral("Failed to insert AND update folder %1"), row.fullPath());
        // A folder new to the database is walked to its full depth, recursive or not.
        scanFolder(row, row.id(), entryPath, recursive);
    }

    for (auto it = excluded.cbegin(); it != excluded.cend(); ++it) {
        if (!stored.contains(it.key()))
            stored.insert(it.key(), it.value());
    }
    for (PNDFolder row : qAsConst(stored)) {
        if (row.id() == row.parentId()) {
            row.setParentId(-1);
            if (!PNDAO::updateFolder(row))
                scanLog()->error("Unable to update folder");
            continue;
        }
        if (!QFileInfo::exists(row.fullPath())) {
            scanLog()->debug(QStringLiteral("Deleted folder d1 %1 %2 %3"), row.fullPath(), row.id(), m_mountpointId);
            emit deletedPath(scanDeleteEvent(QFileInfo(row.fullPath()), m_mountpointId, true));
        }
    }
}
