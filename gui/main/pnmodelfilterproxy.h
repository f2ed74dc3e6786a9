// The proxy through which the remote browser's tables show the tree model: every row passes,
// and four of the model's columns by kind, with headers and alignment of their own.
//
//   kind 2, the main window's file table: Name (0), Size (2), Modified (3), Shared (9);
//     deleted items in grey, the Shared column asks for 95 pixels;
//   kind 3, the file detail dialog's list: Name (0), Size (2), Modified (3) and an empty
//     fourth column, without icons;
//   any other kind: no column.
//
// Made without parent by its owner, which sets the tree model as its source. GUI thread only.
#pragma once

#include <QSortFilterProxyModel>

class treeItem;

class pnModelFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum { FilterRole = 53 };
    enum Kind { FileTable = 2, DetailList = 3 };
    static constexpr int kColumns = 4;
    // The width the file table's Shared column asks for.
    static constexpr int kSharedColumnWidth = 95;

    // The second argument is not used: the proxy never takes a parent.
    explicit pnModelFilterProxy(int kind, QObject *unused = nullptr);

    int kind() const { return m_kind; }
    // The tree node behind a proxy index; null for an invalid one.
    treeItem *itemForIndex(const QModelIndex &proxyIndex) const;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // A search node's name cell in the file table can be checked; every other cell has the
    // tree model's flags for the source index behind it.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;

private:
    bool isKnownKind() const { return m_kind == FileTable || m_kind == DetailList; }

    int m_kind;
};
