#include "sqliteschema.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

bool tableHasColumn(const QString &table, const QString &column, const QSqlDatabase &db, bool *error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA table_info(") + table + QStringLiteral(")"))) {
        if (error)
            *error = true;
        return false;
    }
    if (error)
        *error = false;
    while (query.next()) {
        if (query.value(QStringLiteral("name")).toString() == column)
            return true;
    }
    return false;
}

QSqlError addTableColumn(const QString &table, const QString &column, const QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD ") + column))
        return query.lastError();
    return QSqlError(QString(), QString(), QSqlError::NoError);
}

QSqlError addColumnIfMissing(const QString &table, const QString &column, const QSqlDatabase &db)
{
    bool error = false;
    if (tableHasColumn(table, column, db, &error))
        return QSqlError(QString(), QString(), QSqlError::NoError);
    if (error)
        return QSqlError(QStringLiteral("Failed to call table_has_column"), QString(), QSqlError::ConnectionError);
    return addTableColumn(table, column, db);
}

bool tableExists(const QString &name, const QSqlDatabase &db, bool *error)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT name FROM sqlite_master where type = :type and name = :name"));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("table"));
    query.bindValue(QStringLiteral(":name"), name);
    if (!query.exec()) {
        if (error)
            *error = true;
        return false;
    }
    if (error)
        *error = false;
    return query.next();
}
