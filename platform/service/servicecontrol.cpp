/*
 * Answers one-line requests on a local socket and turns stop signals into a call on the event
 * loop. A client's line goes through serve() to the handler, whose answer is written back before
 * the connection closes; sendServiceCommand() is the client side, also used by listen() to find
 * out whether a socket file is still in use. Signals take another path: the handler writes a byte
 * to a pipe, and a notifier on its read end calls the stop function. The pipe is shared by the
 * whole process and stays open once made.
 */
#include "servicecontrol.h"

#include "sysinfo/privatefolders.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr int kRequestWaitMs = 2000;
constexpr int kMaxRequestBytes = 256;
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed, so no Qt
// code may be added. errno is restored because the signal may interrupt code about to read it.
void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Asks the kernel for the user of the connected peer, so nothing the client sends has a say in it.
// A failed query counts as another user.
bool isSameUser(QLocalSocket *socket)
{
    struct ucred peer;
    socklen_t length = sizeof(peer);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == ::geteuid();
}

}

ServiceControlServer::ServiceControlServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
    // Must be set before listen(), which creates the socket file with these permissions.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

ServiceControlServer::~ServiceControlServer()
{
    m_server.close();
    if (m_signalNotifier) {
        // From here on a signal ends the process in the default way instead of writing to a pipe
        // nobody reads.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }
}

bool ServiceControlServer::listen(const QString &path, QString *error)
{
    if (!ensurePrivateFolder(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot make %1 a private folder").arg(QFileInfo(path).absolutePath());
        return false;
    }
    if (m_server.listen(path)) {
        m_path = path;
        return true;
    }
    // The path is taken, but perhaps only by a leftover file. Removing it unasked would cut a live
    // instance off from its clients.
    if (!sendServiceCommand(path, "status", kRequestWaitMs).isEmpty()) {
        *error = QStringLiteral("another instance answers at %1").arg(path);
        return false;
    }
    // A socket file left by a process that ended without closing it.
    QLocalServer::removeServer(path);
    if (!m_server.listen(path)) {
        *error = m_server.errorString();
        return false;
    }
    m_path = path;
    return true;
}

bool ServiceControlServer::watchStopSignals(std::function<void()> onStop)
{
    // Non-blocking at both ends: a full pipe cannot hang the signal handler, and the draining loop
    // below ends once the pipe is empty.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_onStop = std::move(onStop);
    m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Emptied first, or the notifier would fire again. Two signals before the loop turns leave
        // two bytes but cause one call.
        while (::read(signalPipe[0], bytes, sizeof(bytes)) > 0) {
        }
        if (m_onStop)
            m_onStop();
    });
    struct sigaction action = {};
    // Installed last, so the handler finds an open pipe.
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

void ServiceControlServer::serve(QLocalSocket *socket)
{
    socket->setParent(this);
    if (!isSameUser(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // A request may arrive in pieces; nothing is handled until its line end is there, and a
        // client that sends over 256 bytes without one is dropped.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequestBytes)
                socket->abort();
            return;
        }
        const QByteArray request = socket->readLine(kMaxRequestBytes).trimmed();
        socket->write(m_handler(request) + '\n');
        socket->flush();
        socket->disconnectFromServer();
    });
}

QByteArray sendServiceCommand(const QString &path, const QByteArray &command, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return QByteArray();
    socket.write(command + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return QByteArray();
    // Blocks without an event loop. Each wait gets the full timeout anew, so an answer in pieces
    // may take longer in total.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return QByteArray();
    }
    return socket.readLine().trimmed();
}

}
