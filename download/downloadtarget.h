// Where a download may write: below the base folder of its queue and nowhere else. The
// relative path comes from the service's names, so a ".." or "." segment or a NUL in it is
// refused, and so is a target that, once normalised, does not lie strictly below the base.
#pragma once

#include <QString>

namespace PDownload {

// The relative path holds no "." or ".." segment and no NUL.
bool isSafeRelativePath(const QString &relativePath);
// `path`, normalised, lies strictly below `basePath`, normalised.
bool liesStrictlyBelow(const QString &basePath, const QString &path);
// The file at base path + relative path may be written.
bool isSafeDownloadTarget(const QString &basePath, const QString &relativePath);

// The error log of a given-up user download: the base path, "/", the first non-empty section
// of the relative path and ".download.log", or base path + "/file_download.log" when there is
// no section or the section would not name a file strictly below the base. Empty when the
// base path itself is empty.
QString downloadErrorLogPath(const QString &basePath, const QString &relativePath);

}
