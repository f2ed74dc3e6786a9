/*
 * Hands the parent to Qt's proxy class and changes nothing else.
 */
#include "pfilesystemproxymodel.h"

PFileSystemProxyModel::PFileSystemProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}
