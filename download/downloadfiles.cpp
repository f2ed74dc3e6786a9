#include "downloadfiles.h"

#include "sysinfo/mounttable.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace PDownload {

bool setDownloadModifiedTime(const QString &path, qint64 secs)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(secs);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

QString conflictedDownloadName(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString marker = QStringLiteral("(Conflicted)");
    if (dot <= slash)
        return path + marker;
    return path.left(dot) + marker + path.mid(dot);
}

bool removeDownloadFile(const QString &path)
{
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (QFile::remove(path))
        return true;
    QFile file(path);
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    return QFile::remove(path);
}

bool isDriveGone(const QString &path)
{
    return Platform::isDriveOfPathGone(path);
}

QString driveRootOfDownload(const QString &path)
{
    return Platform::volumeOf(path).root;
}

}
