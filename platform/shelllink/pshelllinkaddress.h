// Where the Explorer link lives and who may be on its other end. The link is a local socket
// in a private (0700) folder of the user's runtime folder, named after the link's number; a
// lock file beside it names the one process that listens. Each end asks the kernel for the
// other end's user id (SO_PEERCRED) and drops a peer that is not the same user.
#pragma once

#include <QString>

#include <functional>
#include <sys/types.h>

namespace PShell {

// The link's private folder: "pelto-shell" in Platform::userTempRoot().
QString linkFolder();
// Creates `folder` as a private folder of this user (0700, no symbolic link). False when it
// cannot be made so; nothing may listen in it then.
bool prepareLinkFolder(const QString &folder);
// The socket's path for a link number, in `folder` (linkFolder() when empty).
QString linkAddress(int port, const QString &folder = QString());
// The lock file that the listening end holds while it listens at `address`.
QString linkLockPath(const QString &address);

// Fills the user id of the process at the other end of a connected local socket.
using PeerCredentials = std::function<bool(qintptr descriptor, uid_t *uid)>;
bool peerUid(qintptr descriptor, uid_t *uid);

// Whether the other end of `descriptor` runs as this user; `uid` receives its id (or -1
// when the kernel could not tell, which counts as a stranger).
bool isSameUserPeer(qintptr descriptor, uid_t *uid, const PeerCredentials &credentials = peerUid);

}
