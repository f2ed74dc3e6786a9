// Log throughput with every line written out at once: 100,000 request-sized trace lines
// through one named logger into the rotating file, as a trace-level listing would write them.
#include "plog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/bench.log");
    if (!PLogger::InitLogging(5, 10485760, path, 64)) {
        std::fprintf(stderr, "logging did not start\n");
        return 1;
    }
    plog::Logger *log = plog::logger("PFTPListParser");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < lines; ++i)
        log->trace("Parsed file %1 in /anna/Pelto/Sync/folder-%2 size %3 rev %4", QStringLiteral("file-%1.jpg").arg(i),
                   i / 10, qint64(i) * 1024, 1);
    const qint64 ms = timer.elapsed();
    PLogger::Shutdown();
    const double perSecond = ms > 0 ? lines * 1000.0 / ms : 0.0;
    const long long bytes = static_cast<long long>(QFileInfo(path).size());
    std::printf("%d lines in %lld ms: %.0f lines/s, %lld bytes written\n", lines, static_cast<long long>(ms),
                perSecond, bytes);
    std::printf("summary: lines=%d ms=%lld lines_per_s=%.0f bytes=%lld\n", lines, static_cast<long long>(ms), perSecond,
                bytes);
    return 0;
}
