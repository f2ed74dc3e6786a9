// Sync listing benchmark: the local service serves a listing of 100,000 files in 10,000
// folders; the sync request client lists it as the sync engine does, on a thread of its
// own, each record queued to a receiver on another thread as the reply streams in, and
// curl fetches the same bytes for comparison. The service limits how fast the listing
// comes, so the parser also reads the very bytes curl fetched from memory: its own speed.
//
//   pelto_bench_listing [files] [files per folder] [--save-listing FILE]
//   pelto_bench_listing --parser-only FILE [repeats]
//
// --save-listing keeps the fetched listing (body, then its headers in FILE.headers);
// --parser-only runs just the parser on such a file, without the service: a repeatable run
// for a profiler.
#include "pftplistparser.h"
#include "psyncpftp.h"
#include "psyncrequests.h"

#include "pdlq.h"
#include "plog.h"
#include "requestidentity.h"

#include "fakereply.h"
#include "indexbench.h"
#include "localservice.h"
#include "procstatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTextStream>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");

// Sends the entries in requests of at most 20,000, so the default 100,000 files take five. The
// first request that fails ends the seeding with false.
bool seed(LocalService &service, int files, int perFolder)
{
    const int batch = 20000;
    for (int start = 0; start < files; start += batch) {
        QJsonArray entries;
        for (int i = start; i < qMin(files, start + batch); ++i) {
            // With 10 files per folder, file 12345 becomes folder01234/file12345.bin with size
            // 13345. The md5 is just the file's number as 32 hex digits, different for each file
            // but not a digest of any content.
            entries.append(QJsonObject{{"device", "Pelto"},
                                       {"mountpoint", "Sync"},
                                       {"path", QStringLiteral("folder%1/file%2.bin").arg(i / perFolder, 5, 10, QLatin1Char('0')).arg(i)},
                                       {"size", 1000 + i},
                                       {"md5", QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'))}});
        }
        if (!service.addFiles(kUser, entries))
            return false;
    }
    return true;
}

}

// Result of one in-memory parse. The seconds cover feeding the bytes and finishing the reply, not
// the wait for completion afterwards.
struct MemoryRun
{
    qint64 records = 0;
    double seconds = 0;
    bool succeeded = false;
};

// The parser alone: the given bytes and headers, fed from memory in the network's pieces.
MemoryRun parseFromMemory(const QString &url, const QByteArray &listing, const QByteArray &headerText)
{
    auto *memory = new FakeReply(QUrl(url));
    memory->setStatus(200);
    // Each line is split at its first colon, so values may hold colons themselves. A status line
    // such as "HTTP/1.1 200 OK" has none and is skipped, and trimming removes the carriage return
    // left by the split. Empty header text sets nothing.
    for (const QByteArray &line : headerText.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            memory->setHeader(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    auto *memoryParser = new PSync::PftpListParser(
        memory, PSync::PSyncListRequest{QStringLiteral("/tmp/bench-sync"), QStringLiteral("/bench/Pelto/Sync"),
                                        QStringLiteral("q")});
    MemoryRun run;
    QObject::connect(memoryParser, &PSync::PftpListParser::addFile, [&](const PDLq &) { ++run.records; });
    QEventLoop memoryLoop;
    // Calling quit() on a loop that is not running has no effect, so this relies on completion
    // arriving once exec() below has started. The timer ends the wait after ten minutes otherwise.
    QObject::connect(memoryParser, &PSync::PftpListParser::completed, &memoryLoop, &QEventLoop::quit);
    QTimer::singleShot(600000, &memoryLoop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    memory->feed(listing, 16384);
    memory->finish();
    // At least one microsecond, so callers can divide by it.
    run.seconds = qMax(clock.nsecsElapsed(), qint64(1000)) / 1e9;
    memoryLoop.exec();
    // Read before the parser is deleted; a run that timed out is judged by the parser's state at
    // that moment.
    run.succeeded = memoryParser->succeeded();
    delete memoryParser;
    return run;
}

// A file that cannot be opened and an empty one both give an empty array, so callers cannot tell
// them apart.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns 1 when the listing is empty or unreadable and 2 when any run failed, though the
// remaining runs still go on. A missing headers file is accepted and leaves the reply without
// headers.
int parserOnly(const QString &path, int repeats)
{
    const QByteArray listing = readFile(path);
    const QByteArray headers = readFile(path + QStringLiteral(".headers"));
    if (listing.isEmpty()) {
        fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    QList<double> rates;
    bool ok = true;
    for (int i = 0; i < repeats; ++i) {
        const MemoryRun run = parseFromMemory(QStringLiteral("https://127.0.0.1/bench/Pelto/Sync?mode=list"), listing,
                                              headers);
        ok = ok && run.succeeded;
        rates.append(run.records / run.seconds);
        printf("from memory: %.3f s  %lld records (%.0f records/s), %s\n", run.seconds, run.records,
               run.records / run.seconds, run.succeeded ? "counts match" : "FAILED");
    }
    // The median rate: with 5 repeats the third, with 4 the higher of the middle two.
    std::sort(rates.begin(), rates.end());
    printf("summary: parser_only_records_per_s=%.0f\n", rates.value(rates.size() / 2));
    return ok ? 0 : 2;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    plog::setLevel(plog::Level::Info);
    // Handled before the service starts. A repeat count that is absent, not a number or below 1
    // becomes 1.
    if (args.value(0) == QLatin1String("--parser-only"))
        return parserOnly(args.value(1), qMax(1, args.value(2, QStringLiteral("1")).toInt()));
    QString savePath;
    const int save = args.indexOf(QStringLiteral("--save-listing"));
    if (save >= 0) {
        savePath = args.value(save + 1);
        // Option and value are cut out so that the rest can be read by position: "5000
        // --save-listing x" leaves just "5000". When the option comes last, the bound keeps the
        // erase inside the list and the path stays empty, so nothing is saved.
        args.erase(args.begin() + save, args.begin() + qMin(save + 2, args.size()));
    }
    const int files = args.size() > 0 ? args.at(0).toInt() : 100000;
    const int perFolder = args.size() > 1 ? args.at(1).toInt() : 10;
    // Becomes the default for Qt's TLS connections in this process, so it is set before any are
    // made. curl is a separate process and gets the certificate on its command line.
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());

    LocalService service;
    if (!service.start()) {
        fprintf(stderr, "local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    if (!service.createAccount(kUser, kPassword) || !seed(service, files, perFolder)) {
        fprintf(stderr, "could not seed the service\n");
        return 1;
    }
    // The folder count is rounded up: 25 files at 10 per folder make 3.
    printf("seeded %d files in %d folders in %.1f s\n", files, (files + perFolder - 1) / perFolder,
           clock.elapsed() / 1000.0);
    const QString url = service.baseUrl() + QStringLiteral("/bench/Pelto/Sync?mode=list");

    // curl: the time for the service to send the listing; its bytes and headers are kept.
    QTemporaryDir fetched;
    const QString bodyFile = fetched.filePath(QStringLiteral("listing.xml"));
    const QString headerFile = fetched.filePath(QStringLiteral("headers.txt"));
    QProcess curl;
    // The body and headers go to files, so standard output holds only the two figures asked for
    // with -w.
    curl.start(QStringLiteral(PELTO_CURL),
               {QStringLiteral("-s"), QStringLiteral("--cacert"), LocalService::caCertificatePath(), QStringLiteral("-u"),
                kUser + QLatin1Char(':') + kPassword, QStringLiteral("-o"), bodyFile, QStringLiteral("-D"), headerFile,
                QStringLiteral("-w"), QStringLiteral("%{time_total} %{size_download}"), url});
    curl.waitForFinished(600000);
    // Output "1.25 52428800" means 1.25 s and 52,428,800 bytes, later printed as 40.0 MB/s.
    // Missing figures read as 0.
    const QList<QByteArray> curlFigures = curl.readAllStandardOutput().split(' ');
    const double curlSeconds = curlFigures.value(0).toDouble();
    const qint64 bytes = curlFigures.value(1).toLongLong();

    // The request client on its own thread, the records queued to this thread as they come.
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    // Queued signals and calls copy their arguments through Qt's meta type system, so the types
    // are registered before anything crosses threads.
    PSync::registerSyncRequestTypes();
    qRegisterMetaType<PDLq>("PDLq");
    QThread requestThread;
    requestThread.setObjectName(QStringLiteral("sync request"));
    auto *client = new PSync::PSyncPftp(service.baseUrl());
    client->moveToThread(&requestThread);
    // The deferred deletion runs on the request thread as it finishes, so the client is destroyed
    // on the thread it lives on.
    QObject::connect(&requestThread, &QThread::finished, client, &QObject::deleteLater);
    requestThread.start();
    // Runs on the request thread, so that objects made there belong to it, and blocks until done.
    // The thread must already be running, or this call would wait forever.
    QMetaObject::invokeMethod(client, "initialize", Qt::BlockingQueuedConnection);
    // Lives on the main thread. As the context of both connections below it makes their lambdas
    // run here, so the counters and flags need no lock.
    QObject receiver;
    qint64 records = 0;
    qint64 firstRecordMs = -1;
    bool succeeded = false;
    QEventLoop loop;
    QObject::connect(client, &PSync::PSyncPftp::gotFile, &receiver, [&](const PDLq &) {
        // Taken when the record is handled here, so the time includes its wait in the queue; -1
        // means none came.
        if (firstRecordMs < 0)
            firstRecordMs = clock.elapsed();
        ++records;
    });
    // Events posted to one receiver arrive in order, so records queued before the completion are
    // counted before the loop quits.
    QObject::connect(client, &PSync::PSyncPftp::fileListingCompletedR, &receiver,
                     [&](const PSync::PSyncListRequest &, bool ok) {
                         succeeded = ok;
                         loop.quit();
                     });
    // The baseline is taken and the peak reset just before the request, to leave the memory used
    // by seeding out of the figure.
    const qint64 rssBefore = statusKb("VmRSS");
    resetPeak();
    clock.restart();
    // The call is queued, so it returns at once and the loop below is running when results arrive.
    // The extra parentheses keep the commas of the braced request from splitting the macro's
    // arguments.
    QMetaObject::invokeMethod(client, "getFileListing", Qt::QueuedConnection,
                              Q_ARG(PSync::PSyncListRequest,
                                    (PSync::PSyncListRequest{QStringLiteral("/tmp/bench-sync"),
                                                             QStringLiteral("/bench/Pelto/Sync"), QStringLiteral("q")})));
    // On a timeout the success flag stays false, which prints FAILED and gives exit code 2.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const double parserSeconds = clock.elapsed() / 1000.0;
    // Read before the fetched files are loaded below, since holding the listing in memory could
    // raise the peak.
    const qint64 peak = statusKb("VmHWM");
    requestThread.quit();
    // Once this returns, the request thread no longer competes with the in-memory run for
    // processor time.
    requestThread.wait();

    const QByteArray listing = readFile(bodyFile);
    const QByteArray headerText = readFile(headerFile);
    if (!savePath.isEmpty()) {
        // QFile::copy does not overwrite, so files from an earlier run are removed first. The
        // originals vanish with the temporary folder.
        QFile::remove(savePath);
        QFile::remove(savePath + QStringLiteral(".headers"));
        QFile::copy(bodyFile, savePath);
        QFile::copy(headerFile, savePath + QStringLiteral(".headers"));
    }
    const MemoryRun memoryRun = parseFromMemory(url, listing, headerText);
    const qint64 memoryRecords = memoryRun.records;
    const double memorySeconds = memoryRun.seconds;
    const bool memorySucceeded = memoryRun.succeeded;

    const double recordsPerSecond = records / qMax(parserSeconds, 0.001);
    // Growth of 5,000 kB over 100,000 records gives 0.05 kB each; no records give 0.
    const double kbPerRecord = records > 0 ? double(peak - rssBefore) / records : 0.0;
    printf("listing: %lld bytes, %d files, %d folders\n", bytes, files, (files + perFolder - 1) / perFolder);
    printf("curl:    %.2f s  (%.0f files/s, %.1f MB/s)\n", curlSeconds, files / curlSeconds,
           bytes / curlSeconds / 1048576.0);
    printf("client:  %.2f s  %lld records (%.0f records/s) on the request thread, queued to another; "
           "first record after %lld ms, %s\n",
           parserSeconds, records, recordsPerSecond, firstRecordMs, succeeded ? "listing complete" : "FAILED");
    // The inverse of the summary's curl_ratio: 2 s against curl's 1 s prints 2.00 here and 0.500
    // there.
    printf("         %.2f times curl's time for the same listing\n", parserSeconds / qMax(curlSeconds, 0.001));
    printf("memory:  peak resident %lld kB during the listing, %lld kB above the %lld kB before it (%.3f kB per record)\n",
           peak, peak - rssBefore, rssBefore, kbPerRecord);
    printf("from memory: %.2f s  %lld records (%.0f records/s), %s\n", memorySeconds, memoryRecords,
           memoryRecords / memorySeconds, memorySucceeded ? "counts match" : "FAILED");
    fflush(stdout);
    {
        // The stream has its own buffer over the same stdout. Flushing before this block and
        // ending the stream with it keep its lines between the printf output before and after.
        QTextStream out(stdout);
        runIndexBench(out);
    }
    fflush(stdout);
    // The ratio is our rate over curl's, as in the other benchmarks: below 1 is slower than curl.
    printf("summary: records_per_s=%.0f curl_ratio=%.3f parser_only_records_per_s=%.0f kb_per_record=%.4f\n",
           recordsPerSecond, curlSeconds / qMax(parserSeconds, 0.001), memoryRecords / memorySeconds, kbPerRecord);
    // Both the networked listing and the in-memory parse must succeed; the index figures do not
    // affect the exit code.
    return succeeded && memorySucceeded ? 0 : 2;
}
