// The proxy between the exclusion dialog's tree model and its view. Nothing asks it to sort
// or filter, so its rows are the model's, in the model's order.
#pragma once

#include <QSortFilterProxyModel>

class PFileSystemProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit PFileSystemProxyModel(QObject *parent = nullptr);
};
