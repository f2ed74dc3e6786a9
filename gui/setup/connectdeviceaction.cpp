/*
 * Sends one create-or-link request and turns its outcome into completedConnect(). A request that
 * cannot start is reported from within start(); one that did start is reported when the task
 * signals completion.
 */
#include "connectdeviceaction.h"

#include "devicetasks.h"
#include "phttpconfig.h"

#include "plog.h"

namespace {

plog::Logger *connectLog()
{
    static plog::Logger *const log = plog::logger("CONNECTDEVICEACTION");
    return log;
}

}

// An empty or null type is replaced here, so deviceType() returns the type that is really sent.
ConnectDeviceAction::ConnectDeviceAction(const QString &deviceName, const QString &deviceType, QObject *parent)
    : QObject(parent), m_deviceName(deviceName),
      m_deviceType(deviceType.isEmpty() ? QString::fromLatin1(kDefaultType) : deviceType)
{
}

QString ConnectDeviceAction::failureText() const
{
    return QStringLiteral("Could not connect Computer %1").arg(m_deviceName);
}

void ConnectDeviceAction::start(bool newDevice)
{
    // The flag only chooses the wording of this log line.
    connectLog()->debug("%1 computer %2", newDevice ? QStringLiteral("Creating") : QStringLiteral("Linking with"),
                        m_deviceName);
    auto *task = new PFTP::CreateOrLinkDeviceTask(m_deviceName, m_deviceType,
                                                  Pelto::PHttpConfig::networkAccessManager());
    if (task->start()) {
        connect(task, &PFTP::PftpTask::completed, this, &ConnectDeviceAction::_completed);
        return;
    }
    connectLog()->error("Unable to connect to device %1", task->errorString());
    task->deleteLater();
    emit completedConnect(false);
}

void ConnectDeviceAction::_completed()
{
    auto *task = qobject_cast<PFTP::PftpTask *>(sender());
    if (!task)
        return;
    if (!task->isSuccess())
        connectLog()->error("Unable to connect to device %1", task->errorString());
    emit completedConnect(task->isSuccess());
    // Deferred, as the task is still delivering the signal that called this slot.
    task->deleteLater();
}
