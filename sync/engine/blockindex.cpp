/*
 * Remembers file operations that could not be carried out, one entry per path, and arranges later
 * attempts. Entries arrive through addBlock(), are kept in a map with rows in the database, and
 * are worked on by a repeating timer: deletes are tried right there, while uploads and downloads
 * go out as one event per direction. Receivers of those events answer through reportUploadResult()
 * or reportDownloadResult(), which free or remove the entry. The static methods act on the single
 * index made by initialize(). Changes are announced as counts through StateChanged.
 */
#include "blockindex.h"

#include "pdownloadevent.h"
#include "peventmaker.h"
#include "psyncdatabase.h"
#include "puploadevent.h"
#include "syncfilesystem.h"

#include "log/plog.h"
#include "monotonicclock.h"
#include "notificationcenter.h"
#include "sysinfo/mounttable.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>

#include <type_traits>

namespace PSync {

namespace {

plog::Logger *blockIndexLog()
{
    static plog::Logger *log = plog::logger("BlockedIndex");
    return log;
}

// Set by initialize() and cleared by destroy(), which also deletes the object. No lock guards it
// or the entries, so calls belong on the thread that runs the index's timers.
BlockIndex *s_blockIndex = nullptr;

bool blockIsDelete(int type) { return type == BlockedDeleteFile || type == BlockedDeleteFolder; }
bool blockIsDownload(int type) { return type == BlockedDownload404 || type == BlockedDownload; }
bool blockIsMissingRoot(int type) { return type == BlockMissingDRoot || type == BlockMissingURoot; }

}

BlockIndex::Hooks BlockIndex::defaultHooks()
{
    Hooks hooks;
    hooks.nowSecs = [] { return QDateTime::currentSecsSinceEpoch(); };
    hooks.elapsedMs = [] { return MonotonicClock::system()->nowMs(); };
    // The drive is the mount that holds the path (a path of this system has no drive letter):
    // the system's own drive is always there, a drive of its own while it is mounted.
    hooks.driveRootPresent = [](const QString &path) {
        const Platform::VolumeState volume = Platform::volumeOf(path);
        return volume.present && pathExists(volume.root);
    };
    hooks.authBlocked = [] { return Account::NotificationCenter::instance()->isAuthBlocked(); };
    hooks.requestCapacityUpdate = [] { Account::NotificationCenter::instance()->requestCapacityUpdate(); };
    return hooks;
}

BlockIndex::BlockIndex(PDao::PSyncDatabase *db, Hooks hooks)
    : m_db(db)
    , m_hooks(std::move(hooks))
{
    qRegisterMetaType<PSync::BlockState>("PSync::BlockState");
    // The retry events travel by pointer in the signals' arguments.
    qRegisterMetaType<PSync::PUploadEvent *>("PSync::PUploadEvent*");
    qRegisterMetaType<PSync::PDownloadEvent *>("PSync::PDownloadEvent*");
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &BlockIndex::tick);
    m_deferredTimer.setSingleShot(true);
    m_deferredTimer.setInterval(kDeferredStartMs);
    connect(&m_deferredTimer, &QTimer::timeout, this, [this] { m_timer.start(); });
}

// False has two meanings: an index already exists and the arguments were dropped, or the stored
// rows could not be read and an empty index is in place. In the second case the instance is
// usable.
bool BlockIndex::initialize(PDao::PSyncDatabase *db, Hooks hooks)
{
    if (s_blockIndex) {
        blockIndexLog()->error("Already initialized");
        return false;
    }
    auto *index = new BlockIndex(db, std::move(hooks));
    s_blockIndex = index;
    if (!index->load()) {
        // Sync goes on without the stored entries (failed deletes are found again by the
        // next confirmation); every operation works on the empty index.
        blockIndexLog()->error("Unable to read the stored blocks; starting without them");
        index->m_entries.clear();
        index->recount();
        return false;
    }
    return true;
}

BlockIndex *BlockIndex::instance()
{
    return s_blockIndex;
}

void BlockIndex::destroy()
{
    // The pointer is null before the destructor runs, so a static method reached during the
    // deletion finds no index instead of a half-destroyed one.
    delete std::exchange(s_blockIndex, nullptr);
}

// Starts no timer: loaded deletes wait until add(), refreshState(), deferredStart() or
// resumeAfterConnect() sets it going. A failed read returns before any entry is made.
bool BlockIndex::load()
{
    QList<BlockedEntry> rows;
    if (!m_db || !m_db->getBlocks(&rows))
        return false;
    for (const BlockedEntry &row : qAsConst(rows)) {
        blockIndexLog()->info("Loaded block %1", text(row));
        if (row.type == BlockedUploadCapacity || row.type == BlockedUploadFile) {
            // Uploads are found again by the next full confirmation.
            if (!m_db->removeBlock(row))
                m_entries.insert(row.path, row);
        } else if (blockIsDownload(row.type) || blockIsMissingRoot(row.type)) {
            // The item to fetch is not stored: the next confirmation finds the file again.
            if (!m_db->removeBlock(row))
                blockIndexLog()->warn("unable to remove dl block %1", text(row));
            blockIndexLog()->info("Removed block %1", text(row));
        } else {
            m_entries.insert(row.path, row);
        }
    }
    blockIndexLog()->info("Initialized %1 blocks", m_entries.size());
    recount();
    return true;
}

void BlockIndex::setRootPaths(const SyncRootPaths &roots)
{
    if (!s_blockIndex)
        return;
    s_blockIndex->m_roots = roots;
}

const BlockedEntry *BlockIndex::folderDeleteAbove(const QString &path, bool strictly) const
{
    return entryAbove(path, strictly, BlockedDeleteFolder);
}

// Looks up each ancestor by key instead of scanning the entries, so the cost follows the depth of
// the path. For /a/b/c.txt the keys tried are /, /a, /a/, /a/b and /a/b/. The exact path comes
// first unless `strictly` is set; after that the ancestor nearest the root wins. The pointer
// refers into the map, so do not hold it across a change of the entries.
const BlockedEntry *BlockIndex::entryAbove(const QString &path, bool strictly, int type) const
{
    if (!strictly) {
        auto it = m_entries.constFind(path);
        if (it != m_entries.cend() && it->type == type)
            return &*it;
    }
    // isSubPath(root, path) holds for the roots that are path's text up to one of its '/',
    // with or without that '/', and shorter than path.
    for (int i = path.indexOf(QLatin1Char('/')); i >= 0; i = path.indexOf(QLatin1Char('/'), i + 1)) {
        for (int length : {i, i + 1}) {
            // Length 0 is the empty text before a leading slash; a length equal to the path's is
            // the path itself, as for the last slash of /a/b/.
            if (length == 0 || length >= path.size())
                continue;
            auto it = m_entries.constFind(path.left(length));
            if (it != m_entries.cend() && it->type == type)
                return &*it;
        }
    }
    return nullptr;
}

// Downloads are held against the remote root, the other kinds against the local one. A
// missing-root entry passes while its drive is away, and falls through to the local check once the
// drive is there.
bool BlockIndex::passesRoots(const BlockedEntry &entry) const
{
    if (blockIsMissingRoot(entry.type) && !m_hooks.driveRootPresent(entry.path))
        return true;
    if (blockIsDownload(entry.type))
        return isSubPath(m_roots.remoteRoot, entry.path);
    return isSubPath(m_roots.localRoot, entry.path);
}

// At the same path only a file delete, a BlockedUploadFile or a missing root stops a new entry;
// other kinds are replaced by the newcomer. A folder delete covers what lies below it: with /a
// waiting for deletion, a block for /a/b adds nothing.
bool BlockIndex::isCovered(const BlockedEntry &entry) const
{
    auto it = m_entries.constFind(entry.path);
    if (it != m_entries.cend()) {
        const int held = it->type;
        if (held == BlockedDeleteFile || held == BlockedUploadFile || blockIsMissingRoot(held))
            return true;
    }
    return folderDeleteAbove(entry.path, true) != nullptr;
}

void BlockIndex::addBlock(BlockedEntry entry)
{
    if (!s_blockIndex) {
        blockIndexLog()->error("No blocked index for %1", entry.toString(0));
        return;
    }
    s_blockIndex->add(std::move(entry));
}

// A delete is tried before anything is stored. If it succeeds at once it leaves neither a row nor
// an entry; if it fails, it goes on with its attempt already stamped, so the stamp is stored with
// the row.
void BlockIndex::add(BlockedEntry entry)
{
    if (!passesRoots(entry)) {
        blockIndexLog()->error("Invalid blocked event added %1", text(entry));
        return;
    }
    if (entry.type == BlockedUploadCapacity && m_hooks.requestCapacityUpdate)
        m_hooks.requestCapacityUpdate();
    if (isCovered(entry)) {
        if (entry.type == BlockedUploadFile) {
            // The running retry of this file failed once more: it may be collected again.
            auto it = m_entries.find(entry.path);
            if (it != m_entries.end() && it->busy)
                it->busy = false;
        } else {
            blockIndexLog()->warn("Duplicate block %1", text(entry));
        }
        return;
    }
    if (blockIsDelete(entry.type) && tryDelete(entry)) {
        blockIndexLog()->info("Cleared block on the first go : %1", text(entry));
        return;
    }
    if (!m_db->insertBlock(entry)) {
        // The row of an earlier entry of the same kind and path is still there: take it over.
        QList<BlockedEntry> rows;
        if (m_db->getBlocks(&rows)) {
            for (const BlockedEntry &row : qAsConst(rows)) {
                if (row.sameBlock(entry)) {
                    entry.id = row.id;
                    break;
                }
            }
        }
        // An id still at -1 means that no row was found for this entry. It is queued all the same,
        // in memory only.
        if (entry.id == -1)
            blockIndexLog()->error("Unable to add block to database %1", text(entry));
    }
    blockIndexLog()->info("Added block %1", text(entry));
    auto held = m_entries.find(entry.path);
    // Copied before the insert overwrites the old value. If a capacity block gives way to an
    // upload block of the same path, counts of 2 and 0 become 1 and 1.
    const BlockedEntry replaced = held != m_entries.end() ? *held : BlockedEntry();
    const bool replacing = held != m_entries.end();
    m_entries.insert(entry.path, entry);
    startTimerIfIdle();
    blockIndexLog()->info("Queued block %1", text(entry));
    recountAfter(replacing ? &replaced : nullptr, &entry);
    restartUploadClock();
    restartDownloadClock();
}

// True means that the caller may forget the entry. That includes an entry that is no delete at
// all, so callers check the kind first; otherwise an upload block would be dropped as cleared.
bool BlockIndex::tryDelete(BlockedEntry &entry)
{
    if (!blockIsDelete(entry.type)) {
        blockIndexLog()->error("Invalid block for clear : %1", text(entry));
        return true;
    }
    entry.stampAttempt(m_hooks.nowSecs());
    if (entry.type == BlockedDeleteFile) {
        if (!recycleFile(entry.path))
            return false;
        if (pathExists(entry.path)) {
            blockIndexLog()->error("FALSE ALARM... COULD NOT DELETE FILE ANYWAYS %1", entry.path);
            return false;
        }
        return true;
    }
    // For a folder the disk decides, not the return value: a folder that is gone counts as cleared
    // even when recycling reported a failure.
    const bool recycled = recycleDirectory(QDir(entry.path), nullptr);
    if (!pathExists(entry.path))
        return true;
    if (recycled)
        blockIndexLog()->error("FALSE ALARM... COULD NOT DELETE FOLDER ANYWAYS %1", entry.path);
    else
        blockIndexLog()->warn("Failed attempt %1 to clear %2", entry.attempts, entry.path);
    return false;
}

void BlockIndex::removeRow(const BlockedEntry &entry, const char *failureText)
{
    if (!m_db->removeBlock(entry))
        blockIndexLog()->error(QLatin1String(failureText), text(entry));
}

void BlockIndex::updateRow(const BlockedEntry &entry)
{
    if (!m_db->updateBlock(entry))
        blockIndexLog()->error("Unable to update block %1", text(entry));
}

// A negative clock counts as expired, so a retry may go at once. Otherwise the elapsed time must
// exceed kRetrySpacingMs; exactly that much still waits.
bool BlockIndex::expired(qint64 clock) const
{
    return clock < 0 || m_hooks.elapsedMs() - clock > kRetrySpacingMs;
}

void BlockIndex::startTimerIfIdle()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void BlockIndex::stopTimerIfEmpty()
{
    if (m_entries.isEmpty())
        m_timer.stop();
}

// Deletes are attempted on the spot, with no spacing between ticks; uploads and downloads are only
// collected in the loop. Capacity blocks wait for clearCapacityBlocks() unless their file
// disappears. Case twins fall through untouched, but they keep the timer running because the map
// is not empty.
void BlockIndex::tick()
{
    // This leaves out the whole pass, deletes included. The timer keeps running, so a later tick
    // picks up the work.
    if (m_hooks.authBlocked && m_hooks.authBlocked())
        return;
    // Keys are collected as copies because the retries run after the loop: they can erase entries
    // and emit signals whose receivers may change the map, which a running iterator might not
    // survive.
    QList<QString> uploads;
    QList<QString> downloads;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        BlockedEntry &entry = *it;
        if (blockIsDelete(entry.type)) {
            if (tryDelete(entry)) {
                blockIndexLog()->info("Cleared %1 after %2 attempts", text(entry), entry.attempts);
                removeRow(entry, "Failed to remove block from database %1");
                it = m_entries.erase(it);
                continue;
            }
            updateRow(entry);
        } else if ((entry.type == BlockedUploadFile || entry.type == BlockedUploadCapacity) && !pathExists(entry.path)) {
            removeRow(entry, "Failed to remove block from database %1");
            it = m_entries.erase(it);
            continue;
        } else if (entry.busy || (entry.type == BlockedUploadFile && m_uploadsInFlight > 0)
                   || (blockIsDownload(entry.type) && m_downloadsInFlight > 0)) {
            // Its retry has not reported back, or the direction still has a retry out.
        } else if (blockIsMissingRoot(entry.type)) {
            if (m_hooks.driveRootPresent(entry.path)) {
                if (entry.type == BlockMissingDRoot) {
                    blockIndexLog()->trace("Root exists so adding download back %1", text(entry));
                    downloads.append(it.key());
                } else {
                    blockIndexLog()->trace("Root exists so adding upload path back %1", text(entry));
                    uploads.append(it.key());
                }
            }
        } else if (blockIsDownload(entry.type)) {
            downloads.append(it.key());
        } else if (entry.type == BlockedUploadFile) {
            uploads.append(it.key());
        }
        ++it;
    }
    // At most one direction goes out per tick, and uploads come first. Collected downloads wait
    // for a later tick if uploads are sent now.
    if (expired(m_uploadClock) && !uploads.isEmpty()) {
        retryUploads(uploads);
    } else if (expired(m_downloadClock) && !downloads.isEmpty()) {
        blockIndexLog()->trace("Elapsed %1", m_downloadClock < 0 ? qint64(-1) : m_hooks.elapsedMs() - m_downloadClock);
        retryDownloads(downloads);
    }
    stopTimerIfEmpty();
    // The erasures in the loop did not adjust the counts, so a full count is needed here.
    recount();
}

// False makes retryUploads() drop the entry with its row. An upload's attempt is stamped here, on
// sending; a download's is stamped when its failure is reported.
bool BlockIndex::prepareUpload(BlockedEntry &entry)
{
    if (!pathExists(entry.path))
        return false;
    if (entry.type != BlockedUploadFile && entry.type != BlockMissingURoot) {
        blockIndexLog()->error("Unable to upload this block : %1", text(entry));
        return false;
    }
    entry.stampAttempt(m_hooks.nowSecs());
    blockIndexLog()->debug("SetBusy true %1", text(entry));
    entry.busy = true;
    return true;
}

void BlockIndex::retryUploads(QList<QString> paths)
{
    PUploadEvent *event = eventMaker().upload(true);
    int added = 0;
    for (const QString &path : qAsConst(paths)) {
        auto it = m_entries.find(path);
        if (it == m_entries.end())
            continue;
        if (prepareUpload(*it)) {
            if (event->mergeFile(QFileInfo(path)))
                ++added;
            continue;
        }
        if (!m_db->removeBlock(*it))
            blockIndexLog()->debug("Unable to remove block %1", text(*it));
        m_entries.erase(it);
    }
    // Set before the signal goes out, since a directly connected receiver can report back during
    // the emit, and emitRetry() without a receiver resets it to 0. With 3 files added, tick()
    // collects no further BlockedUploadFile entry until 3 reports have brought it back to 0.
    m_uploadsInFlight = added;
    emitRetry(event);
}

void BlockIndex::retryDownloads(const QList<QString> &paths)
{
    PDownloadEvent *event = eventMaker().download(true);
    for (const QString &path : paths) {
        auto it = m_entries.find(path);
        if (it == m_entries.end())
            continue;
        if (!it->downloadItem) {
            blockIndexLog()->trace("dlid %1", text(*it));
            continue;
        }
        it->downloadItem->setQueueId(event->queueId());
        event->addItem(*it->downloadItem);
        it->busy = true;
    }
    m_downloadsInFlight = event->itemCount();
    emitRetry(event);
}

template <typename Event>
void BlockIndex::emitRetry(Event *event)
{
    const bool upload = std::is_same<Event, PUploadEvent>::value;
    const QMetaMethod signal = upload ? QMetaMethod::fromSignal(&BlockIndex::TryBlockedUpload)
                                      : QMetaMethod::fromSignal(&BlockIndex::TryBlockedDownload);
    if (!isSignalConnected(signal)) {
        // Nobody queues retries: the entries must not stay busy for a retry that never runs.
        blockIndexLog()->error("No receiver for the retry %1", event->description());
        delete event;
        retryAll();
        return;
    }
    // Decided at compile time: the two signals take different event types, so an ordinary if would
    // not compile.
    if constexpr (std::is_same<Event, PUploadEvent>::value)
        emit TryBlockedUpload(event);
    else
        emit TryBlockedDownload(event);
}

// Common end of both report methods. On success the row, the entry and its count go, and `it` is
// invalid afterwards. On failure the entry is freed for the next retry and its row is updated with
// the attempts so far.
void BlockIndex::settle(QMap<QString, BlockedEntry>::iterator it, bool succeeded)
{
    if (succeeded) {
        removeRow(*it, "Failed to remove block from database %1");
        it->completed = true;
        blockIndexLog()->info("Completed %1 after %2 attempts", text(*it), it->attempts);
        const BlockedEntry gone = *it;
        m_entries.erase(it);
        recountAfter(&gone, nullptr);
    } else {
        it->busy = false;
        updateRow(*it);
        recountAfter(nullptr, nullptr);
    }
    stopTimerIfEmpty();
}

// A path without an entry changes nothing, the in-flight count included.
void BlockIndex::reportUploadResult(const QString &path, bool succeeded)
{
    BlockIndex *self = s_blockIndex;
    if (!self)
        return;
    auto it = self->m_entries.find(path);
    if (it == self->m_entries.end()) {
        blockIndexLog()->info("Unable to report upload result for invalid path %1", path);
        return;
    }
    --self->m_uploadsInFlight;
    if (!succeeded)
        blockIndexLog()->debug("SetBusy false after %2 %1 attempts", self->text(*it), it->attempts);
    self->settle(it, succeeded);
    self->restartUploadClock();
}

bool BlockIndex::reportDownloadResult(const QString &path, bool succeeded)
{
    BlockIndex *self = s_blockIndex;
    if (!self)
        return false;
    auto it = self->m_entries.find(path);
    if (it == self->m_entries.end()) {
        blockIndexLog()->info("Unable to report download result. unknown path %1", path);
        return false;
    }
    blockIndexLog()->trace("Reporting download %1", self->text(*it));
    --self->m_downloadsInFlight;
    if (!succeeded) // a download counts its attempt when the failure is reported
        it->stampAttempt(self->m_hooks.nowSecs());
    self->settle(it, succeeded);
    self->restartDownloadClock();
    return true;
}

// Stops waiting for retries that are out: upload and download entries may be collected again and
// both counts return to 0, so a retry that never reports back does not hold up its direction.
// emitRetry() relies on this when nobody is connected.
void BlockIndex::retryAll()
{
    BlockIndex *self = s_blockIndex;
    if (!self)
        return;
    for (BlockedEntry &entry : self->m_entries) {
        if (entry.type == BlockedUploadFile || blockIsDownload(entry.type))
            entry.busy = false;
    }
    self->m_uploadsInFlight = 0;
    self->m_downloadsInFlight = 0;
    self->restartUploadClock();
    self->restartDownloadClock();
}

// An entry at the path itself decides through its own matches(). From above, only folder deletes
// and case twins reach down: an upload block on /a does not block /a/b, a folder delete on /a
// does.
bool BlockIndex::isBlocked(const QString &path)
{
    const BlockIndex *self = s_blockIndex;
    if (!self)
        return false;
    auto it = self->m_entries.constFind(path);
    if (it != self->m_entries.cend() && it->matches(path))
        return true;
    return self->entryAbove(path, true, BlockedDeleteFolder) != nullptr
        || self->entryAbove(path, true, BlockedCaseTwin) != nullptr;
}

bool BlockIndex::hasBlockUnder(const QString &path)
{
    const BlockIndex *self = s_blockIndex;
    if (!self || path.isEmpty())
        return false;
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    // The map is sorted, so keys below the folder stand together: start at the first key not
    // before the prefix and stop at the first without it. The closing slash keeps neighbours out:
    // for /a/b, the key /a/b-x sorts before /a/b/, and /a/bc sorts after the children.
    for (auto it = self->m_entries.lowerBound(prefix); it != self->m_entries.cend() && it.key().startsWith(prefix); ++it) {
        if ((it->type == BlockedUploadFile || it->type == BlockedUploadCapacity) && isSubPath(path, it.key()))
            return true;
    }
    return false;
}

bool BlockIndex::hasBlocks()
{
    return s_blockIndex && !s_blockIndex->m_entries.isEmpty();
}

bool BlockIndex::hasCapacityBlocks()
{
    if (!s_blockIndex)
        return false;
    for (const BlockedEntry &entry : qAsConst(s_blockIndex->m_entries)) {
        if (entry.type == BlockedUploadCapacity)
            return true;
    }
    return false;
}

// The timer is not stopped here even if the map becomes empty; the next tick that runs its pass
// does that.
void BlockIndex::clearCapacityBlocks()
{
    BlockIndex *self = s_blockIndex;
    if (!self)
        return;
    for (auto it = self->m_entries.begin(); it != self->m_entries.end();) {
        if (it->type != BlockedUploadCapacity) {
            ++it;
            continue;
        }
        self->removeRow(*it, "Failed to remove block from database %1");
        it = self->m_entries.erase(it);
        self->m_countStale = true; // not announced here; the next announcement counts afresh
    }
}

bool BlockIndex::hasMissingRootBlocks()
{
    return countMissingRootBlocks() > 0;
}

int BlockIndex::countMissingRootBlocks()
{
    if (!s_blockIndex)
        return 0;
    int count = 0;
    for (const BlockedEntry &entry : qAsConst(s_blockIndex->m_entries))
        count += blockIsMissingRoot(entry.type) ? 1 : 0;
    return count;
}

// Goes by the last counts: if those were empty, it neither announces anything nor starts the
// timer.
void BlockIndex::refreshState()
{
    BlockIndex *self = s_blockIndex;
    if (!self || self->m_state.isEmpty())
        return;
    self->recount();
    if (!self->m_entries.isEmpty())
        self->startTimerIfIdle();
}

// A second call during the wait starts the wait anew. A repeating timer that already runs is not
// held back.
void BlockIndex::deferredStart()
{
    BlockIndex *self = s_blockIndex;
    if (!self || self->m_entries.isEmpty())
        return;
    blockIndexLog()->info("15s deffered start");
    self->m_deferredTimer.start();
}

void BlockIndex::stopTimer()
{
    if (!s_blockIndex)
        return;
    s_blockIndex->m_timer.stop();
    // A pending deferred start would start the timer again behind the pause.
    s_blockIndex->m_deferredTimer.stop();
}

void BlockIndex::resumeAfterConnect()
{
    BlockIndex *self = s_blockIndex;
    if (!self || self->m_entries.isEmpty())
        return;
    self->tick();
    self->startTimerIfIdle();
    retryAll();
}

// The path itself may be the twin. Among several twins above it the one nearest the root is
// returned: with /a and /a/b held, /a/b/c gives /a.
QString BlockIndex::caseTwinCovering(const QString &path)
{
    const BlockIndex *self = s_blockIndex;
    if (!self)
        return QString();
    const BlockedEntry *entry = self->entryAbove(path, false, BlockedCaseTwin);
    return entry ? entry->path : QString();
}

QStringList BlockIndex::caseTwins()
{
    QStringList paths;
    if (!s_blockIndex)
        return paths;
    for (const BlockedEntry &entry : qAsConst(s_blockIndex->m_entries)) {
        if (entry.type == BlockedCaseTwin)
            paths.append(entry.path);
    }
    return paths;
}

bool BlockIndex::removeCaseTwin(const QString &path)
{
    BlockIndex *self = s_blockIndex;
    if (!self)
        return false;
    auto it = self->m_entries.find(path);
    if (it == self->m_entries.end() || it->type != BlockedCaseTwin)
        return false;
    blockIndexLog()->info("Released %1", self->text(*it));
    self->removeRow(*it, "Failed to remove block from database %1");
    const BlockedEntry gone = *it;
    self->m_entries.erase(it);
    self->recountAfter(&gone, nullptr);
    self->stopTimerIfEmpty();
    return true;
}

namespace {

// Both missing-root kinds share one counter. Case twins reach the default and are not counted, so
// hasBlocks() can be true while the announced counts show nothing.
void blockIndexCount(BlockState &state, int type, int delta)
{
    switch (type) {
    case BlockedDeleteFolder: state.deleteFolders += delta; break;
    case BlockedDeleteFile: state.deleteFiles += delta; break;
    case BlockedUploadFile: state.uploads += delta; break;
    case BlockedUploadCapacity: state.capacityUploads += delta; break;
    case BlockedDownload: state.downloads += delta; break;
    case BlockedDownload404: state.downloads404 += delta; break;
    case BlockMissingDRoot:
    case BlockMissingURoot: state.missingRoots += delta; break;
    default: break;
    }
}

}

void BlockIndex::recount()
{
    BlockState state;
    for (const BlockedEntry &entry : qAsConst(m_entries))
        blockIndexCount(state, entry.type, 1);
    m_countStale = false;
    m_state = state;
    emit StateChanged(state);
}

// Call it after the map was changed. It adjusts the last counts by the difference instead of
// walking the map, which is right only while m_state matches the entries. After
// clearCapacityBlocks() has marked them stale it counts in full, and that count already includes
// the change just made.
void BlockIndex::recountAfter(const BlockedEntry *removed, const BlockedEntry *added)
{
    if (m_countStale) {
        recount();
        return;
    }
    BlockState state = m_state;
    if (removed)
        blockIndexCount(state, removed->type, -1);
    if (added)
        blockIndexCount(state, added->type, 1);
    m_state = state;
    emit StateChanged(state);
}

}
