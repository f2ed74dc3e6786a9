// The shell extension's link worker under load: eight asking threads put 30,000 overlay
// questions (10,000 paths, the three kinds in turn, as Explorer asks the three overlay
// identifiers about each item) through the front end's steps and the worker to the main
// program's end of the link, which answers every query at once. Figures: questions per
// second, frames on the link, median and 99th percentile of the asking threads' waits, the
// worker's idle CPU, heap per question, with the extension log off and on. Beside it the
// python link peer plays the extension and sends one query per path to the same main side,
// timing each round trip: the reference for the wait.
//
// The main program's own end of the link is not built yet: the python peer plays it here.
#include "overlayrequest.h"
#include "pareamap.h"
#include "pconnectionstate.h"
#include "pshelllog.h"
#include "pventilator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>

namespace {

constexpr int kThreads = 8;
constexpr int kPaths = 10000;
constexpr int kWaitMs = 120000;

// The python peer, driven over its standard streams.
class Peer
{
public:
    ~Peer()
    {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
    bool start(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PELTO_PYTHON3), QStringList{QStringLiteral(LINK_PEER_SCRIPT)} + arguments);
        return m_process.waitForStarted(kWaitMs) && !next("ready").isEmpty();
    }
    void send(const QJsonObject &command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        m_process.waitForBytesWritten(kWaitMs);
    }
    QJsonObject next(const char *event)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            while (m_process.canReadLine()) {
                const QJsonObject report = QJsonDocument::fromJson(m_process.readLine()).object();
                if (report.value(QStringLiteral("event")).toString() == QLatin1String(event))
                    return report;
            }
            if (!m_process.waitForReadyRead(1000) && m_process.state() == QProcess::NotRunning)
                break;
        }
        fprintf(stderr, "the peer did not report %s\n", event);
        return QJsonObject();
    }
    int frames(const char *name)
    {
        send({{"op", "stats"}});
        return next("stats").value(QStringLiteral("frames")).toObject().value(QLatin1String(name)).toInt();
    }

private:
    QProcess m_process;
};

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

double cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<qint64> &values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(double(values.size()) * fraction));
    return values[index] / 1e6;
}

struct Run
{
    double requestsPerSecond = 0;
    double medianMs = 0;
    double p99Ms = 0;
    int frames = 0;
    double kbPerQuery = 0;
};

// One question as the overlay front end asks it: the connection and area checks on the
// asking thread, then the request through the kind's queue to the worker.
bool ask(PConnectionState &state, PAreaMap &map, PQueue<PTcpRequest *> *queue, qint64 kind, const QString &path)
{
    if (!state.isConnected() || !map.isInArea(map.policy().fromWire(path)))
        return false;
    return askMember(queue, kind, path);
}

Run run(PConnectionState &state, PAreaMap &map, const QList<PQueue<PTcpRequest *> *> &queues, Peer &main,
        const QString &prefix)
{
    main.send({{"op", "reset_stats"}});
    std::vector<std::vector<qint64>> waits(kThreads);
    std::atomic<bool> running{true};
    std::atomic<qint64> peak{0};
    const qint64 before = heapInUse();
    QThread *sampler = QThread::create([&] {
        while (running) {
            peak = std::max(peak.load(), heapInUse());
            QThread::usleep(500);
        }
    });
    sampler->start();

    QElapsedTimer wall;
    wall.start();
    QList<QThread *> askers;
    for (int t = 0; t < kThreads; ++t) {
        askers.append(QThread::create([&, t] {
            std::vector<qint64> &mine = waits[size_t(t)];
            mine.reserve(3 * kPaths / kThreads + 3);
            QElapsedTimer clock;
            for (int i = t; i < kPaths; i += kThreads) {
                const QString path = QStringLiteral("%1/dir%2/file%3.txt").arg(prefix).arg(i / 100).arg(i);
                for (int kind = 1; kind <= 3; ++kind) {
                    clock.start();
                    ask(state, map, queues.at(kind - 1), kind, path);
                    mine.push_back(clock.nsecsElapsed());
                }
            }
        }));
        askers.last()->start();
    }
    for (QThread *asker : askers) {
        asker->wait();
        delete asker;
    }
    const qint64 elapsedNs = wall.nsecsElapsed();
    running = false;
    sampler->wait();
    delete sampler;

    std::vector<qint64> all;
    for (const auto &mine : waits)
        all.insert(all.end(), mine.begin(), mine.end());
    Run result;
    result.requestsPerSecond = double(all.size()) / (double(elapsedNs) / 1e9);
    result.medianMs = percentile(all, 0.5);
    result.p99Ms = percentile(all, 0.99);
    result.frames = main.frames("IconQuery");
    result.kbPerQuery = double(std::max<qint64>(0, peak - before)) / 1024.0 / double(all.size());
    return result;
}

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    QTemporaryDir stateHome;
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome.path()));
    qInstallMessageHandler(quietHandler);

    PConnectionState state;
    PAreaMap map;
    map.setRootPaths({QStringLiteral("/bench/Sync"), QStringLiteral("/bench/Logged")});
    PVentilatorContext context;
    context.state = &state;
    context.areaMap = &map;
    context.linkFolder = folder.path() + QStringLiteral("/link");
    auto *worker = new PVentilator(context);
    QThread workerThread;
    workerThread.start();
    worker->moveToThread(&workerThread);
    QList<PQueue<PTcpRequest *> *> queues;
    for (int kind = 1; kind <= 3; ++kind) {
        queues.append(new PQueue<PTcpRequest *>());
        worker->postRegistration(queues.last(), overlayKindName(kind));
    }
    QString address;
    QMetaObject::invokeMethod(worker, [&] { address = worker->address(); }, Qt::BlockingQueuedConnection);

    Peer main;
    if (!main.start({}))
        return 1;
    main.send({{"op", "connect"}, {"path", address}});
    if (main.next("connected").isEmpty())
        return 1;
    main.send({{"op", "quiet"}});
    main.send({{"op", "auto"}, {"rule", "length"}});
    main.send({{"op", "pinger"}, {"interval_ms", 1000}});
    QElapsedTimer connectWait;
    connectWait.start();
    while (!state.isConnected() && connectWait.elapsed() < kWaitMs)
        QThread::msleep(1);

    // The idle worker: connected, ticking, nothing asked.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    QThread::sleep(2);
    const double idlePercent = 100.0 * (cpuSeconds() - cpuBefore) / (double(idle.elapsed()) / 1000.0);

    const Run quiet = run(state, map, queues, main, QStringLiteral("/bench/Sync"));
    PShellLog::instance(); // the extension's own log from here on, as in a host
    const Run logged = run(state, map, queues, main, QStringLiteral("/bench/Logged"));

    // The reference: the python peer as the extension, one query per path, eight out at a
    // time, against the same main side.
    Peer extension;
    const QString referenceAddress = folder.path() + QStringLiteral("/reference");
    if (!extension.start({QStringLiteral("--role"), QStringLiteral("extension"), QStringLiteral("--socket"),
                          referenceAddress}))
        return 1;
    main.send({{"op", "close"}});
    main.send({{"op", "connect"}, {"path", referenceAddress}});
    if (main.next("connected").isEmpty() || extension.next("connected").isEmpty())
        return 1;
    extension.send({{"op", "bench"}, {"prefix", "/bench/Sync/ref/file"}, {"n", kPaths}, {"window", kThreads}});
    const QJsonObject reference = extension.next("bench");
    const double peerMedian = reference.value(QStringLiteral("median_ms")).toDouble();
    const double peerP99 = reference.value(QStringLiteral("p99_ms")).toDouble();
    const double peerRate = reference.value(QStringLiteral("count")).toDouble()
                            / std::max(1e-9, reference.value(QStringLiteral("elapsed_s")).toDouble());

    QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    workerThread.quit();
    workerThread.wait();

    printf("worker, log off: %.0f questions/s, %d frames, median %.3f ms, p99 %.3f ms, %.3f kB heap per question\n",
           quiet.requestsPerSecond, quiet.frames, quiet.medianMs, quiet.p99Ms, quiet.kbPerQuery);
    printf("worker, log on:  %.0f questions/s, %d frames, median %.3f ms, p99 %.3f ms, %.3f kB heap per question\n",
           logged.requestsPerSecond, logged.frames, logged.medianMs, logged.p99Ms, logged.kbPerQuery);
    printf("worker idle: %.2f %% of one core\n", idlePercent);
    printf("python peer as the extension: %.0f queries/s, median %.3f ms, p99 %.3f ms\n", peerRate, peerMedian,
           peerP99);
    printf("summary: requests_per_s=%.0f frames=%d median_ms=%.3f p99_ms=%.3f kb_per_query=%.3f idle_cpu_pct=%.2f "
           "log_on_requests_per_s=%.0f log_on_median_ms=%.3f log_on_p99_ms=%.3f peer_queries_per_s=%.0f "
           "peer_median_ms=%.3f peer_p99_ms=%.3f\n",
           quiet.requestsPerSecond, quiet.frames, quiet.medianMs, quiet.p99Ms, quiet.kbPerQuery, idlePercent,
           logged.requestsPerSecond, logged.medianMs, logged.p99Ms, peerRate, peerMedian, peerP99);
    return 0;
}
