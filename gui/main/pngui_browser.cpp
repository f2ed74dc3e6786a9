// The Restore page's remote browser: listings fetched on demand and merged into the tree,
// the crumb trail, navigation by clicks, search result sets and sharing.
//
//   init / getPath / getFile --GET--> got_xml --parse on a pool thread--> gotXmlForPath
//       first reply: the model chain and the first crumb
//       a folder's or a file's listing: added in slices by the model --> listingApplied
//           --> the folder shown with its crumb / modelRefreshed for the file
//
// A request that fails or cannot start is forgotten, so the user can ask again.
#include "pngui.h"
#include "ui_pngui.h"

#include "flowlayout.h"
#include "guilog.h"
#include "pbreadcrumb.h"
#include "pnmainwbutton.h"
#include "pnmodelfilterproxy.h"
#include "psharedfiledelegate.h"
#include "psharedfiledialog.h"
#include "searchbutton.h"
#include "searchresultparser.h"
#include "treeitem.h"
#include "treemodel.h"

#include "getpftptask.h"
#include "phttpconfig.h"

#include "dialogs.h"
#include "pnsettings.h"

#include "plog.h"

#include <QFutureWatcher>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalMapper>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtConcurrent>

namespace {

// The file table's columns of the proxy, and the tree model's sharing column behind the
// proxy's "Shared" column.
constexpr int kSharedTreeColumn = 9;
// Also the upper end of the fixed-width columns: createRemoteTree stretches column 0 and fixes
// columns 1 to 3.
constexpr int kSharedProxyColumn = 3;
constexpr int kSizeColumnWidth = 100;
constexpr int kModifiedColumnWidth = 150;
constexpr int kSharedColumnWidth = 140;
// Rows below the last visible one that get their share buttons ahead of a scroll.
constexpr int kEditorRowsAhead = 5;
// The recent-files folder is listed with these, the 100 most recently updated files.
const char kLatestMax[] = "100";

// True for a file's own row. Null, a folder and a revision give false, so none of them gets a
// share button.
bool isFileRow(const treeItem *item)
{
    return item && item->hasDetails() && !item->isRevision();
}

// Null gives false, so callers can pass the result of a lookup that found nothing.
bool isReloadedKind(const treeItem *item)
{
    return item && (item->kind() == treeItem::RecentFilesNode || item->kind() == treeItem::LinksNode);
}

// Calls back when the table's viewport is shown or resized: rows come into view.
class BrowserViewportWatch : public QObject
{
public:
    // The parent owns the filter. The callback runs before the viewport has handled the event
    // itself, so it should schedule work rather than measure rows.
    BrowserViewportWatch(QObject *parent, std::function<void()> changed) : QObject(parent), m_changed(std::move(changed))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            m_changed();
        // The event is passed on; returning true here would swallow it and the viewport would not
        // see its own resize.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_changed;
};

}

// A launcher set here replaces the real window. An empty one leaves the real window in use, as the
// callers test it before calling.
void pnGui::setLaunchersForTest(ItemLauncher shareDialog, ItemLauncher fileDetail)
{
    m_shareDialogLauncher = std::move(shareDialog);
    m_fileDetailLauncher = std::move(fileDetail);
}

// May come repeatedly: an existing tree is kept, and init refuses a second request while the first
// is on its way.
void pnGui::NetConnected()
{
    m_netConnected = true;
    if (!m_remoteTreeCreated)
        init();
}

void pnGui::init()
{
    PNSettings *settings = PNSettings::instance();
    if (!settings->isSetupCompleted()) {
        // init() runs each time the window is asked for; one connection is enough.
        connect(settings, &PNSettings::setupComplete, this, &pnGui::init, Qt::UniqueConnection);
        return;
    }
    const QString user = settings->uname();
    // The account's listing is asked for once at a time (the network may come back while
    // it is on the way).
    if (m_remoteTreeCreated || m_folderRequests.contains(user))
        return;
    // The invalid index stands for the root, as there is no tree yet to point into. The entry goes
    // in before requestListing, which takes it out if the request cannot start; in the other order
    // it would stay behind and block later attempts.
    m_folderRequests.insert(user, QPersistentModelIndex());
    requestListing(user);
    emit getXmlForPath(QStringLiteral("user"));
}

// Sends one request for a folder's or a file's listing. Callers first record the path in
// m_folderRequests or m_fileRequests, since the reply is matched by its path and gotXmlForPath
// learns from these maps what it is for.
void pnGui::requestListing(const QString &path)
{
    auto *task = new PFTP::GetPFTPTask(path, Pelto::PHttpConfig::networkAccessManager());
    const QString latest = QStringLiteral("%1/Pelto/Latest").arg(PNSettings::instance()->uname());
    // A prefix test in any letter case: for the user "u1", both "u1/pelto/latest" and a path below
    // it get the three query items.
    if (path.startsWith(latest, Qt::CaseInsensitive)) {
        task->setQueryItems({{QStringLiteral("web"), QStringLiteral("true")},
                             {QStringLiteral("sort"), QStringLiteral("updated")},
                             {QStringLiteral("max"), QLatin1String(kLatestMax)}});
    }
    task->setTransferTimeout(m_remoteRequestTimeoutMs);
    connect(task, &PFTP::PftpTask::completed, this, &pnGui::got_xml);
    if (!task->start()) {
        // Which map holds the path is not known here, so it is removed from both; removing an
        // absent key does nothing.
        m_folderRequests.remove(path);
        m_fileRequests.remove(path);
        showNetworkError(task->errorString());
        task->deleteLater();
    }
}

// A repeated request for a path still on its way is dropped. The index is stored as a persistent
// one because rows may come and go before the reply, and a plain index would then point to the
// wrong row.
void pnGui::getPath(const QString &path, const QModelIndex &index)
{
    if (m_folderRequests.contains(path))
        return;
    guiLog()->trace(QStringLiteral("Getting path %1"), path);
    m_folderRequests.insert(path, QPersistentModelIndex(index));
    requestListing(path);
    emit getXmlForPath(path);
}

// Works like getPath, but the separate map makes the reply end in modelRefreshed instead of a
// change of the folder shown.
void pnGui::getFile(const QString &path, const QModelIndex &index)
{
    if (m_fileRequests.contains(path))
        return;
    m_fileRequests.insert(path, QPersistentModelIndex(index));
    requestListing(path);
    emit getXmlForPath(path);
}

void pnGui::showNetworkError(const QString &errorText)
{
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Warning;
    box.title = productName();
    box.text = tr("Network error...");
    box.informativeText = errorText;
    // The service's message is shown as it came, never read as markup.
    box.textFormat = Qt::PlainText;
    box.minimumWidth = 800;
    Pelto::ControllerDialogs::current()->ask(box);
}

// Ends a request of requestListing. A failed transfer is handled here, an unreadable listing in
// the handler below; both forget the path so that getPath and getFile accept it again.
void pnGui::got_xml()
{
    auto *task = qobject_cast<PFTP::GetPFTPTask *>(sender());
    if (!task)
        return;
    task->deleteLater();
    const QString path = task->requestedPath();
    if (!task->isSuccess()) {
        m_folderRequests.remove(path);
        m_fileRequests.remove(path);
        showNetworkError(task->errorString());
        return;
    }
    // A large listing takes seconds to read; the window stays responsive meanwhile.
    const QByteArray bytes = task->result().toByteArray();
    // The handler has the window as its context, so it runs on the window's thread and the tree is
    // not touched from the pool. The window also owns the watcher, so a window that goes takes the
    // handler with it.
    auto *watcher = new QFutureWatcher<PNFolder>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        PNFolder folder = watcher->result();
        if (folder.hasError()) {
            m_folderRequests.remove(path);
            m_fileRequests.remove(path);
            showNetworkError(folder.errorString());
            return;
        }
        // The path asked for is set on the result because the request maps are keyed by it in
        // exactly this spelling.
        folder.setPath(path);
        gotXmlForPath(folder);
    });
    // The bytes are captured by value, so parsing does not depend on the task, which may be
    // deleted meanwhile. The reader lives and ends on the pool thread.
    watcher->setFuture(QtConcurrent::run([bytes] {
        QXmlStreamReader reader(bytes);
        return PNFolder(&reader);
    }));
}

// Builds the tree model from a top listing. The proxy, the selection model, the delegate and their
// connections are made once; a later tree just becomes the proxy's new source, while the model's
// own two connections are made anew for it.
void pnGui::createRemoteTree(const PNFolder &folder)
{
    auto *model = new treeModel(folder);
    installRemoteTree(model);
    connect(model, &treeModel::removedSearch, m_searchBox, &searchButton::searchRemoved);
    connect(model, &treeModel::listingApplied, this, &pnGui::remoteListingApplied);
    if (!m_proxy) {
        QTableView *table = m_ui->tableView;
        m_proxy = new pnModelFilterProxy(pnModelFilterProxy::FileTable);
        m_proxy->setSourceModel(model);
        // Fetched before setModel, which gives the table another selection model. Qt leaves the
        // deletion of the replaced one to the caller.
        QItemSelectionModel *previous = table->selectionModel();
        table->setModel(m_proxy);
        auto *selection = new QItemSelectionModel(m_proxy, this);
        table->setSelectionModel(selection);
        if (previous)
            previous->deleteLater();
        connect(selection, &QItemSelectionModel::selectionChanged, this, &pnGui::tableviewSelectionChanged);
        connect(table, &QAbstractItemView::doubleClicked, this, &pnGui::listDoubleclicked);
        connect(table, &QAbstractItemView::clicked, this, &pnGui::listClicked);
        auto *delegate = new PSharedFileDelegate(table, this);
        delegate->setParent(this);
        delegate->setModel(m_proxy);
        table->setItemDelegateForColumn(kSharedProxyColumn, delegate);
        connect(delegate, &PSharedFileDelegate::shareLinkClicked, this, &pnGui::shareLinkClicked);
        QHeaderView *header = table->horizontalHeader();
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= kSharedProxyColumn; ++column)
            header->setSectionResizeMode(column, QHeaderView::Fixed);
        table->resizeColumnToContents(0);
        table->setColumnWidth(1, kSizeColumnWidth);
        table->setColumnWidth(2, kModifiedColumnWidth);
        table->setColumnWidth(3, kSharedColumnWidth);

        // Share buttons are widgets: only the rows in view get theirs, so that a folder of
        // many files opens at once.
        m_shareEditorTimer = new QTimer(this);
        // With no delay and a single shot the timer fires when control returns to the event loop,
        // so a burst of inserted rows or scroll steps ends in one pass of openShareEditors.
        m_shareEditorTimer->setSingleShot(true);
        m_shareEditorTimer->setInterval(0);
        connect(m_shareEditorTimer, &QTimer::timeout, this, &pnGui::openShareEditors);
        table->viewport()->installEventFilter(new BrowserViewportWatch(this, [this] { scheduleShareEditors(); }));
        connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &pnGui::scheduleShareEditors);
        connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &pnGui::scheduleShareEditors);
        connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &pnGui::scheduleShareEditors);
    } else {
        m_proxy->setSourceModel(model);
    }
    addCrumb(PNSettings::instance()->uname(), true);
}

// Routes a parsed listing by what was asked for. Without a tree it becomes the tree; otherwise it
// fills the waiting file's row, or fills the waiting folder and shows it. A path nobody waits for
// is logged and dropped.
void pnGui::gotXmlForPath(const PNFolder &folder)
{
    const QString path = folder.path();
    if (!m_treeModel) {
        m_folderRequests.remove(path);
        createRemoteTree(folder);
        return;
    }
    if (m_fileRequests.contains(path)) {
        // Taking the entry out lets the same file be asked for again from here on, even when its
        // row has gone and the listing is dropped.
        const QPersistentModelIndex index = m_fileRequests.take(path);
        treeItem *file = treeModel::itemAt(index);
        if (!file) {
            guiLog()->debug(QStringLiteral("The file of %1 left the tree before its listing came"), path);
            return;
        }
        // Entered before applyListing, because listingApplied may come before that call returns.
        // Entered later, it would be missed and modelRefreshed would not follow.
        m_refreshWhenListed.insert(file, index);
        m_treeModel->applyListing(file, index, folder);
        return;
    }
    if (m_folderRequests.contains(path)) {
        const QPersistentModelIndex index = m_folderRequests.take(path);
        // Read from the tree itself: a tree handed in from outside has no table proxy yet.
        treeItem *node = treeModel::itemAt(index);
        if (!node) {
            guiLog()->debug(QStringLiteral("The folder of %1 left the tree before its listing came"), path);
            return;
        }
        // Before the listing is handed over: a small one is all in at once.
        m_showWhenListed.insert(node, index);
        m_treeModel->applyListing(node, index, folder);
        return;
    }
    guiLog()->error(QStringLiteral("Error in returned folderobject %1"), path);
}

// Completes gotXmlForPath once the model has added the whole listing. The maps are keyed by item
// address, which a new item may reuse after an old one is deleted, so the persistent index stored
// with it must still lead to the same item before anything is emitted or shown.
void pnGui::remoteListingApplied(const QModelIndex &index)
{
    treeItem *node = treeModel::itemAt(index);
    if (!node)
        return;
    // For a missing key take returns an invalid index, so a listing nobody waits for passes both
    // tests without effect.
    const QPersistentModelIndex refresh = m_refreshWhenListed.take(node);
    if (refresh.isValid() && treeModel::itemAt(refresh) == node)
        emit modelRefreshed(refresh);
    const QPersistentModelIndex show = m_showWhenListed.take(node);
    if (show.isValid() && treeModel::itemAt(show) == node) {
        addCrumb(node->name(), false);
        updateListModel(node, show);
    }
}

// The table shows the top level through an invalid root index, which is answered with the tree's
// root item. Null means that there is no proxy or no tree.
treeItem *pnGui::shownFolder() const
{
    if (!m_proxy)
        return nullptr;
    const QModelIndex root = m_ui->tableView->rootIndex();
    return root.isValid() ? m_proxy->itemForIndex(root) : (m_treeModel ? m_treeModel->rootItem() : nullptr);
}

// Column 0 is forced because the children of a row hang under its first column; another column
// would show an empty table. An invalid index stays invalid and shows the top level.
void pnGui::setShownFolder(const QModelIndex &proxyIndex)
{
    m_ui->tableView->setRootIndex(proxyIndex.sibling(proxyIndex.row(), 0));
    openShareEditors();
}

// Shows a folder and shortens the trail to fit it. It does not add a crumb: a caller that goes
// deeper adds its own. A null item stands for the root.
void pnGui::updateListModel(treeItem *item, const QModelIndex &index)
{
    if (!m_proxy)
        return;
    setShownFolder(m_proxy->mapFromSource(index));
    trimTrail(item ? item : m_treeModel->rootItem());
}

void pnGui::scheduleShareEditors()
{
    // There is no timer before the first tree. Starting one that already runs restarts it, so
    // repeated calls do not add up.
    if (m_shareEditorTimer)
        m_shareEditorTimer->start();
}

// Opens the share buttons still missing for files in view and a few rows below. Those opened
// earlier stay open, so scrolling back costs nothing.
void pnGui::openShareEditors()
{
    if (!m_proxy)
        return;
    QTableView *table = m_ui->tableView;
    // A hidden table has no rows in view; its viewport's Show event comes back here.
    if (!table->isVisible() || table->viewport()->height() <= 0)
        return;
    const QModelIndex root = table->rootIndex();
    const int rows = m_proxy->rowCount(root);
    if (rows == 0)
        return;
    // rowAt gives -1 where there is no row. At the top this becomes row 0; at the bottom it means
    // that the rows end above the edge, so the last row is taken. With 100 rows and row 19 at the
    // bottom, the loop runs to 24; with 22 rows it stops at 21.
    const int first = qMax(0, table->rowAt(0));
    int last = table->rowAt(table->viewport()->height() - 1);
    last = last < 0 ? rows - 1 : qMin(rows - 1, last + kEditorRowsAhead);
    for (int row = first; row <= last; ++row) {
        const QModelIndex cell = m_proxy->index(row, kSharedProxyColumn, root);
        if (isFileRow(m_proxy->itemForIndex(cell)) && !table->isPersistentEditorOpen(cell))
            table->openPersistentEditor(cell);
    }
}

void pnGui::reopenShareEditor(const QModelIndex &treeIndex)
{
    const QModelIndex cell = m_proxy ? m_proxy->mapFromSource(treeIndex) : QModelIndex();
    if (!cell.isValid()) {
        guiLog()->debug(QStringLiteral("Invalid index... cannot update"));
        return;
    }
    QTableView *table = m_ui->tableView;
    // Closing and reopening makes the delegate build the button anew from the file's present
    // state. A cell without an open editor is left alone; openShareEditors opens it when it comes
    // into view.
    if (table->isPersistentEditorOpen(cell)) {
        table->closePersistentEditor(cell);
        table->openPersistentEditor(cell);
    }
    m_treeModel->emitDataChanged(treeIndex);
}

// Waits for the event loop because a caller may still be using the item or changing the table. The
// persistent index follows the row meanwhile, and with the model as context the call is dropped if
// the model is deleted first.
void pnGui::invalidateLater(treeItem *item)
{
    if (!m_treeModel || !item)
        return;
    const QPersistentModelIndex index(m_treeModel->indexOf(item));
    treeModel *model = m_treeModel;
    QMetaObject::invokeMethod(
        model, [model, index] { model->invalidateRow(index); }, Qt::QueuedConnection);
}

// ---- The trail ----

void pnGui::addCrumb(const QString &name, bool first)
{
    auto *crumb = new PBreadCrumb(first, name, m_ui->breadCrumbView);
    m_ui->breadCrumbView->layout()->addWidget(crumb);
    // Mapped before the append, so the number is the crumb's own position: 0 for the first, 2 for
    // the third. Crumbs are removed from the end alone, which keeps the numbers right for
    // b_BreadCrumbClicked.
    m_crumbMapper->setMapping(crumb, m_crumbs.size());
    connect(crumb, &PBreadCrumb::linkClicked, m_crumbMapper, qOverload<>(&QSignalMapper::map));
    // The crumb that was last becomes a link back, and the new last one is bold as the place now
    // shown. removeLastCrumb reverses both.
    if (!m_crumbs.isEmpty()) {
        m_crumbs.last()->setLinked(true);
        m_crumbs.last()->setBold(false);
    }
    m_crumbs.append(crumb);
    crumb->setBold(true);
}

void pnGui::removeLastCrumb()
{
    if (m_crumbs.isEmpty())
        return;
    PBreadCrumb *crumb = m_crumbs.takeLast();
    m_ui->breadCrumbView->layout()->removeWidget(crumb);
    m_crumbMapper->removeMappings(crumb);
    // Hidden at once: deletion waits for the event loop, and the widget, already out of the
    // layout, would stay visible until then.
    crumb->hide();
    crumb->deleteLater();
    if (!m_crumbs.isEmpty()) {
        m_crumbs.last()->setLinked(false);
        m_crumbs.last()->setBold(true);
    }
}

// Cuts the trail to the length of the item's path. A search node is passed over;
// search_searchResultReady cuts its trail itself.
void pnGui::trimTrail(treeItem *item)
{
    if (!item || item->isSearchNode())
        return;
    bool fixed = false;
    // The item counts along with its ancestors, so a folder deep inside the Trash gets the
    // correction too. The range test depends on the order of the kinds in the enum.
    for (const treeItem *node = item; node; node = node->parent())
        fixed = fixed || (node->kind() >= treeItem::ArchiveNode && node->kind() <= treeItem::RecentFilesNode);
    // Archive, Trash, Links and Latest stand for two parts of the path with one crumb.
    const int excess = m_crumbs.size() - item->path().split(QLatin1Char('/')).size() + (fixed ? 1 : 0);
    // Four crumbs and the path "u1/docs" give 4 - 2 = 2, so two crumbs go. Two crumbs and a
    // three-part path at a fixed node give 2 - 3 + 1 = 0. A negative excess removes nothing, and
    // missing crumbs are not added here.
    for (int i = 0; i < excess; ++i)
        removeLastCrumb();
}

// Leaves a search set first if the trail ends in one. Then position 0 shows the root, and any
// other position climbs from the folder shown.
void pnGui::b_BreadCrumbClicked(int position)
{
    if (!m_proxy || m_crumbs.isEmpty())
        return;
    QTableView *table = m_ui->tableView;
    treeItem *shown = shownFolder();
    if (m_crumbs.last()->isSearch()) {
        const QModelIndex root = table->rootIndex();
        // The share buttons are closed while their rows still exist; once the search is removed,
        // their cells can no longer be reached by index.
        for (int row = 0; row < m_proxy->rowCount(root); ++row) {
            const QModelIndex cell = m_proxy->index(row, kSharedProxyColumn, root);
            if (table->isPersistentEditorOpen(cell))
                table->closePersistentEditor(cell);
        }
        if (shown && shown->isSearchNode())
            m_treeModel->setData(m_treeModel->indexOf(shown), QVariant(), treeModel::RemoveSearchRole);
        // The removal may have deleted this item, so the walk over its parents below must not
        // start from it.
        shown = nullptr;
        removeLastCrumb();
    }
    if (position == 0) {
        // Leaving the recent files or the links: they are fetched anew next time.
        for (treeItem *node = shown; node; node = node->parent()) {
            if (isReloadedKind(node))
                invalidateLater(node);
        }
        // The current cell may be the very row through which such a folder was entered, so it is
        // checked as well as the folders above the one shown.
        if (treeItem *current = m_proxy->itemForIndex(table->currentIndex()); isReloadedKind(current))
            invalidateLater(current);
        updateListModel(m_treeModel->rootItem(), QModelIndex());
        return;
    }
    treeItem *folder = shownFolder();
    // Climbs one parent for each crumb behind the clicked one: with four crumbs and position 1, up
    // starts at 4 - 1 - 1 = 2. An item without a parent ends the climb early.
    for (int up = m_crumbs.size() - position - 1; up > 0 && folder && folder->parent(); --up)
        folder = folder->parent();
    if (folder)
        updateListModel(folder, folder == m_treeModel->rootItem() ? QModelIndex() : m_treeModel->indexOf(folder));
}

// ---- Clicks in the table ----

void pnGui::listClicked(const QModelIndex &index)
{
    if (index.isValid() && index.column() == kSharedProxyColumn)
        shareLinkClicked(index.row());
}

// Opens a row by its kind: the up row leaves the folder, a file gets its detail window, a folder
// already filled or a search set is shown at once, and any other folder is fetched first. The
// context menu uses it for top-level rows too.
void pnGui::listDoubleclicked(const QModelIndex &index)
{
    if (!index.isValid() || !m_proxy)
        return;
    QTableView *table = m_ui->tableView;
    table->clearSelection();
    treeItem *item = m_proxy->itemForIndex(index);
    if (!item)
        return;
    if (isFileRow(item) && index.column() == kSharedProxyColumn) {
        guiLog()->debug(QStringLiteral("doubleclicking on a share link should not open a download gui"));
        return;
    }
    const QModelIndex treeIndex = m_treeModel->indexOf(item);
    if (item->isUp()) {
        treeItem *left = item->parent();
        // The up row is a child of the folder being left, so the folder to show is one level above
        // its parent. For a folder at the top level this gives an invalid index, which shows the
        // root.
        const QModelIndex up = left ? m_proxy->mapFromSource(m_treeModel->indexOf(left)).parent() : QModelIndex();
        setShownFolder(up);
        removeLastCrumb();
        if (isReloadedKind(left))
            invalidateLater(left);
        return;
    }
    if (item->hasDetails()) {
        // A revision has details as well, but a double click on it does nothing.
        if (!item->isRevision()) {
            if (m_fileDetailLauncher)
                m_fileDetailLauncher(treeIndex, item);
            else
                launchFileDetailWindow(treeIndex, item);
        }
        return;
    }
    if (item->isPopulated() || item->isSearchNode()) {
        setShownFolder(m_proxy->mapFromSource(treeIndex));
        addCrumb(item->name(), false);
        if (item->isSearchNode())
            m_crumbs.last()->markSearch();
        return;
    }
    // Its listing is still being added: it shows once all of it is in.
    if (m_treeModel->isApplyingListing(item))
        return;
    // No crumb yet: remoteListingApplied adds it with the listing, so a failed request leaves
    // trail and table as they were.
    getPath(item->path(), treeIndex);
}

void pnGui::doubleclicked(const QModelIndex &index)
{
    if (!m_proxy)
        return;
    m_ui->tableView->clearSelection();
    treeItem *item = m_proxy->itemForIndex(index);
    if (!item) {
        guiLog()->debug(QStringLiteral("wizard :: proxymodel->getItem == 0.. probably a deleted search which is ok"));
        return;
    }
    // A filled folder is shown directly; another one is shown by remoteListingApplied after its
    // listing is in. The up row has no listing of its own to fetch.
    if (item->isPopulated())
        updateListModel(item, m_treeModel->indexOf(item));
    else if (!item->isUp())
        getPath(item->path(), m_treeModel->indexOf(item));
}

// ---- Search result sets ----

void pnGui::search_searchResultReady(const QList<PNFile *> &results, bool, const QString &term)
{
    if (!m_treeModel) {
        guiLog()->error(QStringLiteral("Search results for %1 before the remote tree exists"), term);
        // The results belong to this slot until the model gets them, so leaving early has to
        // delete them.
        qDeleteAll(results);
        return;
    }
    // A search still on screen is removed before the new one is added, so the removal cannot shift
    // the row that addSearch returns.
    if (treeItem *shown = shownFolder(); shown && shown->isSearchNode())
        m_treeModel->setData(m_treeModel->indexOf(shown), QVariant(), treeModel::RemoveSearchRole);
    const int row = m_treeModel->addSearch(results, term);
    const QModelIndex index = m_treeModel->index(row, 0);
    treeItem *node = treeModel::itemAt(index);
    if (!node) {
        qDebug() << "Missing tree in searchResultReady..." << row << m_treeModel->rootItem()->childCount();
        return;
    }
    // Unique, so that a node already connected does not start two requests for one signal.
    connect(node, &treeItem::searchMorePlease, this, &pnGui::search_extraSearchRequested, Qt::UniqueConnection);
    // Results hang directly under the root, so the trail is cut to its first crumb whatever folder
    // was shown.
    while (m_crumbs.size() > 1)
        removeLastCrumb();
    addCrumb(node->name(), false);
    m_crumbs.last()->markSearch();
    updateListModel(node, index);
    m_treeModel->emitDataChanged(index);
    if (m_ui->stackedWidget->currentIndex() != RestorePage && m_pageButtons.size() > RestorePage)
        m_pageButtons.at(RestorePage)->forceClickEvent();
}

// Fetches the next page of a search set when its node asks for more. m_lazySearches holds the
// terms on their way, so one term has a single request out at a time.
void pnGui::search_extraSearchRequested()
{
    QObject *from = sender();
    if (!from) {
        searchResultParser::searchLog()->error(QStringLiteral("Could not find itemf for 'load more' search"));
        return;
    }
    auto *node = qobject_cast<treeItem *>(from);
    if (!node || !node->isSearchNode()) {
        searchResultParser::searchLog()->error(QStringLiteral("Lazy search triggered for non searchresult %1 %2"),
                                               node ? node->path() : QString(), node ? node->name() : QString());
        return;
    }
    const QString term = node->searchTerm();
    if (m_lazySearches.contains(term))
        return;
    // The request was queued: a page that arrived since may have ended the set or filled
    // the rows this request was for.
    if (node->isSearchExhausted() || node->childCount() % treeModel::kSearchPageSize != 0)
        return;
    searchResultParser::searchLog()->trace(QStringLiteral("Lazy load triggered for %1"), term);
    m_lazySearches.insert(term, node->path());
    auto *parser = new searchResultParser;
    // The page starts behind the rows already held: with 200 rows in the set, the request begins
    // at 200.
    parser->setFirst(node->childCount());
    parser->setMax(searchResultParser::kDefaultMax);
    parser->setTerm(term);
    parser->setNode(node);
    parser->setRequestTimeoutMs(m_remoteRequestTimeoutMs);
    connect(parser, &searchResultParser::completedSearch, this, &pnGui::search_extraSearchResultReady);
    // A page still on its way when the window goes has nobody to delete its parser (and end
    // its thread) but this.
    connect(this, &QObject::destroyed, parser, &QObject::deleteLater);
    // Started last: the parser runs on its own thread and could finish before a connection made
    // afterwards, and its result would be lost.
    searchResultParser::startOnOwnThread(parser);
}

// Owns the results it is given: they go to the model or are deleted on each early return.
void pnGui::search_extraSearchResultReady(const QList<PNFile *> &results, bool success, const QString &text)
{
    auto *parser = qobject_cast<searchResultParser *>(sender());
    if (!parser) {
        qDeleteAll(results);
        return;
    }
    treeItem *node = parser->node();
    const QString term = parser->term();
    // The parser ends its thread when it goes. It is deleted on that thread, which may be at
    // once: nothing of it is read after this.
    parser->deleteLater();
    if (!m_lazySearches.contains(term)) {
        searchResultParser::searchLog()->error(QStringLiteral("Could not locate lazy search request on return..."));
        qDeleteAll(results);
        return;
    }
    // Released before the outcome is looked at, so a failed page can be asked for again.
    m_lazySearches.remove(term);
    if (!success || !node || !m_treeModel) {
        // Nothing is appended, so the set asks for this page again when it is drawn.
        if (!success)
            searchResultParser::searchLog()->error(QStringLiteral("Lazy search for %1 failed: %2"), term, text);
        qDeleteAll(results);
        return;
    }
    m_treeModel->appendSearchResults(results, term, node);
    // Shown again only where the user still looks at it.
    if (shownFolder() == node) {
        updateListModel(node, m_treeModel->indexOf(node));
        // The node's name is read again because the added rows may have changed it.
        if (!m_crumbs.isEmpty() && m_crumbs.last()->isSearch())
            m_crumbs.last()->setSearchText(node->name());
    }
}

// ---- Sharing ----

void pnGui::launchShareDialog(const QModelIndex &index, treeItem *item)
{
    if (m_shareDialogLauncher)
        m_shareDialogLauncher(index, item);
    else
        shareDialogWindowLaunchRequested(index, item);
}

// Remembers the file that the next getShareRequestPrepare acts on. A null item clears both fields,
// after which that method refuses to send anything.
void pnGui::setShareTarget(treeItem *item, const QModelIndex &sharedCell)
{
    m_shareItem = item;
    m_shareIndex = item ? QPersistentModelIndex(sharedCell) : QPersistentModelIndex();
}

// Asks the service to switch a file's sharing on or off. The path has to be in m_pendingShares
// beforehand, or gotShareInformation drops the reply.
void pnGui::requestShareChange(const QString &path, bool enable)
{
    auto *task = new PFTP::GetPFTPTask(path, Pelto::PHttpConfig::networkAccessManager());
    task->setQueryItems({{QStringLiteral("mode"), enable ? QStringLiteral("enableShare") : QStringLiteral("disableShare")}});
    task->setTransferTimeout(m_remoteRequestTimeoutMs);
    connect(task, &PFTP::PftpTask::completed, this, &pnGui::got_share_xml);
    if (!task->start()) {
        m_pendingShares.remove(path);
        showNetworkError(task->errorString());
        task->deleteLater();
    }
}

void pnGui::got_share_xml()
{
    auto *task = qobject_cast<PFTP::GetPFTPTask *>(sender());
    if (!task)
        return;
    task->deleteLater();
    const QString path = task->requestedPath();
    if (!task->isSuccess()) {
        m_pendingShares.remove(path);
        // The cast gives null when the dialog has been closed or is of another type; then the
        // error box alone reports the failure.
        if (auto *dialog = qobject_cast<PSharedFileDialog *>(m_shareDialog.data()))
            dialog->gotShareInformation(path, QString(), false, true);
        showNetworkError(task->errorString());
        return;
    }
    QXmlStreamReader reader(task->result().toByteArray());
    // Moves the reader to the opening "file" tag, because PNFile reads on from the reader's
    // position.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("file"))
            break;
    }
    PNFile file(&reader);
    gotShareInformation(path, file.publicURI(), file.hasPublicURI(), false);
}

// Brings the row, its button and an open dialog in line with the answer. The reply is matched by
// path, and one without a pending entry changes nothing.
void pnGui::gotShareInformation(const QString &path, const QString &publicId, bool shared, bool failed)
{
    auto *dialog = qobject_cast<PSharedFileDialog *>(m_shareDialog.data());
    if (!m_pendingShares.contains(path)) {
        guiLog()->error(QStringLiteral("erroror %1"), path);
        return;
    }
    if (failed) {
        if (dialog)
            dialog->gotShareInformation(path, publicId, shared, failed);
        return;
    }
    const QPersistentModelIndex index = m_pendingShares.take(path).second;
    // The row may have left the tree meanwhile (a listing reloaded, a search removed).
    if (treeItem *item = treeModel::itemAt(index)) {
        item->setShared(shared);
        // The link is cleared along with the flag, so an unshared file keeps no old address.
        item->setPublicUri(shared ? publicId : QString());
        if (!shared)
            m_treeModel->removeNonLink(index, item);
    }
    // Tested after removeNonLink, which may have taken the row out; the persistent index is then
    // invalid and there is no button to rebuild.
    if (index.isValid())
        reopenShareEditor(index);
    else
        guiLog()->debug(QStringLiteral("Invalid index... cannot update"));
    if (dialog)
        dialog->gotShareInformation(path, publicId, shared, failed);
}

// Acts as a toggle: a shared file is unshared without a question, while an unshared one gets the
// share dialog first.
void pnGui::shareLinkClicked(int row)
{
    if (!m_proxy)
        return;
    treeItem *file = m_proxy->itemForIndex(m_proxy->index(row, 0, m_ui->tableView->rootIndex()));
    if (!isFileRow(file))
        return;
    const QString path = file->path();
    // The index is taken in the sharing column because reopenShareEditor maps it to the button's
    // cell. An index of column 0 would lead to a cell without an editor, and the button would keep
    // its old state.
    m_pendingShares.insert(path, qMakePair(file, QPersistentModelIndex(m_treeModel->indexOf(file, kSharedTreeColumn))));
    if (file->isShared())
        requestShareChange(path, false);
    else
        launchShareDialog(m_treeModel->indexOf(file), file);
}

void pnGui::menuRequestShare()
{
    if (!m_proxy)
        return;
    const QModelIndex current = m_ui->tableView->currentIndex();
    treeItem *item = m_proxy->itemForIndex(current);
    if (!item) {
        guiLog()->error(QStringLiteral("menuRequestShare invalid item"));
        return;
    }
    if (!isFileRow(item))
        return;
    if (item->isShared()) {
        // getShareRequestPrepare takes its file from the share target, so this has to be set
        // before the call.
        setShareTarget(item, m_treeModel->indexOf(item, kSharedTreeColumn));
        getShareRequestPrepare(item->path(), false);
    } else {
        launchShareDialog(m_treeModel->indexOf(item), item);
    }
}

// The path has to be the target's own: the pending entry is stored under the target's path and the
// reply is looked up under the one requested.
void pnGui::getShareRequestPrepare(const QString &path, bool share)
{
    treeItem *target = treeModel::itemAt(m_shareIndex);
    if (!m_shareItem || !target) {
        guiLog()->error(QStringLiteral("Attempting to prepare for sharing, but no item..."));
        return;
    }
    m_pendingShares.insert(target->path(), qMakePair(target, m_shareIndex));
    requestShareChange(path, share);
}

void pnGui::shareDialogWindowLaunchRequestedByFiledetailDialog(const QModelIndex &index, treeItem *item)
{
    // Sharing belongs to the file, so a revision is replaced by its parent.
    if (item && item->isRevision())
        item = item->parent();
    if (!item || !m_treeModel)
        return;
    // An entry already pending is kept, with the index it was stored with.
    if (!m_pendingShares.contains(item->path()))
        m_pendingShares.insert(item->path(),
                               qMakePair(item, QPersistentModelIndex(m_treeModel->indexOf(item, kSharedTreeColumn))));
    launchShareDialog(index, item);
}

void pnGui::stopSharingRequested(const QModelIndex &, treeItem *item)
{
    if (item && item->isRevision())
        item = item->parent();
    if (!item || !m_treeModel)
        return;
    const QString path = item->path();
    // A change still on its way blocks another one for the same file, so two replies cannot
    // compete for one entry.
    if (m_pendingShares.contains(path)) {
        guiLog()->warn(QStringLiteral("double sharing request from filedetaildialog"));
        return;
    }
    m_pendingShares.insert(path, qMakePair(item, QPersistentModelIndex(m_treeModel->indexOf(item, kSharedTreeColumn))));
    requestShareChange(path, false);
}
