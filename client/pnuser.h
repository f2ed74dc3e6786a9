// The account as the service sees it: flags, capacity, usage, device limit, business role
// and the devices, as read from a `user` element.
#pragma once

#include "pndevice.h"

#include <QList>
#include <QString>

class QXmlStreamReader;

// Getters stand in the header for the same reason as PNDevice's value operations.
class PNUser
{
public:
    enum BusinessRole { NoBusinessRole = 0, BusinessAdmin = 1, BusinessUser = 2 };

    explicit PNUser(QXmlStreamReader *reader);

    int businessRole() const { return m_businessRole; }
    QString businessName() const { return m_businessName; }
    // Lower case.
    QString username() const { return m_username; }
    bool isLocked() const { return m_locked; }
    bool isReadLocked() const { return m_readLocked; }
    bool isWriteLocked() const { return m_writeLocked; }
    bool isQuotaWriteLocked() const { return m_quotaWriteLocked; }
    // -1 is unlimited.
    qint64 capacity() const { return m_capacity; }
    qint64 usage() const { return m_usage; }
    // -1 when the reply names no limit.
    int maxDevices() const { return m_maxDevices; }
    uint time() const { return m_time; }
    // Every device but the Android ones, without their backup folders.
    QList<PNDevice> devices() const { return m_devices; }

    bool isValid() const { return !m_username.isEmpty(); }
    bool isBusiness() const { return m_businessRole != NoBusinessRole; }

private:
    int m_businessRole = NoBusinessRole;
    QString m_businessName;
    QString m_username;
    bool m_locked = false;
    bool m_readLocked = false;
    bool m_writeLocked = false;
    bool m_quotaWriteLocked = false;
    qint64 m_capacity = 0;
    qint64 m_usage = 0;
    int m_maxDevices = -1;
    uint m_time = 0;
    QList<PNDevice> m_devices;
};
