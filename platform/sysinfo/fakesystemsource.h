// A system source that answers from its members: tests fill in what they need and install it
// with SystemSource::setCurrent (FakeSystemSource::Installer restores the previous one).
#pragma once

#include "systemsource.h"

#include <QHash>
#include <QRegularExpression>

namespace Platform {

class FakeSystemSource : public SystemSource
{
public:
    QByteArray machineIdText;
    QByteArray mountInfoText;
    QByteArray fstabText;
    // Free bytes by path; a path not listed cannot be queried.
    QHash<QString, quint64> freeBytes;
    // Addresses by host name; a dotted address not listed resolves to itself, as the
    // system's resolver does, and any other name not listed does not resolve.
    QHash<QString, QStringList> hosts;
    // File-system UUIDs by device ("major:minor").
    QHash<QString, QString> uuids;
    // A sysfs tree of the test's (block/ and class/block/ as the kernel lays them out).
    QString sysRoot = QStringLiteral("/sys");

    QByteArray machineId() const override { return isValidMachineId(machineIdText) ? machineIdText.trimmed() : QByteArray(); }
    QByteArray mountInfo() const override { return mountInfoText; }
    QByteArray fstab() const override { return fstabText; }
    std::optional<quint64> availableBytes(const QString &path) const override
    {
        const auto it = freeBytes.constFind(path);
        if (it == freeBytes.constEnd())
            return std::nullopt;
        return *it;
    }
    QStringList resolveIPv4(const QString &host) const override
    {
        const auto it = hosts.constFind(host);
        if (it != hosts.constEnd())
            return *it;
        static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
        return dotted.match(host).hasMatch() ? QStringList{host} : QStringList();
    }

    QString fileSystemUuid(const QString &device) const override { return uuids.value(device); }
    QString sysfsRoot() const override { return sysRoot; }

    class Installer
    {
    public:
        explicit Installer(const SystemSource *source) : m_previous(&SystemSource::current())
        {
            SystemSource::setCurrent(source);
        }
        ~Installer() { SystemSource::setCurrent(m_previous); }
        Installer(const Installer &) = delete;
        Installer &operator=(const Installer &) = delete;

    private:
        const SystemSource *m_previous;
    };
};

}
