// One row of the backup-folder list: its flags, marks and the counters of its folder reduced
// to one display state, the side effects of its setters, its update() announcements, the
// delete timer, and a row whose managed copy is gone. The counters come from a real master
// of the folder (and a real copy where the signals matter).
#include "pnmountpointitem.h"

#include "pmanagedmountpoint.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

using State = pnMountPointItem::State;

// Masters of one process need ids of their own.
qint64 s_nextId = 100;

std::unique_ptr<PManagedMountpoint> master(qint64 lastCompleted = 0)
{
    PNMPL row(QStringLiteral("Docs"), QStringLiteral("/home/u/Docs"), QStringLiteral("pc"));
    row.setId(++s_nextId);
    if (lastCompleted)
        row.setLastCompleted(QDateTime::fromSecsSinceEpoch(lastCompleted));
    return std::make_unique<PManagedMountpoint>(row);
}

}

class MountpointRowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Pn::MountpointState>("Pn::MountpointState"); }
    void stateFollowsItsRulesInOrder_data();
    void stateFollowsItsRulesInOrder();
    void settersHaveTheirSideEffects_data();
    void settersHaveTheirSideEffects();
    void statusMarkAnnouncesTenEveryTime();
    void maintenanceAloneAnnouncesNothing();
    void startDeleteRestartsItsTimer();
    void countersOfTheCopyReachTheRow();
    void rowWhoseCopyIsGoneShowsDeleting();
};

void MountpointRowTest::stateFollowsItsRulesInOrder_data()
{
    // Flags: m maintenance, o mark 13, p paused, d deleting, a adding, r restoring,
    // x disconnected, n not present, e excluded, s scheduled, c scanning, w waiting for the
    // first scan.
    QTest::addColumn<QString>("flags");
    QTest::addColumn<int>("managedState");
    QTest::addColumn<qint64>("unsynched");
    QTest::addColumn<qint64>("totalFiles");
    QTest::addColumn<qint64>("lastCompleted");
    QTest::addColumn<int>("state");

    const int ready = 3; // created on the service: no influence
    QTest::newRow("maintenance before all") << "mopdx" << 1 << qint64(0) << qint64(5) << qint64(0) << int(State::Maintenance);
    QTest::newRow("never backed up before the mark") << "opdarxne" << 1 << qint64(0) << qint64(5) << qint64(0)
                                                     << int(State::Initializing);
    QTest::newRow("mark 13 before paused") << "opd" << ready << qint64(0) << qint64(5) << qint64(0) << int(State::Overflowing);
    QTest::newRow("paused before deleting") << "pdarx" << ready << qint64(0) << qint64(5) << qint64(0) << int(State::Paused);
    QTest::newRow("deleting before disconnected") << "dax" << ready << qint64(0) << qint64(5) << qint64(0)
                                                  << int(State::Deleting);
    QTest::newRow("adding before restoring") << "arx" << ready << qint64(0) << qint64(5) << qint64(0) << int(State::Adding);
    QTest::newRow("restoring before disconnected") << "rx" << ready << qint64(0) << qint64(5) << qint64(0)
                                                   << int(State::Restoring);
    QTest::newRow("disconnected before not present") << "xne" << ready << qint64(0) << qint64(5) << qint64(0)
                                                     << int(State::Disconnected);
    QTest::newRow("not present before excluded") << "ne" << ready << qint64(0) << qint64(5) << qint64(0)
                                                 << int(State::NotFound);
    QTest::newRow("excluded before the counts") << "ecs" << ready << qint64(3) << qint64(5) << qint64(0)
                                                << int(State::Excluded);

    // Scheduled backup.
    QTest::newRow("scheduled, scanning, nothing waiting") << "scw" << ready << qint64(0) << qint64(-1) << qint64(0)
                                                          << int(State::Scanning);
    QTest::newRow("scheduled, first scan due") << "sw" << ready << qint64(4) << qint64(5) << qint64(0)
                                               << int(State::WaitingForFirstScan);
    QTest::newRow("scheduled, scanning, files waiting") << "sc" << ready << qint64(4) << qint64(5) << qint64(0)
                                                        << int(State::Uploading);
    QTest::newRow("scheduled, never counted") << "s" << ready << qint64(0) << qint64(-1) << qint64(1700000000)
                                              << int(State::WaitingForFirstScan);
    QTest::newRow("scheduled, counted, never completed") << "s" << ready << qint64(0) << qint64(5) << qint64(0)
                                                         << int(State::Incomplete);
    QTest::newRow("scheduled, completed before") << "s" << ready << qint64(0) << qint64(5) << qint64(1700000000)
                                                 << int(State::Updated);

    // Without schedule.
    QTest::newRow("first scan due") << "cw" << ready << qint64(4) << qint64(5) << qint64(0) << int(State::Initializing);
    QTest::newRow("scanning, nothing waiting") << "c" << ready << qint64(0) << qint64(5) << qint64(0)
                                               << int(State::Scanning);
    QTest::newRow("scanning, files waiting") << "c" << ready << qint64(2) << qint64(5) << qint64(0)
                                             << int(State::Uploading);
    QTest::newRow("scanning, negative count") << "c" << ready << qint64(-2) << qint64(5) << qint64(0)
                                              << int(State::Initializing);
    QTest::newRow("negative count") << "" << ready << qint64(-2) << qint64(5) << qint64(0) << int(State::Initializing);
    QTest::newRow("nothing waiting") << "" << ready << qint64(0) << qint64(5) << qint64(0) << int(State::UpToDate);
}

// Faults caught: a rule out of its order (a paused folder shown as deleting, a full account
// hidden by a scan), a mark other than 13 taken for the account, the branches of the two
// modes mixed up.
void MountpointRowTest::stateFollowsItsRulesInOrder()
{
    QFETCH(QString, flags);
    QFETCH(int, managedState);
    QFETCH(qint64, unsynched);
    QFETCH(qint64, totalFiles);
    QFETCH(qint64, lastCompleted);
    QFETCH(int, state);

    const auto managed = master(lastCompleted);
    managed->setState(Pn::MountpointState(managedState));
    managed->setNewFiles(unsynched, 0);
    managed->setFiles(totalFiles, 0);
    const auto has = [&](char flag) { return flags.contains(QLatin1Char(flag)); };
    pnMountPointItem row(managed.get(), !has('x'), has('p'), has('s'));
    row.setStatusMark(has('o') ? 13 : 17);
    row.setDeleting(has('d'));
    row.setAdding(has('a'));
    row.setRestoring(has('r'));
    row.setAdding(has('a'));
    row.setPresent(!has('n'));
    row.setExcluded(has('e'));
    row.setScanning(has('c'));
    row.setWaitingForFirstScan(has('w'));
    row.setMaintenance(has('m'));
    QCOMPARE(int(row.state()), state);
}

void MountpointRowTest::settersHaveTheirSideEffects_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<bool>("value");
    QTest::addColumn<bool>("waiting"); // waitingForFirstScan afterwards (false before)
    QTest::addColumn<bool>("adding");  // adding afterwards (true before)

    QTest::newRow("schedule off") << "useSchedule" << false << true << true;
    QTest::newRow("schedule on") << "useSchedule" << true << false << true;
    QTest::newRow("adding ends") << "adding" << false << true << false;
    QTest::newRow("adding") << "adding" << true << false << true;
    QTest::newRow("restoring") << "restoring" << true << true << false;
    QTest::newRow("restoring ends") << "restoring" << false << true << false;
    QTest::newRow("connected") << "connected" << false << false << true;
    QTest::newRow("present") << "present" << false << false << true;
}

// Faults caught: a folder that never leaves Adding after its creation, a first scan that is
// not waited for after the schedule went off, or a setter that leaves the view unpainted.
void MountpointRowTest::settersHaveTheirSideEffects()
{
    QFETCH(QString, setter);
    QFETCH(bool, value);
    QFETCH(bool, waiting);
    QFETCH(bool, adding);

    const auto managed = master();
    pnMountPointItem row(managed.get(), true, false, true);
    row.setAdding(true);
    row.setWaitingForFirstScan(false);
    QSignalSpy updates(&row, &pnMountPointItem::update);
    if (setter == QLatin1String("useSchedule"))
        row.setUseSchedule(value);
    else if (setter == QLatin1String("adding"))
        row.setAdding(value);
    else if (setter == QLatin1String("restoring"))
        row.setRestoring(value);
    else if (setter == QLatin1String("connected"))
        row.setConnected(value);
    else
        row.setPresent(value);
    QCOMPARE(row.isWaitingForFirstScan(), waiting);
    QCOMPARE(row.isAdding(), adding);
    QCOMPARE(updates.count(), 1);

    // A scan, started or ended, is the first scan.
    row.setWaitingForFirstScan(true);
    row.setScanning(true);
    QVERIFY(!row.isWaitingForFirstScan());
    row.setWaitingForFirstScan(true);
    row.setScanning(false);
    QVERIFY(!row.isWaitingForFirstScan());
}

void MountpointRowTest::statusMarkAnnouncesTenEveryTime()
{
    const auto managed = master();
    pnMountPointItem row(managed.get(), true, false, false);
    QCOMPARE(row.statusMark(), 2);
    QSignalSpy updates(&row, &pnMountPointItem::update);
    row.setStatusMark(10);
    row.setStatusMark(10);
    QCOMPARE(updates.count(), 2);
    updates.clear();
    row.setStatusMark(4);
    row.setStatusMark(4);
    QCOMPARE(updates.count(), 1);
}

void MountpointRowTest::maintenanceAloneAnnouncesNothing()
{
    const auto managed = master();
    managed->setState(Pn::MountpointCreated);
    pnMountPointItem row(managed.get(), true, false, false);
    QSignalSpy updates(&row, &pnMountPointItem::update);
    row.setMaintenance(true);
    QCOMPARE(updates.count(), 0);
    QCOMPARE(row.state(), State::Maintenance);
    row.setMaintenance(false);
    QCOMPARE(row.state(), State::UpToDate);
}

// Fault caught: a second delete request that leaves the first timer running (it would end
// the second delete's wait early), or one that is not painted.
void MountpointRowTest::startDeleteRestartsItsTimer()
{
    const auto managed = master();
    pnMountPointItem row(managed.get(), true, false, false);
    QSignalSpy updates(&row, &pnMountPointItem::update);
    row.startDelete();
    auto *timer = row.findChild<QTimer *>();
    QVERIFY(timer && timer->isActive() && timer->isSingleShot());
    QCOMPARE(timer->interval(), 60000);
    row.startDelete();
    QCOMPARE(row.findChildren<QTimer *>().size(), 1);
    QCOMPARE(updates.count(), 2);
    QVERIFY(row.isDeleting());

    // Restarted, it expires a full period after the second start, once.
    QSignalSpy expired(&row, &pnMountPointItem::deleteTimerTimeout);
    row.setDeleteTimeout(300);
    QElapsedTimer clock;
    clock.start();
    row.startDelete();
    QTest::qWait(200);
    QCOMPARE(expired.count(), 0);
    row.startDelete();
    QVERIFY(expired.wait(5000));
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(50);
    QCOMPARE(expired.count(), 1);
    QCOMPARE(row.state(), State::Deleting);
}

// Fault caught: a row that keeps counters of its own (stale after the next change), or one
// that does not repaint when its folder's counters change.
void MountpointRowTest::countersOfTheCopyReachTheRow()
{
    const auto managed = master(1700000000);
    managed->setState(Pn::MountpointCreated);
    auto copy = std::make_unique<PManagedMountpoint>(managed->id(), managed->name(), managed->path());
    QTRY_COMPARE(copy->state(), Pn::MountpointCreated);
    pnMountPointItem row(copy.get(), true, false, false);
    QCOMPARE(row.name(), QStringLiteral("Docs"));
    QCOMPARE(row.path(), QStringLiteral("/home/u/Docs"));
    QCOMPARE(row.mountpointId(), managed->id());
    QCOMPARE(row.lastCompleted(), qint64(1700000000));

    QSignalSpy updates(&row, &pnMountPointItem::update);
    managed->addQueuedFiles(4, 400, QStringLiteral("ADD"));
    managed->addQueuedFiles(2, 60, QStringLiteral("MOD"));
    managed->completeQueuedFiles(1, 100, QStringLiteral("ADD"));
    managed->setFiles(10, 1000);
    managed->addError(Pn::CapacityError, 70);
    managed->addError(Pn::CapacityError, 30);
    managed->addError(Pn::OtherError, 5);
    QTRY_COMPARE(row.totalFiles(), qint64(10));
    QTRY_COMPARE(row.errorCount(), qint64(3));
    QCOMPARE(row.newFiles(), qint64(3));
    QCOMPARE(row.modifiedFiles(), qint64(2));
    QCOMPARE(row.unsynchedFiles(), qint64(5));
    QCOMPARE(row.totalBytes(), qint64(1000));
    QCOMPARE(row.errorBytes(), qint64(105));
    QCOMPARE(row.capacityErrorCount(), qint64(2));
    QCOMPARE(row.capacityErrorBytes(), qint64(100));
    // One of six queued files is done.
    QCOMPARE(row.progressPercent(), 100.0 / 6.0);
    QVERIFY(row.isLocalDrive());
    QCOMPARE(row.ip(), QStringLiteral("127.0.0.1"));
    QCOMPARE(row.state(), State::Uploading);
    QVERIFY(updates.count() >= 2);
}

// Fault caught: a row that reads its released copy (a crash), or one that keeps showing the
// folder's last state while it goes.
void MountpointRowTest::rowWhoseCopyIsGoneShowsDeleting()
{
    const auto managed = master();
    auto *copy = new PManagedMountpoint(managed->id(), managed->name(), managed->path());
    pnMountPointItem row(copy, true, false, false);
    QSignalSpy updates(&row, &pnMountPointItem::update);
    copy->deleteLater();
    QTRY_VERIFY(!row.managedMountpoint());
    QCOMPARE(updates.count(), 1);
    QCOMPARE(row.state(), State::Deleting);
    QCOMPARE(row.totalFiles(), qint64(-1));
    QCOMPARE(row.unsynchedFiles(), qint64(0));
    QCOMPARE(row.progressPercent(), 0.0);
    QCOMPARE(row.name(), QStringLiteral("Docs"));
}

QTEST_GUILESS_MAIN(MountpointRowTest)
#include "mountpointrow.moc"
