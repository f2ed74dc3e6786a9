// What the desktop's trash of a home holds, read by gio (`gio trash --list`) in a session
// bus of its own: the trash's listing needs the desktop's file daemon, which the bus starts
// and ends with the session. An independent reader of what the client sent to the trash.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// The original paths of the items in the trash of `home` (its XDG data folder
// home/.local/share), sorted; empty with `error` set when gio or the session bus is missing
// or gio failed.
inline QStringList desktopTrashListing(const QString &home, QString *error)
{
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (session.isEmpty() || gio.isEmpty()) {
        *error = QStringLiteral("no gio or dbus-run-session");
        return {};
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(env);
    process.start(session, {QStringLiteral("--"), gio, QStringLiteral("trash"), QStringLiteral("--list")});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QString::fromLocal8Bit(process.readAllStandardError());
        if (error->isEmpty())
            *error = QStringLiteral("gio trash --list did not end");
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    error->clear();
    QStringList paths;
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab > 0)
            paths.append(line.mid(tab + 1));
    }
    paths.sort();
    return paths;
}
