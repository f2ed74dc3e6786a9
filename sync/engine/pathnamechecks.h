// Whether a name or path that the service sent can exist in the sync folder on this
// computer. Stateless; any thread.
#pragma once

#include <QString>

// The text holds one of : ? * < " > | \ (the forward slash is not among them).
bool containsIllegalCharacter(const QString &text);

// The last "/"-section is a reserved device name (con, prn, aux, nul, com1..com9,
// lpt1..lpt9), alone or followed by "." and more, without regard to case.
bool isReservedDeviceName(const QString &path);

namespace PSync {

// One name that may become one level of a local path: not empty, not "." or "..", and
// without "/", "\" or NUL.
bool isSafeName(const QString &name);

// Every section of a "/"-separated path after its leading "/" is a safe name.
bool isSafeRemotePath(const QString &path);

}
