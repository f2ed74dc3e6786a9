/*
 * Carries out one conversation as a chain of queued calls on one thread. prepare() cuts the list
 * down and sets up the keys and the ZeroMQ context; each discovery call then opens a new socket
 * for m_port, and the socket that got the probe's answer is kept for the work request. Whatever
 * step ends the conversation does so through finish(), which sets m_finishing; discovery or
 * request calls still queued at that time see the flag and return.
 */
#include "requester.h"

#include "plog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include <zmq.hpp>

namespace {

plog::Logger *requesterLog()
{
    static plog::Logger *const log = plog::logger("vssrequester");
    return log;
}

// The discovery looks at the socket this often, handling the thread's events in between.
constexpr int kDiscoveryPollMs = 10;
// The wait for the result word looks this often.
constexpr int kWorkPollMs = 1;

QString receivedText(const zmq::message_t &message)
{
    return QString::fromUtf8(static_cast<const char *>(message.data()), int(message.size()));
}

}

Requester::Requester(QObject *parent) : QObject(parent)
{
}

Requester::~Requester()
{
    // The socket closes before the context goes, because ending a ZeroMQ context waits for its
    // open sockets.
    closeSocket();
}

void Requester::setSettings(const Settings &settings)
{
    m_settings = settings;
    m_port = settings.firstPort;
}

QString Requester::endpoint(int port)
{
    return VssLink::endpoint(port);
}

// The word becomes a link code first and then a result. InitialFail and Fail both end as Fail,
// told apart only in the log. On false m_result keeps its old value, so the caller has to set one.
bool Requester::mapAnswer(const QString &word)
{
    const std::optional<int> code = VssLink::resultCodeOfWord(word);
    if (!code) {
        if (word == QLatin1String(VssLink::kUnknownErrorWord))
            requesterLog()->error("Unkonwn error returned from vss service");
        else
            requesterLog()->error("Invalid response from vss service");
        return false;
    }
    switch (*code) {
    case VssLink::Success:
        m_result = Success;
        break;
    case VssLink::PartialSuccess:
        m_result = PartialSuccess;
        break;
    case VssLink::Fail:
        m_result = Fail;
        break;
    case VssLink::NoFilesError:
        m_result = NoFilesToCopy;
        break;
    case VssLink::VssFail:
        m_result = VssFail;
        break;
    case VssLink::InvalidCopyLocation:
        m_result = InvalidCopyLocation;
        break;
    case VssLink::InitialFail:
        requesterLog()->error("FATAL ERROR IN VSS SERVICE");
        m_result = Fail;
        break;
    default:
        return false;
    }
    return true;
}

void Requester::startChecking()
{
    if (prepare())
        QMetaObject::invokeMethod(this, &Requester::startServiceDiscovery, Qt::QueuedConnection);
}

// Checks what can fail before any port is tried; on false finish() has already been called. An
// emptied file list is no reason to stop: the request then goes out without files and the
// service's word decides the result.
bool Requester::prepare()
{
    QStringList kept;
    for (const QString &file : qAsConst(m_files)) {
        if (file.isEmpty())
            requesterLog()->error("Empty filepath in vss request... ignoring");
        else if (!QFileInfo::exists(file))
            requesterLog()->error("Non existing filepath in vss request... ignoring %1", file);
        else
            kept << file;
    }
    m_files = kept;
    if (!QFileInfo::exists(m_destination)) {
        requesterLog()->error("Non existing copy destination for vss request.. aborting %1", m_destination);
        finish(InvalidCopyLocation);
        return false;
    }
    QString error;
    const QString folder = m_settings.keyFolder.isEmpty() ? VssLink::defaultKeyFolder() : m_settings.keyFolder;
    m_keys = VssLink::loadOrCreateKeys(folder, &error);
    if (!m_keys) {
        requesterLog()->error("No keys for the shadow-copy link: %1", error);
        finish(ServiceNotFound);
        return false;
    }
    try {
        m_context = std::make_unique<zmq::context_t>(1);
    } catch (const zmq::error_t &failure) {
        requesterLog()->error("Could not set up ZeroMQ: %1", failure.what());
        finish(ServiceNotFound);
        return false;
    }
    m_port = m_settings.firstPort;
    return true;
}

// Each probe gets a new socket: a REQ socket that has sent must receive before it may send again,
// so one left waiting by a silent port could not probe the next.
bool Requester::openSocket()
{
    closeSocket();
    try {
        m_socket = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::req);
        // A probe queued for a silent port must not hold up the context's end.
        m_socket->set(zmq::sockopt::linger, 0);
        // The identity and the keys apply to connections made after they are set.
        m_socket->set(zmq::sockopt::routing_id, zmq::buffer(VssLink::kClientIdentity, VssLink::kClientIdentitySize));
        if (!VssLink::secureClientSocket(*m_socket, *m_keys)) {
            requesterLog()->error("Could not set the link keys on the socket");
            return false;
        }
        m_socket->connect(endpoint(m_port).toStdString());
        return true;
    } catch (const zmq::error_t &failure) {
        requesterLog()->error("Could not connect to port %1: %2", m_port, failure.what());
        return false;
    }
}

void Requester::closeSocket()
{
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
}

void Requester::startServiceDiscovery()
{
    if (m_finishing)
        return;
    if (!openSocket()) {
        nextPort();
        return;
    }
    try {
        const auto sent = m_socket->send(zmq::buffer(VssLink::kProbeWord, qstrlen(VssLink::kProbeWord)),
                                         zmq::send_flags::dontwait);
        if (!sent) {
            nextPort();
            return;
        }
        QElapsedTimer clock;
        clock.start();
        // Each round reads without blocking, checks the time, then polls for at most 10 ms, so
        // events are handled in between and an answer ends the poll early. With a time-out of 2000
        // ms the loop ends at the first check past 2000, not at 2000 itself.
        for (;;) {
            zmq::message_t answer;
            if (m_socket->recv(answer, zmq::recv_flags::dontwait)) {
                if (receivedText(answer) == QLatin1String(VssLink::kProbeAnswer)) {
                    requesterLog()->trace("Got VSS response on port %1", m_port);
                    // The answer has been received, so the same REQ socket may send again; it
                    // stays open for the work request.
                    QMetaObject::invokeMethod(this, &Requester::startRequestPrivate, Qt::QueuedConnection);
                    return;
                }
                requesterLog()->error("Got malformed or unknown response on port %1", m_port);
                break;
            }
            if (clock.elapsed() > m_settings.probeTimeoutMs)
                break;
            zmq::pollitem_t item = {m_socket->handle(), 0, ZMQ_POLLIN, 0};
            zmq::poll(&item, 1, std::chrono::milliseconds(kDiscoveryPollMs));
            QCoreApplication::processEvents();
        }
    } catch (const zmq::error_t &failure) {
        requesterLog()->error("ZeroMQ failed on port %1: %2", m_port, failure.what());
    }
    nextPort();
}

// endPort itself is not tried: with firstPort 10 and endPort 13 the ports 10, 11 and 12 are
// probed, and the step after 12 ends with ServiceNotFound.
void Requester::nextPort()
{
    ++m_port;
    if (m_port >= m_settings.endPort) {
        finish(ServiceNotFound);
        return;
    }
    closeSocket();
    QMetaObject::invokeMethod(this, &Requester::startServiceDiscovery, Qt::QueuedConnection);
}

void Requester::startRequestPrivate()
{
    if (m_finishing)
        return;
    try {
        // sndmore makes the word and the body two parts of one message, which ZeroMQ delivers
        // whole or not at all.
        if (!m_socket->send(zmq::buffer(VssLink::kWorkWord, qstrlen(VssLink::kWorkWord)),
                            zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
            requesterLog()->error("Could not send work request header");
            finish(SendFailed);
            return;
        }
        const QByteArray body = VssLink::workBody(m_destination, m_files);
        if (!m_socket->send(zmq::buffer(body.constData(), size_t(body.size())), zmq::send_flags::dontwait)) {
            requesterLog()->error("Could not send work request body");
            finish(SendFailed);
            return;
        }
    } catch (const zmq::error_t &failure) {
        requesterLog()->error("Could not send work request: %1", failure.what());
        finish(SendFailed);
        return;
    }
    requesterLog()->trace("Started request");
    QElapsedTimer clock;
    clock.start();
    try {
        for (;;) {
            zmq::message_t answer;
            if (m_socket->recv(answer, zmq::recv_flags::dontwait)) {
                const QString word = receivedText(answer);
                if (word.isEmpty()) {
                    requesterLog()->error("Got empty response to work request");
                    m_result = BadResponse;
                    break;
                }
                if (!mapAnswer(word)) {
                    requesterLog()->trace("Unable to update state after request response %1", word);
                    m_result = BadResponse;
                    break;
                }
                // An answer may have several parts. Each is mapped in turn, so the last word
                // decides: Success followed by PartialSuccess ends as PartialSuccess.
                if (!m_socket->get(zmq::sockopt::rcvmore))
                    break;
                continue;
            }
            // With 400 ms left the poll waits up to 400 ms, with 250000 left up to 1000 ms, and
            // with 0 left still 1 ms. The loop ends as TimedOut once the rest is negative.
            const qint64 left = m_settings.workTimeoutMs - clock.elapsed();
            if (left < 0) {
                m_result = TimedOut;
                break;
            }
            zmq::pollitem_t item = {m_socket->handle(), 0, ZMQ_POLLIN, 0};
            zmq::poll(&item, 1, std::chrono::milliseconds(qMax<qint64>(kWorkPollMs, qMin<qint64>(left, 1000))));
        }
    } catch (const zmq::error_t &failure) {
        requesterLog()->error("Could not read the work response: %1", failure.what());
        m_result = BadResponse;
    }
    requesterLog()->trace("Completed request");
    finish(m_result);
}

// The first call wins; later ones return before they can change the result or queue a second
// signal. The socket is closed ahead of the context, and both may still be null when prepare()
// failed.
void Requester::finish(Result result)
{
    if (m_finishing)
        return;
    m_finishing = true;
    m_result = result;
    closeSocket();
    m_context.reset();
    QMetaObject::invokeMethod(this, &Requester::finished, Qt::QueuedConnection);
}
