// The sqlite3 command line as an independent reader and writer of a store's file.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs SQL (or dot-commands) through `sqlite3 -batch file`; its standard output, trimmed,
// with any error text appended. *ok tells whether the tool ran and reported no error.
inline QString sqliteCli(const QString &file, const QString &sql, bool *ok = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
    if (!process.waitForStarted(10000)) {
        if (ok)
            *ok = false;
        return QStringLiteral("sqlite3 did not start");
    }
    process.write(sql.toUtf8());
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (ok)
        *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && err.isEmpty();
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return err.isEmpty() ? out : out + QStringLiteral("\nERROR: ") + err;
}
