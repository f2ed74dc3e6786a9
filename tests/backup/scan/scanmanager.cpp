// The scan manager with real scanners on a real tree and backup database, the upload queue
// side recorded: the start gates of the tick, first in first out, refusals before set-up,
// the folder of a path, newly excluded paths, and every abort (pause, disconnection, full
// account, stopScanning, a deleted folder, stop) ending each job once and releasing it.
#include "pscanmanager.h"

#include "pscanner.h"
#include "scandeleteevent.h"
#include "scanfixture.h"

#include "../../app/settingsfixture.h"
#include "deletemountpointtask.h"

#include "plog.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int kTestTickMs = 10;

// The deletion of a backup folder with the scan manager as its only component.
class ManagerOnlyStore : public PFTP::MountpointDeletionStore
{
public:
    explicit ManagerOnlyStore(QObject *manager) : m_manager(manager) {}
    Row mountpointByName(const QString &) override { return {}; }
    TreeResult removeFolderTree(const QString &) override { return NoTree; }
    bool removeQueuedFiles(qint64) override { return true; }
    bool removeFiles(qint64) override { return true; }
    bool removeMountpoint(qint64) override { return true; }
    QStringList pathExclusions() override { return {}; }
    void removePendingExclusion(const QString &) override {}
    void commitExclusions() override {}
    void mountpointDeleted(const QString &, const QString &) override {}
    QList<QObject *> components() override { return {m_manager}; }

private:
    QObject *m_manager;
};

Pelto::AccountInfo account(qint64 capacity, qint64 usage)
{
    Pelto::AccountInfo info;
    info.setCapacity(capacity);
    info.setUsage(usage);
    return info;
}

}

class ScanManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tickStartsOneJobAtATimeFirstInFirstOut();
    void closedGateStartsNothing_data();
    void closedGateStartsNothing();
    void requestsBeforeSetupAreRefused();
    void folderOfAPathNeedsTheSlashBoundary_data();
    void folderOfAPathNeedsTheSlashBoundary();
    void newlyExcludedPathsAreReportedAsFolders();
    void excludedJobIsDroppedAtTheTickAndAnswered();
    void abortsEndAndReleaseEveryJob_data();
    void abortsEndAndReleaseEveryJob();
    void deleteRequestIsConfirmedAfterTheFoldersJobsEnd();
    void stopReleasesTheLatchOnceNoJobIsLeft();

private:
    // A manager with the folder's copy, the gates open when `open` (account, network).
    std::unique_ptr<PScanManager> makeManager(bool open);
    // Folders with a file each, so that a walk passes several folders.
    bool makeTree(int folders);
    // Every job gone and released.
    bool allReleased(const QList<QPointer<PScanner>> &jobs);

    scantest::Fixture m_fx;
    scantest::RecordingQueue m_queue;
};

void ScanManagerTest::initTestCase()
{
    qRegisterMetaType<scanDeleteEvent>("scanDeleteEvent");
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    plog::setLevel(plog::Level::Trace);
}

void ScanManagerTest::init()
{
    PNSettings::instance()->setupCompleted();
    QVERIFY(m_fx.setUp());
    m_queue = scantest::RecordingQueue();
}

void ScanManagerTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_fx.tearDown();
}

std::unique_ptr<PScanManager> ScanManagerTest::makeManager(bool open)
{
    auto manager = std::make_unique<PScanManager>();
    manager->setUploadQueue(&m_queue);
    manager->setTickInterval(kTestTickMs);
    manager->MountpointAdded(m_fx.mountpointId(), QStringLiteral("Docs"), m_fx.root());
    if (open) {
        manager->AccountInfoChanged(account(1000, 10));
        manager->NetConnected();
    }
    return manager;
}

bool ScanManagerTest::makeTree(int folders)
{
    for (int i = 0; i < folders; ++i) {
        if (!scantest::writeFile(m_fx.path(QStringLiteral("d%1/f.txt").arg(i)), 1))
            return false;
    }
    return scantest::writeFile(m_fx.path("top.txt"), 1);
}

bool ScanManagerTest::allReleased(const QList<QPointer<PScanner>> &jobs)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return std::all_of(jobs.cbegin(), jobs.cend(), [](const QPointer<PScanner> &job) { return job.isNull(); });
}

// Fault caught: two walks at once, a job skipped or reordered, duplicates merged, or the log
// naming the wrong kind.
void ScanManagerTest::tickStartsOneJobAtATimeFirstInFirstOut()
{
    QVERIFY(makeTree(2));
    auto manager = makeManager(true);
    QSignalSpy started(manager.get(), &PScanManager::scanStarted);
    QSignalSpy done(manager.get(), &PScanManager::scanMpDone);
    plog::Capture log;
    manager->queueScanByMpId(m_fx.mountpointId());
    manager->queueScanByMpId(m_fx.mountpointId());
    manager->queueEventScan(m_fx.path("d1"));
    QCOMPARE(manager->jobCount(), 3);
    QTRY_COMPARE(manager->jobCount(), 0);
    QCOMPARE(started.count(), 2);
    QCOMPARE(done.count(), 2);
    QCOMPARE(done.at(0).at(0).toString(), QStringLiteral("Docs"));
    const QStringList starts = log.lines().filter(QRegularExpression("Starting [01] "));
    QCOMPARE(starts.size(), 3);
    QVERIFY(starts.at(0).endsWith("Starting 0 " + m_fx.root()));
    QVERIFY(starts.at(1).endsWith("Starting 0 " + m_fx.root()));
    QVERIFY(starts.at(2).endsWith("Starting 1 " + m_fx.path("d1")));
    // Each walk ends before the next begins.
    QCOMPARE(m_queue.calls.filter(QRegularExpression("^(start|finish)$")),
             (QStringList{"start", "finish", "start", "finish", "finish"}));
}

void ScanManagerTest::closedGateStartsNothing_data()
{
    QTest::addColumn<QString>("gate");
    QTest::newRow("no account record yet") << "norecord";
    QTest::newRow("account full") << "full";
    QTest::newRow("paused") << "paused";
    QTest::newRow("offline") << "offline";
}

// Fault caught: a scan that starts while paused, offline, before the account is known or
// with the account full; or a queued job lost when the gate opens again.
void ScanManagerTest::closedGateStartsNothing()
{
    QFETCH(QString, gate);
    auto manager = makeManager(false);
    if (gate != "norecord")
        manager->AccountInfoChanged(account(1000, gate == "full" ? 1000 : 10));
    if (gate != "offline")
        manager->NetConnected();
    if (gate == "paused")
        manager->ApplicationPaused();
    manager->queueScanByMpId(m_fx.mountpointId());
    QTest::qWait(5 * kTestTickMs);
    QCOMPARE(manager->jobCount(), 1);
    QCOMPARE(m_queue.calls, QStringList());

    if (gate == "norecord" || gate == "full")
        manager->AccountInfoChanged(account(-1, 5000));
    if (gate == "offline")
        manager->NetConnected();
    if (gate == "paused")
        manager->ApplicationResumed();
    QTRY_COMPARE(manager->jobCount(), 0);
    QCOMPARE(m_queue.calls.first(), QStringLiteral("start"));
}

// Fault caught: a job queued before set-up (it would scan with no account).
void ScanManagerTest::requestsBeforeSetupAreRefused()
{
    PNSettings::instance()->setupIncomplete();
    auto manager = makeManager(true);
    plog::Capture log;
    manager->queueScanByMpId(m_fx.mountpointId());
    manager->queueEventScan(m_fx.root());
    manager->queueScanByMpname(QStringLiteral("Docs"));
    QCOMPARE(manager->jobCount(), 0);
    QCOMPARE(log.lines().filter("Ignoring request as setup has not completed").size(), 3);
    QVERIFY(!manager->isStarted());

    emit PNSettings::instance()->setupComplete();
    manager->queueScanByMpname(QStringLiteral("Docs"));
    QCOMPARE(manager->jobCount(), 1);
    manager->queueScanByMpId(9999);
    QVERIFY(log.contains("queueScanByMpId FAILED AS THE SCANNER DOES NOT KNOW ABOUT THE MP : 9999"));
    QCOMPARE(manager->jobCount(), 1);
}

void ScanManagerTest::folderOfAPathNeedsTheSlashBoundary_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::newRow("the folder") << "/a/b" << true;
    QTest::newRow("with a slash") << "/a/b/" << true;
    QTest::newRow("below") << "/a/b/c/f.txt" << true;
    QTest::newRow("other case, same length") << "/A/B" << true;
    QTest::newRow("holds it in the middle") << "/x/a/b/f" << false;
    QTest::newRow("longer name") << "/a/bc" << false;
    QTest::newRow("other case below") << "/A/B/c" << false;
}

// Fault caught: an event below /x/a/b given to the backup folder /a/b, or /a/bc to /a/b.
void ScanManagerTest::folderOfAPathNeedsTheSlashBoundary()
{
    QFETCH(QString, path);
    QFETCH(bool, found);
    PScanManager manager;
    manager.MountpointAdded(77, QStringLiteral("B"), QStringLiteral("/a/b"));
    PManagedMountpoint *folder = manager.mountpointForPath(path);
    QCOMPARE(folder != nullptr, found);
    if (folder)
        QCOMPARE(folder->id(), qint64(77));
}

// Fault caught: a newly excluded folder whose copy stays on the service, or one reported for
// the wrong backup folder.
void ScanManagerTest::newlyExcludedPathsAreReportedAsFolders()
{
    auto manager = makeManager(true);
    manager->queueScanByMpId(m_fx.mountpointId()); // starts the manager and its rules
    QSignalSpy deleted(manager.get(), &PScanManager::deletedPath);
    plog::Capture log;
    QVERIFY(PNDAO::updateExcludes({m_fx.path("private"), QStringLiteral("/elsewhere")}, {}));
    QTRY_COMPARE(deleted.count(), 1);
    const auto event = deleted.at(0).at(0).value<scanDeleteEvent>();
    QCOMPARE(event.absoluteFilePath(), m_fx.path("private"));
    QVERIFY(event.isDir());
    QCOMPARE(event.mountpointId(), m_fx.mountpointId());
    QVERIFY(log.contains("Could not queue delete as mountpoint couldn't be determined for /elsewhere"));
}

// Fault caught: a job for an excluded folder that is walked, or never answered (the
// scheduler would wait for it).
void ScanManagerTest::excludedJobIsDroppedAtTheTickAndAnswered()
{
    auto manager = makeManager(true);
    manager->queueScanByMpId(m_fx.mountpointId());
    QVERIFY(PNDAO::updateExcludes({m_fx.root()}, {}));
    QSignalSpy done(manager.get(), &PScanManager::scanMpDone);
    QTRY_COMPARE(manager->jobCount(), 0);
    QCOMPARE(done.count(), 1);
    QCOMPARE(m_queue.calls, QStringList());
}

void ScanManagerTest::abortsEndAndReleaseEveryJob_data()
{
    QTest::addColumn<QString>("abort");
    QTest::newRow("pause") << "pause";
    QTest::newRow("disconnection") << "offline";
    QTest::newRow("account full") << "full";
    QTest::newRow("stopScanning") << "stopScanning";
}

// Fault caught: queued jobs aborted but never released (a leak), a walk that goes on after
// the abort, partial totals kept, an aborted scan answered as done (a scheduled run would
// count it as completed), or abortedAll never coming (the scheduler's mode switch would wait
// for ever).
void ScanManagerTest::abortsEndAndReleaseEveryJob()
{
    QFETCH(QString, abort);
    QVERIFY(makeTree(10));
    auto manager = makeManager(true);
    PScanManager *raw = manager.get();
    QSignalSpy abortedAll(raw, &PScanManager::abortedAll);
    QSignalSpy done(raw, &PScanManager::scanMpDone);
    QSignalSpy aborted(raw, &PScanManager::scanMpAborted);
    bool posted = false;
    m_queue.onCall = [&](const QString &call) {
        if (call != "count 1" || posted)
            return;
        posted = true;
        // Posted, as the notifications arrive on the engine thread during the walk.
        QMetaObject::invokeMethod(raw, [raw, abort] {
            if (abort == "pause")
                raw->ApplicationPaused();
            else if (abort == "offline")
                raw->NetDisconnected();
            else if (abort == "full")
                raw->AccountInfoChanged(account(1000, 1000));
            else
                raw->stopScanning();
        }, Qt::QueuedConnection);
    };
    for (int i = 0; i < 3; ++i)
        manager->queueScanByMpId(m_fx.mountpointId());
    QList<QPointer<PScanner>> jobs;
    for (PScanner *job : manager->jobs())
        jobs.append(job);
    plog::Capture log;
    QTRY_COMPARE(manager->jobCount(), 0);
    QVERIFY(allReleased(jobs));
    QCOMPARE(m_queue.calls, (QStringList{"start", "count 1", "queue ADD top.txt", "abort"}));
    QCOMPARE(log.lines().filter("Scan aborted of").size(), 3);
    // None of them is a finished scan of the folder.
    QCOMPARE(done.count(), 0);
    QCOMPARE(aborted.count(), 3);
    QCOMPARE(aborted.at(0).at(0).toString(), QStringLiteral("Docs"));
    QCOMPARE(abortedAll.count(), abort == "stopScanning" ? 1 : 0);
    QVERIFY(!manager->isRunningJob());
}

// Fault caught: a delete of a folder whose queued jobs were aborted never confirmed (the
// service task waits for ever), or confirmed before its running job has ended.
void ScanManagerTest::deleteRequestIsConfirmedAfterTheFoldersJobsEnd()
{
    QVERIFY(makeTree(5));
    auto manager = makeManager(false);
    QSignalSpy confirms(manager.get(), &PScanManager::deleteMountPointConfirm);
    manager->deleteMountpointRequest(QStringLiteral("Docs"));
    manager->deleteMountpointRequest(QStringLiteral("Unknown"));
    QCOMPARE(confirms.count(), 2);
    QCOMPARE(confirms.at(0), (QList<QVariant>{"Docs", false}));
    QCOMPARE(confirms.at(1), (QList<QVariant>{"Unknown", false}));

    // Only queued jobs: they end inside the request, which is then confirmed.
    manager->queueScanByMpId(m_fx.mountpointId());
    manager->queueScanByMpId(m_fx.mountpointId());
    manager->deleteMountpointRequest(QStringLiteral("Docs"));
    QCOMPARE(confirms.count(), 3);
    QCOMPARE(confirms.at(2), (QList<QVariant>{"Docs", true}));
    QCOMPARE(manager->jobCount(), 0);

    // A running job: confirmed once its walk has stopped and put the folder's totals back.
    PScanManager *raw = manager.get();
    int confirmsAtFinish = -1;
    m_queue.onCall = [&](const QString &call) {
        if (call == "count 1" && confirmsAtFinish == -1) {
            confirmsAtFinish = -2;
            QMetaObject::invokeMethod(raw, "deleteMountpointRequest", Qt::QueuedConnection, Q_ARG(QString, "Docs"));
        }
        if (call == "abort")
            confirmsAtFinish = confirms.count();
    };
    manager->queueScanByMpId(m_fx.mountpointId());
    manager->queueScanByMpId(m_fx.mountpointId());
    manager->AccountInfoChanged(account(-1, 0));
    manager->NetConnected();
    QTRY_COMPARE(confirms.count(), 4);
    QCOMPARE(confirms.at(3), (QList<QVariant>{"Docs", true}));
    QCOMPARE(confirmsAtFinish, 3);
    QCOMPARE(manager->jobCount(), 0);

    // As the service client's task asks for it: by name, queued; it completes on the answer.
    ManagerOnlyStore store(raw);
    PFTP::setMountpointDeletionStore(&store);
    manager->queueScanByMpId(m_fx.mountpointId());
    PFTP::DeleteMountpointPrepareComponentsTask task(QStringLiteral("Docs"));
    QSignalSpy completed(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(completed.wait());
    QVERIFY(task.isSuccess());
    QCOMPARE(confirms.count(), 5);
    QCOMPARE(manager->jobCount(), 0);
    PFTP::setMountpointDeletionStore(nullptr);
}

// Fault caught: shutdown waiting out its whole time-out for jobs that never started, or
// released before the running walk has stopped.
void ScanManagerTest::stopReleasesTheLatchOnceNoJobIsLeft()
{
    QVERIFY(makeTree(5));
    {
        auto manager = makeManager(false);
        manager->queueScanByMpId(m_fx.mountpointId());
        manager->queueScanByMpId(m_fx.mountpointId());
        const Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
        manager->stop(latch);
        QVERIFY(latch->isReleased());
        QCOMPARE(manager->jobCount(), 0);
        QCOMPARE(m_queue.calls, QStringList());
    }
    auto manager = makeManager(true);
    PScanManager *raw = manager.get();
    const Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
    bool releasedAtFinish = true;
    m_queue.onCall = [&](const QString &call) {
        if (call == "count 1" && !m_queue.calls.contains("stop posted")) {
            m_queue.calls.append("stop posted");
            QMetaObject::invokeMethod(raw, [raw, latch] { raw->stop(latch); }, Qt::QueuedConnection);
        }
        if (call == "abort")
            releasedAtFinish = latch->isReleased();
    };
    manager->queueScanByMpId(m_fx.mountpointId());
    manager->queueScanByMpId(m_fx.mountpointId());
    QTRY_VERIFY(latch->isReleased());
    QVERIFY(!releasedAtFinish);
    QCOMPARE(manager->jobCount(), 0);
    QCOMPARE(m_queue.calls.count("abort"), 1);
}

QTEST_GUILESS_MAIN(ScanManagerTest)
#include "scanmanager.moc"
