// Upload benchmark.
//  1. Large file: one file of `megabytes` MiB backed up end to end by the uploader (checksum,
//     hash post, upload) against the local service over TLS. The checksum stage's MB/s beside
//     `openssl speed -evp md5` on one core; the upload stage's MB/s beside curl posting the
//     same content as a multipart form to the same service in the same run.
//  2. Small files: `files` files of 4 KiB in one folder, queued through the upload queue
//     manager (pnt_flq) and uploaded by the uploader with the default two upload threads:
//     files per second end to end, the mean time of each stage per file, and the peak memory
//     per queued file; beside it the same requests (hash post, then upload) sent by two curl
//     processes side by side over kept-alive connections, which is what the service itself
//     manages with two uploads at a time.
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
#include "threads/workerdispatch.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {


const QString kUser = QStringLiteral("bench");
// No step may wait without an end: a step that passes its limit fails the run.
constexpr qint64 kStepLimitMs = 600000;
const QString kPassword = QStringLiteral("bench pass");
// Small files curl sends as the reference (fewer than ours when there are many: the rate
// settles within a few thousand).
constexpr int kCurlSmallFiles = 2000;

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

// Files per second of two curl processes side by side, each sending its half of `paths` as the
// uploader does (hash post, then the multipart upload) over one kept-alive connection, below
// `folderUrl`; 0 when an upload was not accepted.
double curlSmallFilesPerSecond(const QString &folderUrl, const QStringList &paths, const QString &workDir)
{
    constexpr int kStreams = 2;
    const QString credentials = QStringLiteral("cacert = \"%1\"\nuser = \"%2:%3\"\nsilent\nshow-error\n")
                                    .arg(LocalService::caCertificatePath(), kUser, kPassword);
    QVector<QString> configs(kStreams);
    for (int i = 0; i < paths.size(); ++i) {
        QFile file(paths.at(i));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray content = file.readAll();
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
        const QString url = folderUrl + QStringLiteral("/f%1.txt").arg(i);
        const QString headers = QStringLiteral("header = \"PMd5: %1\"\nheader = \"PSize: %2\"\noutput = \"/dev/null\"\n")
                                    .arg(md5)
                                    .arg(content.size());
        QString &config = configs[i % kStreams];
        if (!config.isEmpty())
            config += QStringLiteral("next\n");
        config += credentials + QStringLiteral("url = \"%1?cphash=%2\"\nrequest = \"POST\"\n").arg(url, md5) + headers;
        config += QStringLiteral("next\n") + credentials + QStringLiteral("url = \"%1\"\n").arg(url) + headers;
        config += QStringLiteral("form = \"md5=%1\"\nform = \"file=@%2;type=application/octet-stream\"\n")
                      .arg(md5, paths.at(i));
        config += QStringLiteral("write-out = \"%{http_code}\\n\"\n");
    }
    std::vector<std::unique_ptr<QProcess>> curls;
    QElapsedTimer clock;
    clock.start();
    for (int s = 0; s < kStreams; ++s) {
        const QString configPath = workDir + QStringLiteral("/curl%1.conf").arg(s);
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly) || config.write(configs.at(s).toUtf8()) < 0)
            return 0;
        config.close();
        curls.push_back(std::make_unique<QProcess>());
        curls.back()->start(QStringLiteral("curl"), {QStringLiteral("-K"), configPath});
    }
    int accepted = 0;
    for (const auto &curl : curls) {
        if (!curl->waitForFinished(int(kStepLimitMs))) {
            curl->kill();
            curl->waitForFinished(5000);
            return 0;
        }
        accepted += QString::fromLatin1(curl->readAllStandardOutput()).split(QLatin1Char('\n')).count(QStringLiteral("200"));
    }
    const qint64 ms = clock.elapsed();
    if (accepted != paths.size()) {
        std::printf("curl: %d of %lld uploads accepted\n", accepted, qint64(paths.size()));
        return 0;
    }
    return paths.size() / qMax(0.001, ms / 1000.0);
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
    Platform::useQtDispatcherOnWorkerThreads(); // as the program runs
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

    // The service's data folder lies in this run's own folder: the shared test folder may be
    // cleared by other runs while this one takes minutes.
    qputenv("PELTO_TEST_TMP", QFile::encodeName(dir.path()));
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
    if (!bench::runUntil([&] { return bigOutcome >= 0; }, kStepLimitMs))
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
    qint64 completed = 0, failed = 0, lastCompleted = 0;
    // When each small file entered each stage, by path hash. Every entry is made before the
    // memory is measured, so that the bookkeeping does not count as the queue's.
    struct Moments
    {
        qint64 handedOut = -1, checksum = -1, queued = -1, post = -1, upload = -1, done = -1;
    };
    QHash<QString, Moments> moments;
    moments.reserve(files);
    auto momentsOf = [&](const QString &hash) {
        static Moments ignored;
        const auto it = moments.find(hash);
        return it == moments.end() ? &ignored : &it.value();
    };
    QObject::connect(&queue, &TheQueue::startUploading, &app,
                     [&](PNFLq row) { momentsOf(row.hash())->handedOut = clock.elapsed(); });
    QObject::connect(&uploader, &PUploader::updatedUpload, &app, [&](PNFLq row, PUpload::UploadFileAction action) {
        Moments &m = *momentsOf(row.hash());
        qint64 *first = action == PUpload::Checksumming ? &m.checksum
                        : action == PUpload::Queued     ? &m.queued
                        : action == PUpload::Posting    ? &m.post
                        : action == PUpload::Uploading  ? &m.upload
                                                        : nullptr;
        if (first && *first < 0)
            *first = clock.elapsed();
    });
    QObject::connect(&uploader, &PUploader::completedUploadTest, &app,
                     [&](const QString &hash, Pn::UploadError error, PNFileRevision) {
                         ++completed;
                         failed += error != Pn::NoError;
                         lastCompleted = clock.elapsed();
                         momentsOf(hash)->done = lastCompleted;
                     });
    const QString small = folder + QStringLiteral("/small");
    QDir().mkpath(small);
    for (int i = 0; i < files; ++i) {
        const QString path = small + QStringLiteral("/f%1.txt").arg(i);
        writeFile(path, 4096, char('a' + i % 26));
        moments.insert(rowFor(path, folderId).hash(), Moments());
    }
    queue.NetConnected();
    // The peak from here on: the large file's transfer before it would hide the small files'.
    bench::resetPeakResident();
    const double rssBefore = bench::peakResidentKb();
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
    const bool finished = bench::runUntil([&] { return completed >= files; }, kStepLimitMs);
    const double smallSeconds = lastCompleted / 1000.0;
    const double rssAfter = bench::peakResidentKb();
    const double filesPerSecond = completed / qMax(0.001, smallSeconds);
    const double kbPerFile = double(rssAfter - rssBefore) / qMax(1, files);
    std::printf("small files: %lld of %d done in %.1f s (%lld failed)%s, peak +%.0f kB\n", completed, files,
                smallSeconds, failed, finished ? "" : " (unfinished)", rssAfter - rssBefore);
    if (!finished)
        return failRun("the small files did not finish within the step limit");
    // Each stage's mean per file; the waits between stages show where files queue up.
    double waitChecksum = 0, checksum = 0, waitPost = 0, post = 0, upload = 0;
    int timed = 0;
    for (const Moments &m : qAsConst(moments)) {
        if (m.handedOut < 0 || m.checksum < 0 || m.queued < 0 || m.post < 0 || m.upload < 0 || m.done < 0)
            continue;
        ++timed;
        waitChecksum += m.checksum - m.handedOut;
        checksum += m.queued - m.checksum;
        waitPost += m.post - m.queued;
        post += m.upload - m.post;
        upload += m.done - m.upload;
    }
    const double n = qMax(1, timed);
    std::printf("small files, mean ms per file of %d: to checksum %.1f, checksum %.2f, to post %.1f, post %.2f, "
                "upload %.2f\n",
                timed, waitChecksum / n, checksum / n, waitPost / n, post / n, upload / n);

    // The same requests from curl, as a reference for the service's own speed.
    const QString curlFolder = dir.path() + QStringLiteral("/curl");
    QDir().mkpath(curlFolder);
    QStringList curlPaths;
    const int curlFiles = qMin(files, kCurlSmallFiles);
    for (int i = 0; i < curlFiles; ++i) {
        const QString path = curlFolder + QStringLiteral("/c%1.txt").arg(i);
        if (!writeFile(path, 4096, char('A' + i % 26)))
            return failRun("could not write the files for curl");
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.write(QByteArray::number(i).rightJustified(8, '0'));
        file.close();
        curlPaths << path;
    }
    const double curlFilesPerSecond =
        curlSmallFilesPerSecond(service.baseUrl() + QStringLiteral("/bench/PC/Data/curl-small"), curlPaths, dir.path());
    std::printf("curl hash post and upload, two at a time: %d files at %.1f files/s\n", curlFiles, curlFilesPerSecond);

    std::printf("summary: upload_curl_ratio=%.3f md5_openssl_ratio=%.3f small_files_per_s=%.1f kb_per_file=%.3f\n",
                uploadMBps / qMax(0.001, curlRate), checksumMBps / qMax(0.001, opensslMBps), filesPerSecond,
                kbPerFile);
    return 0;
}
