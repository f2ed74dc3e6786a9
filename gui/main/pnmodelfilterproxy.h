// Stand-in of the proxy through which the remote browser's tables show the tree model: every
// row passes, and a fixed set of the model's columns by kind (2, the main window's file table:
// 0, 2, 3 and 9; 3, the file detail dialog's revision table: 0, 2, 3, 5 and 6; no column for
// any other kind). Headers and cells are the model's own. GUI thread only.
#pragma once

#include <QSortFilterProxyModel>

class treeItem;

class pnModelFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum { FilterRole = 53 };

    explicit pnModelFilterProxy(int kind, QObject *parent = nullptr);

    int kind() const { return m_kind; }
    // The tree node behind a proxy index; null for an invalid one.
    treeItem *itemForIndex(const QModelIndex &proxyIndex) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;

private:
    int m_kind;
};
