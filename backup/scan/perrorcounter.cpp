/*
 * Keeps two structures in step: upload error records grouped by folder, and one set of all
 * recorded paths that addError() tests for duplicates. A path leaves the set together with its
 * record, in clearErrors() or clearAll(), and can be recorded again from then on. errorList() only
 * reads.
 */
#include "perrorcounter.h"

PErrorCounter::PErrorCounter(QObject *parent)
    : QObject(parent)
{
}

bool PErrorCounter::addError(Pn::UploadError kind, const QString &path, qint64 bytes, qint64 mountpointId)
{
    if (m_paths.contains(path))
        return false;
    m_paths.insert(path);
    m_entries[mountpointId].prepend(Record{path, kind, bytes});
    return true;
}

QList<QPair<Pn::UploadError, QString>> PErrorCounter::errorList(qint64 mountpointId) const
{
    QList<QPair<Pn::UploadError, QString>> list;
    const auto it = m_entries.constFind(mountpointId);
    if (it == m_entries.constEnd())
        return list;
    list.reserve(it->size());
    for (const Record &record : *it)
        list.append(qMakePair(record.kind, record.path));
    return list;
}

ErrorTallies PErrorCounter::clearErrors(qint64 mountpointId, const QStringList &paths)
{
    ErrorTallies cleared;
    const auto it = m_entries.find(mountpointId);
    if (it == m_entries.end() || paths.isEmpty())
        return cleared;
    const QSet<QString> wanted(paths.cbegin(), paths.cend());
    QList<Record> kept;
    kept.reserve(it->size());
    for (const Record &record : qAsConst(*it)) {
        if (!wanted.contains(record.path)) {
            kept.append(record);
            continue;
        }
        // Two matching records of one kind with 10 and 20 bytes end as count 2 and 30 bytes.
        ErrorTally &tally = cleared[record.kind];
        tally.count += 1;
        tally.bytes += record.bytes;
        m_paths.remove(record.path);
    }
    QList<Record> &records = *it;
    records = kept;
    // A folder without records keeps no entry. The erase also destroys the list that records
    // refers to, so it has to come last.
    if (records.isEmpty())
        m_entries.erase(it);
    return cleared;
}

void PErrorCounter::clearAll()
{
    m_entries.clear();
    m_paths.clear();
}
