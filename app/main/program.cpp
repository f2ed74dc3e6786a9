#include "program.h"

#include "crashhandler.h"
#include "singleinstance.h"

#include "dialogs.h"
#include "passwordprompt.h"
#include "pncontroller.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "plog.h"
#include "sysinfo/privatefolders.h"
#include "threads/workerdispatch.h"

#include <QApplication>
#include <QSocketNotifier>

#include <openssl/crypto.h>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

// The resource's registration is a global name: called from outside the namespace.
static void initDeploymentResources()
{
    Q_INIT_RESOURCE(deployment);
}

namespace Pelto {

namespace {

constexpr char kApplicationVersion[] = "3.0.21.201";
constexpr char kRaiseMessage[] = "Show yourself!";
constexpr int kRaiseTimeoutMs = 5000;

int s_stopPipe[2] = {-1, -1};

void requestStop(int)
{
    const char byte = 1;
    (void)!::write(s_stopPipe[1], &byte, 1);
}

// A stop request from the session becomes an orderly end on the GUI thread: once started,
// the controller's shutdown; before, the open start-up box closes as if Quit was chosen and
// start-up ends there, so that the log is written out and nothing half-done follows.
class StopRequests
{
public:
    StopRequests(PNController *controller, ControllerDialogs *dialogs)
    {
        if (::pipe2(s_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(s_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, controller, [this, controller, dialogs] {
            char byte;
            while (::read(s_stopPipe[0], &byte, 1) > 0) {
            }
            m_requested = true;
            plog::logger("PApp")->info("Stop requested");
            dialogs->cancelAll();
            if (controller->isStarted() && !controller->isQuitting())
                controller->aboutToQuitApplication();
        });
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    ~StopRequests()
    {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    bool requested() const { return m_requested; }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_requested = false;
};

}

int runProgram(int argc, char *argv[], ProgramSeams seams)
{
    Crash::install(QString());

    Platform::useQtDispatcherOnWorkerThreads();

    auto app = std::make_unique<QApplication>(argc, argv);
    WhiteLabel *profile = wl_tovena::instance();
    QCoreApplication::setOrganizationDomain(profile->organizationDomain());
    QCoreApplication::setOrganizationName(profile->organizationName());
    QCoreApplication::setApplicationName(profile->applicationName());
    QCoreApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    QApplication::setQuitOnLastWindowClosed(false);
    initDeploymentResources();
    OPENSSL_init_crypto(0, nullptr);

    // What the start creates (lock, data folder, logs, databases) is the user's alone,
    // whatever the session's umask; files made later in the user's own folders are not.
    auto privateStart = std::make_unique<Platform::PrivateFileModes>();

    SingleInstance instance(profile->organizationName() + QLatin1Char('-') + profile->applicationName());
    if (!instance.isPrimary()) {
        instance.sendMessage(QLatin1String(kRaiseMessage), kRaiseTimeoutMs);
        std::fputs("Warning : Cannot launch already existing application. Asking to raise running application's window\n",
                   stderr);
        return 0;
    }

    const std::shared_ptr<ControllerDialogs> dialogs =
        seams.dialogs ? seams.dialogs : std::make_shared<MessageBoxDialogs>();
    int result = -1;
    {
        PNController controller;
        controller.setDialogs(dialogs);
        if (seams.passwordPrompt)
            controller.setPasswordPrompt(std::move(seams.passwordPrompt));
        StopRequests stops(&controller, dialogs.get());

        const InitError initialized = controller.init();
        if (initialized.failed) {
            std::fprintf(stderr, "Unable to initialize application %s", initialized.message.toLocal8Bit().constData());
            PLogger::Shutdown();
            return -1;
        }
        if (stops.requested()) {
            // Nothing has started yet that would need stopping.
            PLogger::Shutdown();
            return 0;
        }
        Crash::setDataFolder(dataFolderPath());
        QObject::connect(&instance, &SingleInstance::messageReceived, &controller, &PNController::remoteRaiseWindow);

        const InitError started = controller.start();
        privateStart.reset();
        if (started.failed) {
            std::fprintf(stderr, "Unable to start application %s", started.message.toLocal8Bit().constData());
            MessageBoxRequest box;
            box.icon = QMessageBox::Critical;
            box.title = QApplication::translate("main", "Error starting application");
            box.text = QStringLiteral("\n%1").arg(started.message);
            box.buttons = QStringList{QApplication::translate("main", "OK")};
            dialogs->ask(box);
            PLogger::Shutdown();
            return -1;
        }
        // A stop that came while start() ran ends the run now, in order.
        if (stops.requested() && !controller.isQuitting())
            controller.aboutToQuitApplication();
        result = app->exec();
    }
    PLogger::Shutdown();
    return result;
}

}
