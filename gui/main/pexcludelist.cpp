#include "pexcludelist.h"

#include <QMutex>

namespace {
QMutex s_mutex;
}

PExcludeList *PExcludeList::instance()
{
    static PExcludeList *self = nullptr;
    QMutexLocker lock(&s_mutex);
    if (!self)
        self = new PExcludeList;
    return self;
}

void PExcludeList::addExclusion(const QString &path)
{
    if (m_paths.contains(path) || path == QLatin1String("__MACOSX"))
        return;
    m_paths.append(path);
    m_added.append(path);
    emit exclusionAdded(path);
}

bool PExcludeList::remove(const QString &path)
{
    if (!m_paths.removeOne(path))
        return false;
    m_removed.append(path);
    emit exclusionRemoved(path);
    return true;
}

QStringList PExcludeList::exclusions() const
{
    return m_paths;
}

void PExcludeList::commitChanges()
{
    const QStringList added = m_added;
    const QStringList removed = m_removed;
    m_added.clear();
    m_removed.clear();
    emit exclusionsUpdated(added, removed);
}
