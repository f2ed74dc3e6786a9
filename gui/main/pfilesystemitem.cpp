#include "pfilesystemitem.h"

#include "pexcludelist.h"

PFileSystemItem::PFileSystemItem()
    : m_isDir(true)
    , m_childrenLoaded(true)
{
}

PFileSystemItem::PFileSystemItem(const QString &path, PFileSystemItem *root)
    : QObject(root)
    , m_parent(root)
{
    Q_ASSERT(root && root->isRoot());
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // A server path that does not resolve keeps the form it was given.
    m_topPath = canonical.isEmpty() ? path : canonical;
    // "C:/" reads "C:"; the system's own drive "/", which has no last component to be named
    // after, reads "/".
    m_name = m_topPath;
    if (m_name.size() == 3 && m_name.endsWith(QLatin1Char('/')))
        m_name.chop(1);
    m_isDir = info.isDir();
    m_modifiedMs = info.lastModified().toMSecsSinceEpoch();
    root->join(this);
    if (PExcludeList::instance()->contains(m_topPath))
        setExcluded();
}

PFileSystemItem::PFileSystemItem(const Entry &entry, PFileSystemItem *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_name(entry.name)
    , m_size(entry.size)
    , m_modifiedMs(entry.modifiedMs)
    , m_isDir(entry.isDir)
{
}

PFileSystemItem *PFileSystemItem::create(const Entry &entry, PFileSystemItem *parent)
{
    Q_ASSERT(parent && !parent->isRoot());
    if (parent->isTopLevel() && isSkippedBelowDrive(entry.name))
        return nullptr;
    auto *item = new PFileSystemItem(entry, parent);
    // The set holds the path already: only the mark and its relay to the ancestors remain.
    if (PExcludeList::instance()->contains(item->path()))
        item->setExcluded();
    return item;
}

bool PFileSystemItem::isSkippedBelowDrive(const QString &name)
{
    static const QStringList skipped{QStringLiteral("$RECYCLE.BIN"), QStringLiteral("$Recycle.Bin"),
                                     QStringLiteral("Recovery"), QStringLiteral("System Volume Information")};
    return skipped.contains(name);
}

void PFileSystemItem::join(PFileSystemItem *child)
{
    Q_ASSERT(child && child->m_parent == this);
    if (child->m_row < m_children.size() && m_children.value(child->m_row) == child)
        return;
    child->m_row = m_children.size();
    m_children.append(child);
}

PFileSystemItem *PFileSystemItem::findChild(const QString &name) const
{
    // Names that differ in case only are different folders here; the first spelt exactly so
    // wins, and one differing in case serves where no other is.
    for (PFileSystemItem *child : m_children) {
        if (child->m_name == name)
            return child;
    }
    for (PFileSystemItem *child : m_children) {
        if (child->m_name.compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}

QString PFileSystemItem::path() const
{
    if (!m_parent)
        return QString();
    if (!m_parent->m_parent)
        return m_topPath;
    const QString parentPath = m_parent->path();
    if (parentPath.endsWith(QLatin1Char('/')))
        return parentPath + m_name;
    return parentPath + QLatin1Char('/') + m_name;
}

QDateTime PFileSystemItem::lastModified() const
{
    return m_modifiedMs ? QDateTime::fromMSecsSinceEpoch(m_modifiedMs) : QDateTime();
}

bool PFileSystemItem::isCovered() const
{
    for (const PFileSystemItem *at = this; at; at = at->m_parent) {
        if (at->m_excluded)
            return true;
    }
    return false;
}

void PFileSystemItem::setExcluded()
{
    if (m_excluded)
        return;
    m_excluded = true;
    relayExcluded(true);
    PExcludeList::instance()->addExclusion(path());
}

void PFileSystemItem::setIncluded()
{
    for (const PFileSystemItem *at = m_parent; at; at = at->m_parent) {
        if (at->m_excluded)
            return;
    }
    if (!m_excluded)
        return;
    m_excluded = false;
    relayExcluded(false);
    PExcludeList::instance()->removeExclusion(path());
}

void PFileSystemItem::childExcluded(bool on)
{
    m_excludedBelow += on ? 1 : -1;
    relayExcluded(on);
}

// Every ancestor counts the change. A call up the chain rather than a connection per entry:
// a folder of 100,000 entries would otherwise hold as many connections.
void PFileSystemItem::relayExcluded(bool on)
{
    emit excluded(on);
    if (m_parent)
        m_parent->childExcluded(on);
}
