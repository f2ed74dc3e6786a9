// One conversation with the shadow-copy service: finds the service on the link's port range,
// sends one work request (copy these files into that folder) and waits for its result word.
//
//   startChecking()            drop empty and vanished paths; the destination must exist
//   startServiceDiscovery()    one port per call: probe, wait up to the probe time-out
//        | answer                   | silence or a foreign answer: next port
//        v                          v (past the last port: ServiceNotFound)
//   startRequestPrivate()      send the request, wait up to the work time-out, map the word
//   finished()                 exactly once per conversation, after the result is set
//
// Lives on the copy thread with its VssBackup, which deletes it after the report. The
// discovery blocks the thread for up to one probe time-out per port, processing its pending
// events every 10 ms; the wait for the result blocks it without processing events.
//
// The socket speaks CURVE with the link's keys: a process posing as the service without the
// service's secret key cannot finish the handshake, so it is never heard, as a silent port.
#pragma once

#include "linkkeys.h"
#include "vsslink.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zmq {
class context_t;
class socket_t;
}

class Requester : public QObject
{
    Q_OBJECT

public:
    enum Result {
        None = 0,
        Success = 1,
        PartialSuccess = 2,
        ServiceNotFound = 3,
        InvalidCopyLocation = 4,
        NoFilesToCopy = 5,
        Fail = 6,
        SendFailed = 7,
        VssFail = 8,
        TimedOut = 9,
        BadResponse = 10,
    };
    Q_ENUM(Result)

    // Where and how long to look; tests shorten the waits and move the ports.
    struct Settings
    {
        int firstPort = VssLink::kFirstPort;
        int endPort = VssLink::kEndPort;
        // How long a port may stay silent after the probe.
        int probeTimeoutMs = 2000;
        // How long the service may take over the work.
        int workTimeoutMs = 300000;
        // Empty: VssLink::defaultKeyFolder().
        QString keyFolder;
    };

    explicit Requester(QObject *parent = nullptr);
    ~Requester() override;

    void setSettings(const Settings &settings);
    Settings settings() const { return m_settings; }
    void setDestination(const QString &destination) { m_destination = destination; }
    QString destination() const { return m_destination; }
    void setFiles(const QStringList &files) { m_files = files; }
    QStringList files() const { return m_files; }

    Result result() const { return m_result; }
    int currentPort() const { return m_port; }

    // Maps a result word of the service onto the result; false, leaving it as it was, when
    // the word is not one the link knows.
    bool mapAnswer(const QString &word);
    // "tcp://127.0.0.1:<port>".
    static QString endpoint(int port);

public slots:
    void startChecking();
    void startServiceDiscovery();
    void startRequestPrivate();

signals:
    void finished();

private:
    bool prepare();
    bool openSocket();
    void closeSocket();
    void nextPort();
    // Sets the result, closes the socket and queues the one finished().
    void finish(Result result);

    Settings m_settings;
    QString m_destination;
    QStringList m_files;
    int m_port = VssLink::kFirstPort;
    Result m_result = None;
    bool m_finishing = false;
    std::optional<VssLink::LinkKeys> m_keys;
    std::unique_ptr<zmq::context_t> m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
};
