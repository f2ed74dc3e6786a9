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
//   3. new 4 KB files (as many) put on the service by curl, as another device would, their
//      notifications carried by the device to its disk through the download events and the
//      real download engine: files per second from the last upload until every file is in
//      place with its content; beside it two curl processes fetching the same files;
//   4. deletes and moves (deletesmoves.cpp): every file of the burst deleted by another
//      device and trashed by this one, and 1,000 folders made here renamed by another
//      device; events per second beside gio trash of as many files and curl's own pace;
//   5. as many files changed in the device's folder and as many new ones put on the service
//      by curl while the device is paused, carried by the one confirmation its resume starts:
//      changes per second, beside curl putting and fetching the same files;
//   6. the questions the controller asks per local notification (does the running event
//      cover it, does a move event, is it the echo of a remote delete) with 1,000 events
//      waiting and the running upload event holding every file: microseconds each, over
//      10,000 notifications;
//   7. the listing of an initial download of 100,000 files (every tenth listed twice) taken
//      into its download event on a real sync folder: items per second, heap per item held;
//   8. a synchronised folder of 100,000 files gathered and compared by the full confirmation
//      (ms, heap per file) and checked by the quick one: files per second beside find -printf
//      reading the same tree, heap held per tracked file.
//
// Usage: pelto_bench_syncevents [files] [work folder], or pelto_bench_syncevents gather [files] for step 8
// alone
// The last line: summary: changes_per_s=... curl_ratio=... confirm_files_per_s=... find_ratio=... kb_per_file=...
//   gather_ms=... gather_kb_per_file=... burst_changes_per_s=... events_per_s=... burst_curl_ratio=...
//   upload_kb_per_file=... cover_us=... delete_events_per_s=... gio_trash_per_s=... curl_delete_per_s=...
//   rename_events_per_s=... curl_rename_per_s=... remote_changes_per_s=... remote_curl_ratio=...
//   initial_items_per_s=... initial_kb_per_item=...
// (changes_per_s, curl_ratio and kb_per_file are the confirmations'; the burst of step 1 and
// the upload event of step 2 have their own keys.)
#include "benchsupport.h"
#include "deletesmoves.h"

#include "servicedevice.h"

#include "pfilesystemwatcher.h"
#include "plocalmoveevent.h"
#include "eventfixture.h"
#include "pdownloader.h"
#include "pdownloadqueue.h"
#include "pdownloadevent.h"
#include "puploadevent.h"
#include "recordingevents.h"
#include "confirmfixture.h"
#include "testfiles.h"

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
constexpr int kListedFiles = 100000;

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

// Runs one curl process per config side by side; the requests answered 200 (each config's
// transfers write their status line) and the time they took, or -1 when a config could not
// be written.
int runCurls(const QStringList &configs, const QString &workDir, const QString &name, qint64 *ms)
{
    QList<QProcess *> curls;
    QElapsedTimer clock;
    clock.start();
    for (int s = 0; s < configs.size(); ++s) {
        const QString configPath = workDir + QStringLiteral("/%1%2.conf").arg(name).arg(s);
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly) || config.write(configs.at(s).toUtf8()) < 0)
            return -1;
        config.close();
        auto *curl = new QProcess;
        curl->start(QStringLiteral("curl"), {QStringLiteral("-K"), configPath});
        curls.append(curl);
    }
    int answered = 0;
    for (QProcess *curl : qAsConst(curls)) {
        curl->waitForFinished(int(kStepLimitMs));
        answered += QString::fromLatin1(curl->readAllStandardOutput()).split(QLatin1Char('\n')).count(QStringLiteral("200"));
        delete curl;
    }
    *ms = clock.elapsed();
    return answered;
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
    qint64 ms = 0;
    const int accepted = runCurls(configs, workDir, QStringLiteral("curl"), &ms);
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

// The download engine as the program runs it: the queue on a thread of its own, the
// downloader on another, its stores in `dataFolder`. The download events find the queue as
// the process's instance. False when its stores could not be made.
bool startDownloadEngine(const QString &dataFolder)
{
    // Its stores lie in the data folder's db/, as the program's do.
    QDir().mkpath(dataFolder + QStringLiteral("/db"));
    auto *engineThread = new QThread;
    auto *downloaderThread = new QThread;
    engineThread->start();
    downloaderThread->start();
    auto *queue = new PDownload::PDownloadQueue;
    auto *downloader = new PDownload::PDownloader;
    queue->moveToThread(engineThread);
    downloader->moveToThread(downloaderThread);
    qRegisterMetaType<Pelto::InitError *>("Pelto::InitError*");
    Pelto::InitError error;
    QEventLoop loop;
    QObject::connect(queue, &PDownload::PDownloadQueue::init_complete, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QMetaObject::invokeMethod(queue, "initializeDownloadQueue", Qt::QueuedConnection, Q_ARG(Pelto::InitError *, &error),
                              Q_ARG(QString, dataFolder));
    loop.exec();
    if (error.failed) {
        std::printf("FAILED: the download queue: %s\n", qPrintable(error.message));
        return false;
    }
    QMetaObject::invokeMethod(downloader, "init", Qt::QueuedConnection, Q_ARG(QString, servicetest::kUser),
                              Q_ARG(QString, servicetest::kPassword), Q_ARG(qint64, 0), Q_ARG(bool, false), Q_ARG(int, 4));
    using namespace PDownload;
    QObject::connect(queue, &PDownloadQueue::stopDownloading, downloader, &PDownloader::stopDownload);
    QObject::connect(queue, &PDownloadQueue::startDownload, downloader, &PDownloader::startDownload);
    QObject::connect(downloader, &PDownloader::addCompletedDownload, queue, &PDownloadQueue::completeDownload);
    QObject::connect(downloader, &PDownloader::addErrorDownload, queue, &PDownloadQueue::completeDownloadWithError);
    QObject::connect(queue, &PDownloadQueue::stopDownloadingError, downloader, &PDownloader::stopDownloadingError);
    return true;
}

// Files per second of curl fetching `urls` in kCurlStreams processes side by side, each over
// one kept-alive connection.
double curlFetchesPerSecond(const QStringList &urls, const QString &workDir)
{
    const QString common = QStringLiteral("cacert = \"%1\"\nuser = \"%2:%3\"\nsilent\nshow-error\noutput = \"/dev/null\"\n"
                                          "write-out = \"%{http_code}\\n\"\n")
                               .arg(LocalService::caCertificatePath(), servicetest::kUser, servicetest::kPassword);
    QStringList configs;
    for (int s = 0; s < kCurlStreams; ++s)
        configs.append(QString());
    for (int i = 0; i < urls.size(); ++i) {
        QString &config = configs[i % kCurlStreams];
        config += (config.isEmpty() ? QString() : QStringLiteral("next\n")) + common
            + QStringLiteral("url = \"%1\"\n").arg(urls.at(i));
    }
    qint64 ms = 0;
    const int fetched = runCurls(configs, workDir, QStringLiteral("fetch"), &ms);
    if (fetched != urls.size()) {
        bench::fail(QStringLiteral("curl: %1 of %2 fetches answered").arg(fetched).arg(urls.size()));
        return 0;
    }
    return urls.size() / qMax(0.001, ms / 1000.0);
}

struct RemoteFigures
{
    double changesPerSecond = 0;
    double curlRatio = 0;
};

// `files` new 4 KB files put on the service by another client (curl, as the uploads of
// another device), their notifications carried by the device to its disk through the
// download events and the download engine: files per second from the last upload to the
// last file in place; beside it curl fetching the same files in one run.
RemoteFigures remoteChanges(LocalService &service, servicetest::Device &device, const QString &work, int files)
{
    RemoteFigures figures;
    const QString sourceFolder = work + QStringLiteral("/remote source");
    QDir().mkpath(sourceFolder);
    QStringList sources;
    QHash<QString, QString> expected; // local path -> md5
    const QString root = device.f.root();
    for (int i = 0; i < files; ++i) {
        const QByteArray bytes = contentOf(i, 3);
        const QString source = sourceFolder + QStringLiteral("/c%1.txt").arg(i);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            bench::fail(QStringLiteral("remote: cannot write the sources"));
            return figures;
        }
        sources.append(source);
        expected.insert(root + QStringLiteral("/remote/c%1.txt").arg(i),
                        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
    const QString folderUrl = service.baseUrl() + QStringLiteral("/anna/Pelto/Sync/remote");
    const double putRate = curlFilesPerSecond(folderUrl, sources, work);
    std::printf("remote: %d files put on the service by curl (%.0f files/s)\n", files, putRate);
    QElapsedTimer clock;
    clock.start();
    int inPlace = 0;
    QElapsedTimer lastScan;
    const auto allInPlace = [&] {
        // Sizes while they come, at most every 200 ms; the content once at the end.
        if (inPlace == files || (lastScan.isValid() && lastScan.elapsed() < 200))
            return inPlace == files;
        lastScan.start();
        inPlace = 0;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            inPlace += QFileInfo(it.key()).size() == kFileBytes ? 1 : 0;
        return inPlace == files;
    };
    if (!bench::runUntil(allInPlace, kStepLimitMs)) {
        bench::fail(QStringLiteral("remote: %1 of %2 files reached the disk").arg(inPlace).arg(files));
        return figures;
    }
    const qint64 ms = clock.elapsed();
    int right = 0;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        right += eventtest::md5Of(it.key()) == it.value().toLatin1() ? 1 : 0;
    if (right != files)
        bench::fail(QStringLiteral("remote: %1 of %2 files hold the content put on the service").arg(right).arg(files));
    figures.changesPerSecond = files / qMax(0.001, ms / 1000.0);
    device.waitSettled(int(kStepLimitMs));
    QStringList urls;
    for (int i = 0; i < files; ++i)
        urls.append(folderUrl + QStringLiteral("/c%1.txt").arg(i));
    const double curlRate = curlFetchesPerSecond(urls, work);
    figures.curlRatio = curlRate > 0 ? figures.changesPerSecond / curlRate : 0;
    std::printf("remote: %d files on the device's disk after %lld ms (%.0f files/s); curl fetches %.0f files/s (%d "
                "processes)\n",
                files, ms, figures.changesPerSecond, curlRate, kCurlStreams);
    return figures;
}

struct InitialFigures
{
    double itemsPerSecond = 0;
    double kbPerItem = 0;
};

// A listing of `count` files in 100 folders (every tenth listed twice, as a listing that
// streams a file again) taken into the download event of an initial download on a real sync
// folder and database: items per second, and the heap at its peak per item held.
InitialFigures initialDownloadItems(int count)
{
    InitialFigures figures;
    eventtest::Fixture f;
    if (!f.setUp()) {
        bench::fail(QStringLiteral("initial download: no sync folder"));
        return figures;
    }
    QList<PDLq> listed;
    listed.reserve(count + count / 10);
    for (int i = 0; i < count; ++i) {
        const QString remote = eventtest::kRemoteRoot + QStringLiteral("/initial/d%1/f%2.txt").arg(i % 100).arg(i);
        listed.append(eventtest::listedFile(eventtest::kRemoteRoot, f.root(), remote, QStringLiteral("COMPLETED")));
        if (i % 10 == 0)
            listed.append(listed.last());
    }
    const qint64 heapBefore = heapInUse();
    auto *download = new PSync::PDownloadEvent();
    QElapsedTimer clock;
    clock.start();
    for (const PDLq &item : qAsConst(listed))
        download->addListedItem(item);
    const qint64 ms = clock.elapsed();
    const qint64 heapHeld = heapInUse() - heapBefore;
    figures.itemsPerSecond = listed.size() / qMax(0.001, ms / 1000.0);
    figures.kbPerItem = heapHeld / 1024.0 / qMax(1, download->itemCount());
    std::printf("initial download: %d listed (%d unique) taken in %lld ms (%.0f items/s), %.3f kB held per item\n",
                int(listed.size()), download->itemCount(), ms, figures.itemsPerSecond, figures.kbPerItem);
    if (download->itemCount() != count)
        bench::fail(QStringLiteral("initial download: %1 items of %2").arg(download->itemCount()).arg(count));
    delete download;
    return figures;
}

struct PausedFigures
{
    double changesPerSecond = 0;
    double curlRatio = 0;
};

// `files` files changed in the device's folder and as many new files put on the service by
// curl while the device is paused; its resume starts one confirmation, which carries both:
// changes per second from the resume until the service holds every local change and the
// disk every remote file; beside it curl moving the same files (the puts, then the fetches).
PausedFigures pausedChanges(LocalService &service, servicetest::Device &device, const QString &work, int files)
{
    PausedFigures figures;
    const QString root = device.f.root();
    QSet<QString> expected;
    g_round = 5;
    for (int i = 0; i < files; ++i) {
        const QString relative = QStringLiteral("confirm/local/f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        const QByteArray bytes = contentOf(i, 5);
        if (!writeTestFile(root + QLatin1Char('/') + relative, bytes)) {
            bench::fail(QStringLiteral("paused: cannot write the files"));
            return figures;
        }
        expected.insert(relative + QLatin1Char(' ')
                        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
    if (!bench::runUntil([&] { return holdsAll(service, expected); }, kStepLimitMs) || !device.waitSettled(int(kStepLimitMs))) {
        bench::fail(QStringLiteral("paused: the files did not reach the service first"));
        return figures;
    }
    device.controller()->ApplicationPaused();
    expected.clear();
    g_round = 6;
    for (int i = 0; i < files; ++i) {
        const QString relative = QStringLiteral("confirm/local/f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        const QByteArray bytes = contentOf(i, 6) + "changed while paused";
        if (!writeTestFile(root + QLatin1Char('/') + relative, bytes)) {
            bench::fail(QStringLiteral("paused: cannot change the files"));
            return figures;
        }
        expected.insert(relative + QLatin1Char(' ')
                        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
    const QString sourceFolder = work + QStringLiteral("/paused source");
    QDir().mkpath(sourceFolder);
    QStringList sources;
    QStringList urls;
    const QString folderUrl = service.baseUrl() + QStringLiteral("/anna/Pelto/Sync/confirm/remote");
    for (int i = 0; i < files; ++i) {
        const QString source = sourceFolder + QStringLiteral("/c%1.txt").arg(i);
        if (!writeTestFile(source, contentOf(i, 7))) {
            bench::fail(QStringLiteral("paused: cannot write the sources"));
            return figures;
        }
        sources.append(source);
        urls.append(folderUrl + QStringLiteral("/c%1.txt").arg(i));
    }
    QElapsedTimer curlClock;
    curlClock.start();
    const double putRate = curlFilesPerSecond(folderUrl, sources, work);
    const qint64 putMs = curlClock.elapsed();
    const auto remoteInPlace = [&] {
        for (int i = 0; i < files; ++i) {
            if (QFileInfo(root + QStringLiteral("/confirm/remote/c%1.txt").arg(i)).size() != kFileBytes)
                return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    device.controller()->ApplicationResumed();
    QElapsedTimer lastDisk;
    bool diskDone = false;
    if (!bench::runUntil(
            [&] {
                if (!diskDone && (!lastDisk.isValid() || lastDisk.elapsed() > 500)) {
                    lastDisk.start();
                    diskDone = remoteInPlace();
                }
                return diskDone && holdsAll(service, expected);
            },
            kStepLimitMs)) {
        bench::fail(QStringLiteral("paused: the confirmation did not carry every change"));
        return figures;
    }
    const qint64 ms = clock.elapsed();
    figures.changesPerSecond = 2.0 * files / qMax(0.001, ms / 1000.0);
    device.waitSettled(int(kStepLimitMs));
    curlClock.restart();
    const double fetchRate = curlFetchesPerSecond(urls, work);
    const qint64 fetchMs = curlClock.elapsed();
    const double curlRate = 2.0 * files / qMax(0.001, (putMs + fetchMs) / 1000.0);
    figures.curlRatio = curlRate > 0 ? figures.changesPerSecond / curlRate : 0;
    std::printf("paused: %d local and %d remote changes carried by the confirmation in %lld ms (%.0f changes/s); "
                "curl puts %.0f and fetches %.0f files/s (%.0f changes/s)\n",
                files, files, ms, figures.changesPerSecond, putRate, fetchRate, curlRate);
    return figures;
}

struct GatherFigures
{
    double gatherMs = 0;
    double gatherKbPerFile = 0;
    double localFilesPerSecond = 0;
    double findRatio = 0;
    double kbPerFile = 0;
};

// A synchronised folder of `count` files in 100 folders (rows, cached folders and a listing
// that agrees): the full confirmation's gathering and comparison (stopped before any
// sub-event; nothing differs) in ms and heap at its end per file; the quick confirmation in
// files per second beside `find -printf` reading the same tree, and the heap it holds per
// tracked file once it compared.
GatherFigures gatherFolder(int count)
{
    GatherFigures figures;
    eventtest::Fixture f;
    if (!f.setUp()) {
        bench::fail(QStringLiteral("gathering: no sync folder"));
        return figures;
    }
    eventtest::ScriptedRequests::Listing listing;
    for (int d = 0; d < 100; ++d) {
        const QString folder = QStringLiteral("gather/d%1").arg(d);
        QDir().mkpath(f.path(folder));
        f.cache()->getOrCreateFolderId(f.path(folder));
        listing.folders.append(f.remote(folder));
    }
    listing.folders.append(f.remote(QStringLiteral("gather")));
    f.cache()->saveAll();
    QSqlDatabase sql = f.db.database();
    sql.transaction();
    for (int i = 0; i < count; ++i) {
        const QString relative = QStringLiteral("gather/d%1/f%2.txt").arg(i % 100).arg(i);
        const QByteArray bytes = QByteArray::number(i);
        if (!f.write(relative, bytes) || !f.addUpdatedRow(relative)) {
            bench::fail(QStringLiteral("gathering: cannot make file %1").arg(i));
            return figures;
        }
        listing.items.append(eventtest::listedFile(eventtest::kRemoteRoot, f.root(), f.remote(relative),
                                                   QStringLiteral("COMPLETED"), bytes));
    }
    sql.commit();
    f.requests->list(eventtest::kRemoteRoot, listing);
    listing = eventtest::ScriptedRequests::Listing();

    {
        const qint64 heapBefore = heapInUse();
        PSync::PConfirmStateEvent confirm{QUuid()};
        QElapsedTimer clock;
        clock.start();
        if (!confirmtest::runConfirm(confirm, true, int(kStepLimitMs)) || !confirm.succeeded())
            bench::fail(QStringLiteral("gathering: the confirmation found differences"));
        figures.gatherMs = clock.elapsed();
        figures.gatherKbPerFile = (heapInUse() - heapBefore) / 1024.0 / count;
        std::printf("gathering: %d files listed, read and scanned by the confirmation in %.0f ms, %.3f kB held per file\n",
                    confirm.filesystemFiles().size(), figures.gatherMs, figures.gatherKbPerFile);
    }

    const qint64 heapBefore = heapInUse();
    auto *local = new PSync::PConfirmLocalStateEvent(QUuid());
    QSignalSpy done(local, &PSync::PAbstractEvent::eventCompleted);
    QElapsedTimer clock;
    clock.start();
    local->start();
    if (!done.wait(int(kStepLimitMs)) || !local->succeeded())
        bench::fail(QStringLiteral("gathering: the quick confirmation failed"));
    const qint64 ms = clock.elapsed();
    figures.kbPerFile = (heapInUse() - heapBefore) / 1024.0 / qMax(1, local->fileCount());
    figures.localFilesPerSecond = local->fileCount() / qMax(0.001, ms / 1000.0);
    delete local;

    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    clock.restart();
    find.start(QStringLiteral("find"), {f.root(), QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
    find.waitForFinished(int(kStepLimitMs));
    const qint64 findMs = clock.elapsed();
    const double findRate = count / qMax(0.001, findMs / 1000.0);
    figures.findRatio = findRate > 0 ? figures.localFilesPerSecond / findRate : 0;
    std::printf("quick confirmation: %d files in %lld ms (%.0f files/s), %.3f kB held per file; find -printf %lld ms "
                "(%.0f files/s)\n",
                count, ms, figures.localFilesPerSecond, figures.kbPerFile, findMs, findRate);
    return figures;
}

}

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Platform::useQtDispatcherOnWorkerThreads(); // as the program runs
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("gather")) {
        // The confirmations' gathering alone (step 8), without the service.
        if (!servicetest::setUpProcess())
            return 1;
        plog::setLevel(plog::Level::Info);
        const GatherFigures gathered = gatherFolder(args.size() > 2 && args.at(2).toInt() > 0 ? args.at(2).toInt() : kListedFiles);
        std::printf("summary: confirm_files_per_s=%.0f find_ratio=%.2f kb_per_file=%.3f gather_ms=%.0f gather_kb_per_file=%.3f\n",
                    gathered.localFilesPerSecond, gathered.findRatio, gathered.kbPerFile, gathered.gatherMs,
                    gathered.gatherKbPerFile);
        return bench::failures().isEmpty() ? 0 : 1;
    }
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
    if (!startDownloadEngine(work + QStringLiteral("/download engine")))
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

    // 3. Files put on the service by another client, carried to the device's disk.
    const RemoteFigures remote = remoteChanges(*service, *device, work, files);

    // 4. Deletes and moves.
    QStringList relatives;
    for (int i = 0; i < files; ++i)
        relatives.append(relativeOf(i));
    const deletesmoves::Figures deletesAndMoves = deletesmoves::run(*service, *device, relatives, 1000, work);

    // 5. Changes on both sides while paused, carried by one confirmation.
    const PausedFigures paused = pausedChanges(*service, *device, work, files);

    // 6. The cover questions.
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

    // 7. The items of an initial download's listing taken into its download event.
    const InitialFigures initial = initialDownloadItems(kListedFiles);

    // 8. A folder of 100,000 files gathered by the full and checked by the quick confirmation.
    const GatherFigures gathered = gatherFolder(kListedFiles);

    std::printf("summary: changes_per_s=%.0f curl_ratio=%.2f confirm_files_per_s=%.0f find_ratio=%.2f kb_per_file=%.3f "
                "gather_ms=%.0f gather_kb_per_file=%.3f burst_changes_per_s=%.0f events_per_s=%.0f burst_curl_ratio=%.2f "
                "upload_kb_per_file=%.3f cover_us=%.2f %s remote_changes_per_s=%.0f remote_curl_ratio=%.2f "
                "initial_items_per_s=%.0f initial_kb_per_item=%.3f\n",
                paused.changesPerSecond, paused.curlRatio, gathered.localFilesPerSecond, gathered.findRatio,
                gathered.kbPerFile, gathered.gatherMs, gathered.gatherKbPerFile, changesPerSecond, eventsPerSecond,
                curlRatio, kbPerFile, coverUs, qPrintable(deletesmoves::summaryKeys(deletesAndMoves)),
                remote.changesPerSecond, remote.curlRatio, initial.itemsPerSecond, initial.kbPerItem);
    return bench::failures().isEmpty() ? 0 : 1;
}
