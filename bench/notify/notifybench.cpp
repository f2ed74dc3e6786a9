// Change events per second delivered through PNoteManager::pathEvent, and the process's
// peak memory, beside a python3-websockets client reading the same events from the same
// server in the same run. Two servers: the local notification server, which pushes N
// events to one user (its own JSON generation limits both clients), and a raw server that
// sends N ready-made frames right after the subscription.
//
// Besides events per second (first to last event, wall time) both clients report the
// process CPU time they spent per event over the same span: the wall rate of a client on a
// busy machine says more about the scheduler than about the client.
//
//   pelto_bench_notify [events] [--frames-only]
#include "notifysupport.h"

#include <pnotemanager.h>

#include <cstdio>
#include <ctime>

namespace {
constexpr int kDefaultEvents = 100000;
// A whole run gets kRunMs (steps and stalls have the shared bounds).
constexpr int kRunMs = 240000;
const QString kToken = QStringLiteral("bench-token");

using bench::fail;
using bench::kStepMs;
using bench::waitFor;

// CPU time of the whole process (every thread) in microseconds.
qint64 processCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct Figures
{
    qint64 events = 0;
    qint64 firstToLastMs = 0;
    // Process CPU time from the first event to the last.
    qint64 cpuUs = 0;
    int disconnects = 0;
    double rate() const { return events * 1000.0 / double(qMax<qint64>(1, firstToLastMs)); }
    double cpuPerEventUs() const { return events > 1 ? double(cpuUs) / double(events - 1) : 0.0; }
};

// Waits until `count` events are in, ending with a failure when the stream stalls or the
// run takes too long.
void waitEvents(const char *run, const Figures &figures, int count)
{
    const bench::StreamWait wait = bench::waitStream(figures.events, count, kRunMs);
    if (!wait.complete)
        fail(QStringLiteral("%1: %2 of %3 events after %4 s, none for the last %5 s, %6 disconnect(s)")
                 .arg(QLatin1String(run))
                 .arg(figures.events)
                 .arg(count)
                 .arg(wait.elapsedMs / 1000)
                 .arg(wait.stalledMs / 1000)
                 .arg(figures.disconnects));
}

// The library subscribes as `user`, `trigger` makes the server send, and the events are
// counted as they come out of pathEvent.
Figures runLibrary(const char *run, int port, const QString &user, int count, const std::function<void()> &trigger)
{
    Figures figures;
    QElapsedTimer sinceFirst;
    qint64 firstCpuUs = 0;
    PNote::PNoteManager manager(PNote::HostInfo(QStringLiteral("127.0.0.1"), port, true),
                                PNote::Credentials(user, kToken), 0);
    manager.setUserAgentData(QStringLiteral("bench"));
    // The local server answers no ping while it builds a large push (seconds under load, its
    // loop blocked), and the pong then queues behind the events: the keep-alive would drop
    // the stream it is measuring. The python client sends no pings either.
    PNote::Intervals intervals;
    intervals.pingIntervalMs = kRunMs;
    intervals.pingTimeoutMs = kRunMs;
    manager.setIntervals(intervals);
    bool started = false;
    QObject::connect(&manager, &PNote::PNoteManager::started, [&started] { started = true; });
    QObject::connect(&manager, &PNote::PNoteManager::disconnected, [&figures] { ++figures.disconnects; });
    QObject::connect(&manager, &PNote::PNoteManager::pathEvent, [&](const PNote::PNotification &) {
        if (figures.events++ == 0) {
            sinceFirst.start();
            firstCpuUs = processCpuUs();
        }
        figures.firstToLastMs = sinceFirst.elapsed();
        // Read at the first and the last event only: the clock is a system call.
        if (figures.events == count)
            figures.cpuUs = processCpuUs() - firstCpuUs;
    });
    manager.start();
    if (!waitFor([&started] { return started; }, kStepMs)) {
        fail(QStringLiteral("%1: the library did not subscribe").arg(QLatin1String(run)));
        return figures;
    }
    trigger();
    waitEvents(run, figures, count);
    return figures;
}

// The python3-websockets client on the same server.
Figures runPython(const char *run, int port, const QString &user, int count, const std::function<void()> &trigger)
{
    Figures figures;
    bench::PythonClient client;
    if (!client.start(port, user, kToken, count)) {
        fail(QStringLiteral("%1: the python client did not subscribe").arg(QLatin1String(run)));
        return figures;
    }
    trigger();
    if (!client.finish(kRunMs)) {
        fail(QStringLiteral("%1: the python client gave no figures within %2 s").arg(QLatin1String(run)).arg(kRunMs / 1000));
        return figures;
    }
    figures.events = client.events;
    figures.firstToLastMs = qint64(client.firstToLastS * 1000);
    figures.cpuUs = qint64(client.cpuS * 1000000);
    return figures;
}

// How many times the CPU time per event of our client fits into that of the python client.
double cpuRatio(const Figures &library, const Figures &python)
{
    return library.cpuPerEventUs() > 0 ? python.cpuPerEventUs() / library.cpuPerEventUs() : 0.0;
}

void print(const char *title, const Figures &library, const Figures &python, int count)
{
    std::printf("%s:\n", title);
    std::printf("  pnote (pathEvent)         %lld of %d events, first to last %lld ms, %.0f events/s, "
                "%.2f us CPU/event, %d disconnect(s)\n",
                library.events, count, library.firstToLastMs, library.rate(), library.cpuPerEventUs(),
                library.disconnects);
    std::printf("  python3-websockets        %lld of %d events, first to last %lld ms, %.0f events/s, "
                "%.2f us CPU/event\n",
                python.events, count, python.firstToLastMs, python.rate(), python.cpuPerEventUs());
    std::printf("  ratio                     %.2fx (rate), %.2fx (python's CPU per event over ours)\n",
                library.rate() / qMax(1.0, python.rate()), cpuRatio(library, python));
    std::fflush(stdout);
}

QJsonObject push(const bench::NotifyServer &server, const QString &user, int count)
{
    QNetworkAccessManager network;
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
    QNetworkReply *reply = server.admin(network, QStringLiteral("push"), body, kRunMs);
    if (!waitFor([reply] { return reply->isFinished(); }, kRunMs))
        fail(QStringLiteral("the push to %1 got no answer within %2 s").arg(user).arg(kRunMs / 1000));
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // For profiling: the run against ready-made frames alone.
    const bool framesOnly = args.contains(QStringLiteral("--frames-only"));
    int count = kDefaultEvents;
    for (const QString &arg : args) {
        if (!arg.startsWith(QLatin1String("--")))
            count = arg.toInt();
    }

    bench::trustDevCa();
    const qint64 hwmBefore = bench::peakRssKb();

    Figures serviceLibrary, servicePython, framesLibrary, framesPython;
    if (!framesOnly) {
        bench::NotifyServer server;
        if (!server.start(QStringLiteral(NOTIFY_SERVER_SCRIPT),
                          {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"), kToken})) {
            fail(QStringLiteral("notification server did not start"));
            return 1;
        }
        const int port = server.port;
        serviceLibrary = runLibrary("local server, pnote", port, QStringLiteral("bench-pnote"), count,
                                    [&] { push(server, QStringLiteral("bench-pnote"), count); });
        servicePython = runPython("local server, python", port, QStringLiteral("bench-py"), count,
                                  [&] { push(server, QStringLiteral("bench-py"), count); });
        print("local notification server", serviceLibrary, servicePython, count);
    }
    {
        // One server per client: each connection gets the same ready-made frames.
        bench::NotifyServer forLibrary, forPython;
        const QStringList args{QStringLiteral("--mode"), QStringLiteral("events"), QStringLiteral("--count"),
                               QString::number(count)};
        if (!forLibrary.start(QStringLiteral(FRAMES_SERVER_SCRIPT), args)
            || !forPython.start(QStringLiteral(FRAMES_SERVER_SCRIPT), args)) {
            fail(QStringLiteral("frames server did not start"));
            return 1;
        }
        framesLibrary = runLibrary("ready-made frames, pnote", forLibrary.port, QStringLiteral("bench-pnote"), count, [] {});
        framesPython = runPython("ready-made frames, python", forPython.port, QStringLiteral("bench-py"), count, [] {});
        print("server of ready-made frames", framesLibrary, framesPython, count);
    }
    const qint64 hwm = bench::peakRssKb();
    std::printf("VmHWM %lld kB before the runs, %lld kB after\n", hwmBefore, hwm);
    std::printf("summary: events_per_s=%.0f python_ratio=%.2f frames_events_per_s=%.0f frames_python_ratio=%.2f "
                "peak_kb=%lld cpu_us_per_event=%.2f python_cpu_us_per_event=%.2f frames_cpu_us_per_event=%.2f "
                "frames_python_cpu_us_per_event=%.2f frames_cpu_ratio=%.2f\n",
                serviceLibrary.rate(), serviceLibrary.rate() / qMax(1.0, servicePython.rate()), framesLibrary.rate(),
                framesLibrary.rate() / qMax(1.0, framesPython.rate()), hwm, serviceLibrary.cpuPerEventUs(),
                servicePython.cpuPerEventUs(), framesLibrary.cpuPerEventUs(), framesPython.cpuPerEventUs(),
                cpuRatio(framesLibrary, framesPython));
    const bool allIn = (framesOnly || serviceLibrary.events == count) && framesLibrary.events == count;
    return bench::failures().isEmpty() && allIn ? 0 : 1;
}
