/*
 * Subscribes to logind's sleep signal on construction and translates its flag into the base
 * class's suspended and resumed signals. Whether the subscription succeeded is remembered, and the
 * destructor undoes it only in that case.
 */
#include "logindpowerevents.h"

#include "plog.h"

#include <QDBusError>

namespace ppower {

namespace {
auto *eventsLog = plog::logger("Power");
}

LogindPowerEvents::LogindPowerEvents(const QDBusConnection &bus, QObject *parent)
    : PowerEventSource(parent)
    , m_bus(bus)
{
    // Without a bus the object still exists, but stays silent and m_listening remains false.
    if (!m_bus.isConnected()) {
        eventsLog->info("No system bus: suspend and resume are not followed");
        return;
    }
    // QtDBus subscribes by signature text only.
    m_listening = m_bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                this, SLOT(prepareForSleep(bool)));
    if (!m_listening)
        eventsLog->warn("Unable to follow suspend and resume: %1", m_bus.lastError().message());
}

LogindPowerEvents::~LogindPowerEvents()
{
    // These arguments must stay identical to those given to connect, since QtDBus finds the
    // subscription to remove by matching them.
    if (m_listening)
        m_bus.disconnect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                         this, SLOT(prepareForSleep(bool)));
}

void LogindPowerEvents::prepareForSleep(bool start)
{
    if (start)
        emit suspended();
    else
        emit resumed();
}

}
