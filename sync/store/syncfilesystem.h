// File-system functions of the sync folder that other parts of the client share: path
// tests, sizes and the numbered names given to items that must move aside. They hold no
// state and run on the caller's thread. Paths use "/" as separator.
#pragma once

#include <QString>

// The drive root ("C:/") of a path that starts with a drive letter, else empty. Paths of
// this system have none, so the answer is empty for them.
QString driveRootOf(const QString &path);

// The item exists (false for an empty path).
bool pathExists(const QString &path);
// It exists and is not a folder.
bool isFile(const QString &path);
// The file's size; 0 for a missing file.
qint64 fileSizeOf(const QString &path);

// path lies strictly below root, letters compared without regard to case.
bool isSubPath(const QString &root, const QString &path);

// The text with the number of its trailing "(N)" raised by one, spacing inside the
// parentheses kept ("Report ( 9 )" gives "Report ( 10 )"); any other text gets " (1)".
// Looks at the text alone.
QString numberedFileName(const QString &name);

// Removes the file; when that fails, adds the owner's write bit and tries once more.
// False when the file is still there (or never was).
bool removeFileForced(const QString &path);
