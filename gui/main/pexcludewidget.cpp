/*
 * Shows a folder tree through a proxy model and tracks which exclusions have changed since the
 * last apply. Indexes from the view belong to the proxy and have to be mapped before they go to
 * the model, and mapped back on the way to the view. Changes to PExcludeList return as its signals
 * to addedExclude() and removedExclude(), which keep the pending lists and the button bar in step.
 * Apply queues a commit and empties the lists, while Cancel reverses each pending path through the
 * model and lets the same signals shorten them.
 */
#include "pexcludewidget.h"
#include "ui_pexcludewidget.h"

#include "pexcludelist.h"
#include "pfilesystemmodel.h"
#include "pfilesystemproxymodel.h"

#include "wl_tovena.h"

#include "guilog.h"
#include "plog.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>

namespace {

// The widest texts the fixed columns show, so that none is cut: a size, a type, a date.
const char *const kWidestSize = "1023.99 MB";
const char *const kWidestType = "OpenDocument spreadsheet";

}

PExcludeWidget::PExcludeWidget(const QString &path, const QList<PNMPL> &mountpoints, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PExcludeWidget>())
{
    // Also connects the on_<object>_<signal> slots by name, so renaming a button or its slot
    // breaks the link without a compile error.
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    ui->bottomButtonBar->hide();
    retranslate();

    model = new PFileSystemModel(this);
    for (const PNMPL &row : mountpoints) {
        if (row.type() == QLatin1String("network"))
            model->addNetworkRoot(row.path());
    }
    proxy = new PFileSystemProxyModel(this);
    proxy->setSourceModel(model);
    ui->treeView->setModel(proxy);
    connect(ui->treeView, &QTreeView::doubleClicked, this, &PExcludeWidget::doubleClicked);

    // Connected before selectPath() so that an immediate answer is not missed; the proxy has to
    // exist by then, as the handler maps through it.
    connect(model, &PFileSystemModel::pathSelected, this, &PExcludeWidget::showSelectedPath);
    model->selectPath(path);

    QHeaderView *header = ui->treeView->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(PFileSystemModel::NameColumn, QHeaderView::Stretch);
    for (int column = PFileSystemModel::SizeColumn; column < PFileSystemModel::ColumnCount; ++column)
        header->setSectionResizeMode(column, QHeaderView::Fixed);
    fixColumnWidths();

    // Paths already in the set do not count as pending: when their rows are read, addExclusion()
    // returns early and sends no signal.
    PExcludeList *excludes = PExcludeList::instance();
    connect(excludes, &PExcludeList::exclusionAdded, this, &PExcludeWidget::addedExclude);
    connect(excludes, &PExcludeList::exclusionRemoved, this, &PExcludeWidget::removedExclude);
    ui->locationLabel->setText(model->currentPath());
    // A deep folder's path would otherwise widen the window past the screen: the label may
    // shrink, and paints what does not fit elided in the middle.
    ui->locationLabel->setMinimumWidth(1);
    ui->locationLabel->installEventFilter(this);
}

PExcludeWidget::~PExcludeWidget() = default;

void PExcludeWidget::retranslate()
{
    setWindowTitle(tr("%1 - Exclusions").arg(wl_tovena::instance()->productTitle()));
}

void PExcludeWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        retranslate();
        if (model)
            model->retranslate();
        // Translated headers may be longer than the old ones.
        fixColumnWidths();
    }
    QWidget::changeEvent(event);
}

bool PExcludeWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->locationLabel && event->type() == QEvent::Paint) {
        QLabel *label = ui->locationLabel;
        QPainter painter(label);
        const QRect room = label->contentsRect();
        const QString shown = label->fontMetrics().elidedText(label->text(), Qt::ElideMiddle, room.width());
        painter.drawText(room, int(label->alignment()), shown);
        // Stops the label from painting its full text over the elided one; text() itself stays
        // whole.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PExcludeWidget::fixColumnWidths()
{
    const QFontMetrics metrics(ui->treeView->font());
    // A cell's text has a little room on either side.
    const int room = 2 * metrics.horizontalAdvance(QLatin1Char('M'));
    const QLocale locale = QLocale::system();
    // Day, month, hour and minute all have two digits here.
    const QDateTime widestDate(QDate(2000, 12, 28), QTime(23, 58));
    const QString texts[] = {QString::fromLatin1(kWidestSize), QString::fromLatin1(kWidestType),
                             locale.toString(widestDate.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                                 + locale.toString(widestDate.time(), QLocale::ShortFormat)};
    for (int column = PFileSystemModel::SizeColumn; column < PFileSystemModel::ColumnCount; ++column) {
        const QString header = model->headerData(column, Qt::Horizontal).toString();
        // texts[] follows the column order from SizeColumn on, so a new column needs its own
        // entry. With a text of 80 pixels, a header of 95 and an M of 10, the width is 95 + 20 =
        // 115.
        const int width = qMax(metrics.horizontalAdvance(texts[column - PFileSystemModel::SizeColumn]),
                               metrics.horizontalAdvance(header));
        ui->treeView->header()->resizeSection(column, width + room);
    }
}

void PExcludeWidget::showSelectedPath(const QModelIndex &index)
{
    // The answer to the one selectPath of the opening; an invalid index shows the drives.
    disconnect(model, &PFileSystemModel::pathSelected, this, &PExcludeWidget::showSelectedPath);
    const QModelIndex shown = proxy->mapFromSource(index);
    ui->treeView->setRootIndex(shown);
    ui->treeView->expand(shown);
}

void PExcludeWidget::doubleClicked(const QModelIndex &index)
{
    const QModelIndex source = proxy->mapToSource(index);
    if (source.isValid() && model->isDir(source))
        updateCurrentPath(source);
}

void PExcludeWidget::updateCurrentPath(const QModelIndex &index)
{
    // Taken before setCurrentPath(), so it tells the state at the time of the click.
    const bool wasRead = model->childrenLoaded(index);
    model->setCurrentPath(index, index.isValid() ? model->pathOf(index) : QString());
    // The view opens a folder on a double click when it has rows to show; a listing still
    // being read brings them later, into the folder opened here.
    if (!wasRead)
        ui->treeView->expand(proxy->mapFromSource(index));
}

// From C:/Users the first click makes the drive the root; the second gives an invalid index, the
// drive level, and hides the bar.
void PExcludeWidget::on_levelUpButton_clicked()
{
    const QModelIndex rootIndex = ui->treeView->rootIndex();
    if (rootIndex.isValid()) {
        const QModelIndex up = rootIndex.parent();
        ui->treeView->setRootIndex(up);
        if (!up.isValid())
            ui->levelUpBar->hide();
    }
    ui->locationLabel->setText(model->pathOf(proxy->mapToSource(ui->treeView->rootIndex())));
}

// Opposite changes cancel out: including D:/a puts it in `removed`, and excluding it again takes
// it out without touching `added`. A path is therefore never in both lists, nor twice in one.
void PExcludeWidget::addedExclude(const QString &path)
{
    if (!removed.removeOne(path) && !added.contains(path))
        added.append(path);
    showOrHideBottomBar();
}

void PExcludeWidget::removedExclude(const QString &path)
{
    if (!added.removeOne(path) && !removed.contains(path))
        removed.append(path);
    showOrHideBottomBar();
}

void PExcludeWidget::showOrHideBottomBar()
{
    ui->bottomButtonBar->setVisible(!added.isEmpty() || !removed.isEmpty());
}

// commitChanges() is looked up by name at run time, so it has to stay a slot. Being queued, it
// runs from the event loop after this handler and sends the set as it stands then.
void PExcludeWidget::on_applyButton_clicked()
{
    if (!QMetaObject::invokeMethod(PExcludeList::instance(), "commitChanges", Qt::QueuedConnection))
        guiLog()->error(QStringLiteral("Could not hand the exclusions to the database"));
    added.clear();
    removed.clear();
    ui->bottomButtonBar->hide();
}

// New exclusions are undone first because PFileSystemItem::setIncluded() does nothing below an
// excluded ancestor. If D:/a was included and D:/a/b then excluded, restoring D:/a first would
// block the undoing of D:/a/b.
void PExcludeWidget::on_CancelButton_clicked()
{
    // The signals of the set take each path out of the lists again, as it is undone.
    const QStringList excluded = added;
    // Loops over a copy, since removedExclude() shortens `added` during the loop.
    for (const QString &path : excluded)
        model->includePath(path);
    const QStringList included = removed;
    for (const QString &path : included)
        model->excludePath(path);
}
