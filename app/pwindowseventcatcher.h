// The restart of the tray host as a signal of one process-wide object, so that the tray can
// put its icon back.
#pragma once

#include <QObject>

#include <memory>

namespace ppower {
class TrayHostWatcher;
}

class PWindowsEventCatcher : public QObject
{
    Q_OBJECT

public:
    // The process-wide catcher, following the system's tray host; created on the first call,
    // under a mutex of its own, and kept until the process ends.
    static PWindowsEventCatcher *instance();

    // A catcher that follows the given watcher (tests build their own with a fake one).
    explicit PWindowsEventCatcher(std::unique_ptr<ppower::TrayHostWatcher> watcher, QObject *parent = nullptr);
    ~PWindowsEventCatcher() override;

signals:
    void TaskBarCreated();
};
