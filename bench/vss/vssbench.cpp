// The shadow-copy link end to end: the service PeltoVSS copying a 1 GiB file for the client's
// Requester, beside cp --preserve=timestamps of the same file in the same run (best of three
// each, alternating); the service's peak memory; the probe round trip of the client's socket
// beside a python3-zmq peer's; and the client's search over 20 silent ports with its real
// 2000 ms per port.
//
// Usage: pelto_bench_vss [MiB] [silent ports]   (defaults 1024 and 20)
// cp_ratio is PeltoVSS's copy time over cp's: 1.0 is as fast as cp.
#include "requester.h"

#include "linkkeys.h"
#include "vsslink.h"
#include "vsspeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <zmq.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// Probes counted in each mean; the loops send one more and drop the first, so 51 go out and 50 are
// averaged.
constexpr int kProbes = 50;

// Works from nanoseconds because elapsed() would cut a short copy to whole milliseconds;
// 1,500,000,000 ns gives 1.5.
double seconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

bool makeFile(const QString &path, int mib)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Left uninitialized because the inner loop overwrites all of it: 1048576 is a multiple of 8,
    // so the last 8-byte write ends exactly at the end of the block.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < mib; ++i) {
        for (int j = 0; j < block.size(); j += 8) {
            const quint64 value = QRandomGenerator::global()->generate64();
            memcpy(block.data() + j, &value, 8);
        }
        if (file.write(block) != block.size())
            return false;
    }
    // A failed write may only show when Qt's buffer is handed to the system, so the flush decides
    // the result.
    return file.flush();
}

// One conversation of the client: its result and how long it took.
Requester::Result converse(const Requester::Settings &settings, const QString &destination, const QStringList &files,
                           double *elapsed)
{
    Requester requester;
    requester.setSettings(settings);
    requester.setDestination(destination);
    requester.setFiles(files);
    QEventLoop loop;
    QObject::connect(&requester, &Requester::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    // Queued, so the work starts only once loop.exec() is running. Called directly, a conversation
    // that ended at once would emit finished before the loop ran; that quit would be lost and
    // exec() would wait forever.
    QMetaObject::invokeMethod(&requester, &Requester::startChecking, Qt::QueuedConnection);
    loop.exec();
    *elapsed = seconds(clock);
    return requester.result();
}

// Mean round trip of probes on one socket secured as the client secures its own.
double probeRoundTripMs(const VssLink::LinkKeys &keys, int port)
{
    // Declared before the socket so that it is destroyed after it; a context's destructor waits
    // until its sockets are closed.
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::req);
    // Without this, an unanswered probe could keep the context's destructor waiting when the
    // function returns early.
    socket.set(zmq::sockopt::linger, 0);
    // The identity and the keys have to be set before connect(), as they apply only to connections
    // made afterwards.
    socket.set(zmq::sockopt::routing_id, zmq::buffer(VssLink::kClientIdentity, VssLink::kClientIdentitySize));
    if (!VssLink::secureClientSocket(socket, keys))
        return -1;
    socket.connect(VssLink::endpoint(port).toStdString());
    double total = 0;
    for (int i = 0; i <= kProbes; ++i) {
        QElapsedTimer clock;
        clock.start();
        socket.send(zmq::buffer(VssLink::kProbeWord, qstrlen(VssLink::kProbeWord)));
        zmq::message_t answer;
        zmq::pollitem_t item = {socket.handle(), 0, ZMQ_POLLIN, 0};
        // A REQ socket must receive an answer before it may send again, so a timeout of 5 s ends
        // the measurement with -1 instead of going on to the next probe.
        if (zmq::poll(&item, 1, std::chrono::milliseconds(5000)) <= 0 || !socket.recv(answer))
            return -1;
        // The first includes the handshake.
        if (i > 0)
            total += double(clock.nsecsElapsed()) / 1e6;
    }
    return total / kProbes;
}

// The counterpart of probeRoundTripMs with the same count and the same dropped first probe. The
// time summed is the one reply() reports through ms, not a clock around the calls here. Gives -1
// when the peer does not start, open or answer.
double peerProbeRoundTripMs(const QString &keyFolder, int port)
{
    VssTest::PeerClient peer;
    if (!peer.start(keyFolder) || !peer.open(QStringLiteral("bench"), port, QStringLiteral("bench-peer")))
        return -1;
    double total = 0;
    for (int i = 0; i <= kProbes; ++i) {
        double ms = 0;
        peer.probe(QStringLiteral("bench"));
        if (peer.reply(QStringLiteral("bench"), 5000, &ms).isEmpty())
            return -1;
        if (i > 0)
            total += ms;
    }
    return total / kProbes;
}

// Highest resident memory of the process so far, in kB as the kernel records it, or -1 when it
// cannot be read. The process must still be running.
long peakKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression hwm(QStringLiteral("^VmHWM:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const auto match = hwm.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number gives 0, not the default.
    const int mib = argc > 1 ? QByteArray(argv[1]).toInt() : 1024;
    const int silentPorts = argc > 2 ? QByteArray(argv[2]).toInt() : 20;
    QTemporaryDir root;
    // Lies below the XDG_CONFIG_HOME given to the service further down, and the keys are made
    // before the service starts.
    const QString keys = root.path() + QStringLiteral("/config/Pelto/vss-link");
    const auto linkKeys = VssLink::loadOrCreateKeys(keys);
    if (!linkKeys) {
        std::fprintf(stderr, "no link keys\n");
        return 1;
    }

    VssTest::PortRun ports;
    if (!ports.reserve(1))
        return 1;
    // Given up just before the start so that the service can bind it.
    ports.release(0);
    const int port = ports.port(0);
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.path() + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("ALLUSERSPROFILE"), root.path());
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    service.setProcessEnvironment(environment);
    service.start(QStringLiteral(PELTO_VSS_PROGRAM),
                  {QStringLiteral("-e"), QStringLiteral("-e"), QStringLiteral("-p"), QString::number(port)});
    // This says only that the process runs, not that it answers yet; the 10 s probe timeout below
    // allows for a slow start.
    if (!service.waitForStarted())
        return 1;

    const QString source = root.path() + QStringLiteral("/source.bin");
    const QString ours = root.path() + QStringLiteral("/ours");
    const QString theirs = root.path() + QStringLiteral("/cp");
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    std::printf("writing %d MiB...\n", mib);
    std::fflush(stdout);
    if (!makeFile(source, mib))
        return 1;

    Requester::Settings settings;
    settings.firstPort = port;
    // The end is exclusive, so the client tries this one port.
    settings.endPort = port + 1;
    settings.probeTimeoutMs = 10000;
    settings.keyFolder = keys;
    double bestOurs = 1e9;
    double bestCp = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        // Blocks until cp ends. The code is negative when cp could not be started (-2) or crashed
        // (-1).
        const int cp = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--preserve=timestamps"), source,
                                                                theirs + QStringLiteral("/source.bin")});
        const double cpTime = seconds(clock);
        double ourTime = 0;
        const Requester::Result result = converse(settings, ours, {source}, &ourTime);
        // Compared after both times are taken, so reading the files back counts for neither side.
        const bool faithful = VssTest::isFaithfulCopy(source, ours + QStringLiteral("/source.bin"));
        std::printf("round %d: PeltoVSS %.3f s (%s%s), cp %.3f s (exit %d)\n", round + 1, ourTime,
                    result == Requester::Success ? "success" : "FAILED", faithful ? ", same bytes and time" : ", COPY DIFFERS",
                    cpTime, cp);
        std::fflush(stdout);
        if (result != Requester::Success)
            return 1;
        bestOurs = std::min(bestOurs, ourTime);
        bestCp = std::min(bestCp, cpTime);
        // Each round then creates its files anew instead of overwriting, and the disk holds at
        // most the source and two copies, 3 GiB by default.
        QFile::remove(ours + QStringLiteral("/source.bin"));
        QFile::remove(theirs + QStringLiteral("/source.bin"));
    }
    QFile::remove(source);

    const double probeMs = probeRoundTripMs(*linkKeys, port);
    const double peerMs = peerProbeRoundTripMs(keys, port);
    std::printf("probe round trip: client socket %.2f ms, python3-zmq peer %.2f ms (the service polls every 50 ms)\n",
                probeMs, peerMs);
    // Read before the service is stopped, since its /proc entry goes with it. The peak covers the
    // copies and the probes alike.
    const long peak = peakKb(service.processId());
    ::kill(pid_t(service.processId()), SIGTERM);
    service.waitForFinished();

    // Unlike the service's port, these are not released before use, so they stay reserved during
    // the search.
    VssTest::PortRun silent;
    if (!silent.reserve(silentPorts))
        return 1;
    Requester::Settings search;
    search.firstPort = silent.port(0);
    // Counts on the reserved ports being consecutive. The probe timeout keeps its default here: 20
    // ports at 2000 ms each come to about 40 s.
    search.endPort = silent.port(0) + silentPorts;
    search.keyFolder = keys;
    double discovery = 0;
    std::printf("searching %d silent ports...\n", silentPorts);
    std::fflush(stdout);
    // No files are passed, as the expected end is ServiceNotFound, before any copy.
    const Requester::Result found = converse(search, root.path(), {}, &discovery);
    std::printf("discovery: %s after %.2f s\n", found == Requester::ServiceNotFound ? "not found" : "FOUND?", discovery);

    // Takes the fastest round: 1024 MiB in 0.5 s gives 2048. With cp at 0.4 s, cp_ratio would be
    // 1.250, so higher means slower than cp.
    const double mbPerSecond = mib / bestOurs;
    std::printf("PeltoVSS %.1f MiB/s, cp %.1f MiB/s, peak memory of PeltoVSS %.1f MiB\n", mbPerSecond, mib / bestCp,
                peak / 1024.0);
    std::printf("summary: copy_mb_s=%.1f cp_ratio=%.3f peak_mb=%.1f probe_ms=%.2f discovery_s=%.2f\n", mbPerSecond,
                bestOurs / bestCp, peak / 1024.0, probeMs, discovery);
    return 0;
}
