/*
 * Runs a program as a per-user service, or carries out one command against its installed or
 * running copy. exec() chooses by the first argument: run() builds the application, opens the
 * control socket, queues start() and stays in the event loop, while the other options do one job
 * and return an exit code. sendCommand() in one process reaches handleControl() in the running one
 * through that socket. Both sides find each other only because unit file, enabling link and socket
 * path are all derived from the service name by unitName(), so a changed name or rule cuts off
 * copies already installed or running.
 */
#include "servicebase.h"

#include "servicecontrol.h"
#include "sysinfo/privatefolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace Platform {

namespace {

// Applies to each wait of sendServiceCommand() by itself, not to the whole exchange. The service
// answers only after pause(), resume() or processCommand() has returned, so a slow override uses
// up this time.
constexpr int kCommandWaitMs = 10000;

void print(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

// A word of an ExecStart line: quoted, with the characters systemd would read otherwise
// escaped, so that a program path with blanks or "%" runs as it stands.
QString systemdWord(const QString &text)
{
    // Backslash and quote are escaped with a backslash, but a percent sign has to be doubled,
    // since it starts a specifier in a unit file: /opt/50% off becomes "/opt/50%% off", quotes
    // included.
    QString word;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            word += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            word += QLatin1Char('%');
        if (c == QLatin1Char('$'))
            word += QLatin1Char('$');
        word += c;
    }
    return QLatin1Char('"') + word + QLatin1Char('"');
}

QString userUnitFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user");
}

// A unit counts as enabled for the default target when a link of its name stands in this folder;
// install() makes the link and uninstall() removes it.
QString wantsLinkPath(const QString &serviceName)
{
    return userUnitFolder() + QStringLiteral("/default.target.wants/") + ServiceBase::unitName(serviceName);
}

}

ServiceBase::ServiceBase(int argc, char **argv, const QString &name) : m_name(name)
{
    // Copied as text at once, so that exec() can drop an option before run() builds the argument
    // vector for the application.
    for (int i = 0; i < argc; ++i)
        m_arguments << QString::fromLocal8Bit(argv[i]);
}

ServiceBase::~ServiceBase() = default;

QString ServiceBase::unitName(const QString &serviceName)
{
    // Runs of other characters shrink to one dash, and none is left at either end: "My App (2)"
    // gives "my-app-2.service". Letters outside a-z count as separators too. Names that differ
    // only in case or punctuation therefore share one unit and one socket.
    QString name;
    for (const QChar c : serviceName.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            name += c;
        else if (!name.isEmpty() && !name.endsWith(QLatin1Char('-')))
            name += QLatin1Char('-');
    }
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    // A name without a single usable character still needs a file name and becomes
    // "service.service".
    return (name.isEmpty() ? QStringLiteral("service") : name) + QStringLiteral(".service");
}

QString ServiceBase::unitFilePath(const QString &serviceName)
{
    return userUnitFolder() + QLatin1Char('/') + unitName(serviceName);
}

QString ServiceBase::controlSocketPath(const QString &serviceName)
{
    // The unit name without its suffix names a folder of the service's own: "my-app-2.service"
    // leads to my-app-2/control below the root. ServiceControlServer::listen() makes that folder
    // private, so it must not be one shared with others.
    QString folder = unitName(serviceName);
    folder.chop(int(qstrlen(".service")));
    return userTempRoot() + QLatin1Char('/') + folder + QStringLiteral("/control");
}

int ServiceBase::exec()
{
    // value() yields an empty text when there is no such argument, which is the plain start. Both
    // running forms return before the local application object below is made, because run()
    // creates its own and a process may hold only one.
    const QString option = m_arguments.value(1);
    if (option.isEmpty())
        return run();
    if (option == QLatin1String("-e") || option == QLatin1String("-exec")) {
        m_arguments.removeAt(1);
        return run();
    }
    // The commands below talk to the user; they need an application object for their sockets.
    QByteArray program = m_arguments.value(0).toLocal8Bit();
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are locals that last until the command has returned.
    int argc = 1;
    char *argv[] = {program.data(), nullptr};
    QCoreApplication application(argc, argv);
    if (option == QLatin1String("-i") || option == QLatin1String("-install"))
        return install();
    if (option == QLatin1String("-u") || option == QLatin1String("-uninstall"))
        return uninstall();
    if (option == QLatin1String("-t") || option == QLatin1String("-terminate"))
        return sendCommand("stop");
    if (option == QLatin1String("-p") || option == QLatin1String("-pause"))
        return sendCommand("pause");
    if (option == QLatin1String("-r") || option == QLatin1String("-resume"))
        return sendCommand("resume");
    if (option == QLatin1String("-c") || option == QLatin1String("-command")) {
        // Zero is a valid code, so only the flag tells a missing or malformed number from it.
        bool ok = false;
        const int code = m_arguments.value(2).toInt(&ok);
        if (!ok) {
            print(stderr, QStringLiteral("The option %1 needs a command code").arg(option));
            return 1;
        }
        return sendCommand("command " + QByteArray::number(code));
    }
    if (option == QLatin1String("-v") || option == QLatin1String("-version"))
        return printVersion();
    if (option == QLatin1String("-h") || option == QLatin1String("-help"))
        return printHelp(0);
    print(stderr, QStringLiteral("Unknown option %1").arg(option));
    return printHelp(1);
}

int ServiceBase::run()
{
    // All byte arrays are in place before the first pointer is taken, so the vector no longer
    // grows while m_argv points into its elements. The closing null follows the convention for
    // argv and is not counted in m_argc.
    for (const QString &argument : qAsConst(m_arguments))
        m_argumentBytes.push_back(argument.toLocal8Bit());
    for (QByteArray &bytes : m_argumentBytes)
        m_argv.push_back(bytes.data());
    m_argv.push_back(nullptr);
    m_argc = int(m_argumentBytes.size());
    createApplication(m_argc, m_argv.data());

    // Has to follow createApplication(), as sockets and notifiers need the application object. A
    // failure here or with the signals is only reported: the service runs on without that way of
    // being reached.
    m_control = std::make_unique<ServiceControlServer>([this](const QByteArray &request) { return handleControl(request); });
    QString error;
    if (!m_control->listen(controlSocketPath(m_name), &error))
        print(stderr, QStringLiteral("%1: no control socket, %2").arg(m_name, error));
    if (!m_control->watchStopSignals([this] { stopAndQuit(); }))
        print(stderr, QStringLiteral("%1: the stop signals cannot be caught").arg(m_name));

    // Queued rather than called, since an exit requested before the event loop runs would have no
    // effect.
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { start(); });
    const int code = executeApplication();
    // The application belongs to the derived class and is destroyed before this class's members.
    // Resetting here closes the socket and restores the default signal handling while the
    // application still exists.
    m_control.reset();
    return code;
}

// Called by the control server on the main thread, within the event loop. The returned text must
// be a single line without a line end, which the server appends; sendCommand() takes anything but
// "ok" as a failure and prints it after the service name.
QByteArray ServiceBase::handleControl(const QByteArray &request)
{
    if (request == "status")
        return m_paused ? "paused" : "running";
    if (request == "stop") {
        // The flag holds for the socket request only; SIGTERM and SIGINT go straight to
        // stopAndQuit().
        if (m_flags.testFlag(CannotBeStopped))
            return "refused: the service cannot be stopped";
        // After the answer has gone out.
        QTimer::singleShot(0, QCoreApplication::instance(), [this] { stopAndQuit(); });
        return "ok";
    }
    if (request == "pause" || request == "resume") {
        if (!m_flags.testFlag(CanBeSuspended))
            return "refused: the service cannot be paused";
        const bool pausing = request == "pause";
        // Repeating the current state is refused, so pause() and resume() strictly alternate,
        // beginning with pause().
        if (pausing == m_paused)
            return pausing ? "refused: the service is paused already" : "refused: the service is not paused";
        m_paused = pausing;
        if (pausing)
            pause();
        else
            resume();
        return "ok";
    }
    if (request.startsWith("command ")) {
        bool ok = false;
        // Skips the eight characters of "command " with its blank: "command 12" gives 12.
        const int code = request.mid(8).toInt(&ok);
        if (!ok)
            return "refused: no command code";
        processCommand(code);
        return "ok";
    }
    return "refused: unknown request";
}

void ServiceBase::stopAndQuit()
{
    // A stop request and a signal, or two signals, may both arrive before the loop ends; stop()
    // must run only once.
    if (m_stopping)
        return;
    m_stopping = true;
    stop();
    // Makes executeApplication() return 0 in run(). With Restart=on-failure in the unit, the
    // service manager does not start the service again after such an end.
    QCoreApplication::exit(0);
}

int ServiceBase::install()
{
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    if (program.isEmpty())
        program = QFileInfo(m_arguments.value(0)).absoluteFilePath();
    // The two texts are put in by one arg() call, so a "%2" inside the description is not mistaken
    // for a marker.
    QString unit = QStringLiteral("[Unit]\nDescription=%1\n\n[Service]\nType=simple\nExecStart=%2\nRestart=on-failure\n")
                       .arg(m_description.isEmpty() ? m_name : m_description, systemdWord(program));
    if (m_startupType == AutoStartup)
        unit += QStringLiteral("\n[Install]\nWantedBy=default.target\n");
    const QString path = unitFilePath(m_name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the unit only in commit(), so a failed
    // write leaves an earlier unit as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(unit.toUtf8()) < 0 || !file.commit()) {
        print(stderr, QStringLiteral("The service %1 could not be installed: %2").arg(m_name, file.errorString()));
        return 1;
    }
    // What enabling a unit does: the default target of the user's manager wants it.
    if (m_startupType == AutoStartup) {
        const QString link = wantsLinkPath(m_name);
        QDir().mkpath(QFileInfo(link).absolutePath());
        // QFile::link() does not replace an existing file, so a link from an earlier installation
        // has to go first. The new target is relative to the folder of the link:
        // ../my-app-2.service is the unit one level up.
        QFile::remove(link);
        if (!QFile::link(QStringLiteral("../") + unitName(m_name), link)) {
            print(stderr, QStringLiteral("The service %1 was installed at %2 but not enabled").arg(m_name, path));
            return 1;
        }
    }
    print(stdout, QStringLiteral("The service %1 was installed at %2; it starts with the next login or with "
                                 "\"systemctl --user daemon-reload && systemctl --user start %3\"")
                      .arg(m_name, path, unitName(m_name)));
    return 0;
}

int ServiceBase::uninstall()
{
    const QString path = unitFilePath(m_name);
    const QString link = wantsLinkPath(m_name);
    // Done before the unit is looked for, so a link whose unit has vanished is cleared as well.
    // isSymLink() is true for such a dangling link, whereas exists() follows it and says no.
    if (QFileInfo(link).isSymLink())
        QFile::remove(link);
    if (!QFileInfo::exists(path)) {
        print(stderr, QStringLiteral("The service %1 is not installed").arg(m_name));
        return 1;
    }
    if (!QFile::remove(path)) {
        print(stderr, QStringLiteral("The service %1 could not be uninstalled").arg(m_name));
        return 1;
    }
    print(stdout, QStringLiteral("The service %1 was uninstalled").arg(m_name));
    return 0;
}

int ServiceBase::sendCommand(const QByteArray &command)
{
    const QByteArray answer = sendServiceCommand(controlSocketPath(m_name), command, kCommandWaitMs);
    // Empty stands for no listener, a wait that ran out and a connection closed without an answer
    // alike.
    if (answer.isEmpty()) {
        print(stderr, QStringLiteral("The service %1 is not running").arg(m_name));
        return 1;
    }
    if (answer != "ok") {
        print(stderr, QStringLiteral("The service %1 %2").arg(m_name, QString::fromUtf8(answer)));
        return 1;
    }
    return 0;
}

int ServiceBase::printVersion()
{
    const bool installed = QFileInfo::exists(unitFilePath(m_name));
    // Answers "running" or "paused", which goes into the text as it stands. Installed and running
    // are independent: a program started by hand runs without a unit.
    const QByteArray state = sendServiceCommand(controlSocketPath(m_name), "status", kCommandWaitMs);
    const QString running = state.isEmpty() ? QStringLiteral("not running") : QString::fromUtf8(state);
    print(stdout, QStringLiteral("%1 %2: %3 and %4")
                      .arg(m_name, QCoreApplication::applicationVersion(),
                           installed ? QStringLiteral("installed") : QStringLiteral("not installed"), running));
    return 0;
}

int ServiceBase::printHelp(int exitCode)
{
    const QString program = QFileInfo(m_arguments.value(0)).fileName();
    // After an unknown option the list goes to the error stream, so that standard output holds
    // only text that was asked for.
    print(exitCode ? stderr : stdout,
          QStringLiteral("%1 (%2)\n"
                         "\t%3                  run as the service, in the foreground\n"
                         "\t%3 -e|-exec         run as a plain program for debugging\n"
                         "\t%3 -i|-install      install a systemd user unit\n"
                         "\t%3 -u|-uninstall    remove it\n"
                         "\t%3 -t|-terminate    stop the running service\n"
                         "\t%3 -p|-pause        pause it\n"
                         "\t%3 -r|-resume       resume it\n"
                         "\t%3 -c|-command N    send it the command code N\n"
                         "\t%3 -v|-version      tell whether it is installed and running\n"
                         "\t%3 -h|-help         print this text")
              .arg(m_name, m_description, program));
    return exitCode;
}

}
