/*
 * Follows the ownership of the tray watcher's bus name and announces a tray host whenever that
 * name gets a new owner. Qt's service watcher reports the changes, and ownerChanged drops those
 * that leave the name unowned.
 */
#include "statusnotifierownerwatcher.h"

#include "plog.h"

#include <QDBusServiceWatcher>

namespace ppower {

namespace {
auto *watcherLog = plog::logger("Power");
}

const char StatusNotifierOwnerWatcher::kWatcherService[] = "org.kde.StatusNotifierWatcher";

StatusNotifierOwnerWatcher::StatusNotifierOwnerWatcher(const QDBusConnection &bus, QObject *parent)
    : TrayHostWatcher(parent)
{
    if (!bus.isConnected()) {
        watcherLog->info("No session bus: a restarted tray host is not noticed");
        return;
    }
    // This mode reports a name appearing, vanishing or changing hands, which is why ownerChanged
    // has to filter.
    m_watcher = new QDBusServiceWatcher(QLatin1String(kWatcherService), bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierOwnerWatcher::ownerChanged);
}

StatusNotifierOwnerWatcher::~StatusNotifierOwnerWatcher() = default;

void StatusNotifierOwnerWatcher::ownerChanged(const QString &service, const QString &oldOwner,
                                              const QString &newOwner)
{
    // A host that goes away without a successor leaves nothing to register with.
    if (newOwner.isEmpty())
        return;
    watcherLog->debug("Tray host %1 now owned by %2", service, newOwner);
    // Reached for a first owner as well as for a direct takeover, such as ":1.5" to ":1.9".
    emit trayHostStarted();
}

}
