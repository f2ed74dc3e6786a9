/*
 * Finds the state a path shows by asking the two in-memory sets first, then the blocked index, and
 * last the disk with the folder cache or the database. Slots change the sets; a removal or a
 * folder change emits pathStateChanged, while adding is silent by itself. pathRequest sends what
 * stateOf finds.
 */
#include "psyncpathwatcher.h"

#include "blockindex.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"

#include "log/plog.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace PSync {

namespace {

plog::Logger *watcherLog()
{
    static plog::Logger *log = plog::logger("PSFW");
    return log;
}

}

// The default test looks for the index at each call, so a watcher made before the index picks it
// up later.
PSyncPathWatcher::PSyncPathWatcher(PDao::PSyncDatabase *db, const QString &context)
    : m_context(context)
    , m_db(db)
    , m_isBlocked([](const QString &path) { return BlockIndex::instance() && BlockIndex::isBlocked(path); })
{
    PShellAPI::registerIdentifierType();
}

void PSyncPathWatcher::setFolderCache(PSyncFolderCache *cache)
{
    // Cuts the old cache's signals; otherwise its folders would still trigger redraws.
    if (m_cache)
        disconnect(m_cache, nullptr, this, nullptr);
    m_cache = cache;
    if (cache)
        connect(cache, &PSyncFolderCache::stateChanged, this, &PSyncPathWatcher::folderStateChanged);
}

void PSyncPathWatcher::add(PathSet &set, const QString &path)
{
    auto it = set.find(path);
    if (it != set.end())
        ++it->count;
    else
        set.insert(path, Entry{path, 1});
}

bool PSyncPathWatcher::remove(PathSet &set, const QString &path)
{
    if (!set.remove(path))
        return false;
    // Emitted after the removal, so a listener that asks at once gets the new state.
    emit pathStateChanged(path);
    return true;
}

void PSyncPathWatcher::addWorkingFile(QString path)
{
    // An old error is dropped when work starts; left in, it would show again once the work ended.
    removeErrorFile(path);
    add(m_working, path);
}

void PSyncPathWatcher::removeWorkingFile(QString path)
{
    remove(m_working, path);
}

void PSyncPathWatcher::addErrorFile(QString path)
{
    add(m_errors, path);
}

void PSyncPathWatcher::removeErrorFile(QString path)
{
    remove(m_errors, path);
}

void PSyncPathWatcher::folderStateChanged(QString path)
{
    emit pathStateChanged(path);
}

PShellAPI::Identifier PSyncPathWatcher::stateOf(const QString &path) const
{
    QElapsedTimer spent;
    spent.start();
    if (m_working.contains(path))
        return PShellAPI::Working;
    if (m_errors.contains(path)) {
        watcherLog()->trace("PATHREQ %1 == ERROR %2", path, spent.elapsed());
        return PShellAPI::Error;
    }
    // A case twin is not synchronised, and stays so until it is renamed: shown as such.
    if (!BlockIndex::caseTwinCovering(path).isEmpty())
        return PShellAPI::Error;
    if (m_isBlocked && m_isBlocked(path))
        return PShellAPI::Working;
    const QFileInfo info(path);
    if (info.isDir()) {
        // The cache holds folders without a trailing "/"; a query may carry one.
        QString folder = path;
        // "/a//" becomes "/a", while a lone "/" is kept.
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        if (!m_cache || !m_cache->hasFolder(folder))
            return PShellAPI::Working;
        return m_cache->folderState(folder) == Updated ? PShellAPI::Updated : PShellAPI::Working;
    }
    if (!m_db)
        return PShellAPI::Working;
    // Paths that are not folders on disk, missing ones included, come here; without a valid row
    // they show Working.
    const PSyncFile file = m_db->getFileByLocalHash(syncPathHash(path));
    return file.isValid() && file.isUpdated() ? PShellAPI::Updated : PShellAPI::Working;
}

void PSyncPathWatcher::pathRequest(QString path)
{
    answer(path, stateOf(path));
}

}
