// The file operations a download needs at its target: the server's modified time, the name of
// a conflicted copy, forced removal, and whether the drive that holds a path is still there.
// Stateless; any thread.
#pragma once

#include <QString>

namespace PDownload {

// Sets the file's modified time (seconds since 1970, 64 bits); false when the file cannot be
// reached, e.g. because it does not exist.
bool setDownloadModifiedTime(const QString &path, qint64 secs);
// The path with "(Conflicted)" before the last extension of its file name ("a/report.doc"
// gives "a/report(Conflicted).doc", ".profile" gives "(Conflicted).profile"; a name without a
// dot gets it at the end).
QString conflictedDownloadName(const QString &path);
// Removes the file, adding the owner's write bit and trying once more when that fails; true
// when nothing is left at the path.
bool removeDownloadFile(const QString &path);
// The mount that holds the path is gone (an unplugged drive); the system's own file system
// never is.
bool isDriveGone(const QString &path);
// The mount point that holds the path, for log lines.
QString driveRootOfDownload(const QString &path);

}
