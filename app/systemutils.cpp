/*
 * Answers questions about the machine, its folders and its paths, mostly by way of Qt, the mount
 * table or the current system source. Some path tests compare only text, while others look at the
 * mounts or the disk. The server lookups go from a mount's source to its host name and on to
 * hostAddress(), and they report failure in the returned text. The includeHidden setting is asked
 * for at each call and not kept here.
 */
#include "systemutils.h"

#include "pnsettings.h"

#include "sysinfo/mounttable.h"
#include "sysinfo/privatefolders.h"
#include "sysinfo/systemsource.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

namespace {

// The code for a system that is no Windows version of the table.
constexpr int kUnknownWindowsVersion = 15;
constexpr int kWindows8 = 8;

constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;

const char kInvalidMappedDrive[] = "Invalid ip 3";
const char kInvalidHostName[] = "Invalid ip 4";

QString appFolderUnder(const QString &root, const QString &suffix)
{
    // cleanPath() also folds the double slash that an empty organisation name would leave, so
    // "/d//app" becomes "/d/app".
    return QDir::cleanPath(root + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/')
                           + QCoreApplication::applicationName() + suffix);
}

bool isDottedIPv4(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){3}")));
    return pattern.match(text).hasMatch();
}

bool startsWithTwoSeparators(const QString &path)
{
    return path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"));
}

// The server of a network mount: an address as it stands, a name through the resolver.
QString hostOfMount(const Platform::MountEntry &mount)
{
    const QString host = Platform::hostOfMountSource(mount.source);
    if (host.isEmpty())
        return {};
    return isDottedIPv4(host) ? host : hostAddress(host);
}

}

QString computerName()
{
    // The name the setup offers as the device name; kept to the length a name buffer holds.
    return QSysInfo::machineHostName().left(256);
}

int firstDayOfWeek()
{
    return firstDayOfWeek(QLocale::system());
}

int firstDayOfWeek(const QLocale &locale)
{
    // Qt counts Monday as 1 to Sunday as 7, so the result runs from 0 for Monday to 6 for Sunday.
    return int(locale.firstDayOfWeek()) - int(Qt::Monday);
}

int utcOffsetSeconds()
{
    // The offset that holds now, daylight saving included; it can differ at another time of the
    // year.
    return QDateTime::currentDateTime().offsetFromUtc();
}

double rateForSliderPosition(int position)
{
    // The lowest three positions have fixed rates, because the line below would give 0, 5.12 and
    // 10.24 for them.
    switch (position) {
    case 0: return 8;
    case 1: return 10;
    case 2: return 12;
    default: break;
    }
    // Two straight lines, the second three times as steep: position 3 gives 15.36, 50 gives 256,
    // 51 gives 52 * 15.36 - 512 = 286.72 and 100 gives 1039.36.
    if (position <= 50)
        return position * 5.12;
    return (position + 1) * 15.36 - 512;
}

int windowsVersion()
{
    return kUnknownWindowsVersion;
}

bool isWindows8()
{
    return windowsVersion() == kWindows8;
}

QString osDescription()
{
    return QSysInfo::prettyProductName();
}

QString localAppDataFolder()
{
    return appFolderUnder(Platform::appDataRoot(), QStringLiteral("-local"));
}

QString roamingAppDataFolder()
{
    return appFolderUnder(Platform::appDataRoot(), QString());
}

float freeSpaceGb(const QString &path)
{
    // Callers must test for a negative result before they compare sizes, since both failure codes
    // are less than any real amount of free space.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return -3;
    const auto bytes = Platform::SystemSource::current().availableBytes(path);
    if (!bytes) {
        qDebug("%s", qPrintable(QStringLiteral("Error GetDiskFreeSpaceEx for ") + path));
        return -1;
    }
    return float(double(*bytes) / kBytesPerGb);
}

bool isRootPath(const QString &path)
{
    // QDir takes an empty path as the working directory, so without this test the answer would
    // depend on where the program runs.
    if (path.isEmpty())
        return false;
    return QDir(path).isRoot() || Platform::MountTable::current().isMountPoint(path);
}

bool isInHiddenFolder(const QString &path)
{
    // When hidden items are included, no path counts as hidden, whatever its name; callers use the
    // answer as "leave this out".
    if (PNSettings::instance()->includeHidden())
        return false;
    if (path.isEmpty())
        return false;
    // The path itself is the first level, so a hidden file or folder counts.
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Climbs one folder at a time until a name starts with a dot. "/home/u/.cache/x" fails at "x"
    // and is found at ".cache". The path was cleaned first, so a ".." part cannot pass for a
    // hidden name. A root, or a parent that is not an existing folder, ends the climb with false.
    for (;;) {
        if (QDir(current).isRoot())
            return false;
        const QFileInfo info(current);
        if (info.fileName().startsWith(QLatin1Char('.')))
            return true;
        const QString parent = info.path();
        if (parent == current || !QFileInfo(parent).isDir())
            return false;
        current = parent;
    }
}

bool hasHiddenAncestor(const QString &path)
{
    return isInHiddenFolder(path);
}

bool isPathPrefix(const QString &prefix, const QString &path)
{
    // A comparison of text, not of folders: "/a" is a prefix of "/ab" here, which
    // isAtOrBelowPath() refuses.
    return path.startsWith(prefix, Qt::CaseSensitive);
}

bool isAtOrBelowPath(const QString &folder, const QString &path)
{
    if (path == folder)
        return true;
    QString prefix = folder;
    // The closing slash keeps "/a" from matching "/ab". A folder that already ends in one, such as
    // "/", stays as it is, as "//" would match nothing below the root.
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return path.startsWith(prefix);
}

bool isAncestorPath(const QString &ancestor, const QString &path)
{
    // Linux file names differ by letter case, so parts compare exactly.
    if (ancestor == path)
        return false;
    const QStringList ancestorParts = ancestor.split(QLatin1Char('/'));
    const QStringList pathParts = path.split(QLatin1Char('/'));
    if (pathParts.size() < ancestorParts.size())
        return false;
    // Whole parts are compared, so "/a/b" is an ancestor of "/a/b/c" but not of "/a/bc/d", where
    // "b" meets "bc".
    for (int i = 0; i < ancestorParts.size(); ++i) {
        if (ancestorParts.at(i) != pathParts.at(i))
            return false;
    }
    return true;
}

bool isNetworkPath(const QString &path)
{
    // Decided by the text alone, before the mount table is asked.
    if (startsWithTwoSeparators(path))
        return true;
    if (path.isEmpty())
        return false;
    return Platform::MountTable::current().isOnNetwork(path);
}

QString volumeRoot(const QString &path)
{
    // "//server/share" splits into two empty parts, "server" and "share", so part 2 is the
    // server's name, without slashes.
    if (path.startsWith(QLatin1String("//")))
        return path.split(QLatin1Char('/')).value(2);
    const auto mount = Platform::MountTable::current().mountOf(path);
    // The root mount gets its own answer, because adding a slash to it below would give "//".
    // Other mounts end in one slash, as "/mnt/x/".
    if (!mount || mount->mountPoint == QLatin1String("/"))
        return QStringLiteral("/");
    return mount->mountPoint + QLatin1Char('/');
}

QString parentFolderPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    // The slash stays on the result: "/a/b" gives "/a/", and "/a/" gives itself.
    return path.left(slash + 1);
}

QString encodedRemotePath(const QString &path)
{
    QString encoded;
    // Encoded part by part, because encoding the whole path would turn its slashes into "%2F".
    // Empty parts drop out, so "a//b c/" becomes "/a/b%20c" and an empty path stays empty.
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty())
            continue;
        encoded += QLatin1Char('/');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(part));
    }
    return encoded;
}

QString environmentVariable(const char *name)
{
    if (!name || !*name) {
        qDebug("ERRIOR GETTING");
        return {};
    }
    return QString::fromLocal8Bit(qgetenv(name));
}

QString environmentValue(const char *name)
{
    return environmentVariable(name);
}

QStringList systemFolderPaths()
{
    // The folders of the operating system, then the per-user folders of application state
    // and temporary files; each when it exists.
    QStringList candidates = {
        QStringLiteral("/bin"), QStringLiteral("/boot"), QStringLiteral("/dev"), QStringLiteral("/etc"),
        QStringLiteral("/lib"), QStringLiteral("/lib64"), QStringLiteral("/proc"), QStringLiteral("/run"),
        QStringLiteral("/sbin"), QStringLiteral("/sys"), QStringLiteral("/tmp"), QStringLiteral("/usr"),
        QStringLiteral("/var"),
    };
    const QString home = QDir::homePath();
    const auto xdg = [&](const char *variable, const char *fallback) {
        const QString value = environmentVariable(variable);
        // An unset, empty or relative value is passed over for the fallback under the home folder;
        // without a fallback the result is empty and the loop below skips it.
        if (QDir::isAbsolutePath(value))
            return value;
        return fallback ? home + QLatin1Char('/') + QLatin1String(fallback) : QString();
    };
    candidates << xdg("XDG_CONFIG_HOME", ".config") << xdg("XDG_DATA_HOME", ".local/share")
               << xdg("XDG_CACHE_HOME", ".cache") << xdg("XDG_RUNTIME_DIR", nullptr) << xdg("TMPDIR", nullptr);

    QStringList folders;
    for (const QString &candidate : qAsConst(candidates)) {
        if (candidate.isEmpty())
            continue;
        const QString folder = QDir::cleanPath(candidate);
        // Cleaning comes before the duplicate test, so a TMPDIR of "/tmp/" is recognised as the
        // "/tmp" already listed.
        if (!folders.contains(folder) && QFileInfo(folder).isDir())
            folders << folder;
    }
    return folders;
}

QString hostAddress(const QString &host)
{
    if (host.isEmpty())
        return QString::fromLatin1(kInvalidHostName);
    const QStringList addresses = Platform::SystemSource::current().resolveIPv4(host);
    // Of several addresses the last one counts; a name that does not resolve gives an empty text,
    // unlike the marker for an empty name.
    return addresses.isEmpty() ? QString() : addresses.last();
}

QString mappedDriveHost(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return {};
    const Platform::MountTable table = Platform::MountTable::current();
    const auto mount = table.mountOf(mountPoint);
    // mountOf() also finds the mount for a path somewhere below it, so the second test demands the
    // mount point itself. networkPathHost() leaves that test out and accepts deeper paths.
    if (!mount || !table.isMountPoint(mountPoint) || !Platform::isNetworkFileSystem(mount->fsType))
        return QString::fromLatin1(kInvalidMappedDrive);
    return hostOfMount(*mount);
}

QString networkPathHost(const QString &path)
{
    if (startsWithTwoSeparators(path)) {
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        return hostAddress(parts.value(0));
    }
    const auto mount = Platform::MountTable::current().mountOf(path);
    if (!mount || !Platform::isNetworkFileSystem(mount->fsType))
        return QString::fromLatin1(kInvalidMappedDrive);
    return hostOfMount(*mount);
}

QDir::Filters scanFileFilter()
{
    // Symbolic links are left out, so a scan does not follow a link out of its folder or round in
    // a loop.
    QDir::Filters filters = QDir::Files | QDir::NoSymLinks | QDir::Readable | QDir::NoDotAndDotDot;
    if (PNSettings::instance()->includeHidden())
        filters |= QDir::Hidden;
    return filters;
}

QDir::Filters scanFolderFilter()
{
    QDir::Filters filters = QDir::Dirs | QDir::NoSymLinks | QDir::Readable | QDir::NoDotAndDotDot;
    if (PNSettings::instance()->includeHidden())
        filters |= QDir::Hidden;
    return filters;
}
