// The user's standard folders that the setup wizard offers to back up, by the label it
// shows (untranslated), and the extra folders whose paths it excludes. On this platform
// they come from the desktop's XDG user directories.
#pragma once

#include <QHash>
#include <QString>

// Always the six labels "My Documents", "My Pictures", "My Music", "Desktop", "My Videos"
// and "Favorites", each with its absolute path; a folder the user has none of has an empty
// path ("Favorites" always: the desktop keeps no such folder). The order is the hash's.
QHash<QString, QString> standardUserFolders();

// Empty in this build.
QHash<QString, QString> extraDefaultFolders();
