// The mount table: which file system holds a path, whether that is a network file system,
// and which server a network mount comes from.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

struct MountEntry
{
    QString mountPoint;
    QString fsType;
    QString source;
    // The device of the file system, "major:minor" as the mount table gives it.
    QString device;
};

// Entries of a text in the form of /proc/self/mountinfo, in its order; lines that do not
// have that form are skipped.
QList<MountEntry> parseMountInfo(const QByteArray &text);

// nfs, cifs, sshfs and the other file systems whose data lives on another machine.
bool isNetworkFileSystem(const QString &fsType);

// The server named by a network mount's source ("server:/export", "//server/share",
// "user@host:path", "[address]:/export"); empty when the source names none.
QString hostOfMountSource(const QString &source);

// The mount points that a text in the form of /etc/fstab names (swap and "none" left out),
// in its order, whether they are mounted now or not.
QStringList parseFstabMountPoints(const QByteArray &text);

// The drive that holds a path and whether it is connected now.
struct VolumeState
{
    // The drive's mount point with a trailing "/"; "/" for the system's own file system.
    QString root;
    bool present = true;
};

class MountTable;

// Which file system holds a path, in a form that can be stored and compared later: its mount
// point, its type and what it is, one tab apart. What it is: for a disk, the file system's
// UUID (the same wherever and under whichever device number the disk is plugged in); for a
// network file system its source ("server:/export"); otherwise (tmpfs and the like, a disk
// without a UUID) its device number, which a new mount of the same kind does not keep.
// Empty when the mount table holds no mount for the path.
QString mountIdentityOf(const QString &path, const MountTable &mounted);
// The same with the current system source's mount table.
QString mountIdentityOf(const QString &path);
// The mount point named by an identity.
QString mountPointOfIdentity(const QString &identity);

// A path lies on a drive of its own when below a mount point that the system names in its
// fstab or by the removable-media convention (/media/<user>/<label>, /media/<label>,
// /run/media/<user>/<label>, /mnt/<label>); the deepest such one is the drive. The drive is
// connected when the mount table has it mounted: an empty folder left where an unplugged
// drive was mounted does not count. A conventional place that is not mounted but holds the
// path as a plain folder is taken as a plain folder of the system's own drive. Any other
// path is on the system's drive, which is always there.
VolumeState volumeOf(const QString &path, const MountTable &mounted, const QStringList &fstabMountPoints);
// The same with the current system source's mount table and fstab.
VolumeState volumeOf(const QString &path);

// The drive that holds `path` is gone: the path lies on a drive of its own (volumeOf) that is
// not mounted any more. A path on the system's own drive is never gone. Transfers ask this
// after a network error, to tell a vanished drive from a failed request.
bool isDriveOfPathGone(const QString &path, const MountTable &mounted, const QStringList &fstabMountPoints);
// The same with the current system source's mount table and fstab.
bool isDriveOfPathGone(const QString &path);

class MountTable
{
public:
    MountTable() = default;
    explicit MountTable(const QList<MountEntry> &entries);

    // The table of the current system source (SystemSource::current()).
    static MountTable current();

    // The mount that holds `path`: the one whose mount point is the longest prefix of the
    // path in whole components; of mounts on the same point the last one mounted.
    std::optional<MountEntry> mountOf(const QString &path) const;
    bool isMountPoint(const QString &path) const;
    // True when the file system that holds `path` is a network file system.
    bool isOnNetwork(const QString &path) const;

    const QList<MountEntry> &entries() const { return m_entries; }

private:
    QList<MountEntry> m_entries;
};

}
