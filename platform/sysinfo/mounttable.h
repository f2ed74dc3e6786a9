// The mount table: which file system holds a path, whether that is a network file system,
// and which server a network mount comes from.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Platform {

struct MountEntry
{
    QString mountPoint;
    QString fsType;
    QString source;
};

// Entries of a text in the form of /proc/self/mountinfo, in its order; lines that do not
// have that form are skipped.
QList<MountEntry> parseMountInfo(const QByteArray &text);

// nfs, cifs, sshfs and the other file systems whose data lives on another machine.
bool isNetworkFileSystem(const QString &fsType);

// The server named by a network mount's source ("server:/export", "//server/share",
// "user@host:path", "[address]:/export"); empty when the source names none.
QString hostOfMountSource(const QString &source);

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
