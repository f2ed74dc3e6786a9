/*
 * Classifies a backup folder by a chain of tests in which the first one that fails gives the
 * state: the mount table, then the stored file system identity, then an empty root against the
 * row's file count. The other entry points lead into that one check, by row with a fresh reading
 * of the mount table and fstab, by row id, or by path. Asking is not free of effects: with the
 * default recording, a folder that passes may get its identity written to its row.
 */
#include "mountpointpresence.h"

#include "pndao.h"

#include "plog.h"
#include "sysinfo/folderpresence.h"
#include "sysinfo/mounttable.h"
#include "sysinfo/systemsource.h"

#include <QDir>
#include <QFile>

#include <dirent.h>

namespace {

plog::Logger *mountPresenceLog() { return plog::logger("MPPRESENCE"); }

// A directory that cannot be opened counts as empty, so an unreadable root whose row counts files
// ends as EmptyRoot, not as Present.
bool rootListsEmpty(const QString &path)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return true;
    bool empty = true;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        // Skips "." and "..", which even an empty directory lists; a hidden entry such as ".a"
        // still makes the root non-empty.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    return empty;
}

}

MountpointPresence::State MountpointPresence::check(const PNMPL &row, const Platform::MountTable &mounted,
                                                    const QStringList &fstabMountPoints, Recording recording)
{
    const QString path = row.path();
    if (!Platform::FolderPresence::isPresent(path, mounted, fstabMountPoints))
        return Missing;
    const QString identity = Platform::mountIdentityOf(path, mounted);
    const QString stored = row.mountIdentity();
    // An empty identity differs from a stored one too, so a folder whose file system cannot be
    // identified now is not Present.
    if (!stored.isEmpty() && stored != identity) {
        mountPresenceLog()->debug(QStringLiteral("Backup folder %1 was on %2 and is on %3 now"), row.name(),
                             Platform::mountPointOfIdentity(stored), Platform::mountPointOfIdentity(identity));
        return OtherFileSystem;
    }
    if (row.files() > 0 && rootListsEmpty(path))
        return EmptyRoot;
    // Comes after every test, so an empty mount directory left under a folder with counted files
    // is not recorded as its file system.
    if (recording == RecordIdentity && stored.isEmpty() && !identity.isEmpty() && row.id() >= 0) {
        if (PNDAO::setMountpointIdentity(row.id(), identity))
            mountPresenceLog()->info(QStringLiteral("Backup folder %1 lies on %2"), row.name(),
                                Platform::mountPointOfIdentity(identity));
    }
    return Present;
}

MountpointPresence::State MountpointPresence::check(const PNMPL &row, Recording recording)
{
    return check(row, Platform::MountTable::current(),
                 Platform::parseFstabMountPoints(Platform::SystemSource::current().fstab()), recording);
}

bool MountpointPresence::isPresent(qint64 mountpointId)
{
    const PNMPL row = PNDAO::selectMountpointById(mountpointId);
    return row.isValid() && check(row) == Present;
}

bool MountpointPresence::isPathPresent(const QString &path)
{
    // Both sides are cleaned, so "/data/" finds the row of "/data".
    const QString clean = QDir::cleanPath(path);
    for (const PNMPL &row : PNDAO::selectMountpoints()) {
        if (QDir::cleanPath(row.path()) == clean)
            return check(row) == Present;
    }
    return Platform::FolderPresence::isPresent(path);
}

QString MountpointPresence::stateName(State state)
{
    switch (state) {
    case Present:
        return QStringLiteral("present");
    case Missing:
        return QStringLiteral("missing");
    case OtherFileSystem:
        return QStringLiteral("on another file system");
    case EmptyRoot:
        return QStringLiteral("empty");
    }
    return QString();
}
