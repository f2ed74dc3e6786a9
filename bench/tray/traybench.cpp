// The tray under a stream of transfer changes: the application state announces N download
// and N upload changes, in pairs, to a tray that is set up, has its account line and shows
// both progress lines, as the transfer models report them while files move. Each change
// carries new byte counts, so every one rewrites a progress line and the tool tip. The
// changes arrive in bursts of a hundred pairs per turn of the GUI thread's event loop,
// while a 5 ms heartbeat timer on the same thread records the longest gap between its
// ticks. Measured: changes per second, the longest stall, and the resident memory before
// and after; beside as many QAction::setText calls with a new text each, the least a line
// that shows a changed count costs.
//
//   pelto_bench_tray [pairs]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another.
#include "benchsupport.h"

#include "pnsystemtray.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "sleepmanager.h"
#include "power/fakekeepawake.h"
#include "settings/settingsbackend.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTranslator>
#include <QXmlStreamReader>

#include <cstdio>
#include <functional>

namespace {

constexpr int kDefaultPairs = 100000;
constexpr int kPairsPerTurn = 100;
constexpr int kWarmUpPairs = 1000;
constexpr int kHeartbeatMs = 5;
constexpr qint64 kMiB = 1048576;
constexpr qint64 kGiB = 1024 * kMiB;
// Bytes per file still to move: 12 MiB is more than a hundredth of a GB, so each change
// shows another figure in the line.
constexpr qint64 kBytesPerFile = 12 * kMiB;

using bench::fail;

struct Run
{
    qint64 ms = 0;
    qint64 longestStallMs = 0;
};

// Calls `step(i)` for i in [0, count) in bursts of `perTurn` per turn of the event loop,
// with the heartbeat running; the elapsed time and the longest gap between heartbeats.
Run runInTurns(int count, int perTurn, const std::function<void(int)> &step)
{
    Run run;
    QElapsedTimer beat;
    qint64 lastBeat = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(kHeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        run.longestStallMs = qMax(run.longestStallMs, now - lastBeat);
        lastBeat = now;
    });
    int next = 0;
    QTimer burst;
    burst.setInterval(0);
    QObject::connect(&burst, &QTimer::timeout, [&] {
        const int end = qMin(count, next + perTurn);
        for (; next < end; ++next)
            step(next);
        if (next == count)
            burst.stop();
    });
    QElapsedTimer clock;
    beat.start();
    clock.start();
    heartbeat.start();
    burst.start();
    bench::runUntil([&] { return next == count; }, 600000);
    // The work each change posted (the state decision) runs too.
    QCoreApplication::processEvents();
    run.ms = clock.elapsed();
    heartbeat.stop();
    run.longestStallMs = qMax(run.longestStallMs, beat.elapsed() - lastBeat);
    return run;
}

double perSecond(qint64 count, qint64 ms)
{
    return count * 1000.0 / qMax<qint64>(1, ms);
}

Pelto::AccountInfo benchAccount()
{
    Pelto::AccountInfo info;
    info.setUserName(QStringLiteral("bench"));
    info.setCapacity(2000 * kGiB);
    info.setUsage(500 * kGiB);
    info.setDeviceName(QStringLiteral("benchhost"));
    QXmlStreamReader reader(QStringLiteral("<device><name>benchhost</name><type>laptop</type><sid>s1</sid>"
                                           "<user>bench</user></device>"));
    info.setDevices({PNDevice(&reader)});
    return info;
}

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::usePrivateHome(home);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pairs = args.size() > 1 ? qMax(1, args.at(1).toInt()) : kDefaultPairs;

    Platform::setConfigRoot(home.path() + QStringLiteral("/config"));
    PNSettings::resetForTesting();
    PNSettings::instance()->setupCompleted();
    Q_INIT_RESOURCE(peltonest_lang);
    QTranslator english;
    if (!english.load(QStringLiteral(":/lang/peltonest_en.qm")))
        fail(QStringLiteral("the English catalogue did not load"));
    QCoreApplication::installTranslator(&english);

    auto *sleep = new sleepmanager(std::make_unique<ppower::FakeKeepAwake>(), false, nullptr);
    auto *state = new Pelto::ApplicationState(nullptr, sleep);
    PNSystemTray tray;
    Pelto::ApplicationState::setAccountInfo(benchAccount());
    state->setDownloadingCount(0, 0);
    state->setUploadingCount(0, 0);
    bench::runUntil([&] { return !tray.accountText().isEmpty(); }, 10000);
    // As in a running program: started, connected, the sync running, files moving both ways.
    tray.startedStartup();
    emit state->NetConnected();
    emit state->StartedSynching();
    emit state->StartedDownloading();
    emit state->StartedUploading();
    QCoreApplication::processEvents();

    // Pair i: pending counts go down from `total` to 1, the upload side 5 MiB apart.
    qint64 total = pairs + kWarmUpPairs;
    const auto pair = [&](int i) {
        const qint64 left = total - i;
        state->setDownloadingCount(left, left * kBytesPerFile);
        state->setUploadingCount(left, left * kBytesPerFile + 5 * kMiB);
    };
    runInTurns(kWarmUpPairs, kPairsPerTurn, pair);
    const double rssBefore = bench::residentKb();
    total = pairs;
    const Run trayRun = runInTurns(pairs, kPairsPerTurn, pair);
    const double rssAfter = bench::residentKb();
    const qint64 events = 2 * qint64(pairs);
    const double eventsPerSecond = perSecond(events, trayRun.ms);

    const QString lastDownload = tray.statusText();
    const QString expectedDownload = QCoreApplication::translate("PNSystemTray", "Downloading: %1")
                                         .arg(QStringLiteral("12.00 MB"));
    if (!tray.isAnimating())
        fail(QStringLiteral("the tray does not show the working animation"));
    if (lastDownload != expectedDownload)
        fail(QStringLiteral("the status line reads \"%1\", not \"%2\"").arg(lastDownload, expectedDownload));
    if (!tray.toolTip().contains(tray.uploadText()) || tray.uploadText().isEmpty())
        fail(QStringLiteral("the tool tip \"%1\" lacks the upload line").arg(tray.toolTip()));

    // The reference: as many setText calls, each with a text of its own, on an entry of a
    // menu, in the same bursts.
    QMenu menu;
    QAction line(QStringLiteral("Downloading"), &menu);
    line.setEnabled(false);
    menu.addAction(&line);
    const QString text = QStringLiteral("Downloading: %1 GB");
    const Run reference = runInTurns(pairs, kPairsPerTurn, [&](int i) {
        line.setText(text.arg(2 * i));
        line.setText(text.arg(2 * i + 1));
    });
    const double setTextPerSecond = perSecond(events, reference.ms);

    std::printf("tray: %lld transfer changes (%d download and upload pairs, %d pairs per turn) in %lld ms, "
                "%.0f per second; longest GUI-thread stall %lld ms (heartbeat %d ms)\n",
                events, pairs, kPairsPerTurn, trayRun.ms, eventsPerSecond, trayRun.longestStallMs, kHeartbeatMs);
    std::printf("memory: resident %.0f kB before, %.0f kB after (%+.0f kB)\n", rssBefore, rssAfter,
                rssAfter - rssBefore);
    std::printf("reference: %lld QAction::setText calls with a new text each in %lld ms, %.0f per second; "
                "longest stall %lld ms\n",
                events, reference.ms, setTextPerSecond, reference.longestStallMs);
    std::printf("summary: events_per_s=%.0f max_stall_ms=%lld events=%lld rss_growth_kb=%.0f settext_per_s=%.0f "
                "settext_max_stall_ms=%lld\n",
                eventsPerSecond, trayRun.longestStallMs, events, rssAfter - rssBefore, setTextPerSecond,
                reference.longestStallMs);
    return bench::failures().isEmpty() ? 0 : 1;
}
