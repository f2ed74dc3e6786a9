/*
 * Filters the current mount table down to local block-device mounts.
 */
#include "localdrives.h"

#include "folderpresence.h"
#include "mounttable.h"

namespace Platform {

QStringList localDriveRoots()
{
    QStringList roots;
    const MountTable table = MountTable::current();
    for (const MountEntry &entry : table.entries()) {
        // A mount point that occurs twice, as with stacked mounts, keeps its first place.
        if (!entry.source.startsWith(QLatin1String("/dev/")) || isOpticalDiscFileSystem(entry.fsType)
            || isNetworkFileSystem(entry.fsType) || roots.contains(entry.mountPoint)) {
            continue;
        }
        roots << entry.mountPoint;
    }
    return roots;
}

}
