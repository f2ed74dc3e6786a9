// Checksum benchmark: the MD5 of one large file through checksumGenerator, run as the uploader
// runs it (a worker on a thread of its own), beside `openssl speed -evp md5` (16384-byte blocks,
// one core) and md5sum of the same file. Then the device check of one backup folder of 100,000
// and of 1,000,000 rows (as many on the service as locally) against the local service: time,
// the peak resident size and the longest stall of the thread that runs it (the GUI thread in
// the program), beside curl fetching the same list.
//
//   pelto_bench_checksum [file MB] [device check rows ...]   (defaults: 1024, 100000 1000000)
#include "backupconfirmdb.h"
#include "checksumgenerator.h"
#include "dobackupconfirmmountpointtask.h"
#include "pndao.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "reuploadtask.h"
#include "taskconfig.h"

#include "localservice.h"
#include "procstatus.h"
#include "plog.h"
#include "sqlitecli.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

// Two measurements share one process and one temporary folder. The first writes a big file and
// times three MD5 programs over it in turn, then deletes it. The second starts the local service,
// points the client settings and the backup database at it, and runs one confirm task per
// requested size. In both, work on another thread is waited for in a local event loop, which keeps
// the calling thread's timers and queued signals running. The order in main matters: environment
// before data folder, service before client settings, database before engine thread.
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");
const QString kDevice = QStringLiteral("BENCH");

// An odd number of rounds gives the median a true middle value.
const int kMd5Rounds = 3;

// The list is taken by value, so the sort leaves the caller's rounds in order. Rates of 210, 190
// and 200 sort to 190, 200, 210, and index 3 / 2 = 1 gives 200. With an even count this is the
// upper of the two middle values, and an empty list gives 0.
double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

// Fills the file by writing one generated block over and over, which keeps the memory use at 1 MiB
// whatever the size. A failed open or a short write returns false.
bool writeFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The xorshift state must not start at zero, because shifts and XORs of zero stay zero and the
    // block would hold nothing else. The fixed start gives the same bytes on every run.
    quint32 x = 88172645u;
    for (int i = 0; i < block.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = char(x);
    }
    // The count drops by a whole block even after a shorter last write, so it may end below zero.
    // For 1,500,000 bytes the first write takes 1,048,576, the second the remaining 451,424, and
    // the count then stands at -597,152, which ends the loop.
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        block[0] = char(left);
        const qint64 n = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Seconds the worker takes, and its digest.
double workerSeconds(const QString &path, QString *digest)
{
    QThread thread;
    auto *worker = new checksumGenerator;
    QEventLoop loop;
    // With loop as the context object the lambda runs on the calling thread, as a queued event.
    // The digest is therefore written by the thread that reads it, and a result that comes early
    // waits until exec() is running, so the quit cannot be missed.
    QObject::connect(worker, &checksumGenerator::finished, &loop,
                     [&loop, digest](const QString &, const QString &text, int) {
                         *digest = text;
                         loop.quit();
                     });
    worker->setFilePath(path);
    worker->setThread(&thread);
    // Moving the worker makes the queued call below run on the new thread instead of this one. An
    // object can be moved only while it has no parent.
    worker->moveToThread(&thread);
    thread.start();
    QElapsedTimer clock;
    // The clock starts once the thread has been started, so the figure covers the queued call, the
    // reading and hashing, and the signal's way back, but not the thread's shutdown.
    clock.start();
    QMetaObject::invokeMethod(worker, "startProcessing", Qt::QueuedConnection);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The thread has to be waited for, because destroying a QThread that still runs aborts the
    // program.
    thread.quit();
    thread.wait();
    return seconds;
}

// openssl's own figure for 16384-byte blocks, in MB/s. -elapsed makes it wall-clock time, as
// the worker's and md5sum's figures are: by default openssl counts its user time only, which a
// busy machine does not slow down.
double opensslMbPerSecond()
{
    QProcess process;
    process.start(QStringLiteral("openssl"),
                  {QStringLiteral("speed"), QStringLiteral("-elapsed"), QStringLiteral("-evp"), QStringLiteral("md5"),
                   QStringLiteral("-bytes"), QStringLiteral("16384"), QStringLiteral("-seconds"),
                   QStringLiteral("3")});
    process.waitForFinished(60000);
    // The figure is the last word of the last line of output. A value such as 700000.00k means
    // thousands of bytes per second: without the k it is multiplied by 1000 and divided by 1e6,
    // which gives 700 MB/s.
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    const QList<QByteArray> words = lines.value(lines.size() - 1).simplified().split(' ');
    QByteArray value = words.value(words.size() - 1);
    if (value.endsWith('k'))
        value.chop(1);
    return value.toDouble() * 1000.0 / 1e6;
}

// The time includes starting the process, which weighs less the larger the file is. The digest is
// the text before the first space, as md5sum prints the file name after it.
double md5sumSeconds(const QString &path, QString *digest)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("md5sum"), {path});
    process.waitForFinished(600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    *digest = QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    return seconds;
}

// The defaults are what a check reports when its setup fails: deviceCheck returns early with ok
// still false and the times at zero.
struct CheckFigures
{
    double seconds = 0;
    qint64 peakKb = 0;
    qint64 rssBeforeKb = 0;
    qint64 longestStallMs = 0;
    double curlSeconds = 0;
    bool ok = false;
};

// Gives both sides matching rows, runs the task on the calling thread and then times curl on the
// same list. Local rows are named f0, local1, f2 and so on, with the next local name at 1001, so
// 100,000 rows hold 100 names that the service does not know.
CheckFigures deviceCheck(LocalService &service, const QString &data, int rows, int round)
{
    CheckFigures figures;
    // The round number makes a folder of its own for each size, so rows from an earlier check are
    // not counted again, even when the same size is given twice.
    const QString folderName = QStringLiteral("F%1").arg(round);
    const QString folderPath = QStringLiteral("/bench/%1").arg(folderName);
    if (service.adminJson("POST", QStringLiteral("/admin/devicecheck/%1/generate").arg(kUser),
                          {{"device", kDevice}, {"mountpoint", folderName}, {"count", rows}, {"prefix", "f"},
                           {"deleted_every", 1000}})
        != 201) {
        fprintf(stderr, "could not generate the service's rows\n");
        return figures;
    }
    PNMPL folder(folderName, folderPath, kDevice);
    PNDAO::insertMountpoint(folder);
    // The folder is read back by name because its database id is needed twice below: in the SQL
    // for the local rows and in the task's entry.
    folder = PNDAO::selectMountpointByName(folderName);
    // One local row in a thousand the service lacks.
    const QString out = sqliteCli(data + QStringLiteral("/db/main.db"),
                                  QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE "
                                                 "x + 1 < %1) INSERT INTO pnt_fl (pnc_name, pnc_path, pnc_hash, "
                                                 "pnc_size, pnc_mp, pnc_revision) SELECT CASE WHEN x % 1000 = 1 THEN "
                                                 "'local' ELSE 'f' END || x, '%2', '%3-' || x, 100, %4, 1 FROM n;")
                                      .arg(rows)
                                      .arg(folderPath, folderName)
                                      .arg(folder.id()));
    // A successful INSERT prints nothing, so any text from sqlite3 is treated as an error.
    if (!out.isEmpty()) {
        fprintf(stderr, "sqlite3: %s\n", qPrintable(out));
        return figures;
    }

    QNetworkAccessManager manager;
    QThread dbThread;
    BackupConfirmDb db(data);
    dbThread.start();
    db.moveToThread(&dbThread);
    db.open();
    PFTP::DoBackupConfirmMountpointTask task(&db, folder, &manager,
                                             PFTP::BackupConfirmEntry(int(folder.id()), folder.name(), folder.path()));
    // A 10 ms tick on the thread of the check: its longest gap, less the interval, is the stall.
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The timer can fire only when this thread returns to its event loop, so blocking work
        // shows up as a late tick. A tick that comes 85 ms after the one before it records a stall
        // of 75 ms.
        figures.longestStallMs = qMax(figures.longestStallMs, sinceTick.elapsed() - 10);
        sinceTick.restart();
    });
    QEventLoop loop;
    QObject::connect(&task, &PFTP::PftpTask::completed, &loop, &QEventLoop::quit);
    // The size before the check is read first and the peak is then reset, since VmHWM is a
    // high-water mark and would otherwise still show a larger peak from an earlier phase.
    figures.rssBeforeKb = statusKb("VmRSS");
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    // The gap is measured from before task.start(), so work done inside that call counts as a
    // stall too, although no tick has fired yet.
    sinceTick.start();
    tick.start();
    task.start();
    loop.exec();
    tick.stop();
    figures.seconds = clock.nsecsElapsed() / 1e9;
    figures.peakKb = statusKb("VmHWM");
    figures.ok = task.isSuccess();
    const PFTP::BackupConfirmStats stats = task.entry().stats;
    printf("check %d rows: %s, %d remote, database mode %d, buffer %d, stats %s\n", rows,
           figures.ok ? "completed" : qPrintable(task.errorString()), task.remoteRecordCount(), task.usedDatabase(),
           task.usedBuffer(), qPrintable(stats.toText()));
    // The database is closed while its thread still runs, and the thread is stopped before the
    // locals go out of scope.
    db.close();
    dbThread.quit();
    dbThread.wait();

    QProcess curl;
    QElapsedTimer curlClock;
    curlClock.start();
    // The curl figure includes process start and TLS handshake. The list itself is thrown away, so
    // no disk write is timed.
    curl.start(QStringLiteral(PELTO_CURL),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
                LocalService::caCertificatePath(), QStringLiteral("-u"), kUser + QLatin1Char(':') + kPassword,
                service.origin() + QStringLiteral("/opin/devicecheck/%1/getMountPointFileList/%2/%3")
                                       .arg(kUser, kDevice, folderName)});
    curl.waitForFinished(600000);
    figures.curlSeconds = curlClock.nsecsElapsed() / 1e9;
    return figures;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QStringList args = app.arguments();
    const qint64 megabytes = args.value(1, QStringLiteral("1024")).toLongLong();
    QList<int> sizes;
    for (int i = 2; i < args.size(); ++i)
        sizes << args.at(i).toInt();
    if (sizes.isEmpty())
        sizes = {100000, 1000000};

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelto-bench-checksum-XXXXXX"));
    // These must be set before dataFolderPath() is asked. They move the XDG folders into the
    // temporary directory, which is deleted at exit, and keep the benchmark out of the user's own
    // data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
    QCoreApplication::setOrganizationName(QStringLiteral("PeltoBench"));
    QCoreApplication::setApplicationName(QStringLiteral("checksum"));
    const QString data = dataFolderPath();
    QDir().mkpath(data + QStringLiteral("/db"));

    // Part 1: the checksum of one large file.
    const QString file = dir.path() + QStringLiteral("/big.bin");
    // A megabyte is 1,000,000 bytes here, the unit of the printed rates as well: the default of
    // 1024 makes a file of 1,024,000,000 bytes.
    const qint64 bytes = megabytes * 1000 * 1000;
    if (!writeFile(file, bytes)) {
        fprintf(stderr, "could not write %s\n", qPrintable(file));
        return 1;
    }
    QString ours, reference;
    workerSeconds(file, &ours); // warms the page cache
    // Rounds of the three in turn, so that a drift of the machine's speed meets all of them;
    // the medians and the median of each round's ratios are reported.
    QVector<double> ourRates, md5sumRates, opensslRates, opensslRatios, md5sumRatios;
    bool sameDigest = true;
    for (int round = 0; round < kMd5Rounds; ++round) {
        const double workerS = workerSeconds(file, &ours);
        const double md5sumS = md5sumSeconds(file, &reference);
        const double opensslMbS = opensslMbPerSecond();
        // One differing round is enough to keep this false to the end.
        sameDigest = sameDigest && ours == reference;
        ourRates << bytes / 1e6 / workerS;
        md5sumRates << bytes / 1e6 / md5sumS;
        opensslRates << opensslMbS;
        // Ratios are taken within a round and are rates divided by rates, so above 1 the worker
        // was faster: 600 MB/s beside 500 MB/s gives 1.2.
        opensslRatios << ourRates.last() / opensslMbS;
        md5sumRatios << ourRates.last() / md5sumRates.last();
        printf("checksum round %d: %lld MB in %.3f s = %.1f MB/s; md5sum %.1f MB/s; openssl speed -elapsed -evp md5 "
               "16384: %.1f MB/s\n",
               round + 1, megabytes, workerS, ourRates.last(), md5sumRates.last(), opensslMbS);
    }
    const double mbS = median(ourRates);
    const double md5sumMbS = median(md5sumRates);
    const double opensslMbS = median(opensslRates);
    printf("checksum: %lld MB at %.1f MB/s (%s); md5sum %.1f MB/s (%s); openssl speed -elapsed -evp md5 16384: "
           "%.1f MB/s (medians of %d rounds)\n",
           megabytes, mbS, sameDigest ? "same digest" : "DIGESTS DIFFER", md5sumMbS, qPrintable(reference),
           opensslMbS, kMd5Rounds);
    QFile::remove(file);

    // Part 2: the device check of one folder.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the default list of authorities, so later connections that use the default
    // configuration accept certificates from the local service's authority and not the system's.
    tls.setCaCertificates(QSslCertificate::fromPath(LocalService::caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(tls);
    LocalService service;
    if (!service.start() || !service.createAccount(kUser, kPassword)) {
        fprintf(stderr, "local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    PFTP::TaskConfig config;
    // The addresses are read from the service, which is why it is started before the client side
    // is configured.
    config.server = service.baseUrl();
    config.user = kUser;
    PFTP::configure(config);
    PFTP::setServerTaskBase(service.origin());
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    RequestIdentity::setDeviceIds(QStringLiteral("1234567890123456"), QStringLiteral("sid"), kDevice);
    PNDAO::setDataFolder(data);
    if (!PNDAO::init()) {
        fprintf(stderr, "backup database: %s\n", qPrintable(PNDAO::initErrorText()));
        return 1;
    }
    // Arguments of queued signals are copied by type name, and Qt drops a queued call whose
    // argument type is not registered.
    qRegisterMetaType<PNMPL>("PNMPL");
    qRegisterMetaType<QList<BackupConfirmDbFile>>("QList<BackupConfirmDbFile>");
    // As in the program, the backup database's object answers on the engine thread.
    QThread engine;
    engine.start(QThread::IdlePriority);
    // The move comes after init(), which ran on this thread. From here on the object's queued
    // calls are handled by the engine thread.
    PNDAO::instance()->moveToThread(&engine);

    QString summary = QStringLiteral("summary: md5_mb_s=%1 openssl_ratio=%2 md5sum_ratio=%3")
                          .arg(mbS, 0, 'f', 1)
                          .arg(median(opensslRatios), 0, 'f', 3)
                          .arg(median(md5sumRatios), 0, 'f', 3);
    int round = 0;
    for (int rows : qAsConst(sizes)) {
        const CheckFigures f = deviceCheck(service, data, rows, ++round);
        printf("check %d rows: %.2f s, peak resident %lld kB (%lld kB before), longest stall %lld ms; curl of the "
               "list %.2f s\n",
               rows, f.seconds, f.peakKb, f.rssBeforeKb, f.longestStallMs, f.curlSeconds);
        // Whole millions get the short form: 2,000,000 becomes 2m, while 1,500,000 becomes 1500k.
        const QString key = rows % 1000000 == 0 ? QStringLiteral("%1m").arg(rows / 1000000)
                                                 : QStringLiteral("%1k").arg(rows / 1000);
        // QString::arg replaces every occurrence of the lowest marker, so the single key fills all
        // the names and the next arg goes to %2.
        summary += QStringLiteral(" check%1_s=%2 check%1_peak_kb=%3 check%1_stall_ms=%4 check%1_curl_s=%5 check%1_ok=%6")
                       .arg(key)
                       .arg(f.seconds, 0, 'f', 2)
                       .arg(f.peakKb)
                       .arg(f.longestStallMs)
                       .arg(f.curlSeconds, 0, 'f', 2)
                       .arg(f.ok ? 1 : 0);
    }
    // A QObject can be moved away only by the thread it lives on, so the move back runs on the
    // engine thread. The blocking call makes sure it is done before that thread stops and
    // destroy() runs here.
    QMetaObject::invokeMethod(PNDAO::instance(), [] { PNDAO::instance()->moveToThread(qApp->thread()); },
                              Qt::BlockingQueuedConnection);
    engine.quit();
    engine.wait();
    PNDAO::destroy();
    printf("%s\n", qPrintable(summary));
    return 0;
}
