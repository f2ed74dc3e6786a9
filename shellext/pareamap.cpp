/*
 * Keeps the synced roots and the shared folders behind one lock and answers questions about paths
 * from them. Setters replace a whole table, so a reader sees the old one or the new one, never a
 * mix. The path policy supplies the separator and letter case for prefix tests.
 */
#include "pareamap.h"

#include "psolelock.h"

#include <QDebug>

namespace {
PSoleLock s_areaLock;
}

PAreaMap::PAreaMap(PAreaPathPolicy policy, QObject *parent)
    : QObject(parent)
    , m_policy(policy)
{
}

PAreaMap *PAreaMap::instance()
{
    static PAreaMap *map = new PAreaMap(PAreaPathPolicy::linuxPaths());
    return map;
}

void PAreaMap::setRootPaths(const QSet<QString> &roots)
{
    PSoleLocker locker(s_areaLock);
    m_roots = roots;
}

// The caller gets its own set and can walk it without the lock.
QSet<QString> PAreaMap::rootPaths() const
{
    PSoleLocker locker(s_areaLock);
    return m_roots;
}

SharedFolderHash PAreaMap::sharedFolders() const
{
    PSoleLocker locker(s_areaLock);
    return m_sharedFolders;
}

void PAreaMap::setSharedFolders(SharedFolderHash folders)
{
    // Counted before the swap, after which `folders` holds the old table.
    const int count = folders.size();
    {
        PSoleLocker locker(s_areaLock);
        // The old table is freed with the parameter, after the lock is released.
        m_sharedFolders.swap(folders);
    }
    qDebug() << "AREAMAP" << "GOT SHARED FOLDERS" << count;
}

// The closing separator keeps siblings apart: "/a" becomes "/a/", which "/ab" does not start with.
// A root "/" stays as it is.
QString PAreaMap::below(const QString &folder) const
{
    return folder.endsWith(m_policy.separator()) ? folder : folder + m_policy.separator();
}

bool PAreaMap::isInArea(const QString &path) const
{
    // Stays null when no root matches; it also carries the match out of the locked block for the
    // log line.
    QString matched;
    {
        PSoleLocker locker(s_areaLock);
        for (const QString &root : m_roots) {
            if (path == root) {
                matched = root;
                break;
            }
            const QString prefix = below(root);
            if (path.startsWith(prefix, m_policy.prefixCase())) {
                matched = prefix;
                break;
            }
        }
    }
    if (matched.isNull())
        return false;
    qDebug() << "AREAMAP" << matched << path;
    return true;
}

bool PAreaMap::isRoot(const QString &path) const
{
    PSoleLocker locker(s_areaLock);
    return m_roots.contains(path);
}

bool PAreaMap::isSharedFolder(const QString &path) const
{
    PSoleLocker locker(s_areaLock);
    return m_sharedFolders.contains(path);
}

bool PAreaMap::sharedFoldersBelow(const QString &path, QStringList &list) const
{
    const QString prefix = below(path);
    PSoleLocker locker(s_areaLock);
    for (auto it = m_sharedFolders.cbegin(); it != m_sharedFolders.cend(); ++it) {
        if (it.key().startsWith(prefix, m_policy.prefixCase()) && it.key() != path)
            list.append(it.key());
    }
    return !list.isEmpty();
}
