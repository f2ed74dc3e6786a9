// Gives every cell of the Restore page's file table a height of 40; the width is the base
// delegate's. Made by the main window without parent; GUI thread.
#pragma once

#include <QItemDelegate>

class pnTableViewDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 40;

    pnTableViewDelegate();
    ~pnTableViewDelegate() override;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
