// Suspend and resume of the machine as signals of one process-wide object, whatever the
// system uses to announce them.
#pragma once

#include <QObject>

#include <memory>

namespace ppower {
class PowerEventSource;
}

// The code of a power event that is neither suspend nor resume; queued by this type name
// (registered as an alias of the unsigned 32-bit integer).
typedef quint32 WPARAM;

class PWinPowerManager : public QObject
{
    Q_OBJECT

public:
    // The process-wide manager, following the system's events; created on the first call,
    // under a mutex of its own, and kept until the process ends.
    static PWinPowerManager *instance();

    // A manager that follows the given source (tests build their own with a fake one).
    explicit PWinPowerManager(std::unique_ptr<ppower::PowerEventSource> source, QObject *parent = nullptr);
    ~PWinPowerManager() override;

    ppower::PowerEventSource *source() const { return m_source; }

public slots:
    void windows_suspended();
    void windows_resumed();
    void windows_other(WPARAM code);

signals:
    void suspended();
    void resumed();

private:
    ppower::PowerEventSource *m_source = nullptr;
};
