// Suspend and resume from logind: PrepareForSleep(true) before the machine sleeps,
// PrepareForSleep(false) once it is awake again.
#pragma once

#include "powereventsource.h"

#include <QDBusConnection>

namespace ppower {

class LogindPowerEvents : public PowerEventSource
{
    Q_OBJECT
public:
    explicit LogindPowerEvents(const QDBusConnection &bus, QObject *parent = nullptr);
    ~LogindPowerEvents() override;

    // Whether the signal is subscribed (false without a bus).
    bool isListening() const { return m_listening; }

private slots:
    void prepareForSleep(bool start);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
};

}
