/*
 * Answers the key check that ZeroMQ makes during a handshake, on a thread that owns both sockets
 * it polls. start() binds those sockets on the caller's thread and moves them into serve(), which
 * waits, decides and replies in a loop. The destructor ends that loop through an in-process socket
 * pair, because the wait has no time limit. The context is only referenced, so it must outlive the
 * handler.
 */
#include "zaphandler.h"

#include "logger.h"

#include <zmq_addon.hpp>

#include <iterator>
#include <vector>

namespace {

const char *const kZapEndpoint = "inproc://zeromq.zap.01";
const char *const kZapVersion = "1.0";

QByteArray bytesOf(const zmq::message_t &message)
{
    return QByteArray(static_cast<const char *>(message.data()), int(message.size()));
}

}

ZapHandler::ZapHandler(zmq::context_t &context, const QByteArray &clientKey)
    : m_context(context), m_clientKey(clientKey)
{
}

ZapHandler::~ZapHandler()
{
    // Joinable only after a successful start(). The stop message must go out before the join,
    // which would otherwise wait for ever; dontwait and the catch keep the destructor from
    // blocking or throwing when the loop has already ended.
    if (m_thread.joinable()) {
        try {
            m_stopSender.send(zmq::str_buffer("stop"), zmq::send_flags::dontwait);
        } catch (const zmq::error_t &) {
        }
        m_thread.join();
    }
    m_stopSender.close();
}

bool ZapHandler::start(QString *error)
{
    try {
        zmq::socket_t requests(m_context, zmq::socket_type::rep);
        requests.set(zmq::sockopt::linger, 0);
        requests.bind(kZapEndpoint);
        const std::string stopEndpoint = "inproc://pelto-vss-zap-stop-" + std::to_string(reinterpret_cast<quintptr>(this));
        zmq::socket_t stop(m_context, zmq::socket_type::pair);
        stop.set(zmq::sockopt::linger, 0);
        stop.bind(stopEndpoint);
        m_stopSender = zmq::socket_t(m_context, zmq::socket_type::pair);
        m_stopSender.set(zmq::sockopt::linger, 0);
        m_stopSender.connect(stopEndpoint);
        // Started last, so a false return leaves no thread to join. A ZeroMQ socket must not be
        // used by two threads at once, hence the moves; m_stopSender stays with the owner.
        m_thread = std::thread(&ZapHandler::serve, this, std::move(requests), std::move(stop));
        return true;
    } catch (const zmq::error_t &failure) {
        *error = QString::fromLocal8Bit(failure.what());
        return false;
    }
}

void ZapHandler::serve(zmq::socket_t requests, zmq::socket_t stop)
{
    try {
        for (;;) {
            zmq::pollitem_t items[] = {{requests.handle(), 0, ZMQ_POLLIN, 0}, {stop.handle(), 0, ZMQ_POLLIN, 0}};
            zmq::poll(items, 2, std::chrono::milliseconds(-1));
            if (items[1].revents & ZMQ_POLLIN)
                return;
            if (!(items[0].revents & ZMQ_POLLIN))
                continue;
            // Version, request id, domain, address, routing id, mechanism, credentials. A REP
            // socket must answer every request before it reads the next one.
            std::vector<zmq::message_t> request;
            if (!zmq::recv_multipart(requests, std::back_inserter(request)))
                continue;
            // The size test guards the indexing: a request of six frames, without credentials, is
            // refused and never read past its end.
            const bool admitted = request.size() >= 7 && bytesOf(request[0]) == kZapVersion
                && bytesOf(request[5]) == "CURVE" && bytesOf(request[6]) == m_clientKey;
            if (!admitted) {
                const QString address = request.size() > 3 ? QString::fromLatin1(bytesOf(request[3])) : QString();
                Logger::log(Logger::Server, QStringLiteral("Refused a peer without the link keys from %1").arg(address));
            }
            // A request too short to hold an id is still answered, with an empty one, so that the
            // socket can receive again.
            const QByteArray requestId = request.size() > 1 ? bytesOf(request[1]) : QByteArray();
            const QByteArray status = admitted ? QByteArrayLiteral("OK") : QByteArrayLiteral("Not admitted");
            std::vector<zmq::message_t> reply;
            reply.emplace_back(kZapVersion, qstrlen(kZapVersion));
            reply.emplace_back(requestId.constData(), size_t(requestId.size()));
            reply.emplace_back(admitted ? "200" : "400", 3);
            reply.emplace_back(status.constData(), size_t(status.size()));
            reply.emplace_back();
            reply.emplace_back();
            zmq::send_multipart(requests, reply);
        }
    } catch (const zmq::error_t &) {
        // The context is going away.
    }
}
