// Names this platform's file systems allow and the service refuses, or that cannot travel at
// all: a name holding one of : ? * < " > | \ , a name holding a control character (a tab, a
// line feed, DEL ...), a reserved device name (CON, nul.txt ...), and a name that is not valid
// UTF-8 (its bytes cannot be named again once decoded). Such a path is
// kept out of sync where local changes are found (the folder watcher and the full
// confirmation's scan), with one warning per path for the life of the process, and is left as
// it is on disk.
//
// Names that differ only in letter case ("a.txt" beside "A.txt") cannot all live on the
// service: of each such group in one folder one is kept (the one the sync database holds,
// else the first in byte order) and the others are kept out the same way.
//
// Stateless but for the set of warned paths (under a mutex): any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace PSync {

class LocalNames
{
public:
    enum Refusal {
        Accepted,
        IllegalCharacter,
        ReservedDeviceName,
        NotUtf8,
        ControlCharacter,
    };

    // What is wrong with the last name of the path (the folders above are not looked at).
    static Refusal refusalOfName(const QString &path);
    // The first refused name of the path's sections below `root`, or of its last name alone
    // when the path does not lie below the root (or the root is empty).
    static Refusal refusalOf(const QString &root, const QString &path);
    // The path is refused; the first time for this path a warning says why.
    static bool keepsOut(const QString &root, const QString &path);
    // The same for the last name alone, for a scan that asked the folders above on entering.
    static bool keepsOutName(const QString &path);

    // Of the names of one folder's entries (full paths), the ones that a sibling differing
    // only in letter case keeps out: in each group the one `isHeld` answers true for stays,
    // else the first in byte order (UTF-8). Each kept-out path is warned about once. The list
    // is in the order given.
    static QStringList caseTwinsKeptOut(const QStringList &paths, const std::function<bool(const QString &)> &isHeld);

    // The text of a refusal, for the warning.
    static QString reasonText(Refusal refusal);
    // The warning that the path is kept out, given only the first time for this path by any
    // caller (the watchers and the confirmations share the record); false when it was given
    // already. For callers that keep a path out for a reason of their own.
    static bool warnOnce(const QString &path, const QString &reason);
    // Tests start from no warnings given.
    static void forgetWarnings();
};

}
