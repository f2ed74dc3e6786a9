// Paints the rows of the backup-folder list: a folder icon, the folder's name in bold, one
// status line, a red line about files that were not backed up, and on the right a progress
// figure or the schedule. The model's empty-state row shows a centred drop hint instead.
//
// What a row shows is decided by layoutRow(), a pure function of the row, its rectangle, its
// selection and the view's size, that answers HTML blocks at points; paint() only draws them.
// The counters are read live from the row at every paint: nothing is kept between paints.
// Every inserted text is HTML-escaped, so a folder named "<b>" shows as typed.
//
// GUI thread; the main window creates it with the view it paints for (which may be null) and
// sets it on that view, whose model is the backup-folder list (pnMountPointModel).
#pragma once

#include "pnmountpointitem.h"

#include <QAbstractItemDelegate>
#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVector>

class pnFolderDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    // One text block: a QTextDocument of `html`, drawn with its top-left at `at`.
    struct Block
    {
        QPoint at;
        QString html;
        bool operator==(const Block &o) const { return at == o.at && html == o.html; }
    };
    struct RowLayout
    {
        QColor fill;      // invalid: the row is not filled
        QRect icon;       // null: no icon
        QVector<Block> blocks;
    };

    static constexpr int kRowHeight = 50;
    static constexpr int kWidthWithoutView = 100;
    static constexpr int kIconSize = 32;

    explicit pnFolderDelegate(QWidget *view = nullptr, QObject *parent = nullptr);

    void setView(QWidget *view) { m_view = view; }
    QWidget *view() const { return m_view.data(); }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // What the row (null: the empty-state row) shows in `rect`; `viewSize` is invalid without
    // a view.
    static RowLayout layoutRow(const pnMountPointItem *row, const QRect &rect, bool selected, const QSize &viewSize);
    // The status line of the row's state, in the generic translation context; the second
    // form for a given state.
    static QString statusText(const pnMountPointItem *row);
    static QString statusText(const pnMountPointItem *row, pnMountPointItem::State state);
    // The line about files that could not be backed up; empty when there were none.
    static QString notBackedUpText(const pnMountPointItem *row);
    // Draws one block as layoutRow() gives it, in the painter's pen colour.
    static void drawBlock(QPainter *painter, const Block &block);

private:
    QPointer<QWidget> m_view;
};
