/*
 * Turns a link number into the paths of its socket and lock file, and accepts a connected peer
 * only when the user id reported for it equals this process's effective user id.
 */
#include "pshelllinkaddress.h"

#include "sysinfo/privatefolders.h"

#include <QDir>

#include <sys/socket.h>
#include <unistd.h>

namespace PShell {

QString linkFolder()
{
    return QDir(Platform::userTempRoot()).filePath(QStringLiteral("pelto-shell"));
}

bool prepareLinkFolder(const QString &folder)
{
    return Platform::ensurePrivateFolder(folder);
}

QString linkAddress(int port, const QString &folder)
{
    const QString base = folder.isEmpty() ? linkFolder() : folder;
    return QDir(base).filePath(QStringLiteral("explorer-%1").arg(port));
}

QString linkLockPath(const QString &address)
{
    return address + QStringLiteral(".lock");
}

bool peerUid(qintptr descriptor, uid_t *uid)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    // The kernel writes the length it filled back into `size`, so a short record is refused before
    // `uid` is touched.
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials))
        return false;
    *uid = credentials.uid;
    return true;
}

bool isSameUserPeer(qintptr descriptor, uid_t *uid, const PeerCredentials &credentials)
{
    *uid = uid_t(-1);
    // The lookup may write to `uid` and still fail, so it is set to -1 again here.
    if (descriptor < 0 || !credentials || !credentials(descriptor, uid)) {
        *uid = uid_t(-1);
        return false;
    }
    return *uid == ::geteuid();
}

}
