#include "removabledevice.h"

#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Platform {

namespace {

bool removableFlagSet(const QString &deviceFolder)
{
    QFile flag(deviceFolder + QStringLiteral("/removable"));
    return flag.open(QIODevice::ReadOnly) && flag.readAll().trimmed() == "1";
}

}

bool isRemovableDevice(const QString &source, const QString &sysRoot)
{
    if (!source.startsWith(QLatin1String("/dev/")))
        return false;
    // /dev/disk/by-label/x and /dev/mapper/y are links to the device node.
    const QFileInfo node(source);
    const QString resolved = node.exists() ? node.canonicalFilePath() : source;
    const QString name = resolved.mid(resolved.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty())
        return false;
    const QFileInfo entry(sysRoot + QStringLiteral("/class/block/") + name);
    if (!entry.exists())
        return false;
    const QString device = entry.canonicalFilePath();
    if (device.contains(QLatin1String("/usb")))
        return true;
    // A partition carries no flag of its own; its disk is the folder above it.
    return removableFlagSet(device) || removableFlagSet(QFileInfo(device).path());
}

bool isRemovableMount(const MountEntry &mount, const QString &sysRoot)
{
    return isRemovableDevice(mount.source, sysRoot);
}

}
