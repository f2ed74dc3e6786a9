#include "localdrives.h"

#include "mounttable.h"

#include <QSet>

namespace Platform {

QStringList localDriveRoots()
{
    static const QSet<QString> opticalDiscs = {QStringLiteral("iso9660"), QStringLiteral("udf")};
    QStringList roots;
    for (const MountEntry &entry : MountTable::current().entries()) {
        if (!entry.source.startsWith(QLatin1String("/dev/")) || opticalDiscs.contains(entry.fsType)
            || isNetworkFileSystem(entry.fsType) || roots.contains(entry.mountPoint)) {
            continue;
        }
        roots << entry.mountPoint;
    }
    return roots;
}

}
