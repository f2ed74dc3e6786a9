// The folder cache over 10,000 folder rows and 100,000 file rows (10 files a folder, the
// sync database benchmark's shape): its load (time, resident memory per file) beside the
// sqlite3 command line reading both tables, then hasFolder and addWork calls per second.
// Then a tree of 10,000 files (1 GB) moved from tmpfs (/dev/shm) to the disk by the folder
// mover, beside `cp -a` and `rm -r` of an identical tree. The trash is a folder on the
// source's tmpfs, as the freedesktop trash of that mount would be, and is emptied after.
//
// Usage: pelto_bench_syncfolder [files] [work folder on disk] [files to move]
#include "benchsupport.h"
#include "foldermover.h"
#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"
#include "syncrows.h"
#include "syncfs/fakesyncfolderplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kFilesPerFolder = bench::kSyncFilesPerFolder;
constexpr int kMoveFolders = 100;
constexpr qint64 kMoveFileBytes = 100000;
const QString kRemoteRoot = QStringLiteral("/demo/Dev/Sync");

qint64 runProgram(const QString &program, const QStringList &args)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(1800000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return clock.elapsed();
}

double perSecond(qint64 count, qint64 ns)
{
    return ns > 0 ? count * 1e9 / ns : 0;
}

bool makeMoveTree(const QString &root, int files)
{
    QByteArray bytes(int(kMoveFileBytes), 'm');
    for (int n = 0; n < files; ++n) {
        const QString folder = root + QStringLiteral("/d%1").arg(n % kMoveFolders);
        if (n < kMoveFolders && !QDir().mkpath(folder))
            return false;
        bytes[0] = char(n);
        QFile file(folder + QStringLiteral("/f%1.bin").arg(n));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
    std::unique_ptr<QTemporaryDir> temp;
    const QString work = bench::workFolder(args, 2, temp);
    const int moveFiles = args.size() > 3 ? args.at(3).toInt() : 10000;
    const QString localRoot = work + QStringLiteral("/Sync");
    QDir().mkpath(localRoot);
    QDir().mkpath(work + QStringLiteral("/data/db"));
    QFile::remove(work + QStringLiteral("/data/db/dlsq.db"));

    // The rows, written by the command line in one transaction into the store's schema.
    QString dbPath;
    {
        PDao::PSyncDatabase db;
        db.setDataFolder(work + QStringLiteral("/data"));
        if (!db.isOpen() || !db.insertState(PSync::PSyncState::create(QStringLiteral("bench"), localRoot, kRemoteRoot))
            || !db.loadState(true)) {
            std::fprintf(stderr, "cannot set up the store\n");
            return 1;
        }
        dbPath = db.databasePath();
        db.close();
    }
    QString writes = QStringLiteral("BEGIN;\n");
    for (int f = 0; f < folders; ++f)
        writes += bench::syncFolderInsertSql(localRoot, kRemoteRoot, f, 1, QStringLiteral("Updated"), f + 2);
    for (int n = 0; n < files; ++n)
        writes += bench::syncFileInsertSql(bench::syncFileRow(localRoot, kRemoteRoot, n, n / kFilesPerFolder + 2));
    writes += QStringLiteral("COMMIT;\n");
    if (bench::runCli(dbPath, work + QStringLiteral("/rows.sql"), writes) < 0)
        return 1;
    writes.clear();
    writes.squeeze();

    // The reference: the command line reading both tables whole.
    const qint64 cliReadMs = bench::runCli(dbPath, work + QStringLiteral("/read.sql"),
                                    QStringLiteral("SELECT * FROM pnt_folders;\nSELECT * FROM pnt_files;\n"));
    if (cliReadMs < 0)
        return 1;

    PDao::PSyncDatabase db;
    db.setDataFolder(work + QStringLiteral("/data"));
    if (!db.isOpen() || !db.loadState(true)) {
        std::fprintf(stderr, "cannot reopen the store\n");
        return 1;
    }
    PSync::PIgnoreList ignore;
    const double rssBefore = bench::residentKb();
    QElapsedTimer clock;
    clock.start();
    PSync::PSyncFolderCache cache(&ignore, db.currentState()->rootPaths(), &db);
    if (!cache.initialize() || cache.size() != folders + 1) {
        std::fprintf(stderr, "the cache holds %d folders of %d\n", cache.size(), folders + 1);
        return 1;
    }
    const qint64 initializeNs = clock.nsecsElapsed();
    const double rssAfter = bench::residentKb();
    const double kbPerFile = qMax(0.0, rssAfter - rssBefore) / files;

    // Look-ups: every folder path, ten rounds; paths made beforehand, outside the timing.
    QStringList paths;
    for (int f = 0; f < folders; ++f)
        paths << localRoot + QStringLiteral("/Folder %1").arg(f);
    int hits = 0;
    clock.restart();
    for (int round = 0; round < 10; ++round) {
        for (const QString &path : qAsConst(paths))
            hits += cache.hasFolder(path);
    }
    const qint64 hasFolderNs = clock.nsecsElapsed();
    if (hits != 10 * folders)
        return 1;

    // Work on every file: the first in a folder saves the folder's state, the others count.
    QStringList filePaths;
    for (int n = 0; n < files; ++n)
        filePaths << paths.at(n / kFilesPerFolder) + QStringLiteral("/report %1.txt").arg(n);
    clock.restart();
    for (const QString &path : qAsConst(filePaths))
        cache.addWork(path);
    const qint64 addWorkNs = clock.nsecsElapsed();
    for (const QString &path : qAsConst(filePaths))
        cache.clearWork(path);

    // The move.
    QTemporaryDir shm(QStringLiteral("/dev/shm/pelto-bench-XXXXXX"));
    if (!shm.isValid()) {
        std::fprintf(stderr, "no tmpfs at /dev/shm\n");
        return 1;
    }
    Platform::FakeSyncFolderPlatform platform(shm.path() + QStringLiteral("/.Trash"));
    Platform::FakeSyncFolderPlatform::Installer installer(&platform);
    // Two rounds, each cp -a + rm -r and then the mover on trees of their own; the best of
    // each, so that neither pays alone for the disk's write-back of the other.
    qint64 cpMs = -1;
    qint64 rmMs = -1;
    qint64 moveMs = -1;
    qint64 bytesMoved = 0;
    for (int round = 0; round < 2; ++round) {
        const QString sourceCp = shm.path() + QStringLiteral("/cp source %1").arg(round);
        const QString sourceMove = shm.path() + QStringLiteral("/move source %1").arg(round);
        if (!makeMoveTree(sourceCp, moveFiles) || !makeMoveTree(sourceMove, moveFiles)) {
            std::fprintf(stderr, "cannot write the trees on tmpfs\n");
            return 1;
        }
        const QString targetCp = localRoot + QStringLiteral("/cp target");
        const QString targetMove = localRoot + QStringLiteral("/moved/target");
        ::sync();
        const qint64 cp = runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), sourceCp, targetCp});
        const qint64 rm = runProgram(QStringLiteral("rm"), {QStringLiteral("-r"), sourceCp});
        if (cp < 0 || rm < 0)
            return 1;
        // Room for the next copy: the disk need not hold both.
        QDir(targetCp).removeRecursively();
        ::sync();
        clock.restart();
        const PSync::FolderMoveResult moved = PSync::FolderMover(sourceMove, targetMove, &ignore).moveTree();
        const qint64 move = clock.elapsed();
        if (!moved.succeeded() || moved.fileCount != moveFiles) {
            std::fprintf(stderr, "the move failed: %lld of %lld files failed\n",
                         static_cast<long long>(moved.failedFiles), static_cast<long long>(moved.fileCount));
            return 1;
        }
        bytesMoved = moved.bytesMoved;
        QDir(platform.trashFolder()).removeRecursively();
        QDir(targetMove).removeRecursively();
        if (cpMs < 0 || cp + rm < cpMs + rmMs) {
            cpMs = cp;
            rmMs = rm;
        }
        if (moveMs < 0 || move < moveMs)
            moveMs = move;
    }

    const double initializeS = initializeNs / 1e9;
    const double cliReadS = cliReadMs / 1000.0;
    const double cpRmS = (cpMs + rmMs) / 1000.0;
    const double moveS = moveMs / 1000.0;
    std::printf("rows: %d folders, %d files\n", folders, files);
    std::printf("folder cache initialize: %.3f s, %.3f kB resident per file; sqlite3 reading both tables: %.3f s\n",
                initializeS, kbPerFile, cliReadS);
    std::printf("hasFolder: %.0f calls/s; addWork: %.0f calls/s (one state write per folder)\n",
                perSecond(10LL * folders, hasFolderNs), perSecond(files, addWorkNs));
    std::printf("move of %d files (%lld MB) tmpfs -> disk: moveTree %.3f s; cp -a %.3f s + rm -r %.3f s\n", moveFiles,
                static_cast<long long>(bytesMoved / 1000000), moveS, cpMs / 1000.0, rmMs / 1000.0);
    std::printf("summary: initialize_s=%.3f sqlite_read_s=%.3f kb_per_file=%.3f hasfolder_per_s=%.0f "
                "addwork_per_s=%.0f movetree_s=%.3f cp_rm_s=%.3f move_ratio=%.2f\n",
                initializeS, cliReadS, kbPerFile, perSecond(10LL * folders, hasFolderNs), perSecond(files, addWorkNs),
                moveS, cpRmS, moveS > 0 ? cpRmS / moveS : 0);
    return 0;
}
