/*
 * Connects the service's start, stop, pause and resume to the lifetime of one link server.
 * Starting reads the arguments and creates the server, which then either listens or runs a single
 * test copy. Stop and pause both drop the server entirely, and resume builds a new one on the port
 * range chosen at start, so nothing held in the server survives a pause.
 */
#include "vssservicecontroller.h"

#include "logger.h"
#include "vsslink.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

const char *const kServiceName = "Pelto VSS Service";
const char *const kServiceDescription = "Pelto Online Backup Volume Shadow Copy Service";

}

VssServiceController::VssServiceController(int argc, char **argv)
    : Platform::Service<PExcCoreApplication>(argc, argv, QString::fromLatin1(kServiceName))
{
    setServiceDescription(QString::fromLatin1(kServiceDescription));
    setServiceFlags(CanBeSuspended);
    setStartupType(AutoStartup);
}

VssServiceController::~VssServiceController() = default;

void VssServiceController::start()
{
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 0; i < arguments.size(); ++i)
        Logger::log(Logger::Core, QStringLiteral("ARGS i=%1 %2").arg(QString::number(i), arguments.at(i)));

    m_startPort = VssLink::kFirstPort;
    bool testCopy = false;
    QString file;
    QString location;
    // The port and test options count only together with -e. With "-e -p 44570" the server gets
    // the range from 44570 up to 44586, exclusive.
    if (arguments.contains(QLatin1String("-e"))) {
        const int port = arguments.indexOf(QLatin1String("-p"));
        if (port >= 0 && port + 1 < arguments.size()) {
            m_startPort = arguments.at(port + 1).toInt();
            Logger::log(Logger::Core, QStringLiteral("Using debug port %1").arg(m_startPort));
        }
        const int test = arguments.indexOf(QLatin1String("-x"));
        if (test >= 0) {
            // Both values must follow -x: if it is argument 2, arguments 3 and 4 are needed, so at
            // least five in all. On failure no server is created.
            if (test + 2 >= arguments.size()) {
                Logger::log(Logger::Core, QStringLiteral("TEST : Cannot run tests without specifying both a file to "
                                                         "copy and a location to copy too"));
                QCoreApplication::exit(1);
                return;
            }
            file = arguments.at(test + 1);
            location = arguments.at(test + 2);
            Logger::log(Logger::Core, QStringLiteral("TEST : Starting to copy %1 to %2").arg(file, location));
            testCopy = true;
        }
    }
    // The server must exist before either call below. Listening is queued on the event loop and
    // bound to the server object, so deleting the server first cancels it.
    m_server = std::make_unique<ZmqServer>(m_startPort, VssLink::kEndPort);
    if (testCopy)
        m_server->runTestCopy(file, location);
    else
        QTimer::singleShot(0, m_server.get(), &ZmqServer::startServer);
}

void VssServiceController::dropServer()
{
    // Lets stop() follow pause() without harm, as the server is already gone then.
    if (!m_server)
        return;
    // A request that is running is not waited for.
    if (m_server->state() == ZmqServer::Listening)
        m_server->stopServer();
    // release() empties m_server at once, so resume() can create a new server even before the old
    // one is deleted by the event loop.
    m_server.release()->deleteLater();
}

void VssServiceController::stop()
{
    dropServer();
    Logger::log(Logger::Controller, QStringLiteral("Stopped Server"));
}

void VssServiceController::pause()
{
    dropServer();
    Logger::log(Logger::Controller, QStringLiteral("Paused Server"));
}

void VssServiceController::resume()
{
    Logger::log(Logger::Controller, QStringLiteral("Starting Server"));
    // A server that is still there is kept; replacing it would destroy it while it may be in use.
    if (!m_server) {
        m_server = std::make_unique<ZmqServer>(m_startPort, VssLink::kEndPort);
        QTimer::singleShot(0, m_server.get(), &ZmqServer::startServer);
    }
    Logger::log(Logger::Controller, QStringLiteral("Started Server"));
}

int vssServiceMain(int argc, char **argv)
{
    // The controller lives on this stack frame, so it outlasts the event loop that exec() runs.
    VssServiceController service(argc, argv);
    return service.exec();
}
