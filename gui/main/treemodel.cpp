/*
 * Presents a tree of treeItem nodes to Qt views as an item model, with the node pointer carried in
 * each index and the root standing for the invalid index. Listings come in through applyListing,
 * which adds what fits in one time slice and queues the rest in m_listings for a zero-interval
 * timer to continue. Search results form one node after the root's other children, filled a page
 * at a time as its last rows are drawn. Thumbnails are requested while a view asks for decorations
 * and arrive later by signal. A node leaving the tree must first have its queued listings dropped,
 * then the persistent indexes moved, and only then be deleted.
 */
#include "treemodel.h"

#include "imageloader.h"
#include "mimetypes.h"
#include "treeitem.h"

#include "pnfile.h"
#include "pnfolder.h"
#include "pnsettings.h"

#include "plog.h"

#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

namespace {

plog::Logger *modelLog()
{
    // The logger is looked up at the first call and the pointer kept for later ones.
    static plog::Logger *const log = plog::logger("TREEMODEL");
    return log;
}

// Outside the trash, a file or revision gets a row only when its state equals this text.
const QString kCompletedState = QStringLiteral("COMPLETED");
// Name of the row put first in a folder listing. It goes through newFolderRow like a folder name,
// so a second listing of the node does not add it again.
const QString kUpEntry = QStringLiteral("..");

// The GUI thread's time the slices of listings may take in one turn of the event loop: with the
// view's own work after them, a turn stays well below a tenth of a second.
constexpr qint64 kListingSliceNs = 25 * 1000 * 1000;
// Rows looked at between two readings of the clock.
constexpr int kRowsBetweenClockReadings = 64;
// A listing of this many entries is released on a pool thread.
constexpr int kListingReleasedAside = 4096;

}

// A listing being added to its node in slices.
struct treeModel::PendingListing
{
    // Guarded, because the node may be deleted while its listing waits between two turns of the
    // event loop; the pointer then reads null and the listing is discarded.
    QPointer<treeItem> node;
    QStringList names;
    // A set, since it is asked once for each folder name and a search through a list would make
    // large listings quadratic.
    QSet<QString> deleted;
    QList<PNFile> files;
    QList<PNFileRevision> revisions;
    // Chooses what follows the names: revisions when the node is a file row, files otherwise. The
    // other list stays empty.
    bool fileRow = false;
    bool inTrash = false;
    bool nodeDeleted = false;
    // The ".." entry is not part of total(), so this flag keeps later slices from trying to add it
    // again.
    bool upAdded = false;
    // Set once a revision gets past the state filter, even if its number is already there. Without
    // it the file row is not marked as having its revisions loaded.
    bool revisionPassed = false;
    // The next entry: over the names, then over the files or revisions.
    int next = 0;

    // The length of the joined sequence that next runs over. With 3 names and 5 files it is 8:
    // positions 0 to 2 are folders, and positions 3 to 7 are files 0 to 4.
    int total() const { return names.size() + (fileRow ? revisions.size() : files.size()); }
};

// Builds the fixed top level in display order: recent files, the devices, links, archive, trash.
// Search nodes are placed after these, counted from the end of the root's children.
treeModel::treeModel(const PNFolder &accountListing, QObject *parent)
    : QAbstractItemModel(parent)
    , m_sliceNs(kListingSliceNs)
{
    MimeTypes::ensureResources();
    // The node travels by signal; the main window may queue it.
    qRegisterMetaType<treeItem *>("treeItem*");
    // The loader has to exist before its signal is connected; the other methods use instance() and
    // cope with null.
    ImageLoader *loader = ImageLoader::ensureInstance();
    connect(this, &treeModel::startLoadingPlease, this, &treeModel::startLoadingIcon);
    connect(loader, &ImageLoader::gotImage, this, &treeModel::imageLoadingComplete);
    m_sliceTimer = new QTimer(this);
    m_sliceTimer->setSingleShot(true);
    // Zero lets the event loop handle what is waiting before the next slice. Being single-shot,
    // the timer runs again only when applyPendingListings finds work left and restarts it.
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &treeModel::applyPendingListings);

    m_root = new treeItem(PNSettings::instance()->uname(), nullptr);
    m_root->appendFolderChild(new treeItem(treeItem::RecentFilesNode, m_root));
    const auto devices = accountListing.devices();
    for (const auto &device : devices) {
        // The sync device holds the sync folder, which the browser does not show as a device.
        if (device.second.compare(QLatin1String("Pelto"), Qt::CaseInsensitive) == 0)
            continue;
        auto *node = new treeItem(device.first, m_root);
        node->setDeviceType(device.second);
        // A refused node stays with the caller, so a device whose name is already taken is deleted
        // here.
        if (!m_root->appendFolderChild(node))
            delete node;
    }
    m_root->appendFolderChild(new treeItem(treeItem::LinksNode, m_root));
    m_root->appendFolderChild(new treeItem(treeItem::ArchiveNode, m_root));
    m_root->appendFolderChild(new treeItem(treeItem::TrashNode, m_root));
}

// Queued listings are released first, large ones on a pool thread. The root goes through
// deleteLater, so the nodes outlive the model until the event loop deletes them.
treeModel::~treeModel()
{
    for (auto &listing : m_listings)
        releaseListing(std::move(listing));
    m_root->deleteLater();
}

// Reads the pointer stored by createIndex, so the index must belong to this model and its node
// must still be alive. An invalid index gives null, which callers that mean the root replace with
// m_root.
treeItem *treeModel::itemFromIndex(const QModelIndex &index)
{
    return index.isValid() ? static_cast<treeItem *>(index.internalPointer()) : nullptr;
}

QModelIndex treeModel::indexOf(const treeItem *item, int column) const
{
    // The root has no index of its own: Qt takes an invalid parent index for the top level, so the
    // result can go straight to beginInsertRows for the root too.
    if (!item || item == m_root || !item->parent())
        return QModelIndex();
    return createIndex(item->row(), column, const_cast<treeItem *>(item));
}

QModelIndex treeModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only column 0 has children, the usual Qt convention; rowCount answers 0 for the other
    // columns to match.
    if (column < 0 || column >= kColumns || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    const treeItem *parentItem = parent.isValid() ? itemFromIndex(parent) : m_root;
    treeItem *child = parentItem->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex treeModel::parent(const QModelIndex &index) const
{
    const treeItem *item = itemFromIndex(index);
    if (!item)
        return QModelIndex();
    treeItem *parentItem = item->parent();
    if (!parentItem || parentItem == m_root)
        return QModelIndex();
    // A parent is given in column 0 whatever the column of the child, so that it equals the parent
    // index from which the child was made.
    return createIndex(parentItem->row(), 0, parentItem);
}

int treeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const treeItem *item = parent.isValid() ? itemFromIndex(parent) : m_root;
    return item->childCount();
}

int treeModel::columnCount(const QModelIndex &) const
{
    return kColumns;
}

QVariant treeModel::data(const QModelIndex &index, int role) const
{
    treeItem *item = itemFromIndex(index);
    if (!item)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: return item->data(index.column());
    case Qt::DecorationRole: return decorationFor(item, index);
    case Qt::CheckStateRole:
        // A search node shows a checked box in column 0. The box is not changed through this role:
        // setData acts only on RemoveSearchRole.
        if (item->isSearchNode() && index.column() == 0)
            return int(Qt::Checked);
        return QVariant();
    case PathRole: return item->path();
    case DetailsRole: return item->hasDetails();
    case DeviceOrArchiveRole: return item->isDevice() || item->kind() == treeItem::ArchiveNode;
    case SharedRole: return item->isShared();
    default: return QVariant();
    }
}

// Besides giving the icon, this starts work: drawing an image row requests its thumbnail, and
// drawing a search result may request the next page. The current icon is returned at once, and a
// later dataChanged makes the view ask again.
QVariant treeModel::decorationFor(treeItem *item, const QModelIndex &index) const
{
    if (index.column() != 0 || item->isSearchNode())
        return QVariant();
    if (item->isImage() && !item->iconLoaded()) {
        ImageLoader *loader = ImageLoader::instance();
        // Pictures are cached by md5, so a row whose content was loaded for another row gets its
        // icon here without a request.
        if (loader && loader->isCached(item->md5(), ImageLoader::SmallThumbnail)) {
            item->setIcon(loader->icon(item->md5(), ImageLoader::SmallThumbnail));
            item->setIconLoaded(true);
            item->setIconRequested(false);
        } else if (!item->iconRequested()) {
            // The view asks from a const function; the request changes only the node's state.
            emit const_cast<treeModel *>(this)->startLoadingPlease(item, QPersistentModelIndex(index));
        }
    }
    if (item->isSearchResult())
        askForMoreIfNearTheEnd(item);
    return item->decoration();
}

// Asks for a page only when the node holds a whole number of pages and the drawn row is close to
// the end. The last row has count - (count - 1) - 1 = 0 rows after it; a row with exactly
// kLoadMoreRows after it does not ask yet.
void treeModel::askForMoreIfNearTheEnd(treeItem *item) const
{
    treeItem *node = item->parent();
    if (!node || node->isSearchExhausted())
        return;
    const int count = node->childCount();
    // One of the last rows: fewer than kLoadMoreRows after it.
    if (count == 0 || count % kSearchPageSize != 0 || count - item->row() - 1 >= kLoadMoreRows)
        return;
    // Queued: the view is inside its data request, and the answer changes the layout.
    if (!QMetaObject::invokeMethod(node, &treeItem::searchMorePlease, Qt::QueuedConnection))
        modelLog()->error(QStringLiteral("Could not ask for more results of %1"), node->searchTerm());
}

// RemoveSearchRole on column 0 of a search node removes that node, whatever the value; anything
// else goes to the base class. The answer is true even when the root no longer holds the node at
// that row, in which case nothing is removed.
bool treeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    treeItem *item = itemFromIndex(index);
    if (role != RemoveSearchRole || index.column() != 0 || !item || !item->isSearchNode())
        return QAbstractItemModel::setData(index, value, role);
    modelLog()->debug(QStringLiteral("Removing search... %1 %2"), index.row(), item->searchTerm());
    emit layoutAboutToBeChanged();
    treeItem *taken = m_root->child(index.row()) == item ? m_root->takeChild(index.row()) : nullptr;
    if (taken)
        dropListingsBelow(taken);
    if (!taken) {
        emit layoutChanged();
        return true;
    }
    --m_searchCount;
    const QString term = taken->searchTerm();
    m_terms.removeAll(term);
    // This has to come between taking the node out and deleting it: it reads the nodes behind the
    // old indexes, and those of the removed node must become invalid before layoutChanged.
    followPersistentIndexes();
    taken->deleteLater();
    emit layoutChanged();
    // Sent last, so that a receiver finds the tree, the terms and the indexes already in
    // agreement.
    emit removedSearch(term);
    return true;
}

QVariant treeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char *const headers[] = {"Navigate", "State", "Size", "Modified last", "Uploaded last",
                                          "Md5", "Revisions", "Created"};
    if (section < 0 || section >= int(sizeof headers / sizeof headers[0]))
        return QVariant();
    return QLatin1String(headers[section]);
}

Qt::ItemFlags treeModel::flags(const QModelIndex &index) const
{
    const treeItem *item = itemFromIndex(index);
    if (!item)
        return Qt::NoItemFlags;
    // Column 3 is "Modified last". The flag lets a view open an editor on a revision's cell, but
    // setData stores nothing for it.
    if (index.column() == 3 && item->isRevision())
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void treeModel::emitDataChanged(const QModelIndex &index)
{
    emit dataChanged(index, index);
}

void treeModel::refresh(const QModelIndex &index)
{
    if (!index.isValid()) {
        modelLog()->debug(QStringLiteral("Invalid index... cannot update"));
        return;
    }
    emit dataChanged(index, index);
}

// Copies what is needed from the folder and applies the first slice at once, so a small listing is
// complete, and listingApplied sent, before this returns. The answer is true in each case,
// including a null node and a listing still queued, so it does not tell whether all rows are
// there; isApplyingListing does.
bool treeModel::applyListing(treeItem *node, const QModelIndex &, const PNFolder &folder)
{
    if (!node)
        return true;
    // Started before the copying, so that the copying counts against the time of the first slice.
    QElapsedTimer clock;
    clock.start();
    // The newer listing holds what the older one still had to add, as far as it is still there.
    for (auto it = m_listings.begin(); it != m_listings.end();) {
        if ((*it)->node != node) {
            ++it;
            continue;
        }
        releaseListing(std::move(*it));
        it = m_listings.erase(it);
    }
    auto listing = std::make_unique<PendingListing>();
    listing->node = node;
    listing->fileRow = node->hasDetails();
    // The walk starts at the node itself, so the trash node counts as being in the trash, as does
    // anything below it.
    for (const treeItem *n = node; n && n != m_root; n = n->parent())
        listing->inTrash = listing->inTrash || n->kind() == treeItem::TrashNode;
    listing->nodeDeleted = node->isDeleted();
    listing->names = folder.names();
    const QStringList deletedList = folder.deletedNames();
    listing->deleted = QSet<QString>(deletedList.cbegin(), deletedList.cend());
    if (listing->fileRow)
        listing->revisions = folder.revisions();
    else
        listing->files = folder.files();
    if (node->childCount() <= 1) // a first listing: its containers grow once
        node->reserveChildren(listing->total() + 1);

    // A listing finished here never enters the queue, so a receiver of listingApplied may call
    // applyListing again without disturbing it.
    if (applySlice(*listing, clock)) {
        finishListing(*listing);
        releaseListing(std::move(listing));
        return true;
    }
    m_listings.push_back(std::move(listing));
    m_sliceTimer->start();
    return true;
}

bool treeModel::isApplyingListing(const treeItem *node) const
{
    for (const auto &listing : m_listings) {
        if (listing->node == node)
            return true;
    }
    return false;
}

// Works through the queue from the front under one clock, so several short listings can finish in
// one turn. A listing that does not finish, by time or by the row limit, stays in front and goes
// on where it stopped in the next turn.
void treeModel::applyPendingListings()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_listings.empty() && clock.nsecsElapsed() < m_sliceNs) {
        PendingListing &listing = *m_listings.front();
        // A node may also have been taken out of the tree while awaiting its deletion. Its pointer
        // is then still valid, but rows must not be announced for it, so the listing is dropped
        // without a signal.
        const bool gone = !listing.node || !isInTree(listing.node);
        if (!gone && !applySlice(listing, clock))
            break;
        // Out of the queue before the signal: its receiver may hand over the next listing.
        std::unique_ptr<PendingListing> done = std::move(m_listings.front());
        m_listings.erase(m_listings.begin());
        if (!gone)
            finishListing(*done);
        releaseListing(std::move(done));
    }
    if (!m_listings.empty())
        m_sliceTimer->start();
}

// Makes rows for the next entries, then adds them as one insertion, and answers whether the
// listing is used up. It stops at m_sliceRows new rows or when the time is spent; entries that are
// filtered out or already present cost time but do not count as rows.
bool treeModel::applySlice(PendingListing &listing, const QElapsedTimer &clock)
{
    treeItem *node = listing.node;
    QVector<treeItem *> rows;
    if (!listing.fileRow && !listing.upAdded) {
        // Set even when the row is refused: a refusal means the node has its ".." entry already.
        listing.upAdded = true;
        if (treeItem *up = node->newFolderRow(kUpEntry, false))
            rows.append(up);
    }
    const int total = listing.total();
    const int names = listing.names.size();
    int looked = 0;
    // Keyed by name (a revision by its number): a second listing of the node adds nothing.
    while (listing.next < total && rows.size() < m_sliceRows) {
        // The clock is first read at the 64th entry, so even a slice that begins late looks at up
        // to 63 entries and the listing moves forward. The check stands before next is advanced,
        // so the entry at hand is left for the next slice and not skipped.
        if (++looked % kRowsBetweenClockReadings == 0 && clock.nsecsElapsed() >= m_sliceNs)
            break;
        const int at = listing.next++;
        treeItem *row = nullptr;
        if (at < names) {
            const QString &name = listing.names.at(at);
            // A deleted folder passes its state on: below it each subfolder is marked deleted,
            // whether or not the listing names it so.
            row = node->newFolderRow(name, listing.nodeDeleted || listing.deleted.contains(name));
        } else if (listing.fileRow) {
            const PNFileRevision &revision = listing.revisions.at(at - names);
            // In the trash revisions of any state are shown. Elsewhere an unfinished one is passed
            // over for good, since next has already moved on.
            if (!listing.inTrash && revision.state() != kCompletedState)
                continue;
            listing.revisionPassed = true;
            row = node->newRevisionRow(revision);
        } else {
            const PNFile &file = listing.files.at(at - names);
            if (listing.inTrash || file.state() == kCompletedState)
                row = node->newFileRow(file);
        }
        // Null means the entry was filtered out or its key is taken, by an existing child or by an
        // earlier row of this same batch.
        if (row)
            rows.append(row);
    }
    if (!rows.isEmpty()) {
        // Rows are only appended: the rows that views and persistent indexes hold stay put.
        const int first = node->childCount();
        // The rows exist but are not yet children, so childCount() is still the old number, as Qt
        // requires at this call. With 1 child and a batch of 3, rows 1 to 3 are announced.
        beginInsertRows(indexOf(node), first, first + rows.size() - 1);
        node->appendNewRows(rows);
        endInsertRows();
    }
    return listing.next >= total;
}

// Called once per completed listing, after its last rows are in. A file row for which no revision
// passed the filter stays marked as not loaded, though listingApplied is sent all the same.
void treeModel::finishListing(PendingListing &listing)
{
    treeItem *node = listing.node;
    if (!listing.fileRow)
        node->setPopulated();
    else if (listing.revisionPassed)
        node->setRevisionsLoaded();
    emit listingApplied(indexOf(node));
}

// Discards the queued listings of top and of any node beneath it, and on the way those whose node
// is already deleted. It follows the parent pointers only up to top, so it also works after top
// has been taken from its parent.
void treeModel::dropListingsBelow(const treeItem *top)
{
    for (auto it = m_listings.begin(); it != m_listings.end();) {
        bool below = false;
        for (const treeItem *n = (*it)->node; n && !below; n = n->parent())
            below = n == top;
        if (!below && (*it)->node) {
            ++it;
            continue;
        }
        releaseListing(std::move(*it));
        it = m_listings.erase(it);
    }
}

// Takes the listing over and destroys it: a small one on return from here, a large one on a pool
// thread. Callers must not use it afterwards.
void treeModel::releaseListing(std::unique_ptr<PendingListing> listing)
{
    if (!listing || listing->total() < kListingReleasedAside)
        return;
    // Where it holds the last reference to the parsed rows, freeing them takes the GUI thread
    // about a microsecond a file: a pool thread takes that.
    listing->node.clear();
    // The lambda holds a plain pointer because std::function needs something copyable, which a
    // captured unique_ptr is not.
    QThreadPool::globalInstance()->start([held = listing.release()] { delete held; });
}

treeItem *treeModel::searchNodeOf(const QString &term) const
{
    for (int row = 0; row < m_root->childCount(); ++row) {
        treeItem *child = m_root->child(row);
        if (child->isSearchNode() && child->searchTerm() == term)
            return child;
    }
    return nullptr;
}

// Shows the first page of a search and returns the row of its node, or -1 when it could not be
// placed. The files are owned by this call and deleted as soon as their rows are made. The new
// node is filled before it joins the tree.
int treeModel::addSearch(const QList<PNFile *> &results, const QString &term)
{
    emit layoutAboutToBeChanged();
    auto *node = new treeItem(tr(" Search : %1").arg(term), m_root);
    node->setSearchNode(term);
    for (PNFile *file : results) {
        auto *result = new treeItem(*file, term, node);
        if (!node->appendChildByPath(result))
            delete result;
        delete file;
    }
    if (results.size() < kSearchPageSize)
        node->setSearchExhausted();

    int row = -1;
    // The same term searched again takes the place of its old node, and m_searchCount stays as it
    // is. A new term takes the other branch and raises the count.
    treeItem *replaced = m_terms.contains(term) ? searchNodeOf(term) : nullptr;
    if (replaced) {
        dropListingsBelow(replaced);
        m_root->takeChild(replaced->row());
        replaced->deleteLater();
        // Placed where the replaced node was, never beyond the end of the root's children.
        row = qBound(0, m_root->childCount() - m_searchCount + 1, m_root->childCount());
        if (m_root->insertChildAt(node, row)) {
            modelLog()->debug(QStringLiteral("%1 updated search pos %2"), term, row);
        } else {
            // The old node is already gone, so its term and its share of the count have to go as
            // well.
            m_terms.removeAll(term);
            --m_searchCount;
            row = -1;
        }
    } else {
        // Search nodes come last, so this is the row before the first of them. With 6 other
        // children and 1 search shown, 7 - 1 = 6: the new node gets row 6 and the older one moves
        // to row 7, from where it is removed below.
        row = qBound(0, m_root->childCount() - m_searchCount, m_root->childCount());
        if (m_root->insertChildAt(node, row)) {
            ++m_searchCount;
            if (!m_terms.contains(term))
                m_terms.append(term);
            modelLog()->debug(QStringLiteral("inserted search"));
            // One search is shown at a time: the older node goes, and its term with it, so
            // that the term list names only the nodes shown.
            for (int r = m_root->childCount() - 1; r >= 0; --r) {
                // Going from the last row down, a removal shifts only rows already looked at.
                treeItem *older = m_root->child(r);
                if (!older->isSearchNode() || older == node)
                    continue;
                dropListingsBelow(older);
                m_root->takeChild(r);
                m_terms.removeAll(older->searchTerm());
                older->deleteLater();
                --m_searchCount;
            }
        } else {
            row = -1;
        }
    }
    if (row < 0) {
        modelLog()->error(QStringLiteral("Could not place the search node of %1"), term);
        delete node;
    } else {
        // Read again after the older nodes are gone, so that the caller gets the final place.
        row = node->row();
    }
    followPersistentIndexes();
    emit layoutChanged();
    return row;
}

// Adds a further page to a search node. The node may have been removed while the page was on its
// way, so its place in the tree is checked first. The files are deleted on both paths, since the
// caller hands them over.
void treeModel::appendSearchResults(const QList<PNFile *> &results, const QString &term, treeItem *node)
{
    if (!node || !node->isSearchNode() || !isInTree(node)) {
        modelLog()->error(QStringLiteral("No search node for the results of %1"), term);
        qDeleteAll(results);
        return;
    }
    emit layoutAboutToBeChanged();
    for (PNFile *file : results) {
        auto *result = new treeItem(*file, term, node);
        if (!node->appendChildByPath(result))
            delete result;
        delete file;
    }
    node->renameSearchNode(tr(" Search : %1 ").arg(term));
    // A short page is the last: a node whose total is a multiple of a page would otherwise
    // ask again each time its last rows are drawn.
    if (results.size() < kSearchPageSize)
        node->setSearchExhausted();
    emit layoutChanged();
}

// Empties a node so that it can be listed anew; an invalid index, and so the root, is left alone.
// A node without children is cleared too, but without announcing a removal, since there is no row
// range to name.
void treeModel::invalidateRow(const QModelIndex &index)
{
    treeItem *item = itemFromIndex(index);
    if (!item) {
        modelLog()->trace(QStringLiteral("No item to invalidate"));
        return;
    }
    // What was still to come of a listing of the node, or of a node below, belongs to the rows
    // that go.
    dropListingsBelow(item);
    // Views hold indexes of the children: they learn of their removal before they are deleted.
    const int count = item->childCount();
    if (count > 0)
        beginRemoveRows(index.sibling(index.row(), 0), 0, count - 1);
    item->clearChildren();
    if (count > 0)
        endRemoveRows();
}

// Removes an item directly under the links node and ignores any other, as well as one no longer in
// the tree. The index is not used; the node pointer decides.
void treeModel::removeNonLink(const QModelIndex &, treeItem *item)
{
    if (!item || !item->parent() || item->parent()->kind() != treeItem::LinksNode || !isInTree(item))
        return;
    emit layoutAboutToBeChanged();
    dropListingsBelow(item);
    item->parent()->removeChild(item);
    followPersistentIndexes();
    item->deleteLater();
    emit layoutChanged();
}

void treeModel::retranslate()
{
    for (int row = 0; row < m_root->childCount(); ++row) {
        treeItem *child = m_root->child(row);
        // Devices and search nodes carry names of their own; only the fixed nodes have a name to
        // translate.
        if (child->kind() == treeItem::OrdinaryNode)
            continue;
        child->retranslateName();
        const QModelIndex changed = createIndex(row, 0, child);
        emit dataChanged(changed, changed);
    }
}

// Runs inside the view's request for a decoration, through startLoadingPlease. The requested flag
// it sets keeps each later repaint from asking for the same picture again.
void treeModel::startLoadingIcon(treeItem *node, const QPersistentModelIndex &index)
{
    if (!node)
        return;
    const QString key = node->remotePath().isEmpty() ? node->path() : node->remotePath();
    if (ImageLoader *loader = ImageLoader::instance())
        loader->load(key, node->md5(), ImageLoader::SmallThumbnail);
    node->setIconRequested(true);
    node->setIconLoaded(false);
    // A persistent index follows its row when others move and becomes invalid when the row goes,
    // so a late picture finds the right node or none.
    m_pending.insert(key, index);
}

// The picture is looked up by md5, the waiting row by key. A key nobody waits for is ignored, and
// a row removed in the meantime gives a null node after its entry has been erased.
void treeModel::imageLoadingComplete(const QString &key, const QString &md5)
{
    ImageLoader *loader = ImageLoader::instance();
    if (!loader || !loader->isCached(md5, ImageLoader::SmallThumbnail))
        return;
    const QIcon icon = loader->icon(md5, ImageLoader::SmallThumbnail);
    // A picture that could not be read leaves the load pending.
    if (icon.isNull())
        return;
    const auto found = m_pending.find(key);
    if (found == m_pending.end())
        return;
    const QPersistentModelIndex index = found.value();
    m_pending.erase(found);
    treeItem *node = itemFromIndex(index);
    if (!node)
        return;
    node->setIcon(icon);
    node->setIconLoaded(true);
    node->setIconRequested(false);
    emit dataChanged(index, index);
}

// Checks each step up to the root: the parent must really hold the node at the row the node
// claims. A parent pointer alone would not do, as a node taken out may still carry one. Null gives
// false, the root itself true.
bool treeModel::isInTree(const treeItem *item) const
{
    for (const treeItem *node = item; node != m_root; node = node->parent()) {
        const treeItem *parentItem = node ? node->parent() : nullptr;
        if (!parentItem || parentItem->child(node->row()) != node)
            return false;
    }
    return true;
}

// Called between layoutAboutToBeChanged and layoutChanged once nodes have moved or been taken out.
// Each persistent index gets the present row of its node, or becomes invalid when the node has
// left the tree. The nodes behind the old indexes are read here, so those taken out must not be
// deleted before.
void treeModel::followPersistentIndexes()
{
    const QModelIndexList before = persistentIndexList();
    if (before.isEmpty())
        return;
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before) {
        treeItem *item = itemFromIndex(index);
        after.append(item && isInTree(item) ? createIndex(item->row(), index.column(), item) : QModelIndex());
    }
    changePersistentIndexList(before, after);
}
