// What the scanner asks of the file system, on Linux: the listing filters, whether a folder
// is one the walk must not enter (a symbolic link, a folder it cannot even lstat, or one on
// another file system than the backup folder's root), whether a folder can be listed at all,
// and the hidden rule (a name beginning with ".").
#pragma once

#include <QDir>
#include <QString>

namespace ScanFileSystem {

// Files (or folders) that can be read, no symbolic links, no "." and "..", unsorted; hidden
// entries only when the user backs them up.
QDir::Filters scanFileFilter(bool includeHidden);
QDir::Filters scanFolderFilter(bool includeHidden);

// The file system a folder lies on (stat, following a link); -1 when it cannot be read.
qint64 deviceOf(const QString &path);
// True for a symbolic link, for a path lstat fails on, and for a folder whose device is not
// `rootDevice` (a mount below the backup folder). A `rootDevice` of -1 skips the last test.
bool isReparsePoint(const QString &path, qint64 rootDevice);
// Whether the entries of a folder can be listed and examined (read and search rights, and
// the folder opens). A folder that cannot says nothing about which of its files are gone.
bool canListFolder(const QString &path);
// The last name of the path begins with "."; "/" is never hidden.
bool isHidden(const QString &path);

}
