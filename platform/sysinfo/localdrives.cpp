#include "localdrives.h"

#include "mounttable.h"

#include <QSet>

namespace Platform {

QStringList localDriveRoots()
{
    static const QSet<QString> opticalDiscs = {QStringLiteral("iso9660"), QStringLiteral("udf")};
    QStringList roots;
    const MountTable table = MountTable::current();
    for (const MountEntry &entry : table.entries()) {
        if (!entry.source.startsWith(QLatin1String("/dev/")) || opticalDiscs.contains(entry.fsType)
            || isNetworkFileSystem(entry.fsType) || roots.contains(entry.mountPoint)) {
            continue;
        }
        roots << entry.mountPoint;
    }
    return roots;
}

}
