/*
 * Keeps the process-wide list of folders and files of the selective filter; a path counts as
 * listed when it or a folder above it was added. One mutex guards three views that must change
 * together: m_entries for exact lookups, m_folded with counted case-folded paths for finding
 * ancestors, and m_state with the ordered lists handed out. Each change ends in changedLocked(),
 * which emits the whole new state or, while a Batch lives, leaves that to the last Batch. Methods
 * ending in "Locked" expect the mutex to be held.
 */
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
    // isSubPath(root, path) holds for the roots that are path's text up to one of its
    // '/', with or without that '/', and shorter than path.
    const QString folded = path.toCaseFolded();
    // For "/A/b" this looks up "", "/", "/a" and "/a/", never the path itself, so the cost depends
    // on the depth and not on the number of entries.
    for (int i = folded.indexOf(QLatin1Char('/')); i >= 0; i = folded.indexOf(QLatin1Char('/'), i + 1)) {
        if (m_folded.contains(folded.left(i)))
            return true;
        if (i + 1 < folded.size() && m_folded.contains(folded.left(i + 1)))
            return true;
    }
    return false;
}

SelectiveFilterState SelectiveIndex::stateLocked() const
{
    return m_state;
}

void SelectiveIndex::insertLocked(const QString &path, Kind kind)
{
    m_entries.insert(path, Entry{path, kind});
    // Counted because paths differing only in case share a key: "/Docs" and "/docs" make 2 under
    // "/docs", and removing one must leave the other in force. Callers first check that the path
    // is new, or it would be counted and listed twice.
    ++m_folded[path.toCaseFolded()];
    (kind == Folder ? m_state.folders : m_state.files).append(path);
}

void SelectiveIndex::changedLocked()
{
    if (m_batches > 0) {
        m_changedInBatch = true;
        return;
    }
    emit StateChanged(stateLocked());
}

// Batches nest by count and hold back changes from every thread. Five additions inside two nested
// batches give one StateChanged, when the outer one ends; a batch without changes gives none.
SelectiveIndex::Batch::Batch()
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    ++index->m_batches;
}

SelectiveIndex::Batch::~Batch()
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    if (--index->m_batches > 0 || !index->m_changedInBatch)
        return;
    index->m_changedInBatch = false;
    emit index->StateChanged(index->stateLocked());
}

void SelectiveIndex::addFolder(const QString &path)
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    if (index->m_entries.contains(path) || index->coversLocked(path))
        return;
    index->insertLocked(path, Folder);
    indexLog->trace("Added folder %1", path);
    index->changedLocked();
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
    // Stored with kind File, so the path goes to m_state.files, unlike in addFolder().
    index->insertLocked(path, File);
    index->changedLocked();
}

// Removes the path and every entry below it. An entry above it stays, and the path then still
// counts as listed through that one.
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
        const QString folded = it.key().toCaseFolded();
        // A key must go when its count reaches zero, because coversLocked() tests only for its
        // presence.
        if (--index->m_folded[folded] <= 0)
            index->m_folded.remove(folded);
        it = index->m_entries.erase(it);
        removed = true;
    }
    if (!removed)
        return;
    // Removal is rare (the user picks a folder again): the ordered lists are rebuilt.
    auto keep = [index](QStringList &paths) {
        QStringList kept;
        for (const QString &p : qAsConst(paths)) {
            if (index->m_entries.contains(p))
                kept.append(p);
        }
        paths = kept;
    };
    keep(index->m_state.folders);
    keep(index->m_state.files);
    index->changedLocked();
}

bool SelectiveIndex::isListed(const QString &path)
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    // The path itself must match in case, while the folders above it match in any case.
    return index->m_entries.contains(path) || index->coversLocked(path);
}

SelectiveFilterState SelectiveIndex::state()
{
    SelectiveIndex *index = instance();
    QMutexLocker lock(&index->m_mutex);
    return index->stateLocked();
}

}
