#include "pscanmanager.h"

#include "plog.h"

static auto *s_log = plog::logger("SCANMANAGER");

PScanManager::PScanManager(QObject *parent)
    : QObject(parent)
{
}

void PScanManager::queueScanByMpId(qint64) {}

void PScanManager::queueEventScan(const QString &) {}

void PScanManager::stopScanning()
{
    emit abortedAll();
}

void PScanManager::startScan(qint64, qint64, qint64) {}

void PScanManager::stop(Pelto::StopLatchPtr latch)
{
    m_stopping = true;
    if (!latch) {
        s_log->warn("No waiter...");
        return;
    }
    latch->release();
}

void PScanManager::deleteMountpointRequest(const QString &name)
{
    emit deleteMountPointConfirm(name, false);
}
