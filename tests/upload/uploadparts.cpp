// The stage counter, the delayer and the delayed error, the error record with the body
// classification, the action texts, the upload rate limiter ticked by hand, the byte size
// texts of the batch message, and Nagle's algorithm switched off for the upload connections.
#include "delayederror.h"
#include "errorrecord.h"
#include "pnuploadratecontroller.h"
#include "puploaddelayer.h"
#include "puploadqueuecounter.h"
#include "netsocket/lowdelay.h"
#include "uploadfileaction.h"
#include "uploadinstance.h"

#include "../client/fakeclock.h"
#include "pnsettings.h"
#include "sizetotext.h"
#include "sysinfo/fakesystemsource.h"
#include "sysinfo/mounttable.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

using PUpload::PUploadQueueCounter;

class UploadPartsTest : public QObject
{
    Q_OBJECT

private slots:
    void counterGrantsByTheStageRules_data();
    void counterGrantsByTheStageRules();
    void raisingTheMaximumOpensASlotThroughTheEventLoop();
    void releasesNeverTakeACountBelowZero();
    void delayerFiresOnlyAfterMoreThanItsDelay();
    void delayerCancelRemovesOnlyTheCallersEntries();
    void delayedErrorReportsOnceAndCancels();
    void errorRecordClearsToNoError();
    void failedUploadBodiesClassify_data();
    void failedUploadBodiesClassify();
    void actionTextsOfTheStateColumn_data();
    void actionTextsOfTheStateColumn();
    void rateLimiterGrants_data();
    void rateLimiterGrants();
    void rateLimiterPressureShrinksSlices();
    void rateLimiterRateChangesAndKeyedBudgets();
    void rateLimiterWakesStarvedDevicesFirst();
    void byteSizeTexts_data();
    void byteSizeTexts();
    void driveOfAPathIsGoneOnlyWhenItsMountWent_data();
    void driveOfAPathIsGoneOnlyWhenItsMountWent();
    void lowDelayOnlyForConnectionsToThePort();
};

// Each step is "take S" or "release S" with the expected answer of a take; maximum first.
void UploadPartsTest::counterGrantsByTheStageRules_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QStringList>("steps");
    // Faults caught: a third upload or a post beside two uploads, a post beside one post and
    // one upload, a second checksum, and (mended) posts granted while more than the lowered
    // maximum run.
    QTest::newRow("two uploads refuse a third and any post")
        << 2 << QStringList{"take 2 1", "take 2 1", "take 2 0", "take 1 0", "release 2", "take 1 1"};
    QTest::newRow("one post and one upload refuse both")
        << 2 << QStringList{"take 1 1", "take 2 1", "take 1 0", "take 2 0"};
    QTest::newRow("maximum 1: one post, then no upload")
        << 1 << QStringList{"take 1 1", "take 2 0", "release 1", "take 2 1"};
    QTest::newRow("one checksum at a time")
        << 2 << QStringList{"take 0 1", "take 0 0", "take 1 1", "release 0", "take 0 1"};
    QTest::newRow("other stage values are granted below the maximum uncounted")
        << 1 << QStringList{"take 7 1", "take 7 1", "take 2 1", "take 7 0"};
    QTest::newRow("lowered maximum refuses while more run")
        << 3 << QStringList{"take 2 1", "take 2 1", "take 1 1", "max 1", "take 1 0", "take 2 0", "release 2",
                            "release 2", "take 1 0", "release 1", "take 1 1"};
}

void UploadPartsTest::counterGrantsByTheStageRules()
{
    QFETCH(int, maximum);
    QFETCH(QStringList, steps);
    PUploadQueueCounter counter(maximum);
    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char(' '));
        if (parts[0] == QLatin1String("take"))
            QCOMPARE(int(counter.tryTake(parts[1].toInt())), parts[2].toInt());
        else if (parts[0] == QLatin1String("release"))
            counter.release(parts[1].toInt());
        else
            counter.setMaxUploads(parts[1].toInt());
    }
}

// Fault caught: a raised maximum that leaves waiting posts unstarted, or one that starts them
// inside the settings' signal instead of through the event loop.
void UploadPartsTest::raisingTheMaximumOpensASlotThroughTheEventLoop()
{
    PUploadQueueCounter counter(2);
    QSignalSpy open(&counter, &PUploadQueueCounter::slotOpen);
    counter.setMaxUploads(3);
    QCOMPARE(open.count(), 0);
    QTRY_COMPARE(open.count(), 1);
    counter.setMaxUploads(1);
    QCoreApplication::processEvents();
    QCOMPARE(open.count(), 1);
    counter.release(9);
    QCOMPARE(open.count(), 2);
}

// Fault caught (mended): a reset under running instances followed by their releases drives the
// counts negative, after which more than the maximum run at once.
void UploadPartsTest::releasesNeverTakeACountBelowZero()
{
    PUploadQueueCounter counter(2);
    QVERIFY(counter.tryTake(PUploadQueueCounter::Upload));
    QVERIFY(counter.tryTake(PUploadQueueCounter::Upload));
    counter.reset();
    for (int stage : {0, 1, 2, 2, 2})
        counter.release(stage);
    QCOMPARE(counter.uploads(), 0);
    QCOMPARE(counter.posts(), 0);
    QCOMPARE(counter.checksums(), 0);
    QVERIFY(counter.tryTake(PUploadQueueCounter::Upload));
    QVERIFY(counter.tryTake(PUploadQueueCounter::Upload));
    QVERIFY(!counter.tryTake(PUploadQueueCounter::Upload));
}

// Faults caught: an entry that fires at exactly its delay, a timer that polls at interval 0
// (a core spinning while an empty file waits), or a finished() raised inside checkTimeouts().
void UploadPartsTest::delayerFiresOnlyAfterMoreThanItsDelay()
{
    FakeClock clock;
    auto *delayer = PUpload::PUploadDelayer::instance();
    delayer->setClock(&clock);
    auto restore = qScopeGuard([delayer] { delayer->setClock(nullptr); });
    PUpload::UploadInstance a{PNFLq()}, b{PNFLq()};
    QSignalSpy finished(delayer, &PUpload::PUploadDelayer::finished);
    delayer->addDelay(&a, 1000);
    clock.advance(400);
    delayer->addDelay(&b, 300);
    // Aimed at b, due at 701 ms from b's start less nothing: 300 + 1.
    QCOMPARE(delayer->nextCheckInMs(), 301);
    clock.advance(300);
    delayer->checkTimeouts();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    clock.advance(1);
    delayer->checkTimeouts();
    QCOMPARE(finished.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<PUpload::UploadInstance *>(), &b);
    // a started 701 ms ago: due after 1000, so 300 more.
    QCOMPARE(delayer->nextCheckInMs(), 300);
    clock.advance(299);
    delayer->checkTimeouts();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    clock.advance(1);
    delayer->checkTimeouts();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 2);
    QCOMPARE(delayer->pendingCount(), 0);
    QCOMPARE(delayer->nextCheckInMs(), -1);
}

// Fault caught: an aborting instance that cancels another instance's wait.
void UploadPartsTest::delayerCancelRemovesOnlyTheCallersEntries()
{
    auto *delayer = PUpload::PUploadDelayer::instance();
    PUpload::UploadInstance a{PNFLq()}, b{PNFLq()};
    connect(&a, &QObject::objectNameChanged, delayer, &PUpload::PUploadDelayer::cancelDelay);
    delayer->addDelay(&a, 50);
    delayer->addDelay(&b, 50);
    delayer->addDelay(&a, 60);
    a.setObjectName(QStringLiteral("aborting"));
    QCOMPARE(delayer->pendingCount(), 1);
    QSignalSpy finished(delayer, &PUpload::PUploadDelayer::finished);
    QVERIFY(finished.wait(2000));
    QCOMPARE(finished.at(0).at(0).value<PUpload::UploadInstance *>(), &b);
    QCOMPARE(delayer->pendingCount(), 0);
}

// Faults caught: a delay of 0 reported inside the constructor (before the uploader connects),
// a timer reported twice, a cancelled delay that still reports.
void UploadPartsTest::delayedErrorReportsOnceAndCancels()
{
    PUpload::UploadInstance instance{PNFLq()};
    delayedError now(&instance, 0);
    QSignalSpy nowSpy(&now, &delayedError::errorCompletedDelay);
    QVERIFY(!now.isActive());
    QVERIFY(nowSpy.wait(1000));
    QCOMPARE(nowSpy.at(0).at(0).value<PUpload::UploadInstance *>(), &instance);

    delayedError later(&instance, 30);
    QSignalSpy laterSpy(&later, &delayedError::errorCompletedDelay);
    QVERIFY(later.isActive());
    QVERIFY(laterSpy.wait(2000));
    QTest::qWait(80);
    QCOMPARE(laterSpy.count(), 1);
    QVERIFY(!later.cancel());

    delayedError cancelled(&instance, 30);
    QSignalSpy cancelledSpy(&cancelled, &delayedError::errorCompletedDelay);
    QVERIFY(cancelled.cancel());
    QVERIFY(!cancelled.isActive());
    QVERIFY(!cancelledSpy.wait(150));
}

void UploadPartsTest::errorRecordClearsToNoError()
{
    ErrorRecord cleared;
    QCOMPARE(cleared.code(), 0);
    QCOMPARE(cleared.text(), QStringLiteral("No Error!"));
    ErrorRecord record(17, QStringLiteral("size changed"), QStringLiteral("detail"));
    record.set(19, QStringLiteral("post failed"));
    QCOMPARE(record.detail(), QStringLiteral("detail"));
    record.clear();
    QCOMPARE(record.code(), 0);
    QCOMPARE(record.text(), QStringLiteral("No Error!"));
    QCOMPARE(record.detail(), QStringLiteral("detail"));
}

void UploadPartsTest::failedUploadBodiesClassify_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("code");
    const QString marker = QStringLiteral("no.pelto.backup.api.exeception: ");
    QTest::newRow("no marker") << QStringLiteral("<error>Illegal state have not got any data</error>") << 16;
    QTest::newRow("correctly spelt marker is no marker")
        << QStringLiteral("no.pelto.backup.api.exception: Illegal state have not got any data") << 16;
    QTest::newRow("illegal state, no data") << marker + QStringLiteral("Illegal state have not got any data") << 14;
    QTest::newRow("upload failed, no data") << marker + QStringLiteral("Upload failed have not got any data") << 14;
    QTest::newRow("other exception") << marker + QStringLiteral("something else") << 20;
    QTest::newRow("case counts") << marker + QStringLiteral("illegal state have not got any data") << 20;
}

void UploadPartsTest::failedUploadBodiesClassify()
{
    QFETCH(QString, body);
    QFETCH(int, code);
    QCOMPARE(classifyUploadErrorBody(body), code);
}

void UploadPartsTest::actionTextsOfTheStateColumn_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("waits");
    QTest::newRow("0") << 0 << "Preparing..." << false;
    QTest::newRow("1") << 1 << "Checksumming" << false;
    QTest::newRow("2") << 2 << "Uploading..." << false;
    QTest::newRow("3") << 3 << "Queued..." << false;
    QTest::newRow("4") << 4 << "Posting..." << false;
    QTest::newRow("5 unlisted") << 5 << "" << false;
    QTest::newRow("6") << 6 << "Waiting for other..." << true;
    // In use, yet the table shows nothing for it.
    QTest::newRow("7 blank") << 7 << "" << false;
    QTest::newRow("8") << 8 << "File is open. Delayed..." << true;
    QTest::newRow("9") << 9 << "File is changing. Delayed" << true;
    QTest::newRow("12") << 12 << "Error2. Retrying soon..." << true;
    QTest::newRow("23") << 23 << "Aborting" << false;
    QTest::newRow("25") << 25 << "AuthError..." << false;
    QTest::newRow("26") << 26 << "Account Locked..." << false;
    QTest::newRow("99 unlisted") << 99 << "" << false;
}

void UploadPartsTest::actionTextsOfTheStateColumn()
{
    QFETCH(int, action);
    QFETCH(QString, text);
    QFETCH(bool, waits);
    QCOMPARE(PUpload::uploadFileActionStateText(action), text);
    QCOMPARE(PUpload::isWaitingAction(action), waits);
}

// A device's reads within ticks: each read is "wanted" or "tick"; the grants expected in order.
// The starved-reads count is kept as the device keeps it (0 after a grant, +1 after a refusal).
void UploadPartsTest::rateLimiterGrants_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QList<qint64>>("grants");
    // Faults caught: a budget not rate/5, borrowing before four refusals, a second borrow in
    // the tick after the borrow exceeded the budget, borrowed bytes not counted in the next tick.
    QTest::newRow("10240 B/s: 2048, four refusals, 8192, then none")
        << qint64(10240) << QStringList{"16384", "16384", "16384", "16384", "16384", "16384", "16384", "16384",
                                        "16384", "16384", "16384", "16384"}
        << QList<qint64>{2048, 0, 0, 0, 0, 8192, 0, 0, 0, 0, 0, 0};
    QTest::newRow("borrowed bytes use up the next tick")
        << qint64(10240) << QStringList{"16384", "16384", "16384", "16384", "16384", "16384", "tick", "16384"}
        << QList<qint64>{2048, 0, 0, 0, 0, 8192, 0};
    QTest::newRow("rate 0: everything asked")
        << qint64(0) << QStringList{"16384", "70000", "tick", "1"} << QList<qint64>{16384, 70000, 1};
    QTest::newRow("7 B/s: at least 1024, or what is wanted")
        << qint64(7) << QStringList{"4096", "tick", "100"} << QList<qint64>{1024, 100};
    QTest::newRow("a small read under the budget")
        << qint64(10240) << QStringList{"500", "500", "5000"} << QList<qint64>{500, 500, 1048};
}

void UploadPartsTest::rateLimiterGrants()
{
    QFETCH(qint64, rate);
    QFETCH(QStringList, reads);
    QFETCH(QList<qint64>, grants);
    pnUploadRateController limiter(nullptr, false);
    limiter.changeRate(rate);
    QCOMPARE(limiter.budget(), qint64(rate * 0.2));
    int starved = 0;
    QList<qint64> got;
    for (const QString &read : reads) {
        if (read == QLatin1String("tick")) {
            limiter._schedulerTick();
            continue;
        }
        const qint64 grant = limiter.allowance(read.toLongLong(), starved);
        starved = grant == 0 ? starved + 1 : 0;
        got << grant;
    }
    QCOMPARE(got, grants);
}

// Fault caught: pressure that never builds (borrowing without bound) or never falls again.
void UploadPartsTest::rateLimiterPressureShrinksSlices()
{
    pnUploadRateController limiter(nullptr, false);
    limiter.changeRate(10240);
    const QList<QPair<int, qint64>> expected{{6, 50000}, {11, 25000}, {51, 12500}, {101, 8333}};
    int ticks = 0;
    for (const auto &step : expected) {
        while (ticks < step.first) {
            limiter.allowance(2048, 0);
            QVERIFY(limiter.allowance(100000, 4) > 0);
            limiter._schedulerTick();
            ++ticks;
        }
        QCOMPARE(limiter.pressure(), step.first);
        QCOMPARE(limiter.slice(100000), step.second);
    }
    QCOMPARE(limiter.slice(2000), qint64(1024));
    limiter._schedulerTick();
    QCOMPARE(limiter.pressure(), 100);
    // Pressure above 10 refuses a device refused fewer than three times.
    limiter._schedulerTick();
    QCOMPARE(limiter.allowance(100, 2), qint64(0));
}

// Faults caught: the same rate set again resetting the pressure, a new one keeping it, a rate
// from the settings not taken.
void UploadPartsTest::rateLimiterRateChangesAndKeyedBudgets()
{
    pnUploadRateController limiter(nullptr, false);
    limiter.changeRate(10240);
    for (int i = 0; i < 3; ++i) {
        limiter.allowance(2048, 0);
        limiter.allowance(16384, 4);
        limiter._schedulerTick();
    }
    QCOMPARE(limiter.pressure(), 3);
    PNSettings::instance()->setUploadRate(10240);
    QCOMPARE(limiter.pressure(), 3);
    PNSettings::instance()->setUploadRate(20480);
    QCOMPARE(limiter.pressure(), 0);
    QCOMPARE(limiter.budget(), qint64(4096));
    PNSettings::instance()->setUploadRate(0);
    QVERIFY(!limiter.isEnabled());
    QCOMPARE(limiter.allowance(123456, 0), qint64(123456));

    limiter.changeRate(5000, QStringLiteral("https://host/a"));
    QCOMPARE(limiter.keyedBudget(QStringLiteral("https://host/a")), qint64(1000));
    limiter.changeRate(10000, QStringLiteral("https://host/a"));
    QCOMPARE(limiter.keyedBudget(QStringLiteral("https://host/a")), qint64(2000));
    limiter.changeRate(0, QStringLiteral("https://host/a"));
    QVERIFY(!limiter.hasKeyedBudget(QStringLiteral("https://host/a")));
    limiter.changeRate(5000, QStringLiteral("https://host/b"));
    limiter.removeIfRated(QStringLiteral("https://host/b"));
    QVERIFY(!limiter.hasKeyedBudget(QStringLiteral("https://host/b")));
}

class WakeRecorder : public QObject
{
    Q_OBJECT
public:
    WakeRecorder(QStringList *log, const QString &name) : m_log(log), m_name(name) {}
public slots:
    void newBytesMightBeReady() { *m_log << m_name; }
private:
    QStringList *m_log;
    QString m_name;
};

// Fault caught: a device that got nothing in a tick is not woken before the others, or a
// removed device is still woken.
void UploadPartsTest::rateLimiterWakesStarvedDevicesFirst()
{
    pnUploadRateController limiter(nullptr, false);
    QStringList log;
    WakeRecorder a(&log, "a"), b(&log, "b"), c(&log, "c");
    for (WakeRecorder *device : {&a, &b, &c}) {
        limiter.addUploadDevice(device);
        connect(&limiter, &pnUploadRateController::newBytesReady, device, &WakeRecorder::newBytesMightBeReady);
    }
    limiter.usedNotification(&a);
    limiter.usedNotification(&a);
    limiter._schedulerTick();
    QCOMPARE(log, (QStringList{"b", "c", "a", "b", "c"}));
    log.clear();
    limiter.removeStarved(&b);
    disconnect(&limiter, nullptr, &b, nullptr);
    limiter._schedulerTick();
    QCOMPARE(log, (QStringList{"a", "c", "a", "c"}));
    QCOMPARE(limiter.devices().size(), 2);
}

void UploadPartsTest::byteSizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("500") << qint64(500) << "0.49 KB";
    QTest::newRow("0") << qint64(0) << "0.00 KB";
    QTest::newRow("1 MiB") << qint64(1048576) << "1.00 MB";
    QTest::newRow("a byte short of 1 GiB") << qint64(1073741823) << "1024.00 MB";
    QTest::newRow("1 GiB") << qint64(1073741824) << "1.00 GB";
    QTest::newRow("negative") << qint64(-2048) << "-2.00 KB";
}

void UploadPartsTest::byteSizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    setDisplayLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(sizeToText(bytes), text);
}

void UploadPartsTest::driveOfAPathIsGoneOnlyWhenItsMountWent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("mounted");
    QTest::addColumn<QByteArray>("fstab");
    QTest::addColumn<bool>("gone");
    // Faults caught: every path without a drive letter taken as a vanished drive (every network
    // error of an upload would read "file system not available"), and an unplugged drive or
    // an unmounted fstab drive not noticed.
    const QByteArray dataDrive = "/dev/sdb1 /data ext4 defaults 0 2\n";
    QTest::newRow("home folder on the system drive") << "/home/u/Docs/a.txt" << QStringList{} << QByteArray() << false;
    QTest::newRow("no path at all") << "" << QStringList{} << QByteArray() << false;
    QTest::newRow("removable drive mounted")
        << "/media/u/USB stick/a.txt" << QStringList{"/media/u/USB stick"} << QByteArray() << false;
    QTest::newRow("removable drive unplugged") << "/media/u/USB stick/a.txt" << QStringList{} << QByteArray() << true;
    QTest::newRow("fstab drive mounted") << "/data/a.txt" << QStringList{"/data"} << dataDrive << false;
    QTest::newRow("fstab drive unmounted") << "/data/a.txt" << QStringList{} << dataDrive << true;
}

void UploadPartsTest::driveOfAPathIsGoneOnlyWhenItsMountWent()
{
    QFETCH(QString, path);
    QFETCH(QStringList, mounted);
    QFETCH(QByteArray, fstab);
    Platform::FakeSystemSource source;
    source.mountInfoText = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    int id = 2;
    for (const QString &point : mounted)
        source.mountInfoText += QByteArray::number(id++) + " 1 8:2 / " + QFile::encodeName(point).replace(" ", "\\040")
            + " rw - ext4 /dev/sdb1 rw\n";
    source.fstabText = fstab;
    Platform::FakeSystemSource::Installer installed(&source);
    QTEST(Platform::isDriveOfPathGone(path), "gone");
}

namespace {

bool hasNoDelay(qintptr fd)
{
    int on = 0;
    socklen_t length = sizeof on;
    return getsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

}

// Faults caught: the upload connection left with Nagle's algorithm (each body would wait for
// the service's delayed acknowledgement), connections to other ports or the accepted end of a
// connection changed, and a connection counted as changed twice.
void UploadPartsTest::lowDelayOnlyForConnectionsToThePort()
{
    QTcpServer service, other;
    QVERIFY(service.listen(QHostAddress::LocalHost));
    QVERIFY(other.listen(QHostAddress::LocalHost));
    QTcpSocket toService, toOther;
    toService.connectToHost(QHostAddress::LocalHost, service.serverPort());
    toOther.connectToHost(QHostAddress::LocalHost, other.serverPort());
    QVERIFY(toService.waitForConnected(10000));
    QVERIFY(toOther.waitForConnected(10000));
    QVERIFY(service.waitForNewConnection(10000));
    QVERIFY(other.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> accepted(service.nextPendingConnection());
    QVERIFY(accepted);
    QVERIFY(!hasNoDelay(toService.socketDescriptor()));

    const Platform::LowDelayCount first = Platform::setLowDelayOnConnectionsTo(service.serverPort());
    QCOMPARE(first.connections, 1);
    QCOMPARE(first.changed, 1);
    QVERIFY(hasNoDelay(toService.socketDescriptor()));
    QVERIFY(!hasNoDelay(toOther.socketDescriptor()));
    QVERIFY(!hasNoDelay(accepted->socketDescriptor()));

    const Platform::LowDelayCount again = Platform::setLowDelayOnConnectionsTo(service.serverPort());
    QCOMPARE(again.connections, 1);
    QCOMPARE(again.changed, 0);
}

QTEST_GUILESS_MAIN(UploadPartsTest)
#include "uploadparts.moc"
