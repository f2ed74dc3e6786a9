#include "scriptfolder.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Another user who may write into the parent could swap our folder for theirs by renaming;
// a sticky bit forbids that.
bool isSafeParent(const QByteArray &path)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

}

QString createPrivateScriptFolder(const QString &parent, const QString &prefix)
{
    if (parent.isEmpty() || prefix.contains(QLatin1Char('/')))
        return {};
    const QString absoluteParent = QDir(parent).absolutePath();
    if (!isSafeParent(QFile::encodeName(absoluteParent)))
        return {};
    QByteArray name = QFile::encodeName(absoluteParent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    // mkdtemp makes the folder with mode 0700 and fails rather than reuse an existing name.
    if (!::mkdtemp(name.data()))
        return {};
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 0777) != S_IRWXU) {
        ::rmdir(name.constData());
        return {};
    }
    return QFile::decodeName(name);
}

}
