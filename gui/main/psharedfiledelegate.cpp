/*
 * Turns the share column's cells into live buttons and funnels their clicks through one signal
 * mapper, which sends the row as shareLinkClicked().
 */
#include "psharedfiledelegate.h"

#include "pnmodelfilterproxy.h"
#include "ppushbuttonattr.h"
#include "treeitem.h"

#include <QSignalMapper>

PSharedFileDelegate::PSharedFileDelegate(QObject *view, QObject *mainWindow)
    : QItemDelegate(nullptr)
    , m_mapper(new QSignalMapper(this))
{
    Q_UNUSED(view)
    Q_UNUSED(mainWindow)
    connect(m_mapper, &QSignalMapper::mappedInt, this, &PSharedFileDelegate::shareLinkClicked);
}

QWidget *PSharedFileDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    Q_UNUSED(option)
    if (index.isValid() && index.column() == kShareColumn && m_proxy) {
        // The index belongs to the proxy, which resolves it to the tree item behind it.
        const treeItem *item = m_proxy->itemForIndex(index);
        if (item && item->hasDetails()) {
            auto *button = new PPushButtonAttr(item->isShared(), parent);
            button->setCursor(Qt::PointingHandCursor);
            // The row is fixed when the button is made, so a button that outlives a reordering of
            // the table still reports its old row.
            m_mapper->setMapping(button, index.row());
            connect(button, &QPushButton::clicked, m_mapper, qOverload<>(&QSignalMapper::map));
            return button;
        }
    }
    return new QWidget(parent);
}
