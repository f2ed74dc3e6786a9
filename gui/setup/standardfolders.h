// The user's standard folders that the setup wizard offers to back up, by the label it
// shows (untranslated), and the extra folders whose paths it excludes. On this platform
// they come from the desktop's XDG user directories.
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// The six labels "My Documents", "My Pictures", "My Music", "Desktop", "My Videos" and
// "Favorites" in that order, each with its absolute path; a folder the user has none of has
// an empty path ("Favorites" always: the desktop keeps no such folder).
QList<QPair<QString, QString>> standardUserFolderList();
// The same as a table by label.
QHash<QString, QString> standardUserFolders();

// Empty in this build.
QHash<QString, QString> extraDefaultFolders();
