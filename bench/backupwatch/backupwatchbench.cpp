// The backup folders' change watcher at scale. A tree of 10,000 folders (100 folders of 99
// each) is watched through the scheduler's watcher thread: the time until every watch is set
// and the resident memory per watch, beside `inotifywait -m -r` setting its watches on the
// same tree (its memory less its own on an empty folder). Then another thread writes 100,000
// files into 1,000 of the folders, and the program measures the time until every changed
// folder has reached the scheduler (a rescan asked for instead counts once the writes are
// done) and the longest stall of the GUI thread meanwhile.
//
// Usage: pelto_bench_backupwatch [work folder]
#include "benchsupport.h"
#include "pbackupscheduler.h"
#include "pnfilewatcher.h"
#include "pnfilewatcherthread.h"

#include "pndao.h"
#include "plog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 99;
constexpr int kChangedFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kStallTimerMs = 5;
constexpr qint64 kWaitMs = 600000;
// Changes reach the scheduler within seconds, even with the watcher thread at idle priority on
// a busy machine.
constexpr qint64 kChangesWaitMs = 120000;

QString subFolder(const QString &root, int n)
{
    return root + QStringLiteral("/t%1/s%2").arg(n / kSubFolders, 2, 10, QLatin1Char('0')).arg(n % kSubFolders, 2, 10, QLatin1Char('0'));
}

bool makeTree(const QString &root)
{
    for (int n = 0; n < kTopFolders * kSubFolders; ++n) {
        if (!QDir().mkpath(subFolder(root, n)))
            return false;
    }
    return true;
}

double processRssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

struct InotifywaitRun
{
    qint64 ms = -1;
    double rssKb = 0;
};

// inotifywait until it says its watches are established; its time and resident memory then.
InotifywaitRun runInotifywait(const QString &root)
{
    InotifywaitRun run;
    QProcess process;
    process.setProgram(QStringLiteral("inotifywait"));
    process.setArguments({QStringLiteral("-m"), QStringLiteral("-r"), QStringLiteral("-e"),
                          QStringLiteral("create,delete,modify,attrib,close_write,move,delete_self,move_self"),
                          root});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(10000))
        return run;
    // It says so on its error output once every watch is set.
    QByteArray said;
    while (!said.contains("Watches established") && clock.elapsed() < kWaitMs) {
        if (process.waitForReadyRead(1000))
            said += process.readAllStandardError();
        else if (process.state() != QProcess::Running)
            return run;
    }
    run.ms = clock.elapsed();
    run.rssKb = processRssKb(process.processId());
    process.kill();
    process.waitForFinished(10000);
    return run;
}

}

int main(int argc, char **argv)
{
    std::unique_ptr<QTemporaryDir> home(new QTemporaryDir);
    bench::usePrivateHome(*home);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    plog::setLevel(plog::Level::Warn);
    std::unique_ptr<QTemporaryDir> temp;
    const QString work = bench::workFolder(app.arguments(), 1, temp) + QStringLiteral("/backupwatch");
    QDir(work).removeRecursively();
    const QString root = work + QStringLiteral("/tree");
    const QString empty = work + QStringLiteral("/empty");
    if (!makeTree(root) || !QDir().mkpath(empty) || !QDir().mkpath(work + QStringLiteral("/data/db"))) {
        std::fprintf(stderr, "no tree\n");
        return 1;
    }
    PNDAO::setDataFolder(work + QStringLiteral("/data"));
    if (!PNDAO::init()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(PNDAO::initErrorText()));
        return 1;
    }
    const int folders = kTopFolders * (kSubFolders + 1) + 1;

    // inotifywait first (empty folder for its own memory, then the tree), then ours.
    const InotifywaitRun base = runInotifywait(empty);
    const InotifywaitRun reference = runInotifywait(root);
    if (reference.ms < 0) {
        std::fprintf(stderr, "inotifywait did not run\n");
        return 1;
    }

    auto scheduler = std::make_unique<PBackupScheduler>();
    Pelto::AccountInfo account;
    account.setCapacity(-1);
    scheduler->AccountInfoChanged(account);
    scheduler->NetConnected();
    PNFileWatcherThread *thread = nullptr;
    QSet<QString> reached;
    int rescans = 0;
    // Files written so far, and how many of them the latest rescan covers: it reads the disk
    // after it was asked for, so it covers every file written before, whatever records the
    // system dropped on the way.
    std::atomic<int> filesWritten{0};
    int coveredByRescan = 0;

    const double rssBefore = bench::residentKb();
    QElapsedTimer clock;
    clock.start();
    scheduler->startWatchingPath(root);
    thread = scheduler->watcherThread();
    // The request goes out through the GUI thread's loop; the watcher answers once its walk
    // of the tree has set every watch.
    QStringList watched;
    bench::runUntil(
        [&] {
            QCoreApplication::processEvents();
            return QMetaObject::invokeMethod(thread->watcher(), "paths", Qt::BlockingQueuedConnection,
                                             Q_RETURN_ARG(QStringList, watched))
                && !watched.isEmpty();
        },
        kWaitMs);
    const qint64 setupMs = clock.elapsed();
    const double rssAfter = bench::residentKb();
    if (watched != QStringList{root}) {
        std::fprintf(stderr, "the tree is not watched\n");
        return 1;
    }
    QObject::connect(thread, &PNFileWatcherThread::pathChanged, [&reached](const QString &folder) { reached.insert(folder); });
    QObject::connect(thread, &PNFileWatcherThread::rescanNeeded, [&](const QString &) {
        ++rescans;
        coveredByRescan = filesWritten.load();
    });

    // The GUI thread's longest wait for its timer meanwhile.
    qint64 longestStall = 0;
    QElapsedTimer sinceTick;
    QTimer stallTimer;
    stallTimer.setInterval(kStallTimerMs);
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        longestStall = qMax(longestStall, sinceTick.elapsed() - kStallTimerMs);
        sinceTick.restart();
    });

    QStringList changed;
    for (int n = 0; n < kChangedFolders; ++n)
        changed.append(subFolder(root, n * (kTopFolders * kSubFolders / kChangedFolders)));
    const QByteArray content(16, 'b');
    sinceTick.start();
    stallTimer.start();
    clock.restart();
    std::thread writer([&] {
        for (int i = 0; i < kFilesPerFolder; ++i) {
            for (const QString &folder : changed) {
                QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
                if (file.open(QIODevice::WriteOnly))
                    file.write(content);
                ++filesWritten;
            }
        }
    });
    // A folder is seen when it reached the scheduler or a rescan came after its last write
    // (the writer goes round the folders, so folder n is written last as file number
    // (kFilesPerFolder - 1) * kChangedFolders + n + 1).
    const auto unseen = [&] {
        int count = 0;
        for (int n = 0; n < kChangedFolders; ++n) {
            const int lastWrite = (kFilesPerFolder - 1) * kChangedFolders + n + 1;
            if (!reached.contains(changed.at(n)) && lastWrite > coveredByRescan)
                ++count;
        }
        return count;
    };
    const bool complete = bench::runUntil([&] { return unseen() == 0; }, kChangesWaitMs);
    const qint64 changedMs = clock.elapsed();
    writer.join();
    stallTimer.stop();
    scheduler.reset();
    PNDAO::destroy();

    const double ourBytesPerWatch = (rssAfter - rssBefore) * 1024.0 / folders;
    const double theirBytesPerWatch = qMax(0.0, reference.rssKb - base.rssKb) * 1024.0 / folders;
    std::printf("tree: %d folders\n", folders);
    std::printf("set-up: ours %lld ms, inotifywait %lld ms (ratio %.2f)\n", setupMs, reference.ms,
                reference.ms > 0 ? double(setupMs) / reference.ms : 0.0);
    std::printf("memory per watch: ours %.0f B, inotifywait %.0f B\n", ourBytesPerWatch, theirBytesPerWatch);
    std::printf("changes: %d files in %d folders reached the scheduler in %lld ms%s (%d rescans asked), "
                "longest GUI stall %lld ms\n",
                kFilesPerFolder * kChangedFolders, kChangedFolders, changedMs, complete ? "" : " (incomplete)",
                rescans, longestStall);
    if (!complete)
        std::printf("INCOMPLETE: %d folders neither reached nor rescanned\n", unseen());
    std::printf("summary: setup_ms=%lld inotifywait_setup_ms=%lld setup_ratio=%.3f bytes_per_watch=%.0f "
                "inotifywait_bytes_per_watch=%.0f changed_folders_ms=%lld gui_stall_ms=%lld rescans=%d complete=%d\n",
                setupMs, reference.ms, reference.ms > 0 ? double(setupMs) / reference.ms : 0.0, ourBytesPerWatch,
                theirBytesPerWatch, changedMs, longestStall, rescans, complete ? 1 : 0);
    return complete ? 0 : 2;
}
