// Folders for the scripts the client writes and then runs: a script must be exactly what the
// client wrote, so no other user may reach the folder, before or after it is made.
#pragma once

#include <QString>

namespace Platform {

// Creates a new folder below `parent` whose name is `prefix` followed by six random
// characters: made by this call alone (never one that existed before), owned by this user,
// mode 0700. `parent` must be owned by this user or by root and be writable by nobody else
// unless it is sticky. The folder's path, or an empty text when that cannot be had.
QString createPrivateScriptFolder(const QString &parent, const QString &prefix);

}
