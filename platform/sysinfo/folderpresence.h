// Whether a backup folder is there now. An unplugged drive often leaves its empty mount
// directory behind, and a scan of that directory would report every file as gone; so a
// folder counts as missing not only when its path is gone but also when it lies at or
// below a mount point that fstab names, or that held it when it was last seen present in
// this run, and that mount point is not mounted now.
//
// The memory of the mount points is process-wide and guarded by a mutex: any thread may ask.
#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

class MountTable;

class FolderPresence
{
public:
    // Asks the current system source (mount table and fstab) and notes the mount that holds
    // a present folder.
    static bool isPresent(const QString &path);
    static bool isPresent(const QString &path, const MountTable &mounted, const QStringList &fstabMountPoints);

    // The mount point remembered for the folder; empty when none (or the system's own).
    static QString rememberedMountPoint(const QString &path);
    // Tests only: forgets every folder.
    static void forgetAll();
};

// An optical disc (iso9660 or udf) is mounted where the path lies: a drive that can only
// be read.
bool isOnOpticalDisc(const QString &path);
bool isOnOpticalDisc(const QString &path, const MountTable &mounted);
bool isOpticalDiscFileSystem(const QString &fsType);

}
