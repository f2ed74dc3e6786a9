// pelto_bench_changedetect [work folder]
//
// 1. Builds 100,000 files in 10,000 folders and walks the tree with find -printf (the
//    reference rate of entries per second).
// 2. Subscribes the tree with the inotify change source: one watch per folder.
// 3. Moves the tree into a root watched by the sync folder watcher and waits until the last
//    record (from the new-folder walk) has left new_event; the fixed 500 ms delay is taken
//    off, and the rate is set beside find's.
// 4. Makes 100,000 new files in a burst from another thread while the watcher reads, and
//    counts the files whose added record came, the overflows signalled, the records per
//    second and the resident memory per pending record at the fullest point.
// 5. Subscribes the moved tree alone, overflows the system's queue of records (writes into
//    existing files while nothing reads) and times from the first read to the overflow
//    signal, which comes once every folder has been walked again; find -printf walks the
//    same tree beside it.
#include "benchsupport.h"

#include "pfilesystemevent.h"
#include "pfilesystemwatcher.h"
#include "syncwatch/inotifychangesource.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kTopFolders = 100;
constexpr int kLeafFolders = 100; // per top folder: 10,000 leaves
constexpr int kFilesPerLeaf = 10; // 100,000 files
constexpr int kBurstFolders = 100;
constexpr int kBurstFilesPerFolder = 1000;

bool makeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "x", 1) == 1;
    return ::close(fd) == 0 && ok;
}

bool buildTree(const QString &root, int *folders, int *files)
{
    *folders = 0;
    *files = 0;
    for (int t = 0; t < kTopFolders; ++t) {
        const QString top = root + QStringLiteral("/t%1").arg(t);
        for (int l = 0; l < kLeafFolders; ++l) {
            const QString leaf = top + QStringLiteral("/l%1").arg(l);
            if (!QDir().mkpath(leaf))
                return false;
            ++*folders;
            for (int f = 0; f < kFilesPerLeaf; ++f) {
                if (!makeFile(QFile::encodeName(leaf + QStringLiteral("/f%1.dat").arg(f))))
                    return false;
                ++*files;
            }
        }
        ++*folders;
    }
    return true;
}

// Milliseconds find takes to print every entry below root; -1 on failure. *entries gets
// the number of lines printed.
qint64 timeFind(const QString &root, qint64 *entries)
{
    QProcess find;
    QElapsedTimer clock;
    clock.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%p\\n")});
    if (!find.waitForFinished(300000) || find.exitCode() != 0)
        return -1;
    const qint64 ms = clock.elapsed();
    *entries = find.readAllStandardOutput().count('\n');
    return ms;
}

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PFSEvents::registerFilesystemEventType();
    std::unique_ptr<QTemporaryDir> temp;
    const QString work = bench::workFolder(app.arguments(), 1, temp);
    const QString tree = work + QStringLiteral("/tree");
    const QString watched = work + QStringLiteral("/watched");
    const QString burst = work + QStringLiteral("/burst");
    QDir(tree).removeRecursively();
    QDir(watched).removeRecursively();
    QDir(burst).removeRecursively();
    QDir().mkpath(watched);

    int folders = 0;
    int files = 0;
    QElapsedTimer clock;
    clock.start();
    if (!buildTree(tree, &folders, &files)) {
        std::fprintf(stderr, "cannot build the tree in %s\n", qPrintable(tree));
        return 1;
    }
    std::printf("tree: %d folders, %d files made in %lld ms\n", folders, files, clock.elapsed());

    qint64 findEntries = 0;
    const qint64 findMs = timeFind(tree, &findEntries);
    const double findRate = findMs > 0 ? findEntries * 1000.0 / findMs : 0;
    std::printf("find -printf: %lld entries in %lld ms (%.0f entries/s)\n", findEntries, findMs, findRate);

    qint64 subscribeMs = -1;
    int watches = 0;
    {
        Platform::InotifyChangeSource source;
        QString error;
        clock.restart();
        const bool ok = source.subscribe(tree, &error);
        subscribeMs = clock.elapsed();
        watches = source.watchCount();
        if (!ok)
            std::printf("subscribe failed: %s\n", qPrintable(error));
        std::printf("subscribe: %d watches in %lld ms (find walked the same tree in %lld ms)\n", watches, subscribeMs,
                    findMs);
    }

    // The tree moved into a watched root: the folder's walk reports every folder and file.
    PFSEvents::PFilesystemWatcher watcher(QStringLiteral("bench"));
    watcher.add_path(watched);
    qint64 records = 0;
    qint64 lastRecordMs = 0;
    // One flag per burst file, so that counting costs no memory that grows with the records.
    const int burstFiles = kBurstFolders * kBurstFilesPerFolder;
    std::vector<char> burstSeen(size_t(burstFiles), 0);
    int burstAdded = 0;
    bool countBurst = false;
    QElapsedTimer since;
    QObject::connect(&watcher, &PFSEvents::PFilesystemWatcher::new_event, &watcher,
                     [&](const PFSEvents::PFilesystemEvent &event) {
                         ++records;
                         lastRecordMs = since.elapsed();
                         if (countBurst && event.kind == PFSEvents::PFilesystemEvent::FileAdded
                             && event.name.startsWith(QLatin1Char('n'))) {
                             const int index = event.name.midRef(1).toInt();
                             if (index >= 0 && index < burstFiles && !burstSeen[size_t(index)]) {
                                 burstSeen[size_t(index)] = 1;
                                 ++burstAdded;
                             }
                         }
                     });
    int overflows = 0;
    QObject::connect(&watcher, &PFSEvents::PFilesystemWatcher::fullscanplease, &watcher, [&] { ++overflows; });

    const qint64 expected = qint64(folders) + files;
    since.start();
    if (!QDir().rename(tree, watched + QStringLiteral("/tree"))) {
        std::fprintf(stderr, "cannot move the tree\n");
        return 1;
    }
    const bool allCame = runUntil([&] { return records >= expected; }, 300000);
    const qint64 moveInMs = qMax<qint64>(1, lastRecordMs - PFSEvents::PFilesystemWatcher::kDelayMs);
    const qint64 moveInRecords = records;
    const double moveInRate = records * 1000.0 / moveInMs;
    std::printf("moved in: %lld of %lld records, last after %lld ms (%.0f records/s less the delay)%s\n", records,
                expected, lastRecordMs, moveInRate, allCame ? "" : " INCOMPLETE");

    // A burst of new files from another thread while this one reads.
    for (int d = 0; d < kBurstFolders; ++d)
        QDir().mkpath(burst + QStringLiteral("/b%1").arg(d));
    if (!QDir().rename(burst, watched + QStringLiteral("/burst"))) {
        std::fprintf(stderr, "cannot move the burst folders\n");
        return 1;
    }
    runUntil([&] { return watcher.pendingCount() == 0; }, 10000);
    QCoreApplication::processEvents();
    countBurst = true;
    records = 0;
    overflows = 0;
    const QString burstRoot = watched + QStringLiteral("/burst");
    // Heap in use, not the resident size: the move-in phase left freed memory resident that
    // the burst reuses, which would hide what the pending records take.
    const auto heapKb = [] { return double(mallinfo2().uordblks) / 1024.0; };
    const double baseKb = heapKb();
    int maxPending = 0;
    double kbAtMax = baseKb;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        const int pending = watcher.pendingCount();
        if (pending > maxPending) {
            maxPending = pending;
            kbAtMax = heapKb();
        }
    });
    sampler.start(20);
    std::atomic<bool> written{false};
    since.restart();
    std::thread writer([&] {
        for (int i = 0; i < burstFiles; ++i) {
            const QString path = burstRoot + QStringLiteral("/b%1/n%2").arg(i % kBurstFolders).arg(i);
            makeFile(QFile::encodeName(path));
        }
        written = true;
    });
    // All came, or nothing more has come for two seconds after the writer ended (lost).
    runUntil([&] {
        return written
            && (burstAdded >= burstFiles
                || (watcher.pendingCount() == 0 && since.elapsed() - lastRecordMs > 2000));
    }, 120000);
    runUntil([&] { return watcher.pendingCount() == 0; }, 5000);
    writer.join();
    const qint64 burstMs = qMax<qint64>(1, lastRecordMs - PFSEvents::PFilesystemWatcher::kDelayMs);
    const int lost = burstFiles - burstAdded;
    const double burstRate = records * 1000.0 / burstMs;
    const double kbPerPending = maxPending > 0 ? qMax(0.0, kbAtMax - baseKb) / maxPending : 0;
    std::printf("burst: %d files, %lld records in %lld ms (%.0f records/s less the delay), %d added records missing, "
                "%d overflow signals; at most %d pending, %.3f kB of heap per pending record\n",
                burstFiles, records, burstMs, burstRate, lost, overflows, maxPending, kbPerPending);
    if (lost > 0 && overflows == 0)
        std::printf("LOST RECORDS WITHOUT AN OVERFLOW SIGNAL\n");

    // The rewalk after an overflow, on the moved tree alone.
    watcher.remove_path(watched);
    const QString movedTree = watched + QStringLiteral("/tree");
    double rewalkS = -1;
    int rewalkWatches = 0;
    qint64 rewalkFindEntries = 0;
    const qint64 rewalkFindMs = timeFind(movedTree, &rewalkFindEntries);
    {
        Platform::InotifyChangeSource source;
        QString error;
        if (!source.subscribe(movedTree, &error))
            std::printf("subscribe failed: %s\n", qPrintable(error));
        int overflowed = 0;
        QElapsedTimer reading;
        qint64 overflowMs = -1;
        QObject::connect(&source, &Platform::ChangeSource::overflow, &source, [&] {
            if (overflowed++ == 0)
                overflowMs = reading.elapsed();
        });
        QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        const int queued = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toInt() : 16384;
        // Two records a write (modified, closed): a few thousand more than the queue holds.
        const int writes = qMin(files, queued / 2 + 4000);
        int written = 0;
        for (int t = 0; t < kTopFolders && written < writes; ++t) {
            for (int l = 0; l < kLeafFolders && written < writes; ++l) {
                for (int f = 0; f < kFilesPerLeaf && written < writes; ++f, ++written)
                    makeFile(QFile::encodeName(movedTree + QStringLiteral("/t%1/l%2/f%3.dat").arg(t).arg(l).arg(f)));
            }
        }
        reading.start();
        runUntil([&] { return overflowed > 0; }, 300000);
        rewalkS = overflowMs / 1000.0;
        rewalkWatches = source.watchCount();
        std::printf("overflow: %d writes, the signal after %.3f s with %d folders watched again (find -printf: %lld "
                    "entries in %.3f s)\n",
                    written, rewalkS, rewalkWatches, rewalkFindEntries, rewalkFindMs / 1000.0);
    }

    std::printf("summary: files=%d folders=%d watches=%d subscribe_ms=%lld find_ms=%lld find_entries_per_s=%.0f "
                "movein_records=%lld movein_ms=%lld movein_records_per_s=%.0f movein_vs_find=%.2f "
                "burst_files=%d burst_records_per_s=%.0f burst_lost=%d burst_overflows=%d burst_lost_unsignalled=%d "
                "pending_max=%d kb_per_pending=%.3f overflow_rewalk_s=%.3f overflow_find_s=%.3f "
                "overflow_rewalk_watches=%d\n",
                files, folders, watches, subscribeMs, findMs, findRate, moveInRecords, moveInMs, moveInRate,
                findRate > 0 ? moveInRate / findRate : 0, burstFiles, burstRate, lost, overflows,
                (lost > 0 && overflows == 0) ? lost : 0, maxPending, kbPerPending, rewalkS, rewalkFindMs / 1000.0,
                rewalkWatches);
    return 0;
}
