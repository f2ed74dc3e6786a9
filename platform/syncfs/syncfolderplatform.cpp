/*
 * Answers a sync folder's questions about paths from file modes and names, and keeps favourites in
 * the GTK bookmarks file. The methods hold no state of their own; what they report is read from
 * the file system at each call. Callers reach them through current(), which gives the platform set
 * by setCurrent(), or else one shared instance of this base class. Folder icons and shell notices
 * have no effect here, so those methods give fixed answers.
 */
#include "syncfolderplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

namespace Platform {

namespace {

// Not owned: a platform set here must stay alive until another one, or null, replaces it.
std::atomic<SyncFolderPlatform *> installed{nullptr};

QString lastElement(const QString &path)
{
    // Trailing slashes go first, so "/data/.cache//" gives ".cache". A lone "/" is kept by the
    // size check and gives an empty name.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

}

SyncFolderPlatform::~SyncFolderPlatform() = default;

bool SyncFolderPlatform::isHidden(const QString &path) const
{
    struct stat info;
    // A path that cannot be examined counts as hidden. lstat() looks at a link itself, so a
    // dangling link is still judged by its name.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return true;
    return lastElement(path).startsWith(QLatin1Char('.'));
}

bool SyncFolderPlatform::setHidden(const QString &path, bool hidden)
{
    // Nothing is renamed. The answer tells whether the name already fits the wish: ".cache" with
    // true succeeds, "docs" with true fails.
    return lastElement(path).startsWith(QLatin1Char('.')) == hidden;
}

bool SyncFolderPlatform::isSystem(const QString &path) const
{
    struct stat info;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // What remains are sockets, pipes and device nodes.
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
}

bool SyncFolderPlatform::isReadOnly(const QString &path) const
{
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Looks at the owner's write bit alone, not at whether this process may write. Links are
    // followed, so the target's mode counts.
    return !(info.st_mode & S_IWUSR);
}

bool SyncFolderPlatform::clearReadOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (path.isEmpty() || ::stat(native.constData(), &info) != 0)
        return false;
    if (info.st_mode & S_IWUSR)
        return true;
    // Adds the owner's write bit and keeps the other permission and special bits: 0444 becomes
    // 0644. The mask strips the file type, which st_mode also holds.
    return ::chmod(native.constData(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool SyncFolderPlatform::moveToTrash(const QString &path)
{
    return QFile::moveToTrash(path);
}

QString SyncFolderPlatform::actualPathCase(const QString &path) const
{
    return path;
}

bool SyncFolderPlatform::setModifiedTime(const QString &path, qint64 seconds)
{
    static_assert(sizeof(time_t) >= 8, "file times need a 64-bit time_t");
    if (path.isEmpty())
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec is ignored with this value.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
    // Without flags a symbolic link is followed and its target gets the time.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

void SyncFolderPlatform::notifyShellUpdate(const QString &)
{
}

bool SyncFolderPlatform::setFolderIcon(const QString &, const QString &)
{
    return true;
}

bool SyncFolderPlatform::clearFolderIcon(const QString &, const QString &)
{
    return false;
}

bool SyncFolderPlatform::readFolderIcon(const QString &, QString *iconFile) const
{
    // `iconFile` may be null; otherwise it is emptied, so no old value is left in it.
    if (iconFile)
        iconFile->clear();
    return false;
}

QString SyncFolderPlatform::linksFolderPath() const
{
    return QString();
}

QString SyncFolderPlatform::bookmarksFile() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/gtk-3.0/bookmarks");
}

bool SyncFolderPlatform::addFavouriteLink(const QString &folder, const QString &name)
{
    const QString path = bookmarksFile();
    // The file holds percent-encoded URLs, so spaces in the folder cannot end the address.
    const QByteArray url = QUrl::fromLocalFile(folder).toEncoded();
    QFile file(path);
    QByteArray existing;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        existing = file.readAll();
        file.close();
        for (const QByteArray &line : existing.split('\n')) {
            // The address ends at the first space and a label may follow. Only the address is
            // compared, so a folder listed under another label counts as present and keeps that
            // label.
            if (line.split(' ').value(0) == url)
                return true;
        }
    } else if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        // Only the folder is made here; opening for append below creates the file itself.
        return false;
    }
    QByteArray entry = url;
    if (!name.isEmpty())
        entry += ' ' + name.toUtf8();
    entry += '\n';
    // A last line without its line break would otherwise run into ours.
    if (!existing.isEmpty() && !existing.endsWith('\n'))
        entry.prepend('\n');
    // Appending leaves the user's existing bookmarks in place, where a plain write would empty the
    // file first.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool written = file.write(entry) == entry.size();
    // Buffered bytes may fail only when they reach the file, so the flush counts too. It stands
    // first so that it runs even after a short write.
    return file.flush() && written;
}

QString SyncFolderPlatform::programFolder() const
{
    return QCoreApplication::applicationDirPath();
}

SyncFolderPlatform &SyncFolderPlatform::current()
{
    static SyncFolderPlatform system; // the Linux platform is the base class itself
    // The pointer is loaded once, so the test and the returned reference concern the same platform
    // even if another thread calls setCurrent() in between.
    SyncFolderPlatform *platform = installed.load();
    return platform ? *platform : system;
}

void SyncFolderPlatform::setCurrent(SyncFolderPlatform *platform)
{
    // Null brings back the shared Linux instance.
    installed.store(platform);
}

}
