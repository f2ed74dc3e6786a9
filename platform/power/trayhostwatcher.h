// Where a (re)started tray host is announced, so that the tray icon can be put back.
#pragma once

#include <QObject>

#include <memory>

namespace ppower {

class TrayHostWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayHostWatcher() override;

signals:
    // A tray host took over: icons registered with the previous one are gone.
    void trayHostStarted();
};

// The system's watcher: owner changes of org.kde.StatusNotifierWatcher on the session bus;
// silent without a session bus.
std::unique_ptr<TrayHostWatcher> createSystemTrayHostWatcher();

}
