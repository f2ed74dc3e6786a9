/*
 * Compares the sync folder on disk with the database's updated files and the cached folders, as
 * one pair of path sets and one pair of key sets. startComparing, posted by start, fills the
 * database sets first because scanFolder consults them to choose between names that differ in case
 * only. The tree is then walked from the root, and a difference in either pair turns the result to
 * failure before completion is posted. The sets are only added to, never cleared, so one object
 * serves one comparison.
 */
#include "pconfirmlocalstateevent.h"

#include "confirmlog.h"

#include "localnames.h"

#include "ppathblacklist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"

#include "log/plog.h"

#include <QDir>
#include <QElapsedTimer>

namespace PSync {

namespace {

plog::Logger *localConfirmLog()
{
    static plog::Logger *log = plog::logger("PCONFLCL");
    return log;
}

}

PConfirmLocalStateEvent::PConfirmLocalStateEvent(const QUuid &uuid)
    : m_stateUuid(uuid)
{
}

QString PConfirmLocalStateEvent::description() const
{
    return QStringLiteral("LCE %2 - %1").arg(context().roots.localRoot, m_stateUuid.toString());
}

bool PConfirmLocalStateEvent::start()
{
    if (!markStarted())
        return false;
    QMetaObject::invokeMethod(this, &PConfirmLocalStateEvent::startComparing, Qt::QueuedConnection);
    return true;
}

bool PConfirmLocalStateEvent::abort()
{
    localConfirmLog()->trace("Event aborting");
    setAborted();
    return true;
}

void PConfirmLocalStateEvent::startComparing()
{
    QElapsedTimer timer;
    timer.start();
    const QString root = context().roots.localRoot;
    // Checked before anything is loaded, so that a missing root is reported as such and not as a
    // long list of differences.
    if (!localRootIsFolder(root)) {
        localConfirmLog()->error("The sync folder %1 is missing or not a folder", root);
        m_success = false;
        completeLater();
        return;
    }
    loadDatabaseData();
    loadFilesystemData();
    // Starts as a success that either comparison can take back; both run, so a verbose log shows
    // folder and file differences together.
    m_success = true;
    if (fsFolders != dbFolders) {
        if (isVerbose())
            localConfirmLog()->error("Folder diff.... Fs:%1 Db:%2", fsFolders.size(), dbFolders.size());
        m_success = false;
    } else if (isVerbose()) {
        localConfirmLog()->trace("No folder diff %1 folders", dbFolders.size());
    }
    if (dbFiles == fsFiles) {
        if (isVerbose())
            localConfirmLog()->trace("No file diff %1 files", dbFiles.size());
    } else {
        if (isVerbose())
            localConfirmLog()->error("File diff.... Fs:%1 Db:%2", fsFiles.size(), dbFiles.size());
        m_success = false;
    }
    if (isVerbose())
        localConfirmLog()->trace("Completed local confirm in %1 ms", timer.elapsed());
    completeLater();
}

// Without a database or a cache the matching set stays empty. fsFolders holds at least the root,
// so a missing cache fails the check, and a passing one needs the root among the cache entries.
void PConfirmLocalStateEvent::loadDatabaseData()
{
    if (PDao::PSyncDatabase *db = context().db) {
        db->forEachUpdatedFile([this](const PDao::PSyncDatabase::UpdatedFileColumns &row) {
            dbFiles.insert(confirmFileKey(row.localSize, row.modified, row.localPath));
        });
    }
    if (PSyncFolderCache *cache = context().folderCache) {
        for (const PSyncFolderCacheEntry *entry : cache->entries())
            dbFolders.insert(entry->localPath());
    }
}

void PConfirmLocalStateEvent::loadFilesystemData()
{
    const QString root = context().roots.localRoot;
    fsFolders.insert(root);
    scanFolder(root);
}

void PConfirmLocalStateEvent::scanFolder(const QString &folder)
{
    // The root was inserted by loadFilesystemData; only the folders below it, whose paths are
    // longer, are added here.
    if (folder.size() > context().roots.localRoot.size())
        fsFolders.insert(folder);
    PPathBlackList *blackList = context().blackList;
    const QVector<ConfirmDirEntry> entries = confirmListing(folder);
    QStringList paths;
    paths.reserve(entries.size());
    for (const ConfirmDirEntry &entry : entries)
        paths.append(entry.path);
    // Names the full confirmation keeps out never reach the database: counting them here
    // would fail every check. Of case twins the database holds the one whose folder or whose
    // size, time and path it has (a held twin that changed fails the check either way).
    const QStringList twins = LocalNames::caseTwinsKeptOut(paths, [this, &entries](const QString &path) {
        if (dbFolders.contains(path))
            return true;
        // The callback gets a path only, so the size and time for the key are looked up again in
        // this folder's listing.
        for (const ConfirmDirEntry &entry : entries) {
            if (entry.path == path)
                return entry.isFile && dbFiles.contains(confirmFileKey(entry.size, entry.modified, path));
        }
        return false;
    });
    for (const ConfirmDirEntry &entry : entries) {
        const QString &path = entry.path;
        if (!entry.isDir && !entry.isFile)
            continue;
        // The folders above were asked when they were entered.
        if (LocalNames::keepsOutName(path) || (!twins.isEmpty() && twins.contains(path)))
            continue;
        // A folder listed in the blacklist is neither counted nor entered, so nothing below it is
        // counted either. Files are asked through a different blacklist call.
        if (entry.isDir) {
            if (!blackList || !blackList->isExplicitlyListed(path))
                scanFolder(path);
        } else if (!blackList || !blackList->isBlacklistedRegularFile(path)) {
            // The key must be built from size, time and path just as in loadDatabaseData, or equal
            // files would not match.
            fsFiles.insert(confirmFileKey(entry.size, entry.modified, path));
        }
    }
}

}
