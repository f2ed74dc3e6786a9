// The backup scheduler on an injected clock, its tick driven by the test: the debounce of
// changed folders, the account and pause gates, missing folders and network rescans in the
// event-based mode; runs, interruptions, start rules and stored choices, the schedule file
// and the mode switch in the scheduled mode. What the scheduler asks of others is recorded in
// one vocabulary ("full <id>", "event <path>", "ask <reason> <data>" ...). Last, end to end:
// a file written in a watched folder reaches the upload queue table through the real
// watcher, scan manager and upload queue manager.
#include "pbackupscheduler.h"

#include "fakelocalclock.h"
#include "pmanagedmountpoint.h"
#include "pnfilewatcher.h"
#include "pscanmanager.h"
#include "pscanquestioner.h"
#include "pscheduleitem.h"
#include "pschedulexmlreader.h"
#include "scanfixture.h"
#include "thequeue.h"

#include "../../app/settingsfixture.h"

#include "backupwatch/fakedirchangesource.h"
#include "plog.h"
#include "sysinfo/fakesystemsource.h"
#include "sysinfo/folderpresence.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

// Named, not anonymous: the test class below holds these as members.
namespace schedulertest {

// The scheduler's own timer never fires in these tests: the test ticks.
constexpr int kManualTickMs = 3600 * 1000;

// Monday, 1 January 2024.
const QDate kMonday(2024, 1, 1);

class FakeQuestioner : public PScanQuestioner
{
public:
    explicit FakeQuestioner(QStringList *record) : m_record(record) {}
    void ask(Pn::ScheduledScanRequestReason reason, const QVariant &data) override
    {
        m_record->append(QStringLiteral("ask %1 %2").arg(int(reason)).arg(data.toString()));
        if (answer)
            emit userAnswer(answer->first, reason, data, answer->second);
    }
    // (scan now, always) given at once, or no answer.
    std::optional<std::pair<bool, int>> answer;

private:
    QStringList *m_record;
};

Pelto::AccountInfo schedulerAccount(bool full)
{
    Pelto::AccountInfo info;
    info.setCapacity(1000);
    info.setUsage(full ? 1000 : 10);
    return info;
}

QString scheduleXml(const QString &start, const QString &maxDuration, const QString &extra = QString())
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules><schedule><label>default</label>"
                          "<days>Monday,Tuesday,Wednesday,Thursday,Friday,Saturday,Sunday</days>"
                          "<start>%1</start><maxduration>%2</maxduration>%3<paths/></schedule></schedules>\n")
        .arg(start, maxDuration, extra);
}

}
using namespace schedulertest;

class SchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void debounceHandsOutAPathOneToTwoSecondsAfterItsLastChange();
    void aPathThatKeepsChangingGoesOutAtTheSeventhReport_data();
    void aPathThatKeepsChangingGoesOutAtTheSeventhReport();
    void changedPathsAreDroppedWhileTheAccountCountsAsFull();
    void firstConnectionPrimesEvenWhilePaused();
    void startScansPresentFoldersAndRetriesMissingOnes_data();
    void startScansPresentFoldersAndRetriesMissingOnes();
    void networkFoldersAreRescannedAfterTheirInterval();
    void lostChangesEndInFullScansOfTheWatchedFolders();
    void aFolderThatCannotBeWatchedIsScannedAtTheNetworkInterval_data();
    void aFolderThatCannotBeWatchedIsScannedAtTheNetworkInterval();
    void switchingToScheduledBackupStopsScansThenUploads();
    void switchAcceptedByAStartedRunDoesNotBlockTheNext();

    void dueRunScansEveryFolderAndRecordsItsCompletion();
    void runPastItsMaximumDurationIsInterrupted();
    void rulesAskOrFollowTheStoredChoice_data();
    void rulesAskOrFollowTheStoredChoice();
    void answerForAlwaysIsStoredUnderTheReasonsKey_data();
    void answerForAlwaysIsStoredUnderTheReasonsKey();
    void unreadableScheduleFileGivesTheDefaultSavedAtOnce_data();
    void unreadableScheduleFileGivesTheDefaultSavedAtOnce();
    void runWaitingOnlyForMissingFoldersEnds();
    void runWithAbortedScansIsRecordedIncomplete();

    void writtenFileBecomesAnAddRowWithinThreeSeconds();

private:
    std::unique_ptr<PBackupScheduler> makeScheduler();
    // A backup folder (its master) that the scheduler knows; its directory made unless
    // `present` is false.
    bool addFolder(PBackupScheduler &scheduler, const QString &name, bool present = true,
                   const QString &type = QStringLiteral("normal"));
    QString folderPath(const QString &name) const { return m_base + QLatin1Char('/') + name; }
    qint64 idOf(const QString &name) const { return m_ids.value(name); }
    QString full(const QString &name) const { return QStringLiteral("full %1").arg(idOf(name)); }
    bool writeSchedule(const QString &xml);
    QString scheduleFilePath() const { return m_base + QStringLiteral("/schedule.xml"); }
    // The first schedule as the file holds it now.
    std::unique_ptr<PScheduleItem> savedSchedule();
    // Scheduled mode, the schedule file loaded; a run is due at 10:00 every day.
    std::unique_ptr<PBackupScheduler> scheduledAt(const QTime &now, const QString &xml);
    // A run of the 10:00 schedule started by the tick, with these folders present and missing.
    std::unique_ptr<PBackupScheduler> startedRun(const QString &maxDuration, const QStringList &present,
                                                 const QStringList &missing = {});

    FakeLocalClock m_clock;
    QStringList m_events;
    std::unique_ptr<FakeQuestioner> m_questioner;
    std::shared_ptr<Platform::FakeDirChangeSource::State> m_source;
    std::unique_ptr<dbtest::Fixture> m_db;
    std::vector<std::unique_ptr<PManagedMountpoint>> m_masters;
    QHash<QString, qint64> m_ids;
    QString m_base;
    int m_trees = 0;
};

void SchedulerTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    plog::setLevel(plog::Level::Trace);
}

void SchedulerTest::init()
{
    SettingsFixture::freshStore();
    m_clock.set(QDateTime(kMonday, QTime(9, 0)));
    m_events.clear();
    m_questioner = std::make_unique<FakeQuestioner>(&m_events);
    PScanQuestioner::install(m_questioner.get());
    m_source = std::make_shared<Platform::FakeDirChangeSource::State>();
    m_base = testTempRoot() + QStringLiteral("/scheduler tree %1").arg(++m_trees);
    QDir(m_base).removeRecursively();
    QVERIFY(QDir().mkpath(m_base));
    Platform::FolderPresence::forgetAll();
    // The watcher's exclusion rules read the stored ones.
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY2(PNDAO::init(), qPrintable(PNDAO::initErrorText()));
}

void SchedulerTest::cleanup()
{
    m_masters.clear();
    m_ids.clear();
    m_questioner.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_db.reset();
}

std::unique_ptr<PBackupScheduler> SchedulerTest::makeScheduler()
{
    auto scheduler = std::make_unique<PBackupScheduler>();
    scheduler->setClock(&m_clock);
    scheduler->setTickInterval(kManualTickMs);
    auto source = m_source;
    scheduler->setWatchSource([source] { return std::make_unique<Platform::FakeDirChangeSource>(source); });
    scheduler->setWatchIntervals(10, 50);
    PBackupScheduler *raw = scheduler.get();
    connect(raw, &PBackupScheduler::queueFullScan, this, [this](qint64 id) { m_events << QStringLiteral("full %1").arg(id); });
    connect(raw, &PBackupScheduler::queueEventScan, this, [this](const QString &p) { m_events << "event " + p; });
    connect(raw, &PBackupScheduler::stopScanning, this, [this] { m_events << QStringLiteral("stopScanning"); });
    connect(raw, &PBackupScheduler::stopUploading, this, [this](const QString &who) { m_events << "stopUploading " + who; });
    connect(raw, &PBackupScheduler::schedulingChangeOk, this, [this](bool ok, bool scheduled) {
        m_events << QStringLiteral("changeOk %1 %2").arg(ok).arg(scheduled);
    });
    connect(raw, &PBackupScheduler::scanningNow, this, [this] { m_events << QStringLiteral("scanningNow"); });
    connect(raw, &PBackupScheduler::mountPointIsNotPresent, this, [this](const QString &n) { m_events << "missing " + n; });
    connect(raw, &PBackupScheduler::mountPointIsNowPresent, this, [this](const QString &n) { m_events << "back " + n; });
    connect(raw, &PBackupScheduler::mountPointIsWaitingForSchedule, this,
            [this](const QString &n) { m_events << "waiting " + n; });
    connect(raw, &PBackupScheduler::mountPointIsCheckedByScheduleOnly, this,
            [this](const QString &n) { m_events << "schedule only " + n; });
    connect(raw, &PBackupScheduler::mountPointIsWatched, this, [this](const QString &n) { m_events << "watched " + n; });
    return scheduler;
}

bool SchedulerTest::addFolder(PBackupScheduler &scheduler, const QString &name, bool present, const QString &type)
{
    const QString path = folderPath(name);
    if (present && !QDir().mkpath(path))
        return false;
    const qint64 id = 100 + m_ids.size();
    PNMPL row(name, path, QStringLiteral("My PC"));
    row.setId(id);
    row.setType(type);
    m_masters.push_back(std::make_unique<PManagedMountpoint>(row));
    m_ids.insert(name, id);
    // The broker announces the folder queued; the copy then learns its type from the master.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        PManagedMountpoint *copy = scheduler.mountpoint(id);
        if (copy && (type != QLatin1String("network") || copy->isNetworkDrive()))
            return true;
    }
    qWarning("the scheduler never learned of %s", qPrintable(name));
    return false;
}

bool SchedulerTest::writeSchedule(const QString &xml)
{
    QFile file(scheduleFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(xml.toUtf8()) > 0;
}

std::unique_ptr<PScheduleItem> SchedulerTest::savedSchedule()
{
    PScheduleXmlReader reader{QFileInfo(scheduleFilePath())};
    reader.setClock(&m_clock);
    if (!reader.read() || reader.schedules().isEmpty()) {
        qWarning("schedule file not readable: %s", qPrintable(reader.errorText()));
        return nullptr;
    }
    QList<PScheduleItem *> schedules = reader.takeSchedules();
    std::unique_ptr<PScheduleItem> first(schedules.takeFirst());
    qDeleteAll(schedules);
    return first;
}

std::unique_ptr<PBackupScheduler> SchedulerTest::scheduledAt(const QTime &now, const QString &xml)
{
    PNSettings::instance()->setUseScheduledBackup(true);
    m_clock.set(QDateTime(kMonday, now));
    if (!writeSchedule(xml))
        return nullptr;
    auto scheduler = makeScheduler();
    if (!scheduler->loadSchedule(QFileInfo(scheduleFilePath())))
        return nullptr;
    return scheduler;
}

std::unique_ptr<PBackupScheduler> SchedulerTest::startedRun(const QString &maxDuration, const QStringList &present,
                                                           const QStringList &missing)
{
    auto scheduler = scheduledAt(QTime(9, 59, 59, 500), scheduleXml("10:00", maxDuration));
    if (!scheduler)
        return nullptr;
    for (const QString &name : present + missing) {
        if (!addFolder(*scheduler, name, present.contains(name)))
            return nullptr;
    }
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    if (!m_events.isEmpty()) {
        qWarning("events before the run: %s", qPrintable(m_events.join(", ")));
        return nullptr;
    }
    scheduler->schedulerTimerTimeOut();
    return scheduler;
}

// ---- event-based ----

// Fault caught: a change handed out at once (a scan per write of a file being saved), more
// than once, or not within two seconds of the last change.
void SchedulerTest::debounceHandsOutAPathOneToTwoSecondsAfterItsLastChange()
{
    auto scheduler = makeScheduler();
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    QVERIFY(scheduler->isActive());
    const QString changed = folderPath("a");
    const QDateTime start = m_clock.now();
    for (int i = 0; i < 3; ++i) {
        scheduler->pathChanged(changed);
        m_clock.advanceMs(300);
    }
    const QDateTime last = start.addMSecs(600);
    m_clock.set(last);
    qint64 handedOutAfter = -1;
    for (int step = 0; step < 40; ++step) {
        scheduler->schedulerTimerTimeOut();
        if (handedOutAfter < 0 && m_events.contains("event " + changed))
            handedOutAfter = last.msecsTo(m_clock.now());
        m_clock.advanceMs(100);
    }
    QCOMPARE(m_events.count("event " + changed), 1);
    QVERIFY2(handedOutAfter >= 1000 && handedOutAfter <= 2000, qPrintable(QString::number(handedOutAfter)));
    QCOMPARE(scheduler->pendingChanges(), QStringList());
}

void SchedulerTest::aPathThatKeepsChangingGoesOutAtTheSeventhReport_data()
{
    QTest::addColumn<int>("reports");
    QTest::addColumn<bool>("handedOut");
    QTest::newRow("six reports wait") << 6 << false;
    QTest::newRow("seventh report goes at the next tick") << 7 << true;
}

// Fault caught: a folder that keeps changing (a log being written) never scanned because its
// debounce keeps moving.
void SchedulerTest::aPathThatKeepsChangingGoesOutAtTheSeventhReport()
{
    QFETCH(int, reports);
    QFETCH(bool, handedOut);
    auto scheduler = makeScheduler();
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    for (int i = 0; i < reports; ++i)
        scheduler->pathChanged(QStringLiteral("/busy"));
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events.contains(QStringLiteral("event /busy")), handedOut);
}

// Fault caught: scans queued for an account that cannot take uploads (before its first
// record too), or pending paths kept when it fills up, or dropped ones brought back.
void SchedulerTest::changedPathsAreDroppedWhileTheAccountCountsAsFull()
{
    auto scheduler = makeScheduler();
    scheduler->NetConnected();
    plog::Capture log;
    scheduler->pathChanged(QStringLiteral("/before"));
    QCOMPARE(scheduler->pendingChanges(), QStringList());
    QVERIFY(log.contains(QStringLiteral("Ignoring scan of /before due to capacity problem")));

    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->pathChanged(QStringLiteral("/a"));
    scheduler->pathChanged(QStringLiteral("/b"));
    QCOMPARE(scheduler->pendingChanges(), (QStringList{"/a", "/b"}));
    scheduler->AccountInfoChanged(schedulerAccount(true));
    QCOMPARE(scheduler->pendingChanges(), QStringList());
    scheduler->AccountInfoChanged(schedulerAccount(false));
    QCOMPARE(scheduler->pendingChanges(), QStringList());
    m_clock.advanceMs(5000);
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events.filter(QStringLiteral("event ")), QStringList());
}

// Fault caught: a paused start that never primes, or one that scans anyway; a later
// connection or resume that does not start the scans.
void SchedulerTest::firstConnectionPrimesEvenWhilePaused()
{
    auto scheduler = makeScheduler();
    QVERIFY(addFolder(*scheduler, "A"));
    scheduler->ApplicationPaused();
    plog::Capture log;
    scheduler->NetConnected();
    QVERIFY(scheduler->isPrimed());
    QVERIFY(!scheduler->isActive());
    QVERIFY(log.contains(QStringLiteral("Ignoring startSchedule request as i am paused")));
    scheduler->NetDisconnected();
    scheduler->NetConnected();
    QCOMPARE(m_events, QStringList());
    scheduler->ApplicationResumed();
    QCOMPARE(m_events, QStringList{full("A")});
    QVERIFY(scheduler->isTicking());
    // Paused again and resumed while offline: nothing until connected.
    scheduler->ApplicationPaused();
    scheduler->NetDisconnected();
    scheduler->ApplicationResumed();
    QCOMPARE(m_events.size(), 1);
    scheduler->NetConnected();
    QCOMPARE(m_events, (QStringList{full("A"), full("A")}));
}

void SchedulerTest::startScansPresentFoldersAndRetriesMissingOnes_data()
{
    QTest::addColumn<bool>("unmounted"); // else the folder's path is gone
    QTest::newRow("path gone") << false;
    QTest::newRow("drive unmounted, its directory stays") << true;
}

// Fault caught: a missing folder scanned (its files reported gone), never scanned once it is
// back, or an unplugged drive's empty mount directory taken for the folder.
void SchedulerTest::startScansPresentFoldersAndRetriesMissingOnes()
{
    QFETCH(bool, unmounted);
    Platform::FakeSystemSource system;
    const QString drive = folderPath("drive");
    const QByteArray escaped = QString(drive).replace(QLatin1Char(' '), QLatin1String("\\040")).toUtf8();
    system.fstabText = "/dev/sdb1 " + escaped + " vfat noauto 0 0\n";
    system.mountInfoText = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    Platform::FakeSystemSource mounted = system;
    mounted.mountInfoText += "31 21 8:17 / " + escaped + " rw - vfat /dev/sdb1 rw\n";
    Platform::FakeSystemSource::Installer installed(&system);

    auto scheduler = makeScheduler();
    QVERIFY(addFolder(*scheduler, "A"));
    const QString away = unmounted ? QStringLiteral("drive/B") : QStringLiteral("B");
    QVERIFY(addFolder(*scheduler, away, unmounted));
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    QCOMPARE(m_events, (QStringList{full("A"), "missing " + away}));
    QCOMPARE(scheduler->notPresentList(), QStringList{away});
    scheduler->schedulerTimerTimeOut();
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events.size(), 2);

    if (unmounted)
        Platform::SystemSource::setCurrent(&mounted);
    else
        QVERIFY(QDir().mkpath(folderPath(away)));
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events, (QStringList{full("A"), "missing " + away, full(away)}));
    QCOMPARE(scheduler->notPresentList(), QStringList());
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events.size(), 3);
}

// Fault caught: network folders never rescanned (their changes are not reported), rescanned
// on every tick, or lost for good when missing at their time.
void SchedulerTest::networkFoldersAreRescannedAfterTheirInterval()
{
    PNSettings::instance()->setNetworkScanInterval(120);
    auto scheduler = makeScheduler();
    QVERIFY(addFolder(*scheduler, "Share", true, QStringLiteral("network")));
    QVERIFY(addFolder(*scheduler, "Local"));
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    QCOMPARE(scheduler->networkList(), QStringList{"Share"});
    QCOMPARE(m_events, (QStringList{full("Share"), full("Local")}));

    plog::Capture log;
    scheduler->scanFinished(QStringLiteral("Share"));
    scheduler->scanFinished(QStringLiteral("Local"));
    QCOMPARE(scheduler->nextNetworkScan(), m_clock.now().toSecsSinceEpoch() + 120);
    QVERIFY(log.contains(QStringLiteral("( now + 120 secs )")));

    m_events.clear();
    m_clock.advanceMs(60 * 1000);
    scheduler->schedulerTimerTimeOut();
    QVERIFY(log.contains(QStringLiteral("Network scan of Share in 1 minuttes")));
    m_clock.advanceMs(59 * 1000);
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events, QStringList());
    m_clock.advanceMs(1000);
    scheduler->schedulerTimerTimeOut();
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events, QStringList{full("Share")});
    QCOMPARE(scheduler->queuedNetworkScans(), QStringList{"Share"});

    // Aborted (a pause): queued again at the next tick, as it is still due.
    scheduler->scanAborted(QStringLiteral("Share"));
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events, (QStringList{full("Share"), full("Share")}));
    scheduler->scanFinished(QStringLiteral("Share"));
    QCOMPARE(scheduler->queuedNetworkScans(), QStringList());
    QCOMPARE(scheduler->nextNetworkScan(), m_clock.now().toSecsSinceEpoch() + 120);
}

// Fault caught: changes lost when the watcher's records ran over, with no scan to find them.
void SchedulerTest::lostChangesEndInFullScansOfTheWatchedFolders()
{
    auto scheduler = makeScheduler();
    QVERIFY(addFolder(*scheduler, "A"));
    QVERIFY(addFolder(*scheduler, "B"));
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    scheduler->scanFinished(QStringLiteral("A"));
    scheduler->scanFinished(QStringLiteral("B"));
    QTRY_COMPARE(m_source->rootPaths().size(), 2);
    m_events.clear();
    QVERIFY(m_source->push(folderPath("A"), {}, true));
    QVERIFY(m_source->push(folderPath("B"), {}, true));
    QTRY_COMPARE(m_events.size(), 2);
    QCOMPARE(m_events, (QStringList{full("A"), full("B")}));

    // Ordinary changes come through the debounce.
    QVERIFY(m_source->push(folderPath("B"), {"x.txt"}));
    QTRY_COMPARE(scheduler->pendingChanges(), QStringList{folderPath("B")});
}

void SchedulerTest::aFolderThatCannotBeWatchedIsScannedAtTheNetworkInterval_data()
{
    QTest::addColumn<bool>("below");
    QTest::newRow("its watch refused") << false;
    QTest::newRow("a folder below it refused") << true;
}

// Fault caught: a folder whose changes the watcher cannot see is never scanned again after
// the first scan (its changes go unseen until the next start), is not scanned at once, goes
// on being rescanned once it is watched again, or its state is not told.
void SchedulerTest::aFolderThatCannotBeWatchedIsScannedAtTheNetworkInterval()
{
    QFETCH(bool, below);
    PNSettings::instance()->setNetworkScanInterval(120);
    auto scheduler = makeScheduler();
    QVERIFY(addFolder(*scheduler, "A"));
    QVERIFY(addFolder(*scheduler, "B"));
    if (!below)
        m_source->failNextAdds(1, EACCES);
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    QTRY_COMPARE(m_source->rootPaths().size(), below ? 2 : 1);
    if (below)
        QVERIFY(m_source->pushUnwatched(folderPath("A"), QStringLiteral("locked"), EACCES));
    QTRY_COMPARE(scheduler->unwatchedList().size(), 1);
    const QString name = scheduler->unwatchedList().first();
    const QString other = name == QLatin1String("A") ? QStringLiteral("B") : QStringLiteral("A");
    if (below)
        QCOMPARE(name, QStringLiteral("A"));
    // Scanned in full now, beyond the scans of the start.
    QTRY_COMPARE(m_events.count(full(name)), 2);
    QCOMPARE(m_events.count(full(other)), 1);
    QCOMPARE(m_events.count("schedule only " + name), 1);

    scheduler->scanFinished(name);
    scheduler->scanFinished(other);
    QCOMPARE(scheduler->nextNetworkScan(), m_clock.now().toSecsSinceEpoch() + 120);
    m_events.clear();
    m_clock.advanceMs(119 * 1000);
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events, QStringList());
    m_clock.advanceMs(1000);
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events, QStringList{full(name)});
    scheduler->scanFinished(name);

    // Watched again: told, and left to the watcher.
    scheduler->watchedPathWatched(folderPath(name));
    QCOMPARE(m_events, (QStringList{full(name), "watched " + name}));
    QCOMPARE(scheduler->unwatchedList(), QStringList());
    m_clock.advanceMs(121 * 1000);
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events.size(), 2);
}

// Fault caught: uploads stopped before the scans, a switch announced before both stopped,
// or a second switch accepted while the first is still stopping.
void SchedulerTest::switchingToScheduledBackupStopsScansThenUploads()
{
    QVERIFY(writeSchedule(scheduleXml("10:00", "00:00")));
    auto scheduler = makeScheduler();
    QVERIFY(scheduler->loadSchedule(QFileInfo(scheduleFilePath())));
    QVERIFY(addFolder(*scheduler, "A"));
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    scheduler->scanFinished(QStringLiteral("A"));
    QCOMPARE(scheduler->watchedPaths(), QStringList{folderPath("A")});
    m_events.clear();

    PNSettings::instance()->setUseScheduledBackup(true);
    QCOMPARE(m_events, QStringList{"stopScanning"});
    QCOMPARE(scheduler->watchedPaths(), QStringList());
    QTRY_COMPARE(m_source->rootPaths(), QStringList());
    PNSettings::instance()->setUseScheduledBackup(false);
    scheduler->scanningStoppedAsRequested();
    scheduler->uploadStoppedAsRequested();
    QCOMPARE(m_events, (QStringList{"stopScanning", "changeOk 0 1", "stopUploading scheduler", "changeOk 1 1"}));
    QVERIFY(scheduler->isScheduledMode());

    // Back to event-based backup: accepted, and every folder scanned again.
    m_events.clear();
    PNSettings::instance()->setUseScheduledBackup(false);
    QCOMPARE(m_events, (QStringList{full("A"), "changeOk 1 0"}));
}

// Fault caught: a switch whose rule started a run left pending for ever, so that every later
// switch is refused.
void SchedulerTest::switchAcceptedByAStartedRunDoesNotBlockTheNext()
{
    m_clock.set(QDateTime(kMonday, QTime(10, 20)));
    QVERIFY(writeSchedule(scheduleXml("10:00", "01:00")));
    auto scheduler = makeScheduler();
    QVERIFY(scheduler->loadSchedule(QFileInfo(scheduleFilePath())));
    QVERIFY(addFolder(*scheduler, "A"));
    scheduler->AccountInfoChanged(schedulerAccount(false));
    scheduler->NetConnected();
    m_events.clear();
    PNSettings::instance()->setUseScheduledBackup(true);
    QCOMPARE(m_events, (QStringList{full("A"), "scanningNow", "changeOk 1 1"}));
    QVERIFY(!scheduler->isSwitchPending());
    m_events.clear();
    PNSettings::instance()->setUseScheduledBackup(false);
    QCOMPARE(m_events.last(), QStringLiteral("changeOk 1 0"));
}

// ---- scheduled ----

// Fault caught: a due run that misses a folder or does not announce itself, a run marked
// complete before its last scan, or its completion not kept in the file.
void SchedulerTest::dueRunScansEveryFolderAndRecordsItsCompletion()
{
    auto scheduler = startedRun("00:00", {"A", "B"});
    QVERIFY(scheduler);
    QCOMPARE(m_events, (QStringList{full("A"), full("B"), "scanningNow"}));
    QCOMPARE(scheduler->outstandingScans(), (QStringList{"A", "B"}));

    // Changed paths are not used in this mode.
    scheduler->pathChanged(folderPath("A"));
    m_clock.advanceMs(2000);
    scheduler->schedulerTimerTimeOut();
    scheduler->scanFinished(QStringLiteral("A"));
    QVERIFY(!savedSchedule()->lastCompleted().isValid());
    m_clock.advanceMs(60 * 1000);
    scheduler->scanFinished(QStringLiteral("B"));
    QCOMPARE(m_events, (QStringList{full("A"), full("B"), "scanningNow", "scanningNow"}));
    const QDateTime completed = m_clock.now();
    QCOMPARE(scheduler->schedules().first()->lastCompleted(), completed);
    QVERIFY(!scheduler->schedules().first()->isRunning());
    const auto saved = savedSchedule();
    QVERIFY(saved);
    QCOMPARE(saved->lastCompleted().toSecsSinceEpoch(), completed.toSecsSinceEpoch());
    QVERIFY(!saved->lastRunIncomplete());
    // Not again the same day.
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events.size(), 4);
}

// Fault caught: a run that goes on past its maximum duration, or whose interruption a
// restart does not know.
void SchedulerTest::runPastItsMaximumDurationIsInterrupted()
{
    auto scheduler = startedRun("00:30", {"A"});
    QVERIFY(scheduler);
    scheduler->hasFilesUploading(3);
    scheduler->scanFinished(QStringLiteral("A"));
    PScheduleItem *schedule = scheduler->schedules().first();
    QVERIFY(schedule->isRunning());
    m_clock.set(QDateTime(kMonday, QTime(10, 29)));
    scheduler->schedulerTimerTimeOut();
    QVERIFY(!m_events.contains("stopScanning"));

    plog::Capture log;
    m_clock.set(QDateTime(kMonday, QTime(10, 31)));
    scheduler->schedulerTimerTimeOut();
    QVERIFY(log.contains(QStringLiteral("Interupting the schedule...")));
    QCOMPARE(m_events.last(), QStringLiteral("stopScanning"));
    QVERIFY(!schedule->isRunning());
    QVERIFY(schedule->lastRunIncomplete());
    QFile file(scheduleFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<Interupted>"));
    QCOMPARE(savedSchedule()->interrupted().toSecsSinceEpoch(), m_clock.now().toSecsSinceEpoch());

    scheduler->hasFilesUploading(0);
    QVERIFY(log.contains(QStringLiteral("Completing interupted schedule")));
    QVERIFY(schedule->lastRunIncomplete());
}

void SchedulerTest::rulesAskOrFollowTheStoredChoice_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QStringList>("expected"); // "full X" names a folder

    const QStringList run{"full A", "full B", "scanningNow"};
    QTest::newRow("incomplete, ask") << 1 << 0 << QStringList{"ask 1 all"};
    QTest::newRow("incomplete, wait") << 1 << 1 << QStringList{"waiting all"};
    QTest::newRow("incomplete, scan") << 1 << 2 << run;
    QTest::newRow("added, ask") << 2 << 0 << QStringList{"ask 2 A"};
    QTest::newRow("added, wait") << 2 << 1 << QStringList{"waiting A"};
    QTest::newRow("added, scan") << 2 << 2 << QStringList{"full A"};
    QTest::newRow("missed 9 days, ask") << 3 << 0 << QStringList{"ask 3 9"};
    QTest::newRow("missed 9 days, wait") << 3 << 1 << QStringList{"waiting all"};
    QTest::newRow("missed 9 days, scan") << 3 << 2 << run;
    QTest::newRow("returning folder, ask") << 4 << 0 << QStringList{"ask 4 B"};
    QTest::newRow("returning folder, wait") << 4 << 1 << QStringList{"waiting B"};
    QTest::newRow("returning folder, scan") << 4 << 2 << QStringList{"full B"};
}

// Fault caught: a question asked with the wrong reason or data, a stored choice ignored
// (asking again) or followed for the wrong reason.
void SchedulerTest::rulesAskOrFollowTheStoredChoice()
{
    QFETCH(int, reason);
    QFETCH(int, choice);
    QFETCH(QStringList, expected);
    PNSettings *settings = PNSettings::instance();
    QString extra;
    if (reason == 1)
        extra = QStringLiteral("<isWorking>True</isWorking>");
    if (reason == 3) {
        const QDateTime nineDays = QDateTime(kMonday, QTime(9, 0)).addDays(-9);
        extra = QStringLiteral("<lastCompleted>%1</lastCompleted>").arg(nineDays.toString(Qt::TextDate));
    }
    settings->setHasConfirmedAlwaysScanIncomplete(reason == 1 ? choice : 0);
    settings->setHasConfirmedAlwaysScanNewMountpointWhileScheduled(reason == 2 ? choice : 0);
    settings->setHasConfirmedAlwaysScanMissedXTimesNoDuration(reason == 3 ? choice : 0);
    settings->setHasConfirmedAlwaysScanMissingMp(reason == 4 ? choice : 0);

    const QTime start = reason == 4 ? QTime(9, 59, 59, 500) : QTime(9, 0);
    auto scheduler = scheduledAt(start, scheduleXml("10:00", "00:00", extra));
    QVERIFY(scheduler);
    QVERIFY(addFolder(*scheduler, "A"));
    QVERIFY(addFolder(*scheduler, "B", reason != 4));
    scheduler->AccountInfoChanged(schedulerAccount(false));
    if (reason == 4) {
        scheduler->NetConnected();
        scheduler->schedulerTimerTimeOut();
        QCOMPARE(m_events, (QStringList{"missing B", full("A"), "missing B", "scanningNow"}));
        scheduler->scanFinished(QStringLiteral("A"));
        QCOMPARE(scheduler->missedList(), QStringList{"B"});
        m_events.clear();
        QVERIFY(QDir().mkpath(folderPath("B")));
        scheduler->schedulerTimerTimeOut();
        // The returning folder is decided on first, then announced as present.
        expected.append(QStringLiteral("back B"));
    } else if (reason == 2) {
        scheduler->NetConnected();
        QCOMPARE(m_events, QStringList());
        scheduler->mountPointAdded(QStringLiteral("A"), idOf("A"));
    } else {
        scheduler->NetConnected();
    }
    expected.replaceInStrings("full A", full("A")).replaceInStrings("full B", full("B"));
    QCOMPARE(m_events, expected);
}

void SchedulerTest::answerForAlwaysIsStoredUnderTheReasonsKey_data()
{
    QTest::addColumn<bool>("scanNow");
    QTest::addColumn<int>("always");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("scan now, always") << true << 2 << QStringList{"ask 2 A", "full A"};
    QTest::newRow("wait, always") << false << 1 << QStringList{"ask 2 A", "waiting A"};
    QTest::newRow("scan now, just this time") << true << 0 << QStringList{"ask 2 A", "full A"};
}

// Fault caught: the user's "always" not remembered (asked again for every new folder) or
// stored under another reason's key.
void SchedulerTest::answerForAlwaysIsStoredUnderTheReasonsKey()
{
    QFETCH(bool, scanNow);
    QFETCH(int, always);
    QFETCH(QStringList, expected);
    auto scheduler = scheduledAt(QTime(9, 0), scheduleXml("10:00", "00:00"));
    QVERIFY(scheduler);
    QVERIFY(addFolder(*scheduler, "A"));
    scheduler->NetConnected();
    m_questioner->answer = std::make_pair(scanNow, always);
    scheduler->mountPointAdded(QStringLiteral("A"), idOf("A"));
    QCOMPARE(m_events, expected.replaceInStrings("full A", full("A")));
    PNSettings *settings = PNSettings::instance();
    QCOMPARE(settings->alwaysScanNewMountpointWhileScheduled(), always);
    QCOMPARE(settings->alwaysScanIncomplete() + settings->alwaysScanMissingMp()
                 + settings->alwaysScanMissedXTimesNoDuration(),
             0);
}

void SchedulerTest::unreadableScheduleFileGivesTheDefaultSavedAtOnce_data()
{
    QTest::addColumn<QString>("content"); // empty: no file
    QTest::newRow("no file") << QString();
    QTest::newRow("not XML") << QStringLiteral("<schedules><schedule><label>x</lab");
    QTest::newRow("illegal start") << scheduleXml("25:99", "00:00");
}

// Fault caught: no schedule at all after a bad file (no run ever), or a default that is not
// written back, so the bad file stays.
void SchedulerTest::unreadableScheduleFileGivesTheDefaultSavedAtOnce()
{
    QFETCH(QString, content);
    if (!content.isEmpty())
        QVERIFY(writeSchedule(content));
    auto scheduler = makeScheduler();
    QSignalSpy updated(scheduler.get(), &PBackupScheduler::scheduleUpdated);
    plog::Capture log;
    QVERIFY(!scheduler->loadSchedule(QFileInfo(scheduleFilePath())));
    QVERIFY(log.contains(QStringLiteral("Resetting backupschedule to default")));
    QCOMPARE(scheduler->schedules().size(), 1);
    QCOMPARE(updated.count(), 1);
    const auto saved = savedSchedule();
    QVERIFY(saved);
    QCOMPARE(saved->label(), QStringLiteral("default"));
    QCOMPARE(saved->days(), PScheduleItem::weekList());
    QCOMPARE(saved->start(), QTime(0, 0));
    QVERIFY(!saved->hasMaxDuration());
}

// Fault caught: a run that waits for ever for a folder that stays missing, so that no
// scheduled run starts again; the folder forgotten instead of asked about when it returns.
void SchedulerTest::runWaitingOnlyForMissingFoldersEnds()
{
    auto scheduler = startedRun("00:00", {"A"}, {"B"});
    QVERIFY(scheduler);
    QCOMPARE(m_events, (QStringList{"missing B", full("A"), "missing B", "scanningNow"}));
    scheduler->scanFinished(QStringLiteral("A"));
    QCOMPARE(scheduler->outstandingScans(), QStringList());
    QCOMPARE(scheduler->missedList(), QStringList{"B"});
    PScheduleItem *schedule = scheduler->schedules().first();
    QVERIFY(!schedule->isRunning());
    QCOMPARE(schedule->lastCompleted(), m_clock.now());
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events.count("scanningNow"), 1);

    // Every folder missing: the run ends at the next tick.
    QVERIFY(QDir(folderPath("A")).removeRecursively());
    m_clock.set(QDateTime(kMonday.addDays(1), QTime(9, 59, 59, 500)));
    m_events.clear();
    scheduler->schedulerTimerTimeOut();
    QCOMPARE(m_events, (QStringList{"missing A", "missing A", "missing B", "scanningNow"}));
    scheduler->schedulerTimerTimeOut();
    QVERIFY(!schedule->isRunning());
    QCOMPARE(scheduler->outstandingScans(), QStringList());
}

// Fault caught: a run cut short by a pause recorded as completed (the next start then neither
// scans nor asks), instead of incomplete in the file.
void SchedulerTest::runWithAbortedScansIsRecordedIncomplete()
{
    {
        auto scheduler = startedRun("00:00", {"A", "B"});
        QVERIFY(scheduler);
        scheduler->ApplicationPaused();
        scheduler->scanAborted(QStringLiteral("A"));
        scheduler->scanFinished(QStringLiteral("B"));
        PScheduleItem *schedule = scheduler->schedules().first();
        QVERIFY(!schedule->isRunning());
        QVERIFY(!schedule->lastCompleted().isValid());
        QVERIFY(schedule->lastRunIncomplete());
        const auto saved = savedSchedule();
        QVERIFY(saved && saved->lastRunIncomplete());
        QVERIFY(!saved->lastCompleted().isValid());
    }
    // The next start asks about the incomplete backup.
    m_masters.clear();
    m_ids.clear();
    m_events.clear();
    m_clock.set(QDateTime(kMonday, QTime(11, 0)));
    auto restarted = makeScheduler();
    QVERIFY(restarted->loadSchedule(QFileInfo(scheduleFilePath())));
    restarted->NetConnected();
    QCOMPARE(m_events, QStringList{"ask 1 all"});
}

// ---- end to end ----

// Fault caught: any break between a change on disk and its upload row: the watcher, the
// debounce, the event scan or the queue.
void SchedulerTest::writtenFileBecomesAnAddRowWithinThreeSeconds()
{
    PNSettings::instance()->setupCompleted();
    scantest::Fixture fx;
    QVERIFY(fx.setUp());
    PBackupScheduler scheduler;
    PScanManager manager;
    TheQueue queue;
    // The program's debounce and watcher; a shorter tick of the scheduler's, whose 1000 ms
    // alone could take the whole time.
    scheduler.setTickInterval(250);
    manager.setTickInterval(100);
    manager.setUploadQueue(&queue);
    connect(&scheduler, &PBackupScheduler::queueFullScan, &manager, &PScanManager::queueScanByMpId);
    connect(&scheduler, &PBackupScheduler::queueEventScan, &manager, &PScanManager::queueEventScan);
    connect(&manager, &PScanManager::scanMpDone, &scheduler, &PBackupScheduler::scanFinished);
    connect(&manager, &PScanManager::scanMpAborted, &scheduler, &PBackupScheduler::scanAborted);
    queue.loadMountpoints();
    QTRY_VERIFY(scheduler.hasMountpoint(fx.mountpointId()) && manager.mountpoint(fx.mountpointId()));
    manager.AccountInfoChanged(schedulerAccount(false));
    manager.NetConnected();
    scheduler.AccountInfoChanged(schedulerAccount(false));
    scheduler.NetConnected();
    // The first full scan done, what comes next can only come through the watcher.
    QSignalSpy scanned(&manager, &PScanManager::scanMpDone);
    QTRY_COMPARE_WITH_TIMEOUT(scanned.count(), 1, 10000);
    QCOMPARE(scheduler.watchedPaths(), QStringList{fx.root()});
    QStringList watching;
    QTRY_VERIFY(QMetaObject::invokeMethod(scheduler.watcherThread()->watcher(), "paths", Qt::BlockingQueuedConnection,
                                          Q_RETURN_ARG(QStringList, watching))
                && watching == QStringList{fx.root()});

    QVERIFY(scantest::writeFile(fx.path("new file.txt"), 12, QDateTime::currentSecsSinceEpoch()));
    QElapsedTimer since;
    since.start();
    QTRY_COMPARE_WITH_TIMEOUT(fx.query("select pnc_cmd, pnc_name from pnt_flq"), QStringLiteral("ADD|new file.txt"),
                              3000);
    qInfo("queued %lld ms after the write", since.elapsed());
    QVERIFY(since.elapsed() <= 3000);
    QCOMPARE(scanned.count(), 1);
}

QTEST_GUILESS_MAIN(SchedulerTest)
#include "scheduler.moc"
