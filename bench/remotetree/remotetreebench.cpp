// Remote tree benchmark.
//  1. A backup folder of `files` files on the local service, its listing fetched with the
//     browser's GET task over TLS.
//  2. Parse: the reply's bytes into a PNFolder, timed alone (the task hands over the bytes; its
//     caller parses them).
//  3. Apply: the listing into the tree model's folder node, shown in the file table (a table
//     view over the file table's proxy, as the Restore page shows a folder). The model adds a
//     large listing in slices on later turns of the event loop: the time until its last row
//     is in (listingApplied), and the longest the GUI thread went without a turn meanwhile
//     and while the table laid out and drew what came (a 1 ms heartbeat's longest gap, the
//     call itself counted as one). A second apply of the same listing (every row refused as a
//     duplicate) beside it.
//  4. Bytes per row: the heap the rows hold once the listing is released.
//  5. Screen: one screen of 40 rows x 4 columns of the proxy's data(), the roles a view's
//     delegate asks for, on rows never drawn before (mean over 20 screens; the first screen
//     after the apply is printed apart).
//  References on the same bytes and rows: python3's ElementTree parsing the reply, and a
//  QStandardItemModel filled with the rows' four shown columns.
//
//   pelto_bench_remotetree [files]
#include "pnmodelfilterproxy.h"
#include "treeitem.h"
#include "treemodel.h"

#include "getpftptask.h"
#include "pnfolder.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "benchsupport.h"
#include "localservice.h"
#include "servicefolder.h"
#include "settings/settingsbackend.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QXmlStreamReader>

#include <malloc.h>

#include <cstdio>

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench pass";
constexpr int kScreenRows = 40;
constexpr int kScreens = 20;
// How long the table is given after the last rows, for its layout and drawing of them.
constexpr qint64 kSettleNs = 300 * 1000 * 1000;

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

bool fetch(const QString &path, QNetworkAccessManager *manager, QByteArray *body)
{
    PFTP::GetPFTPTask task(path, manager);
    bool done = false;
    QObject::connect(&task, &PFTP::PftpTask::completed, [&] { done = true; });
    if (!task.start() || !bench::runUntil([&] { return done; }, 600000) || !task.isSuccess()) {
        bench::fail(QStringLiteral("listing of %1: %2").arg(path, task.errorString()));
        return false;
    }
    *body = task.result().toByteArray();
    return true;
}

double pythonParseMs(const QString &file)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, time, xml.etree.ElementTree as ET\n"
                                 "data = open(sys.argv[1], 'rb').read()\n"
                                 "t = time.perf_counter()\n"
                                 "root = ET.fromstring(data)\n"
                                 "print((time.perf_counter() - t) * 1000, len(root.findall('./files/file')))\n"),
                  file});
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        bench::fail(QStringLiteral("python3: %1").arg(QString::fromUtf8(python.readAllStandardError())));
        return -1;
    }
    const QList<QByteArray> out = python.readAllStandardOutput().trimmed().split(' ');
    std::printf("reference parse: python3 ElementTree read %s file elements\n", out.value(1).constData());
    return out.value(0).toDouble();
}

struct ApplyTimes
{
    double ms = 0;
    double longestStallMs = 0;
};

std::unique_ptr<PNFolder> parse(const QByteArray &reply, int files)
{
    QXmlStreamReader reader(reply);
    auto folder = std::make_unique<PNFolder>(&reader);
    if (folder->hasError() || folder->files().size() != files) {
        bench::fail(QStringLiteral("the listing gave %1 files (%2)").arg(folder->files().size()).arg(folder->errorString()));
        return nullptr;
    }
    return folder;
}

// Applies the listing to the node, lets go of it, and runs the event loop until every row is
// in and the view has had its turns after that.
ApplyTimes timedApply(treeModel &model, treeItem *node, std::unique_ptr<PNFolder> folder)
{
    QElapsedTimer clock;
    qint64 appliedAt = -1;
    qint64 lastBeat = 0;
    qint64 longest = 0;
    const QMetaObject::Connection applied =
        QObject::connect(&model, &treeModel::listingApplied, [&](const QModelIndex &index) {
            if (treeModel::itemFromIndex(index) == node)
                appliedAt = clock.nsecsElapsed();
        });
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = qMax(longest, now - lastBeat);
        lastBeat = now;
    });
    clock.start();
    model.applyListing(node, model.indexOf(node), *folder);
    folder.reset();
    lastBeat = clock.nsecsElapsed();
    longest = lastBeat;
    heartbeat.start(1);
    if (!bench::runUntil([&] { return appliedAt >= 0 && clock.nsecsElapsed() - appliedAt > kSettleNs; }, 600000))
        bench::fail(QStringLiteral("the listing was not applied within 10 minutes"));
    heartbeat.stop();
    QObject::disconnect(applied);
    return {appliedAt / 1e6, longest / 1e6};
}

// The same four shown columns, as texts made up front (a standard model holds its data).
double standardModelMs(const PNFolder &folder)
{
    QElapsedTimer clock;
    clock.start();
    QStandardItemModel model;
    auto *node = new QStandardItem(QStringLiteral("Big"));
    model.appendRow(node);
    const QLocale locale = QLocale::system();
    const QIcon icon(QStringLiteral(":images/mime/32/image")); // one icon shared by every row, as the tree shares its
    const QList<PNFile> files = folder.files();
    for (const PNFile &file : files) {
        node->appendRow({new QStandardItem(icon, file.name()),
                         new QStandardItem(QString::number(file.size())),
                         new QStandardItem(locale.toString(QDateTime::fromSecsSinceEpoch(file.modified()), QLocale::ShortFormat)),
                         new QStandardItem(file.md5())});
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("reference model: %d rows in a QStandardItemModel\n", node->rowCount());
    return ms;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelto bench tree XXXXXX"));
    bench::usePrivateHome(dir);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const int files = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 100000;
    Platform::setConfigRoot(dir.path() + QStringLiteral("/config"));
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());

    LocalService service;
    if (!bench::startServiceWithFolder(service, QLatin1String(kUser), QLatin1String(kPassword), files))
        return 1;
    QElapsedTimer clock;
    clock.start();
    PNSettings::instance()->setUname(QLatin1String(kUser));
    PFTP::TaskConfig config;
    config.server = service.baseUrl();
    config.user = QLatin1String(kUser);
    PFTP::configure(config);
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(QLatin1String(kUser), QLatin1String(kPassword));
    QNetworkAccessManager manager;

    // 1. The account and the folder's listing.
    QByteArray accountReply;
    QByteArray reply;
    clock.restart();
    if (!fetch(QLatin1String(kUser), &manager, &accountReply) || !fetch(QStringLiteral("bench/PC/Big"), &manager, &reply))
        return 1;
    std::printf("fetch: %lld ms for %lld bytes\n", clock.elapsed(), qint64(reply.size()));
    QXmlStreamReader accountReader(accountReply);
    treeModel model{PNFolder(&accountReader)};
    treeItem *device = model.rootItem()->child(1);
    {
        QXmlStreamReader deviceReader(QByteArrayLiteral("<device><mountPoints><mountPoint><name>Big</name></mountPoint>"
                                                        "</mountPoints></device>"));
        model.applyListing(device, model.indexOf(device), PNFolder(&deviceReader));
    }
    treeItem *big = device->child(1);
    if (!big || big->path() != QLatin1String("bench/PC/Big")) {
        std::printf("the tree has no node for the folder\n");
        return 1;
    }
    pnModelFilterProxy proxy(2);
    proxy.setSourceModel(&model);
    QTableView view;
    view.setObjectName(QStringLiteral("tableView"));
    view.setModel(&proxy);
    view.resize(800, 900);
    view.show();
    view.setRootIndex(proxy.mapFromSource(model.indexOf(big)));
    QCoreApplication::processEvents();

    // 2. Parse.
    const qint64 heapBefore = heapInUse();
    clock.restart();
    std::unique_ptr<PNFolder> folder = parse(reply, files);
    const double parseMs = clock.nsecsElapsed() / 1e6;
    if (!folder)
        return 1;

    // 3. Apply, the caller letting go of its listing once it is handed over, as a reply handler
    // does; then the same listing again, parsed anew.
    const ApplyTimes apply = timedApply(model, big, std::move(folder));
    folder = parse(reply, files);
    if (!folder)
        return 1;
    const ApplyTimes reapply = timedApply(model, big, std::make_unique<PNFolder>(*folder));
    if (big->childCount() != files + 1) {
        bench::fail(QStringLiteral("the node holds %1 rows").arg(big->childCount()));
        return 1;
    }
    const double refModelMs = standardModelMs(*folder);
    folder.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double bytesPerRow = double(heapInUse() - heapBefore) / files;

    // 4. Screens of rows never drawn, through the proxy, with the roles of a delegate.
    const QModelIndex bigIndex = proxy.mapFromSource(model.indexOf(big));
    const int roles[] = {Qt::FontRole, Qt::TextAlignmentRole, Qt::ForegroundRole, Qt::CheckStateRole,
                         Qt::DecorationRole, Qt::DisplayRole, Qt::BackgroundRole};
    qint64 values = 0;
    double firstScreenUs = 0;
    clock.restart();
    for (int screen = 0; screen <= kScreens; ++screen) {
        // Screen 0 is the first after the apply.
        const int first = 1 + screen * (files / (kScreens + 1));
        for (int row = first; row < first + kScreenRows && row <= files; ++row) {
            for (int column = 0; column < proxy.columnCount(bigIndex); ++column) {
                const QModelIndex cell = proxy.index(row, column, bigIndex);
                for (int role : roles)
                    values += proxy.data(cell, role).isValid() ? 1 : 0;
            }
        }
        if (screen == 0) {
            firstScreenUs = clock.nsecsElapsed() / 1e3;
            clock.restart();
        }
    }
    const double screenUs = clock.nsecsElapsed() / 1e3 / kScreens;
    std::printf("first screen after the apply: %.0f us\n", firstScreenUs);
    std::printf("screen: %lld values in %d screens\n", values, kScreens);

    const QString replyFile = dir.path() + QStringLiteral("/listing.xml");
    QFile out(replyFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(reply) != reply.size()) {
        bench::fail(QStringLiteral("could not write %1").arg(replyFile));
        return 1;
    }
    out.close();
    const double refParseMs = pythonParseMs(replyFile);

    std::printf("parse: %.1f ms for %d files (%.2f us a file)\n", parseMs, files, parseMs * 1000 / files);
    std::printf("apply: %.1f ms until the last row, the longest GUI-thread stall %.1f ms; the same listing again "
                "%.1f ms, stall %.1f ms\n",
                apply.ms, apply.longestStallMs, reapply.ms, reapply.longestStallMs);
    std::printf("rows: %.0f bytes of heap per row\n", bytesPerRow);
    std::printf("screen: %.0f us for %d rows x %d columns\n", screenUs, kScreenRows, proxy.columnCount(bigIndex));
    std::printf("reference: ElementTree %.1f ms, QStandardItemModel %.1f ms\n", refParseMs, refModelMs);
    std::printf("summary: parse_ms=%.1f apply_ms=%.1f max_stall_ms=%.1f bytes_per_row=%.0f screen_us=%.0f "
                "ref_parse_ms=%.1f ref_model_ms=%.1f\n",
                parseMs, apply.ms, apply.longestStallMs, bytesPerRow, screenUs, refParseMs, refModelMs);
    return bench::failures().isEmpty() ? 0 : 1;
}
