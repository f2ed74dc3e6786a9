// The program's entry: crash dumps, the application object named after the profile, one
// instance per user, then the controller's init and start and the event loop.
#include "crashhandler.h"
#include "singleinstance.h"

#include "../controller/pncontroller.h"
#include "../pnsettings.h"
#include "../wl_tovena.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include "plog.h"

#include <openssl/crypto.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kApplicationVersion[] = "3.0.21.201";
constexpr char kRaiseMessage[] = "Show yourself!";
constexpr int kRaiseTimeoutMs = 5000;

int s_stopPipe[2] = {-1, -1};

// A stop request from the session (SIGTERM, SIGINT) becomes an orderly shutdown on the GUI
// thread, so that the components stop and the log is written out.
void requestStop(int)
{
    const char byte = 1;
    (void)!::write(s_stopPipe[1], &byte, 1);
}

void followStopRequests(PNController *controller, QObject *owner)
{
    if (::pipe2(s_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(s_stopPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, controller, [controller] {
        char byte;
        while (::read(s_stopPipe[0], &byte, 1) > 0) {
        }
        if (!controller->isQuitting())
            controller->aboutToQuitApplication();
    });
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}

int main(int argc, char *argv[])
{
    Crash::install(QString());

    auto app = std::make_unique<QApplication>(argc, argv);
    WhiteLabel *profile = wl_tovena::instance();
    QCoreApplication::setOrganizationDomain(profile->organizationDomain());
    QCoreApplication::setOrganizationName(profile->organizationName());
    QCoreApplication::setApplicationName(profile->applicationName());
    QCoreApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    QApplication::setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(deployment);
    OPENSSL_init_crypto(0, nullptr);

    SingleInstance instance(profile->organizationName() + QLatin1Char('-') + profile->applicationName());
    if (!instance.isPrimary()) {
        instance.sendMessage(QLatin1String(kRaiseMessage), kRaiseTimeoutMs);
        std::fputs("Warning : Cannot launch already existing application. Asking to raise running application's window\n",
                   stderr);
        return 0;
    }

    int result = -1;
    {
        PNController controller;
        const Pelto::InitError initialized = controller.init();
        if (initialized.failed) {
            std::fprintf(stderr, "Unable to initialize application %s", initialized.message.toLocal8Bit().constData());
            return -1;
        }
        Crash::setDataFolder(dataFolderPath());
        QObject::connect(&instance, &SingleInstance::messageReceived, &controller, &PNController::remoteRaiseWindow);

        const Pelto::InitError started = controller.start();
        if (started.failed) {
            std::fprintf(stderr, "Unable to start application %s", started.message.toLocal8Bit().constData());
            QMessageBox box(QMessageBox::Critical, QApplication::translate("main", "Error starting application"),
                            QStringLiteral("\n%1").arg(started.message), QMessageBox::Ok);
            box.exec();
            return -1;
        }
        followStopRequests(&controller, &controller);
        result = app->exec();
    }
    PLogger::Shutdown();
    return result;
}
