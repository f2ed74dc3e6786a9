#include "selectiveindex.h"

#include "syncfilesystem.h"

#include "plog.h"

#include <QMutexLocker>

namespace PSync {

namespace {
auto *indexLog = plog::logger("SelectiveIndex");
}

SelectiveIndex::SelectiveIndex()
{
    qRegisterMetaType<SelectiveFilterState>("PSync::SelectiveFilterState");
}

SelectiveIndex *SelectiveIndex::instance()
{
    static SelectiveIndex *index = new SelectiveIndex; // lives until the process ends
    return index;
}

bool SelectiveIndex::coversLocked(const QString &path) const
{
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (isSubPath(it.key(), path))
            return true;
    }
    return false;
}

SelectiveFilterState SelectiveIndex::stateLocked() const
{
    SelectiveFilterState state;
    for (const Entry &entry : m_entries) {
        if (entry.kind == Folder)
            state.folders.append(entry.path);
        else
            state.files.append(entry.path);
    }
    return state;
}

void SelectiveIndex::addFolder(const QString &path)
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    if (index->m_entries.contains(path) || index->coversLocked(path))
        return;
    index->m_entries.insert(path, Entry{path, Folder});
    indexLog->trace("Added folder %1", path);
    emit index->StateChanged(index->stateLocked());
}

void SelectiveIndex::addFolderChecked(const QString &path)
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    if (index->m_entries.contains(path)) {
        indexLog->trace("Duplicate add %1", path);
        return;
    }
    if (index->coversLocked(path))
        return;
    index->m_entries.insert(path, Entry{path, File});
    emit index->StateChanged(index->stateLocked());
}

void SelectiveIndex::removeFolder(const QString &path)
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    bool removed = false;
    for (auto it = index->m_entries.begin(); it != index->m_entries.end();) {
        if (it.key() == path) {
            indexLog->trace("cleared exact %1", it.key());
        } else if (isSubPath(path, it.key())) {
            indexLog->trace("cleared child %1", it.key());
        } else {
            ++it;
            continue;
        }
        it = index->m_entries.erase(it);
        removed = true;
    }
    if (removed)
        emit index->StateChanged(index->stateLocked());
}

bool SelectiveIndex::isListed(const QString &path)
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    return index->m_entries.contains(path) || index->coversLocked(path);
}

SelectiveFilterState SelectiveIndex::state()
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    return index->stateLocked();
}

}
