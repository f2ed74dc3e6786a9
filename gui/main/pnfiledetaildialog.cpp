/*
 * Drives an overlay panel for one remote file: it fills in the name, folder, thumbnail and
 * revision table, and turns clicks into signals for the opener. Control goes through showFile,
 * first from the constructor and later from moveTo when the user steps to a neighbouring image.
 * What showFile cannot fill at once arrives later, a thumbnail through gotWMImage and revisions
 * through modelRefreshed. Both check the answer against the file at m_currentIndex, so a late
 * answer for a file already left changes nothing on screen. The close, download and share slots
 * all end the panel through closeByUser.
 */
#include "pnfiledetaildialog.h"
#include "ui_pnfiledetaildialog.h"

#include "imageloader.h"
#include "mimetypes.h"
#include "pfullscreenimageviewer.h"
#include "pnfiledetailitemdelegate.h"
#include "pnmodelfilterproxy.h"
#include "treeitem.h"
#include "treemodel.h"

#include "plog.h"

#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

#include <iterator>

namespace {

plog::Logger *detailDialogLog()
{
    // Looked up on the first call and kept for the life of the process.
    static plog::Logger *const log = plog::logger("FILEDETAILDIALOG");
    return log;
}

// The area of the panel inside the backdrop that covers the main window; a file without a
// preview needs less height.
constexpr int kDetailPanelWidth = 600;
constexpr int kDetailPanelHeight = 610;
constexpr int kDetailPanelHeightWithoutPreview = 300;
const QSize kThumbnailSize(560, 315);
constexpr int kMimeIconSize = 128;
constexpr int kRevisionTableKind = 3;
// Widths of columns 0 to 3 in that order; they add up to 550, which leaves room within the panel's
// width of 600.
constexpr int kColumnWidths[] = {130, 85, 135, 200};

// The revision buttons read as links.
const QString kRevisionTableStyle = QStringLiteral(
    "QPushButton{\tborder:0px;\tbackground-color: rgba(255, 255, 255, 0);\ttext-align:left;\tcolor: rgb(15, 24, 255);"
    "    text-decoration:underline;}QPushButton::hover {\tcolor: rgb(97, 143, 255);}");

const QString kArchivePrefix = QStringLiteral("/Pelto/Archive");
constexpr int kPeltoPrefixLength = 6; // "/Pelto"

ImageLoader *detailImageLoader()
{
    return ImageLoader::ensureInstance();
}

}

pnFileDetailDialog::pnFileDetailDialog(treeModel *model, const QModelIndex &index, treeItem *node, const QSize &size,
                                       QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::pnFileDetailDialog>())
    , m_model(model)
    , m_currentNode(node ? node : treeModel::itemFromIndex(index))
    , m_size(size)
{
    // setupUi also connects the on_<object>_<signal> slots by name, so an extra connect from a
    // button to one of them would run the slot twice per click.
    ui->setupUi(this);
    ui->loadingLabel->hide();
    ui->nextButton->setText(tr("Next image"));
    ui->prevButton->setText(tr("Previous image"));
    ui->tableView->setStyleSheet(kRevisionTableStyle);
    setPanelMargins(kDetailPanelHeight);

    // Made without a parent, which is why the destructor has to release it.
    m_proxy = new pnModelFilterProxy(kRevisionTableKind);
    m_proxy->setSourceModel(model);
    ui->tableView->setModel(m_proxy);
    m_delegate = new pnFileDetailItemDelegate(ui->tableView, this);
    m_delegate->setModel(m_proxy);
    connect(m_delegate, &pnFileDetailItemDelegate::buttonClicked, this, &pnFileDetailDialog::downloadClicked);
    connect(m_delegate, &pnFileDetailItemDelegate::shareClicked, this, &pnFileDetailDialog::shareClicked);
    ui->tableView->setItemDelegate(m_delegate);

    if (m_currentNode && !m_currentNode->revisionsLoaded()) {
        ui->tableView->hide();
        ui->loadingRevisionLabel->show();
    }
    showFile(index);

    // The header has sections only once the table has a model with columns, so the widths are set
    // after setModel.
    QHeaderView *header = ui->tableView->horizontalHeader();
    for (int column = 0; column < int(std::size(kColumnWidths)); ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, kColumnWidths[column]);
    }

    // Decided once, from the file the panel opens with. Stepping leads from an image to images
    // only, so the layout chosen here fits until the panel closes.
    m_isImage = m_currentNode && m_currentNode->isImage();
    // showFile has already started the dots beside the image for a thumbnail that is not cached.
    // On opening, the image label itself is still empty, so start_initial_animation moves the dots
    // there.
    if (m_isImage) {
        if (!detailImageLoader()->isCached(m_currentNode->md5(), ImageLoader::LargeThumbnail))
            start_initial_animation();
        createImageActions();
        connect(ui->iconLabel, &PLabelButton::doubleClicked, this, &pnFileDetailDialog::doubleClickedImage);
        ui->iconLabel->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(ui->iconLabel, &QWidget::customContextMenuRequested, this, &pnFileDetailDialog::contextMenuRequested);
    } else {
        ui->iconLabel->hide();
        ui->horizontalWidget->hide();
        setPanelMargins(kDetailPanelHeightWithoutPreview);
    }
}

pnFileDetailDialog::~pnFileDetailDialog()
{
    if (m_viewer)
        m_viewer->deleteLater();
    // The table lets go of it with the dialog's children.
    m_proxy->deleteLater();
}

PFullScreenImageViewer *pnFileDetailDialog::fullScreenViewer() const
{
    return m_viewer;
}

// Centres a panel of that height by margins around the layout. For a main window of 1000 x 800 and
// a height of 610, the sides get (1000 - 600) / 2 = 200 and top and bottom (800 - 610) / 2 = 95;
// with a height of 300 the latter become 250.
void pnFileDetailDialog::setPanelMargins(int panelHeight)
{
    // A main window smaller than the panel gets no margins rather than a panel cut off.
    const int side = qMax(0, qRound((m_size.width() - kDetailPanelWidth) / 2.0));
    const int top = qMax(0, qRound((m_size.height() - panelHeight) / 2.0));
    ui->verticalLayout_3->setContentsMargins(side, top, side, top);
    resize(m_size);
}

// The actions are added to the dialog so that their shortcuts work while no menu is open; the
// context menu shows the same objects in an order of its own. Called for images only, so a panel
// for another file has none of these shortcuts.
void pnFileDetailDialog::createImageActions()
{
    auto *fullScreen = new QAction(tr("Toggle Full Screen"), this);
    fullScreen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(fullScreen, &QAction::triggered, this, &pnFileDetailDialog::doubleClickedImage);
    auto *next = new QAction(tr("Next image"), this);
    next->setShortcut(QKeySequence(Qt::Key_Right));
    connect(next, &QAction::triggered, this, &pnFileDetailDialog::on_nextButton_clicked);
    auto *previous = new QAction(tr("Previous image"), this);
    previous->setShortcut(QKeySequence(Qt::Key_Left));
    connect(previous, &QAction::triggered, this, &pnFileDetailDialog::on_prevButton_clicked);
    auto *close = new QAction(tr("Close"), this);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QAction::triggered, this, &pnFileDetailDialog::on_pushButton_clicked);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    auto *secondSeparator = new QAction(this);
    secondSeparator->setSeparator(true);
    addActions({fullScreen, next, previous, close, separator, secondSeparator});
    m_contextActions = {next, previous, separator, fullScreen, secondSeparator, close};
}

// Code that runs after showFile, such as a click or an answer of the loader, asks here and does
// not read m_currentNode, which may point to a deleted node by then.
treeItem *pnFileDetailDialog::currentNode() const
{
    // The persistent index is invalid once the node left the tree; the pointer is then stale.
    return m_currentIndex.isValid() ? treeModel::itemFromIndex(m_currentIndex) : nullptr;
}

// The name under which a file is asked for, both at the image loader and in loadRevisions.
// gotWMImage compares it with the key that comes back, so requests and comparisons must all build
// it here.
QString pnFileDetailDialog::keyOf(const treeItem *node)
{
    const QString remote = node->remotePath();
    return remote.isEmpty() ? node->path() : remote;
}

// "/user/Pelto/Archive/docs/a.txt" loses its first slash and the file name, giving
// "user/Pelto/Archive/docs"; cutting the user leaves "/Pelto/Archive/docs", and dropping six
// characters gives "/Archive/docs". A file directly below the user, such as "/user/a.txt", leaves
// no slash to cut at and yields "/", as does an empty path.
QString pnFileDetailDialog::folderText(const QString &path)
{
    QString folder = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    folder.truncate(qMax(0, folder.lastIndexOf(QLatin1Char('/'))));
    const int user = folder.indexOf(QLatin1Char('/'));
    folder = user < 0 ? QStringLiteral("/") : folder.mid(user);
    if (folder.startsWith(kArchivePrefix, Qt::CaseInsensitive))
        folder.remove(0, kPeltoPrefixLength);
    return folder;
}

QString pnFileDetailDialog::mimeIconPath(const QString &mime)
{
    return MimeTypes::iconPath(mime, kMimeIconSize);
}

void pnFileDetailDialog::setPathText(const QString &text)
{
    ui->filepathValue->setText(text);
}

// Fills the panel for the file at this index. An index without a node leaves everything as it was.
// The current index must be set before the revisions are dealt with, since modelRefreshed compares
// against it.
void pnFileDetailDialog::showFile(const QModelIndex &index)
{
    treeItem *node = treeModel::itemFromIndex(index);
    if (!node) {
        detailDialogLog()->error("No file to show");
        return;
    }
    m_currentNode = node;
    ui->filenameLabel->setText(node->data(0).toString());
    const QString mime = node->mime();
    const QString md5 = node->md5();
    setPathText(folderText(node->path()));
    // Column 0, whatever column the caller's index was in, because the revisions are looked up as
    // children of this index in modelRefreshed and downloadClicked.
    m_currentIndex = index.sibling(index.row(), 0);

    if (node->isImage()) {
        if (detailImageLoader()->isCached(md5, ImageLoader::LargeThumbnail)) {
            showThumbnail(md5);
        } else {
            // Unique: every image shown connects again, and a second connection would count
            // each error twice.
            connect(detailImageLoader(), &ImageLoader::gotImage, this, &pnFileDetailDialog::gotWMImage, Qt::UniqueConnection);
            connect(detailImageLoader(), &ImageLoader::errorLoadingImage, this, &pnFileDetailDialog::errorLoadingImage,
                    Qt::UniqueConnection);
            start_animation();
            // Asked for last, when the connections and the dots are in place, so that even an
            // answer given during this call would reach gotWMImage and end the dots.
            detailImageLoader()->load(keyOf(node), md5, ImageLoader::LargeThumbnail);
        }
    } else {
        ui->iconLabel->setPixmap(QPixmap(mimeIconPath(mime)));
    }

    if (node->revisionsLoaded()) {
        modelRefreshed(m_currentIndex);
        return;
    }
    // Another file's revisions must not stay in the table while this one's are asked for.
    ui->tableView->hide();
    ui->loadingRevisionLabel->show();
    // The first showFile runs inside the constructor, before the opener can have connected to
    // loadRevisions, so the signal waits for the event loop. The timer is dropped with the dialog,
    // and the persistent index tells whether the file left the tree in the meantime.
    const QString key = keyOf(node);
    const QPersistentModelIndex file = m_currentIndex;
    QTimer::singleShot(0, this, [this, key, file] {
        if (file.isValid())
            emit loadRevisions(key, file);
    });
}

// Expects the thumbnail to be in the cache; both callers check isCached first.
void pnFileDetailDialog::showThumbnail(const QString &md5)
{
    ui->iconLabel->setPixmap(detailImageLoader()->icon(md5, ImageLoader::LargeThumbnail).pixmap(kThumbnailSize));
}

void pnFileDetailDialog::modelRefreshed(const QModelIndex &index)
{
    // The opener tells of every listing it applies; only the file shown changes the table.
    treeItem *node = treeModel::itemFromIndex(index);
    if (!node || node != currentNode())
        return;
    // The file's own row becomes the root of the table, so its children, the revisions, are the
    // rows shown.
    const QModelIndex root = m_proxy->mapFromSource(index.sibling(index.row(), 0));
    ui->tableView->setRootIndex(root);
    ui->loadingRevisionLabel->hide();
    ui->tableView->show();
    // The buttons are persistent editors: they stay visible in every revision row without an edit
    // being started, but have to be opened again for each file shown.
    for (int row = 0; row < node->childCount(); ++row)
        ui->tableView->openPersistentEditor(m_proxy->index(row, pnFileDetailItemDelegate::kButtonColumn, root));
}

// deleteLater leaves the object alive until control is back in the event loop, which
// downloadClicked relies on to emit after closing. For the same reason a receiver of closedByUser
// must not delete the dialog directly.
void pnFileDetailDialog::closeByUser()
{
    hide();
    emit closedByUser();
    deleteLater();
}

// The row is used as a child row of the shown file in the source model, with no mapping through
// the proxy. An index that no longer resolves leaves the dialog open and emits nothing.
void pnFileDetailDialog::downloadClicked(int row)
{
    if (!m_currentIndex.isValid())
        return;
    const QModelIndex revision = m_model->index(row, 0, m_currentIndex);
    if (!revision.isValid())
        return;
    // The opener hears closedByUser before startDownloading, whereas shareClicked sends its
    // request first and closes afterwards.
    closeByUser();
    emit startDownloading(revision);
}

// The row is ignored because sharing concerns the file as a whole, not one revision.
void pnFileDetailDialog::shareClicked(int)
{
    treeItem *node = currentNode();
    if (!node)
        return;
    const QModelIndex file = m_currentIndex;
    if (node->isShared())
        emit stopSharing(file, node);
    else
        emit startSharing(file, node);
    closeByUser();
}

void pnFileDetailDialog::on_pushButton_clicked()
{
    closeByUser();
}

// Walks the siblings one row at a time in the given direction and returns the first image. With
// rows "..", image, text, image, going forward from row 3 reaches 4, wraps to 1 and returns it.
// Without another image the walk comes back to the start row and returns the start, which callers
// take as "nowhere to go".
QModelIndex pnFileDetailDialog::stepToImage(const QModelIndex &start, int direction) const
{
    const treeItem *node = treeModel::itemFromIndex(start);
    const treeItem *parent = node ? node->parent() : nullptr;
    if (!parent)
        return start;
    const int count = parent->childCount();
    // Coming round past the end starts after the ".." entry that leads up.
    const int first = count > 0 && parent->child(0)->isUp() ? 1 : 0;
    int row = start.row();
    // The bound ends the walk even if it begins on the ".." entry, which the forward wrap skips
    // and so would never meet again.
    for (int steps = 0; steps < count; ++steps) {
        row += direction;
        if (row >= count)
            row = first;
        else if (row < 0)
            row = count - 1;
        if (row == start.row())
            return start;
        const treeItem *candidate = parent->child(row);
        if (candidate && candidate->isImage())
            return m_model->indexOf(candidate);
    }
    return start;
}

QModelIndex pnFileDetailDialog::nextImageIndex(const QModelIndex &start) const
{
    return stepToImage(start, 1);
}

QModelIndex pnFileDetailDialog::previousImageIndex(const QModelIndex &start) const
{
    return stepToImage(start, -1);
}

void pnFileDetailDialog::on_nextButton_clicked()
{
    moveTo(nextImageIndex(m_currentIndex), &pnFileDetailDialog::isNextLoaded);
}

void pnFileDetailDialog::on_prevButton_clicked()
{
    moveTo(previousImageIndex(m_currentIndex), &pnFileDetailDialog::isPreviousLoaded);
}

// Shared by both directions; prefetchAhead is the slot that looks further along the same way.
void pnFileDetailDialog::moveTo(const QModelIndex &index, void (pnFileDetailDialog::*prefetchAhead)())
{
    // Each step gives thumbnails a fresh allowance of errors.
    m_imageErrors = 0;
    treeItem *node = treeModel::itemFromIndex(index);
    if (!node)
        return;
    detailDialogLog()->debug(QStringLiteral("%1 %2"), node->path(), node->isSearchResult());
    // A search node loads its further results when the last ones are drawn.
    if (node->isSearchResult())
        m_model->data(index, Qt::DecorationRole);
    showFile(index);
    // Queued so that it runs after showFile has made the new image current; the neighbour is then
    // counted from there.
    QMetaObject::invokeMethod(this, prefetchAhead, Qt::QueuedConnection);
}

// Loads a neighbour into the cache so that stepping to it can show it without waiting. The index
// equals the current one when the folder has no other image, and then there is nothing to fetch.
// The loader's answer carries the neighbour's key, so gotWMImage ignores it.
void pnFileDetailDialog::prefetch(const QModelIndex &index)
{
    if (!index.isValid() || m_currentIndex == index)
        return;
    const treeItem *node = treeModel::itemFromIndex(index);
    if (!detailImageLoader()->isCached(node->md5(), ImageLoader::LargeThumbnail))
        detailImageLoader()->load(keyOf(node), node->md5(), ImageLoader::LargeThumbnail);
}

void pnFileDetailDialog::isNextLoaded()
{
    prefetch(nextImageIndex(m_currentIndex));
}

void pnFileDetailDialog::isPreviousLoaded()
{
    prefetch(previousImageIndex(m_currentIndex));
}

// The loader reports every image it gets, including prefetched ones, so only the key of the file
// shown is acted on. Once that image is there, both neighbours are fetched ahead.
void pnFileDetailDialog::gotWMImage(const QString &key, const QString &md5)
{
    const treeItem *node = currentNode();
    if (!node || key != keyOf(node) || !detailImageLoader()->isCached(md5, ImageLoader::LargeThumbnail))
        return;
    // Both timers end before the thumbnail goes in, because a further step of the initial
    // animation would write dots into the same label.
    stop_animation();
    stop_initial_animation();
    showThumbnail(md5);
    QMetaObject::invokeMethod(this, &pnFileDetailDialog::isNextLoaded, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &pnFileDetailDialog::isPreviousLoaded, Qt::QueuedConnection);
}

// With a limit of five, errors one to four each ask again and the fifth gives up. The count is
// shared by all keys, prefetched neighbours included, and returns to zero in moveTo.
void pnFileDetailDialog::errorLoadingImage(const QString &key, const QString &md5, const QString &error)
{
    ++m_imageErrors;
    if (m_imageErrors >= kMaxImageErrors) {
        detailDialogLog()->error(QStringLiteral("Could not load %1 - %2 ... Giving up"), key, error);
        return;
    }
    detailDialogLog()->error(QStringLiteral("Could not load %1 - %2 ... Retrying"), key, error);
    detailImageLoader()->load(key, md5, ImageLoader::LargeThumbnail);
}

// Picks the next text by how many characters stand beyond the base. With a base of " " (length 1),
// " ." has one extra and becomes " ..", and so on to " ....." with five extra, which falls back to
// " "; a full cycle is six steps. The base must have length 1, since every text here starts with a
// single space. Any other length is returned unchanged.
QString pnFileDetailDialog::nextDots(const QString &text, int baseLength)
{
    switch (text.length() - baseLength) {
    case 0: return QStringLiteral(" .");
    case 1: return QStringLiteral(" ..");
    case 2: return QStringLiteral(" ...");
    case 3: return QStringLiteral(" ....");
    case 4: return QStringLiteral(" .....");
    case 5: return QStringLiteral(" ");
    default: return text;
    }
}

// The timer is passed by reference so that the member itself receives the new object. If it is
// already running, start() only begins its interval anew, and no second connection is made.
void pnFileDetailDialog::startDotsTimer(QTimer *&timer, const QString &name, void (pnFileDetailDialog::*step)())
{
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(name);
        timer->setInterval(kAnimationMs);
        connect(timer, &QTimer::timeout, this, step);
    }
    timer->start();
}

// Does nothing when no animation runs, so callers need not check. Clearing the member makes the
// next start build a new timer while the old one awaits deletion.
void pnFileDetailDialog::stopDotsTimer(QTimer *&timer)
{
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

// The dots for a step to another image: they run in a label of their own, so the previous picture
// stays in place meanwhile.
void pnFileDetailDialog::start_animation()
{
    startDotsTimer(m_animationTimer, QStringLiteral("animationTimer"), &pnFileDetailDialog::animation_slot);
    ui->loadingLabel->setText(QStringLiteral(" "));
    m_animationBase = ui->loadingLabel->text().length();
    ui->loadingLabel->show();
}

void pnFileDetailDialog::animation_slot()
{
    ui->loadingLabel->setText(nextDots(ui->loadingLabel->text(), m_animationBase));
}

void pnFileDetailDialog::stop_animation()
{
    stopDotsTimer(m_animationTimer);
    ui->loadingLabel->hide();
}

// Stops the other animation first so that only one set of dots is visible.
void pnFileDetailDialog::start_initial_animation()
{
    stop_animation();
    startDotsTimer(m_initialAnimationTimer, QStringLiteral("initialAnimationTimer"),
                   &pnFileDetailDialog::initial_animation_slot);
    ui->iconLabel->setText(QStringLiteral(" "));
    m_initialAnimationBase = ui->iconLabel->text().length();
}

void pnFileDetailDialog::initial_animation_slot()
{
    ui->iconLabel->setText(nextDots(ui->iconLabel->text(), m_initialAnimationBase));
}

void pnFileDetailDialog::stop_initial_animation()
{
    stopDotsTimer(m_initialAnimationTimer);
}

void pnFileDetailDialog::doubleClickedImage()
{
    treeItem *node = currentNode();
    if (!node)
        return;
    // One viewer at a time: while it exists a further request only brings it to the front. The
    // QPointer turns null when the viewer is deleted after closing, and the next request makes a
    // new one.
    if (m_viewer) {
        m_viewer->raise();
        m_viewer->activateWindow();
        return;
    }
    auto *viewer = new PFullScreenImageViewer(m_currentIndex, m_model, node);
    m_viewer = viewer;
    connect(viewer, &PFullScreenImageViewer::closedByUser, this, &pnFileDetailDialog::fullscreenclosedbyuser);
    connect(viewer, &PFullScreenImageViewer::closedByUser, viewer, &QObject::deleteLater);
    // Only an X11 window manager knows the hint; elsewhere full screen is enough.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        viewer->setWindowFlags(viewer->windowFlags() | Qt::X11BypassWindowManagerHint);
    // Shown only after the flags are set, because changing window flags hides a widget that is
    // already visible.
    viewer->showFullScreen();
    viewer->activateWindow();
}

void pnFileDetailDialog::fullscreenclosedbyuser()
{
    detailDialogLog()->debug("fullscreen closed by user");
}

void pnFileDetailDialog::contextMenuRequested(const QPoint &pos)
{
    QMenu::exec(m_contextActions, ui->iconLabel->mapToGlobal(pos), nullptr, this);
}
