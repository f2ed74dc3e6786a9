// Remote browser benchmark.
//  1. A backup folder of `files` files on the local service; the real main window, its
//     account listing in, its device opened.
//  2. Shown: the folder opened as a double-click opens it (getPath); from the moment its reply
//     is in (the network access manager's finished) until the window shows it (its crumb
//     added, the table's root set); the GUI thread's longest stall from the request until
//     300 ms after that (a 1 ms heartbeat's longest gap).
//  3. Bytes per row: the heap the shown folder holds (rows, share buttons of the rows in
//     view) per file.
//  References on the same bytes: a bare QXmlStreamReader pass over the reply (every token
//  read, nothing kept), and curl fetching the listing from the same service.
//
//   pelto_bench_remotebrowser [files]
#include "pbreadcrumb.h"
#include "pngui.h"
#include "pnmainwbutton.h"
#include "pnmodelfilterproxy.h"
#include "pnmountpointmodel.h"
#include "treeitem.h"
#include "treemodel.h"
#include "ui_pngui.h"

#include "getpftptask.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "benchsupport.h"
#include "localservice.h"
#include "servicefolder.h"
#include "settings/settingsbackend.h"

#include "appstatefixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <malloc.h>

#include <cstdio>

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench pass";
// In nanoseconds, to compare directly with QElapsedTimer::nsecsElapsed(). The product is computed
// in int before it widens: 300,000,000 fits, but anything above 2,147 ms written this way would
// overflow.
constexpr qint64 kSettleNs = 300 * 1000 * 1000;
// 600,000 ms is ten minutes; the failure text for the folder in main spells that out, so change
// both together.
constexpr qint64 kWaitMs = 600000;

qint64 heapInUse()
{
    // Large blocks are mapped outside the arenas and appear in hblkhd, so uordblks alone would
    // miss big allocations.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The first match wins. A null node skips the loop and gives nullptr, so a failed lookup can be
// passed on.
treeItem *childNamed(treeItem *node, const QString &name)
{
    for (int row = 0; node && row < node->childCount(); ++row) {
        if (node->child(row)->name() == name)
            return node->child(row);
    }
    return nullptr;
}

// getPath's result is awaited by running the event loop until the breadcrumb has exactly `crumbs`
// entries, one more per level: 1 for the account, 2 for the device. False means the wait ran out.
bool open(pnGui &window, treeItem *node, int crumbs)
{
    window.getPath(node->path(), window.remoteTree()->indexOf(node));
    return bench::runUntil([&] { return window.crumbs().size() == crumbs; }, kWaitMs);
}

// The time covers starting the process and the TLS handshake as well as the transfer. On failure
// it returns -1, leaves *bytes untouched and records the failure.
double curlMs(const LocalService &service, const QString &path, qint64 *bytes)
{
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    // The body goes to /dev/null, so standard output holds nothing but the size that -w prints.
    // --fail turns an HTTP error status into a non-zero exit code.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"),
                                        LocalService::caCertificatePath(), QStringLiteral("-u"),
                                        QStringLiteral("%1:%2").arg(QLatin1String(kUser), QLatin1String(kPassword)),
                                        QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                        QStringLiteral("%{size_download}"), service.baseUrl() + QLatin1Char('/') + path});
    if (!curl.waitForFinished(kWaitMs) || curl.exitCode() != 0) {
        bench::fail(QStringLiteral("curl: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
        return -1;
    }
    *bytes = curl.readAllStandardOutput().trimmed().toLongLong();
    return clock.nsecsElapsed() / 1e6;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelto bench browser XXXXXX"));
    bench::usePrivateHome(dir);
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const int files = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 10000;
    Platform::setConfigRoot(dir.path() + QStringLiteral("/config"));
    // TLS connections take the default configuration in force when they are set up, so this comes
    // before the first request.
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());
    testApplicationState();

    LocalService service;
    if (!bench::startServiceWithFolder(service, QLatin1String(kUser), QLatin1String(kPassword), files))
        return 1;
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(QLatin1String(kUser));
    PFTP::TaskConfig config;
    config.server = service.baseUrl();
    config.user = QLatin1String(kUser);
    PFTP::configure(config);
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(QLatin1String(kUser), QLatin1String(kPassword));
    const Pelto::InitError http = Pelto::PHttpConfig::initialize();
    if (http.failed) {
        std::printf("http: %s\n", qPrintable(http.message));
        return 1;
    }

    // 1. The window with the account and the device.
    pnMountPointModel folders;
    // The environment holds a plain pointer to `folders`, which is declared before the window and
    // so is destroyed after it.
    pnGui::Environment environment;
    environment.mountPoints = &folders;
    pnGui window(nullptr, nullptr, nullptr, nullptr, environment);
    window.resize(982, 710);
    window.show();
    window.pageButtons().at(pnGui::RestorePage)->forceClickEvent();
    settings->setupCompleted();
    window.init();
    if (!bench::runUntil([&] { return window.crumbs().size() == 1; }, kWaitMs)) {
        std::printf("the account's listing did not come\n");
        return 1;
    }
    treeItem *device = childNamed(window.remoteTree()->rootItem(), QStringLiteral("PC"));
    // The null test comes first because open() dereferences the node.
    if (!device || !open(window, device, 2)) {
        std::printf("the device did not open\n");
        return 1;
    }
    treeItem *big = childNamed(device, QStringLiteral("Big"));
    if (!big) {
        std::printf("the device has no folder Big\n");
        return 1;
    }

    // 2. The folder shown, timed from its reply.
    QElapsedTimer clock;
    // -1 means not seen yet, since 0 is a valid clock reading.
    qint64 replyAt = -1;
    qint64 shownAt = -1;
    // Zero is the moment clock.start() runs, so the first gap also covers the getPath call: if the
    // first beat comes at 13 ms, the longest gap is already 13 ms.
    qint64 lastBeat = 0;
    qint64 longest = 0;
    QByteArray replyBytes;
    // The handler stays connected, and the reference listing further down uses the same manager,
    // so replyAt may change again. The shown time is therefore worked out before that fetch.
    QObject::connect(Pelto::PHttpConfig::networkAccessManager(), &QNetworkAccessManager::finished,
                     [&](QNetworkReply *reply) {
                         if (reply->url().path().endsWith(QLatin1String("/Big")))
                             replyAt = clock.nsecsElapsed();
                     });
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    // Beats at 10 ms and 52 ms record a gap of 42 ms. The third crumb is noticed on a beat, so
    // shownAt can trail the real change by up to one gap.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = qMax(longest, now - lastBeat);
        lastBeat = now;
        if (shownAt < 0 && window.crumbs().size() == 3)
            shownAt = now;
    });
    // Account and device are already loaded, so their heap is part of the baseline and not charged
    // to the folder's rows.
    const qint64 heapBefore = heapInUse();
    clock.start();
    heartbeat.start(1);
    window.getPath(big->path(), window.remoteTree()->indexOf(big));
    // The heartbeat keeps running through the settling time, so layout and painting after the
    // crumb appears still count towards the longest stall.
    if (!bench::runUntil([&] { return shownAt >= 0 && clock.nsecsElapsed() - shownAt > kSettleNs; }, kWaitMs)) {
        bench::fail(QStringLiteral("the folder was not shown within 10 minutes"));
        return 1;
    }
    heartbeat.stop();
    QTableView *table = window.form()->tableView;
    // A third crumb alone does not prove the rows are in. The node must hold one child more than
    // the files, and the table's root, mapped back through the proxy, must be this folder.
    if (big->childCount() != files + 1 || window.remoteProxy()->itemForIndex(table->rootIndex()) != big) {
        bench::fail(QStringLiteral("the folder shows %1 rows").arg(big->childCount()));
        return 1;
    }
    int editors = 0;
    for (int row = 0; row < window.remoteProxy()->rowCount(table->rootIndex()); ++row)
        editors += table->isPersistentEditorOpen(window.remoteProxy()->index(row, 3, table->rootIndex())) ? 1 : 0;
    // Objects given to deleteLater are freed here, before the heap is read, so they do not count
    // as row memory.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double bytesPerRow = double(heapInUse() - heapBefore) / files;
    // Both times come from the same clock: a reply at 40 ms and a crumb at 65 ms give 25 ms.
    const double shownMs = (shownAt - replyAt) / 1e6;

    // References: the same bytes through a bare reader, and curl.
    PFTP::GetPFTPTask task(big->path(), Pelto::PHttpConfig::networkAccessManager());
    bool done = false;
    QObject::connect(&task, &PFTP::PftpTask::completed, [&] { done = true; });
    // The tests run in order: a task that did not start is not waited for, and its success is
    // asked for after completion.
    if (!task.start() || !bench::runUntil([&] { return done; }, kWaitMs) || !task.isSuccess()) {
        bench::fail(QStringLiteral("listing: %1").arg(task.errorString()));
        return 1;
    }
    replyBytes = task.result().toByteArray();
    clock.restart();
    QXmlStreamReader reader(replyBytes);
    qint64 elements = 0;
    // atEnd() also turns true on a parse error, which would end the pass early and show as a low
    // element count.
    while (!reader.atEnd())
        elements += reader.readNext() == QXmlStreamReader::StartElement ? 1 : 0;
    const double parseMs = clock.nsecsElapsed() / 1e6;
    qint64 curlBytes = 0;
    const double curl = curlMs(service, big->path(), &curlBytes);

    std::printf("reply: %lld bytes (curl %lld), %lld elements\n", qint64(replyBytes.size()), curlBytes, elements);
    std::printf("shown: %.1f ms from the reply (%.1f ms from the request), the longest GUI-thread stall %.1f ms\n",
                shownMs, shownAt / 1e6, longest / 1e6);
    std::printf("share buttons: %d of %d rows (those in view)\n", editors, files);
    std::printf("summary: shown_ms=%.1f parse_ms=%.1f curl_ms=%.1f bytes_per_row=%.0f max_stall_ms=%.1f\n", shownMs,
                parseMs, curl, bytesPerRow, longest / 1e6);
    // A curl failure does not stop the run: the figures are still printed, with curl_ms=-1.0, and
    // the exit code becomes 1 here.
    return bench::failures().isEmpty() ? 0 : 1;
}
