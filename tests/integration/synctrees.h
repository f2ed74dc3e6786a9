// The trees the whole-program sync tests compare: a device's sync folder as md5sum reads
// it, the files its sync database holds, and the service's live items of the sync folder.
#pragma once

#include "../common/localservice.h"
#include "../common/sqlitecli.h"
#include "../common/syncfolderfiles.h"
#include "syncdevices.h"

#include <QDirIterator>
#include <QStringList>

namespace synctrees {

// The lines of a tree that lie below the prefix ("storm/"); all of them for an empty one.
inline QStringList under(const QStringList &tree, const QString &prefix)
{
    QStringList kept;
    for (const QString &line : tree) {
        if (line.startsWith(prefix))
            kept.append(line);
    }
    return kept;
}

// A device's log without the Explorer link's reconnect lines, which fill it while nobody
// listens: its last 20000 characters.
inline QString eventLines(const QString &log)
{
    QStringList kept;
    for (const QString &entry : log.split(QLatin1Char('\n'))) {
        if (!entry.contains(QLatin1String(" PSHELLS ")) && !entry.contains(QLatin1String(" PSHA ")))
            kept.append(entry);
    }
    return kept.join(QLatin1Char('\n')).right(20000);
}

// "relative md5" per file and "relative/" per folder below the device's sync folder, sorted.
inline QStringList treeOf(const SyncDevice &device)
{
    QStringList lines;
    const QString root = device.syncRoot();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (it.fileInfo().isDir())
            lines.append(relative + QLatin1Char('/'));
        else
            lines.append(relative + QLatin1Char(' ') + md5sumOf(path));
    }
    lines.sort();
    return lines;
}

// The files the device's sync database holds, relative to its sync folder, sorted; only
// those in the updated state (nothing on its way to or from the service) when asked.
inline QStringList knownFiles(const SyncDevice &device, bool updatedOnly = false)
{
    bool ok = false;
    const QString out = sqliteCli(device.home.dataFolder + QStringLiteral("/db/dlsq.db"),
                                  updatedOnly ? QStringLiteral("SELECT pnc_localpath FROM pnt_files WHERE pnc_state = 'UpdatedFileState' ORDER BY 1;")
                                              : QStringLiteral("SELECT pnc_localpath FROM pnt_files ORDER BY 1;"),
                                  &ok);
    QStringList files;
    if (!ok || out.isEmpty())
        return files;
    for (const QString &path : out.split(QLatin1Char('\n')))
        files.append(path.mid(device.syncRoot().size() + 1));
    files.sort();
    return files;
}

// The service's live files as "relative md5" and folders as "relative/", sorted.
inline QStringList serviceTree(const LocalService &service, const QString &user, const QString &prefix = QString())
{
    QStringList lines;
    for (const QString &line : serviceSyncFiles(service, user)) {
        if (line.startsWith(prefix))
            lines.append(line);
    }
    for (const QString &item : serviceSyncItems(service, user, false)) {
        if (item.endsWith(QLatin1Char('/')) && item.startsWith(prefix))
            lines.append(item);
    }
    lines.sort();
    return lines;
}

}
