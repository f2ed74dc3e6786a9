// The authentication handler of the service's ZeroMQ context: answers the library's ZAP
// requests on a thread of its own, so a handshake never waits for the server's poll, and
// admits only a CURVE peer that presents the client's public key. Every other peer is
// refused before any message of it reaches the server, and gets no answer.
#pragma once

#include <QByteArray>
#include <QString>

#include <zmq.hpp>

#include <thread>

class ZapHandler
{
public:
    // `clientKey`: the 32 bytes of the one public key admitted.
    ZapHandler(zmq::context_t &context, const QByteArray &clientKey);
    // Stops the thread and closes its sockets.
    ~ZapHandler();
    ZapHandler(const ZapHandler &) = delete;
    ZapHandler &operator=(const ZapHandler &) = delete;

    // Binds the handler's endpoint and starts answering. Must run before the server binds.
    bool start(QString *error);

private:
    void serve(zmq::socket_t requests, zmq::socket_t stop);

    zmq::context_t &m_context;
    QByteArray m_clientKey;
    zmq::socket_t m_stopSender;
    std::thread m_thread;
};
