// Schema checks shared by every local SQLite store: whether a table or a column exists, and
// appending a column that newer versions added. Each works on the connection it is given, on
// the caller's thread, which must own that connection.
//
// Table and column names are pasted into the statement text (SQLite cannot bind identifiers):
// pass only names fixed in the code, never text that came from data.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// Whether `table` has a column named exactly `column`. *error is set when the lookup failed
// (the answer is then false and means nothing).
bool tableHasColumn(const QString &table, const QString &column, const QSqlDatabase &db, bool *error);

// "ALTER TABLE <table> ADD <column>"; a no-error QSqlError on success, the query's error else.
QSqlError addTableColumn(const QString &table, const QString &column, const QSqlDatabase &db);

// Appends the column unless the table has it already.
QSqlError addColumnIfMissing(const QString &table, const QString &column, const QSqlDatabase &db);

// Whether sqlite_master holds a table of that name; *error is set when the query failed.
bool tableExists(const QString &name, const QSqlDatabase &db, bool *error);

// Whether sqlite_master holds the index `index` on the table `table` (an index of that name on
// another table does not count); *error is set when the query failed.
bool tableHasIndex(const QString &table, const QString &index, const QSqlDatabase &db, bool *error);
