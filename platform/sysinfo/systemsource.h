// What the client asks of the machine itself: its id, its mount table, free space and name
// lookups. The Linux source reads the system; tests install a fake.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

class SystemSource
{
public:
    virtual ~SystemSource();

    // The machine's id as a 32-digit hexadecimal text; empty when the machine has none.
    virtual QByteArray machineId() const = 0;
    // The mount table in the form of /proc/self/mountinfo.
    virtual QByteArray mountInfo() const = 0;
    // The file systems the system knows to mount, in the form of /etc/fstab.
    virtual QByteArray fstab() const = 0;
    // Bytes available to this user on the file system that holds `path`; none when the
    // system cannot be asked.
    virtual std::optional<quint64> availableBytes(const QString &path) const = 0;
    // The IPv4 addresses of a host name in the resolver's order; empty when the lookup fails.
    virtual QStringList resolveIPv4(const QString &host) const = 0;
    // The UUID of the file system on the block device "major:minor"; empty when it has none
    // (or the device is no block device).
    virtual QString fileSystemUuid(const QString &device) const = 0;
    // Where sysfs lies, which tells whether a block device can be unplugged ("/sys").
    virtual QString sysfsRoot() const;

    // The source every caller uses. setCurrent() is for tests and keeps no ownership;
    // nullptr returns to the Linux source.
    static const SystemSource &current();
    static void setCurrent(const SystemSource *source);
};

class LinuxSystemSource : public SystemSource
{
public:
    explicit LinuxSystemSource(const QStringList &machineIdFiles = defaultMachineIdFiles());

    // /etc/machine-id, then the message bus's copy for systems that keep only that one.
    static QStringList defaultMachineIdFiles();

    QByteArray machineId() const override;
    QByteArray mountInfo() const override;
    QByteArray fstab() const override;
    std::optional<quint64> availableBytes(const QString &path) const override;
    QStringList resolveIPv4(const QString &host) const override;
    // By the links of /dev/disk/by-uuid, read anew each time: a cached answer could name
    // the disk that had the device number before.
    QString fileSystemUuid(const QString &device) const override;

private:
    QStringList m_machineIdFiles;
};

// True for a 32-digit hexadecimal machine id (surrounding white space allowed).
bool isValidMachineId(const QByteArray &text);

// A 32-bit number that stands for the system volume's serial: derived from the machine id
// through an application-specific hash, so the id itself never leaves the machine.
std::optional<quint32> volumeSerialFromMachineId(const QByteArray &machineId);
std::optional<quint32> systemVolumeSerial();

}
