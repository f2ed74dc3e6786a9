// One device of the account (a computer, a phone, the service's own sync device) with the
// backup folders it owns, as read from a `device` element.
#pragma once

#include "pnmountpoint.h"

#include <QList>
#include <QString>

class QXmlStreamReader;

// The value operations stand in the header: the application core keeps copies of devices
// in its account record and must not need the client library to do so.
class PNDevice
{
public:
    explicit PNDevice(QXmlStreamReader *reader);
    // A copy takes the device's own fields only; the backup folders stay with the device
    // that read them, which alone deletes them.
    PNDevice(const PNDevice &other)
        : m_name(other.m_name), m_type(other.m_type), m_sid(other.m_sid), m_time(other.m_time),
          m_user(other.m_user)
    {
    }
    PNDevice &operator=(const PNDevice &other)
    {
        if (this != &other) {
            qDeleteAll(m_mountPoints);
            m_mountPoints.clear();
            m_name = other.m_name;
            m_type = other.m_type;
            m_sid = other.m_sid;
            m_time = other.m_time;
            m_user = other.m_user;
        }
        return *this;
    }
    ~PNDevice() { qDeleteAll(m_mountPoints); }

    QString name() const { return m_name; }
    QString type() const { return m_type; }
    QString sid() const { return m_sid; }
    uint time() const { return m_time; }
    QString user() const { return m_user; }
    // Owned by this device.
    QList<PNMountPoint *> mountPoints() const { return m_mountPoints; }

    bool isValid() const { return !m_name.isEmpty() && !m_type.isEmpty() && !m_sid.isEmpty() && !m_user.isEmpty(); }
    // A type is known and it is not a phone or a tablet.
    bool isComputer() const
    {
        return !m_type.isEmpty() && m_type != QLatin1String("ANDROID") && m_type != QLatin1String("IPHONE")
            && m_type != QLatin1String("IPAD");
    }
    bool isAndroid() const { return m_type == QLatin1String("ANDROID"); }

private:
    QString m_name;
    QString m_type;
    QString m_sid;
    uint m_time = 0;
    QString m_user;
    QList<PNMountPoint *> m_mountPoints;
};
