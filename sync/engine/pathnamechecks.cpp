/*
 * Judges names and paths mostly by their text; the drive tests also read the mount table, and
 * PathFix asks the file system. The Unicode tests share one comparison with form C, applied to a
 * whole path, to the part below a root or to the last name. firstUnnormalizedBelow() finds the
 * topmost item to rename, and a PathFix built for an item works out its target once, at
 * construction; apply() then renames unless isDone() already holds.
 */
#include "pathnamechecks.h"

#include "plog.h"
#include "syncfilesystem.h"
#include "sysinfo/mounttable.h"
#include "sysinfo/removabledevice.h"
#include "sysinfo/systemsource.h"

#include <QDebug>
#include <QStringList>

namespace {

auto *pathFixLog = plog::logger("PathFix");

// Plain ASCII, so a name in form C stays in form C with this appended, and isDone() can hold for a
// conflict target too.
const QString kUnicodeConflictSuffix = QStringLiteral(" ( Unicode Conflict )");

const QChar kIllegal[] = {QLatin1Char(':'), QLatin1Char('?'), QLatin1Char('*'), QLatin1Char('<'),
                          QLatin1Char('"'), QLatin1Char('>'), QLatin1Char('|'), QLatin1Char('\\')};

// The early test in isReservedDeviceName() relies on these being three or four letters long: a
// longer entry would be turned away there before the loop.
const char *const kReserved[] = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                 "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                 "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

}

bool containsIllegalCharacter(const QString &text)
{
    for (const QChar c : text) {
        for (const QChar illegal : kIllegal) {
            if (c == illegal)
                return true;
        }
    }
    return false;
}

bool isReservedDeviceName(const QString &path)
{
    const QStringRef last = path.midRef(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Every reserved name has three or four letters before the end or a '.': most names are out at once.
    if (last.size() < 3 || (last.size() > 4 && last.at(3) != QLatin1Char('.') && last.at(4) != QLatin1Char('.')))
        return false;
    // "com1.txt" passes the early test because its fifth character is '.', and matches "com1"
    // followed by '.'. "cons" passes it by its length, but 's' follows "con", so it is not
    // reserved.
    for (const char *reserved : kReserved) {
        const QLatin1String name(reserved);
        if (last.compare(name, Qt::CaseInsensitive) == 0)
            return true;
        if (last.size() > name.size() && last.startsWith(name, Qt::CaseInsensitive)
            && last.at(name.size()) == QLatin1Char('.'))
            return true;
    }
    return false;
}

bool needsUnicodeNormalization(const QString &path)
{
    return path != path.normalized(QString::NormalizationForm_C);
}

bool needsUnicodeNormalizationBelow(const QString &root, const QString &path)
{
    // "/" starts no composition: the part after the root's separator stands alone.
    return !root.isEmpty() && isSubPath(root, path) && needsUnicodeNormalization(path.mid(root.size()));
}

QString firstUnnormalizedBelow(const QString &root, const QString &path)
{
    if (!needsUnicodeNormalizationBelow(root, path))
        return QString();
    // For root "/s" and path "/s/a/x", start is 3, the first letter of "a"; a root that ends in
    // "/" already includes the separator. The sections are then tried from the top down, so the
    // first hit is the shortest path.
    int start = root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1;
    while (start < path.size()) {
        int end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        if (needsUnicodeNormalization(path.mid(start, end - start)))
            return path.left(end);
        start = end + 1;
    }
    return QString();
}

namespace {

// The path with its last name in form C.
QString withNameInFormC(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + path.mid(slash + 1).normalized(QString::NormalizationForm_C);
}

}

bool nameNeedsUnicodeNormalization(const QString &path)
{
    return needsUnicodeNormalization(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

bool isLocalPath(const QString &path, const Platform::MountTable &mounts)
{
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\")))
        return false;
    return !mounts.isOnNetwork(path);
}

bool isLocalPath(const QString &path)
{
    return isLocalPath(path, Platform::MountTable::current());
}

bool isLocalFixedDrive(const QString &path, const Platform::MountTable &mounts, const QString &sysRoot)
{
    if (!isLocalPath(path, mounts)) {
        qDebug() << "Non local" << path;
        return false;
    }
    const auto mount = mounts.mountOf(path);
    // A path for which no mount is found counts as fixed.
    return !mount || !Platform::isRemovableMount(*mount, sysRoot);
}

bool isLocalFixedDrive(const QString &path)
{
    return isLocalFixedDrive(path, Platform::MountTable::current(), Platform::SystemSource::current().sysfsRoot());
}

PathFix::PathFix(const QString &path)
    : isDir(::isDir(path))
    , source(path)
    , target(withNameInFormC(path))
{
    // Without the first test an item already in form C would find itself at the target and be
    // taken for a conflict.
    if (target != source && pathExists(target)) {
        pathFixLog->error("Dest exists %1", target);
        conflict = true;
        target += kUnicodeConflictSuffix;
    }
    m_clock.start();
}

bool PathFix::isSettled() const
{
    // A default-constructed fix never started its clock and so is never settled; at exactly
    // kSettleMs a fix is not settled yet.
    return m_clock.isValid() && m_clock.elapsed() > kSettleMs;
}

bool PathFix::coversPath(const QString &path) const
{
    // Windows paths also matched after a "\"; here that is a character of a name.
    return isSubPath(source, path);
}

bool PathFix::isDone() const
{
    return pathExists(target) && !nameNeedsUnicodeNormalization(target);
}

bool PathFix::apply()
{
    // When the item has already reached its target, a rename from the old source would have
    // nothing to move.
    if (isDone())
        return true;
    return renamePath(source, target);
}

namespace Encoding {

bool isNormalizedPath(const QString &path)
{
    return needsUnicodeNormalization(path);
}

bool fixFileName(const QString &path)
{
    return PathFix(path).apply();
}

}

namespace PSync {

bool isSafeName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool isSafeRemotePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    // Empty sections are kept by the split and then refused, so "/", "/a/" and "/a//b" all give
    // false.
    const QStringList sections = path.mid(1).split(QLatin1Char('/'));
    for (const QString &section : sections) {
        if (!isSafeName(section))
            return false;
    }
    return true;
}

}
