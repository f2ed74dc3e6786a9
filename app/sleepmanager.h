// Keeps the machine awake while the client is busy, and relays suspend and resume.
#pragma once

#include <QObject>

#include <memory>

class PWinPowerManager;

namespace ppower {
class KeepAwake;
}

class sleepmanager : public QObject
{
    Q_OBJECT

public:
    // The process-wide sleep manager: enabled by the settings' sleepManagerEnabled (read
    // once, now), following the process-wide power manager; created on the first call under
    // the sleep-manager mutex and kept until the process ends.
    static sleepmanager *instance();

    // A sleep manager over the given keep-awake backend and power manager (tests build their
    // own with fakes). A null power manager relays nothing.
    sleepmanager(std::unique_ptr<ppower::KeepAwake> keepAwake, bool enabled, PWinPowerManager *power,
                 QObject *parent = nullptr);
    ~sleepmanager() override;

    // Any thread, also while the caller holds the application state's mutex (which is always
    // taken before this one). Passes only changes of the request on to the system.
    void setKeepAwake(bool keepAwake);

    bool isEnabled() const { return m_enabled; }

public slots:
    void pwr_suspended();
    void pwr_resumed();

signals:
    void windowsSuspended();
    void windowsResumed();

private:
    std::unique_ptr<ppower::KeepAwake> m_keepAwake;
    bool m_sleepAllowed = true;
    const bool m_enabled;
};
