// A row as a store's reader sees it, built from (column, value) pairs, for tests of record
// readers without a database.
#pragma once

#include <QList>
#include <QPair>
#include <QSqlField>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

inline QSqlRecord sqlRow(const QList<QPair<QString, QVariant>> &columns)
{
    QSqlRecord record;
    for (const auto &column : columns) {
        QSqlField field(column.first, column.second.type());
        field.setValue(column.second);
        record.append(field);
    }
    return record;
}
