/*
 * Answers whether a table, column or index exists in an SQLite database and appends columns, each
 * time with a fresh query on the connection passed in. The lookups return false both for absence
 * and for a failed query, so callers tell the two apart by the error flag, as addColumnIfMissing
 * does before it alters a table. Nothing is cached, so an answer holds only until the schema
 * changes.
 */
#include "sqliteschema.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// Identifiers are pasted into the statement text; only names written in the code may get
// there (a column text may carry a type after the name).
bool isCodeIdentifier(const QString &name, bool allowType = false)
{
    // With allowType, "pnc_files INTEGER" passes; without it, only "pnc_files" does. Quotes,
    // brackets and semicolons fail both patterns. The callers check through Q_ASSERT, which
    // release builds normally leave out, so keeping to fixed names remains the caller's duty.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    static const QRegularExpression typed(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*( [A-Za-z0-9_ ]+)?$"));
    return (allowType ? typed : plain).match(name).hasMatch();
}

}

bool tableHasColumn(const QString &table, const QString &column, const QSqlDatabase &db, bool *error)
{
    Q_ASSERT(isCodeIdentifier(table));
    QSqlQuery query(db);
    // For a table that does not exist, SQLite returns no rows instead of an error, so the answer
    // is false with *error cleared.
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
    Q_ASSERT(isCodeIdentifier(table));
    Q_ASSERT(isCodeIdentifier(column, true));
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
    // A false answer means "missing" only if the lookup itself worked; altering the table after a
    // failed lookup could try to add a column that is already there.
    if (error)
        return QSqlError(QStringLiteral("Failed to call table_has_column"), QString(), QSqlError::ConnectionError);
    return addTableColumn(table, column, db);
}

bool tableExists(const QString &name, const QSqlDatabase &db, bool *error)
{
    QSqlQuery query(db);
    // Here the name is an ordinary value compared with a column, so it can be bound and needs no
    // identifier check.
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

bool tableHasIndex(const QString &table, const QString &index, const QSqlDatabase &db, bool *error)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "select * from sqlite_master where type = :type and tbl_name = :tablename and name = :name"));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("index"));
    query.bindValue(QStringLiteral(":tablename"), table);
    query.bindValue(QStringLiteral(":name"), index);
    if (!query.exec()) {
        qDebug() << "table_has_index ERROR" << query.lastError().text();
        qDebug() << query.lastQuery();
        if (error)
            *error = true;
        return false;
    }
    if (error)
        *error = false;
    // At least one matching row is enough; its content is not read.
    return query.next();
}
