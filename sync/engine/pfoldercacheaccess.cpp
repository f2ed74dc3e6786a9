/*
 * Answers folder questions by local path from one of two sources: the loaded folder cache, or
 * single rows of the sync database. Both strip trailing slashes before they look, so "/a/b/" and
 * "/a/b" find the same folder. The cache variant forwards the call and relays the cache's
 * stateChanged; the database variant reads the row afresh for each question, and makes the
 * directory and its row when the id of an unknown folder is asked for.
 */
#include "pfoldercacheaccess.h"

#include "psyncdatabase.h"
#include "psyncfoldercache.h"
#include "psyncfile.h"
#include "psyncstate.h"

#include "log/plog.h"

#include <QDir>
#include <QFileInfo>

namespace PSync {

namespace {

plog::Logger *cacheLog()
{
    static plog::Logger *log = plog::logger("PSFC");
    return log;
}

QString withoutTrailingSlash(QString path)
{
    // Stops at one character, so the root "/" does not become empty; "/a//" becomes "/a".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

}

PSyncFolderCacheAccess::PSyncFolderCacheAccess(PSyncFolderCache *cache, QObject *parent)
    : PFolderCacheAccess(parent)
    , m_cache(cache)
{
    Q_ASSERT(cache);
    connect(cache, &PSyncFolderCache::stateChanged, this, &PFolderCacheAccess::stateChanged);
}

bool PSyncFolderCacheAccess::hasFolder(const QString &localPath)
{
    return m_cache->hasFolder(withoutTrailingSlash(localPath));
}

FolderState PSyncFolderCacheAccess::folderState(const QString &localPath)
{
    return m_cache->folderState(withoutTrailingSlash(localPath));
}

qint64 PSyncFolderCacheAccess::folderIdForPath(const QString &localPath)
{
    return m_cache->getOrCreateFolderId(withoutTrailingSlash(localPath));
}

PDatabaseFolderCache::PDatabaseFolderCache(PDao::PSyncDatabase *db, QObject *parent)
    : PFolderCacheAccess(parent)
    , m_db(db)
{
}

PSyncFolder PDatabaseFolderCache::row(const QString &localPath)
{
    if (!m_db)
        return PSyncFolder();
    return m_db->getFolderByLocalHash(syncPathHash(withoutTrailingSlash(localPath)));
}

bool PDatabaseFolderCache::hasFolder(const QString &localPath)
{
    return row(localPath).isValid();
}

FolderState PDatabaseFolderCache::folderState(const QString &localPath)
{
    const PSyncFolder folder = row(localPath);
    return folder.isValid() ? folder.state : NotUpdated;
}

qint64 PDatabaseFolderCache::folderIdForPath(const QString &localPath)
{
    const QString path = withoutTrailingSlash(localPath);
    const PSyncFolder known = row(path);
    if (known.isValid())
        return known.id;
    PSyncState *state = m_db ? m_db->currentState() : nullptr;
    if (!state) {
        cacheLog()->error("No sync state for folder %1", path);
        return 0;
    }
    const SyncRootPaths roots = state->rootPaths();
    // The directory comes first, so the QFileInfo below describes a folder that exists; if it
    // cannot be made, no row is written. mkpath() also succeeds when the directory is already
    // there.
    if (!QDir().mkpath(path)) {
        cacheLog()->error("Unable to create folder %1", path);
        return 0;
    }
    PSyncFolder folder(QFileInfo(path), roots, rebasePath(path, roots.localRoot, roots.remoteRoot));
    folder.setParentId(0);
    folder.setState(Updated);
    if (!m_db->insertFolder(folder))
        return 0;
    return folder.id;
}

bool PDatabaseFolderCache::setFolderState(const QString &localPath, FolderState state)
{
    PSyncFolder folder = row(localPath);
    if (!folder.isValid())
        return false;
    folder.setState(state);
    if (!m_db->updateFolder(folder))
        return false;
    // Announced only once the row is stored, so a listener that asks folderState() back reads the
    // new state.
    emit stateChanged(folder.localPath);
    return true;
}

}
