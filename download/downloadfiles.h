// The file operations a download needs at its target beyond the sync folder's own functions:
// removal of what may be missing, the replacing move into place, and whether the drive that holds a path is still there.
// Stateless; any thread.
#pragma once

#include <QString>

namespace PDownload {

// Removes the file the forced way of the sync folder's functions; true when nothing is left at
// the path (also when nothing was there).
bool removeDownloadFile(const QString &path);
// Moves `from` to `to` in one step, replacing a file already at `to`: there is no moment
// where neither the old nor the new content is at `to`.
bool replaceDownloadTarget(const QString &from, const QString &to);
// The mount that holds the path is gone (an unplugged drive); the system's own file system
// never is.
bool isDriveGone(const QString &path);
// The mount point that holds the path, for log lines.
QString driveRootOfDownload(const QString &path);

}
