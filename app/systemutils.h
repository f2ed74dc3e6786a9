// Free functions over the operating system: names, locale, folders, free space, the
// classification of paths, environment values, server addresses and the scanner's filters.
// Any thread may call them.
#pragma once

#include <QDir>
#include <QLocale>
#include <QString>
#include <QStringList>

// Machine and locale.
QString computerName();
int firstDayOfWeek();
int firstDayOfWeek(const QLocale &locale);
int utcOffsetSeconds();
double rateForSliderPosition(int position);

// Operating system. There is no Windows version here: windowsVersion() answers the code for
// an unknown system and osDescription() names the system instead.
int windowsVersion();
bool isWindows8();
QString osDescription();

// Application-data folders: <data home>/<organisation>/<application> and, for the local
// form, <data home>/<organisation>/<application>-local.
QString localAppDataFolder();
QString roamingAppDataFolder();

// Free space for this user on the file system that holds `path`, in units of 2^30 bytes;
// -3 when the path is not an existing folder, -1 when the system cannot be asked.
float freeSpaceGb(const QString &path);

// Paths. A root is "/" or a mount point; the volume of a path is the mount that holds it.
bool isRootPath(const QString &path);
bool isInHiddenFolder(const QString &path);
bool hasHiddenAncestor(const QString &path);
bool isPathPrefix(const QString &prefix, const QString &path);
bool isAncestorPath(const QString &ancestor, const QString &path);
// The path is the folder itself or lies below it ("/" after the folder's path).
bool isAtOrBelowPath(const QString &folder, const QString &path);
bool isNetworkPath(const QString &path);
QString volumeRoot(const QString &path);
QString parentFolderPath(const QString &path);
QString encodedRemotePath(const QString &path);

// Environment.
QString environmentVariable(const char *name);
QString environmentValue(const char *name);
QStringList systemFolderPaths();

// Servers behind network paths: a dotted IPv4 address, an empty text, "Invalid ip 3" or
// "Invalid ip 4".
QString hostAddress(const QString &host);
QString mappedDriveHost(const QString &mountPoint);
QString networkPathHost(const QString &path);

// Directory filters of the backup scanner; they follow the includeHidden setting.
QDir::Filters scanFileFilter();
QDir::Filters scanFolderFilter();
