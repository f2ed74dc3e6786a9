/*
 * Decides which local names stay out of sync and logs the reason once per path. A name is refused
 * for its characters, a reserved device name or undecodable bytes, and the checks cover either the
 * last name or each section below a root. Names in one folder that differ only in case are handled
 * as a group, of which one is kept. The set of paths already warned about is shared by the whole
 * process and guarded by a mutex.
 */
#include "localnames.h"

#include "pathnamechecks.h"

#include "syncfilesystem.h"

#include "log/plog.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace PSync {

namespace {

plog::Logger *localNamesLog()
{
    static plog::Logger *log = plog::logger("PSYNCNAMES");
    return log;
}

QMutex &warnedMutex()
{
    static QMutex mutex;
    return mutex;
}

// Must be used with warnedMutex held.
QSet<QString> &warnedPaths()
{
    static QSet<QString> paths;
    return paths;
}

// The service refuses every name with a character below space or DEL in it.
bool containsControlCharacter(QStringRef name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

// The first reason found wins. The UTF-8 check comes last and asks the disk only for names with a
// replacement character. An empty section, as a doubled slash gives, is accepted.
LocalNames::Refusal refusalOfSection(const QString &path, QStringRef name)
{
    if (name.isEmpty())
        return LocalNames::Accepted;
    if (containsIllegalCharacter(name.toString()))
        return LocalNames::IllegalCharacter;
    if (containsControlCharacter(name))
        return LocalNames::ControlCharacter;
    if (isReservedDeviceName(name.toString()))
        return LocalNames::ReservedDeviceName;
    // Undecodable bytes come out of the file system as replacement characters; a name that
    // truly holds one can still be found under its decoded form.
    if (name.contains(QChar(QChar::ReplacementCharacter)) && !pathExists(path))
        return LocalNames::NotUtf8;
    return LocalNames::Accepted;
}

}

LocalNames::Refusal LocalNames::refusalOfName(const QString &path)
{
    return refusalOfSection(path, path.midRef(path.lastIndexOf(QLatin1Char('/')) + 1));
}

LocalNames::Refusal LocalNames::refusalOf(const QString &root, const QString &path)
{
    // Without a root, or for a path outside it, there are no sections to walk, so just the last
    // name is checked.
    if (root.isEmpty() || !isSubPath(root, path))
        return refusalOfName(path);
    // Starts behind the root's slash, so the root's own folders are never judged. For the root
    // "/home/u/S" (9 characters) and the path "/home/u/S/a/b", start is 10; "a" is checked as
    // "/home/u/S/a", then "b" with the whole path.
    int start = root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1;
    while (start < path.size()) {
        int end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        // A non-UTF-8 folder name is asked of the folder itself.
        const Refusal refusal = refusalOfSection(path.left(end), path.midRef(start, end - start));
        if (refusal != Accepted)
            return refusal;
        start = end + 1;
    }
    return Accepted;
}

bool LocalNames::keepsOutName(const QString &path)
{
    const Refusal refusal = refusalOfName(path);
    if (refusal == Accepted)
        return false;
    warnOnce(path, reasonText(refusal));
    return true;
}

bool LocalNames::keepsOut(const QString &root, const QString &path)
{
    const Refusal refusal = refusalOf(root, path);
    if (refusal == Accepted)
        return false;
    warnOnce(path, reasonText(refusal));
    return true;
}

// Compares last names only, so the paths should come from one folder. Held names have priority;
// `isHeld` may be an empty function, and then none counts as held.
QStringList LocalNames::caseTwinsKeptOut(const QStringList &paths, const std::function<bool(const QString &)> &isHeld)
{
    QStringList keptOut;
    if (paths.size() < 2)
        return keptOut;
    // Most folders hold no twins: one pass over the folded last names tells, and only then
    // are the groups built.
    const auto foldedName = [](const QString &path) {
        return path.midRef(path.lastIndexOf(QLatin1Char('/')) + 1).toString().toCaseFolded();
    };
    {
        QSet<QString> seen;
        seen.reserve(paths.size());
        bool anyTwin = false;
        for (const QString &path : paths) {
            const QString folded = foldedName(path);
            if (seen.contains(folded)) {
                anyTwin = true;
                break;
            }
            seen.insert(folded);
        }
        if (!anyTwin)
            return keptOut;
    }
    QHash<QString, QStringList> groups;
    for (const QString &path : paths)
        groups[foldedName(path)].append(path);
    QSet<QString> out;
    for (const QStringList &group : qAsConst(groups)) {
        if (group.size() < 2)
            continue;
        QString kept;
        for (const QString &path : group) {
            // The first held path of the group stays and the rest go, even if another of them is
            // held as well.
            if (isHeld && isHeld(path)) {
                kept = path;
                break;
            }
        }
        if (kept.isEmpty()) {
            kept = group.first();
            for (const QString &path : group) {
                // With none held, the smallest UTF-8 byte order decides, so the choice does not
                // depend on the listing order. Of "photos" and "Photos" the latter stays, as "P"
                // (0x50) sorts before "p" (0x70).
                if (path.toUtf8() < kept.toUtf8())
                    kept = path;
            }
        }
        for (const QString &path : group) {
            // A path listed twice equals the kept one both times, so it is not taken for its own
            // twin.
            if (path != kept) {
                out.insert(path);
                warnOnce(path, QStringLiteral("another name differs only in letter case: %1").arg(kept));
            }
        }
    }
    // The groups come out of the hash in no fixed order; going through `paths` again returns the
    // result in the caller's order.
    for (const QString &path : paths) {
        if (out.contains(path))
            keptOut.append(path);
    }
    return keptOut;
}

QString LocalNames::reasonText(Refusal refusal)
{
    switch (refusal) {
    case IllegalCharacter:
        return QStringLiteral("the name holds one of : ? * < \" > | \\");
    case ReservedDeviceName:
        return QStringLiteral("the name is a reserved device name");
    case NotUtf8:
        return QStringLiteral("the name is not valid UTF-8");
    case ControlCharacter:
        return QStringLiteral("the name holds a control character");
    case Accepted:
        break;
    }
    return QString();
}

// After this every path can be warned about once more.
void LocalNames::forgetWarnings()
{
    QMutexLocker lock(&warnedMutex());
    warnedPaths().clear();
}

bool LocalNames::warnOnce(const QString &path, const QString &reason)
{
    {
        // The lock covers the look-up and the insert together, so two threads cannot both log the
        // same path; it is released before logging. The path alone is the key: a second reason for
        // it stays silent until forgetWarnings.
        QMutexLocker lock(&warnedMutex());
        if (warnedPaths().contains(path))
            return false;
        warnedPaths().insert(path);
    }
    localNamesLog()->warn("Not synchronised, %1: %2", reason, path);
    return true;
}

}
