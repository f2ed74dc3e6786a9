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

// Takes every right of group and others away from an existing file or folder of this user's,
// leaving the owner's own as they are (a folder the user made read-only stays so). False when
// it is missing, not this user's, or a symbolic link.
bool restrictToOwner(const QString &path);

// Creates the file empty when it is missing, or takes an existing one of this user's, with
// mode 0600 (no symbolic link is followed). False when it cannot be made so.
bool makePrivateFile(const QString &path);

// While one lives, what the process creates is the user's alone whatever the session's
// umask (077); the umask before it comes back afterwards. Meant for the program's start,
// when it creates its own files, not for the user's.
class PrivateFileModes
{
public:
    PrivateFileModes();
    ~PrivateFileModes();
    PrivateFileModes(const PrivateFileModes &) = delete;
    PrivateFileModes &operator=(const PrivateFileModes &) = delete;

private:
    unsigned m_previous;
};

}
