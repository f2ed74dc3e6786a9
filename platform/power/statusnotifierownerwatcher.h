// The tray host of a Linux desktop owns org.kde.StatusNotifierWatcher on the session bus;
// a new owner means the host (re)started and knows none of the icons shown before.
#pragma once

#include "trayhostwatcher.h"

#include <QDBusConnection>

class QDBusServiceWatcher;

namespace ppower {

class StatusNotifierOwnerWatcher : public TrayHostWatcher
{
    Q_OBJECT
public:
    explicit StatusNotifierOwnerWatcher(const QDBusConnection &bus, QObject *parent = nullptr);
    ~StatusNotifierOwnerWatcher() override;

    bool isWatching() const { return m_watcher != nullptr; }

    static const char kWatcherService[];

private:
    void ownerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

    QDBusServiceWatcher *m_watcher = nullptr;
};

}
