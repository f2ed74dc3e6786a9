// What the tests of both ends of the shadow-copy link share: the python3-zmq peers of
// tests/vss/vsspeer.py (a scripted client and a stand-in service), runs of free loopback
// ports, and checks of copied files against the coreutils. Define VSS_PEER_SCRIPT and
// PELTO_PYTHON in the test target.
#pragma once

#include "linkkeys.h"
#include "vsslink.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace VssTest {

constexpr int kPeerWaitMs = 15000;

// A run of `count` consecutive loopback ports, each held by a listener that never speaks
// (a silent port) until it is released for a peer to bind.
class PortRun
{
public:
    bool reserve(int count)
    {
        // Below the kernel's ephemeral range, where other tests' free ports come from.
        for (int attempt = 0; attempt < 200; ++attempt) {
            m_servers.clear();
            m_first = 20000 + int(QRandomGenerator::global()->bounded(12000));
            bool all = true;
            for (int i = 0; i < count && all; ++i) {
                auto server = std::make_unique<QTcpServer>();
                all = server->listen(QHostAddress::LocalHost, quint16(m_first + i));
                m_servers.push_back(std::move(server));
            }
            if (all)
                return true;
        }
        qWarning("no run of %d free ports", count);
        return false;
    }
    int port(int i) const { return m_first + i; }
    void release(int i) { m_servers.at(size_t(i))->close(); }
    // True when a client has connected to the held port.
    bool wasContacted(int i) const
    {
        QTcpServer &server = *m_servers.at(size_t(i));
        return server.hasPendingConnections() || server.waitForNewConnection(0);
    }

private:
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    int m_first = 0;
};

// A python peer process speaking JSON lines.
class PeerProcess
{
public:
    ~PeerProcess() { stop(); }

    bool start(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PELTO_PYTHON), QStringList{QStringLiteral(VSS_PEER_SCRIPT)} + arguments);
        if (!m_process.waitForStarted(kPeerWaitMs)) {
            qWarning("the python peer did not start: %s", qPrintable(m_process.errorString()));
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(kPeerWaitMs);
    }

    // The next line, waiting at most `timeoutMs`; empty when none comes.
    QByteArray readLine(int timeoutMs = kPeerWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine()) {
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
            m_process.waitForReadyRead(int(qMin<qint64>(left, 100)));
        }
        return m_process.readLine().trimmed();
    }

    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

// The scripted client: one DEALER socket per id.
class PeerClient
{
public:
    bool start(const QString &keyFolder)
    {
        return m_peer.start({QStringLiteral("client"), QStringLiteral("--keys"), keyFolder});
    }

    QJsonObject command(const QJsonObject &command)
    {
        m_peer.process().write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        return QJsonDocument::fromJson(m_peer.readLine()).object();
    }

    // auth: "keys" (the link's client keys), "own" (a key pair the service does not know),
    // "none" (no CURVE).
    bool open(const QString &id, int port, const QString &identity, const QString &auth = QStringLiteral("keys"))
    {
        return command({{"op", "open"}, {"id", id}, {"port", port}, {"identity", identity}, {"auth", auth}})
            .value(QStringLiteral("ok"))
            .toBool();
    }

    // One message; a request as a REQ socket sends it starts with the empty delimiter.
    bool send(const QString &id, const QStringList &frames)
    {
        return command({{"op", "send"}, {"id", id}, {"frames", QJsonArray::fromStringList(frames)}})
            .value(QStringLiteral("ok"))
            .toBool();
    }
    bool sendRequest(const QString &id, const QStringList &frames) { return send(id, QStringList{QString()} + frames); }
    bool probe(const QString &id) { return sendRequest(id, {QString::fromLatin1(VssLink::kProbeWord)}); }
    bool sendWork(const QString &id, const QString &location, const QStringList &files)
    {
        const QByteArray body = VssLink::workBody(location, files);
        return sendRequest(id, {QString::fromLatin1(VssLink::kWorkWord), QString::fromUtf8(body.constData(), body.size())});
    }

    // The frames of the next message, or an object holding "timeout".
    QJsonObject receive(const QString &id, int timeoutMs)
    {
        return command({{"op", "recv"}, {"id", id}, {"timeout", timeoutMs}});
    }
    // The body of the next reply (behind the empty delimiter); empty when none comes in time.
    QString reply(const QString &id, int timeoutMs, double *elapsedMs = nullptr)
    {
        const QJsonObject answer = receive(id, timeoutMs);
        if (elapsedMs)
            *elapsedMs = answer.value(QStringLiteral("ms")).toDouble();
        const QJsonArray frames = answer.value(QStringLiteral("frames")).toArray();
        return frames.isEmpty() ? QString() : frames.last().toString();
    }

    bool lease(const QString &path) { return command({{"op", "lease"}, {"path", path}}).value(QStringLiteral("ok")).toBool(); }
    bool release(const QString &path) { return command({{"op", "release"}, {"path", path}}).value(QStringLiteral("ok")).toBool(); }

private:
    PeerProcess m_peer;
};

// A stand-in service on one port: reports each probe and work request it gets.
class FakeService
{
public:
    bool start(const QString &keyFolder, int port, const QStringList &options)
    {
        if (!m_peer.start(QStringList{QStringLiteral("service"), QStringLiteral("--keys"), keyFolder,
                                      QStringLiteral("--port"), QString::number(port)}
                          + options)) {
            return false;
        }
        const QByteArray line = m_peer.readLine();
        if (!line.startsWith("PORT ")) {
            qWarning("the stand-in service did not bind %d", port);
            return false;
        }
        return true;
    }
    // Options for the usual service: the right probe answer, then `answer` to work.
    static QStringList answering(const QString &answer, int copies = 0)
    {
        return {QStringLiteral("--probe-reply"), QString::fromLatin1(VssLink::kProbeAnswer), QStringLiteral("--answer"),
                answer, QStringLiteral("--make-copies"), QString::number(copies)};
    }

    // The reports that have arrived so far, waiting at most `timeoutMs` for the first.
    QList<QJsonObject> reports(int timeoutMs = 0)
    {
        QList<QJsonObject> list;
        for (QByteArray line = m_peer.readLine(timeoutMs); !line.isEmpty(); line = m_peer.readLine(0)) {
            if (line.startsWith("RESULT "))
                list << QJsonDocument::fromJson(line.mid(7)).object();
        }
        return list;
    }

private:
    PeerProcess m_peer;
};

// The hex digest md5sum prints for a file.
inline QByteArray md5sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("md5sum"), {path});
    if (!process.waitForFinished(kPeerWaitMs) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput().split(' ').value(0);
}

// The same bytes and modified time, as a copy that the upload reads the time from must have.
inline bool isFaithfulCopy(const QString &source, const QString &copy)
{
    const QByteArray sourceSum = md5sum(source);
    if (sourceSum.isEmpty() || sourceSum != md5sum(copy)) {
        qWarning("%s differs from %s", qPrintable(copy), qPrintable(source));
        return false;
    }
    if (QFileInfo(source).lastModified() != QFileInfo(copy).lastModified()) {
        qWarning("%s has another modified time than %s", qPrintable(copy), qPrintable(source));
        return false;
    }
    return true;
}

// How the service names a client in its log: the MD5 of its routing id.
inline QString clientName(const QByteArray &identity)
{
    return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Md5).toHex());
}

}
