/*
 * Runs the link's traffic from a timer on the main thread and the copies on a worker thread.
 * startServer() secures the socket, binds it and starts the timer; pollSockets() drains the socket
 * and passes each body to handleBody(), which answers a probe or makes a request. One request at a
 * time is m_current, and later ones wait in m_waiting. A request's finished signal comes back
 * queued to vssRequestFinished(), which replies and starts the next, so the socket stays on one
 * thread.
 */
#include "zmqserver.h"

#include "logger.h"
#include "pexccoreapplication.h"
#include "peltovssrequest.h"
#include "vsslink.h"
#include "zaphandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace {

void logServer(const QString &message)
{
    Logger::log(Logger::Server, message);
}

// Makes a deep copy, since the frame's memory goes with the message. The explicit size keeps zero
// bytes inside a routing id or body.
QByteArray messageBytes(const zmq::message_t &message)
{
    return QByteArray(static_cast<const char *>(message.data()), int(message.size()));
}

constexpr int kChecksumBlock = 1024;

}

ZmqServer::ZmqServer(int startPort, int endPort, QObject *parent)
    : QObject(parent), m_startPort(startPort), m_endPort(endPort), m_port(startPort)
{
    if (auto *application = qobject_cast<PExcCoreApplication *>(QCoreApplication::instance()))
        connect(application, &PExcCoreApplication::socketInUse, this, &ZmqServer::socketInUse);
    m_socket = zmq::socket_t(m_context, zmq::socket_type::router);
    m_socket.set(zmq::sockopt::linger, kLingerMs);
    // The client's routing id is fixed: a reconnecting client takes its id over from the old
    // connection instead of being refused while the old one is still being torn down.
    m_socket.set(zmq::sockopt::router_handover, 1);
    // Made without a parent: the server would otherwise delete it as a child, and destroying a
    // QThread that still runs aborts the process.
    m_worker = new QThread;
    m_worker->setObjectName(QStringLiteral("VssWorker"));
    m_worker->start(QThread::InheritPriority);
}

ZmqServer::~ZmqServer()
{
    // Waiting requests were never moved to the worker, so they still belong to this thread and can
    // be deleted directly.
    qDeleteAll(m_waiting);
    m_waiting.clear();
    // The current request lives on the worker, so its deletion is posted there. The connection is
    // made before hasFinished() is asked: a request that ends between the two is caught by one or
    // the other, and a second deleteLater() does no harm.
    if (m_current) {
        disconnect(m_current, nullptr, this, nullptr);
        connect(m_current, &PeltoVssRequest::finished, m_current, &QObject::deleteLater);
        if (m_current->hasFinished())
            m_current->deleteLater();
        m_current = nullptr;
    }
    connect(m_worker, &QThread::finished, m_worker, &QObject::deleteLater);
    m_worker->quit();
    // Closing the context blocks until its sockets are closed, so the handler's thread, which
    // holds two of them, must end first. Replies still unsent can hold the close up for as long as
    // kLingerMs.
    m_zap.reset();
    m_socket.close();
    m_context.close();
}

QString ZmqServer::clientName(const QByteArray &identity)
{
    return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Md5).toHex());
}

bool ZmqServer::prepareSecurity()
{
    // Each retry on another port comes through here again. The handler's endpoint can be bound
    // only once per context, so the first handler is kept.
    if (m_zap)
        return true;
    QString error;
    m_keys = VssLink::loadOrCreateKeys(VssLink::defaultKeyFolder(), &error);
    if (!m_keys) {
        fail(2, QStringLiteral("ZmqServer::Error - Could not read the link keys: %1. Aborting.").arg(error));
        return false;
    }
    auto zap = std::make_unique<ZapHandler>(m_context, VssLink::decodeKey(m_keys->clientPublic));
    if (!zap->start(&error) || !VssLink::secureServiceSocket(m_socket, *m_keys)) {
        fail(2, QStringLiteral("ZmqServer::Error - Could not secure the link: %1. Aborting.").arg(error));
        return false;
    }
    // Stored only when both steps have succeeded, so a non-null m_zap means that the socket is
    // secured. On failure the local handler is destroyed, which stops its thread.
    m_zap = std::move(zap);
    return true;
}

void ZmqServer::startServer()
{
    if (m_state == Listening || m_state == Failed)
        return;
    // Comes before the bind, because the security options of a ZeroMQ socket apply only to binds
    // made after they are set.
    if (!prepareSecurity())
        return;
    logServer(QStringLiteral("Connecting on %1").arg(m_port));
    // A failed bind leaves this slot as an exception; the application object reports it and
    // signals socketInUse(), which tries the next port.
    m_binding = true;
    m_socket.bind(VssLink::endpoint(m_port).toStdString());
    m_binding = false;
    logServer(QStringLiteral("Listening on %1").arg(m_port));
    m_state = Listening;
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &ZmqServer::pollSockets);
    m_pollTimer->start();
}

void ZmqServer::socketInUse()
{
    // Other exceptions leave the port as it is: the socket may well be bound.
    if (!m_binding || m_state != Initialising)
        return;
    m_binding = false;
    // The end port is never tried: with a range of 7000 to 7002, failures on 7000 and 7001 raise
    // m_port to 7002, and the server gives up.
    ++m_port;
    if (m_port >= m_endPort) {
        giveUp();
        return;
    }
    // Queued, so that the next bind runs in an event of its own and not inside the handling of the
    // last exception.
    QMetaObject::invokeMethod(this, &ZmqServer::startServer, Qt::QueuedConnection);
    logServer(QStringLiteral("Exception caught. Retrying"));
}

void ZmqServer::giveUp()
{
    fail(1, QStringLiteral("ZmqServer::Error - Could not initialize ZeroMQ on ports %1 to %2. Aborting.")
                .arg(m_startPort)
                .arg(m_endPort));
}

// Records the failure for the owner to read through the accessors: code 1 when the ports ran out,
// 2 when the keys or the securing failed. Failed is final, since startServer() returns at once in
// that state.
void ZmqServer::fail(int code, const QString &text)
{
    m_errorCode = code;
    m_state = Failed;
    m_errorText = text;
    logServer(text);
}

void ZmqServer::pollSockets()
{
    // stopServer() has already closed the socket, so this branch must return before the receive
    // loop. The timer is retired here, on its own last tick.
    if (m_state == Stopping) {
        if (auto *timer = qobject_cast<QTimer *>(sender())) {
            timer->stop();
            timer->deleteLater();
        }
        m_pollTimer = nullptr;
        m_state = Stopped;
        qDebug() << "Stopping" << m_state;
        return;
    }
    // Empties the socket on each tick, so a burst of messages doesn't wait one interval apiece. A
    // ROUTER socket puts the sender's routing id in front of each message, so the first frame read
    // is the id.
    for (;;) {
        zmq::message_t identityFrame;
        if (!m_socket.recv(identityFrame, zmq::recv_flags::dontwait))
            return;
        const QByteArray identity = messageBytes(identityFrame);
        const QString name = clientName(identity);
        logServer(QStringLiteral("Message(%1) received from %2").arg(QString::number(identity.size()), name));
        // ZeroMQ delivers a multipart message whole, so the remaining frames can be read without
        // waiting. Empty frames are separators; each other frame is handled as a body of its own.
        while (m_socket.get(zmq::sockopt::rcvmore)) {
            zmq::message_t frame;
            if (!m_socket.recv(frame, zmq::recv_flags::dontwait))
                break;
            if (frame.size() == 0)
                continue;
            handleBody(identity, name, messageBytes(frame));
        }
    }
}

void ZmqServer::handleBody(const QByteArray &identity, const QString &name, const QByteArray &body)
{
    const QStringList parts = VssLink::splitBody(body);
    if (parts.size() == 1) {
        // Anything else alone, such as the first frame of a work request, is not answered.
        if (parts.first() == QLatin1String(VssLink::kProbeWord)) {
            logServer(QStringLiteral("Got Ping from %1").arg(name));
            if (sendReply(identity, QString::fromLatin1(VssLink::kProbeAnswer), name))
                logServer(QStringLiteral("Sent Ping response to %1").arg(name));
            else
                logServer(QStringLiteral("Failed to send ping body to %1").arg(name));
        }
        return;
    }
    if (parts.size() == 2) {
        logServer(QStringLiteral("Received malformed outer packet from %1").arg(name));
        return;
    }
    if (parts.first() != QLatin1String(VssLink::kWorkWord)) {
        logServer(QStringLiteral("Received malformed inner packet from %1").arg(name));
        return;
    }
    logServer(QStringLiteral("Got Work from %1").arg(name));
    // Made without a parent, because moveToThread() refuses an object that has one. Until it is
    // deleted, the request is held by m_current or m_waiting.
    auto *request = new PeltoVssRequest(identity, name, parts);
    // Queued: a request that ends at validation signals from inside its own timer event.
    connect(request, &PeltoVssRequest::finished, this, &ZmqServer::vssRequestFinished, Qt::QueuedConnection);
    if (m_current) {
        logServer(QStringLiteral("Delaying work from %1").arg(name));
        m_waiting.append(request);
        return;
    }
    logServer(QStringLiteral("Starting work from %1").arg(name));
    startOnWorker(request);
}

// Call only while no request is current. moveToThread() has to be called from the thread the
// object lives on, which is why a waiting request stays on the main thread until its turn.
void ZmqServer::startOnWorker(PeltoVssRequest *request)
{
    request->moveToThread(m_worker);
    m_current = request;
    request->startRequest();
}

// Sends routing id, empty separator and body as one message; the socket uses up the first frame to
// pick the peer. True means that the frames were accepted for sending, not that the client
// received them.
bool ZmqServer::sendReply(const QByteArray &identity, const QString &answer, const QString &name)
{
    bool sent = true;
    if (!m_socket.send(zmq::buffer(identity.constData(), size_t(identity.size())), zmq::send_flags::sndmore)) {
        logServer(QStringLiteral("Failed to send response header to %1").arg(name));
        sent = false;
    }
    if (!m_socket.send(zmq::message_t(), zmq::send_flags::sndmore)) {
        logServer(QStringLiteral("Failed to send response seperator to %1").arg(name));
        sent = false;
    }
    const QByteArray body = answer.toUtf8();
    if (!m_socket.send(zmq::buffer(body.constData(), size_t(body.size())), zmq::send_flags::none)) {
        logServer(QStringLiteral("Failed to send response body "));
        sent = false;
    }
    return sent;
}

void ZmqServer::vssRequestFinished()
{
    auto *request = qobject_cast<PeltoVssRequest *>(sender());
    if (!request)
        return;
    // In any other state the reply is dropped, as the socket may be closed, but the request is
    // still cleaned up below.
    if (m_state == Listening) {
        if (sendReply(request->identity(), request->resultWord(), request->name()))
            logServer(QStringLiteral("Send work response to %1").arg(request->name()));
        else
            logServer(QStringLiteral("Failed to send work response to %1").arg(request->name()));
    }
    // A request can end while it still waits, for instance at validation. It leaves the queue
    // without disturbing the one on the worker.
    if (m_waiting.removeOne(request)) {
        request->deleteLater();
        return;
    }
    if (request != m_current)
        return;
    request->deleteLater();
    m_current = nullptr;
    if (m_waiting.isEmpty())
        return;
    PeltoVssRequest *next = m_waiting.takeFirst();
    logServer(QStringLiteral("Starting delayed work request from %1").arg(next->name()));
    startOnWorker(next);
}

// Only begins the stop: the state becomes Stopped at the next timer tick, so the event loop has to
// keep running until then.
void ZmqServer::stopServer()
{
    m_state = Stopping;
    m_socket.close();
}

void ZmqServer::runTestCopy(const QString &file, const QString &location)
{
    if (!QFileInfo::exists(file)) {
        logServer(QStringLiteral("TEST : File to copy does not exist... %1").arg(file));
        QCoreApplication::exit(1);
        return;
    }
    if (!QFileInfo::exists(location)) {
        logServer(QStringLiteral("TEST : Copy path does not exist... %1").arg(location));
        QCoreApplication::exit(1);
        return;
    }
    QString checksum;
    QFile input(file);
    if (input.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        // Reads in blocks so that a large file is never held in memory: 2500 bytes come as 1024,
        // 1024 and 452. The test for an empty block ends the loop when a read fails before the end
        // of the file.
        while (!input.atEnd()) {
            const QByteArray block = input.read(kChecksumBlock);
            if (block.isEmpty())
                break;
            hash.addData(block);
        }
        checksum = QString::fromLatin1(hash.result().toHex());
    } else {
        logServer(QStringLiteral("TEST : Could not open file to calculate checksum %1").arg(file));
        checksum = QStringLiteral("FAKE_CHECK_SUM_OH_YEAH");
    }
    logServer(QStringLiteral("TEST : Starting to copy %1 to %2").arg(file, location));
    // The checksum serves as identity and name, and takes the first place in the parts, where a
    // request from the link has the work word. The request bypasses m_current and the queue, and
    // its result goes to the log instead of the socket.
    auto *request = new PeltoVssRequest(checksum.toLatin1(), checksum, {checksum, location, file});
    connect(request, &PeltoVssRequest::finished, this, &ZmqServer::testVssFinished, Qt::QueuedConnection);
    request->moveToThread(m_worker);
    request->startRequest();
    logServer(QStringLiteral("TEST : VSS Request %1 started").arg(checksum));
}

void ZmqServer::testVssFinished()
{
    auto *request = qobject_cast<PeltoVssRequest *>(sender());
    if (!request)
        return;
    const QString name = request->name();
    const QString word = request->resultWord();
    switch (request->resultCode()) {
    case VssLink::Success:
        logServer(QStringLiteral("TEST : SUCESS %1").arg(name));
        break;
    case VssLink::PartialSuccess:
        logServer(QStringLiteral("TEST : PartialSuccess %1").arg(name));
        break;
    case VssLink::Fail:
        logServer(QStringLiteral("TEST : Fail %1 %2").arg(name, word));
        break;
    case VssLink::VssFail:
        logServer(QStringLiteral("TEST : VssFail %1 %2").arg(name, word));
        break;
    case VssLink::NoFilesError:
        logServer(QStringLiteral("TEST : NoFilesError %1 %2").arg(name, word));
        break;
    case VssLink::InvalidCopyLocation:
        logServer(QStringLiteral("TEST : InvalidCopyLocation %1 %2").arg(name, word));
        break;
    default:
        logServer(QStringLiteral("TEST : WTF??? %1 %2").arg(name, word));
        break;
    }
    request->deleteLater();
    // The exit code is 0 whatever the result, so the outcome of the copy can be read only from the
    // log.
    QCoreApplication::exit(0);
}
