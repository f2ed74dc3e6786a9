#include "downloadfiles.h"

#include "syncfilesystem.h"
#include "sysinfo/mounttable.h"

#include <QFileInfo>

namespace PDownload {

bool removeDownloadFile(const QString &path)
{
    const QFileInfo info(path);
    return (!info.exists() && !info.isSymLink()) || removeFileForced(path);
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
