// The delegate of the file detail dialog's revision table: every revision row gets, in
// column 3, a Download button and a Share button (Unshare when the revision's file has a
// public link). A click is told by the row of the table the buttons were made for:
// buttonClicked(row) for Download, shareClicked(row) for Share and Unshare. Other columns
// are painted as the base class paints them; column 3 shows only its buttons.
//
// Made by the dialog, which owns it and hands it the table's proxy (not owned). GUI thread only.
#pragma once

#include <QItemDelegate>
#include <QPointer>

class QSignalMapper;
class pnModelFilterProxy;

class pnFileDetailItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kButtonColumn = 3;

    // The table is not kept: the view's editors are the view's own.
    pnFileDetailItemDelegate(QObject *table, QObject *dialog);

    void setModel(pnModelFilterProxy *proxy) { m_proxy = proxy; }
    pnModelFilterProxy *model() const { return m_proxy; }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

signals:
    void buttonClicked(int row);
    void shareClicked(int row);

private:
    QSignalMapper *m_downloadMapper;
    QSignalMapper *m_shareMapper;
    QPointer<pnModelFilterProxy> m_proxy;
};
