/*
 * Turns Qt messages into lines of a log file. The message handler passes each message to write(),
 * which formats it and appends it under the process-wide log lock; append() takes the same lock
 * for a ready-made line. The path is worked out once, on the first instance() call, and an empty
 * path turns appending into a no-op. A per-thread flag breaks the loop that would arise if
 * formatting or writing raised a message itself.
 */
#include "pshelllog.h"

#include "psolelock.h"

#include "sysinfo/privatefolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

PSoleLock s_logLock;
// Set while this thread writes a line, so that a message raised by the writing itself is
// dropped instead of waiting for the lock this thread holds.
thread_local bool t_writing = false;

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (t_writing)
        return;
    PShellLog::instance()->write(type, message);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    // A write may take only part of the bytes, so the loop goes on from `done`; a call interrupted
    // by a signal wrote nothing and is repeated.
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}

PShellLog::PShellLog(const QString &path)
    : m_path(path)
{
}

PShellLog *PShellLog::instance()
{
    static PShellLog *log = [] {
        auto *created = new PShellLog(computePath(platformEnvironment(), platformVariables()));
        // Installed last: the handler calls instance(), so a message raised while the path is
        // worked out would otherwise re-enter this initialisation on the same thread.
        qInstallMessageHandler(messageHandler);
        return created;
    }();
    return log;
}

PShellLogVariables PShellLog::platformVariables()
{
    return {QStringLiteral("XDG_STATE_HOME"), QStringLiteral("XDG_RUNTIME_DIR")};
}

QProcessEnvironment PShellLog::platformEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString state = environment.value(QStringLiteral("XDG_STATE_HOME"));
    // A relative path counts as unset. The default folder is created here because computePath()
    // accepts a profile only if the folder exists.
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        const QString home = environment.value(QStringLiteral("HOME"));
        if (!home.isEmpty()) {
            const QString fallback = QDir(home).filePath(QStringLiteral(".local/state"));
            QDir().mkpath(fallback);
            environment.insert(QStringLiteral("XDG_STATE_HOME"), fallback);
        }
    }
    const QString runtime = Platform::userTempRoot();
    if (!runtime.isEmpty())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return environment;
}

QString PShellLog::computePath(const QProcessEnvironment &environment, const PShellLogVariables &variables)
{
    const QString profile = environment.value(variables.profile);
    if (!profile.isEmpty() && QFileInfo(profile).isDir()) {
        const QString folder = QDir(profile).filePath(QStringLiteral("Pelto"));
        // Failure here ends the search: the fallback serves only a profile that is unset or not a
        // folder.
        if (!Platform::ensurePrivateFolder(folder))
            return QString();
        return QDir(folder).filePath(QStringLiteral("PShellExt.log"));
    }
    const QString fallback = environment.value(variables.fallback);
    if (fallback.isEmpty())
        return QString();
    return QDir(fallback).filePath(QStringLiteral("PShellExt.log"));
}

QString PShellLog::formatLine(QtMsgType type, const QString &message, const QDateTime &when, quint64 threadId)
{
    const char *format = nullptr;
    switch (type) {
    case QtDebugMsg:
        format = "%1 - DEBUG - %3 - %2";
        break;
    case QtWarningMsg:
        format = "%1 - WARNING - %3 - %2";
        break;
    case QtCriticalMsg:
        format = "%1 - ERROR - %3 - %2";
        break;
    case QtFatalMsg:
        format = "%1 - FATAL - %3 - %2";
        break;
    default:
        return QString();
    }
    // The three-argument arg() fills all markers in one pass, so a "%1" inside the message stays
    // text. Thread 4711 logging "x" on 5 March gives "05:03 - 14:07:09:042 - DEBUG - 4711 - x".
    return QString::fromLatin1(format).arg(when.toString(QStringLiteral("dd:MM - hh:mm:ss:zzz")), message,
                                           QString::number(threadId));
}

quint64 PShellLog::currentThreadId()
{
    return quint64(::syscall(SYS_gettid));
}

void PShellLog::append(const QString &line)
{
    PSoleLocker locker(s_logLock);
    t_writing = true;
    appendLocked(line);
    t_writing = false;
}

void PShellLog::write(QtMsgType type, const QString &message)
{
    PSoleLocker locker(s_logLock);
    t_writing = true;
    const QString line = formatLine(type, message, QDateTime::currentDateTime(), currentThreadId());
    if (!line.isEmpty())
        appendLocked(line);
    t_writing = false;
}

void PShellLog::appendLocked(const QString &line)
{
    if (m_path.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    struct stat info;
    // Checked on the open descriptor, so the answer holds for the very file that is written, even
    // if the path changes meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        // The mode passed to open() counts only for a file it creates; an existing one with, say,
        // 0644 is narrowed here.
        if ((info.st_mode & 0777) != (S_IRUSR | S_IWUSR))
            ::fchmod(fd, S_IRUSR | S_IWUSR);
        writeAll(fd, (line + QLatin1Char('\n')).toUtf8());
    }
    ::close(fd);
}
