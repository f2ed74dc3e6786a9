// What the benchmarks of the notification stream share: a notification server run as a
// python program, its admin requests, and the python3-websockets reference client
// (bench/notify/wsclient.py) reading the same events. The including target defines
// PELTO_PYTHON3, PELTO_DEV_CA_CERT, PELTO_DEV_SERVER_CERT, PELTO_DEV_SERVER_KEY and
// BENCH_PY_CLIENT (bench/notify/notifybench.cmake).
#pragma once

#include "benchsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace bench {

// Every wait of a run has an end: a step (start, subscription, answer) gets kStepMs, a
// stream of events fails once kStallMs pass without a new event.
constexpr int kStepMs = 60000;
constexpr int kStallMs = 30000;

// How a wait for a stream of events ended.
struct StreamWait
{
    bool complete = false;
    qint64 elapsedMs = 0;
    // Since the counter last moved.
    qint64 stalledMs = 0;
};

// Runs the event loop until `counter` reaches `target`, or kStallMs pass without it
// moving, or `runMs` pass in all.
inline StreamWait waitStream(const qint64 &counter, qint64 target, int runMs)
{
    QElapsedTimer total, sinceProgress;
    total.start();
    sinceProgress.start();
    qint64 seen = counter;
    waitFor(
        [&] {
            if (counter != seen) {
                seen = counter;
                sinceProgress.restart();
            }
            return counter >= target || sinceProgress.elapsed() > kStallMs || total.elapsed() > runMs;
        },
        runMs + kStallMs);
    return StreamWait{counter >= target, total.elapsed(), sinceProgress.elapsed()};
}

// The servers' development certificate is trusted by every TLS connection of the program.
inline void trustDevCa()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(config.caCertificates() + QSslCertificate::fromPath(QStringLiteral(PELTO_DEV_CA_CERT)));
    QSslConfiguration::setDefaultConfiguration(config);
}

// A server script over TLS with the development certificate; it prints "<WORD> <port>"
// once it listens.
struct NotifyServer
{
    QProcess process;
    int port = 0;

    bool start(const QString &script, const QStringList &extra)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(PELTO_PYTHON3), QStringList{script, QStringLiteral("--cert"),
                                                                 QStringLiteral(PELTO_DEV_SERVER_CERT),
                                                                 QStringLiteral("--key"),
                                                                 QStringLiteral(PELTO_DEV_SERVER_KEY)}
                          + extra);
        if (!waitFor([this] { return process.canReadLine(); }, kStepMs))
            return false;
        const QByteArray line = process.readLine().trimmed();
        port = line.mid(line.lastIndexOf(' ') + 1).toInt();
        return port > 0;
    }

    // An admin request of the local notification server; the reply is the caller's.
    QNetworkReply *admin(QNetworkAccessManager &network, const QString &action, const QJsonObject &body,
                         int timeoutMs) const
    {
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/admin/notify/%2").arg(port).arg(action)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(timeoutMs);
        return network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    ~NotifyServer()
    {
        process.kill();
        process.waitForFinished(kStepMs);
    }
};

// The reference client: subscribes as `user`, says READY, then counts `count` events and
// answers with its figures once, at the end.
struct PythonClient
{
    QProcess client;
    qint64 events = 0;
    double firstToLastS = 0;
    // Process CPU time from the first event to the last.
    double cpuS = 0;

    double rate() const { return firstToLastS > 0 ? events / firstToLastS : 0; }

    // True once the client has subscribed.
    bool start(int port, const QString &user, const QString &token, int count)
    {
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(PELTO_PYTHON3),
                     {QStringLiteral(BENCH_PY_CLIENT), QStringLiteral("--port"), QString::number(port),
                      QStringLiteral("--ca"), QStringLiteral(PELTO_DEV_CA_CERT), QStringLiteral("--user"), user,
                      QStringLiteral("--token"), token, QStringLiteral("--count"), QString::number(count)});
        if (!waitFor([this] { return client.canReadLine(); }, kStepMs))
            return false;
        client.readLine(); // READY
        return true;
    }

    // True when the figures came within `timeoutMs`.
    bool finish(int timeoutMs)
    {
        if (!waitFor([this] { return client.canReadLine(); }, timeoutMs))
            return false;
        const QJsonObject answer = QJsonDocument::fromJson(client.readLine()).object();
        events = answer.value(QStringLiteral("events")).toInt();
        firstToLastS = answer.value(QStringLiteral("first_to_last_s")).toDouble();
        cpuS = answer.value(QStringLiteral("cpu_s")).toDouble();
        client.waitForFinished(kStepMs);
        return true;
    }

    ~PythonClient()
    {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(kStepMs);
        }
    }
};

}
