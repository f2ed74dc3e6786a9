// Upload benchmark.
//  1. Large file: one file of `megabytes` MiB backed up end to end by the uploader (checksum,
//     hash post, upload) against the local service over TLS. The checksum stage's MB/s beside
//     `openssl speed -evp md5` on one core; the upload stage's MB/s beside curl posting the
//     same content as a multipart form to the same service in the same run.
//  2. Small files: `files` files of 4 KiB in one folder, queued through the upload queue
//     manager (pnt_flq) and uploaded by the uploader with the default two upload threads:
//     files per second end to end, and the peak memory per queued file.
//
//   pelto_bench_upload [megabytes] [files]
#include "puploader.h"
#include "thequeue.h"
#include "uploadcontext.h"

#include "localservice.h"
#include "pndao.h"
#include "pnfl.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using bench::peakRssKb;
using bench::runUntil;

const QString kUser = QStringLiteral("bench");
// No step may wait without an end: a step that passes its limit fails the run.
constexpr qint64 kStepLimitMs = 600000;
const QString kPassword = QStringLiteral("bench pass");

// MB/s of libcrypto's MD5 on one core, from the openssl command line (1000s of bytes per
// second in its table).
double opensslMd5MBps()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("md5"),
                                              QStringLiteral("-seconds"), QStringLiteral("3"), QStringLiteral("-bytes"),
                                              QStringLiteral("1048576")});
    if (!openssl.waitForFinished(60000))
        return 0;
    const QString out = QString::fromLatin1(openssl.readAllStandardOutput());
    const QRegularExpression row(QStringLiteral("^md5\\s+([0-9.]+)k"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = row.match(out);
    return m.hasMatch() ? m.captured(1).toDouble() * 1000.0 / 1048576.0 : 0;
}

// MB/s of curl posting `path` as a multipart form to `url`, from its own timing.
double curlMBps(const QString &url, const QString &path, const QString &md5, qint64 size)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{http_code} %{time_total}"), QStringLiteral("--cacert"), LocalService::caCertificatePath(),
                QStringLiteral("-u"), kUser + QLatin1Char(':') + kPassword, QStringLiteral("-H"),
                QStringLiteral("PMd5: ") + md5, QStringLiteral("-H"), QStringLiteral("PSize: %1").arg(size),
                QStringLiteral("-F"), QStringLiteral("md5=") + md5, QStringLiteral("-F"),
                QStringLiteral("file=@") + path + QStringLiteral(";type=application/octet-stream"), url});
    if (!curl.waitForFinished(int(kStepLimitMs))) {
        curl.kill();
        curl.waitForFinished(5000);
        return 0;
    }
    const QStringList parts = QString::fromLatin1(curl.readAllStandardOutput()).split(QLatin1Char(' '));
    if (parts.size() != 2 || parts.at(0) != QLatin1String("200")) {
        std::printf("curl: %s %s\n", qPrintable(parts.join(QLatin1Char(' '))),
                    curl.readAllStandardError().constData());
        return 0;
    }
    return size / 1048576.0 / qMax(0.001, parts.at(1).toDouble());
}

bool writeFile(const QString &path, qint64 size, char fill)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, fill);
    for (int i = 0; i < 64; ++i)
        block[i * 1000 % block.size()] = char(i + fill);
    qint64 left = size;
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return file.flush();
}

PNFLq rowFor(const QString &path, qint64 folderId)
{
    PNFL file{QFileInfo(path)};
    file.setMountpointId(folderId);
    return PNFLq(QStringLiteral("ADD"), file);
}

int failRun(const char *what)
{
    std::printf("FAILED: %s\n", what);
    return 1;
}

}

int main(int argc, char **argv)
{
    // The settings the uploader reads are written here: keep them away from the user's.
    QTemporaryDir home;
    bench::usePrivateHome(home);
    // Figures appear as each step ends, also when the output goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int files = args.size() > 2 ? args[2].toInt() : 10000;

    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Data");
    QDir().mkpath(folder);
    QDir(dir.path()).mkpath(QStringLiteral("db"));
    PNDAO::setDataFolder(dir.path());
    if (!PNDAO::init()) {
        std::printf("database: %s\n", qPrintable(PNDAO::initErrorText()));
        return 1;
    }

    LocalService service;
    if (!service.start() || !service.createAccount(kUser, kPassword)
        || service.adminJson("POST", QStringLiteral("/admin/accounts/bench/mountpoints"),
                             {{"device", "PC"}, {"name", "Data"}})
               != 201) {
        std::printf("local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    PNSettings *settings = PNSettings::instance();
    settings->setUname(kUser);
    settings->setPasswd(kPassword);
    settings->setDevName(QStringLiteral("PC"));
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setMaxUploads(2);
    settings->setUploadRate(0);
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    RequestIdentity::setDeviceIds(QStringLiteral("bench-client-id"), QStringLiteral("sid"), QStringLiteral("PC"));

    PNMPL mountpoint(QStringLiteral("Data"), folder, QStringLiteral("PC"));
    PNDAO::insertMountpoint(mountpoint);
    const qint64 folderId = mountpoint.id();

    PUploader uploader;
    uploader.init();
    uploader.MountpointAdded(folderId, QStringLiteral("Data"), folder);

    // 1. The large file, stage by stage.
    const QString big = folder + QStringLiteral("/big.bin");
    const qint64 bigSize = megabytes * 1048576;
    writeFile(big, bigSize, 'b');
    QElapsedTimer clock;
    qint64 checksumStarted = -1, checksumEnded = -1, uploadStarted = -1, uploadEnded = -1;
    QObject::connect(&uploader, &PUploader::updatedUpload, &app, [&](PNFLq, PUpload::UploadFileAction action) {
        if (action == PUpload::Checksumming && checksumStarted < 0)
            checksumStarted = clock.elapsed();
        if (action == PUpload::Queued && checksumEnded < 0)
            checksumEnded = clock.elapsed();
        if (action == PUpload::Uploading && uploadStarted < 0)
            uploadStarted = clock.elapsed();
    });
    int bigOutcome = -1;
    QString bigMd5;
    QObject::connect(&uploader, &PUploader::completedUploadTest, &app,
                     [&](const QString &, Pn::UploadError error, PNFileRevision revision) {
                         if (bigOutcome < 0) {
                             bigOutcome = error;
                             bigMd5 = revision.md5();
                             uploadEnded = clock.elapsed();
                         }
                     });
    clock.start();
    uploader.UploadQueueHasFilesTest(rowFor(big, folderId));
    if (!runUntil([&] { return bigOutcome >= 0; }, kStepLimitMs))
        return failRun("the large file did not finish within the step limit");
    const double checksumMBps = megabytes / qMax(0.001, (checksumEnded - checksumStarted) / 1000.0);
    const double uploadMBps = megabytes / qMax(0.001, (uploadEnded - uploadStarted) / 1000.0);
    std::printf("large file: %lld MiB, outcome %d; checksum %.1f MB/s, upload %.1f MB/s\n", megabytes, bigOutcome,
                checksumMBps, uploadMBps);
    const double opensslMBps = opensslMd5MBps();
    std::printf("openssl speed -evp md5: %.1f MB/s\n", opensslMBps);
    const double curlRate = curlMBps(service.baseUrl() + QStringLiteral("/bench/PC/Data/curl.bin"), big, bigMd5,
                                     bigSize);
    std::printf("curl multipart post: %.1f MB/s\n", curlRate);
    if (curlRate <= 0)
        return failRun("curl did not post the large file");
    QFile::remove(big);

    // 2. Small files through the upload queue manager.
    TheQueue queue;
    queue.init();
    queue.mountpointInserted(mountpoint);
    QObject::connect(&queue, &TheQueue::startUploading, &uploader, &PUploader::UploadQueueHasFilesTest);
    QObject::disconnect(&uploader, &PUploader::completedUploadTest, &app, nullptr);
    QObject::connect(&uploader, &PUploader::completedUploadTest, &queue, &TheQueue::uploadCompletedSlot);
    qint64 completed = 0, failed = 0;
    QObject::connect(&uploader, &PUploader::completedUploadTest, &app,
                     [&](const QString &, Pn::UploadError error, PNFileRevision) {
                         ++completed;
                         failed += error != Pn::NoError;
                     });
    const QString small = folder + QStringLiteral("/small");
    QDir().mkpath(small);
    for (int i = 0; i < files; ++i)
        writeFile(small + QStringLiteral("/f%1.txt").arg(i), 4096, char('a' + i % 26));
    queue.NetConnected();
    const long rssBefore = peakRssKb();
    clock.restart();
    PNDAO::beginTransaction();
    for (int i = 0; i < files; ++i) {
        // Each file's content differs, as real files do.
        const QString path = small + QStringLiteral("/f%1.txt").arg(i);
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.seek(0);
        file.write(QByteArray::number(i).rightJustified(8, '0'));
        file.close();
        queue.queueFile(rowFor(path, folderId));
    }
    PNDAO::endTransaction();
    const bool finished = runUntil([&] { return completed >= files; }, kStepLimitMs);
    const double smallSeconds = clock.elapsed() / 1000.0;
    const long rssAfter = peakRssKb();
    const double filesPerSecond = completed / qMax(0.001, smallSeconds);
    const double kbPerFile = double(rssAfter - rssBefore) / qMax(1, files);
    std::printf("small files: %lld of %d done in %.1f s (%lld failed)%s, peak +%ld KiB\n", completed, files,
                smallSeconds, failed, finished ? "" : " (unfinished)", rssAfter - rssBefore);
    if (!finished)
        return failRun("the small files did not finish within the step limit");

    std::printf("summary: upload_curl_ratio=%.3f md5_openssl_ratio=%.3f small_files_per_s=%.1f kb_per_file=%.3f\n",
                uploadMBps / qMax(0.001, curlRate), checksumMBps / qMax(0.001, opensslMBps), filesPerSecond,
                kbPerFile);
    return 0;
}
