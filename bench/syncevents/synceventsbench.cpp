// Sync events benchmark (a program, not a test):
//
//   1. a burst of new 4 KB files in the sync folder (10,000 by default), then each of them
//      changed once, carried by one device with its real parts (the sync controller, the
//      folder watcher, the upload events and the uploader, tests/sync/events/servicedevice.h)
//      to the local service over TLS: changes per second until the service holds every
//      final content, and local notices per second taken into sync events; beside it two curl
//      processes sending the same files (hash post, then upload, as the uploader does) in one
//      run, as files per second;
//   2. the memory an upload event keeps per file it tracks (heap bytes, from the allocator's
//      own count, of an event holding every file of the burst);
//   3. deletes and moves (deletesmoves.cpp): every file of the burst deleted by another
//      device and trashed by this one, and 1,000 folders made here renamed by another
//      device; events per second beside gio trash of as many files and curl's own pace;
//   4. the questions the controller asks per local notification (does the running event
//      cover it, does a move event, is it the echo of a remote delete) with 1,000 events
//      waiting and the running upload event holding every file: microseconds each, over
//      10,000 notifications.
//
// Usage: pelto_bench_syncevents [files] [work folder]
// The last line: summary: changes_per_s=... events_per_s=... curl_ratio=... kb_per_file=... cover_us=...
// delete_events_per_s=... gio_trash_per_s=... curl_delete_per_s=... rename_events_per_s=... curl_rename_per_s=...
#include "benchsupport.h"
#include "deletesmoves.h"

#include "servicedevice.h"

#include "pfilesystemwatcher.h"
#include "plocalmoveevent.h"
#include "puploadevent.h"
#include "recordingevents.h"

#include "syncfolderfiles.h"
#include "threads/workerdispatch.h"

#include "log/plog.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <malloc.h>

#include <cstdio>

namespace {

constexpr qint64 kStepLimitMs = 1800000;
constexpr int kFileBytes = 4096;
constexpr int kFolders = 10;
constexpr int kWaitingEvents = 1000;
constexpr int kNotifications = 10000;
constexpr int kCurlStreams = 2;

QByteArray contentOf(int index, int round)
{
    QByteArray bytes(kFileBytes, Qt::Uninitialized);
    const QByteArray seed = QByteArray::number(index) + '-' + QByteArray::number(round) + ' ';
    for (int i = 0; i < kFileBytes; ++i)
        bytes[i] = seed.at(i % seed.size());
    return bytes;
}

QString relativeOf(int index)
{
    return QStringLiteral("bench/d%1/f%2.txt").arg(index % kFolders).arg(index, 5, 10, QLatin1Char('0'));
}

// The round of content last written.
int g_round = 0;

// Writes round `round` of every file; false at the first that failed.
bool writeRound(const QString &root, int files, int round, QSet<QString> &expected)
{
    g_round = round;
    expected.clear();
    for (int i = 0; i < files; ++i) {
        const QByteArray bytes = contentOf(i, round);
        QFile file(root + QLatin1Char('/') + relativeOf(i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
        expected.insert(relativeOf(i) + QLatin1Char(' ')
                        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
    return true;
}

// Whether the service holds every expected line; its store is read at most every 500 ms, so
// that the reading takes no time the device needs.
bool holdsAll(const LocalService &service, const QSet<QString> &expected)
{
    static QElapsedTimer lastRead;
    static bool holds = false;
    static int readInRound = -1;
    if (readInRound == g_round && lastRead.elapsed() < 500)
        return holds;
    readInRound = g_round;
    lastRead.start();
    int held = 0;
    for (const QString &line : serviceSyncFiles(service, servicetest::kUser))
        held += expected.contains(line) ? 1 : 0;
    holds = held == expected.size();
    return holds;
}

// Files per second of curl sending `paths` below `folderUrl` in kCurlStreams processes side
// by side, each over one kept-alive connection: the hash post, then the multipart upload.
double curlFilesPerSecond(const QString &folderUrl, const QStringList &paths, const QString &workDir)
{
    const QString common = QStringLiteral("cacert = \"%1\"\nuser = \"%2:%3\"\nsilent\nshow-error\noutput = \"/dev/null\"\n")
                               .arg(LocalService::caCertificatePath(), servicetest::kUser, servicetest::kPassword);
    QStringList configs;
    for (int s = 0; s < kCurlStreams; ++s)
        configs.append(QString());
    for (int i = 0; i < paths.size(); ++i) {
        QFile file(paths.at(i));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray content = file.readAll();
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
        const QString url = folderUrl + QStringLiteral("/c%1.txt").arg(i);
        const QString sizes = QStringLiteral("header = \"PMd5: %1\"\nheader = \"PSize: %2\"\n").arg(md5).arg(content.size());
        QStringList steps;
        steps << common + sizes + QStringLiteral("url = \"%1?cphash=%2\"\nrequest = \"POST\"\n").arg(url, md5);
        steps << common + sizes + QStringLiteral("url = \"%1\"\nform = \"md5=%2\"\nform = \"file=@%3;type=application/octet-stream\"\n")
                                      .arg(url, md5, paths.at(i))
                     + QStringLiteral("write-out = \"%{http_code}\\n\"\n");
        QString &config = configs[i % kCurlStreams];
        config += (config.isEmpty() ? QString() : QStringLiteral("next\n")) + steps.join(QStringLiteral("next\n"));
    }
    QList<QProcess *> curls;
    QElapsedTimer clock;
    clock.start();
    for (int s = 0; s < kCurlStreams; ++s) {
        const QString configPath = workDir + QStringLiteral("/curl%1.conf").arg(s);
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly) || config.write(configs.at(s).toUtf8()) < 0)
            return 0;
        config.close();
        auto *curl = new QProcess;
        curl->start(QStringLiteral("curl"), {QStringLiteral("-K"), configPath});
        curls.append(curl);
    }
    int accepted = 0;
    for (QProcess *curl : qAsConst(curls)) {
        curl->waitForFinished(int(kStepLimitMs));
        accepted += QString::fromLatin1(curl->readAllStandardOutput()).split(QLatin1Char('\n')).count(QStringLiteral("200"));
        delete curl;
    }
    const qint64 ms = clock.elapsed();
    if (accepted != paths.size()) {
        bench::fail(QStringLiteral("curl: %1 of %2 uploads accepted").arg(accepted).arg(paths.size()));
        return 0;
    }
    return paths.size() / qMax(0.001, ms / 1000.0);
}

// Heap bytes in use, by the allocator's own count.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

}

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Platform::useQtDispatcherOnWorkerThreads(); // as the program runs
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 && args.at(1).toInt() > 0 ? args.at(1).toInt() : 10000;
    std::unique_ptr<QTemporaryDir> temp;
    const QString work = bench::workFolder(args, 2, temp);
    // The service's and the device's folders lie in this run's own folder.
    qputenv("PELTO_TEST_TMP", QFile::encodeName(work));
    if (!servicetest::setUpProcess())
        return 1;
    plog::setLevel(plog::Level::Info);

    std::unique_ptr<LocalService> service;
    if (!ServiceFixture::startWithAccount(service, servicetest::kUser, servicetest::kPassword))
        return 1;
    auto device = std::make_unique<servicetest::Device>(*service);
    device->keepLog = false;
    if (!device->setUp()) {
        std::printf("FAILED: the device did not start\n");
        return 1;
    }
    const QString root = device->f.root();
    for (int d = 0; d < kFolders; ++d)
        QDir().mkpath(root + QStringLiteral("/bench/d%1").arg(d));
    // The new folders' own notices pass before the burst.
    device->waitSettled();

    // 1. The burst, then each file changed once. The folder watcher's notices are counted as
    // the controller takes them (the count's slot runs right after the controller's).
    int notices = 0;
    qint64 lastNoticeMs = 0;
    QElapsedTimer clock;
    auto *watcher = qobject_cast<PFSEvents::PFilesystemWatcher *>(device->controller()->folderWatcher());
    if (!watcher) {
        std::printf("FAILED: no folder watcher\n");
        return 1;
    }
    QObject::connect(watcher, &PFSEvents::PFilesystemWatcher::new_event, device->queue(), [&](const PFSEvents::PFilesystemEvent &) {
        ++notices;
        lastNoticeMs = clock.elapsed();
    });
    QSet<QString> expected;
    const double rssBefore = bench::residentKb();
    clock.start();
    const int eventsBefore = device->finished.size();
    if (!writeRound(root, files, 1, expected))
        return 1;
    const qint64 written = clock.elapsed();
    double peakRssDuring = 0;
    if (!bench::runUntil(
            [&] {
                peakRssDuring = qMax(peakRssDuring, bench::residentKb());
                return holdsAll(*service, expected);
            },
            kStepLimitMs))
        bench::fail(QStringLiteral("the new files did not all reach the service"));
    const qint64 firstDone = clock.elapsed();
    const qint64 firstNoticesMs = lastNoticeMs;
    std::printf("new files: %d written in %lld ms, on the service after %lld ms (%.0f files/s)\n", files, written,
                firstDone, files / qMax(0.001, firstDone / 1000.0));
    if (!device->waitSettled(int(kStepLimitMs)))
        bench::fail(QStringLiteral("the device did not settle after the new files"));
    const qint64 secondStart = clock.elapsed();
    if (!writeRound(root, files, 2, expected))
        return 1;
    if (!bench::runUntil([&] { return holdsAll(*service, expected); }, kStepLimitMs))
        bench::fail(QStringLiteral("the changed files did not all reach the service"));
    const qint64 secondDone = clock.elapsed() - secondStart;
    const qint64 secondNoticesMs = lastNoticeMs - secondStart;
    std::printf("changed files: %d on the service after %lld ms (%.0f files/s)\n", files, secondDone,
                files / qMax(0.001, secondDone / 1000.0));
    device->waitSettled(int(kStepLimitMs));
    const qint64 total = firstDone + secondDone;
    const int events = device->finished.size() - eventsBefore;
    const double changesPerSecond = 2.0 * files / qMax(0.001, total / 1000.0);
    // Notices taken into sync events (a new one, or a file merged into the running upload)
    // per second, from each round's first write to its last notice taken.
    const double eventsPerSecond = notices / qMax(0.001, (firstNoticesMs + secondNoticesMs) / 1000.0);
    std::printf("local notices: %d taken into sync events (%.0f/s; %d events through the queue); resident memory "
                "%.0f kB before, %.0f kB at most during the burst\n",
                notices, eventsPerSecond, events, rssBefore, peakRssDuring);

    QStringList paths;
    for (int i = 0; i < files; ++i)
        paths.append(root + QLatin1Char('/') + relativeOf(i));
    const double curlRate =
        curlFilesPerSecond(service->baseUrl() + QStringLiteral("/anna/Pelto/Sync/curl"), paths, work);
    const double ourRate = files / qMax(0.001, firstDone / 1000.0);
    std::printf("curl: %.0f files/s (%d processes); ours %.0f files/s for the new files\n", curlRate, kCurlStreams,
                ourRate);
    const double curlRatio = curlRate > 0 ? ourRate / curlRate : 0;

    // 2. Memory per tracked file.
    const qint64 heapBefore = heapInUse();
    auto *tracked = new PSync::PUploadEvent(false);
    for (const QString &path : qAsConst(paths))
        tracked->addFile(QFileInfo(path));
    const double kbPerFile = (heapInUse() - heapBefore) / 1024.0 / files;
    std::printf("upload event: %d files tracked, %.3f kB each\n", tracked->fileCount(), kbPerFile);
    delete tracked;

    // 3. Deletes and moves.
    QStringList relatives;
    for (int i = 0; i < files; ++i)
        relatives.append(relativeOf(i));
    const deletesmoves::Figures deletesAndMoves = deletesmoves::run(*service, *device, relatives, 1000, work);

    // 4. The cover questions.
    device.reset();
    PSync::PSyncEventQueue queue;
    auto *running = new eventtest::RecordingUploadEvent(false);
    for (const QString &path : qAsConst(paths))
        running->addFile(QFileInfo(path));
    queue.addEvent(running);
    for (int i = 0; i < kWaitingEvents; ++i)
        queue.addEvent(new PSync::PLocalMoveEvent(root + QStringLiteral("/moved/a%1").arg(i),
                                                  root + QStringLiteral("/moved/b%1").arg(i), false));
    QStringList notifications;
    for (int i = 0; i < kNotifications; ++i) {
        notifications.append(i % 2 ? paths.at(i % paths.size())
                                   : root + QStringLiteral("/elsewhere/n%1.txt").arg(i));
    }
    int covered = 0;
    QElapsedTimer coverClock;
    coverClock.start();
    for (const QString &path : qAsConst(notifications)) {
        covered += queue.runningEventCoversPath(path) ? 1 : 0;
        covered += queue.moveEventCoversPath(path) ? 1 : 0;
        covered += queue.isPathRemotelyDeleted(path) ? 1 : 0;
    }
    const double coverUs = coverClock.nsecsElapsed() / 1000.0 / kNotifications;
    std::printf("cover questions: %d notifications with %d events waiting, %d covered, %.2f us each\n",
                kNotifications, kWaitingEvents, covered, coverUs);

    std::printf("summary: changes_per_s=%.0f events_per_s=%.0f curl_ratio=%.2f kb_per_file=%.3f cover_us=%.2f %s\n",
                changesPerSecond, eventsPerSecond, curlRatio, kbPerFile, coverUs,
                qPrintable(deletesmoves::summaryKeys(deletesAndMoves)));
    return bench::failures().isEmpty() ? 0 : 1;
}
