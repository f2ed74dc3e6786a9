/*
 * Keeps the set of shared folders in step in several places: three maps in memory that point at
 * the same records, the rows of the sync database, and a dotfile inside the shared folder. A new
 * share passes registerShare (path check, database, folder cache, table) and then
 * verifyShareSettings, which brings the dotfile up to date; a removed one goes through
 * deleteShare, which strips the folder first. Folders that cannot be stripped wait in a queue
 * worked off by a timer. setContext has to run first, because without a sync root no path counts
 * as inside it and no share is registered.
 */
#include "sharedfoldermanager.h"

#include "psyncfoldercache.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncstate.h"
#include "syncfilesystem.h"

#include "applicationstate.h"
#include "log/plog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace PSync {

namespace {

const QString kDotfileName = QStringLiteral("/.peltosky");

// Written by setContext on the sync thread, read by findShareRootAbove there.
QString s_syncRootPath;


// The clock starts at the first call, so the first result is about 0. Only differences between two
// results mean anything.
qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

}

plog::Logger *sharedFoldersLog()
{
    static plog::Logger *log = plog::logger("SFM");
    return log;
}

// The name constant brings its own slash, so "/home/u/Sync/A" gives "/home/u/Sync/A/.peltosky".
// Pass the folder without a trailing slash, or the slash is doubled.
QString shareDotfilePath(const QString &folder)
{
    return folder + kDotfileName;
}

bool hasShareDotfile(const QString &folder)
{
    return pathExists(shareDotfilePath(folder));
}

SharedFolderManager::Hooks SharedFolderManager::defaultHooks()
{
    Hooks hooks;
    hooks.recycle = [](const QString &path) { return QFile::moveToTrash(path); };
    // This desktop has no per-folder icon setting that the client keeps; nothing to set or clear.
    hooks.setSharedIcon = [](const QString &) { return true; };
    hooks.clearIcon = [](const QString &) { return true; };
    hooks.showTrayMessage = [](const Pelto::TrayMessage &message) { Pelto::ApplicationState::showTrayMessage(message); };
    hooks.now = monotonicMs;
    return hooks;
}

// Sets up the timers' periods and slots but starts none of them; the clear timer, for one, starts
// when clearShareFilesOrRetry queues a folder.
SharedFolderManager::SharedFolderManager(QObject *parent)
    : QObject(parent)
    , m_hooks(defaultHooks())
{
    // Signal arguments that cross a queued connection must be known to the meta-type system, and
    // the names have to match those written in the signal declarations.
    PFSEvents::registerFilesystemEventType();
    qRegisterMetaType<PSync::SharedFolder>("PSync::SharedFolder");
    qRegisterMetaType<SharedFolderSet>("SharedFolderSet");
    setIntervals(Intervals());
    connect(&m_deleteTimer, &QTimer::timeout, this, &SharedFolderManager::timeout_delayed_deletes);
    connect(&mParentDeleteTimer, &QTimer::timeout, this, &SharedFolderManager::timeout_delayed_parent_deletes);
    connect(&m_clearTimer, &QTimer::timeout, this, &SharedFolderManager::timeout_delayed_clear_dotfile);
    connect(&mPendingSubShareDeleteTimer, &QTimer::timeout, this,
            &SharedFolderManager::timeout_delayed_subshare_deletes);
    connect(&m_eventTimer, &QTimer::timeout, this, &SharedFolderManager::timeout_delayed_events);
    // Without a start value quietMs would count from the clock's zero instead of from the creation
    // of the manager.
    m_quietStartMs = m_hooks.now();
}

SharedFolderManager::~SharedFolderManager() = default;

// An empty hook is replaced by its default, since calling an empty std::function throws. The rest
// of the class can therefore call any hook without testing it.
void SharedFolderManager::setHooks(const Hooks &hooks)
{
    const Hooks defaults = defaultHooks();
    m_hooks.recycle = hooks.recycle ? hooks.recycle : defaults.recycle;
    m_hooks.setSharedIcon = hooks.setSharedIcon ? hooks.setSharedIcon : defaults.setSharedIcon;
    m_hooks.clearIcon = hooks.clearIcon ? hooks.clearIcon : defaults.clearIcon;
    m_hooks.showTrayMessage = hooks.showTrayMessage ? hooks.showTrayMessage : defaults.showTrayMessage;
    m_hooks.now = hooks.now ? hooks.now : defaults.now;
    // The new clock may have another zero point. With an old start of 50000 and a new clock at 0,
    // quietMs would be -50000 and the give-up limit would be out of reach for a long time.
    m_quietStartMs = m_hooks.now();
}

void SharedFolderManager::setIntervals(const Intervals &intervals)
{
    m_deleteTimer.setInterval(intervals.deleteTickMs);
    mParentDeleteTimer.setInterval(intervals.parentDeleteTickMs);
    m_clearTimer.setInterval(intervals.clearTickMs);
    mPendingSubShareDeleteTimer.setInterval(intervals.subShareTickMs);
    m_eventTimer.setInterval(intervals.delayedEventMs);
}

// The database pointer is plain and must stay valid until another one is set here, while the cache
// sits in a QPointer that turns null when the cache is destroyed. The root is read once, so a
// changed local path needs another call.
void SharedFolderManager::setContext(PDao::PSyncDatabase *db, PSyncFolderCache *cache)
{
    m_db = db;
    m_cache = cache;
    PSyncState *state = db ? db->currentState() : nullptr;
    // With no database or no current state the root becomes empty, and isInsideSyncRoot then
    // refuses every path.
    s_syncRootPath = state ? state->localPath() : QString();
}

QString SharedFolderManager::syncRootPath()
{
    return s_syncRootPath;
}

// Calling start() on a running QTimer begins its period again. Entries arriving faster than the
// period would then keep pushing the tick away, so a running timer is left alone.
void SharedFolderManager::startUnlessRunning(QTimer &timer)
{
    if (!timer.isActive())
        timer.start();
}

void SharedFolderManager::announce()
{
    emit SharesUpdated(shares());
}

// The gate for paths that come from outside: registerShare, tableAdd and verifyShareSettings ask
// it before they store or write anything. "/home/u/Sync/../x" is refused because it cleans to
// "/home/u/x" and so differs from the text given.
bool SharedFolderManager::isInsideSyncRoot(const QString &localPath) const
{
    const QString root = s_syncRootPath;
    if (root.isEmpty() || localPath.isEmpty())
        return false;
    // ".." or "." sections, doubled or trailing "/" would let the text point elsewhere.
    if (QDir::cleanPath(localPath) != localPath)
        return false;
    // The root is cleaned too, as it may carry a trailing slash, which findShareRootAbove also
    // allows for.
    return isSubPath(QDir::cleanPath(root), localPath);
}

// Table rules -----------------------------------------------------------------------------

bool SharedFolderManager::tableAdd(const SharedFolder &share)
{
    // Both paths are looked up in both path maps, so a new share may not reuse a known id, nor a
    // path that already serves as the local or remote path of another share.
    if (m_byId.contains(share.shareId) || m_byRemote.contains(share.localPath)
        || m_byRemote.contains(share.remotePath) || m_byLocal.contains(share.localPath)
        || m_byLocal.contains(share.remotePath))
        return false;
    if (!isInsideSyncRoot(share.localPath)) {
        sharedFoldersLog()->error("Shared folder %1 is not inside the sync folder %2", share.localPath, s_syncRootPath);
        return false;
    }
    // One record goes into all three maps. A change made through one of them is seen through the
    // others, but the keys do not follow, so a path change has to take the old keys out and insert
    // new ones, as moveSharedFolder does.
    const Record record = std::make_shared<SharedFolder>(share);
    m_byLocal.insert(share.localPath, record);
    m_byRemote.insert(share.remotePath, record);
    m_byId.insert(share.shareId, record);
    return true;
}

bool SharedFolderManager::tableRemove(const SharedFolder &share)
{
    // False means that neither the id nor either path is known, and the maps stay as they are.
    const bool known = m_byId.contains(share.shareId) || m_byRemote.contains(share.localPath)
                       || m_byRemote.contains(share.remotePath) || m_byLocal.contains(share.localPath)
                       || m_byLocal.contains(share.remotePath);
    if (!known)
        return false;
    m_byId.remove(share.shareId);
    m_byRemote.remove(share.remotePath);
    m_byLocal.remove(share.localPath);
    return true;
}

// Matches by remote path. An unknown path goes on to tableAdd, an equal record succeeds without
// touching the database, and a differing one is overwritten in place, so that m_byId and m_byLocal
// show the new content as well.
bool SharedFolderManager::tableAddOrUpdate(const SharedFolder &share)
{
    const auto it = m_byRemote.constFind(share.remotePath);
    if (it == m_byRemote.constEnd())
        return tableAdd(share);
    const Record &record = it.value();
    if (!(*record != share))
        return true;
    *record = share;
    return m_db && m_db->updateShare(share);
}

// Returns copies, so the caller may change the table while walking the set; updateShares depends
// on this.
SharedFolderSet SharedFolderManager::shares() const
{
    SharedFolderSet set;
    for (const Record &record : m_byRemote)
        set.insert(*record);
    return set;
}

// Registry --------------------------------------------------------------------------------

bool SharedFolderManager::loadShares()
{
    if (!m_db) {
        sharedFoldersLog()->error("No components. Cannot load");
        return false;
    }
    // The rows come from the database, so they only go into the table: nothing is written back, no
    // dotfile is checked and nothing is announced. A row that tableAdd refuses is skipped without
    // changing the result.
    for (const SharedFolder &share : m_db->getShares())
        tableAdd(share);
    return true;
}

bool SharedFolderManager::registerShare(const SharedFolder &share)
{
    // Checked before the database call, so that a refused path leaves neither a row nor a folder
    // cache entry behind. tableAdd checks again, because loadShares reaches it directly.
    if (!isInsideSyncRoot(share.localPath)) {
        sharedFoldersLog()->error("Shared folder %1 is not inside the sync folder %2", share.localPath, s_syncRootPath);
        return false;
    }
    if (!m_db || !m_db->insertShare(share))
        sharedFoldersLog()->error("unable to add new shared folder %1", share.localPath);
    else if (m_cache && !m_cache->hasFolder(share.localPath)) {
        // Reached only after the row was inserted and when the cache does not have the folder yet.
        // An id of 0 or less counts as failure, which is logged and does not stop the
        // registration.
        const qint64 id = m_cache->folderIdForPath(share.localPath);
        if (id <= 0)
            sharedFoldersLog()->error("Unable to add shared folder to folder cache");
        else
            sharedFoldersLog()->trace("Added new share to folder cache %1", share.localPath);
    }
    // The table alone decides the result; trouble with the database or the cache shows only in the
    // log.
    return tableAdd(share);
}

// The folder is stripped first, while the share is still registered. If that fails the folder
// waits in the retry queue and the removal goes on, so a locked dotfile cannot keep a share alive
// in the table.
bool SharedFolderManager::deleteShare(const SharedFolder &share)
{
    clearShareFilesOrRetry(share.localPath);
    if (!m_db || !m_db->removeShare(share))
        sharedFoldersLog()->error("Unable to delete shared folder %1", share.localPath);
    return tableRemove(share);
}

bool SharedFolderManager::addShare(const SharedFolder &share)
{
    if (!registerShare(share)) {
        sharedFoldersLog()->error("Unable to add share... %1", share.toString());
        return false;
    }
    if (!verifyShareSettings(share)) {
        sharedFoldersLog()->error("Unable to verify shared folder settings %1", share.toString());
        return false;
    }
    // Listeners hear of the share only once it is registered and its dotfile is in place.
    announce();
    return true;
}

bool SharedFolderManager::clearShare(const SharedFolder &share)
{
    if (!deleteShare(share)) {
        sharedFoldersLog()->error("Unable to clear share ... %1", share.toString());
        return false;
    }
    announce();
    return true;
}

// Shared tail of removeShare and removeExpiredShare. shareForPath answers an unknown path with a
// default-built SharedFolder, and the isValid test is there to catch it; missingText needs a %1
// for the path.
bool SharedFolderManager::clearShareLogged(const SharedFolder &share, const char *missingText, const QString &path)
{
    if (!share.isValid()) {
        sharedFoldersLog()->error(QString::fromLatin1(missingText), path);
        return false;
    }
    return clearShare(share);
}

bool SharedFolderManager::removeShare(const QString &path)
{
    return clearShareLogged(shareForPath(path), "No such remote share for remove share %1", path);
}

bool SharedFolderManager::removeExpiredShare(const QString &path)
{
    return clearShareLogged(shareForPath(path), "Invalid share for remove share %1", path);
}

// Goes from the database to the dotfile to the table. The table comes last because the comparison
// below reads it: after a failed step it still holds the old value, so a second call with the same
// share tries again instead of stopping as unchanged.
bool SharedFolderManager::updateShare(const SharedFolder &share)
{
    const auto it = m_byRemote.constFind(share.remotePath);
    if (it == m_byRemote.constEnd()) {
        sharedFoldersLog()->error("Cannot update shared folder that does not exist %1", share.toString());
        return false;
    }
    if (!(*it.value() != share))
        return true;
    if (!m_db || !m_db->updateShare(share)) {
        sharedFoldersLog()->error("Unable to update database with new shared folder information %1", share.toString());
        return false;
    }
    if (!rewriteDotfile(share)) {
        sharedFoldersLog()->error("Unable to update dotfile for shared folder %1", share.toString());
        return false;
    }
    if (tableAddOrUpdate(share))
        announce();
    return true;
}

bool SharedFolderManager::updateShares(const SharedFolderSet &next)
{
    // A copy, because the loops below change the very maps it was built from.
    const SharedFolderSet current = shares();
    if (current != next) {
        // A share whose paths changed is one added and one removed share: add first.
        for (const SharedFolder &share : next) {
            if (!current.contains(share) && !registerShare(share))
                sharedFoldersLog()->error("Unable to add new share %1", share.localPath);
        }
        for (const SharedFolder &share : current) {
            if (!next.contains(share) && !deleteShare(share))
                sharedFoldersLog()->error("Unable to delete_share_and_dotfile %1", share.localPath);
        }
    }
    // Runs for unchanged shares too, so each call with a filled table also restores dotfiles that
    // were lost or are out of date.
    if (!m_byRemote.isEmpty()) {
        for (const SharedFolder &share : next) {
            if (!tableAddOrUpdate(share))
                sharedFoldersLog()->debug("Failed update");
            if (!verifyShareSettings(share))
                sharedFoldersLog()->error("Unable to verify shared folder settings %1", share.localPath);
        }
    }
    // Sent even when the set did not change, so receivers must cope with the same set twice.
    announce();
    return true;
}

// Lookups ---------------------------------------------------------------------------------

bool SharedFolderManager::isSharedPath(const QString &path) const
{
    // Exact matches only: a file inside a shared folder is not a shared path here. Use
    // relatedShare or findShareRootAbove for that.
    return m_byRemote.contains(path) || m_byLocal.contains(path);
}

// Takes a local or a remote path, and the remote map wins if both know it. The result is a copy,
// so it stays usable after the record has left the table, as removeShare needs.
SharedFolder SharedFolderManager::shareForPath(const QString &path) const
{
    auto it = m_byRemote.constFind(path);
    if (it != m_byRemote.constEnd())
        return *it.value();
    it = m_byLocal.constFind(path);
    if (it != m_byLocal.constEnd())
        return *it.value();
    return SharedFolder();
}

PeltoCommon::PathInfo SharedFolderManager::pathInfoForPath(const QString &path) const
{
    return isSharedPath(path) ? shareForPath(path).pathInfo() : PeltoCommon::PathInfo();
}

// Also answers for paths inside a share. QMap walks its keys in ascending order and "/a" sorts
// before "/a/b", so for "/a/b/c.txt" with both shared the outer "/a" is returned.
PeltoCommon::PathInfo SharedFolderManager::pathInfoForRemotePath(const QString &path) const
{
    for (auto it = m_byRemote.constBegin(); it != m_byRemote.constEnd(); ++it) {
        if (it.key() == path || isSubPath(it.key(), path))
            return it.value()->pathInfo();
    }
    return PeltoCommon::PathInfo();
}

// Appends to the list without clearing it, and the result only says whether the list has entries
// at the end. Pass an empty list, or old entries make it true.
bool SharedFolderManager::sharesBelow(const QString &path, QStringList &below) const
{
    const QString root = path + QLatin1Char('/');
    for (auto it = m_byLocal.constBegin(); it != m_byLocal.constEnd(); ++it) {
        if (isSubPath(root, it.key()))
            below.append(it.key());
    }
    return !below.isEmpty();
}

// Looks both ways: a share above the path or one below it counts. The first hit in key order is
// returned, and related is left untouched when there is none.
bool SharedFolderManager::relatedShare(const QString &path, QString &related) const
{
    for (auto it = m_byLocal.constBegin(); it != m_byLocal.constEnd(); ++it) {
        if (isSubPath(it.key(), path) || isSubPath(path, it.key())) {
            related = it.key();
            return true;
        }
    }
    return false;
}

// Dotfiles and icons ----------------------------------------------------------------------

bool SharedFolderManager::verifyShareSettings(const SharedFolder &share)
{
    // Comes before any file access, so that a path outside the sync folder never gets a dotfile
    // written.
    if (!isInsideSyncRoot(share.localPath)) {
        sharedFoldersLog()->error("Shared folder %1 is not inside the sync folder %2", share.localPath, s_syncRootPath);
        return false;
    }
    // A missing folder is accepted only if the folder cache yields an id above 0 for it. Without a
    // cache the id is 0 and the check fails.
    if (!pathExists(share.localPath)) {
        const qint64 id = m_cache ? m_cache->folderIdForPath(share.localPath) : 0;
        if (id <= 0) {
            sharedFoldersLog()->error("Shared folder does not exist and we were unable to add it to cache");
            return false;
        }
    }
    const QString dotfile = shareDotfilePath(share.localPath);
    const QByteArray bytes = share.toByteArray();
    QFile file(dotfile);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadWrite)) {
            sharedFoldersLog()->error("Unable to open dotfile for reading");
            return false;
        }
        // The stored form is compared as a share, not byte by byte, and the file is written only
        // when the two differ.
        const SharedFolder stored = SharedFolder::fromByteArray(file.readAll());
        if (stored != share) {
            sharedFoldersLog()->error("Outdated dotfile");
            sharedFoldersLog()->trace("NEW %1", share.toString());
            sharedFoldersLog()->trace("FS  %1", stored.toString());
            // readAll left the position at the end of the file, so without this the new form would
            // be added behind the old one.
            file.seek(0);
            const qint64 written = file.write(bytes);
            // A shorter form must not leave the old form's tail behind.
            const bool ok = written == bytes.size() && file.resize(bytes.size()) && file.flush();
            if (!ok) {
                sharedFoldersLog()->trace("Unable to save dotfile to %1 - %2/%3 written", share.localPath, written,
                                bytes.size());
                return false;
            }
        }
        file.close();
    } else {
        // This mode creates the file but not its parent folders, so it fails here if the shared
        // folder is not on disk.
        if (!file.open(QIODevice::ReadWrite)) {
            sharedFoldersLog()->error("Unable to create dotfile");
            return false;
        }
        // A partly written dotfile is removed, so that the next check creates it afresh instead of
        // reading a broken form.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            sharedFoldersLog()->error("Unable to write dotfile to %1", dotfile);
            file.close();
            file.remove();
            return false;
        }
        file.close();
    }
    // A name starting with "." is hidden on this system; nothing further to set.
    if (!m_hooks.setSharedIcon(share.localPath))
        sharedFoldersLog()->error("Unable to set shared icon for %1", share.localPath);
    return true;
}

// Only updates a dotfile that already exists; creating one is the job of verifyShareSettings. The
// file is looked up under share.localPath, so after a move the folder must already be at its new
// place.
bool SharedFolderManager::rewriteDotfile(const SharedFolder &share)
{
    const QString dotfile = shareDotfilePath(share.localPath);
    if (!pathExists(dotfile)) {
        sharedFoldersLog()->error("No such file for updateSharedFolderFileState");
        return false;
    }
    QFile file(dotfile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        sharedFoldersLog()->error("Unable to open file to updateSharedFolderFileState");
        return false;
    }
    const QByteArray bytes = share.toByteArray();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        sharedFoldersLog()->error("unable to write dotfile to %1", share.localPath);
        file.close();
        // Truncating has already destroyed the old form, so after a failed write there is nothing
        // worth keeping.
        file.remove();
        return false;
    }
    file.close();
    return true;
}

// A missing or unreadable file gives a default-built SharedFolder, so callers have to test the
// result before using it.
SharedFolder SharedFolderManager::readDotfile(const QString &folder) const
{
    QFile file(shareDotfilePath(folder));
    if (!file.open(QIODevice::ReadOnly)) {
        sharedFoldersLog()->error("Unable to open file to updateSharedFolderFileState");
        return SharedFolder();
    }
    return SharedFolder::fromByteArray(file.readAll());
}

// True means that nothing is left to strip, which includes a folder that had neither file. That
// makes it harmless to repeat, as the retry timer does.
bool SharedFolderManager::clearShareFiles(const QString &folder)
{
    const QString dotfile = shareDotfilePath(folder);
    if (pathExists(dotfile)) {
        // Adds the owner's write permission to those already set; this has to happen before the
        // recycle hook takes the file away.
        QFile::setPermissions(dotfile, QFile::permissions(dotfile) | QFileDevice::WriteOwner);
        if (!m_hooks.recycle(dotfile)) {
            sharedFoldersLog()->error("Unable to clear shared folder dotfile %1", folder);
            return false;
        }
    }
    // The icon hook is called only when the folder holds a desktop.ini.
    if (pathExists(folder + QStringLiteral("/desktop.ini")) && !m_hooks.clearIcon(folder)) {
        sharedFoldersLog()->error("Unable to clear shared folder icon file %1", folder);
        return false;
    }
    return true;
}

// Tries at once and queues the folder only if that fails. The direct try is not counted, so the
// attempts start at 0 with the first tick.
void SharedFolderManager::clearShareFilesOrRetry(const QString &folder)
{
    if (!hasShareDotfile(folder) || clearShareFiles(folder))
        return;
    m_dotfileClears.append(DotfileClear{folder, 0});
    startUnlessRunning(m_clearTimer);
}

void SharedFolderManager::timeout_delayed_clear_dotfile()
{
    QList<DotfileClear> remaining;
    // The list is taken out first, so a folder queued while the hooks run lands in the emptied
    // member list and does not disturb this loop.
    const QList<DotfileClear> entries = std::exchange(m_dotfileClears, {});
    for (DotfileClear entry : entries) {
        if (clearShareFiles(entry.folder))
            continue;
        ++entry.attempts;
        // The count of attempts is only logged; what ends the retries is the time since
        // restartQuietClock. With that at 10000 and ticks at 10500, 11000 and 11500, a failing
        // folder is kept at 500 and at 1000 ms, since the limit must be exceeded, and dropped at
        // 1500.
        if (quietMs() > kQuietMs) {
            sharedFoldersLog()->warn("Abandoning attempt to clear folder after %1 attempts %2", entry.attempts, entry.folder);
            continue;
        }
        remaining.append(entry);
    }
    // Entries queued while this tick ran stay behind the older ones.
    m_dotfileClears = remaining + m_dotfileClears;
    // The next failed strip starts the timer again through startUnlessRunning.
    if (m_dotfileClears.isEmpty())
        m_clearTimer.stop();
}

// Gives folders waiting to be stripped more time, since timeout_delayed_clear_dotfile drops them
// only after a quiet spell.
void SharedFolderManager::restartQuietClock()
{
    m_quietStartMs = m_hooks.now();
}

qint64 SharedFolderManager::quietMs() const
{
    return m_hooks.now() - m_quietStartMs;
}

// Moves -----------------------------------------------------------------------------------

bool SharedFolderManager::moveSharedFolder(const QString &from, const QString &to)
{
    PSyncState *state = m_db ? m_db->currentState() : nullptr;
    const SyncRootPaths roots = state ? state->rootPaths() : SyncRootPaths();
    bool moved = false;
    const auto it = m_byLocal.find(from);
    if (it == m_byLocal.end()) {
        sharedFoldersLog()->debug("Cannot move folder. Local path is not registered as shared  %1 %2", from, to);
    } else {
        // Copies the shared pointer before the erase, which makes the iterator invalid.
        const Record record = it.value();
        m_byLocal.erase(it);
        // Must come before setPaths, while the record still has the old remote path that serves as
        // the key. m_byId needs no change: the id stays the same and its entry points to this very
        // record.
        m_byRemote.remove(record->remotePath);
        // The new remote path is not passed in but derived from the new local one by exchanging
        // the local root for the remote root.
        record->setPaths(to, rebasePath(to, roots.localRoot, roots.remoteRoot));
        if (!m_db || !m_db->updateShare(*record)) {
            sharedFoldersLog()->debug("Error updating local file state... %1", record->toString());
        } else {
            m_byRemote.insert(record->remotePath, record);
            m_byLocal.insert(record->localPath, record);
            if (!rewriteDotfile(*record))
                return false;
            moved = true;
        }
    }
    if (!moved)
        sharedFoldersLog()->trace("NO such file for MoveSharedFolder %1 - %2", from, to);
    // A delete still held for the old path would otherwise fall due later, although the folder was
    // only moved. This also runs when the old path was not registered as shared.
    cancelPendingDeletes(from);
    announce();
    return true;
}

// Finds out where a folder came from: the dotfile travels with the folder and still records the
// local path from before the move.
bool SharedFolderManager::moveSharedFolderFromDotfile(const QString &newPath, QString &oldPath)
{
    const QString dotfile = shareDotfilePath(newPath);
    if (!pathExists(dotfile)) {
        sharedFoldersLog()->error("Cannot move folder that doesn't have a dotfile");
        return false;
    }
    QFile file(dotfile);
    if (!file.open(QIODevice::ReadWrite)) {
        sharedFoldersLog()->error("Unable to open dotfile for 'move'");
        return false;
    }
    const SharedFolder recorded = SharedFolder::fromByteArray(file.readAll());
    // Closed before the move, because rewriteDotfile opens and truncates this same file.
    file.close();
    if (!recorded.isValid()) {
        sharedFoldersLog()->error("Invalid dotfile found in %1 - %2", newPath, recorded.toString());
        return false;
    }
    // Set before the move is tried, so the caller knows the old path even if the move fails. On
    // the earlier returns it is left unchanged.
    oldPath = recorded.localPath;
    sharedFoldersLog()->trace("Started moving folder %1 to %2", oldPath, newPath);
    return moveSharedFolder(oldPath, newPath);
}

// Climbs from start towards the sync root and stops at the first folder with a dotfile. With the
// root "/home/u/Sync" and the start "/home/u/Sync/A/b/c.txt" it tests c.txt, then b, then A; a
// dotfile in A gives "/home/u/Sync/A". The start may be a file or no longer exist, since only the
// dotfile below each step is looked for. On false, root is unchanged.
bool SharedFolderManager::findShareRootAbove(const QString &start, QString &root)
{
    const QString syncRoot = s_syncRootPath;
    const auto trimmed = [](QString text) {
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    };
    QString path = start;
    if (syncRoot.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    else if (!syncRoot.endsWith(QLatin1Char('/')) && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Trailing slashes are cut from both sides, so the comparison in the loop does not depend on
    // how the root was written.
    const QString rootText = trimmed(syncRoot);
    while (true) {
        const QString bare = trimmed(path);
        // The root itself and anything outside it end the walk.
        if (bare.isEmpty() || !isSubPath(rootText, bare))
            return false;
        if (hasShareDotfile(bare)) {
            root = bare;
            return true;
        }
        const int slash = bare.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return false;
        // Each round drops the last section, so the path gets shorter and the loop must end: "/a"
        // becomes an empty text, which the next round rejects.
        path = bare.left(slash);
    }
}

}
