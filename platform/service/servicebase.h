// The service shell: a program that runs as a per-user background service, with the standard
// service command line. Only the first argument is read:
//
//   (none)              run in the foreground, as the service manager starts it
//   -e, -exec           run as a plain program for debugging; the first "-e" is dropped from
//                       the arguments the application sees
//   -i, -install        write a systemd user unit for the program (account and password,
//                       when given, are ignored: the service runs as the user who installs it)
//   -u, -uninstall      remove that unit
//   -t, -terminate      stop the running service
//   -p, -pause          pause it          -r, -resume    resume it
//   -c, -command N      send it the command code N
//   -v, -version        tell whether it is installed and running
//   -h, -help           print this list
//
// A running service (in either of the first two forms) answers -t, -p, -r and -c through a
// control socket in the user's private runtime folder, and stops on SIGTERM or SIGINT.
//
// A subclass of Service<Application> provides start() and may override stop(), pause(),
// resume() and processCommand(); start() runs from the event loop once it turns, so it may
// end the process by exiting the loop with a code.
#pragma once

#include <QByteArray>
#include <QFlags>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Platform {

class ServiceControlServer;

class ServiceBase
{
public:
    enum ServiceFlag { Default = 0x00, CanBeSuspended = 0x01, CannotBeStopped = 0x02 };
    Q_DECLARE_FLAGS(ServiceFlags, ServiceFlag)
    enum StartupType { AutoStartup = 0, ManualStartup = 1 };

    ServiceBase(int argc, char **argv, const QString &name);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase &) = delete;
    ServiceBase &operator=(const ServiceBase &) = delete;

    QString serviceName() const { return m_name; }
    QString serviceDescription() const { return m_description; }
    void setServiceDescription(const QString &description) { m_description = description; }
    ServiceFlags serviceFlags() const { return m_flags; }
    void setServiceFlags(ServiceFlags flags) { m_flags = flags; }
    StartupType startupType() const { return m_startupType; }
    void setStartupType(StartupType type) { m_startupType = type; }

    // Carries out the command line; the process's exit code.
    int exec();

    // The unit's file name ("pelto-vss-service.service" for "Pelto VSS Service") and paths.
    static QString unitName(const QString &serviceName);
    static QString unitFilePath(const QString &serviceName);
    static QString controlSocketPath(const QString &serviceName);

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void processCommand(int code) {}
    virtual void createApplication(int &argc, char **argv) = 0;
    virtual int executeApplication() = 0;

private:
    friend class ServiceControlServer;

    int run();
    int install();
    int uninstall();
    int sendCommand(const QByteArray &command);
    int printVersion();
    int printHelp(int exitCode);
    // A request of the control socket; the answer line ("ok", or "refused: ..." with a reason).
    QByteArray handleControl(const QByteArray &request);
    void stopAndQuit();

    QString m_name;
    QString m_description;
    ServiceFlags m_flags = Default;
    StartupType m_startupType = AutoStartup;
    QStringList m_arguments;
    // The application's argc and argv, which must outlive it.
    std::vector<QByteArray> m_argumentBytes;
    std::vector<char *> m_argv;
    int m_argc = 0;
    bool m_paused = false;
    bool m_stopping = false;
    std::unique_ptr<ServiceControlServer> m_control;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ServiceBase::ServiceFlags)

template <typename Application>
class Service : public ServiceBase
{
public:
    Service(int argc, char **argv, const QString &name) : ServiceBase(argc, argv, name) {}
    ~Service() override = default;

protected:
    Application *application() const { return m_application.get(); }
    void createApplication(int &argc, char **argv) override { m_application = std::make_unique<Application>(argc, argv); }
    int executeApplication() override { return Application::exec(); }

private:
    std::unique_ptr<Application> m_application;
};

}
