// Download benchmark, in two halves.
//
// Transfer: a large file (1 GiB; PELTO_BENCH_DOWNLOAD_MB) restored from the local service
// through the queue, the downloader and its instance, beside curl fetching the same address
// with the same headers in the same run; a download held at network/downloadrate 1 MB/s for
// 30 s (PELTO_BENCH_RATE_SECONDS); the existing-file check's MD5 beside `openssl speed -evp
// md5` on one core; the process's peak memory during the transfer; cpu_ratio, our processor
// time per GiB over curl's.
//
// Queue: a restore of many files posted to the queue, committed as a user queue (at the
// queue's own pace of 9 files per 20 ms for a while, then without pause to show the cost per
// file), handed out to a downloader on its own thread that answers at once, and the same files
// committed as one sync queue; beside the sqlite3 command line inserting the same rows in one
// transaction. This half runs in a fresh process, so that its memory per file is its own.
//
//   pelto_bench_download [files] [seconds of paced commit] [work folder]
#include "pdlq.h"
#include "pdownloadqueue.h"

#include "plog.h"
#include "threads/workerdispatch.h"

#include "benchsupport.h"
#include "transferbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

using bench::runUntil;

using PDownload::PDownloadQueue;


PDLq restoreFile(int type, const QString &queueId, int n)
{
    const QString folder = QStringLiteral("Folder %1").arg(n / 1000);
    const QString name = QStringLiteral("report %1.txt").arg(n);
    PDLq record(type, QStringLiteral("/demo/PC/Documents/%1/%2").arg(folder, name), QString(),
                QStringLiteral("/%1/%2").arg(folder, name), QStringLiteral("0123456789abcdef0123456789abcdef"), 1,
                1700000000 + n, 1690000000, 4096 + n % 1000);
    record.setRevision(1);
    record.setQueueId(queueId);
    return record;
}

// Answers every download at once, as done and checked.
class InstantDownloader : public QObject
{
    Q_OBJECT

public slots:
    void startDownload(PDLq item)
    {
        item.setStatus(PDownload::StatusVerified);
        item.setLocalSize(item.remoteSize());
        emit addCompletedDownload(item);
    }

signals:
    void addCompletedDownload(PDLq item);
};


QString sqlText(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// The same rows through the sqlite3 command line, in one transaction; files per second.
double sqliteReference(const QString &folder, int files)
{
    QString sql = QStringLiteral(
        "CREATE TABLE pnt_queuedfiles (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_remotepath, pnc_remotesize "
        "INTEGER, pnc_localpath, pnc_localsize INTEGER, pnc_relativepath, pnc_created INTEGER, pnc_modified INTEGER, "
        "pnc_status, pnc_checksum, pnc_revision INTEGER, pnc_queueid, pnc_type, pnc_prevts, pnc_owner, "
        "pnc_folderid);\nCREATE INDEX pnt_queue_index ON pnt_queuedfiles (pnc_queueid);\n"
        "PRAGMA synchronous=OFF;\nBEGIN;\n");
    for (int n = 0; n < files; ++n) {
        const PDLq r = restoreFile(PDownload::SyncDownload, QStringLiteral("S"), n);
        sql += QStringLiteral("INSERT INTO pnt_queuedfiles (pnc_remotepath, pnc_remotesize, pnc_localpath, "
                              "pnc_localsize, pnc_relativepath, pnc_created, pnc_modified, pnc_status, pnc_checksum, "
                              "pnc_revision, pnc_queueid, pnc_type, pnc_folderid, pnc_prevts, pnc_owner) VALUES(")
            + sqlText(r.remotePath()) + QLatin1Char(',') + QString::number(r.remoteSize()) + QLatin1Char(',')
            + sqlText(folder + r.relativePath()) + QStringLiteral(",0,") + sqlText(r.relativePath())
            + QLatin1Char(',') + QString::number(r.created()) + QLatin1Char(',') + QString::number(r.modified())
            + QStringLiteral(",'Comitted',") + sqlText(r.checksum()) + QStringLiteral(",1,'S','SyncDownload',0,0,'');\n");
    }
    sql += QStringLiteral("COMMIT;\n");
    QFile script(folder + QStringLiteral("/reference.sql"));
    if (!script.open(QIODevice::WriteOnly))
        return 0;
    script.write(sql.toUtf8());
    script.close();

    QProcess sqlite;
    sqlite.setStandardInputFile(script.fileName());
    QElapsedTimer clock;
    clock.start();
    sqlite.start(QStringLiteral("sqlite3"), {folder + QStringLiteral("/reference.db")});
    if (!sqlite.waitForFinished(600000) || sqlite.exitCode() != 0)
        return 0;
    return files * 1000.0 / qMax<qint64>(1, clock.elapsed());
}

// The queue half, in a process of its own (started by the transfer half with
// PELTO_BENCH_DOWNLOAD_HALF=queue): its peak memory is then the queue's, not the 1 GiB
// transfer's. Prints its lines and then one "queue-summary:" line of keys.
int runQueueHalf(const QString &folder, int files, int pacedSeconds)
{
    const QString restore = folder + QStringLiteral("/Restore");

    // The peak of this address space: the process's own peak would be the parent's too.
    const double rssBefore = bench::peakResidentKb();
    PDownloadQueue queue;
    PDownloadQueue::Timing timing;
    // Hand-out starts when the benchmark says; then each answer hands out the next file.
    timing.tickMs = 3600 * 1000;
    queue.setTiming(timing);
    QThread downloaderThread;
    downloaderThread.start();
    InstantDownloader downloader;
    downloader.moveToThread(&downloaderThread);
    QObject::connect(&queue, &PDownloadQueue::startDownload, &downloader, &InstantDownloader::startDownload);
    QObject::connect(&downloader, &InstantDownloader::addCompletedDownload, &queue, &PDownloadQueue::completeDownload);
    Pelto::InitError error;
    queue.initializeDownloadQueue(&error, folder);
    if (error.failed) {
        std::fprintf(stderr, "queue did not open: %s\n", qPrintable(error.message));
        return 1;
    }

    // Posting: the producers' static function, one queued call per file.
    qint64 staged = 0;
    QObject::connect(&queue, &PDownloadQueue::parseQueueProgress, [&](qint64 count, const QString &) { staged = count; });
    QElapsedTimer clock;
    clock.start();
    // As a listing parser does, the posts go on while the queue stages.
    for (int n = 0; n < files; ++n) {
        PDownloadQueue::addToQueue(restoreFile(PDownload::UserDownload, QStringLiteral("R"), n));
        if (n % 1000 == 999)
            QCoreApplication::processEvents();
    }
    runUntil([&] { return staged >= files - files % 50; }, 600000);
    const double postRate = files * 1000.0 / qMax<qint64>(1, clock.elapsed());

    // The user commit at its own pace for a while, then without pause.
    clock.restart();
    PDownloadQueue::commitToQueue(QStringLiteral("R"), restore);
    runUntil([&] { return clock.elapsed() >= pacedSeconds * 1000LL; }, pacedSeconds * 1000LL + 1000);
    int pacedFiles = 0;
    {
        // Committed so far: what the queue database counts.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("DLQUEUE"));
        QSqlQuery count(QStringLiteral("SELECT count(*) FROM pnt_queuedfiles"), db);
        pacedFiles = count.next() ? count.value(0).toInt() : 0;
    }
    const double pacedRate = pacedFiles * 1000.0 / qMax<qint64>(1, clock.elapsed());
    timing.commitStepMs = 0;
    queue.setTiming(timing);
    clock.restart();
    runUntil([&] { return !queue.isCommitting(QStringLiteral("R")); }, 3600000);
    const double unpacedRate = (files - pacedFiles) * 1000.0 / qMax<qint64>(1, clock.elapsed());

    // Hand-out to the instant downloader; the pace of each tenth of the queue.
    QList<qint64> tenths;
    int handed = 0;
    bool completed = false;
    QObject::connect(&queue, &PDownloadQueue::startDownload, [&] {
        if (++handed % qMax(1, files / 10) == 0)
            tenths.append(clock.elapsed());
    });
    QObject::connect(&queue, &PDownloadQueue::queueCompleted, [&](const QString &id) { completed |= id == QLatin1String("R"); });
    clock.restart();
    queue.tick();
    runUntil([&] { return completed; }, 3600000);
    const qint64 handoutMs = clock.elapsed();
    const double handoutRate = files * 1000.0 / qMax<qint64>(1, handoutMs);
    const double perTenth = files / 10.0;
    const double earlyUs = tenths.isEmpty() ? 0 : tenths.first() * 1000.0 / perTenth;
    const double lateUs = tenths.size() < 10 ? 0 : (tenths.at(9) - tenths.at(8)) * 1000.0 / perTenth;

    // The same files as one sync queue: one transaction.
    for (int n = 0; n < files; ++n)
        queue._addToQueue(restoreFile(PDownload::SyncDownload, QStringLiteral("S"), n));
    clock.restart();
    queue._commitToSyncQueue(QStringLiteral("S"), restore);
    const double syncRate = files * 1000.0 / qMax<qint64>(1, clock.elapsed());
    const double rssPeak = bench::peakResidentKb();

    queue.stop(Pelto::makeStopLatch());
    downloaderThread.quit();
    downloaderThread.wait();
    const double sqliteRate = sqliteReference(folder, files);

    std::printf("files: %d\n", files);
    std::printf("post (staging, one queued call per file): %.0f files/s\n", postRate);
    std::printf("user commit at 9 files per 20 ms (%d s): %.0f files/s\n", pacedSeconds, pacedRate);
    std::printf("user commit without pause: %.0f files/s\n", unpacedRate);
    std::printf("sync commit (one transaction): %.0f files/s\n", syncRate);
    std::printf("hand-out to an instant downloader: %.0f files/s (%lld ms)\n", handoutRate, handoutMs);
    std::printf("hand-out per record: first tenth %.1f us, last tenth %.1f us\n", earlyUs, lateUs);
    std::printf("sqlite3 command line, same rows in one transaction: %.0f files/s\n", sqliteRate);
    std::printf("peak memory of the queue's process above its start: %.2f KB per file (%.1f MB)\n",
                double(rssPeak - rssBefore) / files, (rssPeak - rssBefore) / 1024.0);
    std::printf("queue-summary: post_files_per_s=%.0f commit_files_per_s=%.0f commit_unpaced_files_per_s=%.0f "
                "sync_commit_files_per_s=%.0f handout_files_per_s=%.0f handout_early_us=%.1f handout_late_us=%.1f "
                "kb_per_file=%.2f sqlite_files_per_s=%.0f sqlite_ratio=%.2f\n",
                postRate, pacedRate, unpacedRate, syncRate, handoutRate, earlyUs, lateUs,
                double(rssPeak - rssBefore) / files, sqliteRate, sqliteRate > 0 ? syncRate / sqliteRate : 0.0);
    return 0;
}

}

int main(int argc, char **argv)
{
    Platform::useQtDispatcherOnWorkerThreads(); // as the program runs
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int pacedSeconds = args.size() > 2 ? args.at(2).toInt() : 10;
    std::unique_ptr<QTemporaryDir> temp;
    QString folder;
    if (args.size() > 3) {
        folder = args.at(3);
        QDir().mkpath(folder);
    } else {
        temp.reset(new QTemporaryDir);
        folder = temp->path();
    }
    plog::setLevel(plog::Level::Error);
    qRegisterMetaType<PDLq>("PDLq");
    qRegisterMetaType<QList<PDLq>>("QList<PDLq>");
    qRegisterMetaType<PDownload::DownloadError>("PDownload::DownloadError");
    qRegisterMetaType<PDownload::DownloadFileAction>("PDownload::DownloadFileAction");
    qRegisterMetaType<PDownload::DownloadType>("PDownload::DownloadType");
    qRegisterMetaType<Pelto::StopLatchPtr>("Pelto::StopLatchPtr");
    qRegisterMetaType<Pelto::InitError *>("Pelto::InitError*");
    if (qgetenv("PELTO_BENCH_DOWNLOAD_HALF") == "queue")
        return runQueueHalf(folder, files, pacedSeconds);

    const qint64 fileMb = qEnvironmentVariableIsSet("PELTO_BENCH_DOWNLOAD_MB")
                              ? qEnvironmentVariableIntValue("PELTO_BENCH_DOWNLOAD_MB") : 1024;
    const int rateSeconds = qEnvironmentVariableIsSet("PELTO_BENCH_RATE_SECONDS")
                                ? qEnvironmentVariableIntValue("PELTO_BENCH_RATE_SECONDS") : 30;
    const qint64 rate = 1000000;
    const bench::TransferFigures transfer = bench::runTransferBench(folder + QStringLiteral("/transfer"), fileMb,
                                                                    rateSeconds, rate);
    if (!transfer.ok) {
        std::fprintf(stderr, "the transfer benchmark failed\n");
        return 1;
    }
    const double curlRatio = transfer.curlMBps > 0 ? transfer.oursMBps / transfer.curlMBps : 0;
    const double md5Ratio = transfer.opensslMd5MBps > 0 ? transfer.md5MBps / transfer.opensslMd5MBps : 0;
    const double cpuRatio = transfer.curlCpuPerGib > 0 ? transfer.oursCpuPerGib / transfer.curlCpuPerGib : 0;
    std::printf("transfer of %lld MiB through queue, downloader and instance: %.1f MiB/s\n",
                transfer.bytes >> 20, transfer.oursMBps);
    std::printf("of which the transfer from request to report: %.2f s (%.1f MiB/s)\n", transfer.transferOnlySeconds,
                transfer.transferOnlySeconds > 0 ? (transfer.bytes >> 20) / transfer.transferOnlySeconds : 0.0);
    std::printf("curl, same address and headers, to a file on the same disk: %.1f MiB/s (ratio %.2f)\n",
                transfer.curlMBps, curlRatio);
    std::printf("curl to /dev/null: %.1f MiB/s\n", transfer.curlNullMBps);
    std::printf("processor time per GiB: ours %.2f s, curl %.2f s (ratio %.2f)\n", transfer.oursCpuPerGib,
                transfer.curlCpuPerGib, cpuRatio);
    QStringList threads;
    for (auto it = transfer.cpuByThread.cbegin(); it != transfer.cpuByThread.cend(); ++it) {
        if (it.value() >= 0.01)
            threads << QStringLiteral("%1 %2 s").arg(it.key()).arg(it.value(), 0, 'f', 2);
    }
    std::printf("of ours, by thread: %s\n", qPrintable(threads.join(QStringLiteral(", "))));
    std::printf("held at %.0f B/s for %d s: %.0f B/s (error %.2f %%)\n", transfer.rateTarget, rateSeconds,
                transfer.rateMeasured, transfer.rateErrorPct);
    std::printf("existing-file check MD5: %.1f MiB/s, openssl speed -evp md5 (64 KiB): %.1f MiB/s (ratio %.2f)\n",
                transfer.md5MBps, transfer.opensslMd5MBps, md5Ratio);
    std::printf("peak memory during the transfer: %.1f MB\n", transfer.peakMb);
    std::fflush(stdout);

    // The queue half in a fresh process; its lines pass through, its keys join the summary.
    QProcess queueHalf;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELTO_BENCH_DOWNLOAD_HALF"), QStringLiteral("queue"));
    queueHalf.setProcessEnvironment(environment);
    queueHalf.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    queueHalf.start(QCoreApplication::applicationFilePath(),
                    {QString::number(files), QString::number(pacedSeconds), folder + QStringLiteral("/queue")});
    if (!queueHalf.waitForFinished(-1) || queueHalf.exitStatus() != QProcess::NormalExit
        || queueHalf.exitCode() != 0) {
        std::fprintf(stderr, "the queue half failed\n");
        return 1;
    }
    QString queueKeys;
    for (const QByteArray &line : queueHalf.readAllStandardOutput().split('\n')) {
        if (line.startsWith("queue-summary: "))
            queueKeys = QString::fromUtf8(line.mid(15));
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    std::printf("summary: download_curl_ratio=%.2f cpu_ratio=%.2f rate_error_pct=%.2f peak_mb=%.1f "
                "download_mib_per_s=%.1f curl_mib_per_s=%.1f curl_devnull_mib_per_s=%.1f cpu_s_per_gib=%.2f "
                "curl_cpu_s_per_gib=%.2f md5_mib_per_s=%.1f openssl_md5_mib_per_s=%.1f md5_openssl_ratio=%.2f %s\n",
                curlRatio, cpuRatio, transfer.rateErrorPct, transfer.peakMb, transfer.oursMBps, transfer.curlMBps,
                transfer.curlNullMBps, transfer.oursCpuPerGib, transfer.curlCpuPerGib, transfer.md5MBps,
                transfer.opensslMd5MBps, md5Ratio, qPrintable(queueKeys));
    return 0;
}

#include "downloadbench.moc"
