// The service's end of the shadow-copy link: binds the first free port of its range on
// 127.0.0.1, polls its ROUTER socket every 50 ms, answers discovery probes at once (also
// while a request runs), and runs work requests one at a time, in arrival order, on its
// worker thread, sending each request's result word when it has finished.
//
// Only a peer holding the link keys gets through (CURVE, with the ZAP handler admitting the
// client's key); others are refused during the handshake and never answered.
//
// Lives on the service's main thread, which alone touches the socket; made and owned by the
// service controller. A request running when the server goes is not waited for: it deletes
// itself when it ends.
//
//   Initialising --bind--> Listening --stopServer()--> Stopping --next poll--> Stopped
//        | bind fails on the last port
//        v
//      Failed
#pragma once

#include "linkkeys.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <zmq.hpp>

#include <memory>
#include <optional>

class PeltoVssRequest;
class QThread;
class QTimer;
class ZapHandler;

class ZmqServer : public QObject
{
    Q_OBJECT

public:
    enum State { Initialising = 1, Listening = 2, Failed = 3, Stopping = 4, Stopped = 5 };
    Q_ENUM(State)

    static constexpr int kPollIntervalMs = 50;
    // Replies still queued when the socket closes get this long to go out.
    static constexpr int kLingerMs = 1000;

    // Ports from `startPort` up to `endPort` (exclusive); at least one bind is tried.
    ZmqServer(int startPort, int endPort, QObject *parent = nullptr);
    ~ZmqServer() override;

    State state() const { return m_state; }
    int currentPort() const { return m_port; }
    int errorCode() const { return m_errorCode; }
    QString errorText() const { return m_errorText; }

    // The lower-case hexadecimal MD5 of a routing id: how logs and requests name a client.
    static QString clientName(const QByteArray &identity);

    // The one-off test copy of the command line: copies `file` into `location` through a
    // request on the worker thread and ends the process (exit code 1 when either is missing).
    void runTestCopy(const QString &file, const QString &location);

public slots:
    void stopServer();
    void vssRequestFinished();
    void startServer();
    // After a failed bind: the next port, or giving up after the last.
    void socketInUse();
    void pollSockets();
    void testVssFinished();

private:
    void handleBody(const QByteArray &identity, const QString &name, const QByteArray &body);
    bool sendReply(const QByteArray &identity, const QString &answer, const QString &name);
    void startOnWorker(PeltoVssRequest *request);
    void giveUp();
    void fail(int code, const QString &text);
    bool prepareSecurity();

    int m_startPort;
    int m_endPort;
    int m_port;
    State m_state = Initialising;
    int m_errorCode = 0;
    QString m_errorText;
    // Set while a bind is under way: only its failure moves the port on.
    bool m_binding = false;

    zmq::context_t m_context{1};
    zmq::socket_t m_socket;
    std::optional<VssLink::LinkKeys> m_keys;
    std::unique_ptr<ZapHandler> m_zap;
    // Deletes itself once its loop has ended (see the destructor).
    QThread *m_worker = nullptr;
    PeltoVssRequest *m_current = nullptr;
    QList<PeltoVssRequest *> m_waiting;
    QTimer *m_pollTimer = nullptr;
};
