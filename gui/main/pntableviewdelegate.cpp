/*
 * Lets the base delegate measure the cell and then overrides only the height, so widths still
 * follow the content.
 */
#include "pntableviewdelegate.h"

pnTableViewDelegate::pnTableViewDelegate() : QItemDelegate(nullptr)
{
}

pnTableViewDelegate::~pnTableViewDelegate() = default;

QSize pnTableViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index);
    size.setHeight(kRowHeight);
    return size;
}
