// The main program's end of the Explorer link answering a flood of path queries: the python
// link peer, as the extension, sends 10,000 queries over 5,000 distinct paths, eight out at
// a time, to the shell socket and accessor on their own thread; the path-state watcher on
// this thread (standing for the sync thread) answers each from a sync database of 100,000
// file rows (a stat, then the indexed row look-up) and the folder cache loaded from it. Beside it, the same peer sends the same
// frames over the same kind of socket to a python echo peer. Prints the median and 99th
// round trip and answers per second of both.
//
// Then the shared-folder manager's updateShares with the same 100 shares, as every confirm
// runs it (each dotfile read and compared), beside one cat reading the same dotfiles.
#include "linkpeerprocess.h"
#include "shellaccessorfixture.h"

#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "psyncpathwatcher.h"
#include "psyncstate.h"
#include "sharedfoldermanager.h"

#include "log/plog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kFiles = 100000;
constexpr int kQueries = 10000;
constexpr int kDistinct = 5000;
constexpr int kWindow = 8;
constexpr int kShares = 100;
constexpr int kShareRounds = 20;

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
    const QString root = folder.path() + QStringLiteral("/Sync");
    const QString prefix = root + QStringLiteral("/file");
    PNSettings::instance()->setUname(QStringLiteral("bench"));
    PDao::PSyncDatabase db;
    db.setDataFolder(folder.path());
    if (!QDir(folder.path()).mkpath(QStringLiteral("db")) || !QDir().mkpath(root) || !db.open()
        || !db.insertState(PSync::PSyncState::create(QStringLiteral("bench"), root, QStringLiteral("/bench/Dev/Sync")))) {
        fprintf(stderr, "no sync database\n");
        return 1;
    }
    plog::Capture dbLog;
    QSqlDatabase connection = QSqlDatabase::database(QLatin1String(PDao::PSyncDatabase::kConnectionName));
    connection.transaction();
    for (int i = 0; i < kFiles; ++i) {
        PSync::PSyncFile row;
        row = PSync::PSyncFile::fromLocalFile(QFileInfo(prefix + QString::number(i)));
        row.setRemotePath(QStringLiteral("/bench/Dev/Sync/file") + QString::number(i));
        row.state = i % 3 ? PSync::UpdatedFileState : PSync::UploadingFileState;
        if (!db.insertFile(row)) {
            fprintf(stderr, "could not insert file row %d: %s\n", i, qPrintable(dbLog.lines().join('\n')));
            return 1;
        }
    }
    connection.commit();
    // The cache as the event queue makes it, over the root row the sync set-up writes.
    PSync::PIgnoreList ignore;
    PSync::PSyncFolder rootRow(QFileInfo(root), root, QStringLiteral("/bench/Dev/Sync"), QStringLiteral("bench"));
    PSync::PSyncFolderCache cache(&ignore, db.currentState()->rootPaths(), &db);
    if (!db.insertFolder(rootRow) || !cache.initialize()) {
        fprintf(stderr, "no folder cache: %s\n", qPrintable(dbLog.lines().join('\n')));
        return 1;
    }
    PSync::PSyncPathWatcher watcher(&db, root);
    watcher.setFolderCache(&cache);
    QObject::disconnect(main.accessor, nullptr, &main.watcher, nullptr);
    watcher.setShellObj(main.accessor);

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

    // updateShares with the set it holds, as at every confirm.
    PSync::SharedFolderManager shares;
    shares.setContext(&db, &cache);
    SharedFolderSet set;
    for (int i = 0; i < kShares; ++i) {
        const QString name = QStringLiteral("Share %1").arg(i);
        const PSync::SharedFolder share(QStringLiteral("id-%1").arg(i), root + QLatin1Char('/') + name,
                                        QStringLiteral("/bench/Dev/Sync/") + name, QStringLiteral("owner"),
                                        {QStringLiteral("bench"), QStringLiteral("member")});
        if (!shares.addShare(share)) {
            fprintf(stderr, "could not add share %d\n", i);
            return 1;
        }
        set.insert(share);
    }
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kShareRounds; ++round)
        shares.updateShares(set);
    const double updateMs = double(clock.nsecsElapsed()) / 1e6 / kShareRounds;
    // The reference reads the same dotfiles with one cat.
    clock.restart();
    for (int round = 0; round < kShareRounds; ++round) {
        QProcess cat;
        cat.setWorkingDirectory(root);
        cat.setStandardOutputFile(QProcess::nullDevice());
        cat.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cat -- */.peltosky")});
        if (!cat.waitForFinished(30000) || cat.exitCode() != 0) {
            fprintf(stderr, "cat did not read the dotfiles\n");
            return 1;
        }
    }
    const double catMs = double(clock.nsecsElapsed()) / 1e6 / kShareRounds;

    printf("main end (socket and accessor on their thread, path-state watcher over %d file rows): %.0f answers/s, "
           "median %.3f ms, p99 %.3f ms\n", kFiles, ours.answersPerSecond, ours.medianMs, ours.p99Ms);
    printf("python echo peer: %.0f answers/s, median %.3f ms, p99 %.3f ms\n", peer.answersPerSecond, peer.medianMs,
           peer.p99Ms);
    printf("updateShares with the same %d shares: %.3f ms a call; cat of their dotfiles (process start included): "
           "%.3f ms\n", kShares, updateMs, catMs);
    printf("summary: p50_ms=%.3f p99_ms=%.3f answers_per_s=%.0f peer_p50_ms=%.3f peer_p99_ms=%.3f "
           "peer_answers_per_s=%.0f update_shares_ms=%.3f cat_dotfiles_ms=%.3f\n",
           ours.medianMs, ours.p99Ms, ours.answersPerSecond, peer.medianMs, peer.p99Ms, peer.answersPerSecond,
           updateMs, catMs);
    return 0;
}
