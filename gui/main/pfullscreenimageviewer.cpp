/*
 * Shows one picture at a time, in steps that go through the event loop: showing the window or
 * stepping posts loadImage(), which puts up what the cache has and, when that is not the original,
 * posts loadOriginalImage(). The loader's answers arrive as signals for whatever path was asked
 * for, so the handlers compare them with currentItem() before they touch the label. A non-null dot
 * timer means that nothing but dots is on the label.
 */
#include "pfullscreenimageviewer.h"
#include "ui_pfullscreenimageviewer.h"

#include "imageloader.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMetaObject>
#include <QShowEvent>
#include <QTimer>

namespace {

// The loader's key of a picture: as the tree and the detail dialog ask for it.
QString viewerImageKey(const treeItem *item)
{
    // This key goes out with load() and is compared with the path in the loader's answers, so
    // requests and checks must all build it here; with a key made another way an answer would not
    // match its picture.
    const QString remote = item->remotePath();
    return remote.isEmpty() ? item->path() : remote;
}

}

PFullScreenImageViewer::PFullScreenImageViewer(const QModelIndex &index, treeModel *model, treeItem *node,
                                               QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::PFullScreenImageViewer>())
{
    ui->setupUi(this);
    QAction *exitAction = addShortcutAction(tr("Exit fullscreen"), QKeySequence(Qt::Key_Escape),
                                            &PFullScreenImageViewer::escapePressed);
    QAction *nextAction = addShortcutAction(tr("Next image"), QKeySequence(Qt::Key_Right),
                                            &PFullScreenImageViewer::nextImageClicked);
    QAction *previousAction = addShortcutAction(tr("Previous image"), QKeySequence(Qt::Key_Left),
                                                &PFullScreenImageViewer::prevImageClicked);
    addShortcutAction(QString(), QKeySequence(Qt::CTRL | Qt::Key_Return), &PFullScreenImageViewer::escapePressed);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    m_contextActions = {nextAction, previousAction, separator, exitAction};

    m_item = node;
    m_model = model;
    m_currentIndex = index;
    // Kept apart from the index itself: a persistent index turns invalid when its row goes, and
    // that must not look like a viewer opened without a row, which uses the item it was given.
    m_followsIndex = index.isValid();
    connect(ui->iconLabel, &PDoubleClickLabel::doubleClicked, this, &PFullScreenImageViewer::escapePressed);
    connect(ui->iconLabel, &QWidget::customContextMenuRequested, this, &PFullScreenImageViewer::contextMenuRequested);
    setFocusPolicy(Qt::StrongFocus);
}

PFullScreenImageViewer::~PFullScreenImageViewer() = default;

QAction *PFullScreenImageViewer::addShortcutAction(const QString &text, const QKeySequence &key,
                                                   void (PFullScreenImageViewer::*slot)())
{
    auto *action = new QAction(text, this);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    return action;
}

treeItem *PFullScreenImageViewer::currentItem() const
{
    // The row may have gone with a refresh of its folder; its item went with it.
    if (m_followsIndex)
        return m_currentIndex.isValid() ? treeModel::itemAt(m_currentIndex) : nullptr;
    return m_item;
}

void PFullScreenImageViewer::invokeLater(const char *slot)
{
    // The name is looked up at run time, so it must be a slot or otherwise invokable; a wrong one
    // posts nothing, which the assertion reports in debug builds.
    const bool posted = QMetaObject::invokeMethod(this, slot, Qt::QueuedConnection);
    Q_ASSERT(posted);
    Q_UNUSED(posted)
}

void PFullScreenImageViewer::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    invokeLater("loadImage");
}

void PFullScreenImageViewer::escapePressed()
{
    close();
    // An accepted close has come here already through closeEvent(), and this call then does
    // nothing; it still ends the viewer when the close event was not accepted.
    closedByTheUser();
}

// Closed by the window system (its close button, Alt+F4) is closed by the user too: a viewer
// left hidden would stay the opener's one viewer, never shown again.
void PFullScreenImageViewer::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        closedByTheUser();
}

void PFullScreenImageViewer::closedByTheUser()
{
    if (m_closing)
        return;
    // Set before the signal, so a receiver that closes the viewer again gets no second signal. The
    // deletion waits for the event loop, since callers up the stack still use the object.
    m_closing = true;
    emit closedByUser();
    deleteLater();
}

void PFullScreenImageViewer::contextMenuRequested(const QPoint &pos)
{
    // The chosen entry runs as the menu triggers it.
    QMenu::exec(m_contextActions, ui->iconLabel->mapToGlobal(pos), nullptr, this);
}

void PFullScreenImageViewer::showPicture(const QString &md5, int kind)
{
    // The dots write the label's text, which would take the picture away again.
    stop_animation();
    ui->iconLabel->setPixmap(ImageLoader::ensureInstance()->cachedPixmap(md5, kind, size()));
}

void PFullScreenImageViewer::loadImage()
{
    // The item is looked up at each run. When several steps happen before the posted calls run,
    // those calls all show the picture reached last.
    treeItem *item = currentItem();
    if (!item)
        return;
    ImageLoader *loader = ImageLoader::ensureInstance();
    const QString md5 = item->md5();
    if (loader->isCached(md5, ImageLoader::Original)) {
        showPicture(md5, ImageLoader::Original);
        return;
    }
    if (loader->isCached(md5, ImageLoader::LargeThumbnail)) {
        showPicture(md5, ImageLoader::LargeThumbnail);
    } else {
        ui->iconLabel->setPixmap(QPixmap());
        start_animation();
    }
    invokeLater("loadOriginalImage");
}

void PFullScreenImageViewer::loadOriginalImage()
{
    treeItem *item = currentItem();
    if (!item)
        return;
    ImageLoader *loader = ImageLoader::ensureInstance();
    // This runs again for later pictures; without the unique connection one answer would be
    // handled several times.
    connect(loader, &ImageLoader::originalLoaded, this, &PFullScreenImageViewer::originalImageLoaded,
            Qt::UniqueConnection);
    connect(loader, &ImageLoader::errorLoadingImage, this, &PFullScreenImageViewer::imageFailed,
            Qt::UniqueConnection);
    loader->load(viewerImageKey(item), item->md5(), ImageLoader::Original);
}

void PFullScreenImageViewer::originalImageLoaded(const QString &path)
{
    // Prefetched neighbours are answered by the same signal; their path differs from the current
    // one, so they neither change the label nor start further prefetching.
    treeItem *item = currentItem();
    if (!item || path != viewerImageKey(item) || !ImageLoader::ensureInstance()->isCached(item->md5(), ImageLoader::Original))
        return;
    showPicture(item->md5(), ImageLoader::Original);
    prefetch(nextImageIndex(m_currentIndex));
    prefetch(previousImageIndex(m_currentIndex));
}

// Without an answer the dots would run for ever: a failed fetch of the shown picture ends
// them, and the large thumbnail stays if it is there.
void PFullScreenImageViewer::imageFailed(const QString &path, const QString &md5, const QString &error)
{
    Q_UNUSED(error)
    treeItem *item = currentItem();
    if (!m_dotTimer || !item || path != viewerImageKey(item) || md5 != item->md5())
        return;
    // The order matters: stopping the dots writes a blank text, which would wipe the message.
    stop_animation();
    ui->iconLabel->setText(tr("The picture could not be loaded."));
}

void PFullScreenImageViewer::prefetch(const QModelIndex &index)
{
    treeItem *item = index.isValid() ? treeModel::itemAt(index) : nullptr;
    if (!item)
        return;
    ImageLoader *loader = ImageLoader::ensureInstance();
    for (const int kind : {int(ImageLoader::LargeThumbnail), int(ImageLoader::Original)}) {
        if (!loader->isCached(item->md5(), kind))
            loader->load(viewerImageKey(item), item->md5(), kind);
    }
}

QModelIndex PFullScreenImageViewer::stepToImage(const QModelIndex &from, int direction) const
{
    if (!from.isValid() || !from.model())
        return from;
    const QModelIndex start = from.sibling(from.row(), 0);
    const QModelIndex parent = start.parent();
    const int rows = from.model()->rowCount(parent);
    for (int step = 1; step < rows; ++step) {
        // Adding the row count makes the remainder positive, which C++ does not do for negative
        // numbers. Of 5 rows, one step back from row 0 gives (-1 % 5 + 5) % 5 = 4, and one step on
        // from row 4 gives 0. The loop ends before step 5, which would be the start row again.
        const int row = ((start.row() + direction * step) % rows + rows) % rows;
        const QModelIndex candidate = from.model()->index(row, 0, parent);
        const treeItem *item = treeModel::itemAt(candidate);
        if (item && item->isImage())
            return candidate;
    }
    return start;
}

QModelIndex PFullScreenImageViewer::nextImageIndex(const QModelIndex &from) const
{
    return stepToImage(from, 1);
}

QModelIndex PFullScreenImageViewer::previousImageIndex(const QModelIndex &from) const
{
    return stepToImage(from, -1);
}

void PFullScreenImageViewer::stepTo(const QModelIndex &index)
{
    // An index that went invalid with its row comes back unchanged from stepToImage(), so the
    // arrow keys then do nothing.
    if (!index.isValid())
        return;
    m_currentIndex = index;
    m_followsIndex = true;
    m_item = treeModel::itemAt(index);
    // Near the end of the loaded results the tree asks the service for more of them.
    if (m_item && m_item->isSearchResult())
        index.data(Qt::DecorationRole);
    invokeLater("loadImage");
}

void PFullScreenImageViewer::nextImageClicked()
{
    stepTo(nextImageIndex(m_currentIndex));
}

void PFullScreenImageViewer::prevImageClicked()
{
    stepTo(previousImageIndex(m_currentIndex));
}

void PFullScreenImageViewer::start_animation()
{
    if (!m_dotTimer) {
        m_dotTimer = new QTimer(this);
        m_dotTimer->setObjectName(QStringLiteral("dotTimer"));
        // The interval is read only when a timer is made; since stop_animation() drops the timer,
        // a new value counts from the first start after a stop.
        m_dotTimer->setInterval(m_dotInterval);
        connect(m_dotTimer, &QTimer::timeout, this, &PFullScreenImageViewer::animate);
    }
    m_dotTimer->start();
    ui->iconLabel->setText(QStringLiteral(" "));
    m_baseTextLength = ui->iconLabel->text().length();
}

void PFullScreenImageViewer::animate()
{
    static const char *const kSteps[] = {" .", " ..", " ...", " ....", " .....", " "};
    // The text's own length is the step counter. The base is 1, the blank: length 1 gives 0 and
    // one dot follows, length 6 gives 5 and the blank comes back, so a round takes six ticks.
    const int grown = ui->iconLabel->text().length() - m_baseTextLength;
    if (grown >= 0 && grown < int(sizeof(kSteps) / sizeof(kSteps[0])))
        ui->iconLabel->setText(QLatin1String(kSteps[grown]));
}

void PFullScreenImageViewer::stop_animation()
{
    if (!m_dotTimer)
        return;
    m_dotTimer->stop();
    m_dotTimer->deleteLater();
    m_dotTimer = nullptr;
    ui->iconLabel->setText(QStringLiteral(" "));
}
