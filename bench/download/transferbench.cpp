/*
 * Measures how fast one large file is restored and sets curl and openssl beside it as yardsticks.
 * runTransferBench starts a local service, seeds the file into its store, then in each round
 * restores it through a queue and a downloader on two threads and fetches the same address with
 * curl. After the rounds it times the existing-file MD5 check on the last restored copy, then runs
 * a rate-limited download. The helpers report failure as 0 or an empty string, which the caller
 * must test before dividing. The order matters: settings and identity follow the service's start,
 * and the last restored copy must outlive the MD5 check.
 */
#include "transferbench.h"

#include "md5accumulator.h"
#include "pdlq.h"
#include "pdownloader.h"
#include "pdownloadinstance.h"
#include "pdownloadqueue.h"
#include "pratecontroller.h"

#include "localservice.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "settings/settingsbackend.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

// An odd number, so that the median is a value really measured. It also divides the per-thread
// totals and names the folder of the last restore.
constexpr int kRounds = 3;

// Takes the list by value, so sorting leaves the caller's order of rounds alone. With 2.4, 2.1 and
// 2.3 it gives 2.3; an even count would give the upper of the two middle values.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Processor seconds (user and system) of this process, or of its finished children.
double cpuSeconds(int who)
{
    // The counters are cumulative, so callers subtract two readings. A child counts under
    // RUSAGE_CHILDREN only once it has been waited for, so the second reading must come after
    // curlFetch has returned.
    struct rusage usage;
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor seconds of each thread of this process now, by thread id; the names beside.
QMap<int, double> threadCpu(QMap<int, QString> *names)
{
    QMap<int, double> seconds;
    // The kernel gives these times in clock ticks; at 100 ticks a second, 250 ticks are 2.5 s and
    // nothing under 10 ms shows.
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        // A thread can end between the listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        // The thread name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the last one marks its end. Splitting the whole line at spaces would
        // shift the fields for such a name.
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // After the name: state, then 10 fields before utime and stime.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        seconds[task.toInt()] = (fields.at(11).toDouble() + fields.at(12).toDouble()) / tick;
        // Names are added and not cleared, so one map passed to both snapshots also knows the
        // threads that ended in between.
        names->insert(task.toInt(), QString::fromUtf8(line.mid(open + 1, close - open - 1)));
    }
    return seconds;
}

// What each kind of thread spent between two snapshots, named as the system names them.
void addThreadCpu(const QMap<int, double> &before, const QMap<int, double> &after, const QMap<int, QString> &names,
                  QMap<QString, double> *byName)
{
    // A thread started after the first snapshot has no entry in `before` and counts from 0; one
    // that ended before the second is not counted. Threads sharing a name are summed, and the
    // caller's map goes on growing from round to round.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        (*byName)[names.value(it.key())] += it.value() - before.value(it.key());
}

void syncToDisk(const QString &path)
{
    // A read-only descriptor is enough, since the flush concerns the file's data and not the
    // descriptor that wrote it. A file that cannot be opened is passed over silently.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
}

// Reads 1 MiB at a time, so that hashing a large file does not raise the process's peak memory by
// its size. The empty result of a failed open matches no real sum, so the caller's comparison
// fails as well.
QString fileMd5(const QString &path)
{
    PDownload::Md5Accumulator md5;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    while (!file.atEnd())
        md5.addData(file.read(1 << 20));
    return md5.hexResult();
}

// One account for all sides: the service creates it, and the request identity, the downloader and
// curl sign in with it.
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-pass-1");
constexpr qint64 kModified = 1600000000;

// Writes `mb` MiB of varied bytes straight into the service's content store and names them
// there as "/bench/PC/Data/<name>"; the MD5 of the content.
QString seedLargeFile(LocalService &service, const QString &name, qint64 mb, const QString &scratch)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes in every run, hence the same MD5 and the same blob name
    // for a given size.
    QRandomGenerator random(42);
    // fillRange counts 32-bit words, not bytes: 1048576 / 4 = 262144 words fill the block.
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    PDownload::Md5Accumulator md5;
    const QString temp = scratch + QStringLiteral("/seed.bin");
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    for (qint64 i = 0; i < mb; ++i) {
        block[int(i % block.size())] = char(i); // no two MiB alike
        md5.addData(block);
        if (out.write(block) != block.size())
            return QString();
    }
    out.close();
    const QString sum = md5.hexResult();
    // A blob lies in a folder named by the first two digits of its sum, so a sum beginning "3f"
    // goes to blobs/3f/. The name is known only once all is written, hence the scratch file and
    // the rename.
    const QString blobFolder = service.dataDir() + QStringLiteral("/blobs/") + sum.left(2);
    QDir().mkpath(blobFolder);
    const QString blob = blobFolder + QLatin1Char('/') + sum;
    if (!QFile::rename(temp, blob))
        return QString();
    // Flushed here so that writing back the seed does not fall into the first timed round.
    syncToDisk(blob);
    QJsonObject file{{QStringLiteral("device"), QStringLiteral("PC")},
                     {QStringLiteral("mountpoint"), QStringLiteral("Data")},
                     {QStringLiteral("path"), name},
                     {QStringLiteral("size"), mb << 20},
                     {QStringLiteral("md5"), sum},
                     {QStringLiteral("modified"), kModified}};
    return service.addFiles(kUser, QJsonArray{file}) ? sum : QString();
}

// The local path stays empty: heldRate fills it in itself, while restoreThroughQueue hands the
// restore folder to the commit.
PDLq remoteFile(const QString &name, const QString &md5, qint64 size)
{
    PDLq record(PDownload::UserDownload, QStringLiteral("/bench/PC/Data/") + name, QString(),
                QLatin1Char('/') + name, md5, -1, kModified, kModified, size);
    record.setRevision(-1);
    return record;
}

// Queue on an engine thread and downloader on its own, wired as the download component wires
// them; the seconds from the commit to the queue's completion.
double restoreThroughQueue(const QString &dataFolder, const QString &restoreFolder, const PDLq &file,
                           double *transferSeconds, QMap<QString, double> *cpuByThread)
{
    QDir().mkpath(dataFolder);
    QThread engine;
    QThread network;
    // Both event loops must run before the blocking calls below, which would otherwise wait for
    // ever.
    engine.start();
    network.start();
    auto *queue = new PDownload::PDownloadQueue;
    PDownload::PDownloadQueue::Timing timing;
    timing.delayedStartMs = 10;
    // Set by a direct call, which is in order only while the queue still belongs to this thread.
    queue->setTiming(timing);
    auto *downloader = new PDownload::PDownloader;
    queue->moveToThread(&engine);
    downloader->moveToThread(&network);
    using PDownload::PDownloader;
    using PDownload::PDownloadQueue;
    // Sender and receiver live in different threads, so these calls are queued and their arguments
    // copied; that needs the metatypes main registers.
    QObject::connect(queue, &PDownloadQueue::startDownload, downloader, &PDownloader::startDownload);
    QObject::connect(queue, &PDownloadQueue::stopDownloading, downloader, &PDownloader::stopDownload);
    QObject::connect(downloader, &PDownloader::addCompletedDownload, queue, &PDownloadQueue::completeDownload);
    QObject::connect(downloader, &PDownloader::addErrorDownload, queue, &PDownloadQueue::completeDownloadWithError);
    bool done = false;
    // With qApp as context the lambda runs in the main thread, the one that reads `done`, so the
    // flag needs no lock. It is set only while runUntil lets events through.
    QObject::connect(queue, &PDownloadQueue::queueCompleted, qApp, [&done] { done = true; });
    // The transfer alone: from the request's start to the downloader's report.
    QElapsedTimer transfer;
    QObject::connect(downloader, &PDownloader::updatedDownload, qApp,
                     [&transfer](PDLq, PDownload::DownloadFileAction action) {
                         if (action == PDownload::DownloadDownloading && !transfer.isValid())
                             transfer.start();
                     });
    QObject::connect(downloader, &PDownloader::addCompletedDownload, qApp, [&transfer, transferSeconds] {
        if (transfer.isValid())
            *transferSeconds = transfer.elapsed() / 1000.0;
    });
    QObject::connect(downloader, &PDownloader::addErrorDownload, qApp,
                     [](PDLq, PDownload::DownloadError error, QVariant detail) {
                         std::fprintf(stderr, "download failed: %d %s\n", int(error), qPrintable(detail.toString()));
                     });
    Pelto::InitError error;
    // Blocking keeps the pointer to the local `error` valid and the result ready for the test
    // below.
    QMetaObject::invokeMethod(queue, "initializeDownloadQueue", Qt::BlockingQueuedConnection,
                              Q_ARG(Pelto::InitError *, &error), Q_ARG(QString, dataFolder));
    QMetaObject::invokeMethod(downloader, "init", Qt::BlockingQueuedConnection, Q_ARG(QString, kUser),
                              Q_ARG(QString, kPassword), Q_ARG(qint64, 0), Q_ARG(bool, false), Q_ARG(int, 2));
    double seconds = 0;
    if (error.failed)
        std::fprintf(stderr, "the queue did not open: %s\n", qPrintable(error.message));
    // If the queue did not open, the work is skipped but the teardown still runs, and the 0
    // returned tells the caller of the failure.
    if (!error.failed) {
        PDLq record = file;
        record.setQueueId(QStringLiteral("B"));
        PDownloadQueue::addToQueue(record);
        // The condition is never true, so this is a plain 200 ms pause with events running. It
        // lets the posted record reach the queue before the clock starts.
        bench::runUntil([] { return false; }, 200);
        QMap<int, QString> names;
        const QMap<int, double> cpuBefore = threadCpu(&names);
        QElapsedTimer clock;
        clock.start();
        PDownloadQueue::commitToQueue(QStringLiteral("B"), restoreFolder);
        if (bench::runUntil([&done] { return done; }, 1800000))
            seconds = clock.elapsed() / 1000.0;
        // Before the threads end, while the network thread still counts.
        const QMap<int, double> cpuAfter = threadCpu(&names);
        addThreadCpu(cpuBefore, cpuAfter, names, cpuByThread);
    }
    // Each stop runs in its object's own thread and returns here when done. The queue, which feeds
    // the downloader, goes first.
    QMetaObject::invokeMethod(queue, "stop", Qt::BlockingQueuedConnection,
                              Q_ARG(Pelto::StopLatchPtr, Pelto::makeStopLatch()));
    QMetaObject::invokeMethod(downloader, "stop", Qt::BlockingQueuedConnection,
                              Q_ARG(Pelto::StopLatchPtr, Pelto::makeStopLatch()));
    // The objects must be deleted in the threads they live in, so the deletion is posted before
    // the loops are told to quit.
    QMetaObject::invokeMethod(queue, &QObject::deleteLater);
    QMetaObject::invokeMethod(downloader, &QObject::deleteLater);
    engine.quit();
    network.quit();
    // Destroying a QThread that still runs aborts the program, so both are waited for before they
    // leave scope.
    engine.wait();
    network.wait();
    return seconds;
}

// curl with the downloader's headers, writing to `out`; seconds of the transfer.
double curlFetch(const QString &url, const QString &out)
{
    QProcess curl;
    const RequestIdentity identity = RequestIdentity::current();
    // The body goes to `out` and -s silences the progress meter, so standard output holds only the
    // -w figure, such as 2.513042. That is curl's own time, without the start of the process. The
    // semicolon after X-Pfs-DeviceName makes curl send the header with an empty value.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), out, QStringLiteral("--cacert"),
                LocalService::caCertificatePath(), QStringLiteral("-u"), kUser + QLatin1Char(':') + kPassword,
                QStringLiteral("-A"), QString::fromUtf8(identity.userAgent()), QStringLiteral("-H"),
                QStringLiteral("X-PeltoAPIVersion: 2.1"), QStringLiteral("-H"), QStringLiteral("Accept-Encoding: none"),
                QStringLiteral("-H"), QStringLiteral("X-Pfs-DeviceName;"), QStringLiteral("-w"),
                QStringLiteral("%{time_total}"), url});
    if (!curl.waitForFinished(1800000) || curl.exitCode() != 0)
        return 0;
    return curl.readAllStandardOutput().trimmed().toDouble();
}

// Bytes per second under the limit, from the downloader's own progress reports.
double heldRate(const QString &restoreFolder, const PDLq &file, qint64 rate, int seconds)
{
    // No queue and no second thread here: the downloader lives in the calling thread and works
    // while runUntil handles events.
    PDownload::PDownloader downloader;
    downloader.init(kUser, kPassword, rate, false, 2);
    QElapsedTimer clock;
    qint64 firstAt = -1;
    qint64 firstBytes = 0;
    qint64 lastAt = 0;
    qint64 lastBytes = 0;
    QObject::connect(&downloader, &PDownload::PDownloader::updatedDownload, qApp,
                     [&](PDLq item, PDownload::DownloadFileAction action) {
                         if (action != PDownload::DownloadDownloading || item.localSize() <= 0)
                             return;
                         // The clock starts at the first report that carries bytes, and those
                         // bytes are subtracted later, so connecting does not lower the rate.
                         if (firstAt < 0) {
                             clock.start();
                             firstAt = 0;
                             firstBytes = item.localSize();
                         }
                         lastAt = clock.elapsed();
                         lastBytes = item.localSize();
                     });
    PDLq record = file;
    record.setLocalPath(restoreFolder + record.relativePath());
    record.setQueueId(QStringLiteral("L"));
    downloader.startDownload(record);
    // `firstAt` is tested first because the clock is not valid before the first report. The extra
    // 30 s are for the download to get going.
    bench::runUntil([&] { return firstAt >= 0 && clock.elapsed() >= seconds * 1000LL; }, seconds * 1000LL + 30000);
    downloader.stopDownload(record);
    bench::runUntil([] { return false; }, 200);
    // With fewer than two reports apart in time there is no span to divide by. Otherwise 30000000
    // bytes over 30000 ms give 1000000 B/s.
    if (lastAt <= 0)
        return 0;
    return (lastBytes - firstBytes) * 1000.0 / lastAt;
}

// The existing-file check of a sync download hashing a local file: MiB per second.
double existingFileMd5(const QString &localPath, const QString &md5, qint64 size)
{
    PDLq record(PDownload::SyncDownload, QStringLiteral("/bench/PC/Data/big.bin"), localPath, QString(),
                md5, -1, kModified, kModified, size);
    record.setRevision(-1);
    PDownload::PDownloadInstance instance(record, kUser, kPassword, nullptr);
    // The check applies only to a file already in place, so `localPath` must name a finished
    // restore.
    if (instance.prepare() != PDownload::PDownloadInstance::TargetExists)
        return 0;
    QElapsedTimer clock;
    clock.start();
    instance.prepareExistingFile();
    const qint64 ms = clock.elapsed();
    // The time counts only if the instance accepted the file as complete; otherwise the figure is
    // 0.
    if (!instance.isCompleteAtPrepare())
        return 0;
    return size / 1048576.0 * 1000.0 / qMax<qint64>(1, ms);
}

// openssl speed on one core for 64 KiB blocks, the size the check reads: MiB per second.
double opensslMd5()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("md5"),
                                              QStringLiteral("-bytes"), QStringLiteral("65536"), QStringLiteral("-seconds"),
                                              QStringLiteral("3")});
    if (!openssl.waitForFinished(60000))
        return 0;
    // The last line: "md5   123456.78k" in thousands of bytes per second.
    const QList<QByteArray> lines = openssl.readAllStandardOutput().trimmed().split('\n');
    // value() yields an empty item when the index is out of range, so empty output ends at the
    // test for 'k' and gives 0. A last word of 655360.00k becomes 625 MiB/s.
    const QList<QByteArray> words = lines.value(lines.size() - 1).simplified().split(' ');
    QByteArray value = words.value(words.size() - 1);
    if (!value.endsWith('k'))
        return 0;
    value.chop(1);
    return value.toDouble() * 1000.0 / 1048576.0;
}

}

TransferFigures runTransferBench(const QString &folder, qint64 fileMb, int rateSeconds, qint64 rate)
{
    TransferFigures figures;
    // A private home and settings store: nothing reaches the user's own.
    const QString home = folder + QStringLiteral("/home");
    QDir().mkpath(home);
    // Set before the service and the settings are first used. Child processes inherit these too,
    // so curl does not pick up the user's own .curlrc.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    Platform::setConfigRoot(folder + QStringLiteral("/config"));

    LocalService service;
    if (!service.start() || !service.createAccount(kUser, kPassword)) {
        std::fprintf(stderr, "local service: %s\n", qPrintable(service.errorString()));
        return figures;
    }
    // The port and base address are taken from the service after its start. The identity must be
    // set before curlFetch, which reads its user agent.
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);

    const QString scratch = folder + QStringLiteral("/scratch");
    QDir().mkpath(scratch);
    const QString md5 = seedLargeFile(service, QStringLiteral("big.bin"), fileMb, scratch);
    if (md5.isEmpty()) {
        std::fprintf(stderr, "could not seed the large file\n");
        return figures;
    }
    const qint64 size = fileMb << 20;
    figures.bytes = size;
    const PDLq file = remoteFile(QStringLiteral("big.bin"), md5, size);
    const QString url = service.baseUrl() + QStringLiteral("/bench/PC/Data/big.bin?mode=bin");

    // Ours and curl in turn, three times each; the medians count. Both write the whole file to
    // the same disk; curl also once more to /dev/null, the network's share alone. Each restored
    // file is flushed to the disk before the next run, so that no run pays for the writeback of
    // the one before.
    QList<double> ours;
    QList<double> oursCpu;
    QList<double> curl;
    QList<double> curlCpu;
    QList<double> curlNull;
    for (int round = 0; round < kRounds; ++round) {
        const QString restore = folder + QStringLiteral("/restore-%1").arg(round);
        // Clears what an earlier run in the same work folder may have left, so that each round
        // restores into an empty place.
        QDir(restore).removeRecursively();
        double transferOnly = 0;
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const double s = restoreThroughQueue(folder + QStringLiteral("/data-%1").arg(round), restore, file,
                                             &transferOnly, &figures.cpuByThread);
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        // Keeps the fastest round, unlike the medians below; 0 means not yet set.
        if (transferOnly > 0 && (figures.transferOnlySeconds == 0 || transferOnly < figures.transferOnlySeconds))
            figures.transferOnlySeconds = transferOnly;
        const QString restored = restore + QStringLiteral("/big.bin");
        if (s <= 0 || QFileInfo(restored).size() != size) {
            std::fprintf(stderr, "the restore did not complete\n");
            return figures;
        }
        // One full hash is enough to prove the content; later rounds compare only the size. It
        // comes after the processor reading, so its cost is not charged to the restore.
        if (round == 0 && fileMd5(restored) != md5) {
            std::fprintf(stderr, "the restored file has another MD5\n");
            return figures;
        }
        syncToDisk(restored);
        // The last restore stays for the existing-file check.
        if (round + 1 < kRounds)
            QDir(restore).removeRecursively();
        ours << s;
        oursCpu << cpu;

        const QString curlOut = scratch + QStringLiteral("/curl.bin");
        const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
        const double c = curlFetch(url, curlOut);
        curlCpu << cpuSeconds(RUSAGE_CHILDREN) - childBefore;
        syncToDisk(curlOut);
        QFile::remove(curlOut);
        if (c <= 0) {
            std::fprintf(stderr, "curl failed\n");
            return figures;
        }
        curl << c;
        // Runs after the processor reading for curl, so this fetch is not counted there. Its
        // failure does not end the benchmark; the figure is then 0 or comes from the other rounds.
        curlNull << curlFetch(url, QStringLiteral("/dev/null"));
        std::printf("round %d: ours %.2f s (%.2f s of processor), curl %.2f s (%.2f s), curl to /dev/null %.2f s\n",
                    round + 1, s, cpu, c, curlCpu.last(), curlNull.last());
        std::fflush(stdout);
    }
    // Read before the MD5 check and the limited download, so that neither can raise it.
    figures.peakMb = peakRssKb() / 1024.0;
    const double gib = size / 1073741824.0;
    figures.oursMBps = size / 1048576.0 / median(ours);
    figures.curlMBps = size / 1048576.0 / median(curl);
    figures.curlNullMBps = median(curlNull) > 0 ? size / 1048576.0 / median(curlNull) : 0;
    figures.oursCpuPerGib = median(oursCpu) / gib;
    // The map holds the sum of the rounds: 4.5 s over three rounds of 1 GiB become 1.5 s per GiB.
    for (double &seconds : figures.cpuByThread)
        seconds /= kRounds * gib;
    figures.curlCpuPerGib = median(curlCpu) / gib;
    const QString lastRestore = folder + QStringLiteral("/restore-%1/big.bin").arg(kRounds - 1);

    figures.md5MBps = existingFileMd5(lastRestore, md5, size);
    figures.opensslMd5MBps = opensslMd5();

    figures.rateTarget = double(rate);
    // A folder of its own, apart from the restores, so that the limited download does not meet the
    // finished copy.
    figures.rateMeasured = heldRate(folder + QStringLiteral("/limited"), file, rate, rateSeconds);
    // The deviation counts the same in both directions: 990000 against a target of 1000000 is 1 %.
    figures.rateErrorPct = rate > 0 ? qAbs(figures.rateMeasured - rate) * 100.0 / rate : 0;
    QDir(folder + QStringLiteral("/restore-%1").arg(kRounds - 1)).removeRecursively();
    // Set only here, so a return from any earlier failure does not mark the figures as good.
    figures.ok = true;
    return figures;
}

}
