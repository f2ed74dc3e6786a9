/*
 * Narrows the tree model to the columns one table needs and lays its own headers, alignment and
 * colours over them. The kind set at construction steers everything: filterAcceptsColumn() picks
 * source columns, while the other methods count in the proxy's columns 0 to 3. Where the node
 * itself matters, itemForIndex() maps back to the source, which therefore has to be a treeModel.
 */
#include "pnmodelfilterproxy.h"

#include "treeitem.h"
#include "treemodel.h"

#include <QBrush>
#include <QColor>
#include <QSize>

pnModelFilterProxy::pnModelFilterProxy(int kind, QObject *)
    : QSortFilterProxyModel(nullptr)
    , m_kind(kind)
{
    setFilterRole(FilterRole);
}

treeItem *pnModelFilterProxy::itemForIndex(const QModelIndex &proxyIndex) const
{
    return proxyIndex.isValid() ? treeModel::itemFromIndex(mapToSource(proxyIndex)) : nullptr;
}

int pnModelFilterProxy::columnCount(const QModelIndex &parent) const
{
    if (!isKnownKind())
        return 0;
    // The detail list lets five source columns through; the fifth never shows.
    return qMin(kColumns, QSortFilterProxyModel::columnCount(parent));
}

QVariant pnModelFilterProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || !isKnownKind() || section < 0 || section >= kColumns)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(section == 1 ? Qt::AlignRight : Qt::AlignLeft);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0: return tr("Name");
    case 1: return tr("Size");
    case 2: return tr("Modified");
    default: return m_kind == FileTable ? tr("Shared") : QString();
    }
}

QVariant pnModelFilterProxy::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int column = index.column();
    // Columns are the proxy's here: 1 is Size, which is column 2 in the source.
    if (role == Qt::TextAlignmentRole)
        return int((column == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (m_kind == FileTable) {
        if (role == Qt::ForegroundRole) {
            const treeItem *item = itemForIndex(index);
            if (item && item->isDeleted())
                return QBrush(Qt::gray);
        } else if (role == Qt::SizeHintRole && column == 3) {
            // Only the width is replaced; the height stays the one the source asks for.
            const QSize source = QSortFilterProxyModel::data(index, role).toSize();
            return QSize(kSharedColumnWidth, source.height());
        }
    } else if (m_kind == DetailList) {
        // The fourth column exists but shows no text, though source column 5 lies behind it.
        if (role == Qt::DecorationRole || (role == Qt::DisplayRole && column == 3))
            return QVariant();
    }
    return QSortFilterProxyModel::data(index, role);
}

Qt::ItemFlags pnModelFilterProxy::flags(const QModelIndex &index) const
{
    if (m_kind == FileTable && index.isValid() && index.column() == 0) {
        const treeItem *item = itemForIndex(index);
        // These flags replace the source's altogether, so the cell gets no others, such as those
        // for dragging.
        if (item && item->isSearchNode())
            return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    }
    // The tree model looks at the column and the item of the index it is given: the source
    // index, so that its column 3 (Modified) is what it means and the item is the tree's.
    return QSortFilterProxyModel::flags(index);
}

bool pnModelFilterProxy::filterAcceptsRow(int, const QModelIndex &) const
{
    return true;
}

bool pnModelFilterProxy::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    switch (m_kind) {
    // Source columns 0, 2, 3 and 9 become 0, 1, 2 and 3. Columns after 9 are accepted too, but
    // columnCount() stops at four.
    case FileTable: return sourceColumn == 0 || sourceColumn == 2 || sourceColumn == 3 || sourceColumn >= 9;
    case DetailList:
        return sourceColumn == 0 || sourceColumn == 2 || sourceColumn == 3 || sourceColumn == 5 || sourceColumn == 6;
    default: return false;
    }
}
