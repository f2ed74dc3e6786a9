/*
 * Gives the sync code its path tests, renames, moves, trash and delete operations, name builders
 * and folder icon handling. Existence and type questions go straight to the system calls, while
 * hidden, read-only, trash, icon and letter-case matters are passed to the current platform
 * object. Renames share one helper that refuses to overwrite another item; moveFileAcrossVolumes
 * instead copies, swaps the copy into place and only then trashes the source. Failures come back
 * as false or are just logged, depending on the function, so the result of each must be read with
 * its own rules in mind.
 */
#include "syncfilesystem.h"

#include "pnsettings.h"
#include "syncfs/syncfolderplatform.h"

#include <QDebug>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace {

Platform::SyncFolderPlatform &platform()
{
    return Platform::SyncFolderPlatform::current();
}

const QLatin1String kDesktopIni("desktop.ini");
const QLatin1String kShareDotfile(".peltosky");
constexpr qint64 kCopyChunkBytes = 1048576;

QString lastElementOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Both names lead to one item (a change of letter case on a file system that ignores case).
bool isSameItem(const QByteArray &first, const QByteArray &second)
{
    struct stat a;
    struct stat b;
    // Inode numbers are unique only within one device, so both must match. lstat looks at a link
    // itself, which keeps a link and the file it points to apart.
    return ::lstat(first.constData(), &a) == 0 && ::lstat(second.constData(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

// rename(2) silently replaces an existing file or empty folder at the target; the sync
// folder's renames must never do that (what lies there is the user's). RENAME_NOREPLACE
// refuses in the kernel; file systems without it get a link for files and a checked rename
// for folders.
bool renameWithoutReplacing(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    // On a file system that ignores case, renaming "Docs" to "docs" finds the item itself at the
    // target and reports EEXIST. Only then is the plain rename allowed.
    if (error == EEXIST)
        return isSameItem(source, target) && std::rename(source.constData(), target.constData()) == 0;
    // EINVAL and ENOSYS mean that the flag or the call is not supported, so the steps below take
    // over. Other errors, such as EXDEV for a target on another volume, are final.
    if (error != EINVAL && error != ENOSYS)
        return false;
    struct stat info;
    // Without kernel help the target must be looked up first. lstat also finds a dangling link,
    // which stat would report as absent.
    if (::lstat(target.constData(), &info) == 0)
        return isSameItem(source, target) && std::rename(source.constData(), target.constData()) == 0;
    if (::lstat(source.constData(), &info) != 0)
        return false;
    // Folders cannot be hard-linked, so the lookup above is what protects the target here.
    if (S_ISDIR(info.st_mode))
        return std::rename(source.constData(), target.constData()) == 0;
    // link fails if the target name exists, so a file that appeared since the lookup is not
    // overwritten.
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    // For a moment the file has both names. If the old one cannot be removed, the new one is taken
    // away again, so a failed rename leaves the item where it was.
    if (::unlink(source.constData()) == 0)
        return true;
    ::unlink(target.constData());
    return false;
}

}

bool isDesktopIni(const QString &path)
{
    // Tests the end of the text with exact letter case, so a bare name works as well as a full
    // path.
    return path.endsWith(kDesktopIni);
}

bool isShareDotfile(const QString &path)
{
    return path.endsWith(kShareDotfile);
}

// Strictly below: for the root "/a/b", "/a/b/c" counts, but neither "/a/b" itself nor "/a/bc"
// does, because the character after the root must be a slash. The length test comes first so that
// this character exists.
bool isSubPath(const QString &root, const QString &path)
{
    if (path.size() <= root.size())
        return false;
    if (root.endsWith(QLatin1Char('/')))
        return path.startsWith(root);
    return path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

bool isAtOrBelow(const QString &root, const QString &path)
{
    // An empty root is refused, since otherwise every absolute path would count as below it.
    return !root.isEmpty() && (path == root || isSubPath(root, path));
}

bool pathExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    // lstat makes a link count as existing even when its target is gone; isFile and isDir follow
    // links and both say false for such a link.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info;
    // Whatever is not a folder counts as a file, including pipes and devices.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool isDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isSystemFile(const QString &path)
{
    return platform().isSystem(path);
}

bool isPathHidden(const QString &path)
{
    return platform().isHidden(path);
}

bool isEmptyDir(const QDir &dir)
{
    // Links and unreadable entries are filtered out, so a folder holding nothing else is reported
    // as empty.
    return dir.entryList(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Readable | QDir::Hidden
                         | QDir::NoDotAndDotDot)
        .isEmpty();
}

QString driveRootOf(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Z]{1}:"), QRegularExpression::CaseInsensitiveOption);
    // "c:/data" gives "c:/" with its letter case kept; "/home/u" gives an empty text, which
    // callers use as the test for a drive path.
    if (drive.match(path.left(2)).hasMatch())
        return path.left(3);
    return QString();
}

QString parentPathOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a"; both "/a" and "a" give an empty text.
    return slash < 0 ? QString() : path.left(slash);
}

QString toNativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool setPathHidden(const QString &path)
{
    if (platform().isHidden(path))
        return true;
    return platform().setHidden(path, true);
}

bool setFileHidden(const QFile &file, bool visible, bool)
{
    const QString path = file.fileName();
    const bool hidden = platform().isHidden(path);
    // The parameter says visible and the attribute says hidden, so the two being different means
    // that the file is already as wanted.
    if (hidden != visible)
        return true;
    return platform().setHidden(path, !visible);
}

// False when nothing is at the first path; true when only the second is missing. Links are
// followed, so a link and its target count as the same item.
bool isOtherItem(const QString &path, const QString &other)
{
    struct stat at;
    if (::stat(QFile::encodeName(path).constData(), &at) != 0)
        return false;
    struct stat there;
    if (::stat(QFile::encodeName(other).constData(), &there) != 0)
        return true;
    return at.st_dev != there.st_dev || at.st_ino != there.st_ino;
}

qint64 fileSizeOf(const QString &path)
{
    struct stat info;
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0)
        return qint64(info.st_size);
    return QFileInfo(path).size();
}

bool setFileModifiedTime(const QString &path, qint64 seconds)
{
    if (!platform().setModifiedTime(path, seconds)) {
        const int error = errno;
        qDebug() << "Failed to set modified time " << error << path;
        return false;
    }
    return true;
}

QString transferSpeedText(qint64 bytesPerSecond)
{
    const bool bits = PNSettings::instance()->useBytes();
    if (bytesPerSecond <= 0)
        return bits ? QStringLiteral(" 0 Kbit/") : QStringLiteral(" 0 KB/");
    // The integer division drops what is below one KB, so 1023 shows as 0 KB/. In the byte form,
    // 1536000 gives 1500, which is over 1024 and becomes 1.46 MB/.
    const double kilo = double(bytesPerSecond / 1024);
    if (bits) {
        const double kilobits = kilo * 8;
        if (kilobits > 1024)
            return QString::number(kilobits / 1024, 'f', 2) + QStringLiteral(" Mbit/");
        return QString::number(kilobits, 'f', 0) + QStringLiteral(" Kbit/");
    }
    if (kilo > 1024)
        return QString::number(kilo / 1024, 'f', 2) + QStringLiteral(" MB/");
    return QString::number(kilo, 'f', 0) + QStringLiteral(" KB/");
}

QString indentation(int n)
{
    // 0 to 5 give that many spaces; every other number, negative ones too, gives 6.
    return QString(n >= 0 && n <= 5 ? n : 6, QLatin1Char(' '));
}

bool moveToRecycleBin(const QString &nativePath)
{
    return !nativePath.isEmpty() && platform().moveToTrash(nativePath);
}

bool recyclePath(const QString &path)
{
    const QString native = toNativePath(path);
    if (moveToRecycleBin(native))
        return true;
    // The trash is tried a second time before giving up, and the second result is the one
    // returned.
    const bool second = moveToRecycleBin(native);
    qDebug() << "WAT2" << second << native;
    return second;
}

bool recycleFile(const QString &path)
{
    // A missing file counts as recycled, so a repeated call succeeds.
    if (!pathExists(path))
        return true;
    // A file restored from the trash comes back writable, as it was before it was synced.
    if (platform().isReadOnly(path) && !platform().clearReadOnly(path))
        qDebug() << "Unable to set normal file attributes for" << path;
    // Tried even when the read-only flag could not be cleared; the trash result alone decides.
    return moveToRecycleBin(toNativePath(path));
}

bool recycleFileInfo(const QFileInfo &info)
{
    return recycleFile(info.absoluteFilePath());
}

bool recycleDir(const QDir &dir)
{
    return recyclePath(dir.absolutePath());
}

// True when the folder is gone or was recycled. On failure the counter is raised by one but never
// reset, so one counter can run over many folders; it may be null.
bool recycleDirectory(const QDir &dir, int *failures)
{
    if (!dir.exists())
        return true;
    const QString path = dir.absolutePath();
    if (recyclePath(path))
        return true;
    const bool trailingSpace = path.endsWith(QLatin1Char(' '));
    if (trailingSpace)
        logShortPath(dir);
    if (failures)
        ++*failures;
    qDebug() << "no exists" << trailingSpace;
    return false;
}

// Deletes for good, without the trash. A missing file gives false, unlike in recycleFile.
bool removeFileForced(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (file.remove())
        return true;
    if (!file.exists())
        return false;
    // Reached only when the plain removal failed and the file is still there; the read-only flag
    // is lifted before the one further attempt.
    if (platform().isReadOnly(path) && !platform().clearReadOnly(path))
        qDebug() << "Unable to set normal file attributes for" << path;
    return file.remove();
}

bool makePathFor(const QFileInfo &info)
{
    // The last element becomes a folder too, along with any missing parents.
    return QDir().mkpath(info.absoluteFilePath());
}

bool listTreeRecursive(const QDir &dir, QStringList &folders, QStringList &files)
{
    QDirIterator entries(dir.absolutePath(),
                         QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        // Links are never entered, so a link to a parent folder cannot make the walk endless.
        if (info.isSymLink())
            continue;
        if (info.isDir()) {
            // A folder is listed before its contents, so the list read forwards suits creating the
            // tree and read backwards suits removing it. Results are appended, so the caller must
            // pass empty lists to get this tree alone.
            folders.append(info.absoluteFilePath());
            listTreeRecursive(QDir(info.absoluteFilePath()), folders, files);
        } else if (info.isFile()) {
            files.append(info.absoluteFilePath());
        }
    }
    return true;
}

// Moves an item to the full target path, into another folder if need be, and fails when something
// else lies there. renamePath, by contrast, stays in the source's folder.
bool parentFolderOf(const QString &from, const QString &to)
{
    return renameWithoutReplacing(from, to);
}

bool renamePath(const QString &from, const QString &to)
{
    const QString parent = parentPathOf(from);
    // Only the last element of the target is used: "/a/x.txt" with "/b/y.txt" becomes "/a/y.txt".
    return renameWithoutReplacing(from, (parent.isEmpty() ? QString() : parent + QLatin1Char('/')) + lastElementOf(to));
}

bool moveFileAcrossVolumes(const QString &from, const QString &to)
{
    const QFileInfo sourceInfo(from);
    // The time is read before the copy because it is put on the new file at the end.
    const qint64 modified = sourceInfo.lastModified().toSecsSinceEpoch();
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        qDebug() << "Could not open source file for move" << from;
        return false;
    }
    // The copy grows under a name the sync folder's watcher never takes for content ("~"
    // and ".tmp" are black-listed) and takes the real name only once it is whole, so a cut
    // copy can never be uploaded as the file.
    QTemporaryFile target(parentPathOf(to) + QStringLiteral("/~XXXXXX.tmp"));
    // The temporary file lies in the target's folder, so the final rename stays on one file
    // system. Until auto-removal is switched off, each early return deletes it and leaves the
    // source and any existing target untouched.
    if (!target.open()) {
        qDebug() << "Could not open destination file " << to;
        return false;
    }
    QByteArray chunk;
    while (true) {
        chunk.resize(int(kCopyChunkBytes));
        const qint64 read = source.read(chunk.data(), kCopyChunkBytes);
        if (read < 0) {
            qDebug() << "Could not read source file for move" << from << source.errorString();
            return false;
        }
        if (read == 0)
            break;
        const qint64 written = target.write(chunk.constData(), read);
        if (written != read) {
            qDebug() << "invalid write len?" << read << "!=" << written;
            return false;
        }
    }
    source.close();
    // Writes are buffered, so a full disk may show only on flush. It must be noticed before the
    // rename, or a short file would take the real name.
    if (!target.flush() || target.error() != QFileDevice::NoError) {
        qDebug() << "Could not write destination file " << to << target.errorString();
        return false;
    }
    // QTemporaryFile creates files for the owner alone, so the source's permissions have to be
    // carried over.
    target.setPermissions(sourceInfo.permissions());
    const QString temporary = target.fileName();
    target.close();
    if (target.error() != QFileDevice::NoError) {
        qDebug() << "Could not write destination file " << to << target.errorString();
        return false;
    }
    // rename() replaces an existing target in one step, as the copy over it would have.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(to).constData()) != 0) {
        qDebug() << "Could not open destination file " << to;
        return false;
    }
    // The temporary name no longer exists after the rename, so there is nothing left for
    // auto-removal to do.
    target.setAutoRemove(false);
    // A time that cannot be set is logged and does not fail the move.
    setFileModifiedTime(to, modified);
    // The source goes to the trash only now that the copy is whole and in place. False here can
    // mean that the copy succeeded but the source is still there.
    return recycleFile(from);
}

QString numberedFileName(const QString &name)
{
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(QStringLiteral(".*\\(\\s*\\-?\\d+\\s*\\)")),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression group(QStringLiteral("(\\s*\\-?\\d+\\s*)\\)"));
    // The number must stand in brackets at the very end: "a" becomes "a (1)", and "a (2).txt"
    // becomes "a (2).txt (1)", so an extension has to be split off beforehand.
    if (!whole.match(name).hasMatch()) {
        qDebug() << "no hit" << whole.pattern() << name;
        return name + QStringLiteral(" (1)");
    }
    int end = -1;
    QString captured;
    // In "a (1) (2)" both numbers match; the loop keeps the last, which is the one at the end.
    QRegularExpressionMatchIterator matches = group.globalMatch(name);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        end = match.capturedEnd(0);
        captured = match.captured(1);
    }
    bool ok = false;
    const int number = captured.trimmed().toInt(&ok);
    // Too many digits fail the conversion, and the largest int cannot be raised without overflow;
    // both get a new " (1)" instead.
    if (!ok || number == std::numeric_limits<int>::max()) {
        qDebug() << "no 'N' for add";
        return name + QStringLiteral(" (1)");
    }
    int leading = 0;
    while (leading < captured.size() && captured.at(leading) == QLatin1Char(' '))
        ++leading;
    // A minus sign is counted among the digits, so that the whole text between the brackets is
    // measured.
    int digits = 0;
    int trailing = 0;
    for (int i = leading; i < captured.size(); ++i) {
        if (captured.at(i) == QLatin1Char(' '))
            ++trailing;
        else
            ++digits;
    }
    const QString replacement = QStringLiteral("(%1%2%3)")
                                    .arg(QString(qMin(leading, 6), QLatin1Char(' ')), QString::number(number + 1),
                                         QString(qMin(trailing, 6), QLatin1Char(' ')));
    // The 2 stands for the brackets. For "a (2)" the end is 5 and there is one digit, so the start
    // is 2, "a " is kept and "a (3)" results. Spaces inside the brackets survive, up to six on
    // each side.
    const int start = end - digits - trailing - leading - 2;
    return name.left(start) + replacement;
}

QString conflictedFileName(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // "/a/b.txt" gives "/a/b(Conflicted).txt". A dot before the last slash belongs to a folder, so
    // "/a.d/b" gives "/a.d/b(Conflicted)".
    const QString result = dot > slash ? path.left(dot) + QStringLiteral("(Conflicted).") + path.mid(dot + 1)
                                       : path + QStringLiteral("(Conflicted)");
    // An existing file is only logged and the name is returned all the same, so the caller must
    // not assume it is free.
    if (pathExists(result))
        qDebug() << "Conflicted file already exists...." << path << result;
    return result;
}

QPair<QString, QString> commonPathPrefix(const QPair<QString, QString> &paths)
{
    if (paths.first == paths.second)
        return paths;
    const QStringList first = paths.first.split(QLatin1Char('/'));
    const QStringList second = paths.second.split(QLatin1Char('/'));
    const int shorter = qMin(first.size(), second.size());
    for (int i = 0; i < shorter; ++i) {
        if (first.at(i) != second.at(i))
            return qMakePair(QStringList(first.mid(0, i + 1)).join(QLatin1Char('/')),
                             QStringList(second.mid(0, i + 1)).join(QLatin1Char('/')));
    }
    return paths;
}

QString shortPathName(const QString &path)
{
    return path;
}

QString toShortPathName(const QString &)
{
    return QString();
}

QString longPathName(const QString &path)
{
    return path;
}

QString actualPathCase(const QString &path)
{
    QString spelled = path;
    // A drive letter is upper-case whatever the caller wrote.
    if (!driveRootOf(spelled).isEmpty())
        spelled[0] = spelled.at(0).toUpper();
    return platform().actualPathCase(longPathName(shortPathName(spelled)));
}

bool isPathCaseCorrect(const QString &path)
{
    // A lower-case drive letter is wrong by rule, so the platform need not be asked.
    if (!driveRootOf(path).isEmpty() && path.at(0).isLower())
        return false;
    return actualPathCase(path) == path;
}

bool logShortPath(const QDir &dir)
{
    // Only logs; the false it returns carries no result.
    qDebug() << "match" << dir.absolutePath();
    qDebug() << "short" << toShortPathName(dir.absolutePath());
    return false;
}

void notifyShellUpdate(const QString &path)
{
    platform().notifyShellUpdate(toNativePath(path));
}

QString linksFolderPath()
{
    const QString links = platform().linksFolderPath();
    // The empty text is still returned, so callers must test for it.
    if (links.isEmpty())
        qDebug() << "ERROR. NO SUCH KEY";
    return links;
}

QString sharedFolderIconPath()
{
    return platform().programFolder() + QStringLiteral("/iconshared.ico");
}

bool writeFolderIconSetting(const QString &folder, const QString &iconFile)
{
    return platform().setFolderIcon(folder, iconFile);
}

bool writeFolderIconSettingNoIndex(const QString &folder, const QString &iconFile)
{
    return platform().clearFolderIcon(folder, iconFile);
}

bool readFolderIconSetting(const QString &folder, QString *iconFile)
{
    QString found;
    // An empty icon name counts as no icon, and *iconFile is then left as it was.
    if (platform().readFolderIcon(folder, &found) && !found.isEmpty()) {
        qDebug() << "NONE NULL " << found;
        if (iconFile)
            *iconFile = found;
        return true;
    }
    qDebug() << "EXISTS";
    return false;
}

bool setFolderIcon(const QString &folder, const QString &iconFile)
{
    if (!writeFolderIconSetting(toNativePath(folder), iconFile))
        qDebug() << "Failed to set custom icon" << folder << iconFile;
    // A failure is only logged, so callers cannot learn of it from the result.
    return true;
}

bool clearFolderIcon(const QString &folder)
{
    const QString ini = folder + QLatin1Char('/') + kDesktopIni;
    if (!pathExists(ini))
        return false;
    // The setting is cleared while desktop.ini still exists. The file is then deleted for good,
    // even if clearing failed, and that deletion gives the result.
    if (!writeFolderIconSettingNoIndex(folder, sharedFolderIconPath()))
        qDebug() << "FAILED TO UNSET WINDOWS ICON FFS";
    return QFile::remove(ini);
}

bool hasDesktopIni(const QString &folder)
{
    // Any desktop.ini goes to the trash before the shared folder icon is set anew. A missing one
    // counts as recycled, so the icon is set then too; only a failed recycling gives false.
    if (!recycleFile(folder + QLatin1Char('/') + kDesktopIni))
        return false;
    setFolderIcon(folder, sharedFolderIconPath());
    return true;
}
