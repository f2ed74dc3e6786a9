/*
 * Places, opens, checks and writes the per-user settings files. Every path starts at configRoot(),
 * so a root set with setConfigRoot() moves files opened afterwards, while settings objects already
 * open keep theirs. Changes reach the disk with owner-only access through commit(), which prepares
 * folder and file before QSettings writes.
 */
#include "settingsbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Guards overriddenRoot, which is copied out under the lock.
QMutex rootMutex;
QString overriddenRoot;

// Folder and file exist with owner-only modes before QSettings writes into them; QSettings
// replaces the file atomically and keeps the mode of the file it replaces.
void preparePrivateFile(const QString &path, bool ownFolder)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    if (ownFolder)
        ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
    const QByteArray name = QFile::encodeName(path);
    // Without O_TRUNC an existing file keeps its content. The mode given here applies only to a
    // new file, hence the chmod that follows for an older one with wider access.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
    ::chmod(name.constData(), S_IRUSR | S_IWUSR);
}

}

QString configRoot()
{
    {
        QMutexLocker lock(&rootMutex);
        if (!overriddenRoot.isEmpty())
            return overriddenRoot;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

void setConfigRoot(const QString &root)
{
    QMutexLocker lock(&rootMutex);
    overriddenRoot = root;
}

QString userSettingsPath(const QString &organization, const QString &application)
{
    return configRoot() + QLatin1Char('/') + organization + QLatin1Char('/') + application
        + QStringLiteral(".conf");
}

QString organizationSettingsPath(const QString &organization)
{
    return configRoot() + QLatin1Char('/') + organization + QStringLiteral(".conf");
}

std::unique_ptr<QSettings> openUserSettings(const QString &organization, const QString &application)
{
    return std::make_unique<QSettings>(userSettingsPath(organization, application), QSettings::NativeFormat);
}

std::unique_ptr<QSettings> openOrganizationSettings(const QString &organization)
{
    return std::make_unique<QSettings>(organizationSettingsPath(organization), QSettings::NativeFormat);
}

bool isDamagedSettingsFile(QSettings &settings)
{
    QFile file(settings.fileName());
    if (!file.exists())
        return false;
    settings.allKeys();
    if (settings.status() != QSettings::NoError)
        return true;
    // A file that exists but cannot be read counts as damaged too.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = file.readAll();
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Tab, line feed and carriage return are the control bytes allowed in text.
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f)
            return true;
    }
    // The state reveals what the decoded text would hide: invalid sequences, and a character cut
    // off at the end, such as a final lone 0xC3.
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(text.constData(), text.size(), &state);
    return state.invalidChars > 0 || state.remainingChars > 0;
}

bool commit(QSettings &settings)
{
    // With the root /home/u/.config, Org/App.conf lies in a folder of its own, which becomes 0700;
    // Org.conf lies in the root itself, whose mode stays. Both sides are cleaned so that a
    // trailing slash makes no difference.
    const QString path = settings.fileName();
    // Only the application's own folder is ours to restrict; the organisation's file stands
    // in the shared configuration folder.
    const bool ownFolder = QDir::cleanPath(QFileInfo(path).absolutePath())
        != QDir::cleanPath(QFileInfo(configRoot()).absoluteFilePath());
    preparePrivateFile(path, ownFolder);
    settings.sync();
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
    return settings.status() == QSettings::NoError;
}

}
