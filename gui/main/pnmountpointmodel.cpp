#include "pnmountpointmodel.h"

#include "pscanmanager.h"

#include "pndao.h"
#include "pnsettings.h"
#include "systemutils.h"
#include "plog.h"

#include <QDir>
#include <QMutex>

static auto *s_log = plog::logger("MPM");

namespace {

QMutex s_modelMutex;

qint64 secondsOrZero(const QDateTime &when)
{
    return when.isValid() ? when.toSecsSinceEpoch() : 0;
}

// An active path rule at the folder or above it keeps the whole folder out of backup.
bool isExcludedFromScanning(const QString &folderPath, const QList<ExcludeRule> &rules)
{
    const QString folder = QDir::cleanPath(folderPath);
    for (const ExcludeRule &rule : rules) {
        if (!rule.active || rule.type != QLatin1String("path") || rule.string.isEmpty())
            continue;
        if (isAtOrBelowPath(QDir::cleanPath(rule.string), folder))
            return true;
    }
    return false;
}

}

pnMountPointModel *pnMountPointModel::instance()
{
    static pnMountPointModel *self = nullptr;
    QMutexLocker lock(&s_modelMutex);
    if (!self)
        self = new pnMountPointModel;
    return self;
}

void pnMountPointModel::connectScanManager(PScanManager *scanManager)
{
    if (!scanManager)
        return;
    connect(this, &pnMountPointModel::startScan, scanManager, &PScanManager::startScan);
    connect(scanManager, &PScanManager::scanStarted, this, &pnMountPointModel::scanStarted);
    connect(scanManager, &PScanManager::scanMpDone, this, &pnMountPointModel::scanFinished);
    connect(scanManager, &PScanManager::scanMpAborted, this, &pnMountPointModel::scanFinished);
}

void pnMountPointModel::scanAllMountpoints()
{
    const QList<ExcludeRule> rules = PNDAO::selectExcludes();
    const QList<PNMPL> folders = PNDAO::selectAllMountpoints();
    for (const PNMPL &folder : folders) {
        if (isExcludedFromScanning(folder.path(), rules)) {
            s_log->trace("Not scanning excluded mountpoint %1", folder.name());
            continue;
        }
        emit startScan(folder.id(), secondsOrZero(m_lastRun), secondsOrZero(m_nextRun));
    }
}

void pnMountPointModel::setMaintenance(bool on)
{
    // The folders are read from the database when needed, not kept as rows, so each of them
    // takes its maintenance state from this one flag.
    m_maintenance = on;
    emit maintainanceChanged(on);
}

void pnMountPointModel::scheduleUpdated(QDateTime last, QDateTime next, QDateTime, bool)
{
    m_lastRun = last;
    m_nextRun = next;
}

void pnMountPointModel::mountPointIsWaitingForSchedule(const QString &name)
{
    m_waiting.insert(name);
}

void pnMountPointModel::mountPointIsNotPresent(const QString &name)
{
    m_absent.insert(name);
}

void pnMountPointModel::mountPointIsNowPresent(const QString &name)
{
    m_absent.remove(name);
}

void pnMountPointModel::mountPointIsCheckedByScheduleOnly(const QString &name)
{
    m_scheduleOnly.insert(name);
}

void pnMountPointModel::mountPointIsWatched(const QString &name)
{
    m_scheduleOnly.remove(name);
}

QString pnMountPointModel::stateText(const QString &name) const
{
    if (m_absent.contains(name))
        return tr("Absent: the folder or its drive is not there; nothing of it is deleted from the backup");
    if (m_scheduleOnly.contains(name)) {
        const int hours = qMax(1, PNSettings::instance()->networkScanInterval() / 3600);
        return tr("Checked by schedule only: changes in this folder cannot be watched, it is scanned every %n hour(s)",
                  nullptr, hours);
    }
    return QString();
}

void pnMountPointModel::scanStarted(const QString &name)
{
    m_scanning.insert(name);
}

void pnMountPointModel::scanFinished(const QString &name)
{
    m_scanning.remove(name);
}
