/*
 * Decides whether a folder is really there from three facts: the path exists, the deepest fstab
 * mount point above it is mounted, and the mount that last held it is still mounted. A successful
 * check writes the holding mount into a process-wide map that later checks read. For a folder
 * without an fstab entry, the answer therefore depends on whether it was seen present before.
 */
#include "folderpresence.h"

#include "mounttable.h"
#include "systemsource.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace Platform {

namespace {

QMutex s_presenceMutex;
// Folder path -> the mount point that held it when last seen present (never "/").
QHash<QString, QString> s_heldBy;

bool isAtOrBelowMount(const QString &path, const QString &mountPoint)
{
    // The added slash compares whole components: /mnt/ab is not below /mnt/a.
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

bool isMounted(const MountTable &mounted, const QString &mountPoint)
{
    for (const MountEntry &entry : mounted.entries()) {
        if (entry.mountPoint == mountPoint)
            return true;
    }
    return false;
}

}

bool FolderPresence::isPresent(const QString &path)
{
    return isPresent(path, MountTable::current(), parseFstabMountPoints(SystemSource::current().fstab()));
}

bool FolderPresence::isPresent(const QString &path, const MountTable &mounted, const QStringList &fstabMountPoints)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The deepest fstab place above the folder is the drive the system means it to be on.
    QString expected;
    for (const QString &point : fstabMountPoints) {
        if (point != QLatin1String("/") && isAtOrBelowMount(target, point) && point.size() > expected.size())
            expected = point;
    }
    if (!expected.isEmpty() && !isMounted(mounted, expected))
        return false;

    QMutexLocker lock(&s_presenceMutex);
    const QString held = s_heldBy.value(target);
    // A refusal leaves the remembered mount in place, so the folder can count as present again
    // once that mount point is back.
    if (!held.isEmpty() && !isMounted(mounted, held))
        return false;
    const auto mount = mounted.mountOf(target);
    if (mount && mount->mountPoint != QLatin1String("/"))
        s_heldBy.insert(target, mount->mountPoint);
    return true;
}

QString FolderPresence::rememberedMountPoint(const QString &path)
{
    QMutexLocker lock(&s_presenceMutex);
    // The key must be cleaned exactly as in isPresent: /mnt/a/../b is stored as /mnt/b.
    return s_heldBy.value(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

void FolderPresence::forgetAll()
{
    QMutexLocker lock(&s_presenceMutex);
    s_heldBy.clear();
}

bool isOpticalDiscFileSystem(const QString &fsType)
{
    return fsType == QLatin1String("iso9660") || fsType == QLatin1String("udf");
}

bool isOnOpticalDisc(const QString &path, const MountTable &mounted)
{
    const auto mount = mounted.mountOf(path);
    return mount && isOpticalDiscFileSystem(mount->fsType);
}

bool isOnOpticalDisc(const QString &path)
{
    return isOnOpticalDisc(path, MountTable::current());
}

}
