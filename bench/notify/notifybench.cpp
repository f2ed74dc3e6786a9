// The local notification server pushes N change events to one user; the figures are the
// events per second delivered through PNoteManager::pathEvent and the process's peak
// memory, and the same events read by a python3-websockets client from the same server.
#include <pnotemanager.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {
constexpr int kDefaultEvents = 100000;
constexpr int kWaitMs = 600000;
const QString kToken = QStringLiteral("bench-token");

// A field of /proc/self/status in kB.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs an ordinary event loop until done() holds, as the program's threads do.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

QJsonObject push(int port, const QString &user, int count)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/admin/notify/push").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kWaitMs);
    const QJsonObject data{{QStringLiteral("FROM"), QStringLiteral("/bench/folder/file-{n}.txt")},
                           {QStringLiteral("md5"), QStringLiteral("0cc175b9c0f1b6a831c399e269772661")},
                           {QStringLiteral("size"), 4096},
                           {QStringLiteral("revision"), 1},
                           {QStringLiteral("created"), QStringLiteral("2014-03-01-T12:30:00Z")},
                           {QStringLiteral("modified"), QStringLiteral("2014-03-01-T12:30:01Z")},
                           {QStringLiteral("actorDevice"), QStringLiteral("laptop")}};
    const QJsonObject body{{QStringLiteral("user"), user},
                           {QStringLiteral("count"), count},
                           {QStringLiteral("template"),
                            QJsonObject{{QStringLiteral("T"), QStringLiteral("PATH")},
                                        {QStringLiteral("ST"), QStringLiteral("NEW_UPLOAD")},
                                        {QStringLiteral("D"), data}}}};
    QNetworkReply *reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    waitFor([reply] { return reply->isFinished(); }, kWaitMs);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : kDefaultEvents;

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(config.caCertificates() + QSslCertificate::fromPath(QStringLiteral(PELTO_DEV_CA_CERT)));
    QSslConfiguration::setDefaultConfiguration(config);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(PELTO_PYTHON3),
                 {QStringLiteral(NOTIFY_SERVER_SCRIPT), QStringLiteral("--port"), QStringLiteral("0"),
                  QStringLiteral("--cert"), QStringLiteral(PELTO_DEV_SERVER_CERT), QStringLiteral("--key"),
                  QStringLiteral(PELTO_DEV_SERVER_KEY), QStringLiteral("--token"), kToken});
    if (!waitFor([&server] { return server.canReadLine(); }, 30000)) {
        std::fprintf(stderr, "notification server did not start\n");
        return 1;
    }
    const int port = server.readLine().mid(10).trimmed().toInt();

    const qint64 hwmBefore = statusKb("VmHWM:");
    qint64 delivered = 0;
    QElapsedTimer sinceFirst;
    qint64 firstToLastMs = 0;
    {
        PNote::PNoteManager manager(PNote::HostInfo(QStringLiteral("127.0.0.1"), port, true),
                                    PNote::Credentials(QStringLiteral("bench-pnote"), kToken), 32);
        manager.setUserAgentData(QStringLiteral("bench"));
        bool started = false;
        QObject::connect(&manager, &PNote::PNoteManager::started, [&started] { started = true; });
        QObject::connect(&manager, &PNote::PNoteManager::pathEvent, [&](const PNote::PNotification &) {
            if (delivered++ == 0)
                sinceFirst.start();
            firstToLastMs = sinceFirst.elapsed();
            if (qEnvironmentVariableIsSet("BENCH_TRACE") && delivered % 10000 == 0)
                std::printf("    %lld events at %lld ms, VmRSS %lld kB\n", delivered, firstToLastMs, statusKb("VmRSS:"));
        });
        manager.start();
        if (!waitFor([&started] { return started; }, 30000)) {
            std::fprintf(stderr, "the library did not subscribe\n");
            return 1;
        }
        const qint64 hwmSubscribed = statusKb("VmHWM:");
        std::atomic<bool> sampling{qEnvironmentVariableIsSet("BENCH_TRACE")};
        std::thread sampler([&] {
            qint64 peak = 0, at = 0;
            while (sampling) {
                const qint64 rss = statusKb("VmRSS:");
                if (rss > peak) {
                    peak = rss;
                    at = delivered;
                    std::printf("    peak VmRSS %lld kB at %lld events\n", peak, at);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        QElapsedTimer clock;
        clock.start();
        push(port, QStringLiteral("bench-pnote"), count);
        waitFor([&] { return delivered >= count; }, kWaitMs);
        const qint64 totalMs = clock.elapsed();
        sampling = false;
        sampler.join();
        const qint64 hwmAfter = statusKb("VmHWM:");
        std::printf("pnote (PNoteManager::pathEvent):\n");
        std::printf("  events delivered      %lld of %d\n", delivered, count);
        std::printf("  push to last event    %lld ms, %.0f events/s\n", totalMs, delivered * 1000.0 / qMax<qint64>(1, totalMs));
        std::printf("  first to last event   %lld ms, %.0f events/s\n", firstToLastMs,
                    delivered * 1000.0 / qMax<qint64>(1, firstToLastMs));
        std::printf("  VmHWM                 %lld kB before start, %lld kB subscribed, %lld kB after (%+lld kB for the run)\n",
                    hwmBefore, hwmSubscribed, hwmAfter, hwmAfter - hwmSubscribed);
        std::fflush(stdout);
    }

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(PELTO_PYTHON3),
                 {QStringLiteral(BENCH_PY_CLIENT), QStringLiteral("--port"), QString::number(port),
                  QStringLiteral("--ca"), QStringLiteral(PELTO_DEV_CA_CERT), QStringLiteral("--user"),
                  QStringLiteral("bench-py"), QStringLiteral("--token"), kToken, QStringLiteral("--count"),
                  QString::number(count)});
    if (!waitFor([&client] { return client.canReadLine(); }, 30000)) {
        std::fprintf(stderr, "the python client did not subscribe\n");
        return 1;
    }
    client.readLine(); // READY
    QElapsedTimer clock;
    clock.start();
    push(port, QStringLiteral("bench-py"), count);
    waitFor([&client] { return client.canReadLine(); }, kWaitMs);
    const qint64 totalMs = clock.elapsed();
    const QJsonObject figures = QJsonDocument::fromJson(client.readLine()).object();
    const int got = figures.value(QStringLiteral("events")).toInt();
    const double firstToLast = figures.value(QStringLiteral("first_to_last_s")).toDouble();
    std::printf("python3-websockets client (same server, same run):\n");
    std::printf("  events read           %d of %d\n", got, count);
    std::printf("  push to last event    %lld ms, %.0f events/s\n", totalMs, got * 1000.0 / qMax<qint64>(1, totalMs));
    std::printf("  first to last event   %.0f ms, %.0f events/s\n", firstToLast * 1000, got / qMax(0.001, firstToLast));
    client.waitForFinished(kWaitMs);
    server.kill();
    server.waitForFinished(kWaitMs);
    return 0;
}
