#include "dbusbuses.h"

#include <QFileInfo>

namespace ppower {

namespace {
// Name of a connection that is never opened; QDBusConnection treats it as disconnected.
const char kNoBus[] = "pelto-no-bus";
}

QDBusConnection systemBusIfAny()
{
    // The system bus has no auto-launch: a missing socket fails at once.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        return bus;
    return QDBusConnection(QLatin1String(kNoBus));
}

QDBusConnection sessionBusIfAny()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QLatin1String("/bus")))
            return QDBusConnection(QLatin1String(kNoBus));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        return bus;
    return QDBusConnection(QLatin1String(kNoBus));
}

}
