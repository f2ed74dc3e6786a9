// The account record that the application state keeps and broadcasts: who the user is,
// capacity and usage, locks, devices and business role.
#pragma once

// The service client's records; their value operations are inline, so the core needs only
// their headers.
#include "pndevice.h"
#include "pnuser.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace Pelto {

class AccountInfo
{
public:
    AccountInfo() = default;

    QString userName() const { return m_userName; }
    void setUserName(const QString &userName) { m_userName = userName; }
    // Filled only by holders of the credentials; empty in the records the state builds.
    QString password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }
    QList<PNDevice> devices() const { return m_devices; }
    void setDevices(const QList<PNDevice> &devices) { m_devices = devices; }
    // This computer's device name on the service.
    QString deviceName() const { return m_deviceName; }
    void setDeviceName(const QString &deviceName) { m_deviceName = deviceName; }
    // Bytes; -1 is unlimited.
    qint64 capacity() const { return m_capacity; }
    void setCapacity(qint64 capacity) { m_capacity = capacity; }
    qint64 usage() const { return m_usage; }
    void setUsage(qint64 usage) { m_usage = usage; }
    bool isReadLocked() const { return m_readLocked; }
    void setReadLocked(bool locked) { m_readLocked = locked; }
    bool isWriteLocked() const { return m_writeLocked; }
    void setWriteLocked(bool locked) { m_writeLocked = locked; }
    // -1 is unlimited.
    int maxDevices() const { return m_maxDevices; }
    void setMaxDevices(int maxDevices) { m_maxDevices = maxDevices; }
    // 0 none, 1 business administrator, 2 business member.
    int businessRole() const { return m_businessRole; }
    void setBusinessRole(int role) { m_businessRole = role; }
    QString businessName() const { return m_businessName; }
    void setBusinessName(const QString &name) { m_businessName = name; }
    // The network error of the request that produced the record; 0 none.
    int error() const { return m_error; }
    void setError(int error) { m_error = error; }
    // The service reports the account quota-write-locked.
    bool full() const { return m_full; }
    void setFull(bool full) { m_full = full; }

    bool isValid() const { return !m_userName.isEmpty() && m_error == 0; }
    bool isUnlimited() const { return m_capacity == -1; }
    // 0 when full, -1 when unlimited, else capacity minus usage (negative when over).
    qint64 remainingCapacity() const;
    bool isFull() const;
    bool isBusiness() const { return m_businessRole != 0; }
    // Whether one more computer fits under the device limit.
    bool canAddDevice() const;
    // True when no device name is known, or the account has a device of that name.
    bool hasDevice() const;

    // Refreshes the record from the service's user record; password, device name and the
    // business fields stay as they are.
    void readUser(const PNUser &user);

    static bool capacityIncreased(const AccountInfo &before, const AccountInfo &after);

private:
    QString m_userName;
    QString m_password;
    QList<PNDevice> m_devices;
    QString m_deviceName;
    qint64 m_capacity = 0;
    qint64 m_usage = 0;
    bool m_readLocked = false;
    bool m_writeLocked = false;
    int m_maxDevices = -1;
    int m_businessRole = 0;
    QString m_businessName;
    int m_error = 0;
    bool m_full = false;
};

}

Q_DECLARE_METATYPE(Pelto::AccountInfo)
