/*
 * Supplies facts about the running system: mount table, fstab, machine id, free space, file-system
 * UUIDs and IPv4 addresses. Callers reach them through SystemSource::current(), which gives the
 * installed source or, with none installed, one shared LinuxSystemSource. Failures come back as
 * empty values or nullopt. The volume serial is derived from the current source's machine id.
 */
#include "systemsource.h"

#include <QCryptographicHash>
#include <QFile>

#include <atomic>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace Platform {

namespace {

// The pointer is borrowed: an installed source must live until another one, or null, takes its
// place. Null selects the Linux source.
std::atomic<const SystemSource *> installedSource{nullptr};

// Host names hold letters, digits, dots, hyphens and underscores; anything else cannot
// resolve, and is refused without asking the resolver.
bool isPlausibleHostName(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QChar c : host) {
        // Only ASCII passes, so the toLatin1 call in resolveIPv4 loses nothing.
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '.' || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

}

SystemSource::~SystemSource() = default;

QString SystemSource::sysfsRoot() const
{
    return QStringLiteral("/sys");
}

const SystemSource &SystemSource::current()
{
    // Created on the first call, by a single thread even if several arrive at once.
    static const LinuxSystemSource linuxSource;
    const SystemSource *source = installedSource.load();
    return source ? *source : linuxSource;
}

void SystemSource::setCurrent(const SystemSource *source)
{
    // A caller that already holds a reference from current() goes on using the former source.
    installedSource.store(source);
}

LinuxSystemSource::LinuxSystemSource(const QStringList &machineIdFiles)
    : m_machineIdFiles(machineIdFiles)
{
}

QStringList LinuxSystemSource::defaultMachineIdFiles()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

QByteArray LinuxSystemSource::machineId() const
{
    for (const QString &path : m_machineIdFiles) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Room for the 32 characters of an id and some blanks around them, without reading a large
        // file whole.
        const QByteArray text = file.read(128).trimmed();
        // A readable file without a valid id does not end the search; the next one is tried.
        if (isValidMachineId(text))
            return text.toLower();
    }
    return {};
}

QByteArray LinuxSystemSource::mountInfo() const
{
    // A /proc file reports size 0, so it is read to its end rather than by its size.
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray LinuxSystemSource::fstab() const
{
    QFile file(QStringLiteral("/etc/fstab"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::optional<quint64> LinuxSystemSource::availableBytes(const QString &path) const
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Both are widened first, so the product is formed in 64 bits.
    return quint64(info.f_bavail) * quint64(info.f_frsize);
}

QString LinuxSystemSource::fileSystemUuid(const QString &device) const
{
    bool majorOk = false;
    bool minorOk = false;
    const unsigned major = device.section(QLatin1Char(':'), 0, 0).toUInt(&majorOk);
    const unsigned minor = device.section(QLatin1Char(':'), 1, 1).toUInt(&minorOk);
    // Major number 0 belongs to file systems without a block device, such as tmpfs, so there is
    // nothing to look up.
    if (!majorOk || !minorOk || major == 0)
        return {};
    const dev_t wanted = makedev(major, minor);
    const char folder[] = "/dev/disk/by-uuid";
    DIR *dir = ::opendir(folder);
    if (!dir)
        return {};
    QString uuid;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info;
        // With flags 0 fstatat follows the link, so info describes the device node and st_rdev is
        // its number. The link's own name is the UUID.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == wanted) {
            uuid = QString::fromLatin1(entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return uuid;
}

QStringList LinuxSystemSource::resolveIPv4(const QString &host) const
{
    QStringList addresses;
    if (!isPlausibleHostName(host))
        return addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    if (::getaddrinfo(host.toLatin1().constData(), nullptr, &hints, &result) != 0)
        return addresses;
    for (addrinfo *entry = result; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            addresses.append(QString::fromLatin1(text));
    }
    ::freeaddrinfo(result);
    return addresses;
}

bool isValidMachineId(const QByteArray &text)
{
    // Trimmed before the length check, so the newline at the end of an id file does not count.
    const QByteArray id = text.trimmed();
    if (id.size() != 32)
        return false;
    for (const char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

// The trimmed, lower-case id is hashed, so capitals or a trailing newline do not change the
// serial. The prefix is part of the hashed text; changing it would give a machine a different
// serial.
std::optional<quint32> volumeSerialFromMachineId(const QByteArray &machineId)
{
    if (!isValidMachineId(machineId))
        return std::nullopt;
    // The machine id is meant to stay on the machine; a keyed hash gives a stable number
    // that reveals nothing of it.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayLiteral("pelto-volume-serial:") + machineId.trimmed().toLower(), QCryptographicHash::Sha256);
    // Unsigned bytes avoid sign extension when widened. The first four form the number, highest
    // first: hex 12 34 56 78 gives 0x12345678 on a machine of either byte order.
    const auto *bytes = reinterpret_cast<const uchar *>(digest.constData());
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

std::optional<quint32> systemVolumeSerial()
{
    return volumeSerialFromMachineId(SystemSource::current().machineId());
}

}
