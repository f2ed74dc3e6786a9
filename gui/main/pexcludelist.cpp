#include "pexcludelist.h"

#include "guilog.h"
#include "plog.h"

#include <QFileIconProvider>
#include <QMutex>

namespace {

QMutex s_excludeListMutex;
PExcludeList *s_excludeList = nullptr;

const char *const kNeverListed = "__MACOSX";

}

PExcludeList *PExcludeList::instance()
{
    QMutexLocker lock(&s_excludeListMutex);
    if (!s_excludeList)
        s_excludeList = new PExcludeList;
    return s_excludeList;
}

PExcludeList::PExcludeList() = default;

PExcludeList::~PExcludeList() = default;

void PExcludeList::addExclusion(const QString &path)
{
    if (pathSet.contains(path) || path == QLatin1String(kNeverListed))
        return;
    m_paths.append(path);
    pathSet.insert(path, path);
    emit exclusionAdded(path);
}

bool PExcludeList::removeExclusion(const QString &path)
{
    if (!pathSet.remove(path))
        return false;
    m_paths.removeAll(path);
    emit exclusionRemoved(path);
    guiLog()->debug(QStringLiteral("Removed %1"), path);
    return true;
}

QFileIconProvider *PExcludeList::iconProvider()
{
    if (!m_iconProvider)
        m_iconProvider = std::make_unique<QFileIconProvider>();
    return m_iconProvider.get();
}

// The database makes its stored path rules follow the list it is given, so the whole set goes
// out: a list of the changes alone would read as "every other rule is gone".
void PExcludeList::commitChanges()
{
    emit exclusionsUpdated(m_paths, QStringList());
}
