// A fresh data folder per test with db/main.db opened by the store, and the sqlite3 command
// line as an independent reader and writer of the same file.
#pragma once

#include "pndao.h"
#include "sqlitecli.h"
#include "sqlrow.h"
#include "testtmp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPair>
#include <QProcess>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace dbtest {

constexpr const char *kProgramVersion = "3.0.21.201";

// Runs SQL through the sqlite3 command line; its standard output, trimmed. A failure of the
// tool fails the calling test through the returned flag.
inline QString sqlite(const QString &file, const QString &sql, bool *ok = nullptr)
{
    return sqliteCli(file, sql, ok);
}

class Fixture
{
public:
    Fixture()
    {
        QCoreApplication::setApplicationVersion(QLatin1String(kProgramVersion));
        m_dir.reset(new QTemporaryDir(testTempRoot() + QStringLiteral("/dbXXXXXX")));
        QDir(m_dir->path()).mkpath(QStringLiteral("db"));
        PNDAO::destroy();
        PNDAO::setStatementsFile(QString::fromLatin1(PNDAO::kStatementsResource));
        PNDAO::setDataFolder(m_dir->path());
    }
    ~Fixture() { PNDAO::destroy(); }

    QString dataFolder() const { return m_dir->path(); }
    QString dbFile() const { return m_dir->path() + QStringLiteral("/db/main.db"); }

    // Builds a file before the store opens it.
    bool prepare(const QString &sql) const
    {
        bool ok = false;
        const QString out = sqlite(dbFile(), sql, &ok);
        if (!ok)
            qWarning("fixture SQL failed: %s", qPrintable(out));
        return ok;
    }
    QString query(const QString &sql) const { return sqlite(dbFile(), sql); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A record of the given columns and values, as a query hands it to the row classes.
inline QSqlRecord recordOf(const QList<QPair<QString, QVariant>> &fields)
{
    return sqlRow(fields);
}

// A file row as the scanner stores it, without touching the disk: the columns every file row
// has, then `more`.
inline PNFL fileRow(const QString &folder, const QString &name, qint64 size, qint64 mp,
                    const QList<QPair<QString, QVariant>> &more = {})
{
    return PNFL(recordOf(QList<QPair<QString, QVariant>>{{"name", name},
                                                         {"path", folder},
                                                         {"hash", PNFL::pathHash(folder, name)},
                                                         {"size", size},
                                                         {"mp", mp}} +
                         more));
}

// A folder row for `name` in `path`, keyed as the scanner keys it.
inline PNDFolder folderRow(const QString &path, const QString &name, qint64 parentId)
{
    PNDFolder folder;
    const QString full = QString(path + QLatin1Char('/') + name).replace(QLatin1String("//"), QLatin1String("/"));
    folder.readRecord(recordOf({{"pnc_parentid", parentId},
                                {"pnc_name", name},
                                {"pnc_path", path},
                                {"pnc_hash", PNDFolder::pathHash(full)}}));
    return folder;
}

// The schema of a file as the program writes it, recorded at `version`, holding the
// columns of every table; tests drop what an older file lacked.
inline QString currentSchemaSql(int major, int minor, int hotfix, int build)
{
    return QStringLiteral(
               "CREATE TABLE pnt_version (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_major, pnc_minor, "
               "pnc_hotfix, pnc_build);"
               "INSERT INTO pnt_version (pnc_major, pnc_minor, pnc_hotfix, pnc_build) VALUES (%1, %2, %3, %4);"
               "CREATE TABLE pnt_folder(pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,pnc_parentid,pnc_name,"
               "pnc_path,pnc_hash);"
               "CREATE UNIQUE INDEX unique_folderpath_hash ON pnt_folder (pnc_hash ASC);"
               "CREATE INDEX parent_id ON pnt_folder (pnc_parentid ASC);"
               "CREATE TABLE pnt_excludes (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_type, pnc_string, "
               "pnc_active);")
        .arg(major)
        .arg(minor)
        .arg(hotfix)
        .arg(build);
}

}
