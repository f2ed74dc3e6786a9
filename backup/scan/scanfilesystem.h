// What the scanner asks of the file system, on Linux: the listing filters, whether a folder
// is one the walk must not enter (a symbolic link, a folder it cannot even lstat, or one on
// another file system than the backup folder's root), whether a folder can be listed at all,
// and the hidden rule (a name beginning with ".").
#pragma once

#include "pnfl.h"

#include "dirlist/direntries.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace ScanFileSystem {

// The entries of one folder that the filters above let through, in directory order, read as
// the scan needs them: the name and one statx each, relative to the open folder (no lstat,
// stat and access of the whole path per file as a QDirIterator with those filters does).
// Readability comes from the owner's mode bits for the user's own entries (and from root's
// rights for root) and from the kernel (faccessat) for all others, so that groups and ACLs
// count as they do for an open. An entry gone or unreadable by the time it is read is left out.
class Listing
{
public:
    // FilesAndFolders: both in one pass, told apart by the state's mode.
    enum Kind { Files, Folders, FilesAndFolders };

    Listing(const QString &folder, Kind kind, bool includeHidden);
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    // Whether the folder could be opened.
    bool isOpen() const { return m_entries.isOpen(); }
    // Whether it opened and its entries can be examined (read and search rights for the
    // effective user). A folder that cannot says nothing about which of its files are gone.
    bool canList() const;
    // The next entry; false at the end (and at once when the folder could not be opened).
    // An entry whose name is not valid UTF-8 is passed over (its name could not be opened
    // again from the text, nor sent to the service) and kept in skippedNames().
    bool next(QString *name, PNFL::DiskState *state);
    // The raw names passed over so far for not being UTF-8.
    const QList<QByteArray> &skippedNames() const { return m_skipped; }

private:
    bool readable(const char *name, const PNFL::DiskState &state) const;

    Kind m_kind;
    bool m_includeHidden;
    uid_t m_user;
    bool m_readsAll;
    Platform::DirEntries m_entries;
    QList<QByteArray> m_skipped;
};

// The name as the user reads it: its UTF-8, with each byte that is not part of a valid
// sequence written as "\xNN".
QString readableName(const QByteArray &native);

// Files (or folders) that can be read, no symbolic links, no "." and "..", unsorted; hidden
// entries only when the user backs them up.
QDir::Filters scanFileFilter(bool includeHidden);
QDir::Filters scanFolderFilter(bool includeHidden);

// The file system a folder lies on (stat, following a link); -1 when it cannot be read.
qint64 deviceOf(const QString &path);
// True for a symbolic link, for a path lstat fails on, and for a folder whose device is not
// `rootDevice` (a mount below the backup folder). A `rootDevice` of -1 skips the last test.
bool isReparsePoint(const QString &path, qint64 rootDevice);
// The last name of the path begins with "."; "/" is never hidden.
bool isHidden(const QString &path);

}
