// Per-user folders on this platform: the application-data root and a temporary root that no
// other user can reach.
#pragma once

#include <QString>

namespace Platform {

// The user's data folder ($XDG_DATA_HOME, usually ~/.local/share).
QString appDataRoot();

// A folder for the client's temporary files that only this user can enter: the session's
// runtime folder when it is private, else the user's cache folder ($XDG_CACHE_HOME).
QString userTempRoot();

// Creates `path` with its missing parents and makes sure it is a real folder (no symbolic
// link) owned by this user with mode 0700. False when it cannot be made so.
bool ensurePrivateFolder(const QString &path);

}
