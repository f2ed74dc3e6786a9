// The two message buses that the power stand-ins talk to, opened without side effects: a
// machine without a bus (a container, a CI runner) gets a disconnected connection, never a
// hang and never an auto-started daemon.
#pragma once

#include <QDBusConnection>

namespace ppower {

// The system bus, or a disconnected connection when there is none.
QDBusConnection systemBusIfAny();

// The session bus when its address is known (the environment, or the user's runtime folder);
// otherwise a disconnected connection. libdbus would otherwise try to auto-launch a daemon.
QDBusConnection sessionBusIfAny();

}
