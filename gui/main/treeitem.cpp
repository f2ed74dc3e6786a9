/*
 * Holds the remote file tree as rows for a view: fixed nodes, folders, files, revisions and
 * searches share one class, told apart by m_kind and flags. A node owns the rows in m_children,
 * and each row caches its index in m_row, so a change in the middle has to renumber what follows.
 * Duplicates are refused by name, path or revision number. Rows are added in one call, or made by
 * the new...Row() methods and put in place later by appendNewRows(). The text pools and icon
 * caches are statics without a lock, so they must be used from one thread.
 */
#include "treeitem.h"

#include "imageloader.h"
#include "mimetypes.h"

#include "pnfile.h"
#include "pnfilerevision.h"
#include "pnsettings.h"
#include "sizetotext.h"

#include "plog.h"

#include <QDateTime>
#include <QLocale>

namespace {

plog::Logger *itemLog()
{
    static plog::Logger *const log = plog::logger("TREEITEM");
    return log;
}

const QString kUp = QStringLiteral("..");
const QString kFolderIcon = QStringLiteral(":images/mime/32/folder");

struct FixedNode
{
    const char *title;
    const char *iconPath;
    const char *pathSuffix;
};

// By kind 1 to 4; the archive's suffix is in lower case, the others are capitalised.
const FixedNode kFixedNodes[] = {
    {"Archive", ":images/mime/32/archiver", "/Pelto/archive"},
    {"Trash", ":images/mime/32/trashcan", "/Pelto/Trash"},
    {"Links", ":images/mime/32/public_files", "/Pelto/Links"},
    {"Latest", ":images/mime/32/recent_files", "/Pelto/Latest"},
};

bool isFixedKind(int kind)
{
    // The range check also guards the kFixedNodes[kind - 1] look-ups, so the enumerators have to
    // stay in the order of the table.
    return kind >= treeItem::ArchiveNode && kind <= treeItem::RecentFilesNode;
}

// The few texts that repeat on every row of a listing (states, mime types, the folder's
// abspath) are kept once: a folder of 100,000 files would otherwise hold 100,000 copies of each.
// `last` is the caller's copy of the text it pooled before, which rows of one listing share.
QString pooled(const QString &text, QString *last)
{
    static QSet<QString> pool;
    constexpr int kMaxPooled = 4096;
    if (text.isEmpty() || text == *last)
        return text.isEmpty() ? text : *last;
    const auto found = pool.constFind(text);
    if (found != pool.constEnd()) {
        *last = *found;
        return *found;
    }
    // Emptying the pool only costs some later sharing: strings already handed out keep their own
    // reference to the text.
    if (pool.size() >= kMaxPooled)
        pool.clear();
    pool.insert(text);
    *last = text;
    return text;
}

QString pooledState(const QString &text)
{
    static QString last;
    return pooled(text, &last);
}

QString pooledMime(const QString &text)
{
    static QString last;
    return pooled(text, &last);
}

QString pooledFolder(const QString &text)
{
    static QString last;
    return pooled(text, &last);
}

// The pooled text and 32-pixel icon of a mime type. The rows of a listing bring a handful of
// types, often in turn, so the last few answers are kept: a look-up in the icon table, and the
// report of a type it lacks, would otherwise be made for every row.
struct MimeRowTexts
{
    QString mime;
    QString iconPath;
};

const MimeRowTexts &mimeRowTexts(const QString &mime)
{
    // The slots form a ring, so the ninth different type overwrites the first. An empty icon path
    // marks a slot not filled yet. The returned reference holds its texts only until the slot is
    // reused, so callers copy them at once.
    constexpr int kRecent = 8;
    static MimeRowTexts recent[kRecent];
    static int nextSlot = 0;
    for (const MimeRowTexts &texts : recent) {
        if (!texts.iconPath.isEmpty() && texts.mime == mime)
            return texts;
    }
    MimeRowTexts &slot = recent[nextSlot];
    nextSlot = (nextSlot + 1) % kRecent;
    slot.mime = pooledMime(mime);
    slot.iconPath = MimeTypes::iconPath(slot.mime, 32);
    return slot;
}

QString dateText(qint64 seconds)
{
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat);
}

QString withoutLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QHash<QString, QIcon> &iconCache()
{
    // One icon per resource path for every row that shows it.
    static QHash<QString, QIcon> icons;
    return icons;
}

QIcon iconFor(const QString &path)
{
    QHash<QString, QIcon> &icons = iconCache();
    auto found = icons.find(path);
    if (found == icons.end())
        found = icons.insert(path, QIcon(path));
    return found.value();
}

}

treeItem::treeItem(const PNFile &file, treeItem *parent)
    : m_parent(parent)
{
    setFileFields(file);
    // Rows of one listing share their folder: its text is cut and pooled once.
    static QString lastAbspath;
    static QString lastFolder;
    const QString abspath = file.abspath();
    // The null check covers the first call, when an empty abspath would already equal lastAbspath.
    // "/user/docs" is stored as "user/docs", and the rows that follow from the same folder share
    // that string.
    if (abspath != lastAbspath || lastFolder.isNull()) {
        lastAbspath = abspath;
        lastFolder = pooledFolder(withoutLeadingSlash(abspath));
    }
    m_abspath = lastFolder;
}

treeItem::treeItem(const PNFile &file, const QString &searchTerm, treeItem *parent)
    : m_parent(parent)
{
    // A search result gets no m_abspath, so path() builds its address from m_searchParentPath:
    // "/user/docs" and "a.txt" give "user/docs/a.txt".
    setFileFields(file);
    m_isSearchResult = true;
    m_searchTerm = searchTerm;
    m_searchParentPath = withoutLeadingSlash(file.path());
}

// A kind outside the table becomes an ordinary node with an empty name and the folder icon.
treeItem::treeItem(int kind, treeItem *parent)
    : m_parent(parent)
    , m_kind(qint8(isFixedKind(kind) ? kind : OrdinaryNode))
{
    m_name = fixedName();
    m_iconPath = isFixedKind(kind) ? QLatin1String(kFixedNodes[kind - 1].iconPath) : kFolderIcon;
}

treeItem::treeItem(const QString &name, treeItem *parent)
    : m_parent(parent)
    , m_name(name)
    , m_iconPath(kFolderIcon)
    , m_isUp(name == kUp)
{
}

// A revision is shown under the name and with the deletion state of its file. It starts as
// populated with its revisions loaded, as it has no rows of its own to fetch.
treeItem::treeItem(const PNFileRevision &revision, treeItem *fileRow)
    : m_parent(fileRow)
    , m_name(fileRow ? fileRow->data(0).toString() : QString())
    , m_state(pooledState(revision.state()))
    , m_md5(revision.md5())
    , m_mime(mimeRowTexts(revision.mime()).mime)
    , m_iconPath(mimeRowTexts(m_mime).iconPath)
    , m_size(revision.size())
    , m_created(revision.created())
    , m_modified(revision.modified())
    , m_revisionNumber(revision.number())
    , m_updated(qint32(revision.updated()))
    , m_populated(true)
    , m_hasDetails(true)
    , m_isRevision(true)
    , m_revisionsLoaded(true)
    , m_isDeleted(fileRow && fileRow->isDeleted())
{
}

treeItem::~treeItem()
{
    // Released later, the children must not reach this node meanwhile.
    for (treeItem *child : qAsConst(m_children)) {
        // Only rows still in m_children are released here. One made but not yet put in place, or
        // taken out again, belongs to whoever holds it.
        child->m_parent = nullptr;
        child->deleteLater();
    }
}

void treeItem::setFileFields(const PNFile &file)
{
    m_name = file.name();
    m_md5 = file.md5();
    m_created = file.created();
    // The client's readers take the service's time stamps as UTC already, so the seconds are
    // the file's own; the local time is applied where they are shown.
    m_modified = file.modified();
    m_updated = qint32(file.updated());
    m_state = pooledState(file.state());
    const MimeRowTexts &mime = mimeRowTexts(file.mime());
    m_mime = mime.mime;
    m_iconPath = mime.iconPath;
    m_size = file.size();
    m_revisionCount = file.revisionCount();
    m_isDeleted = file.isDeleted();
    if (file.hasPublicURI()) {
        m_isShared = true;
        m_publicUri = file.publicURI();
    }
    m_hasDetails = true;
}

// Only the shown name is translated. path() takes its suffix from the table, so the remote address
// does not change with the language.
QString treeItem::fixedName() const
{
    switch (m_kind) {
    case ArchiveNode: return tr("Archive");
    case TrashNode: return tr("Trash");
    case LinksNode: return tr("Links");
    case RecentFilesNode: return tr("Recent files");
    default: return QString();
    }
}

QString treeItem::remotePath() const
{
    if (m_abspath.isEmpty())
        return QString();
    return m_abspath + QLatin1Char('/') + m_name;
}

// The first case that fits decides: a fixed node adds its table suffix to the parent's path, a row
// with a folder uses that folder, a search result uses its own parent path, and a search node or
// the root is just its name. Other rows are joined to the parent's path.
QString treeItem::path() const
{
    if (isFixedKind(m_kind)) {
        const QString suffix = QLatin1String(kFixedNodes[m_kind - 1].pathSuffix);
        return m_parent ? m_parent->path() + suffix : suffix;
    }
    if (!m_abspath.isEmpty())
        return remotePath();
    if (m_isSearchResult)
        return m_searchParentPath + QLatin1Char('/') + m_name;
    if (m_isSearchNode || !m_parent)
        return m_name;
    return m_parent->path() + QLatin1Char('/') + m_name;
}

QVariant treeItem::data(int column) const
{
    // The name is there for every node; the other columns need m_hasDetails, which is set for
    // files and revisions. Column 1 has no text here and yields an empty QVariant.
    if (column == 0)
        return m_name;
    if (!m_hasDetails)
        return QVariant();
    // Texts are made when a view asks, never for a row that is not shown.
    switch (column) {
    case 2: return sizeToText(m_size);
    case 3: return dateText(m_modified);
    case 4: return dateText(m_updated);
    case 5: return m_md5;
    case 6: return QString::number(m_isRevision ? m_revisionNumber : m_revisionCount);
    case 7: return dateText(m_created);
    case 8: return m_mime;
    default: return QVariant();
    }
}

// Unlike path(), this uses the table's title for a fixed node and ignores m_abspath. A search node
// counts its rows at the time of the call.
QString treeItem::title() const
{
    if (isFixedKind(m_kind))
        return QLatin1String(kFixedNodes[m_kind - 1].title);
    if (m_isSearchNode)
        return tr("Found %1 files for \"%2\"").arg(QString::number(childCount()), m_searchTerm);
    if (!m_parent)
        return m_name;
    return m_parent->path() + QLatin1Char('/') + m_name;
}

QString treeItem::displayPath() const
{
    QStringList names;
    // The walk stops below the root, whose place is taken by the account name: for the account
    // "user", a file "a.txt" in the folder "docs" gives "user/docs/a.txt".
    for (const treeItem *node = this; node && node->m_parent; node = node->m_parent)
        names.prepend(node->data(0).toString());
    QString out = PNSettings::instance()->uname();
    for (const QString &name : qAsConst(names))
        out += QLatin1Char('/') + name;
    return out;
}

int treeItem::row() const
{
    return m_parent ? m_row : 0;
}

treeItem *treeItem::child(int row) const
{
    return row >= 0 && row < m_children.size() ? m_children.at(row) : nullptr;
}

bool treeItem::addChild(treeItem *child, const QString &key, int row, qint32 *count)
{
    m_populated = true;
    // The size before and after the insert tells whether the key was new, with one look-up instead
    // of two. A refused child is not taken over: it stays the caller's to delete.
    const int keys = m_childKeyIndex.size();
    m_childKeyIndex.insert(key);
    if (m_childKeyIndex.size() == keys)
        return false;
    m_childKeys.append(key);
    child->m_parent = this;
    ++*count;
    if (row >= m_children.size()) {
        child->m_row = m_children.size();
        m_children.append(child);
        return true;
    }
    m_children.insert(row, child);
    // Rows from the insertion point on move down by one: an insert at 1 among three rows gives the
    // new one index 1 and turns the old 1 and 2 into 2 and 3.
    for (int i = row; i < m_children.size(); ++i)
        m_children.at(i)->m_row = i;
    return true;
}

bool treeItem::appendFolderChild(treeItem *child)
{
    return addChild(child, child->data(0).toString(), m_children.size(), &m_folderChildCount);
}

bool treeItem::insertChildAt(treeItem *child, int row)
{
    return addChild(child, child->data(0).toString(), qBound(0, row, m_children.size()), &m_folderChildCount);
}

bool treeItem::appendFileChild(treeItem *child)
{
    return addChild(child, child->data(0).toString(), m_children.size(), &m_fileChildCount);
}

bool treeItem::appendChildByPath(treeItem *child)
{
    // Results from different folders can share a name, so the path is the key: "docs/a.txt" and
    // "old/a.txt" are both accepted.
    return addChild(child, child->path(), m_children.size(), &m_fileChildCount);
}

treeItem *treeItem::addFolderRow(const QString &name, bool deleted)
{
    // Set before the key check, so the node counts as listed even when the row turns out to be a
    // duplicate and null is returned.
    m_populated = true;
    treeItem *child = newFolderRow(name, deleted);
    if (child)
        appendRow(child);
    return child;
}

treeItem *treeItem::addFileRow(const PNFile &file)
{
    m_populated = true;
    treeItem *child = newFileRow(file);
    if (child)
        appendRow(child);
    return child;
}

bool treeItem::claimKey(const QString &key)
{
    const int keys = m_childKeyIndex.size();
    m_childKeyIndex.insert(key);
    if (m_childKeyIndex.size() == keys)
        return false;
    m_childKeys.append(key);
    return true;
}

// Claims the key and raises the count at once, but the row is not in m_children yet: the caller
// must hand it to appendRow() or appendNewRows(), or count and rows disagree. Null means the name
// is already taken.
treeItem *treeItem::newFolderRow(const QString &name, bool deleted)
{
    if (!claimKey(name))
        return nullptr;
    auto *child = new treeItem(name, this);
    child->m_isDeleted = deleted;
    ++m_folderChildCount;
    return child;
}

treeItem *treeItem::newFileRow(const PNFile &file)
{
    // The key is claimed before the row is made: a folder listed again costs one look-up a
    // file and makes nothing.
    if (!claimKey(file.name()))
        return nullptr;
    auto *child = new treeItem(file, this);
    ++m_fileChildCount;
    return child;
}

treeItem *treeItem::newRevisionRow(const PNFileRevision &revision)
{
    const int number = int(revision.number());
    // The revisions of a file all carry its name, so their number is the key, kept in an index of
    // its own.
    if (m_revisionNumberIndex.contains(number))
        return nullptr;
    m_revisionNumbers.append(number);
    m_revisionNumberIndex.insert(number);
    auto *child = new treeItem(revision, this);
    ++m_fileChildCount;
    return child;
}

void treeItem::appendRow(treeItem *child)
{
    child->m_parent = this;
    child->m_row = m_children.size();
    m_children.append(child);
}

void treeItem::appendNewRows(const QVector<treeItem *> &rows)
{
    // Takes over rows made earlier. Their keys and counts are already booked, so no duplicate
    // check is made here.
    m_children.reserve(m_children.size() + rows.size());
    for (treeItem *child : rows)
        appendRow(child);
}

void treeItem::reserveChildren(int more)
{
    m_children.reserve(m_children.size() + more);
    m_childKeys.reserve(m_childKeys.size() + more);
    m_childKeyIndex.reserve(m_childKeyIndex.size() + more);
}

bool treeItem::appendRevisionChild(treeItem *child)
{
    const int number = int(child->m_revisionNumber);
    if (m_revisionNumberIndex.contains(number))
        return false;
    m_revisionNumbers.append(number);
    m_revisionNumberIndex.insert(number);
    appendRow(child);
    ++m_fileChildCount;
    return true;
}

void treeItem::detach(int row)
{
    treeItem *child = m_children.takeAt(row);
    const QString key = child->path();
    if (m_childKeyIndex.remove(key))
        m_childKeys.removeOne(key);
    for (int i = row; i < m_children.size(); ++i)
        m_children.at(i)->m_row = i;
}

treeItem *treeItem::takeChild(int row)
{
    if (row < 0 || row >= m_children.size()) {
        itemLog()->error(QStringLiteral("ATTEMPTING TO REACH CHILD OUT OF BOUNDS %1 >= %2"), row, m_children.size());
        return nullptr;
    }
    treeItem *child = m_children.at(row);
    detach(row);
    --m_folderChildCount;
    return child;
}

void treeItem::removeChild(treeItem *child)
{
    for (int row = m_children.indexOf(child); row >= 0; row = m_children.indexOf(child)) {
        detach(row);
        --m_fileChildCount;
    }
}

void treeItem::clearChildren()
{
    // The list is emptied before the rows are deleted, so nothing that runs meanwhile can reach a
    // deleted row through it. The rows go at once; their own children follow later, through the
    // destructor's deleteLater().
    const QList<treeItem *> children = m_children;
    m_children.clear();
    for (treeItem *child : children)
        delete child;
    m_populated = false;
    m_fileChildCount = 0;
    m_childKeys.clear();
    m_childKeyIndex.clear();
}

bool treeItem::isInTrash() const
{
    // The walk starts at the node itself, so the trash node also counts as being in the trash.
    for (const treeItem *node = this; node; node = node->m_parent) {
        if (node->m_kind == TrashNode)
            return true;
    }
    return false;
}

bool treeItem::isImage() const
{
    return m_mime == QLatin1String("image/png") || m_mime == QLatin1String("image/jpeg")
        || m_mime == QLatin1String("image/x-nikon-nef") || m_mime == QLatin1String("image/tiff");
}

void treeItem::setDeviceType(const QString &type)
{
    m_isDevice = true;
    static const QHash<QString, QString> icons = {
        {QStringLiteral("WORKSTATION"), QStringLiteral(":/images/workstation")},
        {QStringLiteral("LAPTOP"), QStringLiteral(":/images/laptop")},
        {QStringLiteral("IMAC"), QStringLiteral(":/images/imac")},
        {QStringLiteral("MACPRO"), QStringLiteral(":/images/macpro")},
        {QStringLiteral("MACBOOK"), QStringLiteral(":/images/macbook")},
        {QStringLiteral("ANDROID"), QStringLiteral(":/images/android")},
    };
    // An unknown type still marks the node as a device but keeps the icon it had.
    const auto found = icons.constFind(type);
    if (found != icons.constEnd())
        m_iconPath = found.value();
}

void treeItem::setIcon(const QIcon &icon)
{
    if (!icon.isNull()) {
        m_icon = icon;
        return;
    }
    itemLog()->trace(QStringLiteral("ICON IS NULL... Replacing with default"));
    // A null icon is replaced by the one for JPEG files, and the loader, if there is one, is told
    // to invalidate its small thumbnail for this checksum.
    m_icon = iconFor(MimeTypes::iconPath(QStringLiteral("image/jpeg"), 32));
    if (ImageLoader *loader = ImageLoader::instance())
        loader->invalidate(m_md5, ImageLoader::SmallThumbnail);
}

QIcon treeItem::decoration() const
{
    if (m_iconLoaded && m_icon.isNull())
        itemLog()->error(QStringLiteral("LOADED ICON IS NULL :S %1"), path());
    return m_iconLoaded ? m_icon : iconFor(m_iconPath);
}

void treeItem::retranslateName()
{
    if (isFixedKind(m_kind))
        m_name = fixedName();
}

void treeItem::setSearchNode(const QString &term)
{
    // The kind is reset so that path(), title() and retranslateName() do not take their branch for
    // fixed nodes.
    m_kind = OrdinaryNode;
    m_isSearchNode = true;
    m_populated = true;
    m_searchTerm = term;
}

void treeItem::renameSearchNode(const QString &name)
{
    // The parent keys a search node by its name: the old key would refuse a later search of
    // the same term once this node is gone.
    if (m_parent && m_parent->child(m_row) == this && m_parent->m_childKeyIndex.remove(m_name)) {
        m_parent->m_childKeys.removeOne(m_name);
        m_parent->m_childKeys.append(name);
        m_parent->m_childKeyIndex.insert(name);
    }
    // Changed last, because the old name is needed above to find the old key.
    m_name = name;
}
