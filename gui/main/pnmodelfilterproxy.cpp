#include "pnmodelfilterproxy.h"

#include "treemodel.h"

pnModelFilterProxy::pnModelFilterProxy(int kind, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_kind(kind)
{
    setFilterRole(FilterRole);
}

treeItem *pnModelFilterProxy::itemForIndex(const QModelIndex &proxyIndex) const
{
    return proxyIndex.isValid() ? treeModel::itemFromIndex(mapToSource(proxyIndex)) : nullptr;
}

bool pnModelFilterProxy::filterAcceptsRow(int, const QModelIndex &) const
{
    return true;
}

bool pnModelFilterProxy::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    switch (m_kind) {
    case 2: return sourceColumn == 0 || sourceColumn == 2 || sourceColumn == 3 || sourceColumn == 9;
    case 3:
        return sourceColumn == 0 || sourceColumn == 2 || sourceColumn == 3 || sourceColumn == 5 || sourceColumn == 6;
    default: return false;
    }
}
