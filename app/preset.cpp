/*
 * Resets the client by handing the work to a shell script, since a process cannot delete its files
 * and start again after its own end. PReset() makes a private folder, writes the fixed script
 * there, closes it and starts it detached with five arguments. The script then stops this process,
 * removes the database and settings files, and replaces itself with the program. Nothing is
 * deleted before the script has started, so a false return leaves the client's data as it was.
 */
#include "preset.h"

#include "pnsettings.h"

#include "launcher/launcher.h"
#include "launcher/scriptfolder.h"
#include "settings/settingsbackend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

namespace {

constexpr char kFolderPrefix[] = "unlink-";

// The script's text is fixed: every path and the process id come as arguments, so nothing a
// user may name (a home folder with quotes, "$" or blanks) is ever read as shell code.
constexpr char kResetScript[] = R"SH(#!/bin/sh
# Unlink: return the client on this computer to a fresh configuration.
#   $1  process id of the running client
#   $2  seconds to wait for it to end before it is forced to
#   $3  the main database file
#   $4  the client's settings file
#   $5  the program to start afterwards
pid=$1
grace=$2
database=$3
settings=$4
program=$5

case $pid in
    '' | *[!0-9]*) exit 2 ;;
esac
# 0 and 1 would reach a whole process group or init, never our client.
[ "$pid" -gt 1 ] || exit 2
case $grace in
    '' | *[!0-9]*) grace=4 ;;
esac
for path in "$database" "$settings" "$program"; do
    case $path in
        /*) ;;
        *) exit 2 ;;
    esac
done

# Still there: a process that has ended but not been collected yet does not count.
running() {
    kill -0 "$pid" 2>/dev/null || return 1
    state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$pid/stat" 2>/dev/null)
    [ "$state" != Z ]
}

# Waits up to $1 seconds, in tenths where sleep allows it, for the client to end.
wait_gone() {
    ticks=$(($1 * 10))
    while running && [ "$ticks" -gt 0 ]; do
        if sleep 0.1 2>/dev/null; then
            ticks=$((ticks - 1))
        else
            sleep 1
            ticks=$((ticks - 10))
        fi
    done
    ! running
}

# Stop the client: only this process id, first asked, then forced.
if running; then
    kill -TERM "$pid" 2>/dev/null
    if ! wait_gone "$grace"; then
        kill -KILL "$pid" 2>/dev/null
        # A client that cannot be stopped keeps its files.
        wait_gone 5 || exit 1
    fi
fi

# Delete the main database with its journals, and the client's settings; the organisation's
# switches and the rest of the data folder stay.
rm -f -- "$database" "${database}-journal" "${database}-wal" "${database}-shm" "$settings"

# Start the client with a fresh configuration.
cd "${HOME:-/}" 2>/dev/null || cd /
exec "$program" </dev/null >/dev/null 2>&1
)SH";

}

bool PReset()
{
    const QString temp = PNSettings::instance()->tempFolder();
    const QString folder = Platform::createPrivateScriptFolder(temp, QLatin1String(kFolderPrefix));
    if (folder.isEmpty()) {
        qDebug() << "PReset - create tmp path failed" << QDir(temp).absolutePath();
        return false;
    }
    qDebug() << "PReset - tmp path OK";

    // Built up to the literal's terminating zero, so size() is exactly the number of bytes the
    // script file must receive.
    const QByteArray buffer(kResetScript);
    const QString scriptPath = folder + QLatin1Char('/') + QLatin1String(kResetScriptFileName);
    QFile script(scriptPath);
    // NewOnly makes the open fail if the file already exists, so existing content is never
    // overwritten or reused.
    if (!script.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qDebug() << "PReset - Error opening script file for writing. aborting";
        return false;
    }
    // No execute permission is needed, as the script is handed to /bin/sh as a file to read.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const qint64 written = script.write(buffer);
    // QFile buffers its writes, so a full disk may show only at the flush. Both are checked
    // because a script cut short could stop the client and never restart it.
    if (written != buffer.size() || !script.flush()) {
        qDebug() << "PReset - Error writing to script file" << written << buffer.size();
        script.close();
        QDir(folder).removeRecursively();
        return false;
    }
    qDebug() << "PReset - Wrote script file file" << written << buffer.size() << buffer.size();
    script.close();

    // The order must match $1 to $5 in the script. It exits with 2, before stopping anything, if
    // the process id is not above 1 or a path does not begin with a slash. A grace of 4 becomes 40
    // ticks: 40 sleeps of 0.1 seconds, or 4 of one second where sleep takes no fractions.
    const QStringList arguments{
        QString::number(QCoreApplication::applicationPid()),
        QString::number(kResetGraceSeconds),
        dataFolderPath() + QStringLiteral("/db/main.db"),
        Platform::userSettingsPath(QCoreApplication::organizationName(), QCoreApplication::applicationName()),
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kResetProgramFileName),
    };
    if (!Platform::scriptLauncher()->startDetached(scriptPath, arguments, folder)) {
        qDebug() << "PReset - Unable to start the script" << scriptPath;
        QDir(folder).removeRecursively();
        return false;
    }
    // The folder stays, because the shell still reads the script from it. True says only that the
    // script was started, not that the reset went through.
    return true;
}
