/*
 * Answers questions about one account snapshot: the space left, whether the account is full, and
 * whether this computer has a device or could get one. readUser() loads the service's numbers, and
 * the other functions only compute from them, with the quota lock outranking capacity and usage.
 */
#include "accountinfo.h"

namespace Pelto {

namespace {
// The service's own sync device, which takes no computer's place under the limit.
const QString kSyncDeviceName = QStringLiteral("Pelto");
}

qint64 AccountInfo::remainingCapacity() const
{
    if (m_full)
        return 0;
    if (isUnlimited())
        return -1;
    return m_capacity - m_usage;
}

bool AccountInfo::isFull() const
{
    if (m_full)
        return true;
    if (isUnlimited())
        return false;
    return m_usage >= m_capacity;
}

bool AccountInfo::canAddDevice() const
{
    if (m_maxDevices == -1)
        return true;
    // With a limit of 3, two computers and the sync device count as 2, so one more fits.
    int computers = 0;
    for (const PNDevice &device : m_devices) {
        if (device.isComputer() && device.name().compare(kSyncDeviceName, Qt::CaseInsensitive) != 0)
            ++computers;
    }
    return computers < m_maxDevices;
}

bool AccountInfo::hasDevice() const
{
    if (m_deviceName.isEmpty())
        return true;
    for (const PNDevice &device : m_devices) {
        if (device.name().compare(m_deviceName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void AccountInfo::readUser(const PNUser &user)
{
    // A user record clears an earlier request error, which would otherwise keep isValid() false.
    m_error = 0;
    m_capacity = user.capacity();
    m_usage = user.usage();
    m_readLocked = user.isReadLocked();
    m_writeLocked = user.isWriteLocked();
    m_userName = user.username();
    m_devices = user.devices();
    m_maxDevices = user.maxDevices();
    m_full = user.isQuotaWriteLocked();
}

bool AccountInfo::capacityIncreased(const AccountInfo &before, const AccountInfo &after)
{
    // A lifted quota lock counts as an increase even when capacity and usage are unchanged.
    if (!after.m_full && before.m_full)
        return true;
    if (!before.isUnlimited() && after.isUnlimited())
        return true;
    if (after.isUnlimited())
        return false;
    return after.remainingCapacity() > before.remainingCapacity();
}

}
