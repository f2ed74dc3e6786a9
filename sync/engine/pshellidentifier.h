// The state of an item as the main program answers it on the Explorer link. It travels in
// queued calls between the path-state watcher on the sync thread and the shell accessor on
// the shell link thread, so it is a registered meta-type ("PShellAPI::Identifier").
#pragma once

#include "pshelllink.h"

#include <QMetaType>
#include <QString>

namespace PShellAPI {

enum Identifier : qint64 {
    Invalid = PShell::StateInvalid,
    Updated = PShell::StateUpdated,
    Working = PShell::StateWorking,
    Error = PShell::StateError,
};

// "Invalid", "Updated", "Working", "Error"; an empty text for any other value.
QString identifierName(qint64 identifier);

// Registers the meta-type under its name; safe to call any number of times.
void registerIdentifierType();

}

Q_DECLARE_METATYPE(PShellAPI::Identifier)
