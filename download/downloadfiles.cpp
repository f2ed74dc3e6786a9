/*
 * Thin wrappers that give downloads removal, replacement and mount lookups.
 */
#include "downloadfiles.h"

#include "syncfilesystem.h"
#include "sysinfo/mounttable.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace PDownload {

bool removeDownloadFile(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a dangling link is found only by isSymLink().
    return (!info.exists() && !info.isSymLink()) || removeFileForced(path);
}

bool replaceDownloadTarget(const QString &from, const QString &to)
{
    // Fails across file systems; QFile::rename would refuse an existing target.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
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
