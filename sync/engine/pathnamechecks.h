// Whether a name or path can exist in the sync folder: the names that the account's other
// devices (with Windows' rules) refuse, names not in Unicode normalisation form C and the
// rename (PathFix) that brings one name into that form, and whether a chosen sync location
// lies on a local fixed disk. Stateless; any thread.
#pragma once

#include <QElapsedTimer>
#include <QString>

namespace Platform {
class MountTable;
}

// The text holds one of : ? * < " > | \ (the forward slash is not among them).
bool containsIllegalCharacter(const QString &text);

// The last "/"-section is a reserved device name (con, prn, aux, nul, com1..com9,
// lpt1..lpt9), alone or followed by "." and more, without regard to case.
bool isReservedDeviceName(const QString &path);

// The path differs from its Unicode normalisation form C (a decomposed "é", say).
bool needsUnicodeNormalization(const QString &path);
// The same for the last name of the path alone.
bool nameNeedsUnicodeNormalization(const QString &path);
// The same for the part of `path` below `root` only: the folders above a sync folder are
// the user's and never renamed, whatever their form. False for a path not below the root.
bool needsUnicodeNormalizationBelow(const QString &root, const QString &path);
// The shortest path at or above `path` and below `root` whose last name is not in form C
// (the item a rename into form C must start with); empty when there is none.
QString firstUnnormalizedBelow(const QString &root, const QString &path);

// False for "//server/share" and "\\\\server\\share" paths and for paths on a network file
// system (nfs, cifs, sshfs ...); true otherwise.
bool isLocalPath(const QString &path);
bool isLocalPath(const QString &path, const Platform::MountTable &mounts);
// isLocalPath, and the device that holds the path cannot be unplugged (no removable or USB
// disk). `sysRoot` is where sysfs lies.
bool isLocalFixedDrive(const QString &path);
bool isLocalFixedDrive(const QString &path, const Platform::MountTable &mounts, const QString &sysRoot);

// One rename that brings the last name of a path into normalisation form C; the folders
// above it stay as they are. When that name is taken, the target is the path with its name
// in form C followed by " ( Unicode Conflict )" (after any extension). A plain value; made and applied on one thread.
class PathFix
{
public:
    // Younger fixes may still see their item renamed by whoever made it.
    static constexpr qint64 kSettleMs = 60;

    PathFix() = default;
    explicit PathFix(const QString &path);

    // More than kSettleMs since the fix was made.
    bool isSettled() const;
    // The path lies below the fix's source.
    bool coversPath(const QString &path) const;
    // Something is at the target and the target's name is in form C.
    bool isDone() const;
    // isDone(), else the rename from source to target; false when the rename fails.
    bool apply();

    bool isDir = false;
    bool conflict = false;
    QString source;
    QString target;

private:
    QElapsedTimer m_clock;
};

namespace Encoding {

// The same answer as needsUnicodeNormalization: true when the path is NOT in form C (the name
// the change watcher and the sync events use).
bool isNormalizedPath(const QString &path);
// PathFix(path).apply().
bool fixFileName(const QString &path);

}

namespace PSync {

// One name that may become one level of a local path: not empty, not "." or "..", and
// without "/", "\" or NUL.
bool isSafeName(const QString &name);

// Every section of a "/"-separated path after its leading "/" is a safe name.
bool isSafeRemotePath(const QString &path);

}
