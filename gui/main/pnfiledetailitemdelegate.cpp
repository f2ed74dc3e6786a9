/*
 * Fills one column of a revision table with two buttons and turns their clicks into row numbers.
 * The constructor ties a signal mapper to each outgoing signal, createEditor() registers each new
 * button with its mapper under the row, and paint() leaves the cell beneath blank. The proxy has
 * to be set before editors are made: without it createEditor() hands the cell to the base class.
 */
#include "pnfiledetailitemdelegate.h"

#include "pnmodelfilterproxy.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalMapper>

namespace {

QPushButton *revisionButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setStyleSheet(QStringLiteral("padding:2px;"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}

pnFileDetailItemDelegate::pnFileDetailItemDelegate(QObject *table, QObject *dialog)
    : QItemDelegate(dialog)
    , m_downloadMapper(new QSignalMapper(this))
    , m_shareMapper(new QSignalMapper(this))
{
    Q_UNUSED(table)
    connect(m_downloadMapper, &QSignalMapper::mappedInt, this, &pnFileDetailItemDelegate::buttonClicked);
    connect(m_shareMapper, &QSignalMapper::mappedInt, this, &pnFileDetailItemDelegate::shareClicked);
}

QWidget *pnFileDetailItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                                const QModelIndex &index) const
{
    if (!index.isValid() || index.column() != kButtonColumn || !m_proxy)
        return QItemDelegate::createEditor(parent, option, index);
    // The index belongs to the proxy, so it is mapped to the source before a tree item is read
    // from it. The share state sits on the file, the revision's parent; if either is null the
    // button reads "Share".
    const treeItem *revision = treeModel::itemFromIndex(m_proxy->mapToSource(index));
    const treeItem *file = revision ? revision->parent() : nullptr;

    auto *buttons = new QWidget(parent);
    auto *layout = new QHBoxLayout(buttons);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    QPushButton *download = revisionButton(tr("Download"), buttons);
    QPushButton *share = revisionButton(file && file->isShared() ? tr("Unshare") : tr("Share"), buttons);
    layout->addWidget(download);
    layout->addWidget(share);

    // The row is fixed at this point: buttons made for row 2 report 2 on every click, even if
    // sorting or filtering has since moved the revision. The number is a row of the proxy, not of
    // the source model.
    m_downloadMapper->setMapping(download, index.row());
    connect(download, &QPushButton::clicked, m_downloadMapper, qOverload<>(&QSignalMapper::map));
    m_shareMapper->setMapping(share, index.row());
    connect(share, &QPushButton::clicked, m_shareMapper, qOverload<>(&QSignalMapper::map));
    return buttons;
}

void pnFileDetailItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    // The buttons cover the cell and are see-through: its text would show behind them.
    if (index.column() == kButtonColumn) {
        drawBackground(painter, option, index);
        return;
    }
    QItemDelegate::paint(painter, option, index);
}
