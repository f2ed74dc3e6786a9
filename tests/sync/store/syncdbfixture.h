// A data folder with db/ below a path with a space, a sync database over it, and the
// sqlite3 command line on its file.
#pragma once

#include "psyncdatabase.h"
#include "sqlitecli.h"
#include "testtmp.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace syncdbtest {

struct Fixture
{
    QTemporaryDir dir{testTempRoot() + QStringLiteral("/sync db XXXXXX")};
    PDao::PSyncDatabase db;

    // False with a warning when the folder could not be made.
    bool makeDbFolder()
    {
        if (dir.isValid() && QDir(dir.path()).mkpath(QStringLiteral("db"))) {
            db.setDataFolder(dir.path());
            return true;
        }
        qWarning() << "cannot make" << dir.path() + QStringLiteral("/db");
        return false;
    }
    QString file() const { return dir.path() + QStringLiteral("/db/dlsq.db"); }
    // The command line's output, "|" between columns; a failure shows in the text.
    QString cli(const QString &sql) const { return sqliteCli(file(), sql); }
    // Writes a file with the command line before the store opens it.
    bool prepareFile(const QString &sql) const
    {
        bool ok = false;
        const QString out = sqliteCli(file(), sql, &ok);
        if (!ok)
            qWarning() << "sqlite3:" << out;
        return ok;
    }
};

}
