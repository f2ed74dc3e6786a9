/*
 * Answers Qt's item views from a tree of entries that is filled from the disk on demand. Work that
 * needs a folder's entries goes through whenLoaded, which keeps it in m_waiters while a pool
 * thread runs readListing. The result comes back to the GUI thread, queues in m_arrivals and is
 * put into the tree by handOverSlice, which then runs the waiting work; a walk along a path is a
 * chain of such steps. Entries stay alive and keep their rows as long as the model does, so
 * indexes, waiters and the icon cache can hold plain pointers to them.
 */
#include "pfilesystemmodel.h"

#include "pexcludelist.h"
#include "sizetotext.h"

#include "dirlist/direntries.h"
#include "plog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileIconProvider>
#include <QFutureWatcher>
#include <QLocale>
#include <QMutex>
#include <QStorageInfo>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

plog::Logger *fsLog()
{
    return plog::logger("PFSM");
}

// Guards s_drives, the list that every model made afterwards starts from.
QMutex s_drivesMutex;
QStringList s_drives;

// Listings wait for the disk, or for a network mount that may not answer for a long time: a
// pool of their own, so that they hold none of the threads the rest of the program computes
// on. Never deleted: the end of the program does not wait for a listing that hangs.
QThreadPool *listingPool()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        // With two threads, one listing that hangs leaves the other to go on; further listings
        // wait in the pool's queue.
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

bool isOpticalDrive(const QString &path)
{
    const QByteArray type = QStorageInfo(path).fileSystemType();
    return type == "iso9660" || type == "udf";
}

QStringList systemDrives()
{
    QStringList drives;
    for (const QFileInfo &drive : QDir::drives()) {
        QString path = drive.absoluteFilePath();
        // A drive letter's root, "C:/".
        if (path.size() > 3 && path.at(1) == QLatin1Char(':'))
            path = path.left(3);
        // "A:/" is compared first, so that its file system is never queried.
        if (path.compare(QLatin1String("A:/"), Qt::CaseInsensitive) == 0 || isOpticalDrive(path))
            continue;
        drives << path;
    }
    return drives;
}

}

void PFileSystemModel::setDrives(const QStringList &paths)
{
    QMutexLocker lock(&s_drivesMutex);
    s_drives = paths;
}

QStringList PFileSystemModel::drives()
{
    {
        // The lock ends with this block: systemDrives() queries the drives, which can take long,
        // and needs nothing the mutex guards.
        QMutexLocker lock(&s_drivesMutex);
        if (!s_drives.isEmpty())
            return s_drives;
    }
    return systemDrives();
}

QVector<PFileSystemItem::Entry> PFileSystemModel::readListing(const QString &path)
{
    // Folders and files are gathered apart and joined at the end, which gives folders first
    // without sorting and keeps the system's order within each group.
    QVector<PFileSystemItem::Entry> folders;
    QVector<PFileSystemItem::Entry> files;
    Platform::DirEntries dir(QFile::encodeName(path));
    if (!dir.isOpen())
        return folders;
    const char *name = nullptr;
    unsigned char type = 0;
    // The type of the listing is not enough: a link counts as what it leads to, and the size
    // and time are shown, so every entry is looked up once.
    while (dir.next(&name, &type, false)) {
        PFileSystemItem::Entry entry;
        entry.name = QFile::decodeName(name);
        // Looked up relative to the open folder, so the folder's path is not resolved again for
        // each entry. The first call follows links, so a link to a folder becomes a folder in the
        // tree.
        struct stat st;
        // A link that leads nowhere is shown as the link itself.
        if (fstatat(dir.fd(), name, &st, 0) == 0 || fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isDir = S_ISDIR(st.st_mode);
            entry.size = st.st_size;
            // Seconds are widened before the multiplication, so that a 32-bit time cannot
            // overflow; 1 s and 500,000,000 ns give 1500.
            entry.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        } else {
            // Neither lookup worked: the type named by the listing decides, and size and time stay
            // 0.
            entry.isDir = type == DT_DIR;
        }
        (entry.isDir ? folders : files).append(std::move(entry));
    }
    folders += files;
    return folders;
}

PFileSystemModel::PFileSystemModel(QObject *parent)
    : QAbstractItemModel(parent)
    , root(std::make_unique<PFileSystemItem>())
    , m_sliceTimer(new QTimer(this))
{
    fsLog()->debug(QStringLiteral("Loading..."));
    retranslate();
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &PFileSystemModel::handOverSlice);

    // No view can be attached yet, so the rows need no insert signals. This must come before the
    // walks below, which start from a top-level entry.
    for (const QString &drive : drives())
        new PFileSystemItem(drive, root.get());
    iconProvider = PExcludeList::instance()->iconProvider();
    // Every folder on the way to an excluded one is read, so that its entry and the counts of
    // its ancestors show the exclusion.
    for (const QString &path : PExcludeList::instance()->paths())
        findDescendant(path, [](PFileSystemItem *) {});
}

// Defined here though empty of own work. The base class deletes the watchers after the members are
// gone; a listing still running touches only its own copy of the path.
PFileSystemModel::~PFileSystemModel() = default;

void PFileSystemModel::retranslate()
{
    // The order must match the Column enum, whose values index this list.
    headers = QStringList{tr("Name"), tr("Size"), tr("Type"), tr("Date Modified")};
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// ---- the item model ------------------------------------------------------------------------

PFileSystemItem *PFileSystemModel::itemOf(const QModelIndex &index) const
{
    // An invalid index stands for the root, as Qt's models have it. A valid one must be this
    // model's own: an index of the proxy has to be mapped to the source first, since its internal
    // pointer is no entry.
    return index.isValid() ? static_cast<PFileSystemItem *>(index.internalPointer()) : root.get();
}

QModelIndex PFileSystemModel::indexOf(PFileSystemItem *item, int column) const
{
    if (!item || item->isRoot())
        return QModelIndex();
    return createIndex(item->row(), column, item);
}

QModelIndex PFileSystemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    // A row out of range gives null here and so an invalid index.
    PFileSystemItem *child = itemOf(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex PFileSystemModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    // The parent of a top-level entry is the root, for which indexOf returns an invalid index;
    // other parents are given in column 0, the only column with children.
    return indexOf(itemOf(index)->parentItem());
}

int PFileSystemModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return itemOf(parent)->childCount();
}

int PFileSystemModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

Qt::ItemFlags PFileSystemModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every column is flagged checkable, but a check box appears only where data() returns a check
    // state.
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

QVariant PFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers.size())
        return headers.at(section);
    return QVariant();
}

// Fills icon and type together on the first request for either. The key is the entry's address,
// which is never reused while the model lives because entries are not removed.
const PFileSystemModel::Shown &PFileSystemModel::shownOf(const PFileSystemItem *item) const
{
    auto it = m_shown.find(item);
    if (it == m_shown.end()) {
        const QFileInfo info = item->fileInfo();
        it = m_shown.insert(item, Shown{iconProvider->icon(info), iconProvider->type(info)});
    }
    return it.value();
}

QVariant PFileSystemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const PFileSystemItem *item = itemOf(index);
    const int column = index.column();
    switch (role) {
    case Qt::CheckStateRole:
        if (column != NameColumn || item->isTopLevel() || !item->isDir())
            return QVariant();
        // Being covered goes before the count: an excluded folder is checked whatever lies below
        // it. A folder that is not covered but has two excluded descendants is partly checked.
        if (item->isCovered())
            return Qt::Checked;
        return item->excludedBelow() > 0 ? Qt::PartiallyChecked : Qt::Unchecked;
    case Qt::DecorationRole:
        // The other columns show no icon: a text there would only leave an empty space
        // before the column's own text.
        if (column == NameColumn)
            return shownOf(item).icon;
        return QVariant();
    case Qt::DisplayRole:
        switch (column) {
        case NameColumn:
            return item->name();
        case SizeColumn:
            return item->isDir() ? QString() : sizeToText(item->size());
        case TypeColumn:
            return shownOf(item).type;
        case ModifiedColumn: {
            const QDateTime modified = item->lastModified();
            if (!modified.isValid())
                return QString();
            const QLocale locale = QLocale::system();
            return locale.toString(modified.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                + locale.toString(modified.time(), QLocale::ShortFormat);
        }
        default:
            return QString();
        }
    default:
        return QVariant();
    }
}

bool PFileSystemModel::setData(const QModelIndex &index, const QVariant &, int)
{
    if (!index.isValid())
        return false;
    PFileSystemItem *item = itemOf(index);
    // The given value is ignored: the new state follows from the current one, so a second call
    // undoes the first unless an excluded ancestor covers the entry.
    changeExclusion(item, !item->isCovered());
    return true;
}

void PFileSystemModel::changeExclusion(PFileSystemItem *item, bool exclude)
{
    if (exclude)
        item->setExcluded();
    else
        item->setIncluded();
    // The check boxes of the entry, of every entry read below it and of its ancestors show
    // the change. Announced as changed data, not as a changed layout: a view toggles an
    // entry while it handles a click or a key and goes on using the index it holds, which a
    // sorting proxy drops on a layout change.
    const QVector<int> roles{Qt::CheckStateRole};
    // The exclusion is already changed at this point, because views may read data() again while
    // they handle the signal. The root has no index and is left out.
    for (PFileSystemItem *at = item; at && !at->isRoot(); at = at->parentItem()) {
        const QModelIndex index = indexOf(at);
        emit dataChanged(index, index, roles);
    }
    // Walks the subtree with a list of its own instead of recursion, so depth costs no stack.
    QVector<PFileSystemItem *> folders{item};
    while (!folders.isEmpty()) {
        const PFileSystemItem *folder = folders.takeLast();
        const QVector<PFileSystemItem *> &children = folder->children();
        if (children.isEmpty())
            continue;
        // One signal covers all children of a folder, since a changed range must lie under a
        // single parent. A folder with 1,000 children costs one signal, not 1,000.
        emit dataChanged(indexOf(children.first()), indexOf(children.last()), roles);
        for (PFileSystemItem *child : children) {
            if (child->childCount() > 0)
                folders.append(child);
        }
    }
}

void PFileSystemModel::refreshIndex(const QModelIndex &index)
{
    // Without a list of roles, the view takes every role of this one cell as changed.
    emit dataChanged(index, index);
}

// ---- paths ---------------------------------------------------------------------------------

PFileSystemItem *PFileSystemModel::topLevelFor(const QString &path, QStringList *below) const
{
    // The deepest top-level entry whose path holds this one in whole components: on Linux a
    // drive is a mount point, not a first component.
    const auto holds = [&path](const QString &top, Qt::CaseSensitivity cs) {
        if (top.isEmpty() || !path.startsWith(top, cs))
            return false;
        // "/mnt/a" holds "/mnt/a" and "/mnt/a/x" but not "/mnt/ab", where the character after the
        // prefix is "b". A top such as "/" ends in the separator itself, so any path it starts is
        // below it.
        return path.size() == top.size() || top.endsWith(QLatin1Char('/')) || path.at(top.size()) == QLatin1Char('/');
    };
    // Exact spelling is tried on all top-level entries first; only when none fits does case stop
    // mattering.
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        PFileSystemItem *best = nullptr;
        for (PFileSystemItem *top : root->children()) {
            const QString topPath = top->path();
            if (holds(topPath, cs) && (!best || topPath.size() > best->path().size()))
                best = top;
        }
        if (best) {
            // With "/" as the best entry, "/home/me" leaves "home" and "me". The entry's own path
            // leaves no components, and the walk then ends at the entry itself.
            if (below)
                *below = path.mid(best->path().size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            return best;
        }
    }
    return nullptr;
}

// The callback may run before this returns, when every folder on the way is read already, or much
// later from handOverSlice.
void PFileSystemModel::findDescendant(const QString &path, std::function<void(PFileSystemItem *)> done)
{
    QStringList parts;
    PFileSystemItem *top = topLevelFor(path, &parts);
    if (!top) {
        done(nullptr);
        return;
    }
    descend(top, parts, std::move(done));
}

void PFileSystemModel::descend(PFileSystemItem *from, QStringList parts, std::function<void(PFileSystemItem *)> done)
{
    PFileSystemItem *at = from;
    while (!parts.isEmpty()) {
        if (at->isDir() && !at->childrenLoaded()) {
            // The rest of the walk is stored with the components still to go. When it resumes,
            // this folder is loaded, so the loop goes on to findChild instead of waiting again.
            whenLoaded(at, [this, at, parts, done] { descend(at, parts, done); });
            return;
        }
        // A file, or a folder that could not be listed, has no children, so any further component
        // ends in null.
        at = at->findChild(parts.takeFirst());
        if (!at) {
            done(nullptr);
            return;
        }
    }
    done(at);
}

PFileSystemItem *PFileSystemModel::findEntry(const QString &path) const
{
    QStringList parts;
    PFileSystemItem *at = topLevelFor(path, &parts);
    // Without a top-level entry there are no components either, and null is returned. The same
    // happens for an entry whose listing is not handed over yet.
    for (const QString &part : qAsConst(parts)) {
        if (!at)
            break;
        at = at->findChild(part);
    }
    return at;
}

QModelIndex PFileSystemModel::indexForPath(const QString &path) const
{
    return indexOf(findEntry(path));
}

QString PFileSystemModel::pathOf(const QModelIndex &index) const
{
    return itemOf(index)->path();
}

bool PFileSystemModel::isDir(const QModelIndex &index) const
{
    // The check is needed because itemOf turns an invalid index into the root.
    return index.isValid() && itemOf(index)->isDir();
}

void PFileSystemModel::includePath(const QString &path)
{
    PFileSystemItem *item = findEntry(path);
    if (item && item->isCovered())
        changeExclusion(item, false);
}

void PFileSystemModel::excludePath(const QString &path)
{
    PFileSystemItem *item = findEntry(path);
    // An entry below an excluded folder is covered already and gets no exclusion of its own.
    if (item && !item->isCovered())
        changeExclusion(item, true);
}

void PFileSystemModel::addNetworkRoot(const QString &path)
{
    fsLog()->trace(QStringLiteral("Adding %1"), path);
    // A drive letter's path is on a drive already.
    if (path.size() > 1 && path.at(0) != QLatin1Char('/') && path.at(1) == QLatin1Char(':'))
        return;
    fsLog()->trace(QStringLiteral("Added %1"), path);
    const QString first = path.split(QLatin1Char('/')).value(0);
    for (PFileSystemItem *top : root->children()) {
        if (top->path().split(QLatin1Char('/')).value(0) == first)
            return;
    }
    const QStringList absolute = QFileInfo(path).absoluteFilePath().split(QLatin1Char('/'));
    // "//nas/share/dir" splits into "", "", "nas", "share" and "dir", so component 2 is the server
    // and the entry becomes "//nas".
    const QString server = QStringLiteral("//") + absolute.value(2);
    const int row = root->childCount();
    beginInsertRows(QModelIndex(), row, row);
    // The constructor joins the root itself, so it has to run between the begin and end of the
    // insertion.
    auto *top = new PFileSystemItem(server, root.get());
    endInsertRows();
    // The server is the first non-empty component and is dropped: the walk looks for "share", then
    // "dir". It starts after endInsertRows, as its own insertions need the new entry's index.
    descend(top, path.split(QLatin1Char('/'), Qt::SkipEmptyParts).mid(1), [](PFileSystemItem *) {});
}

void PFileSystemModel::selectPath(const QString &path)
{
    m_currentPath = path;
    // A later call does not cancel this walk; each call gets its own answer when its walk ends.
    findDescendant(path, [this](PFileSystemItem *found) {
        if (!found) {
            emit pathSelected(QModelIndex());
            return;
        }
        // The walk reads only the folders above the entry found, so that entry's own listing is
        // requested here, before the answer goes out.
        whenLoaded(found, [this, found] {
            const QModelIndex index = indexOf(found);
            emit dataChanged(index, index);
            emit pathSelected(index);
        });
    });
}

void PFileSystemModel::setCurrentPath(const QModelIndex &index, const QString &path)
{
    Q_UNUSED(index)
    m_currentPath = path;
    PFileSystemItem *item = findEntry(path);
    if (!item || item->isRoot())
        return;
    // Nothing waits for this listing; its rows appear through the insert signals.
    whenLoaded(item, [] {});
    const QModelIndex found = indexOf(item);
    emit dataChanged(found, found);
}

// ---- listings ------------------------------------------------------------------------------

bool PFileSystemModel::childrenLoaded(const QModelIndex &index) const
{
    return itemOf(index)->childrenLoaded();
}

void PFileSystemModel::loadChildren(const QModelIndex &index)
{
    whenLoaded(itemOf(index), [] {});
}

void PFileSystemModel::whenLoaded(PFileSystemItem *item, std::function<void()> then)
{
    if (item->childrenLoaded() || !item->isDir()) {
        then();
        return;
    }
    // Several callers may wait for one folder: all are queued, but only the first starts a
    // listing. A second listing would add every entry twice.
    m_waiters[item].append(std::move(then));
    if (!m_reading.contains(item))
        startListing(item);
}

void PFileSystemModel::startListing(PFileSystemItem *item)
{
    // Stays in the set until the last slice is in the tree, not just until the disk has answered.
    m_reading.insert(item);
    ++m_listingsOut;
    auto *watcher = new QFutureWatcher<QVector<PFileSystemItem::Entry>>(this);
    // The model is the context object, so this runs on its thread and not on the pool's.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, item] {
        QVector<PFileSystemItem::Entry> entries = watcher->result();
        watcher->deleteLater();
        --m_listingsOut;
        listingArrived(item, std::move(entries));
    });
    // Set after the connection, so that a listing that finishes at once is not missed. The path is
    // built here, on the GUI thread; the pool thread never touches an entry.
    watcher->setFuture(QtConcurrent::run(listingPool(), &PFileSystemModel::readListing, item->path()));
}

void PFileSystemModel::listingArrived(PFileSystemItem *item, QVector<PFileSystemItem::Entry> entries)
{
    // An arrival counts as loading until it is removed, so isLoading() stays true from the request
    // to the last slice.
    m_arrivals.append(Arrival{item, std::move(entries), 0});
    if (!m_sliceTimer->isActive())
        m_sliceTimer->start();
}

// Hands the entries of arrived listings to the tree, for at most kSliceBudgetMs per turn of
// the event loop; a listing is complete (and its waiters go on) once its last entry is in.
void PFileSystemModel::handOverSlice()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_arrivals.isEmpty()) {
        Arrival &arrival = m_arrivals.first();
        PFileSystemItem *item = arrival.item;
        QVector<PFileSystemItem *> made;
        while (arrival.next < arrival.entries.size()) {
            if (PFileSystemItem *child = PFileSystemItem::create(arrival.entries.at(arrival.next), item))
                made.append(child);
            ++arrival.next;
            // The clock is read only after every 256th entry. A slice therefore makes progress
            // even when its time is already spent, and a listing of 100 entries is never split.
            if ((arrival.next & 255) == 0 && clock.elapsed() >= kSliceBudgetMs)
                break;
        }
        // A folder that is empty, or whose names were all skipped, has no rows to announce; an
        // insertion must hold at least one.
        if (!made.isEmpty()) {
            const int first = item->childCount();
            // The rows follow those of earlier slices: with 512 children present and 256 made,
            // rows 512 to 767 are announced. The entries were created beforehand but join only
            // between begin and end.
            beginInsertRows(indexOf(item), first, first + made.size() - 1);
            for (PFileSystemItem *child : qAsConst(made))
                item->join(child);
            endInsertRows();
        }
        if (arrival.next < arrival.entries.size()) {
            m_sliceTimer->start();
            return;
        }
        // `arrival` refers into the list and must not be used after this.
        m_arrivals.removeFirst();
        // Set before the waiters run, or a resumed walk would find the folder unread and queue
        // itself again.
        item->setChildrenLoaded();
        m_reading.remove(item);
        ++m_listingsRead;
        // Taken out before they are called, since a waiter may ask for another folder and so
        // change m_waiters.
        const QVector<std::function<void()>> waiters = m_waiters.take(item);
        emit listingLoaded(indexOf(item));
        for (const auto &then : waiters)
            then();
        // Many small listings can use up the budget together, so the time is checked between
        // listings too.
        if (!m_arrivals.isEmpty() && clock.elapsed() >= kSliceBudgetMs) {
            m_sliceTimer->start();
            return;
        }
    }
    // A waiter may just have started the next listing of its walk, in which case the end is not
    // announced yet.
    if (!isLoading())
        emit loadingFinished();
}
