/*
 * Locates per-user folders and narrows files and folders to owner-only access. The checks use
 * lstat, or an open that refuses links, so a symbolic link in the last path component is judged as
 * a link and not as its target. Ownership is compared with the effective user id.
 */
#include "privatefolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

bool isPrivateFolder(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}

QString appDataRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString userTempRoot()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

bool ensurePrivateFolder(const QString &path)
{
    // mkpath also succeeds when the folder already exists, so the owner and mode checks must
    // follow it.
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0777) != S_IRWXU && ::chmod(name.constData(), S_IRWXU) != 0)
        return false;
    return true;
}

bool restrictToOwner(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (path.isEmpty() || ::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;
    // The mask keeps the owner's bits alone: 0754 becomes 0700 and 0550 becomes 0500.
    return ::chmod(name.constData(), info.st_mode & S_IRWXU) == 0;
}

bool makePrivateFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    // The mode given here matters only for a newly created file; fstat and fchmod settle it for an
    // existing one. Both work on the descriptor, so they reach the very file that was opened.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    struct stat info;
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && ((info.st_mode & 0777) == (S_IRUSR | S_IWUSR) || ::fchmod(fd, S_IRUSR | S_IWUSR) == 0);
    ::close(fd);
    return ok;
}

// umask sets the new mask and returns the old one. It holds for the whole process, so nested
// guards must end in reverse order.
PrivateFileModes::PrivateFileModes() : m_previous(::umask(S_IRWXG | S_IRWXO)) {}

PrivateFileModes::~PrivateFileModes()
{
    ::umask(mode_t(m_previous));
}

}
