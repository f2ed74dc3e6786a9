// The sync controller's remote dispatch under a burst: the local notification server writes
// N file events (in 1,000 folders of the sync folder) to every connection of the user; the
// controller, with the notification library's manager and the build's stand-in events,
// takes each one into the download event that waits behind a running confirm. Measured:
// events per second from the first to the last one taken, beside a python3-websockets
// client reading the same burst from the same server at the same time; the peak memory per
// waiting file; and the latency of checksumFor called from eight threads while the sync
// thread runs its event loop.
//
//   pelto_bench_syncdispatch [events] [work folder]
#include "notifysupport.h"

#include "psyncmanager.h"
#include "psyncrequests.h"

#include "blockindex.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncstate.h"

#include "psynceventqueue.h"
#include "pdownloadevent.h"
#include "recordingevents.h"

#include "applicationstate.h"
#include "pnsettings.h"
#include "plog.h"
#include "sleepmanager.h"
#include "power/fakekeepawake.h"
#include "settings/settingsbackend.h"
#include "threads/workerdispatch.h"

#include <QDir>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDefaultEvents = 100000;
constexpr int kFolders = 1000;
constexpr int kRunMs = 300000;
constexpr int kLookupThreads = 8;
constexpr int kLookupsPerThread = 2000;
constexpr int kChecksumRows = 10000;
const QString kUser = QStringLiteral("bench");
const QString kToken = QStringLiteral("bench-token");
const QString kRemoteRoot = QStringLiteral("/bench/Pelto/Sync");

using bench::fail;
using bench::kStepMs;
using bench::waitFor;

// The request client: the share listing is empty and the incomplete-file check finds
// nothing, at once, from the request thread.
class BenchRequests : public QObject
{
    Q_OBJECT
signals:
    void gotShares(SharedFolderSet shares, bool succeeded);
    void shareRequestFinished(PSync::PSyncShareRequest request);
    void incompleteCheckRequestcompleted(PSync::PSyncIncompleteFileRequest result);
    void incompleteFileFound(QString remotePath);

public slots:
    void initialize() {}
    void stop() {}
    void setBasePaths(const QString &, const QString &) {}
    void getShares() { emit gotShares(SharedFolderSet(), true); }
    void StartIncompleteCheckRequest()
    {
        PSync::PSyncIncompleteFileRequest result;
        result.succeeded = true;
        emit incompleteCheckRequestcompleted(result);
    }
};

// The folder watcher: nothing changes locally.
class BenchWatcher : public QObject
{
    Q_OBJECT
signals:
    void new_event(const PFSEvents::PFilesystemEvent &event);
    void root_dismounted(const QString &root);
    void root_remounted(const QString &root);
    void fullscanplease();

public slots:
    void Reset() {}
    void init() {}
    void add_path(const QString &) {}
    void remove_path(const QString &) {}
};

// The sync database with the one state the controller loads, before it is made.
bool prepareDatabase(const QString &data, const QString &root)
{
    if (!QDir().mkpath(data + QStringLiteral("/db")) || !QDir().mkpath(root))
        return false;
    PDao::PSyncDatabase db;
    db.setDataFolder(data);
    PSync::PSyncState state = PSync::PSyncState::create(QStringLiteral("bench-state"), root, kRemoteRoot);
    state.setStatus(PSync::SyncStateCreated);
    const bool stored = db.open() && db.insertState(state);
    db.close();
    return stored;
}

// Rows of fully synchronised files, each with a checksum of its own.
QStringList insertChecksumRows(PDao::PSyncDatabase *db, const QString &root)
{
    QStringList checksums;
    QSqlDatabase sql = db->database();
    sql.transaction();
    for (int i = 0; i < kChecksumRows; ++i) {
        const QString path = root + QStringLiteral("/c%1/file%2.bin").arg(i % 100).arg(i);
        PSync::PSyncFile file = PSync::PSyncFile::fromLocalFile(QFileInfo(path));
        file.setRemotePath(kRemoteRoot + path.mid(root.size()));
        file.checksum = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        file.state = PSync::UpdatedFileState;
        if (!db->insertFile(file))
            break;
        checksums.append(file.checksum);
    }
    sql.commit();
    return checksums;
}

double percentile(std::vector<qint64> &values, double fraction)
{
    if (values.empty())
        return 0;
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(index), values.end());
    return double(values[index]);
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    Platform::useQtDispatcherOnWorkerThreads(); // as the program runs
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 && args.at(1).toInt() > 0 ? args.at(1).toInt() : kDefaultEvents;
    std::unique_ptr<QTemporaryDir> tempWork;
    const QString work = bench::workFolder(args, 2, tempWork);
    plog::setLevel(plog::Level::Warn);
    Platform::setConfigRoot(work + QStringLiteral("/config"));
    PNSettings::resetForTesting();

    bench::trustDevCa();

    auto *sleep = new sleepmanager(std::make_unique<ppower::FakeKeepAwake>(), false, nullptr);
    auto *state = new Pelto::ApplicationState(nullptr, sleep);
    Q_UNUSED(state);

    const QString data = work + QStringLiteral("/data");
    const QString root = work + QStringLiteral("/Sync");
    PNSettings *settings = PNSettings::instance();
    settings->setUname(kUser);
    if (!prepareDatabase(data, root)) {
        fail(QStringLiteral("the sync database could not be made below %1").arg(work));
        return 1;
    }
    settings->setSyncSetupCompleted(true);
    settings->setShouldRelinkSync(false);

    bench::NotifyServer server;
    if (!server.start(QStringLiteral(NOTIFY_SERVER_SCRIPT),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"), kToken})) {
        fail(QStringLiteral("the notification server did not start"));
        return 1;
    }

    PSync::PSyncManager::Seams seams;
    seams.noteHost = PNote::HostInfo(QStringLiteral("127.0.0.1"), server.port, true);
    seams.makeNotifications = [](const PNote::HostInfo &host, const PNote::Credentials &, int options) {
        // The server answers no ping while it writes the burst: no keep-alive drops.
        PNote::Intervals intervals;
        intervals.pingIntervalMs = kRunMs;
        intervals.pingTimeoutMs = kRunMs;
        intervals.subscribeDeadlineMs = kStepMs;
        return PSync::makeNoteManagerLink(host, PNote::Credentials(kUser, kToken), options, intervals);
    };
    seams.makeRequests = [](const QString &) -> QObject * { return new BenchRequests; };
    seams.makeWatcher = [](const QString &) -> QObject * { return new BenchWatcher; };
    seams.shellLink.linkFolder = work + QStringLiteral("/link");
    seams.shellReconnectMs = kRunMs;
    // The confirm that runs first waits to be ended, so that the burst waits behind it.
    seams.events = std::make_shared<eventtest::RecordingEventMaker>();

    PSync::PSyncManager controller(QStringLiteral("https://127.0.0.1:1/pfs"), data, seams);
    Pelto::InitError error;
    controller.initialize(&error);
    if (error.failed) {
        fail(QStringLiteral("initialize: %1").arg(error.message));
        return 1;
    }
    Pelto::AccountInfo account;
    account.setUserName(kUser);
    account.setCapacity(-1);
    controller.AccountInfoChanged(account);

    // The start: share listing, subscription, the check; its confirm then runs, and the
    // burst waits behind it in one download event.
    controller.startRunning();
    PSync::PSyncEventQueue *queue = controller.eventQueue();
    const auto confirmRuns = [queue] {
        return queue->currentEvent() && queue->currentEvent()->type() == PSync::PAbstractEvent::Confirm;
    };
    if (!waitFor(confirmRuns, kStepMs)) {
        fail(QStringLiteral("the controller did not subscribe and confirm"));
        return 1;
    }

    bench::PythonClient python;
    if (!python.start(server.port, kUser, kToken, count)) {
        fail(QStringLiteral("the python client did not subscribe"));
        return 1;
    }

    qint64 taken = 0;
    QElapsedTimer sinceFirst;
    qint64 firstToLastMs = 0;
    // Connected after the controller's own slot, on its thread: a file counts once it waits.
    QObject::connect(controller.notifications(), &PSync::NotificationLink::pathEvent, &app, [&] {
        if (taken++ == 0)
            sinceFirst.start();
        firstToLastMs = sinceFirst.elapsed();
    });
    const long hwmBefore = bench::peakRssKb();
    const size_t liveBefore = mallinfo2().uordblks;
    const double residentBefore = bench::residentKb();

    QNetworkAccessManager network;
    const QJsonObject body{{QStringLiteral("user"), kUser},
                           {QStringLiteral("count"), count},
                           {QStringLiteral("folders"), kFolders},
                           {QStringLiteral("root"), kRemoteRoot}};
    QNetworkReply *reply = server.admin(network, QStringLiteral("burst"), body, kRunMs);

    const bench::StreamWait wait = bench::waitStream(taken, count, kRunMs);
    if (!wait.complete)
        fail(QStringLiteral("%1 of %2 events after %3 s").arg(taken).arg(count).arg(wait.elapsedMs / 1000));
    const long hwmAfter = bench::peakRssKb();
    const size_t liveAfter = mallinfo2().uordblks;
    const double residentAfter = bench::residentKb();
    waitFor([reply] { return reply->isFinished(); }, kStepMs);
    const QJsonObject burst = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    if (!python.finish(kRunMs))
        fail(QStringLiteral("the python client gave no figures"));

    // Every event is one waiting file of the download event behind the confirm.
    qint64 waiting = 0;
    for (PSync::PAbstractEvent *event : queue->queuedEvents()) {
        if (auto *download = qobject_cast<PSync::PDownloadEvent *>(event))
            waiting += download->itemCount();
    }
    if (waiting != count)
        fail(QStringLiteral("%1 waiting files for %2 events").arg(waiting).arg(count));

    const double rate = taken * 1000.0 / double(qMax<qint64>(1, firstToLastMs));
    const double ratio = rate / qMax(1.0, python.rate());
    const double peakPerEvent = double(hwmAfter - hwmBefore) / double(qMax<qint64>(1, waiting));
    const double heldPerEvent = (residentAfter - residentBefore) / double(qMax<qint64>(1, waiting));
    std::printf("burst of %d file events in %d folders (server build %d ms, send %d ms):\n", count, kFolders,
                burst.value(QStringLiteral("build_ms")).toInt(), burst.value(QStringLiteral("send_ms")).toInt());
    std::printf("  controller (pnote, dispatch)  %lld events, first to last %lld ms, %.0f events/s, %lld waiting files\n",
                taken, firstToLastMs, rate, waiting);
    std::printf("  python3-websockets            %lld events, first to last %.0f ms, %.0f events/s\n", python.events,
                python.firstToLastS * 1000, python.rate());
    std::printf("  ratio                         %.2fx\n", ratio);
    // The heap in use beside the resident pages: the notifications are made on the library's
    // thread, so what its freed batches leave between them stays resident.
    const double livePerEvent = double(liveAfter - liveBefore) / 1024.0 / double(qMax<qint64>(1, waiting));
    std::printf("  memory                        VmHWM %lld -> %lld kB: %.3f kB per waiting file at the peak, "
                "%.3f kB held, %.3f kB of it heap in use\n",
                qint64(hwmBefore), qint64(hwmAfter), peakPerEvent, heldPerEvent, livePerEvent);
    std::fflush(stdout);

    // checksumFor from eight threads while the sync thread serves its event loop.
    const QStringList checksums = insertChecksumRows(controller.database(), root);
    if (checksums.size() != kChecksumRows)
        fail(QStringLiteral("%1 of %2 checksum rows stored").arg(checksums.size()).arg(kChecksumRows));
    std::vector<std::vector<qint64>> latencies(kLookupThreads);
    std::atomic<int> wrong{0};
    std::atomic<int> finished{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kLookupThreads; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            QRandomGenerator random(quint32(t + 1));
            QElapsedTimer clock;
            latencies[size_t(t)].reserve(kLookupsPerThread);
            for (int i = 0; i < kLookupsPerThread && !checksums.isEmpty(); ++i) {
                const int row = random.bounded(checksums.size());
                clock.start();
                const QString path = controller.checksumFor(checksums.at(row));
                latencies[size_t(t)].push_back(clock.nsecsElapsed() / 1000);
                if (!path.endsWith(QStringLiteral("/file%1.bin").arg(row)))
                    ++wrong;
            }
            ++finished;
        }));
        threads.back()->start();
    }
    waitFor([&] { return finished.load() == kLookupThreads; }, kRunMs);
    std::vector<qint64> all;
    for (auto &thread : threads)
        thread->wait(kStepMs);
    for (const auto &list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    if (wrong.load())
        fail(QStringLiteral("%1 checksum look-ups answered the wrong path").arg(wrong.load()));
    const double p50 = percentile(all, 0.50);
    const double p99 = percentile(all, 0.99);
    std::printf("checksumFor from %d threads: %zu look-ups over %d rows, p50 %.0f us, p99 %.0f us\n", kLookupThreads,
                all.size(), kChecksumRows, p50, p99);

    std::printf("summary: events_per_s=%.0f python_ratio=%.2f kb_per_event=%.3f checksum_p50_us=%.0f "
                "checksum_p99_us=%.0f\n",
                rate, ratio, peakPerEvent, p50, p99);
    std::fflush(stdout);
    return bench::failures().isEmpty() ? 0 : 1;
}

#include "syncdispatchbench.moc"
