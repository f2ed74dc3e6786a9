// Restore wizard benchmark.
//  1. A backup folder of `files` files on the local service.
//  2. The download wizard over the tree's node of that folder, on a shown main window:
//     prepareDownload until "Ready to download!", with the real listing parser on its own
//     thread and the real download queue staging every record in db/dlc.db on an engine
//     thread. Measured: the time to ready; the longest GUI-thread stall while the parser's
//     one progress report per file arrives (a heartbeat every 5 ms); the peak resident memory
//     above that before the preparation, per file; and when the queue has staged the last
//     record.
//  Reference in the same run: curl fetching the same change log with the same headers
//  (after one fetch that warms the service).
//
//   pelto_bench_restorewizard [files]
#include "pndownloadwizardcontinue.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pdlparser.h"
#include "pdownloadqueue.h"
#include "pnfolder.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "sizetotext.h"

#include "benchsupport.h"
#include "localservice.h"
#include "servicefolder.h"
#include "settings/settingsbackend.h"

#include <QApplication>
#include <QLabel>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench pass";
constexpr int kHeartbeatMs = 5;

PNFolder listing(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return PNFolder(&reader);
}

// curl's time for the change log with the headers the parser sends; -1 on failure.
double curlSeconds(const QString &url, qint64 *bytes)
{
    QNetworkRequest request{QUrl(url)};
    RequestIdentity::current().addHeaders(request);
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--cacert"),
                          LocalService::caCertificatePath(), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                          QStringLiteral("-w"), QStringLiteral("%{time_total} %{size_download}")};
    for (const QByteArray &name : request.rawHeaderList())
        arguments << QStringLiteral("-H") << QString::fromLatin1(name + ": " + request.rawHeader(name));
    arguments << url;
    QProcess curl;
    curl.start(QStringLiteral(PELTO_CURL), arguments);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        bench::fail(QStringLiteral("curl: exit %1 %2").arg(curl.exitCode()).arg(QString::fromUtf8(curl.readAllStandardError())));
        return -1;
    }
    const QList<QByteArray> figures = curl.readAllStandardOutput().split(' ');
    *bytes = figures.value(1).toLongLong();
    return figures.value(0).toDouble();
}

}

int main(int argc, char **argv)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelto bench restore XXXXXX"));
    bench::usePrivateHome(dir);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const int files = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 100000;
    Platform::setConfigRoot(dir.path() + QStringLiteral("/config"));
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());
    qRegisterMetaType<PDLq>("PDLq");

    LocalService service;
    if (!bench::startServiceWithFolder(service, QLatin1String(kUser), QLatin1String(kPassword), files))
        return 1;
    QElapsedTimer clock;
    clock.start();
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(QLatin1String(kUser));
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(QLatin1String(kUser), QLatin1String(kPassword));

    // The download queue as the program runs it, on an engine thread; nothing is handed out.
    const QString data = dir.path() + QStringLiteral("/data");
    QDir().mkpath(data + QStringLiteral("/db"));
    QThread engine;
    engine.start();
    auto *queue = new PDownload::PDownloadQueue;
    PDownload::PDownloadQueue::Timing timing;
    timing.tickMs = 3600 * 1000;
    timing.delayedStartMs = 3600 * 1000;
    queue->setTiming(timing);
    queue->moveToThread(&engine);
    Pelto::InitError initError;
    QMetaObject::invokeMethod(queue, [&] { queue->initializeDownloadQueue(&initError, data); },
                              Qt::BlockingQueuedConnection);
    if (initError.failed) {
        std::printf("download queue: %s\n", qPrintable(initError.message));
        return 1;
    }
    PDownload::PDownloadParser::setDownloadQueue(&PDownload::PDownloadQueue::addToQueue,
                                                 [](const QString &id) { PDownload::PDownloadQueue::dropQueue(id); });

    // The tree down to the folder's node, from listings of the account and its device.
    treeModel model(listing("<user><username>bench</username><devices><device><name>PC</name><type>WORKSTATION</type>"
                            "</device></devices></user>"));
    treeItem *device = model.rootItem()->child(1);
    model.applyListing(device, model.indexOf(device),
                       listing("<device><mountPoints><mountPoint><name>Big</name></mountPoint></mountPoints></device>"));
    treeItem *big = device->child(1);
    if (!big || big->path() != QLatin1String("bench/PC/Big")) {
        std::printf("the tree has no node for the folder\n");
        return 1;
    }

    const QString url = service.baseUrl() + QStringLiteral("/bench/PC/Big?mode=changelog");
    qint64 bytes = 0;
    curlSeconds(url, &bytes); // warms the service

    QWidget window;
    window.resize(745, 550);
    window.show();
    QCoreApplication::processEvents();
    auto *wizard = new pnDownloadWizardContinue(&model, {model.indexOf(big)}, window.width(), window.height(), &window);
    wizard->setMountPointList({});
    wizard->show();
    QCoreApplication::processEvents();

    // The heartbeat: the longest gap between two of its ticks, less its interval.
    QElapsedTimer beat;
    qint64 longestStallMs = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestStallMs = qMax(longestStallMs, beat.elapsed() - kHeartbeatMs);
        beat.restart();
    });
    heartbeat.start(kHeartbeatMs);

    const double rssBefore = bench::residentKb();
    clock.restart();
    beat.start();
    wizard->prepareDownload();
    const qint64 prepareCallMs = clock.elapsed();
    const bool ready = bench::runUntil([&] { return wizard->isReady(); }, 1800000);
    const double readySeconds = clock.nsecsElapsed() / 1e9;
    heartbeat.stop();
    QMetaObject::invokeMethod(queue, [] {}, Qt::BlockingQueuedConnection); // after the last staged record
    const double stagedSeconds = clock.nsecsElapsed() / 1e9;
    const double kbPerFile = (double(bench::peakRssKb()) - rssBefore) / qMax(1, files);
    const QString status = wizard->findChild<QLabel *>(QStringLiteral("statusLabelValue"))->text();
    const QString expected = QStringLiteral("%1 files - %2").arg(files).arg(sizeToText(wizard->totalBytes()));
    if (!ready || wizard->totalFiles() != files || status != expected)
        bench::fail(QStringLiteral("the wizard shows \"%1\" (ready: %2, %3 files)")
                        .arg(status)
                        .arg(ready)
                        .arg(wizard->totalFiles()));

    const double curl = curlSeconds(url, &bytes);

    std::printf("wizard: %d files ready to download in %.2f s (prepareDownload itself %lld ms), every record "
                "staged after %.2f s\n",
                files, readySeconds, prepareCallMs, stagedSeconds);
    std::printf("        longest GUI-thread stall %lld ms (heartbeat %d ms) while %d progress reports arrived\n",
                longestStallMs, kHeartbeatMs, files);
    std::printf("memory: %.0f kB resident before, peak %ld kB (%.3f kB per file)\n", rssBefore, bench::peakRssKb(),
                kbPerFile);
    std::printf("curl:   the same change log, %lld bytes, in %.2f s (%.2f times the wizard's time)\n", bytes, curl,
                curl > 0 ? readySeconds / curl : 0.0);
    std::printf("summary: ready_s=%.2f max_stall_ms=%lld kb_per_file=%.3f curl_s=%.2f\n", readySeconds, longestStallMs,
                kbPerFile, curl);

    delete wizard;
    QMetaObject::invokeMethod(queue, [queue] {
        queue->stop(Pelto::makeStopLatch());
        delete queue;
    }, Qt::BlockingQueuedConnection);
    engine.quit();
    engine.wait();
    return bench::failures().isEmpty() ? 0 : 1;
}
