#include "scanfilesystem.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ScanFileSystem {

namespace {

QDir::Filters withHidden(QDir::Filters filters, bool includeHidden)
{
    return includeHidden ? filters | QDir::Hidden : filters;
}

}

QDir::Filters scanFileFilter(bool includeHidden)
{
    return withHidden(QDir::Files | QDir::Readable | QDir::NoSymLinks | QDir::NoDotAndDotDot, includeHidden);
}

QDir::Filters scanFolderFilter(bool includeHidden)
{
    return withHidden(QDir::Dirs | QDir::Readable | QDir::NoSymLinks | QDir::NoDotAndDotDot, includeHidden);
}

qint64 deviceOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_dev);
}

bool isReparsePoint(const QString &path, qint64 rootDevice)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode))
        return true;
    return rootDevice != -1 && qint64(st.st_dev) != rootDevice;
}

bool canListFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // The caller's effective rights decide what it can read, not those of its real user.
    if (::faccessat(AT_FDCWD, native.constData(), R_OK | X_OK, AT_EACCESS) != 0)
        return false;
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

bool isHidden(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'), path.endsWith(QLatin1Char('/')) ? -2 : -1);
    const int start = slash + 1;
    return start < path.size() && path.at(start) == QLatin1Char('.');
}

}
