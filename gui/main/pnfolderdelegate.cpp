/*
 * Turns one row of the backup-folder model into positioned HTML blocks and draws them. paint()
 * fetches the row item, layoutRow() decides fill, icon and blocks, and drawBlock() renders each
 * block through a text document. layoutRow() takes its wording from statusText() and
 * notBackedUpText(), which read the row's counters and state. These helpers are static and use no
 * delegate state, so the layout can be worked out without a painter or a view.
 */
#include "pnfolderdelegate.h"

#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "sizetotext.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QIcon>
#include <QPainter>
#include <QTextDocument>

namespace {

using State = pnMountPointItem::State;

// Without an AM/PM mark "hh" counts 24 hours, so a time reads like "Mar 5 - 14:07". There is no
// year in it.
const QString kDateFormat = QStringLiteral("MMM d - hh:mm");
const QColor kSelectedFill(0xe1, 0xe1, 0xe1);

QString htmlText(const QString &text)
{
    return text.toHtmlEscaped();
}

// The count texts of the status line.
QString filesText(qint64 n)
{
    // One and many are two separate texts, not plural forms of one, so zero takes the second: "0
    // files".
    return n == 1 ? QObject::tr("1 file") : QObject::tr("%1 files").arg(n);
}

QString newFilesText(qint64 n)
{
    return n == 1 ? QObject::tr("1 new file") : QObject::tr("%1 new files").arg(n);
}

// Zero gives an empty string here, unlike newFilesText(), which says "0 new files". The caller
// therefore asks for this text only when the modified count is not 0.
QString modifiedFilesText(qint64 n)
{
    if (n == 1)
        return QObject::tr("1 modified file");
    return n >= 2 ? QObject::tr("%1 modified files").arg(n) : QString();
}

QString waitingFilesText(qint64 n)
{
    if (n == 1)
        return QObject::tr("1 file");
    // Zero and negative counts both read "0 files", so a counter below zero never shows its minus
    // sign.
    return n >= 2 ? QObject::tr("%1 files").arg(n) : QObject::tr("0 files");
}

const QIcon &folderIcon()
{
    // Built at the first call and then shared by all rows. A namespace-level icon would be
    // constructed before the application object exists, which Qt's GUI classes do not allow.
    static const QIcon icon(QStringLiteral(":/images/folderlist_folder"));
    return icon;
}

}

pnFolderDelegate::pnFolderDelegate(QWidget *view, QObject *parent) : QAbstractItemDelegate(parent), m_view(view)
{
}

QSize pnFolderDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // A view 745 wide gives rows 705 wide. With no view, or once it has been destroyed and the
    // guarded pointer is null, the width is 100 - 40 = 60.
    return QSize((m_view ? m_view->width() : kWidthWithoutView) - 40, kRowHeight);
}

void pnFolderDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast needs the folder model itself: with a proxy or any other model in between it gives
    // null, and every row is then laid out as the empty-state hint.
    const auto *model = qobject_cast<const pnMountPointModel *>(index.model());
    const pnMountPointItem *row = model ? model->itemAt(index.row()) : nullptr;
    const RowLayout layout = layoutRow(row, option.rect, option.state & QStyle::State_Selected,
                                       m_view ? m_view->size() : QSize());
    // The order is back to front: fill, icon, then texts. A fill painted later would cover what is
    // already drawn.
    if (layout.fill.isValid())
        painter->fillRect(option.rect, layout.fill);
    if (!layout.icon.isNull())
        folderIcon().paint(painter, layout.icon, Qt::AlignLeft | Qt::AlignTop, QIcon::Normal, QIcon::Off);
    for (const Block &block : layout.blocks)
        drawBlock(painter, block);
}

void pnFolderDelegate::drawBlock(QPainter *painter, const Block &block)
{
    // A text document draws from its own origin, so the painter is moved to the block's point, and
    // save() and restore() keep that shift from adding up over several blocks. The pen colour
    // reaches only text whose HTML sets no colour of its own.
    QTextDocument document;
    document.setHtml(block.html);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, painter->pen().color());
    painter->save();
    painter->translate(block.at);
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

pnFolderDelegate::RowLayout pnFolderDelegate::layoutRow(const pnMountPointItem *row, const QRect &rect, bool selected,
                                                        const QSize &viewSize)
{
    RowLayout layout;
    const int x1 = rect.left();
    const int y1 = rect.top();
    // A default QSize is -1 by -1 and so invalid, which is how paint() says that there is no view.
    // A view of 0 by 0 still counts as one.
    const bool hasView = viewSize.isValid();

    if (!row) {
        const QString hint = QStringLiteral(
            "<div style=\"font-size: 17px;width:300pxcolor:#666666;\">"
            "<div align=\"center\" style=\"font-size: 17px;color:#666666;\">%1</div>"
            "<div align=\"center\" style=\"font-size: 17px;color:#666666;\">%2</div>"
            "<div align=\"center\" style=\"font-size: 17px;color:#666666;\">%3</div></div>");
        // Placed from the middle of the view, not of the row: with the row at 0,0 in a view of 700
        // by 400 the block starts at 350 - 150 = 200 and 200 - 50 = 150.
        const QPoint at = hasView ? QPoint(x1 + viewSize.width() / 2 - 150, y1 + viewSize.height() / 2 - 50)
                                  : QPoint(x1 + 150, y1 + 100);
        layout.blocks.append({at, hint.arg(htmlText(tr("Drag folders into this area")),
                                           htmlText(tr("or click \"Add Folder\" below")),
                                           htmlText(tr("to back up your files")))});
        return layout;
    }

    if (selected)
        layout.fill = kSelectedFill;
    layout.icon = QRect(x1 + 10, y1 + 6, kIconSize, kIconSize);
    layout.blocks.append({QPoint(x1 + 50, y1), QStringLiteral("<span style=\"color:black; font-weight:bold;\">")
                                                   + htmlText(row->name()) + QStringLiteral("</span>")});

    const State state = row->state();
    const QPoint statusAt(x1 + 50, y1 + 17);
    // This state and the next return early: such a row keeps its fill, icon and name but gets
    // neither the red error line nor anything on the right.
    if (state == State::Excluded) {
        layout.blocks.append({statusAt, QStringLiteral("<span style=\"color:#ff0000; font-size: 11px;\">%1</span>")
                                            .arg(htmlText(tr("Warning: An exclusion is blocking backup of this folder.")))});
        return layout;
    }
    if (state == State::Maintenance) {
        layout.blocks.append({statusAt, QStringLiteral("<span style=\"color:#717171; font-size: 11px;\">%1</span>")
                                            .arg(htmlText(tr("Waiting for maintanance to complete...")))});
        return layout;
    }
    layout.blocks.append({statusAt, QStringLiteral("<span style=\"color:#666666; font-size: 11px;\">%1</span>")
                                        .arg(htmlText(statusText(row, state)))});

    // Independent of the state: any row that gets this far can show the red line. Either counter
    // is enough, as notBackedUpText() has a text for both cases.
    if (row->capacityErrorCount() > 0 || row->errorCount() > 0) {
        layout.blocks.append({QPoint(x1 + 53, y1 + 30),
                              QStringLiteral("<span style=\"color:#C73F17; font-size: 11px;\">%1</span>")
                                  .arg(htmlText(notBackedUpText(row)))});
    }

    // Both are measured from the view's right edge: 700 wide puts the figure at 600 and the
    // schedule at 450. The fixed values without a view, 362 and 212, are those of a view 462 wide.
    const QPoint figureAt = hasView ? QPoint(x1 + viewSize.width() - 100, y1 + 5) : QPoint(x1 + 362, y1 + 5);
    const QPoint scheduleAt = hasView ? QPoint(x1 + viewSize.width() - 250, y1 + 2) : QPoint(x1 + 212, y1 + 2);
    const QString figure = QStringLiteral("<span style=\"color:#000000; font-size: 16px;\">%1</span>");
    const QString nextBackup = row->nextBackup().toString(kDateFormat);
    switch (state) {
    case State::Uploading:
        // Two decimals in every case, so 42.5 reads "42.50 %".
        layout.blocks.append(
            {figureAt, figure.arg(htmlText(QString::number(row->progressPercent(), 'f', 2) + QStringLiteral(" %")))});
        break;
    case State::UpToDate:
        layout.blocks.append({figureAt, figure.arg(htmlText(tr("Up to date")))});
        break;
    case State::WaitingForFirstScan:
        layout.blocks.append({scheduleAt, QStringLiteral("<div><br /><span style=\"color:#000000; font-size: 12px;\">%1"
                                                         "</span><span style=\"color:#000000; font-size: 12px;\">"
                                                         "&nbsp;</span></div>")
                                              .arg(htmlText(tr("Next backup at %1").arg(nextBackup)))});
        break;
    case State::Updated: {
        // The stored time is in seconds since the epoch and comes out in local time. Passing
        // milliseconds here would give a date far in the future.
        const QString lastCompleted = QDateTime::fromSecsSinceEpoch(row->lastCompleted()).toString(kDateFormat);
        // All four texts go into one arg() call, which replaces the markers in a single pass. With
        // chained calls a "%" and digit inside an inserted text could be taken for a marker.
        layout.blocks.append({scheduleAt, QStringLiteral("<div><span style=\"color:#000000; font-size: 14px;\">%1 %2"
                                                         "</span><br /><span style=\"color:#000000; font-size: 12px;\">"
                                                         "%3 %4</span></div>")
                                              .arg(htmlText(tr("Updated as of")), htmlText(lastCompleted),
                                                   htmlText(tr("Next backup at")), htmlText(nextBackup))});
        break;
    }
    case State::Incomplete:
        layout.blocks.append({scheduleAt, QStringLiteral("<div><span style=\"color:#000000; font-size: 14px;\">%1"
                                                         "</span><br /><span style=\"color:#000000; font-size: 12px;\">"
                                                         "%2 %3</span></div>")
                                              .arg(htmlText(tr("Incomplete")), htmlText(tr("Next backup at")),
                                                   htmlText(nextBackup))});
        break;
    // The remaining states, such as Paused or Scanning, have no figure: their status line says it
    // all.
    default:
        break;
    }
    return layout;
}

QString pnFolderDelegate::statusText(const pnMountPointItem *row)
{
    return row ? statusText(row, row->state()) : QString();
}

// The row must not be null here, unlike in the form above, which checks it. layoutRow() passes the
// state it has already read, so the status line and the right side of one paint agree.
QString pnFolderDelegate::statusText(const pnMountPointItem *row, pnMountPointItem::State state)
{
    const qint64 total = row->totalFiles();
    const qint64 newFiles = row->newFiles();
    const qint64 modified = row->modifiedFiles();
    const QString size = sizeToText(row->totalBytes());
    switch (state) {
    case State::Adding:
        return QObject::tr("Adding...");
    case State::Initializing:
        return QObject::tr("Initializing...");
    case State::Scanning:
        return QObject::tr("Scanning...");
    case State::Uploading:
        // Modified files are named only when there are some; new files are the fallback. With 3
        // new and 1 modified it reads "3 new files and 1 modified file", with none of either "0
        // new files remaining".
        if (newFiles != 0 && modified != 0)
            return QObject::tr("Uploading... %1 and %2 remaining").arg(newFilesText(newFiles), modifiedFilesText(modified));
        if (modified != 0)
            return QObject::tr("Uploading... %1 remaining").arg(modifiedFilesText(modified));
        return QObject::tr("Uploading... %1 remaining").arg(newFilesText(newFiles));
    case State::Disconnected:
        // The markers are numbered against the order of the arguments: the count is %1 and the
        // size %2, but the size is shown first, as in a size "in 3 files". Swapping the arguments
        // would swap the meaning.
        return QObject::tr("Disconnected... Status at last update: %2 in %1").arg(filesText(total), size);
    case State::NotFound:
        return QObject::tr("Not found");
    case State::Paused:
        if (total <= 0)
            return QObject::tr("Paused...");
        return QObject::tr(" Paused... Status at last update: %2 in %1 ").arg(filesText(total), size);
    case State::UpToDate:
        return QObject::tr(" %2 in %1 ").arg(filesText(total), size);
    case State::Updated:
        return QObject::tr("%2 in %1").arg(filesText(total), size);
    case State::Deleting:
        return QObject::tr("Deleting...");
    case State::Overflowing:
        return QObject::tr("mp.overflowing");
    case State::WaitingForFirstScan:
        return QObject::tr("Waiting for first scan...");
    case State::Incomplete:
        if (row->unsynchedFiles() <= 0)
            return QObject::tr("Incomplete : %1 found").arg(filesText(total));
        return QObject::tr("Incomplete : %1 found and %2 waiting to upload")
            .arg(filesText(total), waitingFilesText(row->unsynchedFiles()));
    case State::Restoring:
        return QObject::tr("Restoring on server...");
    default:
        // layoutRow() deals with Excluded and Maintenance before it asks for a text; a direct call
        // for one of them ends up here.
        return QObject::tr("mp.error");
    }
}

QString pnFolderDelegate::notBackedUpText(const pnMountPointItem *row)
{
    if (!row)
        return QString();
    // The error counters count every kind, the capacity errors among them: the account is
    // full when those are all there are.
    const qint64 capacityErrors = row->capacityErrorCount();
    const qint64 errors = row->errorCount();
    // With 5 errors of which 5 are capacity errors, the account is named as the cause. With 7
    // errors of which 5 are capacity errors, 2 have another cause, so the general text below is
    // used with the full count of 7. A capacity count above the total is treated like the first
    // case.
    if (capacityErrors > 0 && errors - capacityErrors <= 0) {
        const QString those =
            capacityErrors == 1 ? QObject::tr("1 of those files") : QObject::tr("%1 of those files").arg(capacityErrors);
        return QObject::tr("( %1 in %2 could not be backed up as your account is full )")
            .arg(sizeToText(row->capacityErrorBytes()), those);
    }
    if (errors > 0) {
        const QString files = errors == 1 ? QObject::tr("1 file") : QObject::tr("%1 files").arg(errors);
        return QObject::tr("(%1 in %2 could not be backed up due to errors )").arg(sizeToText(row->errorBytes()), files);
    }
    return QString();
}
