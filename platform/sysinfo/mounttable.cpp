/*
 * Turns the text of mountinfo and fstab into entries and mount points, and answers from them which
 * mount holds a path. Identities, network checks and volumeOf all go through MountTable::mountOf,
 * which matches by whole path components. The overloads without a table read a fresh one from the
 * current system source on each call, so questions that must agree should share one MountTable.
 * volumeOf adds the places where a drive is expected, which lets it name a drive that is not
 * mounted.
 */
#include "mounttable.h"

#include "systemsource.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace Platform {

namespace {

// mountinfo writes space, tab, newline and backslash as a backslash and three octal digits.
QString unescapeField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands. Example: \040 is
        // 32 in decimal, a space, so My\040Disk becomes "My Disk".
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    // Decoding waits for the finished bytes, since one character of a file name may take several
    // of them.
    return QFile::decodeName(out);
}

QString normalisedPath(const QString &path)
{
    // Links are resolved for a path that exists, so a link in the home folder that leads to a
    // drive is matched to that drive's mount. A missing path is only made absolute and cleaned.
    const QFileInfo info(path);
    if (info.exists()) {
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
    }
    return QDir::cleanPath(info.absoluteFilePath());
}

bool isPathUnder(const QString &path, const QString &mountPoint)
{
    // The root needs its own case: the test below would look for a second slash at index 1 and
    // miss /home.
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The index stays in range, because a path that starts with the mount point without being
    // equal to it is longer. /mnt/ab is not under /mnt/a: index 6 holds b, not a slash.
    return path == mountPoint
        || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

}

QString mountIdentityOf(const QString &path, const MountTable &mounted)
{
    const auto mount = mounted.mountOf(path);
    if (!mount)
        return {};
    QString what;
    if (isNetworkFileSystem(mount->fsType)) {
        what = QStringLiteral("source:") + mount->source;
    } else {
        const QString uuid = SystemSource::current().fileSystemUuid(mount->device);
        what = uuid.isEmpty() ? QStringLiteral("device:") + mount->device : QStringLiteral("uuid:") + uuid;
    }
    // The prefix in the last part keeps a UUID, a device number and a source from being mistaken
    // for one another. An ext4 disk on /mnt/data with UUID 12ab gives /mnt/data, ext4 and
    // uuid:12ab.
    return mount->mountPoint + QLatin1Char('\t') + mount->fsType + QLatin1Char('\t') + what;
}

QString mountIdentityOf(const QString &path)
{
    return mountIdentityOf(path, MountTable::current());
}

QString mountPointOfIdentity(const QString &identity)
{
    return identity.section(QLatin1Char('\t'), 0, 0);
}

QList<MountEntry> parseMountInfo(const QByteArray &text)
{
    QList<MountEntry> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id, parent, device, root, mount point, options, optional fields..., "-", type, source
        int separator = -1;
        // The number of optional fields varies, so type and source are found from the dash and not
        // by a fixed index. Fields 0 to 5 are fixed; with one optional field the dash is at 7, the
        // type at 8 and the source at 9.
        for (int i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                separator = i;
                break;
            }
        }
        // The empty piece after the text's last newline is dropped here too.
        if (separator < 0 || separator + 2 >= fields.size())
            continue;
        MountEntry entry;
        entry.mountPoint = unescapeField(fields[4]);
        entry.fsType = unescapeField(fields[separator + 1]);
        entry.source = unescapeField(fields[separator + 2]);
        entry.device = QString::fromLatin1(fields[2]);
        if (!entry.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        entries.append(entry);
    }
    return entries;
}

bool isNetworkFileSystem(const QString &fsType)
{
    // The match is exact, so a type such as fuse.sshfs needs its own entry beside sshfs.
    static const QSet<QString> types = {
        QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"), QStringLiteral("smb3"),
        QStringLiteral("smbfs"), QStringLiteral("sshfs"), QStringLiteral("fuse.sshfs"), QStringLiteral("9p"),
        QStringLiteral("afs"), QStringLiteral("ceph"), QStringLiteral("fuse.ceph"), QStringLiteral("glusterfs"),
        QStringLiteral("fuse.glusterfs"), QStringLiteral("davfs"), QStringLiteral("fuse.davfs2"),
        QStringLiteral("ncpfs"), QStringLiteral("coda"), QStringLiteral("lustre"), QStringLiteral("fuse.rclone"),
    };
    return types.contains(fsType);
}

QString hostOfMountSource(const QString &source)
{
    // Share form, with slashes or backslashes: //nas/backup loses its first two characters and
    // ends at the next separator, which gives nas.
    if (source.startsWith(QLatin1String("//")) || source.startsWith(QLatin1String("\\\\"))) {
        const QString rest = source.mid(2);
        const int end = rest.indexOf(QRegularExpression(QStringLiteral("[/\\\\]")));
        return end < 0 ? rest : rest.left(end);
    }
    QString rest = source;
    const int at = rest.indexOf(QLatin1Char('@'));
    const int colon = rest.indexOf(QLatin1Char(':'));
    // An @ ends a user name only when it stands before the first colon: root@box:/data loses
    // root@, while box:/a@b is left whole.
    if (at >= 0 && (colon < 0 || at < colon))
        rest = rest.mid(at + 1);
    // A bracketed address has colons of its own, so the bracket ends it: [fe80::1]:/export gives
    // fe80::1.
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        return close < 0 ? QString() : rest.mid(1, close - 1);
    }
    const int hostEnd = rest.indexOf(QLatin1Char(':'));
    // Without a colon, or with nothing before it, no host is named; /dev/sda1 ends here.
    if (hostEnd <= 0)
        return {};
    return rest.left(hostEnd);
}

MountTable::MountTable(const QList<MountEntry> &entries)
    : m_entries(entries)
{
}

MountTable MountTable::current()
{
    return MountTable(parseMountInfo(SystemSource::current().mountInfo()));
}

std::optional<MountEntry> MountTable::mountOf(const QString &path) const
{
    const QString target = normalisedPath(path);
    const MountEntry *best = nullptr;
    for (const MountEntry &entry : m_entries) {
        if (!isPathUnder(target, entry.mountPoint))
            continue;
        // Both candidates are prefixes of the same path, so equal length means the same mount
        // point, and >= lets the later entry replace the earlier.
        if (!best || entry.mountPoint.size() >= best->mountPoint.size())
            best = &entry;
    }
    if (!best)
        return std::nullopt;
    // best points into m_entries; the copy stays usable after the table is gone.
    return *best;
}

bool MountTable::isMountPoint(const QString &path) const
{
    const QString target = normalisedPath(path);
    for (const MountEntry &entry : m_entries) {
        if (entry.mountPoint == target)
            return true;
    }
    return false;
}

bool MountTable::isOnNetwork(const QString &path) const
{
    const auto mount = mountOf(path);
    return mount && isNetworkFileSystem(mount->fsType);
}

QStringList parseFstabMountPoints(const QByteArray &text)
{
    QStringList points;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        // source, mount point, type, options...; fstab writes blanks as octal escapes too.
        const QList<QByteArray> fields = trimmed.simplified().split(' ');
        if (fields.size() < 3)
            continue;
        const QString point = unescapeField(fields.at(1));
        // A mount point of "none" fails the test for a leading slash.
        if (!point.startsWith(QLatin1Char('/')) || fields.at(2) == "swap")
            continue;
        // Cleaned so that /mnt/data/ is later compared as /mnt/data.
        points.append(QDir::cleanPath(point));
    }
    return points;
}

namespace {

// The conventional place of a removable drive that holds `path`, or empty.
QString conventionalMountOf(const QString &path)
{
    // The split gives an empty first part, which depth counts too: /media/ann/USB/docs has depth 4
    // and gives /media/ann/USB. /media/USB/docs is also read as user and label, even if the drive
    // is mounted at /media/USB; volumeOf settles that with the mount table.
    const QStringList parts = path.split(QLatin1Char('/'));
    // "", "media", user, label / "", "media", label / "", "run", "media", user, label / "", "mnt", label
    int depth = 0;
    if (parts.size() >= 5 && parts.at(1) == QLatin1String("run") && parts.at(2) == QLatin1String("media"))
        depth = 5;
    else if (parts.size() >= 3 && parts.at(1) == QLatin1String("media"))
        depth = parts.size() >= 4 ? 4 : 3;
    else if (parts.size() >= 3 && parts.at(1) == QLatin1String("mnt"))
        depth = 3;
    if (depth == 0 || parts.at(depth - 1).isEmpty())
        return {};
    return parts.mid(0, depth).join(QLatin1Char('/'));
}

}

VolumeState volumeOf(const QString &path, const MountTable &mounted, const QStringList &fstabMountPoints)
{
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString root;
    for (const QString &point : fstabMountPoints) {
        if (point != QLatin1String("/") && isPathUnder(target, point) && point.size() > root.size())
            root = point;
    }
    bool fromFstab = !root.isEmpty();
    const QString conventional = conventionalMountOf(target);
    // The deeper place wins. At equal length the fstab entry stays in charge, and with it the rule
    // that a plain folder there does not count as the drive.
    if (conventional.size() > root.size()) {
        root = conventional;
        fromFstab = false;
    }
    const auto mount = mounted.mountOf(target);
    const QString mountedPoint = mount ? mount->mountPoint : QStringLiteral("/");
    // What is mounted now at or below the expected place is the drive, and it is there.
    if (mountedPoint != QLatin1String("/") && mountedPoint.size() >= root.size())
        return {mountedPoint + QLatin1Char('/'), true};
    if (root.isEmpty())
        return {QStringLiteral("/"), true};
    // A conventional place that is no mount point but holds the path (or lies on a drive
    // mounted above it) is a plain folder; a place that fstab names is the drive's alone.
    if (!fromFstab && (QFileInfo::exists(target) || mountedPoint != QLatin1String("/")))
        return {mountedPoint == QLatin1String("/") ? mountedPoint : mountedPoint + QLatin1Char('/'), true};
    // Example: fstab names /mnt/data and only / is mounted. The mounted point is shorter than the
    // root and fromFstab rules out a plain folder, so the result is /mnt/data/ and not present,
    // even if the directory exists.
    return {root + QLatin1Char('/'), false};
}

VolumeState volumeOf(const QString &path)
{
    return volumeOf(path, MountTable::current(), parseFstabMountPoints(SystemSource::current().fstab()));
}

bool isDriveOfPathGone(const QString &path, const MountTable &mounted, const QStringList &fstabMountPoints)
{
    // An empty path names no drive, so it is answered before volumeOf is asked.
    return !path.isEmpty() && !volumeOf(path, mounted, fstabMountPoints).present;
}

bool isDriveOfPathGone(const QString &path)
{
    return !path.isEmpty() && !volumeOf(path).present;
}

}
