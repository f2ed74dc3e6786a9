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
    emit exclusionAdded(path);
}

bool PExcludeList::remove(const QString &path)
{
    if (!m_paths.removeAll(path))
        return false;
    emit exclusionRemoved(path);
    return true;
}

QStringList PExcludeList::exclusions() const
{
    return m_paths;
}

// The database makes its stored path rules follow the list it is given, so the whole list
// goes out: a list of changes alone would read as "every other rule is gone".
void PExcludeList::commitChanges()
{
    emit exclusionsUpdated(m_paths, QStringList());
}
