// Search benchmark.
//  1. An account on the local service holding `small` files named alpha-N and `large` files
//     named beta-N (100 to a folder), beside a few hundred others.
//  2. Each term is searched as the program searches it: the first page by a parser of a new
//     search, each further page by a lazy parser (first = the node's child count, 100 results)
//     started as soon as the page before it is in, each on a thread of its own; every page is
//     appended to the search node of a tree model, which the Restore page's file table (a table
//     view over the file-table proxy) shows. A 5 ms heartbeat on the GUI thread measures the
//     longest stall meanwhile; each append, and the longest event the GUI thread handled
//     (PELTO_BENCH_EVENTS=1 prints each new longest), are timed as well.
//  3. Parse rate: the same pages' bytes (fetched again with the same address and headers) read
//     by the parser's reader, three rounds, the fastest; beside python3's ElementTree reading
//     the same bytes and the same fields of each file, timed inside python3.
//
//   pelto_bench_search [small] [large]     (default 1000 10000)
#include "pnmodelfilterproxy.h"
#include "searchresultparser.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pnfile.h"
#include "pnfolder.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "benchsupport.h"
#include "localservice.h"
#include "settings/settingsbackend.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTableView>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench pass";
constexpr int kBatch = 5000;
constexpr int kHeartbeatMs = 5;
constexpr int kParseRounds = 3;

bool addFiles(LocalService &service, const QString &stem, int count)
{
    for (int first = 0; first < count; first += kBatch) {
        QJsonArray batch;
        for (int i = first; i < qMin(count, first + kBatch); ++i) {
            const QByteArray md5 = QCryptographicHash::hash(stem.toUtf8() + QByteArray::number(i), QCryptographicHash::Md5).toHex();
            batch.append(QJsonObject{{"device", "PC"},
                                     {"mountpoint", "Docs"},
                                     {"path", QStringLiteral("%1/%2/%1-%3.txt").arg(stem).arg(i / 100).arg(i, 6, 10, QLatin1Char('0'))},
                                     {"size", 1000 + i},
                                     {"md5", QString::fromLatin1(md5)},
                                     {"mime", "text/plain"},
                                     {"modified", 1403031352 + i}});
        }
        if (!service.addFiles(QLatin1String(kUser), batch))
            return false;
    }
    return true;
}

// Times each event the GUI thread handles (outermost only): the heartbeat's gaps tell what the
// user would see, this tells how much of it is the program's own work.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    static inline double longestEventMs = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        // Read before: the event may delete the receiver.
        const char *receiverClass = receiver->metaObject()->className();
        const int type = int(event->type());
        QElapsedTimer clock;
        clock.start();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = clock.nsecsElapsed() / 1e6;
        if (ms > longestEventMs && qEnvironmentVariableIsSet("PELTO_BENCH_EVENTS"))
            std::printf("event %d to %s: %.1f ms\n", type, receiverClass, ms);
        longestEventMs = qMax(longestEventMs, ms);
        --m_depth;
        return handled;
    }

private:
    int m_depth = 0;
};

struct Run
{
    int files = 0;
    int pages = 0;
    qint64 wallMs = 0;
    qint64 longestStallMs = 0;
    double longestAppendMs = 0;
    // The longest the GUI thread took over one event.
    double longestBusyMs = 0;
};

// Searches the term page by page into a search node, as the main window fills one.
Run searchInPages(treeModel &model, pnModelFilterProxy &proxy, QTableView &view, const QString &term, int expected)
{
    Run run;
    treeItem *node = nullptr;
    bool waiting = false;
    bool failed = false;
    QElapsedTimer beat;
    beat.start();
    qint64 lastBeat = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        run.longestStallMs = qMax(run.longestStallMs, now - lastBeat);
        lastBeat = now;
    });
    std::function<void()> next = [&] {
        auto *parser = new searchResultParser;
        parser->setTerm(term);
        parser->setFirst(node ? node->childCount() : 0);
        parser->setMax(searchResultParser::kDefaultMax);
        parser->setNode(node);
        QObject::connect(parser, &searchResultParser::completedSearch, &model,
                         [&, parser](const QList<PNFile *> &files, bool success, const QString &text) {
                             waiting = false;
                             if (!success) {
                                 bench::fail(QStringLiteral("search of %1: %2").arg(term, text));
                                 failed = true;
                                 qDeleteAll(files);
                                 return;
                             }
                             const int count = files.size();
                             QElapsedTimer append;
                             append.start();
                             if (!node) {
                                 node = model.rootItem()->child(model.addSearch(files, term));
                                 view.setRootIndex(proxy.mapFromSource(model.indexOf(node)));
                             } else {
                                 model.appendSearchResults(files, term, parser->node());
                                 parser->deleteLater();
                             }
                             run.longestAppendMs = qMax(run.longestAppendMs, append.nsecsElapsed() / 1e6);
                             ++run.pages;
                             if (count == searchResultParser::kDefaultMax)
                                 QTimer::singleShot(0, next);
                         },
                         Qt::QueuedConnection);
        waiting = true;
        searchResultParser::startOnOwnThread(parser);
    };
    QElapsedTimer clock;
    clock.start();
    heartbeat.start(kHeartbeatMs);
    lastBeat = beat.elapsed();
    TimedApplication::longestEventMs = 0;
    next();
    bench::runUntil([&] { return failed || (!waiting && node && node->isSearchExhausted()); }, 600000);
    heartbeat.stop();
    run.wallMs = clock.elapsed();
    run.longestBusyMs = TimedApplication::longestEventMs;
    run.files = node ? node->childCount() : 0;
    if (run.files != expected)
        bench::fail(QStringLiteral("%1 gave %2 results, not %3").arg(term).arg(run.files).arg(expected));
    return run;
}

// The bytes of every page of the term, fetched with the search's own address and headers.
QList<QByteArray> pagesOf(QNetworkAccessManager &manager, const QString &term, int files)
{
    QList<QByteArray> pages;
    for (int first = 0; first < files; first += searchResultParser::kDefaultMax) {
        QNetworkRequest request(searchResultParser::searchUrl(PNSettings::instance()->baseUrl(), QLatin1String(kUser), term,
                                                              first, searchResultParser::kDefaultMax));
        RequestIdentity::current().addHeaders(request);
        QNetworkReply *reply = manager.get(request);
        bench::runUntil([&] { return reply->isFinished(); }, 60000);
        if (reply->error() != QNetworkReply::NoError)
            bench::fail(QStringLiteral("page %1 of %2: %3").arg(first).arg(term, reply->errorString()));
        pages << reply->readAll();
        reply->deleteLater();
    }
    return pages;
}

// The fastest of a few rounds of the parser's reader over the pages: milliseconds.
double parseMs(const QList<QByteArray> &pages, int expected)
{
    double best = -1;
    for (int round = 0; round < kParseRounds; ++round) {
        int files = 0;
        QElapsedTimer clock;
        clock.start();
        for (const QByteArray &page : pages) {
            searchResultParser parser;
            files += parser.parseBytes(page);
            qDeleteAll(parser.takeResults());
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        if (files != expected)
            bench::fail(QStringLiteral("the reader read %1 files, not %2").arg(files).arg(expected));
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

// python3's ElementTree over the same pages, taking the fields the parser takes: milliseconds
// (the fastest of as many rounds, timed inside python3).
double pythonParseMs(const QString &folder, int pages, int expected)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral(
                      "import sys, time, xml.etree.ElementTree as ET\n"
                      "folder, pages, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
                      "data = [open('%s/page-%d.xml' % (folder, i), 'rb').read() for i in range(pages)]\n"
                      "best = None\n"
                      "for r in range(rounds):\n"
                      "    t = time.perf_counter(); n = 0\n"
                      "    for d in data:\n"
                      "        for f in ET.fromstring(d).iter('file'):\n"
                      "            rev = f.find('currentRevision')\n"
                      "            rec = (f.get('name'), f.get('deleted'), f.findtext('path'), f.findtext('abspath'),\n"
                      "                   f.findtext('publicURI'), [c.text for c in rev] if rev is not None else None)\n"
                      "            n += 1\n"
                      "    ms = (time.perf_counter() - t) * 1000\n"
                      "    best = ms if best is None else min(best, ms)\n"
                      "print(best, n)\n"),
                  folder, QString::number(pages), QString::number(kParseRounds)});
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        bench::fail(QStringLiteral("python3: %1").arg(QString::fromUtf8(python.readAllStandardError())));
        return -1;
    }
    const QList<QByteArray> out = python.readAllStandardOutput().trimmed().split(' ');
    if (out.value(1).toInt() != expected)
        bench::fail(QStringLiteral("python3 read %1 files, not %2").arg(QString::fromLatin1(out.value(1))).arg(expected));
    return out.value(0).toDouble();
}

}

int main(int argc, char **argv)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelto bench search XXXXXX"));
    bench::usePrivateHome(dir);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QStringList args = app.arguments();
    const int small = args.size() > 1 ? args.at(1).toInt() : 1000;
    const int large = args.size() > 2 ? args.at(2).toInt() : 10000;
    Platform::setConfigRoot(dir.path() + QStringLiteral("/config"));
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());

    LocalService service;
    if (!service.start() || !service.createAccount(QLatin1String(kUser), QLatin1String(kPassword))) {
        std::printf("local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    if (!addFiles(service, QStringLiteral("alpha"), small) || !addFiles(service, QStringLiteral("beta"), large)
        || !addFiles(service, QStringLiteral("other"), 500)) {
        std::printf("could not store the files on the service\n");
        return 1;
    }
    std::printf("service: %d files stored in %lld ms\n", small + large + 500, clock.elapsed());
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(QLatin1String(kUser));
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(QLatin1String(kUser), QLatin1String(kPassword));

    QXmlStreamReader accountReader(QByteArrayLiteral("<user><username>bench</username><devices><device><name>PC</name>"
                                                     "<type>WORKSTATION</type></device></devices></user>"));
    treeModel model{PNFolder(&accountReader)};
    // The file table of the Restore page, which shows the search node's rows.
    pnModelFilterProxy proxy(2);
    proxy.setSourceModel(&model);
    QTableView view;
    view.setModel(&proxy);
    view.resize(800, 900);
    view.show();
    QCoreApplication::processEvents();
    QNetworkAccessManager manager;

    int totalFiles = 0;
    double totalParseMs = 0;
    double totalRefMs = 0;
    qint64 longestStall = 0;
    for (const auto &search : {qMakePair(QStringLiteral("alpha"), small), qMakePair(QStringLiteral("beta"), large)}) {
        const Run run = searchInPages(model, proxy, view, search.first, search.second);
        const QList<QByteArray> pages = pagesOf(manager, search.first, search.second);
        qint64 bytes = 0;
        const QString folder = dir.path() + QStringLiteral("/") + search.first;
        QDir().mkpath(folder);
        for (int i = 0; i < pages.size(); ++i) {
            bytes += pages.at(i).size();
            QFile out(QStringLiteral("%1/page-%2.xml").arg(folder).arg(i));
            if (!out.open(QIODevice::WriteOnly) || out.write(pages.at(i)) != pages.at(i).size())
                bench::fail(QStringLiteral("could not write %1").arg(out.fileName()));
        }
        const double ours = parseMs(pages, search.second);
        const double reference = pythonParseMs(folder, pages.size(), search.second);
        std::printf("%s: %d results in %d pages (%lld bytes) in %lld ms; longest GUI-thread stall %lld ms "
                    "(heartbeat %d ms), longest append %.1f ms, longest event %.1f ms\n",
                    qPrintable(search.first), run.files, run.pages, bytes, run.wallMs, run.longestStallMs, kHeartbeatMs,
                    run.longestAppendMs, run.longestBusyMs);
        std::printf("%s: parse %.1f ms (%.0f files/s), python3 ElementTree %.1f ms (%.0f files/s)\n",
                    qPrintable(search.first), ours, search.second / ours * 1000, reference,
                    search.second / reference * 1000);
        totalFiles += search.second;
        totalParseMs += ours;
        totalRefMs += reference;
        longestStall = qMax(longestStall, run.longestStallMs);
    }
    std::printf("summary: files_per_s=%.0f ref_files_per_s=%.0f max_stall_ms=%lld\n", totalFiles / totalParseMs * 1000,
                totalFiles / totalRefMs * 1000, longestStall);
    return bench::failures().isEmpty() ? 0 : 1;
}
