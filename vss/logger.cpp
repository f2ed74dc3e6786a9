/*
 * Appends lines to one log file that is opened on the first call and stays open. log() takes the
 * mutex, creates the single logger if needed, formats the line and writes it. The path is worked
 * out from the environment in the constructor, so a later change of the variables does not move an
 * open log. When the file can't be opened the service goes on, and each line is replaced by a
 * notice on stderr.
 */
#include "logger.h"

#include "sysinfo/privatefolders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char *const kLogFileName = "VssRequester.log";
const char *const kSubfolder = "Pelto";

QMutex logMutex;

QString stateHome()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset, empty or relative value is ignored, so the log never depends on the working
    // directory.
    if (QDir::isAbsolutePath(state))
        return QDir::cleanPath(state);
    return QDir::homePath() + QStringLiteral("/.local/state");
}

}

Logger::Logger()
{
    // Runs with logMutex held, and that mutex is not recursive: a call to log() from here would
    // deadlock, hence qDebug for the failure below.
    const QString folder = logFolder();
    if (folder.endsWith(QLatin1Char('/') + QLatin1String(kSubfolder)))
        Platform::ensurePrivateFolder(folder);
    const QString path = logFilePath();
    // O_NOFOLLOW makes the open fail when the log file itself is a symbolic link. The owner-only
    // mode applies only when the file is created.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0 || !m_file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
        qDebug("%s", qPrintable(QStringLiteral("Could not open logfile") + path));
}

void Logger::log(int component, const QString &message)
{
    // Locked before the static below, so creation and writing are both serialized.
    QMutexLocker lock(&logMutex);
    // Made once, kept until the process ends.
    static Logger *logger = new Logger;
    logger->write(formatLine(QDateTime::currentDateTime(), component, message));
}

QString Logger::logFolder()
{
    const QString allUsers = qEnvironmentVariable("ALLUSERSPROFILE");
    if (!allUsers.isEmpty() && QFileInfo(allUsers).isDir())
        return QDir::cleanPath(allUsers) + QLatin1Char('/') + QLatin1String(kSubfolder);
    const QString sysroot = qEnvironmentVariable("SYSROOT");
    if (!sysroot.isEmpty())
        return QDir::cleanPath(sysroot);
    return stateHome() + QLatin1Char('/') + QLatin1String(kSubfolder);
}

QString Logger::logFilePath()
{
    return logFolder() + QLatin1Char('/') + QLatin1String(kLogFileName);
}

QString Logger::prefix(int component)
{
    switch (component) {
    case Request:
        return QStringLiteral("Request : ");
    case Controller:
        return QStringLiteral("Controller : ");
    case Server:
        return QStringLiteral("Server : ");
    case Core:
        return QStringLiteral("Core : ");
    case Vss:
        return QStringLiteral("Vss : ");
    default:
        return QStringLiteral("Unregistered component : ");
    }
}

QString Logger::formatLine(const QDateTime &time, int component, const QString &message)
{
    // Qt's text date, with English names whatever the system's language.
    return QLocale::c().toString(time, QStringLiteral("ddd MMM d HH:mm:ss yyyy")) + QStringLiteral(" : ")
        + prefix(component) + message + QLatin1Char('\n');
}

void Logger::write(const QString &line)
{
    if (!m_file.isOpen()) {
        std::fputs("Cannot open logfile\n", stderr);
        return;
    }
    QTextStream stream(&m_file);
    stream.setCodec("UTF-8");
    stream << line;
    // The order matters: the stream's text goes into the file object first, then the file's own
    // buffer goes to the system.
    stream.flush();
    m_file.flush();
}
