// The main program's end of the Explorer link answering a flood of path queries: the python
// link peer, as the extension, sends 10,000 queries over 5,000 distinct paths, eight out at
// a time, to the shell socket and accessor on their own thread; a path-state source on this
// thread answers from a table of 100,000 files. Beside it, the same peer sends the same
// frames over the same kind of socket to a python echo peer. Prints the median and 99th
// round trip and answers per second of both.
//
// The path-state watcher over the sync database is not built yet: the table stands for it,
// so the figures are those of the link, the two thread hops and a hash look-up.
#include "linkpeerprocess.h"
#include "shellaccessorfixture.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kFiles = 100000;
constexpr int kQueries = 10000;
constexpr int kDistinct = 5000;
constexpr int kWindow = 8;

struct Result
{
    double medianMs = 0;
    double p99Ms = 0;
    double answersPerSecond = 0;
    bool ok = false;
};

Result flood(linkpeertest::LinkPeer &extension, const QString &prefix)
{
    extension.send({{"op", "bench"}, {"prefix", prefix}, {"n", kQueries}, {"distinct", kDistinct},
                    {"window", kWindow}});
    const QJsonObject report = extension.next(QStringLiteral("bench"), 120000);
    Result result;
    result.ok = !report.isEmpty() && report.value("count").toInt() == kQueries;
    result.medianMs = report.value("median_ms").toDouble();
    result.p99Ms = report.value("p99_ms").toDouble();
    result.answersPerSecond = report.value("count").toDouble() / std::max(1e-9, report.value("elapsed_s").toDouble());
    return result;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString link = folder.path() + QStringLiteral("/link");
    if (!folder.isValid() || !PShell::prepareLinkFolder(link))
        return 1;
    qputenv("PELTO_TEST_TMP", QFile::encodeName(folder.path()));
    PShellAPI::ShellLinkContext context;
    context.linkFolder = link;
    context.settings = shelllinktest::privateSettings(QStringLiteral("shelllinkbench"));
    shelllinktest::AccessorFixture main(context);
    const QString prefix = QStringLiteral("/bench/Sync/file");
    main.watcher.table.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i)
        main.watcher.table.insert(prefix + QString::number(i), i % 3 ? PShellAPI::Updated : PShellAPI::Working);

    linkpeertest::LinkPeer extension;
    if (!extension.start({QStringLiteral("--role"), QStringLiteral("extension"), QStringLiteral("--socket"),
                          PShell::linkAddress(PShell::kLinkPort, link)})
        || !main.startSocket() || extension.next(QStringLiteral("connected")).isEmpty()) {
        fprintf(stderr, "the main end did not connect to the peer\n");
        return 1;
    }
    const Result ours = flood(extension, prefix);

    // The reference: the same peer as the extension, a python echo as the main program.
    linkpeertest::LinkPeer reference;
    linkpeertest::LinkPeer echo;
    const QString referenceAddress = folder.path() + QStringLiteral("/reference");
    if (!reference.start({QStringLiteral("--role"), QStringLiteral("extension"), QStringLiteral("--socket"),
                          referenceAddress})
        || !echo.start({QStringLiteral("--socket"), referenceAddress})
        || reference.next(QStringLiteral("connected")).isEmpty()) {
        fprintf(stderr, "the echo peer did not connect\n");
        return 1;
    }
    echo.send({{"op", "quiet"}});
    echo.send({{"op", "auto"}, {"which", 1}});
    const Result peer = flood(reference, prefix);
    if (!ours.ok || !peer.ok) {
        fprintf(stderr, "a flood did not complete\n");
        return 1;
    }

    printf("main end (socket and accessor on their thread, %d-file table): %.0f answers/s, median %.3f ms, "
           "p99 %.3f ms\n", kFiles, ours.answersPerSecond, ours.medianMs, ours.p99Ms);
    printf("python echo peer: %.0f answers/s, median %.3f ms, p99 %.3f ms\n", peer.answersPerSecond, peer.medianMs,
           peer.p99Ms);
    printf("summary: p50_ms=%.3f p99_ms=%.3f answers_per_s=%.0f peer_p50_ms=%.3f peer_p99_ms=%.3f "
           "peer_answers_per_s=%.0f\n",
           ours.medianMs, ours.p99Ms, ours.answersPerSecond, peer.medianMs, peer.p99Ms, peer.answersPerSecond);
    return 0;
}
