// The download queue controller with its real stores and a fake downloader thread:
// staging and commits, hand-out, results and retries, the restore folder's error log,
// pause, clear, stop, and a restart on the files a killed process left.
#include "downloadfixture.h"
#include "downloadtarget.h"
#include "pdownloadqueue.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QtTest>

#include <cstdio>
#include <memory>

using PDownload::PDownloadQueue;
using namespace dltest;

namespace {

// Carries the data folder path from restartOnTheFilesOfAKilledProcess to main. When it is set and
// not empty, the same executable runs runChild and no tests.
constexpr char kChildEnv[] = "PELTO_DOWNLOAD_QUEUE_CHILD";

// A tick that never fires by itself: the tests run it by hand.
constexpr int kManualTick = 3600 * 1000;

// Signal spies, queued signals and Q_ARG calls carry these types as meta types, so both the test
// process and the child process register them before they build a queue.
void registerTypes()
{
    qRegisterMetaType<PDLq>("PDLq");
    qRegisterMetaType<PDownload::DownloadError>("PDownload::DownloadError");
    qRegisterMetaType<PDownload::DownloadType>("PDownload::DownloadType");
    qRegisterMetaType<Pelto::StopLatchPtr>("Pelto::StopLatchPtr");
}

// A queue on the calling thread over the data folder, wired to a fake downloader.
class QueueRig
{
public:
    // A timing field that still holds its default is replaced by kManualTick, so a test that says
    // nothing drives the queue with tick(). A value that differs is kept, such as the 10 ms of
    // runsOnTheEngineThread. Asking for exactly the default therefore also gives the manual tick.
    // With init false the caller must initialize the queue itself, on the thread that will own the
    // databases.
    explicit QueueRig(const DataFolder &data, PDownloadQueue::Timing timing = {}, bool init = true)
        : m_data(data)
    {
        if (timing.tickMs == PDownloadQueue::Timing().tickMs)
            timing.tickMs = kManualTick;
        if (timing.delayedStartMs == PDownloadQueue::Timing().delayedStartMs)
            timing.delayedStartMs = kManualTick;
        // Timing and connections are in place before the queue opens its files, so nothing that
        // initialization starts can miss them.
        queue.setTiming(timing);
        FakeDownloader *fake = downloader();
        // The connections are automatic, so a signal that crosses to the downloader's thread is
        // queued there. For this reason the tests wait with QTRY for what the downloader has seen,
        // but read the queue's own signals right after a direct call.
        QObject::connect(&queue, &PDownloadQueue::startDownload, fake, &FakeDownloader::startDownload);
        QObject::connect(&queue, &PDownloadQueue::stopDownloading, fake, &FakeDownloader::stopDownload);
        QObject::connect(fake, &FakeDownloader::addCompletedDownload, &queue, &PDownloadQueue::completeDownload);
        QObject::connect(fake, &FakeDownloader::addErrorDownload, &queue, &PDownloadQueue::completeDownloadWithError);
        if (init)
            queue.initializeDownloadQueue(&error, data.path());
    }
    // Runs also after a test has already stopped the queue, as stopClosesBothFiles and
    // runsOnTheEngineThread do, so stop must bear a second call. It must run on the thread the
    // queue belongs to.
    ~QueueRig() { queue.stop(Pelto::makeStopLatch()); }

    FakeDownloader *downloader() { return m_thread.downloader; }

    // Stages `count` user files of one queue and commits them at once, as one step.
    void commitUser(const QString &queueId, int count, const QString &folder = QStringLiteral("Docs"))
    {
        // The direct calls stage the files before the commit is asked for, with no need to run the
        // event loop in between.
        for (int i = 0; i < count; ++i)
            queue._addToQueue(userFile(queueId, i, folder));
        queue._commitToQueue(queueId, m_data.restoreFolder());
        // A user commit goes on from the event loop after its first step, so events must be
        // processed here until the queue says it is done. Without this, a queue of more than 9
        // files would still be half staged when the test ticks.
        while (queue.isCommitting(queueId))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Needs no event loop, unlike commitUser: a sync commit has moved its rows by the time the
    // call returns.
    void commitSync(const QString &queueId, int count)
    {
        for (int i = 0; i < count; ++i)
            queue._addToQueue(syncFile(queueId, i));
        queue._commitToSyncQueue(queueId, m_data.path() + QStringLiteral("/Sync"));
    }
    QString rows(const QString &sql) const { return m_data.queue(sql); }

    PDownloadQueue queue;
    Pelto::InitError error;

private:
    // A reference, so the data folder must outlive the rig. It does, because cleanup() resets the
    // folder after the test function has returned and its local rig is gone.
    const DataFolder &m_data;
    // Declared after the queue and so destroyed before it: the downloader goes away while the
    // queue it reports to still exists.
    FakeDownloader::Thread m_thread;
};

// A null detail leaves the wording in the error log to the queue's text for that error. A text in
// detail takes its place, as the "instance text" row shows.
Answer fail(PDownload::DownloadError error, const QVariant &detail = QVariant())
{
    return Answer{Answer::Fail, error, detail};
}

// A missing file gives one line that names its path, not an empty list, so a failed check on the
// content prints which file was expected. Empty parts are skipped, so the line break that ends the
// last entry does not count as a further line.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no file %1)").arg(path)};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// The files a child process leaves when it is killed while it hands out downloads: a user
// queue of 60 files with 51 handed out, a committed sync queue, staged sync files, and a
// user queue of 100 files whose commit stopped after its first step.
int runChild(const QString &dataFolder)
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are locals declared before it.
    int argc = 1;
    char name[] = "child";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    registerTypes();
    plog::setLevel(plog::Level::Trace);
    // The poll below learns from the captured log that the first commit step is done. The trace
    // level set before it keeps the awaited line from being filtered out.
    plog::Capture capture;
    PDownloadQueue::Timing timing;
    // Zero lets the first commit run through without pauses. tickMs keeps its default here, unlike
    // in QueueRig, so the child hands out downloads by itself.
    timing.commitStepMs = 0;
    timing.delayedStartMs = kManualTick;
    PDownloadQueue queue;
    queue.setTiming(timing);
    FakeDownloader::Thread fake;
    // No answers are connected back to the queue, so the files handed out stay Started until the
    // process is killed.
    QObject::connect(&queue, &PDownloadQueue::startDownload, fake.downloader, &FakeDownloader::startDownload);
    Pelto::InitError error;
    queue.initializeDownloadQueue(&error, dataFolder);
    // An exit before "ready" ends the parent's wait, which then fails because the child no longer
    // runs.
    if (error.failed)
        return 2;
    const QString restore = dataFolder + QStringLiteral("/Restored files");
    // One round of hand-outs takes 51 of the 60 files, which leaves 9 with the status Comitted for
    // the parent to find.
    for (int i = 0; i < 60; ++i)
        PDownloadQueue::addToQueue(userFile(QStringLiteral("handed"), i));
    PDownloadQueue::commitToQueue(QStringLiteral("handed"), restore);
    int step = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The other queues are created after the 51st start, so "handed" is the first queue and
        // stays the one being served.
        if (step == 0 && fake.downloader->startedCount() >= 51) {
            step = 1;
            for (int i = 0; i < 3; ++i)
                PDownloadQueue::addToQueue(syncFile(QStringLiteral("sync"), i));
            PDownloadQueue::commitToSyncQueue(QStringLiteral("sync"), dataFolder + QStringLiteral("/Sync"));
            // This queue id is never committed, so its row stays in the cache file. The restart
            // has to remove it.
            PDownloadQueue::addToQueue(syncFile(QStringLiteral("staged sync"), 9));
            // The next commit stops after its first step.
            timing.commitStepMs = kManualTick;
            // Must come before the next commit is asked for: its first step moves 9 of 100 files
            // and the second is then an hour away, so the state 9 / 100 lasts until the kill.
            queue.setTiming(timing);
            for (int i = 0; i < 100; ++i)
                PDownloadQueue::addToQueue(userFile(QStringLiteral("interrupted"), i, QStringLiteral("Photos")));
            PDownloadQueue::commitToQueue(QStringLiteral("interrupted"), restore);
        } else if (step == 1 && capture.contains(QStringLiteral("Committed 9 / 100 - "))) {
            // Moving on to step 2 makes the signal to the parent go out once, although the
            // captured line is found again at later polls.
            step = 2;
            std::fputs("ready\n", stdout);
            // Output to a pipe is buffered, and a killed process does not flush it. Without this
            // call the parent would not see the word.
            std::fflush(stdout);
        }
    });
    poll.start(10);
    // Nothing here quits the loop: the process runs until the parent kills it.
    return app.exec();
}

}

// The tests run one after another in one process. Each gets a new data folder from init(), and
// those that need a queue build their own rig on it, so rows and counters do not pass from one
// test to the next.
class DownloadQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerTypes();
        plog::setLevel(plog::Level::Trace);
    }
    void init()
    {
        m_data.reset(new DataFolder);
        // A failure here makes Qt Test skip the test function, so no test runs on a folder that
        // could not be made.
        QVERIFY(m_data->isValid());
    }
    // Qt Test calls this after a failed test too. By then the local rig is gone and has stopped
    // its queue, so the folder is released after its users.
    void cleanup() { m_data.reset(); }

    void postsWithoutAnInstanceAreRefused_data();
    void postsWithoutAnInstanceAreRefused();
    void stagingReportsProgressEveryFiftyFiles();
    void userCommitMovesNineFilesPerStep();
    void syncCommitMovesEverythingAtOnce();
    void commitsWithoutStagedFilesCreateNothing();
    void droppedQueueLosesItsStagedFiles();
    void oneTickHandsOutFiftyOne();
    void theLastCompletionReportsAllDone();
    void onlyTheFirstQueueIsServed();
    void nothingIsHandedOutWhilePausedOrQuitting();
    void damagedContentIsTriedThreeTimes();
    void givenUpFilesAreLoggedInTheirRestoreFolder_data();
    void givenUpFilesAreLoggedInTheirRestoreFolder();
    void syncFailuresAreReportedAtOnce();
    void unverifiedCompletionIsAnnouncedAndKept();
    void retriesWithoutLimitWaitLongerEachTime();
    void pauseWithdrawsWhatIsInFlight();
    void clearWithNothingInFlightCompletesAtOnce();
    void clearWaitsForTheStoppedDownloads();
    void unsafeTargetsAreRefusedAtCommit_data();
    void unsafeTargetsAreRefusedAtCommit();
    void stopClosesBothFiles();
    void runsOnTheEngineThread();
    void restartOnTheFilesOfAKilledProcess();

private:
    std::unique_ptr<DataFolder> m_data;
};

void DownloadQueueTest::postsWithoutAnInstanceAreRefused_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("line");
    QTest::newRow("add") << 0 << "Adding to invalid instance";
    // The spelling is that of the logged line, so changing it here alone makes the test fail. Both
    // kinds of commit share this text.
    QTest::newRow("commit") << 1 << "Commiting to invalid instance";
    QTest::newRow("commit sync") << 2 << "Commiting to invalid instance";
    QTest::newRow("drop") << 3 << "Dropping to invalid instance";
}

void DownloadQueueTest::postsWithoutAnInstanceAreRefused()
{
    QFETCH(int, call);
    QFETCH(QString, line);
    // The static functions look up the living queue. This test builds no rig, so the check would
    // also expose a queue that another test had left registered.
    QVERIFY(!PDownloadQueue::instance());
    plog::Capture capture;
    const QString id = QStringLiteral("q");
    // The numbers of the data rows pick the function: 0, 1 and 2 are tested in turn, and what
    // remains, 3, falls through to dropQueue.
    const bool posted = call == 0 ? PDownloadQueue::addToQueue(userFile(id, 1))
        : call == 1               ? PDownloadQueue::commitToQueue(id, QStringLiteral("/x"))
        : call == 2               ? PDownloadQueue::commitToSyncQueue(id, QStringLiteral("/x"))
                                  : PDownloadQueue::dropQueue(id);
    // A refused call is visible in two ways, the false result for the caller and the line in the
    // log, and both are checked.
    QVERIFY(!posted);
    QVERIFY(capture.contains(QStringLiteral("DLQ - ") + line));
}

void DownloadQueueTest::stagingReportsProgressEveryFiftyFiles()
{
    QueueRig rig(*m_data);
    QVERIFY(!rig.error.failed);
    QCOMPARE(PDownloadQueue::instance(), &rig.queue);
    QSignalSpy progress(&rig.queue, &PDownloadQueue::parseQueueProgress);
    // 100 files give exactly two reports, at 50 and at 100. The static functions are used here, as
    // a producer would, not the direct slots.
    for (int i = 0; i < 100; ++i)
        QVERIFY(PDownloadQueue::addToQueue(userFile(QStringLiteral("restore"), i)));
    // Sync files are staged without progress.
    for (int i = 0; i < 50; ++i)
        QVERIFY(PDownloadQueue::addToQueue(syncFile(QStringLiteral("sync"), i)));
    // The calls are posted, so the rows appear once the event loop runs. Waiting for 100 + 50 rows
    // also means that staging is over before the reports are counted.
    QTRY_COMPARE(m_data->cache(QStringLiteral("SELECT count(*) FROM pnt_cache;")), QStringLiteral("150"));
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.at(0), (QVariantList{qint64(50), QStringLiteral("restore")}));
    QCOMPARE(progress.at(1), (QVariantList{qint64(100), QStringLiteral("restore")}));
    // Nothing is in the queue database before the commit.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queuedfiles;")), QStringLiteral("0"));
}

void DownloadQueueTest::userCommitMovesNineFilesPerStep()
{
    PDownloadQueue::Timing timing;
    // Long enough to tell a pause between steps from the time the work itself takes.
    timing.commitStepMs = 60;
    QueueRig rig(*m_data, timing);
    auto lines = std::make_shared<TimedLines>();
    plog::addSink(lines);
    QSignalSpy changed(&rig.queue, &PDownloadQueue::queueChanged);
    // 19 is 9 + 9 + 1: two full steps and a short last one.
    for (int i = 0; i < 19; ++i)
        rig.queue._addToQueue(userFile(QStringLiteral("restore"), i));
    rig.queue._commitToQueue(QStringLiteral("restore"), m_data->restoreFolder());
    // The first step leaves 10 files over, so the commit is still open when the call returns. The
    // rest needs the event loop that the next line runs.
    QVERIFY(rig.queue.isCommitting(QStringLiteral("restore")));
    QTRY_VERIFY(!rig.queue.isCommitting(QStringLiteral("restore")));
    plog::removeSink(lines);

    QList<QPair<qint64, int>> steps;
    // The captured number is the running total after a step, not the size of the step, so 9, 18,
    // 19 is expected and not 9, 9, 1.
    const QRegularExpression committed(QStringLiteral("^Committed (\\d+) / 19 - "));
    for (const auto &line : lines->lines()) {
        const QRegularExpressionMatch match = committed.match(line.second);
        if (match.hasMatch())
            steps.append({line.first, match.captured(1).toInt()});
    }
    QCOMPARE(steps.size(), 3);
    QCOMPARE(steps.at(0).second, 9);
    QCOMPARE(steps.at(1).second, 18);
    QCOMPARE(steps.at(2).second, 19);
    // The engine thread serves other work between the steps.
    QVERIFY2(steps.at(1).first - steps.at(0).first >= timing.commitStepMs - 1, "second step too early");
    QVERIFY2(steps.at(2).first - steps.at(1).first >= timing.commitStepMs - 1, "third step too early");
    // The three steps are not reported one by one: the change is announced once for the whole
    // commit.
    QCOMPARE(changed.count(), 1);
    // The figures are finished files, finished bytes, total files and total bytes. File i has 1000
    // + i bytes, so the files 0 to 18 add up to 19 * 1000 + 171 = 19171.
    QCOMPARE(changed.at(0), (QVariantList{qint64(0), qint64(0), qint64(19), qint64(19 * 1000 + 171)}));

    const QString base = m_data->restoreFolder();
    // Equal smallest and largest status means that no row has another one. The local path is the
    // restore folder followed by the file's relative path.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*), min(pnc_status), max(pnc_status), min(pnc_localpath) "
                                          "FROM pnt_queuedfiles;")),
             QStringLiteral("19|Comitted|Comitted|%1/Docs/file 0.txt").arg(base));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_type, pnc_basepath, pnc_committedfiles FROM pnt_queue;")),
             QStringLiteral("USER|%1|19").arg(base));
    // Committing moves the rows: what has reached the queue database is gone from the cache.
    QCOMPARE(m_data->cache(QStringLiteral("SELECT count(*) FROM pnt_cache;")), QStringLiteral("0"));
}

void DownloadQueueTest::syncCommitMovesEverythingAtOnce()
{
    QueueRig rig(*m_data);
    plog::Capture capture;
    // A user queue of 30 files would need four steps, 9 + 9 + 9 + 3. Here the rows are read right
    // after the call, with no event loop in between.
    for (int i = 0; i < 30; ++i)
        rig.queue._addToQueue(syncFile(QStringLiteral("sync"), i));
    rig.queue._commitToSyncQueue(QStringLiteral("sync"), m_data->path() + QStringLiteral("/Sync"));
    // Within the one call, without steps.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*), min(pnc_type) FROM pnt_queuedfiles;")),
             QStringLiteral("30|SyncDownload"));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_type, pnc_committedfiles FROM pnt_queue;")),
             QStringLiteral("SYNC|30"));
    QCOMPARE(m_data->cache(QStringLiteral("SELECT count(*) FROM pnt_cache;")), QStringLiteral("0"));
    // This is the line a user commit writes for its steps, so its absence shows that the sync
    // commit did not take that path.
    QVERIFY(!capture.contains(QStringLiteral("DLQ - Committed")));
    // A second commit of the same id finds no totals and does nothing.
    rig.queue._commitToSyncQueue(QStringLiteral("sync"), m_data->path() + QStringLiteral("/Sync"));
    // A repeated commit must neither add a second queue row nor fail on the first one.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queue;")), QStringLiteral("1"));
}

void DownloadQueueTest::commitsWithoutStagedFilesCreateNothing()
{
    QueueRig rig(*m_data);
    plog::Capture capture;
    rig.queue._commitToQueue(QStringLiteral("never staged"), m_data->restoreFolder());
    rig.queue._commitToSyncQueue(QStringLiteral("never staged either"), m_data->restoreFolder());
    // The id was never staged, so there is nothing to commit. The log names both the method and
    // the queue.
    QVERIFY(capture.contains(QStringLiteral("Attempting to commit invalid queue _commitToQueue never staged - ")));
    // One count covers both calls: neither the user nor the sync commit may leave an empty queue
    // row, which no finished file would ever remove.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queue;")), QStringLiteral("0"));
    QVERIFY(!rig.queue.isCommitting(QStringLiteral("never staged")));
}

void DownloadQueueTest::droppedQueueLosesItsStagedFiles()
{
    QueueRig rig(*m_data);
    plog::Capture capture;
    for (int i = 0; i < 3; ++i)
        rig.queue._addToQueue(userFile(QStringLiteral("cancelled"), i));
    // A second queue shows that the drop goes by queue id and does not empty the whole cache.
    rig.queue._addToQueue(userFile(QStringLiteral("kept"), 1));
    rig.queue._dropQueue(QStringLiteral("cancelled"));
    QVERIFY(capture.contains(QStringLiteral("Dropped cache cancelled")));
    QCOMPARE(m_data->cache(QStringLiteral("SELECT group_concat(pnc_queueid) FROM pnt_cache;")), QStringLiteral("kept"));
    // After the drop the id is as unknown as one that was never staged, so a late commit from a
    // producer is turned away.
    rig.queue._commitToQueue(QStringLiteral("cancelled"), m_data->restoreFolder());
    QVERIFY(capture.contains(QStringLiteral("Attempting to commit invalid queue _commitToQueue cancelled")));
    // Dropping twice is harmless and shows in the log alone.
    rig.queue._dropQueue(QStringLiteral("cancelled"));
    QVERIFY(capture.contains(QStringLiteral("Attempting to drop invalid queue cancelled")));
}

void DownloadQueueTest::oneTickHandsOutFiftyOne()
{
    QueueRig rig(*m_data);
    rig.commitUser(QStringLiteral("restore"), 60);
    // Committing alone hands out nothing in this rig, because the tick is run by hand.
    QCOMPARE(rig.downloader()->startedCount(), 0);
    QSignalSpy started(&rig.queue, &PDownloadQueue::startDownload);
    rig.queue.tick();
    // The signals are emitted inside tick(), so the spy can be read at once. The downloader hears
    // of them later, which is why its own count is awaited at the end.
    QCOMPARE(started.count(), 51);
    QCOMPARE(rig.queue.inFlightCount(), 51);
    // With 51 files in flight a further tick adds none, although 9 committed files are waiting.
    rig.queue.tick();
    QCOMPARE(started.count(), 51);
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_status, count(*) FROM pnt_queuedfiles GROUP BY pnc_status;")),
             QStringLiteral("Comitted|9\nStarted|51"));
    QTRY_COMPARE(rig.downloader()->startedCount(), 51);
}

// The queue's row goes with its last file; the report of that moment still carries the
// totals, as all done, so that the footer can show the download finished.
void DownloadQueueTest::theLastCompletionReportsAllDone()
{
    QueueRig rig(*m_data);
    rig.commitUser(QStringLiteral("restore"), 2);
    // An Answer left at its defaults is a successful completion, so both files finish without a
    // further tick.
    rig.downloader()->setScript([](const PDLq &) { return Answer{}; });
    // Created after the commit, so the list begins with the changes that the downloads cause.
    QSignalSpy changed(&rig.queue, &PDownloadQueue::queueChanged);
    QSignalSpy completed(&rig.queue, &PDownloadQueue::downloadCompleted);
    rig.queue.tick();
    QTRY_COMPARE(completed.count(), 2);
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queue;")), QStringLiteral("0"));
    // Two files of 1000 and 1001 bytes make 2001. These totals are reported although the queue's
    // row is already gone from the database.
    QCOMPARE(changed.last(), (QVariantList{qint64(2), qint64(2001), qint64(2), qint64(2001)}));
    // Before the last one the figures are the queue's own.
    QCOMPARE(changed.at(changed.count() - 2).at(2).toLongLong(), qint64(2));
    QVERIFY(changed.at(changed.count() - 2).at(0).toLongLong() < 2);
}

void DownloadQueueTest::onlyTheFirstQueueIsServed()
{
    QueueRig rig(*m_data);
    rig.commitUser(QStringLiteral("first"), 3);
    rig.commitUser(QStringLiteral("second"), 3);
    // There is room for 51 files, yet 3 go out: free places are not filled from the second queue
    // while the first still has files in flight.
    rig.queue.tick();
    QTRY_COMPARE(rig.downloader()->startedCount(), 3);
    for (const PDLq &record : rig.downloader()->started())
        QCOMPARE(record.queueId(), QStringLiteral("first"));
    // Once the first queue is done, the second is served.
    rig.downloader()->setScript([](const PDLq &) { return Answer{}; });
    // The first three files were handed out before the script was set, so they have to be answered
    // by hand. The script then answers the files of the second queue as they arrive.
    for (const PDLq &record : rig.downloader()->started())
        rig.downloader()->answerLater(record, Answer{});
    // No tick is run here and the timer is an hour away, so it is the booking of the results that
    // leads to the next hand-out.
    QTRY_COMPARE(rig.downloader()->startedCount(), 6);
    QTRY_COMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queue;")), QStringLiteral("0"));
}

void DownloadQueueTest::nothingIsHandedOutWhilePausedOrQuitting()
{
    QueueRig rig(*m_data);
    rig.commitUser(QStringLiteral("restore"), 5);
    rig.queue.ApplicationPaused();
    rig.queue.tick();
    QCOMPARE(rig.queue.inFlightCount(), 0);
    // The pause is lifted first, so that the second half tests quitting alone. A hand-out made by
    // the resume itself would fail the checks below.
    rig.queue.ApplicationResumed();
    rig.queue.applicationIsQuitting();
    rig.queue.tick();
    QCOMPARE(rig.queue.inFlightCount(), 0);
    // Besides the count in memory, no row may be marked Started, since such a row would claim a
    // download that nobody is working on.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queuedfiles WHERE pnc_status = 'Started';")),
             QStringLiteral("0"));
}

// Errors 10 and 11 are counted per remote path: the file is given up when the count passes
// two, and a success before that completes it.
void DownloadQueueTest::damagedContentIsTriedThreeTimes()
{
    QueueRig rig(*m_data);
    rig.commitUser(QStringLiteral("restore"), 2);
    const QString good = QStringLiteral("/demo/PC/Docs/file 0.txt");
    QMap<QString, int> tries;
    // The script changes the map while it runs for the downloader's thread, so the lock keeps its
    // accesses apart.
    QMutex mutex;
    rig.downloader()->setScript([&](const PDLq &record) {
        QMutexLocker lock(&mutex);
        const int n = ++tries[record.remotePath()];
        // File 0 fails twice and succeeds at the third try, so its count stops at 2, which is
        // still allowed. File 1 fails a third time, its count becomes 3, and it is given up.
        if (record.remotePath() == good)
            return n <= 2 ? fail(PDownload::InvalidNumberOfBytesError) : Answer{};
        return fail(PDownload::InvalidDataError);
    });
    QSignalSpy completed(&rig.queue, &PDownloadQueue::downloadCompleted);
    QSignalSpy completedQueue(&rig.queue, &PDownloadQueue::queueCompleted);
    rig.queue.tick();
    // The queue completes once both files are settled, one by success and one by being given up. A
    // file that cannot be fetched does not hold its queue open.
    QTRY_COMPARE(completedQueue.count(), 1);
    QCOMPARE(tries.value(good), 3);
    QCOMPARE(tries.value(QStringLiteral("/demo/PC/Docs/file 1.txt")), 3);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).value<PDLq>().remotePath(), good);
    // The retried records were handed out again from the error table.
    const QList<PDLq> started = rig.downloader()->started();
    // Three tries for each of two files. The first two entries are the first hand-outs and the
    // other four are retries.
    QCOMPARE(started.size(), 6);
    QVERIFY(!started.at(0).retried() && !started.at(1).retried());
    for (int i = 2; i < started.size(); ++i)
        QVERIFY(started.at(i).retried());
    // The counter of the file that succeeded stays; that of the given-up file goes.
    QCOMPARE(rig.queue.retryCount(good), 2);
    QCOMPARE(rig.queue.retryCount(QStringLiteral("/demo/PC/Docs/file 1.txt")), 0);
    const QStringList lines = fileLines(m_data->restoreFolder() + QStringLiteral("/Docs.download.log"));
    // One line for three failures: the log is written when the file is given up, not at each try.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).contains(QStringLiteral(" - WARNING - Invalid data in received file - File: "
                                                 "/demo/PC/Docs/file 1.txt")),
             qPrintable(lines.at(0)));
    // Giving a file up and completing a retried one both remove its row from the error table.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_errors;")), QStringLiteral("0"));
}

void DownloadQueueTest::givenUpFilesAreLoggedInTheirRestoreFolder_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QVariant>("detail");
    QTest::addColumn<QString>("logName");
    QTest::addColumn<QString>("text");
    // The log is named after the first section of the relative path and lies in the restore folder
    // itself, so a file in /Docs/sub is reported in Docs.download.log. With no detail the text
    // comes from the error code.
    QTest::newRow("first section") << "/Docs/sub/file.txt" << QVariant() << "Docs.download.log"
                                   << "File not found on server";
    QTest::newRow("instance text") << "/Docs/file.txt" << QVariant(QStringLiteral("HTTP 404 from the service"))
                                   << "Docs.download.log" << "HTTP 404 from the service";
}

void DownloadQueueTest::givenUpFilesAreLoggedInTheirRestoreFolder()
{
    QFETCH(QString, relativePath);
    QFETCH(QVariant, detail);
    QFETCH(QString, logName);
    QFETCH(QString, text);
    QVERIFY(QDir().mkpath(m_data->restoreFolder()));
    QueueRig rig(*m_data);
    PDLq file = userFile(QStringLiteral("restore"), 1);
    // The second record takes the remote path and checksum from the first but has its own relative
    // path. The constructor is given neither revision nor queue id, so both are set again below.
    file = PDLq(PDownload::UserDownload, file.remotePath(), QString(), relativePath, file.checksum(), 1, 5, 5, 10);
    file.setRevision(1);
    file.setQueueId(QStringLiteral("restore"));
    rig.queue._addToQueue(file);
    rig.queue._commitToQueue(QStringLiteral("restore"), m_data->restoreFolder());
    QTRY_VERIFY(!rig.queue.isCommitting(QStringLiteral("restore")));
    // The detail is captured by value, so the script does not depend on the lifetime of a local
    // variable.
    rig.downloader()->setScript([detail](const PDLq &) { return fail(PDownload::FileNotFoundOnServerError, detail); });
    QSignalSpy stopped(&rig.queue, &PDownloadQueue::stopDownloading);
    QSignalSpy completedQueue(&rig.queue, &PDownloadQueue::queueCompleted);
    rig.queue.tick();
    QTRY_COMPARE(completedQueue.count(), 1);
    // This error is final: one start and no retry, unlike damaged content or a time-out.
    QCOMPARE(rig.downloader()->startedCount(), 1);
    // Giving the file up also sends one stopDownloading to the downloader.
    QCOMPARE(stopped.count(), 1);

    QFile log(m_data->restoreFolder() + QLatin1Char('/') + logName);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    // The entry must end in a full line break and contain no other, so that the next entry starts
    // on a line of its own.
    QVERIFY(bytes.endsWith("\r\n"));
    QCOMPARE(bytes.count("\r\n"), 1);
    // "Wed Nov 15 10:02:03 2023 - ERROR - ...": the English text date of Qt.
    const QRegularExpression line(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
                                                 "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) +\\d{1,2} "
                                                 "\\d\\d:\\d\\d:\\d\\d \\d{4} - ERROR - (.*) - File: (.*)\r\n$"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(bytes));
    QVERIFY2(match.hasMatch(), bytes.constData());
    QCOMPARE(match.captured(3), text);
    QCOMPARE(match.captured(4), file.remotePath());
    // The sum is 0 when both tables are empty, so one query shows that the file was neither kept
    // nor put down for a retry.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT (SELECT count(*) FROM pnt_queuedfiles) + "
                                          "(SELECT count(*) FROM pnt_errors);")),
             QStringLiteral("0"));
}

void DownloadQueueTest::syncFailuresAreReportedAtOnce()
{
    QueueRig rig(*m_data);
    rig.commitSync(QStringLiteral("sync"), 2);
    // A user file with this same error is retried without limit. A sync file is reported with its
    // error and then forgotten.
    rig.downloader()->setScript([](const PDLq &) { return fail(PDownload::TimeoutError); });
    QSignalSpy failed(&rig.queue, &PDownloadQueue::downloadSyncfileCompletedButWithError);
    QSignalSpy completed(&rig.queue, &PDownloadQueue::downloadCompleted);
    rig.queue.tick();
    QTRY_COMPARE(failed.count(), 2);
    QCOMPARE(failed.at(0).at(1).value<PDownload::DownloadError>(), PDownload::TimeoutError);
    // Two starts for two files: none was tried again.
    QCOMPARE(rig.downloader()->startedCount(), 2);
    QCOMPARE(completed.count(), 0);
    // Failed sync files count as settled, so the queue's row goes with the last of them.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queue;")), QStringLiteral("0"));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_errors;")), QStringLiteral("0"));
}

void DownloadQueueTest::unverifiedCompletionIsAnnouncedAndKept()
{
    QueueRig rig(*m_data);
    rig.commitUser(QStringLiteral("restore"), 1);
    // The downloader reports the file as finished but not verified, which the queue must not book
    // as a normal success.
    rig.downloader()->setScript([](const PDLq &) { return Answer{Answer::CompleteUnverified}; });
    QSignalSpy completed(&rig.queue, &PDownloadQueue::downloadCompleted);
    plog::Capture capture;
    rig.queue.tick();
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(capture.contains(QStringLiteral("Could not complete download /demo/PC/Docs/file 0.txt")));
    // The row keeps the status Started, while the file no longer takes up a place in flight. A
    // restart turns such rows back to Comitted, as the last test shows, so the file is fetched
    // again then.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_status FROM pnt_queuedfiles;")), QStringLiteral("Started"));
    QCOMPARE(rig.queue.inFlightCount(), 0);
}

// A failure the policy retries without limit (here a time-out) waits before each retry:
// the first wait, then double, up to the maximum.
void DownloadQueueTest::retriesWithoutLimitWaitLongerEachTime()
{
    PDownloadQueue::Timing timing;
    timing.firstRetryWaitMs = 80;
    // The wait doubles from 80 to 160 to 320 and then stays at 320, so six tries are separated by
    // five waits.
    timing.maxRetryWaitMs = 320;
    QueueRig rig(*m_data, timing);
    rig.commitUser(QStringLiteral("restore"), 1);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> times;
    QMutex mutex;
    rig.downloader()->setScript([&](const PDLq &) {
        QMutexLocker lock(&mutex);
        times.append(clock.elapsed());
        // The time is appended first, so the size is the number of this try: tries 1 to 5 fail and
        // the sixth succeeds.
        return times.size() < 6 ? fail(PDownload::TimeoutError) : Answer{};
    });
    QSignalSpy completed(&rig.queue, &PDownloadQueue::downloadCompleted);
    // The one tick run by hand. The retries after it have to come from the queue itself.
    rig.queue.tick();
    // The waits add up to 80 + 160 + 3 * 320 = 1200 ms, so ten seconds leave a slow machine ample
    // room.
    QVERIFY(completed.wait(10000));
    QCOMPARE(times.size(), 6);
    const QList<qint64> waits{80, 160, 320, 320, 320};
    for (int i = 0; i < waits.size(); ++i) {
        // The gaps are checked from below alone: a busy machine can lengthen them but not shorten
        // them. The 5 ms allow for coarse timers.
        QVERIFY2(times.at(i + 1) - times.at(i) >= waits.at(i) - 5,
                 qPrintable(QStringLiteral("retry %1 after %2 ms").arg(i + 1).arg(times.at(i + 1) - times.at(i))));
    }
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queuedfiles;")), QStringLiteral("0"));
}

void DownloadQueueTest::pauseWithdrawsWhatIsInFlight()
{
    PDownloadQueue::Timing timing;
    // Withdrawn user files pass through the error table, and this keeps their wait before the
    // retry negligible.
    timing.firstRetryWaitMs = 1;
    QueueRig rig(*m_data, timing);
    // The fake does not answer a stop by itself, so the test can look at the queue between the
    // stop and its answer.
    rig.downloader()->setAnswerStops(false);
    rig.commitUser(QStringLiteral("restore"), 2);
    rig.queue.tick();
    QCOMPARE(rig.queue.inFlightCount(), 2);

    // User downloads in flight: each is withdrawn, their queue stays.
    QSignalSpy changed(&rig.queue, &PDownloadQueue::queueChanged);
    QSignalSpy stopped(&rig.queue, &PDownloadQueue::stopDownloading);
    rig.queue.ApplicationPaused();
    // The stops are sent within the call, before any answer can arrive.
    QCOMPARE(stopped.count(), 2);
    QCOMPARE(changed.count(), 1);
    // The report shows four zeros although the queue and its two files still exist. The next check
    // shows that the row was kept.
    QCOMPARE(changed.at(0), (QVariantList{qint64(0), qint64(0), qint64(0), qint64(0)}));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_type FROM pnt_queue;")), QStringLiteral("USER"));
    QTRY_COMPARE(rig.downloader()->stopped().size(), 2);
    for (const PDLq &record : rig.downloader()->stopped())
        rig.downloader()->answerLater(record, fail(PDownload::AbortedDueToClearError));
    QTRY_COMPARE(rig.queue.inFlightCount(), 0);
    // The answers to the withdrawal put both files in the error table. While the application is
    // paused they stay there and are not handed out.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_errors;")), QStringLiteral("2"));
    // After the resume the withdrawn files are retried and finish the queue.
    rig.downloader()->setScript([](const PDLq &) { return Answer{}; });
    rig.queue.ApplicationResumed();
    rig.queue.tick();
    QTRY_COMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queue;")), QStringLiteral("0"));

    // Sync downloads in flight: withdrawn, and their queue is dropped.
    rig.downloader()->setScript({});
    rig.commitSync(QStringLiteral("sync"), 2);
    rig.queue.tick();
    QCOMPARE(rig.queue.inFlightCount(), 2);
    stopped.clear();
    rig.queue.ApplicationPaused();
    QCOMPARE(stopped.count(), 2);
    // The queue's row goes at once, although the two downloads have not yet been answered.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queue;")), QStringLiteral("0"));

    // The downloader answers a sync download that ends while paused with a failure and then
    // a completion: the sync event hears of the failure only.
    QSignalSpy failed(&rig.queue, &PDownloadQueue::downloadSyncfileCompletedButWithError);
    QSignalSpy completed(&rig.queue, &PDownloadQueue::downloadCompleted);
    // The fake's list keeps growing: two user files from the first pause and two sync files from
    // this one. mid(2) below takes the sync files.
    QTRY_COMPARE(rig.downloader()->stopped().size(), 4);
    const QList<PDLq> withdrawn = rig.downloader()->stopped().mid(2);
    for (const PDLq &record : withdrawn) {
        rig.downloader()->answerLater(record, fail(PDownload::AbortedDueToPauseError));
        rig.downloader()->answerLater(record, Answer{});
    }
    QTRY_COMPARE(failed.count(), 2);
    QCOMPARE(failed.at(0).at(1).value<PDownload::DownloadError>(), PDownload::AbortedDueToPauseError);
    // Two answers came for each record, but the first has already taken it out of flight, so the
    // second must not lower the count again.
    QCOMPARE(rig.queue.inFlightCount(), 0);
    // The late completions need time to arrive. Without this wait a count of zero could simply
    // mean that they had not been delivered yet.
    QTest::qWait(20);
    QCOMPARE(completed.count(), 0);
}

void DownloadQueueTest::clearWithNothingInFlightCompletesAtOnce()
{
    QueueRig rig(*m_data);
    rig.commitUser(QStringLiteral("restore"), 3);
    rig.commitSync(QStringLiteral("sync"), 1);
    // The queue with this id survives a clear, while the sync queue before it, of the same type,
    // is removed.
    rig.commitSync(QStringLiteral("SYNC_QUEUE_LOL"), 1);
    // A staged file of a queue not yet committed. The clear has to reach the cache file as well as
    // the queue database.
    rig.queue._addToQueue(userFile(QStringLiteral("staging"), 1));
    QSignalSpy cleared(&rig.queue, &PDownloadQueue::clearDownloadCompleted);
    rig.queue.clearDownloadRequested(PDownload::SyncDownload);
    // Nothing is in flight, so there is no answer to wait for and the signal comes within the
    // call.
    QCOMPARE(cleared.count(), 1);
    // Whatever type was asked for, the clear reports the user type.
    QCOMPARE(cleared.at(0).at(0).value<PDownload::DownloadType>(), PDownload::UserDownload);
    QCOMPARE(m_data->queue(QStringLiteral("SELECT group_concat(pnc_queueid) FROM pnt_queue;")),
             QStringLiteral("SYNC_QUEUE_LOL"));
    QCOMPARE(m_data->cache(QStringLiteral("SELECT count(*) FROM pnt_cache;")), QStringLiteral("0"));
    // With nothing left to clear, the answer carries the type asked for.
    rig.queue.clearDownloadRequested(PDownload::SyncDownload);
    QCOMPARE(cleared.count(), 2);
    QCOMPARE(cleared.at(1).at(0).value<PDownload::DownloadType>(), PDownload::SyncDownload);
    // The remaining queue does not count as something to clear, and it outlives the second request
    // too.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT group_concat(pnc_queueid) FROM pnt_queue;")),
             QStringLiteral("SYNC_QUEUE_LOL"));
}

void DownloadQueueTest::clearWaitsForTheStoppedDownloads()
{
    QueueRig rig(*m_data);
    rig.downloader()->setAnswerStops(false);
    rig.commitUser(QStringLiteral("restore"), 3);
    rig.queue.tick();
    QCOMPARE(rig.queue.inFlightCount(), 3);
    // The downloader receives its records later than the queue marks them in flight, so the list
    // must be full before it is indexed.
    QTRY_COMPARE(rig.downloader()->startedCount(), 3);
    // One failed file waits in the error table for its retry.
    rig.downloader()->answerLater(rig.downloader()->started().at(0), fail(PDownload::TimeoutError));
    // The failure frees a place in flight and moves the record to the error table, so the clear
    // meets both kinds: two running downloads and one waiting retry.
    QTRY_COMPARE(rig.queue.inFlightCount(), 2);
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_errors;")), QStringLiteral("1"));

    QSignalSpy cleared(&rig.queue, &PDownloadQueue::clearDownloadCompleted);
    QSignalSpy errorsDropped(&rig.queue, &PDownloadQueue::stopDownloadingError);
    QSignalSpy completed(&rig.queue, &PDownloadQueue::downloadCompleted);
    plog::Capture capture;
    rig.queue.clearDownloadRequested(PDownload::UserDownload);
    // Two downloads still run, so the clear may not be reported as finished yet.
    QCOMPARE(cleared.count(), 0);
    QTRY_COMPARE(rig.downloader()->stopped().size(), 2);
    QCOMPARE(errorsDropped.count(), 1);
    // Both tables are emptied at once, before the stopped downloads have answered. Only the
    // completion signal waits for them.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT (SELECT count(*) FROM pnt_queue) || ' ' || "
                                          "(SELECT count(*) FROM pnt_errors);")),
             QStringLiteral("0 0"));
    // A second request during the clear is turned away with a log line and does not stop the
    // downloads again.
    rig.queue.clearDownloadRequested(PDownload::UserDownload);
    QVERIFY(capture.contains(QStringLiteral("Error, cannot clear download atm. already clearing")));

    // The answers of the stopped records end the clear and are booked no further.
    const QList<PDLq> stopped = rig.downloader()->stopped();
    // The first answer is a success that came too late. It lowers the count in flight but is not
    // announced as a completed download.
    rig.downloader()->answerLater(stopped.at(0), Answer{});
    QTRY_COMPARE(rig.queue.inFlightCount(), 1);
    QCOMPARE(cleared.count(), 0);
    // The last outstanding answer ends the clear, whether it is a success or a failure.
    rig.downloader()->answerLater(stopped.at(1), fail(PDownload::AbortedDueToClearError));
    QTRY_COMPARE(cleared.count(), 1);
    QCOMPARE(completed.count(), 0);
    QCOMPARE(rig.queue.inFlightCount(), 0);
    // Downloads ended by a clear are not failures for the user, so no error log may appear in the
    // restore folder.
    QVERIFY(QDir(m_data->restoreFolder()).entryList(QDir::Files).isEmpty());
}

void DownloadQueueTest::unsafeTargetsAreRefusedAtCommit_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("logName");
    // The restore folder does not exist yet; the refused file is the queue's only one.
    QTest::addColumn<bool>("newFolder");
    QTest::addColumn<bool>("alone");
    const int user = PDownload::UserDownload;
    // The first section is "..", which cannot name a log inside the folder, so the report goes to
    // file_download.log.
    QTest::newRow("up one") << user << "/../outside.txt" << "file_download.log" << false << false;
    // This path would stay inside the folder, but a "." section is refused as well.
    QTest::newRow("dot") << user << "/Docs/./file.txt" << "Docs.download.log" << false << false;
    // The relative path is appended to the folder's path as it stands. Without the leading slash
    // it would name a neighbour of the folder, not a file in it.
    QTest::newRow("no slash") << user << "sibling.txt" << "sibling.txt.download.log" << false << false;
    QTest::newRow("the folder itself") << user << "/" << "file_download.log" << false << false;
    // The character is joined in by hand, because a plain C string would end at the NUL and the
    // test would get "/Docs/a".
    QTest::newRow("nul") << user << QStringLiteral("/Docs/a") + QChar(0) + QStringLiteral("b") << "Docs.download.log"
                         << false << false;
    QTest::newRow("restore folder not made yet") << user << "/../outside.txt" << "file_download.log" << true << false;
    // The first section, Docs, is a usable name even though the whole path is refused, so the
    // report keeps to the usual log name.
    QTest::newRow("the queue's only file") << user << "/Docs/../../x.txt" << "Docs.download.log" << false << true;
    // Sync files have no error log, so the log name is empty and is not looked at in the test.
    QTest::newRow("sync up two") << int(PDownload::SyncDownload) << "/x/../../outside.txt" << "" << false << false;
}

// A relative path from the service that leads out of the queue's folder is refused when
// the queue is committed: the downloader never sees it, the refusal is reported (also in a
// restore folder not made yet, and when it is the queue's last file, whose refusal completes
// the queue), and its queue still completes.
void DownloadQueueTest::unsafeTargetsAreRefusedAtCommit()
{
    QFETCH(int, type);
    QFETCH(QString, relativePath);
    QFETCH(QString, logName);
    QFETCH(bool, newFolder);
    QFETCH(bool, alone);
    QueueRig rig(*m_data);
    rig.downloader()->setScript([](const PDLq &) { return Answer{}; });
    const QString queueId = QStringLiteral("q");
    const QString restoreFolder = newFolder ? m_data->restoreFolder() + QStringLiteral("/new one") : m_data->restoreFolder();
    PDLq bad(type, QStringLiteral("/demo/PC/evil.txt"), QString(), relativePath, QString(), 1, 5, 5, 10);
    bad.setRevision(1);
    bad.setQueueId(queueId);
    PDLq good = type == PDownload::UserDownload ? userFile(queueId, 1) : syncFile(queueId, 1);
    // Both spies exist before the commit, because the refusal is reported during it, and a queue
    // with no other file completes through that refusal.
    QSignalSpy refusedSync(&rig.queue, &PDownloadQueue::downloadSyncfileCompletedButWithError);
    QSignalSpy completedQueue(&rig.queue, &PDownloadQueue::queueCompleted);
    plog::Capture capture;
    // The bad record is staged first, so its refusal must not stop the commit from reaching the
    // good one behind it.
    rig.queue._addToQueue(bad);
    if (!alone)
        rig.queue._addToQueue(good);
    if (type == PDownload::UserDownload) {
        rig.queue._commitToQueue(queueId, restoreFolder);
        QTRY_VERIFY(!rig.queue.isCommitting(queueId));
    } else {
        rig.queue._commitToSyncQueue(queueId, restoreFolder);
    }
    QVERIFY(capture.contains(QStringLiteral("Refusing download outside its folder /demo/PC/evil.txt")));
    // With no rows group_concat gives NULL, which reads as an empty text. This is the expected
    // result when the refused file was alone.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT group_concat(pnc_remotepath) FROM pnt_queuedfiles;")),
             alone ? QString() : good.remotePath());
    rig.queue.tick();
    QTRY_COMPARE(completedQueue.count(), 1);
    // Counts the files that reached the downloader: the good one, or none at all when the queue
    // held just the refused file.
    QCOMPARE(rig.downloader()->startedCount(), alone ? 0 : 1);
    if (!alone)
        QCOMPARE(rig.downloader()->started().at(0).remotePath(), good.remotePath());
    const QStringList logs = QDir(restoreFolder).entryList({QStringLiteral("*.log")}, QDir::Files);
    if (type == PDownload::SyncDownload) {
        QCOMPARE(refusedSync.count(), 1);
        QCOMPARE(refusedSync.at(0).at(0).value<PDLq>().remotePath(), bad.remotePath());
        QCOMPARE(logs, QStringList());
    } else {
        QCOMPARE(refusedSync.count(), 0);
        // Reported in the restore folder's own log, never beside or above it.
        QCOMPARE(logs, QStringList{logName});
        const QStringList lines = fileLines(restoreFolder + QLatin1Char('/') + logName);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).endsWith(QStringLiteral(" - ERROR - Refused a local path outside the download folder - "
                                                     "File: /demo/PC/evil.txt")),
                 qPrintable(lines.at(0)));
    }
    // No file may have been written directly in the data folder, nor an outside.txt in the
    // temporary root above it, which is where a path that climbs out could end.
    QCOMPARE(QDir(m_data->path()).entryList(QDir::Files), QStringList());
    QVERIFY(!QFile::exists(testTempRoot() + QStringLiteral("/outside.txt")));
}

void DownloadQueueTest::stopClosesBothFiles()
{
    // Held by pointer, so that the rig can be destroyed before the last check reads the database.
    auto rig = std::make_unique<QueueRig>(*m_data);
    rig->commitUser(QStringLiteral("restore"), 2);
    QVERIFY(QSqlDatabase::contains(QStringLiteral("DLQUEUE")));
    QVERIFY(QSqlDatabase::contains(QStringLiteral("DLCACHE")));
    const Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
    rig->queue.stop(latch);
    // The latch tells the caller that the queue has finished. The queue lives on this thread, so
    // it must be released when the call returns.
    QVERIFY(latch->isReleased());
    // Both named connections must be removed, so that a later queue can open its own under the
    // same names.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("DLQUEUE")));
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("DLCACHE")));
    // Nothing is booked or handed out once stopped.
    rig->queue.tick();
    QCOMPARE(rig->queue.inFlightCount(), 0);
    // The destructor stops the queue a second time, which must do no harm. The two files are still
    // in the database afterwards: stopping ends the work but keeps the queue.
    rig.reset();
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_queuedfiles;")), QStringLiteral("2"));
}

// As the program runs it: the queue on the engine thread opens its files there, and the
// producers post from another thread.
void DownloadQueueTest::runsOnTheEngineThread()
{
    QThread engine;
    engine.start();
    PDownloadQueue::Timing timing;
    timing.tickMs = 10;
    // A database connection of Qt may be used just by the thread that opened it, so the rig must
    // not initialize the queue here.
    QueueRig rig(*m_data, timing, false);
    rig.downloader()->setScript([](const PDLq &) { return Answer{}; });
    rig.queue.moveToThread(&engine);
    QEventLoop loop;
    // Queued, so that a signal sent before exec() starts waits in this thread's event queue and is
    // not lost.
    QObject::connect(&rig.queue, &PDownloadQueue::init_complete, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QVERIFY(QMetaObject::invokeMethod(&rig.queue, "initializeDownloadQueue", Qt::QueuedConnection,
                                      Q_ARG(Pelto::InitError *, &rig.error), Q_ARG(QString, m_data->path())));
    loop.exec();
    // Can be read here without a lock, because init_complete has been received and the engine
    // thread is done with it.
    QVERIFY(!rig.error.failed);
    QStringList completedQueues;
    // The loop object serves as context and lives on this thread, so the lambda runs here and the
    // list is not touched by two threads.
    QObject::connect(&rig.queue, &PDownloadQueue::queueCompleted, &loop,
                     [&](const QString &id) { completedQueues << id; }, Qt::QueuedConnection);
    for (int i = 0; i < 20; ++i)
        QVERIFY(PDownloadQueue::addToQueue(userFile(QStringLiteral("restore"), i)));
    QVERIFY(PDownloadQueue::commitToQueue(QStringLiteral("restore"), m_data->restoreFolder()));
    QTRY_COMPARE(completedQueues, QStringList{QStringLiteral("restore")});
    QCOMPARE(rig.downloader()->startedCount(), 20);
    // Stopping has to happen on the engine thread, where the databases were opened. The blocking
    // call returns when it is done.
    QVERIFY(QMetaObject::invokeMethod(&rig.queue, "stop", Qt::BlockingQueuedConnection,
                                      Q_ARG(Pelto::StopLatchPtr, Pelto::makeStopLatch())));
    // An object can be moved away from its thread by that thread alone, so the move runs on the
    // engine while its event loop still works. Without it the rig's destructor would handle a
    // queue that belongs to a finished thread.
    QVERIFY(QMetaObject::invokeMethod(&rig.queue, [&] { rig.queue.moveToThread(QCoreApplication::instance()->thread()); },
                                      Qt::BlockingQueuedConnection));
    engine.quit();
    // A QThread must not be destroyed while it runs, so its end is awaited before the local goes
    // out of scope.
    engine.wait();
}

void DownloadQueueTest::restartOnTheFilesOfAKilledProcess()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildEnv), m_data->path());
    child.setProcessEnvironment(env);
    // Starts this same program again. The variable in its environment sends it to runChild.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted(10000));
    QByteArray output;
    // The output is added up because the word may arrive in pieces. If the child exits early the
    // wait ends at once, and the next check reports it.
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("ready")
                                 || child.state() != QProcess::Running,
                             60000);
    QCOMPARE(child.state(), QProcess::Running);
    // The child gets no chance to close its files, so they are left as its last writes made them.
    // The wait after it makes sure that nobody still holds them.
    child.kill();
    QVERIFY(child.waitForFinished(10000));

    // Checked before a new queue opens the files, so that a repair during its start could not hide
    // damage.
    QCOMPARE(m_data->queue(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    QCOMPARE(m_data->cache(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    // In order of creation: the full queue, the sync queue, and the one stopped after the first 9
    // of its 100 files.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_queueid, pnc_type, pnc_committedfiles, pnc_totalfiles FROM "
                                          "pnt_queue ORDER BY pnc_id;")),
             QStringLiteral("handed|USER|60|60\nsync|SYNC|3|3\ninterrupted|USER|9|100"));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_status, count(*) FROM pnt_queuedfiles WHERE pnc_queueid = "
                                          "'handed' GROUP BY pnc_status;")),
             QStringLiteral("Comitted|9\nStarted|51"));
    // An older program left an error row of a sync download.
    bool ok = false;
    // The row belongs to no file in use and is written while no process has the database open. The
    // restart must remove it.
    sqliteCli(m_data->queueFile(),
              QStringLiteral("INSERT INTO pnt_errors (pnc_id, pnc_remotepath, pnc_queueid, pnc_error, pnc_type) "
                             "VALUES (99, '/demo/Pelto/Sync/old.txt', 'sync', 1, 'SyncDownload');"),
              &ok);
    QVERIFY(ok);

    // Must exist before the rig, because the lines about the unfinished commit are logged while
    // the constructor initializes the queue.
    plog::Capture capture;
    QueueRig rig(*m_data);
    QVERIFY(!rig.error.failed);
    QVERIFY(capture.contains(QStringLiteral("Trigger created commit queue 9 / 100 - interrupted")));
    QVERIFY(capture.contains(QStringLiteral("verified queue to continue committing")));
    // The commit goes on by itself with the 91 files still in the cache, and needs the event loop
    // for its steps.
    QTRY_VERIFY(!rig.queue.isCommitting(QStringLiteral("interrupted")));
    // The sync queue does not survive the restart. Both user queues do, and the interrupted one
    // has reached its full 100.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_queueid, pnc_type, pnc_committedfiles, pnc_totalfiles FROM "
                                          "pnt_queue ORDER BY pnc_id;")),
             QStringLiteral("handed|USER|60|60\ninterrupted|USER|100|100"));
    // The 51 files that were Started when the process died are Comitted again, so "handed" shows
    // 60 of them.
    QCOMPARE(m_data->queue(QStringLiteral("SELECT pnc_queueid, pnc_status, count(*) FROM pnt_queuedfiles GROUP BY "
                                          "pnc_queueid, pnc_status ORDER BY pnc_queueid;")),
             QStringLiteral("handed|Comitted|60\ninterrupted|Comitted|100"));
    QCOMPARE(m_data->queue(QStringLiteral("SELECT count(*) FROM pnt_errors;")), QStringLiteral("0"));
    // The cache is empty for two reasons: the rest of the interrupted queue has been moved, and
    // the sync file that was staged but not committed has been discarded.
    QCOMPARE(m_data->cache(QStringLiteral("SELECT count(*) FROM pnt_cache;")), QStringLiteral("0"));
    // The interrupted downloads are handed out again.
    rig.queue.tick();
    // The same limit of 51 applies, and the first queue alone has enough files, 60, to reach it.
    QCOMPARE(rig.queue.inFlightCount(), 51);
}

int main(int argc, char **argv)
{
    // Read before an application object is made, because runChild creates its own and a process
    // may have just one at a time.
    const QByteArray childFolder = qgetenv(kChildEnv);
    if (!childFolder.isEmpty())
        return runChild(QString::fromLocal8Bit(childFolder));
    QCoreApplication app(argc, argv);
    DownloadQueueTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "downloadqueue.moc"
