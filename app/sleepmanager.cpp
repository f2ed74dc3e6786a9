/*
 * Turns keep-awake requests from several threads into single switches of the system's keep-awake
 * hold, and passes the power manager's suspend and resume on as its own signals. One mutex guards
 * both the creation of the shared object and the request state, so requests reach the backend one
 * at a time.
 */
#include "sleepmanager.h"

#include "pnsettings.h"
#include "pwinpowermanager.h"
#include "wl_tovena.h"

#include "plog.h"
#include "power/keepawake.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {
auto *sleepLog = plog::logger("SleepManager");

// One plain mutex for the creation and for every keep-awake request.
QMutex s_mutex;
sleepmanager *s_sleepManager = nullptr;
}

sleepmanager *sleepmanager::instance()
{
    // QMutex is not recursive, so nothing called below while the lock is held may call instance()
    // or setKeepAwake().
    QMutexLocker lock(&s_mutex);
    if (!s_sleepManager) {
        const QString who = wl_tovena::instance()->productName();
        s_sleepManager = new sleepmanager(
            ppower::createSystemKeepAwake(who, QStringLiteral("Files are being transferred")),
            PNSettings::instance()->sleepManagerEnabled(), PWinPowerManager::instance());
        // A first call from a worker thread would otherwise tie the object to that thread, whose
        // event loop may end before the object does.
        if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
            s_sleepManager->moveToThread(app->thread());
    }
    return s_sleepManager;
}

sleepmanager::sleepmanager(std::unique_ptr<ppower::KeepAwake> keepAwake, bool enabled, PWinPowerManager *power,
                           QObject *parent)
    : QObject(parent)
    , m_keepAwake(std::move(keepAwake))
    , m_enabled(enabled)
{
    if (power) {
        connect(power, &PWinPowerManager::suspended, this, &sleepmanager::pwr_suspended);
        connect(power, &PWinPowerManager::resumed, this, &sleepmanager::pwr_resumed);
    }
}

sleepmanager::~sleepmanager() = default;

void sleepmanager::setKeepAwake(bool keepAwake)
{
    QMutexLocker lock(&s_mutex);
    if (!m_enabled) {
        sleepLog->warn("Disregarding sleep toggle request because the sleepmanager is disabled");
        return;
    }
    // Requests are not counted: two holds followed by one release let the machine sleep. The state
    // starts as allowed, so a first setKeepAwake(false) changes nothing.
    const bool sleepAllowed = !keepAwake;
    if (sleepAllowed == m_sleepAllowed)
        return;
    m_sleepAllowed = sleepAllowed;
    if (m_keepAwake)
        m_keepAwake->setHeld(keepAwake);
}

void sleepmanager::pwr_suspended()
{
    emit windowsSuspended();
}

void sleepmanager::pwr_resumed()
{
    emit windowsResumed();
}
