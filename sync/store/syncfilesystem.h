// File-system functions of the sync folder that the sync engine, the sync events, the
// download engine and the shared-folder code share: path tests, attributes, deletes into the
// trash, renames and moves, numbered and conflicted names, the on-disk case of a path, time
// stamps, sizes and shared-folder icons. They hold no state (one remembered regular
// expression aside) and run on the caller's thread; what they ask of the operating system
// goes through Platform::SyncFolderPlatform. Paths use "/" as separator. Failures come back
// as false or an empty text, with a debug line where noted; nothing throws.
#pragma once

// The SQLite table checks (tableExists, addColumnIfMissing) that the engines use beside
// these functions.
#include "sqliteschema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QString>
#include <QStringList>

// A path and two related paths, set together.
struct PathTriple
{
    PathTriple() = default;
    PathTriple(const QString &first, const QString &second, const QString &third)
        : first(first), second(second), third(third)
    {
    }
    QString first;
    QString second;
    QString third;
};

// Path tests; each gives false rather than failing.
bool isDesktopIni(const QString &path);   // ends with "desktop.ini", case-sensitive
bool isShareDotfile(const QString &path); // ends with ".peltosky", case-sensitive
// path lies strictly below root: root ending in "/" is a prefix of path, otherwise root +
// "/" is. Letter case counts: /home/u/sync/a is not below /home/u/Sync.
bool isSubPath(const QString &root, const QString &path);
// path is root or lies below it; nothing is at or below an empty root.
bool isAtOrBelow(const QString &root, const QString &path);
bool pathExists(const QString &path); // false for an empty path; a dangling link exists
bool isFile(const QString &path);     // exists and is not a folder
bool isDir(const QString &path);      // exists and is a folder
// Something is at `path` and it is not the item at `other` (another device or inode): two
// names that differ in letter case only are two items where the file system tells them
// apart, one where it does not.
bool isOtherItem(const QString &path, const QString &other);
// A FIFO, socket or device: never synchronised.
bool isSystemFile(const QString &path);
// Hidden (a dot-name); a missing path counts as hidden.
bool isPathHidden(const QString &path);
// No entry besides system items (those are not listed).
bool isEmptyDir(const QDir &dir);
// The drive root ("C:/") of a path that starts with a drive letter and a colon, letter case
// kept; empty for every other path, so empty for every path of this system.
QString driveRootOf(const QString &path);
// The path without its last "/" element; empty for a path without "/".
QString parentPathOf(const QString &path);
// The path in the system's own separators ("/" here).
QString toNativePath(const QString &path);

// Attributes, sizes and times.
// True when the item is hidden afterwards (here: when its name is a dot-name).
bool setPathHidden(const QString &path);
// Hides (visible false) or shows the file; true when it ends up as asked. `unused` is kept
// for the callers' sake and has no effect.
bool setFileHidden(const QFile &file, bool visible, bool unused = false);
// The file's size; 0 for a missing file.
qint64 fileSizeOf(const QString &path);
// Sets the last-modified time to `seconds` since 1970 (64 bits: times after 2038 are kept),
// access time unchanged. False when the file is missing or the time cannot be set.
bool setFileModifiedTime(const QString &path, qint64 seconds);
// A rate as display text without its time unit: " KB/"/" MB/", or " Kbit/"/" Mbit/" when
// the setting useBytes is true; "." as decimal separator whatever the locale. Zero or less
// gives " 0 KB/" or " 0 Kbit/" (with a leading space).
QString transferSpeedText(qint64 bytesPerSecond);
// n spaces for n from 0 to 5, six for any other n.
QString indentation(int n);

// Removal. Deleting an item of the sync folder means moving it to the trash.
// One try at the trash; true when the item went.
bool moveToRecycleBin(const QString &nativePath);
// Two tries at the trash.
bool recyclePath(const QString &path);
// A missing path gives true; a read-only file first gets the owner's write bit.
bool recycleFile(const QString &path);
bool recycleFileInfo(const QFileInfo &info);
bool recycleDir(const QDir &dir);
// A missing folder gives true; when the trash refuses it, *failures (when given) is raised
// by one and the result is false.
bool recycleDirectory(const QDir &dir, int *failures);
// Removes the file; when that fails, gives the owner the write bit and tries once more.
// False when the file is still there (or never was).
bool removeFileForced(const QString &path);

// Creating, listing, renaming and moving.
// Creates the folder named by the info's absolute path with every missing parent.
bool makePathFor(const QFileInfo &info);
// Appends every folder and file below `dir` (hidden ones too, depth first, absolute paths)
// to the two lists. Symbolic links are neither listed nor followed; system items are skipped.
bool listTreeRecursive(const QDir &dir, QStringList &folders, QStringList &files);
// Renames (or moves within one file system) the file or folder `from` to `to`. An existing
// target is never replaced, not even an empty folder: false, and both stay as they were. A
// change of letter case only is a rename like any other.
bool parentFolderOf(const QString &from, const QString &to);
// Renames the item within its folder to the last element of `to` (the folder part of `to`
// plays no part); never replaces, as parentFolderOf.
bool renamePath(const QString &from, const QString &to);
// Copies the file to `to` through a temporary name beside it, carries the modified time
// over and sends the source to the trash. A failed read, write or close removes the
// temporary file and leaves the source and any existing `to` as they were.
bool moveFileAcrossVolumes(const QString &from, const QString &to);

// Names.
// The text with the number of its trailing "(N)" raised by one, spacing inside the
// parentheses kept ("Report ( 9 )" gives "Report ( 10 )"); any other text gets " (1)".
// Looks at the text alone.
QString numberedFileName(const QString &name);
// "(Conflicted)" before the file's extension ("report(Conflicted).doc"), or appended when
// the file name has no ".".
QString conflictedFileName(const QString &path);
// The two paths cut just after their first differing element: (/S/old/a, /S/new/a) gives
// (/S/old, /S/new). Equal paths, or paths that do not differ within the shorter one, come
// back unchanged.
QPair<QString, QString> commonPathPrefix(const QPair<QString, QString> &paths);

// Letter case and path forms. This system has no short (8.3) names.
QString shortPathName(const QString &path);   // the path unchanged
QString toShortPathName(const QString &path); // empty
QString longPathName(const QString &path);    // the path unchanged
// The path as spelled on disk.
QString actualPathCase(const QString &path);
// False for a lower-case drive letter; else whether the path is spelled as on disk.
bool isPathCaseCorrect(const QString &path);
bool logShortPath(const QDir &dir); // debug lines only; false

// Shell.
// Tells the file manager that the item changed, so it asks for the item's state again.
void notifyShellUpdate(const QString &path);
// The user's Links folder; empty when there is none.
QString linksFolderPath();

// Folder icons of shared folders.
QString sharedFolderIconPath(); // the program's folder + "/iconshared.ico"
bool writeFolderIconSetting(const QString &folder, const QString &iconFile);
bool writeFolderIconSettingNoIndex(const QString &folder, const QString &iconFile);
// True when the folder reports an icon file (then in *iconFile).
bool readFolderIconSetting(const QString &folder, QString *iconFile);
bool setFolderIcon(const QString &folder, const QString &iconFile); // true in every case
// With a desktop.ini in the folder: unsets the icon and deletes the desktop.ini, giving the
// delete's result; without one: false.
bool clearFolderIcon(const QString &folder);
// Re-applies the shared-folder icon: the folder's desktop.ini goes to the trash (false when
// it cannot), then the icon is set; true.
bool hasDesktopIni(const QString &folder);
