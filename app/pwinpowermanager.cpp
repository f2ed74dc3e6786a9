#include "pwinpowermanager.h"

#include "power/powereventsource.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {
QMutex s_powerManagerMutex;
PWinPowerManager *s_powerManager = nullptr;

// Codes of the other power events and the names written for them.
struct PowerEventName {
    WPARAM code;
    const char *name;
};
constexpr PowerEventName kOtherEvents[] = {
    {0, "PBT_APMQUERYSUSPEND"},
    {2, "PBT_APMQUERYSUSPENDFAILED"},
    {6, "PBT_APMRESUMECRITICAL"},
    {9, "PBT_APMBATTERYLOW"},
    {10, "PBT_APMPOWERSTATUSCHANGE"},
    {11, "PBT_APMOEMEVENT"},
};
}

PWinPowerManager *PWinPowerManager::instance()
{
    QMutexLocker lock(&s_powerManagerMutex);
    if (!s_powerManager) {
        qRegisterMetaType<WPARAM>("WPARAM");
        s_powerManager = new PWinPowerManager(ppower::createSystemPowerEventSource());
        // Its signals are emitted where the program's event loop runs, whoever asked first.
        if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
            s_powerManager->moveToThread(app->thread());
    }
    return s_powerManager;
}

PWinPowerManager::PWinPowerManager(std::unique_ptr<ppower::PowerEventSource> source, QObject *parent)
    : QObject(parent)
    , m_source(source.release())
{
    qRegisterMetaType<WPARAM>("WPARAM");
    if (!m_source)
        return;
    m_source->setParent(this);
    // Queued like the system's own announcements: each one is an event of its own, handled on
    // this object's thread.
    connect(m_source, &ppower::PowerEventSource::suspended, this, &PWinPowerManager::windows_suspended,
            Qt::QueuedConnection);
    connect(m_source, &ppower::PowerEventSource::resumed, this, &PWinPowerManager::windows_resumed,
            Qt::QueuedConnection);
}

PWinPowerManager::~PWinPowerManager() = default;

void PWinPowerManager::windows_suspended()
{
    emit suspended();
}

void PWinPowerManager::windows_resumed()
{
    emit resumed();
}

void PWinPowerManager::windows_other(WPARAM code)
{
    for (const PowerEventName &event : kOtherEvents) {
        if (event.code == code) {
            qDebug() << event.name;
            return;
        }
    }
    qDebug() << "INVALID MESSAGE FROM POWER WATCHER" << code;
}
