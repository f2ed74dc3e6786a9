// The user's standard folders as the desktop names them: the XDG user directories of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), which the session's
// xdg-user-dirs keeps in the user's language.
#pragma once

#include <QHash>
#include <QString>

namespace Platform {

// Each directory the file names, by its key without the "XDG_" and "_DIR" around it
// ("DOCUMENTS", "PICTURES", "MUSIC", "DESKTOP", "VIDEOS", ...) to its absolute path. A key
// the file lacks is missing; so is a directory set to the home folder itself, which is how
// the file says that the user has none. Without the file (a session without xdg-user-dirs)
// the folders xdg-user-dirs would name: ~/Desktop, ~/Documents, ~/Music and so on.
QHash<QString, QString> xdgUserDirs();

}
