// The downloader and its download instances against the local service over TLS, on real files:
// the request on the wire, resume and the checks of what arrived, conflicts, faults, parking
// for credentials and a locked account, scheduling, stop, and the mends of the finishing steps.
#include "downloadservicefixture.h"

#include "applicationstate.h"
#include "appstatefixture.h"
#include "downloadfiles.h"
#include "syncfilesystem.h"
#include "notificationcenter.h"
#include "pdownloadinstance.h"
#include "pdownloadqueue.h"
#include "pratecontroller.h"
#include "sysinfo/fakesystemsource.h"

#include "plog.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace PDownload;
using namespace dlnet;

namespace {

// One outcome as the queue sees it: "completed" or "error <code>".
struct Outcomes
{
    explicit Outcomes(PDownloader *downloader)
        : completed(downloader, &PDownloader::addCompletedDownload)
        , errors(downloader, &PDownloader::addErrorDownload)
    {
    }
    int count() const { return completed.count() + errors.count(); }
    // Every report in arrival order is not kept by two spies; the tests look at them apart.
    QStringList errorCodes() const
    {
        QStringList codes;
        for (const QList<QVariant> &e : errors)
            codes << QString::number(int(e.at(1).value<DownloadError>()));
        return codes;
    }
    QSignalSpy completed;
    QSignalSpy errors;
};

// The download component's wiring of queue and downloader, on one thread.
void wireQueue(PDownloadQueue &queue, PDownloader *downloader)
{
    QObject::connect(&queue, &PDownloadQueue::startDownload, downloader, &PDownloader::startDownload);
    QObject::connect(&queue, &PDownloadQueue::stopDownloading, downloader, &PDownloader::stopDownload);
    QObject::connect(downloader, &PDownloader::addCompletedDownload, &queue, &PDownloadQueue::completeDownload);
    QObject::connect(downloader, &PDownloader::addErrorDownload, &queue, &PDownloadQueue::completeDownloadWithError);
}

QString outcomeText(const Outcomes &outcomes)
{
    if (outcomes.completed.count() == 1 && outcomes.errors.isEmpty())
        return QStringLiteral("completed");
    if (outcomes.errors.count() == 1 && outcomes.completed.isEmpty())
        return QStringLiteral("error %1").arg(int(outcomes.errors.first().at(1).value<DownloadError>()));
    return QStringLiteral("%1 completed, errors %2").arg(outcomes.completed.count()).arg(outcomes.errorCodes().join(','));
}

}

class DownloaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestCarriesTheRecordsAddressAndHeaders_data();
    void requestCarriesTheRecordsAddressAndHeaders();
    void resumesAndChecksWhatArrived_data();
    void resumesAndChecksWhatArrived();
    void userChangeDuringTheDownloadGoesToTheConflictedCopy_data();
    void userChangeDuringTheDownloadGoesToTheConflictedCopy();
    void faultsEndWithTheirOutcome_data();
    void faultsEndWithTheirOutcome();
    void cutMidBodyIsRetriedByTheQueue();
    void refusedCredentialsParkAndRestartFromByteZero();
    void lockedAccountParksAndRestartsAfterUnlock();
    void runsAtMostMaxDownloadsAndEachOutcomeStartsTheNext();
    void stopDownloadReportsNineWhilePendingAndThreeWhileRunning();
    void stopReportsFourForAllThenReleasesTheLatch();
    void refusesRecordsWhilePausedOrBeforeInit();
    void relaysProgressAtMostEveryInterval();
    void checksOneExistingFileAtATime();
    void withdrawnDuringItsCheckIsAnsweredLikeARunningOne_data();
    void withdrawnDuringItsCheckIsAnsweredLikeARunningOne();
    void queueClearsAndPausesThroughACheck_data();
    void queueClearsAndPausesThroughACheck();
    void restoredFileReplacesTheTargetInOneRename();
    void mendedFinishingSteps_data();
    void mendedFinishingSteps();
    void largeResumedFileThroughABoundedReply();
    void limitSetDuringADownloadHoldsFromTheNextRead();

private:
    std::unique_ptr<PDownloader> makeDownloader(int maxDownloads = 2, qint64 rate = 0, bool paused = false);
    // The file content requests the service recorded; `expected` waits until that many are
    // there, since the service records a request once its reply is sent.
    // The content requests recorded since the test began; with `pathEnd`, only those for that
    // file (a request of an earlier test can still arrive after the record was cleared).
    QList<LocalService::Request> contentRequests(int expected = -1, const QString &pathEnd = QString());
    QString run(PDownloader *downloader, const PDLq &item, int timeoutMs = 20000);

    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<TargetFolder> m_target;
    int m_fileNumber = 0;
};

void DownloaderTest::initTestCase()
{
    qRegisterMetaType<PDLq>("PDLq");
    qRegisterMetaType<PDownload::DownloadError>("PDownload::DownloadError");
    qRegisterMetaType<PDownload::DownloadFileAction>("PDownload::DownloadFileAction");
    QVERIFY(startService(m_service));
    testApplicationState();
    Account::NotificationCenter::instance()->setNewCredentialsDelay(10);
}

void DownloaderTest::init()
{
    QVERIFY(m_service->clearFaults());
    QVERIFY(m_service->clearRequests());
    m_target = std::make_unique<TargetFolder>();
    QVERIFY(m_target->isValid());
}

void DownloaderTest::cleanup()
{
    PDownloadInstance::setFileTimeSetterForTesting({});
    Pelto::ApplicationState::setAccountLocked(false);
    m_service->lockAccount(kUser, false);
    m_target.reset();
}

std::unique_ptr<PDownloader> DownloaderTest::makeDownloader(int maxDownloads, qint64 rate, bool paused)
{
    auto downloader = std::make_unique<PDownloader>();
    downloader->setTiming(fastTiming());
    downloader->init(kUser, kPassword, rate, paused, maxDownloads);
    return downloader;
}

QList<LocalService::Request> DownloaderTest::contentRequests(int expected, const QString &pathEnd)
{
    QList<LocalService::Request> found;
    QElapsedTimer clock;
    clock.start();
    do {
        found.clear();
        for (const LocalService::Request &request : m_service->requests()) {
            if (request.queryItem(QStringLiteral("mode")) == QLatin1String("bin")
                && (pathEnd.isEmpty() || request.path.endsWith(pathEnd)))
                found << request;
        }
        if (found.size() >= expected)
            break;
        QTest::qWait(20);
    } while (clock.elapsed() < 10000);
    return found;
}

QString DownloaderTest::run(PDownloader *downloader, const PDLq &item, int timeoutMs)
{
    Outcomes outcomes(downloader);
    downloader->startDownload(item);
    QElapsedTimer clock;
    clock.start();
    while (outcomes.count() == 0 && clock.elapsed() < timeoutMs)
        QTest::qWait(10);
    // A late second report would be a fault too.
    QTest::qWait(30);
    return outcomeText(outcomes);
}

// The address is the service's base and the remote path, percent-encoded but for "/" and ":"
// ("+" too); "revision" goes unless it is -1, and 0 is kept. A fault here would fetch
// another file or revision, or none.
void DownloaderTest::requestCarriesTheRecordsAddressAndHeaders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rawName");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("current revision") << "plain.txt" << "plain.txt" << -1 << "completed";
    QTest::newRow("first revision") << "plain.txt" << "plain.txt" << 1 << "completed";
    QTest::newRow("revision 0 is asked for") << "plain.txt" << "plain.txt" << 0 << "error 12";
    QTest::newRow("blank # ? + encoded") << "a b#c?d+e.txt" << "a%20b%23c%3Fd%2Be.txt" << -1 << "completed";
}

void DownloaderTest::requestCarriesTheRecordsAddressAndHeaders()
{
    QFETCH(QString, name);
    QFETCH(QString, rawName);
    QFETCH(int, revision);
    QFETCH(QString, outcome);
    const QString folder = QStringLiteral("req%1").arg(++m_fileNumber);
    const QByteArray content = pattern(3000, m_fileNumber);
    QVERIFY(putFile(*m_service, folder + QLatin1Char('/') + name, content));
    auto downloader = makeDownloader();
    const PDLq item = record(m_target->path(), folder + QLatin1Char('/') + name, content, revision);

    QCOMPARE(run(downloader.get(), item), outcome);
    const QList<LocalService::Request> requests = contentRequests(1);
    QCOMPARE(requests.size(), 1);
    const LocalService::Request &request = requests.first();
    QCOMPARE(request.method, QStringLiteral("GET"));
    QCOMPARE(request.rawPath, QStringLiteral("/pfs/demo/PC/Docs/%1/%2").arg(folder, rawName));
    QStringList query;
    for (const auto &item : request.query)
        query << item.first + QLatin1Char('=') + item.second;
    QCOMPARE(query.join('&'), revision == -1 ? QStringLiteral("mode=bin")
                                             : QStringLiteral("mode=bin&revision=%1").arg(revision));
    QVERIFY(!request.header("User-Agent").isEmpty());
    QCOMPARE(request.authUser, kUser);
    QCOMPARE(request.header("X-PeltoAPIVersion"), QByteArray("2.1"));
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("none"));
    QVERIFY(request.hasHeader("X-Pfs-DeviceName"));
    QVERIFY(!request.hasHeader("Range"));
    if (outcome == QLatin1String("completed")) {
        QCOMPARE(readAll(item.localPath()), content);
        QVERIFY(!QFileInfo::exists(downloadTempPath(item.localPath())));
    }
}

// The existing-file check decides where a download starts: a fault would resume from a stale
// partial file, throw away good bytes (also those a restore left when the program ended), report
// a complete partial file as restored without putting it in place, or trust a server that
// ignores ranges.
void DownloaderTest::resumesAndChecksWhatArrived_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("targetPresent");
    QTest::addColumn<int>("partialBytes"); // of the right content; -1 none
    QTest::addColumn<bool>("partialIsGarbage");
    QTest::addColumn<bool>("retried");
    QTest::addColumn<bool>("ignoreRange");
    QTest::addColumn<bool>("upperCaseChecksum");
    QTest::addColumn<QString>("range"); // "" no request carries one; "-" no request at all
    QTest::addColumn<QString>("outcome");

    const int user = UserDownload;
    const int sync = SyncDownload;
    QTest::newRow("target present, partial 1000 of 5000: ranged and appended")
        << user << true << 1000 << false << false << false << false << "bytes=1000-5000" << "completed";
    // A restore the program left mid-way: its partial file is all that is there.
    QTest::newRow("target missing, partial 1000 of 5000 left: ranged")
        << user << false << 1000 << false << false << false << false << "bytes=1000-5000" << "completed";
    QTest::newRow("target missing, whole content left in the partial: put in place, no request")
        << user << false << 5000 << false << false << false << false << "-" << "completed";
    QTest::newRow("target present, whole content in the partial: replaced, no request")
        << user << true << 5000 << false << false << false << false << "-" << "completed";
    QTest::newRow("target missing, nothing left: from byte 0") << user << false << 0 << false << false << false
                                                               << false << "" << "completed";
    QTest::newRow("partial larger than the file: from byte 0")
        << user << true << 6000 << true << false << false << false << "" << "completed";
    QTest::newRow("server ignores Range: too many bytes") << user << true << 1000 << false << false << true << false
                                                          << "bytes=1000-5000" << "error 10";
    QTest::newRow("retried record drops its partial") << user << true << 1000 << true << true << false << false << ""
                                                      << "completed";
    QTest::newRow("sync file already has the MD5: no request")
        << sync << true << -1 << false << false << false << true << "-" << "completed";
}

void DownloaderTest::resumesAndChecksWhatArrived()
{
    QFETCH(int, type);
    QFETCH(bool, targetPresent);
    QFETCH(int, partialBytes);
    QFETCH(bool, partialIsGarbage);
    QFETCH(bool, retried);
    QFETCH(bool, ignoreRange);
    QFETCH(bool, upperCaseChecksum);
    QFETCH(QString, range);
    QFETCH(QString, outcome);

    const QString path = QStringLiteral("resume %1/data.bin").arg(++m_fileNumber);
    const QByteArray content = pattern(5000, m_fileNumber);
    QVERIFY(putFile(*m_service, path, content));
    PDLq item = record(m_target->path(), path, content, -1, type);
    if (upperCaseChecksum)
        item.setChecksum(item.checksum().toUpper());
    if (retried)
        item.markRetried();
    const bool alreadyThere = range == QLatin1String("-");
    // The whole content was in the partial file: put in place with the record's time.
    const bool fromPartial = alreadyThere && type == UserDownload;
    if (targetPresent)
        QVERIFY(writeFile(item.localPath(), alreadyThere && !fromPartial ? content : QByteArray("the old version")));
    if (partialBytes >= 0) {
        const QByteArray partial = partialIsGarbage ? pattern(partialBytes, 999) : content.left(partialBytes);
        QVERIFY(writeFile(downloadTempPath(item.localPath()), partial));
    }
    if (ignoreRange)
        QVERIFY(m_service->setFault(QJsonObject{{"kind", "ignore-range"}}) > 0);

    auto downloader = makeDownloader();
    QCOMPARE(run(downloader.get(), item), outcome);

    const QList<LocalService::Request> requests = contentRequests(alreadyThere ? 0 : 1);
    if (alreadyThere) {
        QCOMPARE(requests.size(), 0);
    } else {
        QCOMPARE(requests.size(), 1);
        QCOMPARE(QString::fromLatin1(requests.first().header("Range")), range);
    }
    if (outcome == QLatin1String("completed")) {
        QCOMPARE(md5Of(readAll(item.localPath())), md5Of(content));
        if (!alreadyThere || fromPartial)
            QCOMPARE(modifiedSecs(item.localPath()), kServerModified);
        QVERIFY(!QFileInfo::exists(downloadTempPath(item.localPath())));
    } else {
        QCOMPARE(readAll(item.localPath()), QByteArray("the old version"));
    }
}

// The user edits the file while its new version arrives, or makes one of that name where
// there was none: the user's file must survive and the new content land beside it.
void DownloaderTest::userChangeDuringTheDownloadGoesToTheConflictedCopy_data()
{
    QTest::addColumn<bool>("existed");
    QTest::newRow("edited") << true;
    QTest::newRow("made meanwhile") << false;
}

void DownloaderTest::userChangeDuringTheDownloadGoesToTheConflictedCopy()
{
    QFETCH(bool, existed);
    const QString path = QStringLiteral("conflict/report.doc");
    const QByteArray content = pattern(20000, 7);
    QVERIFY(putFile(*m_service, path, content));
    PDLq item = record(m_target->path(), path, content, -1, SyncDownload);
    const QByteArray users = QByteArrayLiteral("the user's own words");
    if (existed) {
        QVERIFY(writeFile(item.localPath(), users));
        QVERIFY(setFileModifiedTime(item.localPath(), 1500000000));
    } else {
        // A sync target's folder is there: the sync folder made it.
        QVERIFY(QDir().mkpath(QFileInfo(item.localPath()).absolutePath()));
    }
    item.capturePreviousTimestamp();
    QCOMPARE(item.hasPreviousTimestamp(), existed);
    // The user saves (again) while the download runs.
    QVERIFY(m_service->slowTo(QStringLiteral("*/conflict/*"), 40000) > 0);
    auto downloader = makeDownloader();
    Outcomes outcomes(downloader.get());
    downloader->startDownload(item);
    QTRY_COMPARE_WITH_TIMEOUT(downloader->runningCount(), 1, 10000);
    if (!existed)
        QVERIFY(writeFile(item.localPath(), users));
    QVERIFY(setFileModifiedTime(item.localPath(), 1500000100));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 20000);

    QCOMPARE(outcomeText(outcomes), QStringLiteral("error 19"));
    QCOMPARE(outcomes.errors.first().at(2).toString(), QStringLiteral("Local version changed while downloading new version"));
    const QString conflicted = m_target->path() + QStringLiteral("/conflict/report(Conflicted).doc");
    QCOMPARE(md5Of(readAll(conflicted)), md5Of(content));
    QCOMPARE(readAll(item.localPath()), users);
    QCOMPARE(modifiedSecs(item.localPath()), qint64(1500000100));
    QVERIFY(!QFileInfo::exists(downloadTempPath(item.localPath())));
}

// Each way the service can fail ends with its own outcome, in the order of the checks; a
// fault would report a stall as a data error, or retry a file that is gone.
void DownloaderTest::faultsEndWithTheirOutcome_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("no data (stall)") << "stall" << "error 6";
    QTest::newRow("no data, and the mount is gone") << "stall-unmounted" << "error 23";
    QTest::newRow("cut mid-body") << "cut" << "error 1";
    QTest::newRow("unknown path: 404") << "missing" << "error 12";
    QTest::newRow("500 Physical file not found on DFS") << "no-content" << "error 15";
    QTest::newRow("other 500") << "500" << "error 14";
}

void DownloaderTest::faultsEndWithTheirOutcome()
{
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    const QString path = QStringLiteral("faults %1/data.bin").arg(++m_fileNumber);
    const QByteArray content = pattern(40000, m_fileNumber);
    if (fault == QLatin1String("no-content"))
        QVERIFY(putFileWithoutContent(*m_service, path, content.size(), md5Of(content)));
    else if (fault != QLatin1String("missing"))
        QVERIFY(putFile(*m_service, path, content));
    const QString glob = QStringLiteral("*/faults %1/*").arg(m_fileNumber);
    if (fault.startsWith(QLatin1String("stall")))
        QVERIFY(m_service->stall(glob, 5) > 0);
    else if (fault == QLatin1String("cut"))
        QVERIFY(m_service->cutAfter(glob, 10000) > 0);
    else if (fault == QLatin1String("500"))
        QVERIFY(m_service->failWithStatus(glob, 500) > 0);

    // The target folder lies on a drive of its own, mounted until the stall has begun.
    Platform::FakeSystemSource system;
    const QString mountPoint = m_target->path();
    system.fstabText = QStringLiteral("/dev/sdz1 %1 ext4 defaults 0 2\n").arg(QString(mountPoint).replace(' ', "\\040")).toUtf8();
    system.mountInfoText = QByteArrayLiteral("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    const QByteArray mounted = system.mountInfoText
        + QStringLiteral("40 22 8:97 / %1 rw - ext4 /dev/sdz1 rw\n").arg(QString(mountPoint).replace(' ', "\\040")).toUtf8();
    std::unique_ptr<Platform::FakeSystemSource::Installer> installer;
    if (fault == QLatin1String("stall-unmounted")) {
        system.mountInfoText = mounted;
        installer = std::make_unique<Platform::FakeSystemSource::Installer>(&system);
    }

    PDLq item = record(m_target->path(), path, content);
    auto downloader = makeDownloader();
    Outcomes outcomes(downloader.get());
    downloader->startDownload(item);
    if (installer) {
        QTRY_COMPARE_WITH_TIMEOUT(downloader->runningCount(), 1, 10000);
        system.mountInfoText = QByteArrayLiteral("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 20000);
    QTest::qWait(20);
    QCOMPARE(outcomeText(outcomes), outcome);
    QVERIFY(!QFileInfo::exists(item.localPath()));
    // The service records a stalled request once its stall is over; let it, so that the record
    // of the next test holds only its own requests.
    QCOMPARE(contentRequests(1).size(), 1);
}

// Queue, downloader and instance together: the cut attempt reports 1, the queue hands the
// file out again as retried, and the second attempt starts over and completes.
void DownloaderTest::cutMidBodyIsRetriedByTheQueue()
{
    const QString path = QStringLiteral("queue cut/data.bin");
    const QByteArray content = pattern(60000, 21);
    QVERIFY(putFile(*m_service, path, content));
    QVERIFY(m_service->cutAfter(QStringLiteral("*/queue cut/*"), 20000, 1) > 0);
    const QString data = m_target->path() + QStringLiteral("/data");
    const QString restore = m_target->path() + QStringLiteral("/restored");
    QVERIFY(QDir().mkpath(data));
    PDownloadQueue queue;
    PDownloadQueue::Timing timing;
    timing.tickMs = 10;
    timing.delayedStartMs = 10;
    timing.firstRetryWaitMs = 20;
    queue.setTiming(timing);
    auto downloader = makeDownloader();
    wireQueue(queue, downloader.get());
    Outcomes outcomes(downloader.get());
    QSignalSpy completed(&queue, &PDownloadQueue::queueCompleted);
    Pelto::InitError error;
    queue.initializeDownloadQueue(&error, data);
    QVERIFY(!error.failed);
    PDLq item = record(QString(), path, content);
    item.setLocalPath(QString());
    item.setQueueId(QStringLiteral("restore-cut"));
    queue._addToQueue(item);
    queue._commitToQueue(QStringLiteral("restore-cut"), restore);

    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 30000);
    QCOMPARE(outcomes.errorCodes(), QStringList{"1"});
    QCOMPARE(outcomes.completed.count(), 1);
    QVERIFY(outcomes.completed.first().at(0).value<PDLq>().retried());
    const QList<LocalService::Request> requests = contentRequests(2);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).outcome, QStringLiteral("cut"));
    QVERIFY(!requests.at(1).hasHeader("Range"));
    QCOMPARE(readAll(restore + QStringLiteral("/queue cut/data.bin")), content);
    queue.stop(Pelto::makeStopLatch());
}

// A 401 with a Basic challenge parks the download and asks once for credentials; the restart
// comes after new ones, from byte 0, and the queue never hears of the refusal.
void DownloaderTest::refusedCredentialsParkAndRestartFromByteZero()
{
    const QString path = QStringLiteral("auth/data.bin");
    const QByteArray content = pattern(8000, 3);
    QVERIFY(putFile(*m_service, path, content));
    QVERIFY(m_service->refuseCredentials(kUser, 1) > 0);
    Account::NotificationCenter *hub = Account::NotificationCenter::instance();
    QSignalSpy asked(hub, &Account::NotificationCenter::NewCredentialsRequested);
    auto downloader = makeDownloader();
    Outcomes outcomes(downloader.get());
    QSignalSpy updates(downloader.get(), &PDownloader::updatedDownload);
    const PDLq item = record(m_target->path(), path, content);
    downloader->startDownload(item);

    QTRY_COMPARE_WITH_TIMEOUT(downloader->parkedForCredentials(), 1, 10000);
    QVERIFY(asked.wait(2000) || asked.count() == 1);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(updates.last().at(1).value<DownloadFileAction>(), DownloadAuthError);
    QCOMPARE(outcomes.count(), 0);

    hub->provideNewCredentials(kUser, kPassword);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 10000);
    QCOMPARE(outcomeText(outcomes), QStringLiteral("completed"));
    const QList<LocalService::Request> requests = contentRequests(2, QLatin1Char('/') + path);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).status, 401);
    QVERIFY(!requests.at(1).hasHeader("Range"));
    QCOMPARE(readAll(item.localPath()), content);
}

// 423 parks the download and sets the account-locked state; the unlock restarts it.
void DownloaderTest::lockedAccountParksAndRestartsAfterUnlock()
{
    const QString path = QStringLiteral("locked/data.bin");
    const QByteArray content = pattern(6000, 4);
    QVERIFY(putFile(*m_service, path, content));
    QVERIFY(m_service->lockAccount(kUser, true));
    auto downloader = makeDownloader();
    Outcomes outcomes(downloader.get());
    const PDLq item = record(m_target->path(), path, content);
    downloader->startDownload(item);

    QTRY_COMPARE_WITH_TIMEOUT(downloader->parkedForLockedAccount(), 1, 10000);
    QVERIFY(Pelto::ApplicationState::isAccountLocked());
    QTest::qWait(50);
    QCOMPARE(outcomes.count(), 0);

    QVERIFY(m_service->lockAccount(kUser, false));
    Pelto::ApplicationState::setAccountLocked(false);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 10000);
    QCOMPARE(outcomeText(outcomes), QStringLiteral("completed"));
    const QList<LocalService::Request> requests = contentRequests(2);
    QStringList statuses;
    for (const LocalService::Request &request : requests)
        statuses << QStringLiteral("%1 %2").arg(request.path).arg(request.status);
    QCOMPARE(statuses.join(", "), QStringLiteral("/pfs/demo/PC/Docs/locked/data.bin 423, /pfs/demo/PC/Docs/locked/data.bin 200"));
    QCOMPARE(readAll(item.localPath()), content);
}

// maxDownloads bounds the requests in flight; a fault would run all five at once, or leave
// the waiting ones waiting after an outcome.
void DownloaderTest::runsAtMostMaxDownloadsAndEachOutcomeStartsTheNext()
{
    QList<PDLq> items;
    for (int i = 0; i < 5; ++i) {
        const QString path = QStringLiteral("five/file %1.bin").arg(i);
        const QByteArray content = pattern(20000, 50 + i);
        QVERIFY(putFile(*m_service, path, content));
        items << record(m_target->path(), path, content);
    }
    QVERIFY(m_service->slowTo(QStringLiteral("*/five/*"), 100000) > 0);
    auto downloader = makeDownloader(2);
    Outcomes outcomes(downloader.get());
    int mostRunning = 0;
    connect(downloader.get(), &PDownloader::updatedDownload, this,
            [&] { mostRunning = qMax(mostRunning, downloader->runningCount()); });
    for (const PDLq &item : items)
        downloader->startDownload(item);
    QTRY_COMPARE_WITH_TIMEOUT(downloader->runningCount(), 2, 10000);
    QCOMPARE(downloader->pendingCount(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.completed.count(), 5, 30000);
    QCOMPARE(outcomes.errors.count(), 0);
    QCOMPARE(mostRunning, 2);
    QCOMPARE(contentRequests(5).size(), 5);
}

void DownloaderTest::stopDownloadReportsNineWhilePendingAndThreeWhileRunning()
{
    const QByteArray content = pattern(50000, 9);
    QVERIFY(putFile(*m_service, QStringLiteral("withdrawn/a.bin"), content));
    QVERIFY(putFile(*m_service, QStringLiteral("withdrawn/b.bin"), content));
    QVERIFY(m_service->slowTo(QStringLiteral("*/withdrawn/*"), 20000) > 0);
    auto downloader = makeDownloader(1);
    Outcomes outcomes(downloader.get());
    QSignalSpy removed(downloader.get(), &PDownloader::removedDownload);
    const PDLq running = record(m_target->path(), QStringLiteral("withdrawn/a.bin"), content);
    const PDLq pending = record(m_target->path(), QStringLiteral("withdrawn/b.bin"), content);
    downloader->startDownload(running);
    downloader->startDownload(pending);
    QTRY_COMPARE_WITH_TIMEOUT(downloader->runningCount(), 1, 10000);

    downloader->stopDownload(pending);
    QCOMPARE(outcomes.errorCodes(), QStringList{"9"});
    downloader->stopDownload(running);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.errors.count(), 2, 10000);
    QCOMPARE(outcomes.errorCodes(), (QStringList{"9", "3"}));
    QCOMPARE(removed.count(), 2);
    QCOMPARE(outcomes.completed.count(), 0);
    QVERIFY(!QFileInfo::exists(running.localPath()));
}

// Two running, three pending and one in its existing-file check: all six are reported with 4
// and the latch is released once the last is gone, not before.
void DownloaderTest::stopReportsFourForAllThenReleasesTheLatch()
{
    QList<PDLq> items;
    for (int i = 0; i < 6; ++i) {
        const QString path = QStringLiteral("stop/file %1.bin").arg(i);
        const QByteArray content = pattern(30000, 70 + i);
        QVERIFY(putFile(*m_service, path, content));
        items << record(m_target->path(), path, content);
    }
    // The first one's target exists, so it is checked before it can start.
    QVERIFY(writeFile(items.first().localPath(), QByteArray("older")));
    QVERIFY(m_service->slowTo(QStringLiteral("*/stop/*"), 20000) > 0);
    auto downloader = makeDownloader(2);
    Outcomes outcomes(downloader.get());
    for (const PDLq &item : items)
        downloader->startDownload(item);
    downloader->tick();
    QCOMPARE(downloader->preparingCount(), 1);
    QCOMPARE(downloader->runningCount(), 2);
    QCOMPARE(downloader->pendingCount(), 3);

    const Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
    downloader->stop(latch);
    QVERIFY(!latch->isReleased());
    QTRY_VERIFY_WITH_TIMEOUT(latch->isReleased(), 10000);
    QCOMPARE(outcomes.errorCodes().join(' '), QStringLiteral("4 4 4 4 4 4"));
    QCOMPARE(outcomes.completed.count(), 0);
    QCOMPARE(readAll(items.first().localPath()), QByteArray("older"));
}

void DownloaderTest::refusesRecordsWhilePausedOrBeforeInit()
{
    const QByteArray content = pattern(100, 1);
    const PDLq item = record(m_target->path(), QStringLiteral("refused.bin"), content);
    PDownloader uninitialised;
    QSignalSpy addedBefore(&uninitialised, &PDownloader::addedDownload);
    uninitialised.startDownload(item);
    QCOMPARE(addedBefore.count(), 0);
    QCOMPARE(uninitialised.pendingCount(), 0);

    auto paused = makeDownloader(2, 0, true);
    QSignalSpy addedPaused(paused.get(), &PDownloader::addedDownload);
    paused->startDownload(item);
    QCOMPARE(addedPaused.count(), 0);
    QCOMPARE(paused->pendingCount(), 0);

    // A second init changes nothing.
    paused->init(kUser, kPassword, 5000, false, 7);
    QVERIFY(paused->isPaused());
    QCOMPARE(paused->maxDownloads(), 2);
    QCOMPARE(paused->rateController()->rate(), qint64(0));
}

// Progress is coalesced per record: many chunks, at most one update per interval.
void DownloaderTest::relaysProgressAtMostEveryInterval()
{
    const QByteArray content = pattern(400000, 11);
    QVERIFY(putFile(*m_service, QStringLiteral("progress/big.bin"), content));
    QVERIFY(m_service->slowTo(QStringLiteral("*/progress/*"), 400000) > 0);
    auto downloader = std::make_unique<PDownloader>();
    DownloadTiming timing = fastTiming();
    timing.progressMs = 100;
    downloader->setTiming(timing);
    downloader->init(kUser, kPassword, 0, false, 2);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> times;
    QList<qint64> sizes;
    connect(downloader.get(), &PDownloader::updatedDownload, this, [&](PDLq item, DownloadFileAction action) {
        if (action == DownloadDownloading) {
            times << clock.elapsed();
            sizes << item.localSize();
        }
    });
    const PDLq item = record(m_target->path(), QStringLiteral("progress/big.bin"), content);
    QCOMPARE(run(downloader.get(), item), QStringLiteral("completed"));
    // The first update is the start, the last the final count; the ones between are relayed.
    QVERIFY2(times.size() >= 4, qPrintable(QString::number(times.size())));
    for (int i = 2; i < times.size() - 1; ++i) {
        QVERIFY2(times.at(i) - times.at(i - 1) >= 80, qPrintable(QStringLiteral("%1 ms").arg(times.at(i) - times.at(i - 1))));
        QVERIFY(sizes.at(i) > sizes.at(i - 1));
    }
    QCOMPARE(sizes.last(), qint64(content.size()));
}

// Only one file is hashed at a time; the next check starts when the first answers.
void DownloaderTest::checksOneExistingFileAtATime()
{
    QList<PDLq> items;
    for (int i = 0; i < 3; ++i) {
        const QString path = QStringLiteral("checks/file %1.bin").arg(i);
        const QByteArray content = pattern(300000, 90 + i);
        QVERIFY(putFile(*m_service, path, content));
        PDLq item = record(m_target->path(), path, content, -1, SyncDownload);
        QVERIFY(writeFile(item.localPath(), i == 1 ? content : pattern(1000, i)));
        items << item;
    }
    auto downloader = makeDownloader(2);
    Outcomes outcomes(downloader.get());
    for (const PDLq &item : items)
        downloader->startDownload(item);
    downloader->tick();
    QCOMPARE(downloader->preparingCount(), 3);
    QCOMPARE(downloader->checkingCount(), 1);
    // Each answer starts the next waiting check.
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.completed.count(), 3, 20000);
    QCOMPARE(downloader->preparingCount(), 0);
    // The one whose local file already had the content needed no request.
    QCOMPARE(contentRequests(2).size(), 2);
    for (const PDLq &item : items)
        QCOMPARE(md5Of(readAll(item.localPath())), item.checksum());
}

// A record withdrawn (a clear, a stop, a pause) while it waits for its existing-file check, or
// in that check, or with the check posted and not begun. Faults caught: no answer at all (the
// queue's clear never completes, a paused record is never handed out again), an answer twice,
// a request sent for it, its target touched, and its key left marked so that a later run of
// the same file is taken for withdrawn too.
void DownloaderTest::withdrawnDuringItsCheckIsAnsweredLikeARunningOne_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("code");
    const int user = UserDownload;
    const int sync = SyncDownload;
    QTest::newRow("user download in its check") << user << "checking" << false << "3";
    QTest::newRow("user download in its check, paused") << user << "checking" << true << "2";
    QTest::newRow("sync download in its check") << sync << "checking" << false << "3";
    QTest::newRow("sync download in its check, paused") << sync << "checking" << true << "2";
    QTest::newRow("check posted, not begun") << user << "posted" << false << "3";
    QTest::newRow("waiting behind another check") << user << "waiting" << false << "3";
    QTest::newRow("waiting behind another check, paused") << user << "waiting" << true << "2";
}

void DownloaderTest::withdrawnDuringItsCheckIsAnsweredLikeARunningOne()
{
    QFETCH(int, type);
    QFETCH(QString, when);
    QFETCH(bool, paused);
    QFETCH(QString, code);
    // Larger than one slice of the check, so that the check processes events before its end.
    const QString folder = QStringLiteral("withdrawn check %1").arg(++m_fileNumber);
    const QByteArray content = pattern(3 << 20, m_fileNumber);
    QVERIFY(putFile(*m_service, folder + QStringLiteral("/data.bin"), content));
    QVERIFY(putFile(*m_service, folder + QStringLiteral("/first.bin"), content));
    const PDLq item = record(m_target->path(), folder + QStringLiteral("/data.bin"), content, -1, type);
    const PDLq first = record(m_target->path(), folder + QStringLiteral("/first.bin"), content, -1, type);
    const QByteArray old = pattern(3 << 20, 999);
    for (const PDLq &record : {item, first}) {
        QVERIFY(writeFile(record.localPath(), old));
        if (type == UserDownload)
            QVERIFY(writeFile(downloadTempPath(record.localPath()), content.left(5 << 19)));
    }
    auto downloader = makeDownloader(2);
    Outcomes outcomes(downloader.get());
    QSignalSpy removed(downloader.get(), &PDownloader::removedDownload);
    if (when == QLatin1String("waiting"))
        downloader->startDownload(first);
    downloader->startDownload(item);
    downloader->tick();
    QCOMPARE(downloader->checkingCount(), 1);
    QCOMPARE(downloader->preparingCount(), when == QLatin1String("waiting") ? 2 : 1);

    const auto withdraw = [&] {
        if (paused)
            downloader->ApplicationPaused();
        downloader->stopDownload(item);
    };
    bool duringTheCheck = false;
    if (when == QLatin1String("checking")) {
        // At the check's first report of progress, with more of the file still to read.
        const QList<PDownloadInstance *> instances = downloader->findChildren<PDownloadInstance *>();
        QCOMPARE(instances.size(), 1);
        connect(instances.first(), &PDownloadInstance::progress, this, [&] {
            if (duringTheCheck)
                return;
            duringTheCheck = downloader->checkingCount() == 1 && outcomes.count() == 0;
            withdraw();
        });
    } else {
        withdraw();
        duringTheCheck = true;
    }
    const auto answersFor = [&](const PDLq &record) {
        QStringList codes;
        for (const QList<QVariant> &e : qAsConst(outcomes.errors)) {
            if (e.at(0).value<PDLq>().key() == record.key())
                codes << QString::number(int(e.at(1).value<DownloadError>()));
        }
        for (const QList<QVariant> &c : qAsConst(outcomes.completed)) {
            if (c.at(0).value<PDLq>().key() == record.key())
                codes << QStringLiteral("completed");
        }
        return codes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!answersFor(item).isEmpty(), 10000);
    QVERIFY(duringTheCheck);
    if (when == QLatin1String("waiting") && !paused)
        QTRY_COMPARE_WITH_TIMEOUT(answersFor(first), QStringList{"completed"}, 20000);
    QTest::qWait(50);
    QCOMPARE(answersFor(item), QStringList{code});
    bool told = false;
    for (const QList<QVariant> &r : qAsConst(removed))
        told |= r.at(0).value<PDLq>().key() == item.key();
    QVERIFY(told);
    QTRY_COMPARE(downloader->checkingCount(), 0);
    QCOMPARE(downloader->preparingCount(), 0);
    QCOMPARE(readAll(item.localPath()), old);
    QVERIFY(contentRequests(0, QStringLiteral("/data.bin")).isEmpty());

    // The same file asked for again later downloads as any other.
    if (paused)
        downloader->ApplicationResumed();
    outcomes.errors.clear();
    outcomes.completed.clear();
    downloader->startDownload(item);
    QTRY_COMPARE_WITH_TIMEOUT(answersFor(item), QStringList{"completed"}, 20000);
    QCOMPARE(md5Of(readAll(item.localPath())), md5Of(content));
}

void DownloaderTest::queueClearsAndPausesThroughACheck_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("action");
    QTest::newRow("clear, then another clear") << int(UserDownload) << "clear";
    QTest::newRow("pause, then resume") << int(UserDownload) << "pause";
    QTest::newRow("sync download paused") << int(SyncDownload) << "pause";
}

// Queue, downloader and instance together, the record in its existing-file check when the
// user clears or pauses. Faults caught: a clear that never completes, so that every later
// clear is refused as "already clearing"; a paused restore never handed out again; a sync
// download whose event never hears of its end.
void DownloaderTest::queueClearsAndPausesThroughACheck()
{
    QFETCH(int, type);
    QFETCH(QString, action);
    const QString path = QStringLiteral("queue check %1/data.bin").arg(++m_fileNumber);
    const QByteArray content = pattern(3 << 20, m_fileNumber);
    QVERIFY(putFile(*m_service, path, content));
    const QString data = m_target->path() + QStringLiteral("/data");
    const QString restore = m_target->path() + QStringLiteral("/restored");
    QVERIFY(QDir().mkpath(data));
    PDownloadQueue queue;
    PDownloadQueue::Timing timing;
    // Hand-outs are made by hand, so that the check is known to run when the user acts.
    timing.tickMs = 3600000;
    timing.delayedStartMs = 3600000;
    timing.firstRetryWaitMs = 20;
    queue.setTiming(timing);
    auto downloader = makeDownloader();
    wireQueue(queue, downloader.get());
    Outcomes outcomes(downloader.get());
    QSignalSpy cleared(&queue, &PDownloadQueue::clearDownloadCompleted);
    QSignalSpy completedQueue(&queue, &PDownloadQueue::queueCompleted);
    QSignalSpy syncEnded(&queue, &PDownloadQueue::downloadSyncfileCompletedButWithError);
    Pelto::InitError error;
    queue.initializeDownloadQueue(&error, data);
    QVERIFY(!error.failed);
    PDLq item = record(restore, path, content, -1, type);
    const QByteArray old = pattern(3 << 20, 999);
    QVERIFY(writeFile(item.localPath(), old));
    if (type == UserDownload) {
        QVERIFY(writeFile(downloadTempPath(item.localPath()), content.left(5 << 19)));
        item.setLocalPath(QString());
        item.setQueueId(QStringLiteral("restore-check"));
        queue._addToQueue(item);
        queue._commitToQueue(QStringLiteral("restore-check"), restore);
        QTRY_VERIFY(!queue.isCommitting(QStringLiteral("restore-check")));
    } else {
        item.setQueueId(QStringLiteral("sync-check"));
        queue._addToSyncQueue(item, restore, 1, content.size());
    }
    plog::Capture log;
    queue.tick();
    QCOMPARE(queue.inFlightCount(), 1);
    downloader->tick();
    QCOMPARE(downloader->checkingCount(), 1);
    bool duringTheCheck = false;
    const QList<PDownloadInstance *> instances = downloader->findChildren<PDownloadInstance *>();
    QCOMPARE(instances.size(), 1);
    // At the check's first report of progress, with more of the file still to read.
    connect(instances.first(), &PDownloadInstance::progress, this, [&] {
        if (duringTheCheck)
            return;
        duringTheCheck = downloader->checkingCount() == 1;
        if (action == QLatin1String("clear")) {
            queue.clearDownloadRequested(UserDownload);
        } else {
            queue.ApplicationPaused();
            downloader->ApplicationPaused();
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 10000);
    QVERIFY(duringTheCheck);
    QTRY_COMPARE(queue.inFlightCount(), 0);
    const QString target = restore + QLatin1Char('/') + path;
    QCOMPARE(readAll(target), old);

    if (action == QLatin1String("clear")) {
        QCOMPARE(cleared.count(), 1);
        queue.clearDownloadRequested(UserDownload);
        QCOMPARE(cleared.count(), 2);
        QVERIFY(!log.contains(QStringLiteral("already clearing")));
    } else if (type == SyncDownload) {
        QCOMPARE(syncEnded.count(), 1);
        QCOMPARE(syncEnded.first().at(1).value<DownloadError>(), AbortedDueToPauseError);
    } else {
        queue.ApplicationResumed();
        downloader->ApplicationResumed();
        // The queue's tick, given by hand here, hands the record out again.
        QTRY_VERIFY_WITH_TIMEOUT((queue.tick(), completedQueue.count() == 1), 30000);
        QCOMPARE(md5Of(readAll(target)), md5Of(content));
    }
    queue.stop(Pelto::makeStopLatch());
}

// The new content takes the old one's place in one rename: the folder never sees the old
// file deleted, so no crash or power cut can leave only the hidden partial file in its place.
void DownloaderTest::restoredFileReplacesTheTargetInOneRename()
{
    const QString path = QStringLiteral("replace/report.txt");
    const QByteArray content = pattern(20000, 61);
    QVERIFY(putFile(*m_service, path, content));
    const PDLq item = record(m_target->path(), path, content);
    QVERIFY(writeFile(item.localPath(), QByteArray("the old version")));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(QFileInfo(item.localPath()).absolutePath()).constData(),
                              IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) >= 0);

    auto downloader = makeDownloader();
    QCOMPARE(run(downloader.get(), item), QStringLiteral("completed"));
    QCOMPARE(readAll(item.localPath()), content);

    QStringList events;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            const char *kind = (event->mask & IN_DELETE) ? "delete" : (event->mask & IN_MOVED_FROM) ? "from" : "to";
            events << QStringLiteral("%1 %2").arg(QLatin1String(kind), name);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    QCOMPARE(events.join(", "), QStringLiteral("from report.txt.peltoskydownload, to report.txt"));
}

// The finishing steps the plain description leaves broken: each row would lose a file, report
// a failure as success, or leave a record without any report.
void DownloaderTest::mendedFinishingSteps_data()
{
    QTest::addColumn<QString>("mend");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("target folder cannot be made: 8") << "folder-blocked" << "error 8";
    QTest::newRow("partial file cannot be opened: 8") << "partial-blocked" << "error 8";
    QTest::newRow("partial path outside the base: 8, nothing written") << "escape" << "error 8";
    QTest::newRow("first time-set fails: still verified and in place") << "time-retry" << "completed";
    QTest::newRow("zero bytes: empty file with the server's time") << "zero" << "completed";
    QTest::newRow("short write: 10 and nothing in place") << "short-write" << "error 10";
}

void DownloaderTest::mendedFinishingSteps()
{
    QFETCH(QString, mend);
    QFETCH(QString, outcome);
    const QString path = QStringLiteral("mends %1/data.bin").arg(++m_fileNumber);
    const QByteArray content = mend == QLatin1String("zero") ? QByteArray() : pattern(5000, m_fileNumber);
    QVERIFY(putFile(*m_service, path, content));
    PDLq item = record(m_target->path(), path, content);
    const QString folder = QFileInfo(item.localPath()).absolutePath();
    if (mend == QLatin1String("folder-blocked"))
        QVERIFY(writeFile(folder, "a file where the folder should be"));
    if (mend == QLatin1String("partial-blocked"))
        QVERIFY(QDir().mkpath(downloadTempPath(item.localPath())));
    QString outside;
    if (mend == QLatin1String("escape")) {
        outside = QFileInfo(m_target->path()).absolutePath() + QStringLiteral("/escaped.bin");
        item = PDLq(UserDownload, item.remotePath(), m_target->path() + QStringLiteral("/../escaped.bin"),
                    QStringLiteral("/../escaped.bin"), item.checksum(), -1, kServerModified, 0, content.size());
        item.setRevision(-1);
    }
    int timeCalls = 0;
    if (mend == QLatin1String("time-retry")) {
        PDownloadInstance::setFileTimeSetterForTesting([&timeCalls](const QString &file, qint64 secs) {
            return ++timeCalls > 1 && setFileModifiedTime(file, secs);
        });
    }
    rlimit previous{};
    if (mend == QLatin1String("short-write")) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit small = previous;
        small.rlim_cur = 3000;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    auto downloader = makeDownloader();
    Outcomes outcomes(downloader.get());
    downloader->startDownload(item);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 20000);
    if (mend == QLatin1String("short-write"))
        setrlimit(RLIMIT_FSIZE, &previous);
    QTest::qWait(20);
    QCOMPARE(outcomeText(outcomes), outcome);

    if (outcome == QLatin1String("completed")) {
        QCOMPARE(outcomes.completed.first().at(0).value<PDLq>().status(), int(StatusVerified));
        QCOMPARE(readAll(item.localPath()), content);
        QVERIFY(QFileInfo(item.localPath()).isFile());
        QCOMPARE(modifiedSecs(item.localPath()), kServerModified);
        QVERIFY(!QFileInfo::exists(downloadTempPath(item.localPath())));
    } else if (mend != QLatin1String("partial-blocked")) {
        QVERIFY(!QFileInfo(item.localPath()).isFile());
        QVERIFY(!QFileInfo::exists(downloadTempPath(item.localPath())));
    }
    if (mend == QLatin1String("escape")) {
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(!QFileInfo::exists(downloadTempPath(outside)));
        QCOMPARE(contentRequests().size(), 0);
    }
    if (mend == QLatin1String("time-retry"))
        QCOMPARE(timeCalls, 2);
    if (mend == QLatin1String("zero"))
        QCOMPARE(contentRequests().size(), 0);
}

// A large file resumed from its partial: the partial's bytes are hashed at once and the
// received ones in large pieces beside the writes, all in file order. The reply falls from
// unbounded to bounded reads at the first read (a backlog of 0 allowed) and must go on through
// several bounded windows; a reply that stopped reading its socket would end with 6 here.
void DownloaderTest::largeResumedFileThroughABoundedReply()
{
    const QByteArray content = pattern(12 << 20, 41);
    QVERIFY(putFile(*m_service, QStringLiteral("large/resumed.bin"), content));
    const PDLq item = record(m_target->path(), QStringLiteral("large/resumed.bin"), content);
    QVERIFY(writeFile(item.localPath(), QByteArray("the old version")));
    QVERIFY(writeFile(downloadTempPath(item.localPath()), content.left(3 << 20)));
    auto downloader = std::make_unique<PDownloader>();
    DownloadTiming timing = fastTiming();
    timing.unboundedBacklog = 0;
    downloader->setTiming(timing);
    downloader->init(kUser, kPassword, 0, false, 2);

    QCOMPARE(run(downloader.get(), item, 60000), QStringLiteral("completed"));
    const QList<LocalService::Request> requests = contentRequests(1);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().header("Range"), QByteArray("bytes=3145728-12582912"));
    QCOMPARE(md5Of(readAll(item.localPath())), md5Of(content));
}

// A limit set while a download runs without one holds from the next read: the reads shrink
// with the rate, so a tick's budget is overdrawn by at most one small read even when the reply
// holds megabytes (reads sized at the start would take a whole megabyte at once).
void DownloaderTest::limitSetDuringADownloadHoldsFromTheNextRead()
{
    const QByteArray content = pattern(8 << 20, 43);
    QVERIFY(putFile(*m_service, QStringLiteral("limited/late.bin"), content));
    auto downloader = std::make_unique<PDownloader>();
    DownloadTiming timing = fastTiming();
    timing.rateTickMs = 3600000; // the ticks are given by hand
    timing.inactivityLimitMs = 120000;
    downloader->setTiming(timing);
    downloader->init(kUser, kPassword, 0, false, 2);
    PRateController *rate = downloader->rateController();
    constexpr qint64 kRate = 1000000;
    Outcomes outcomes(downloader.get());
    const PDLq item = record(m_target->path(), QStringLiteral("limited/late.bin"), content);
    downloader->startDownload(item);
    const QList<PDownloadInstance *> instances = downloader->findChildren<PDownloadInstance *>();
    QCOMPARE(instances.size(), 1);
    bool limited = false;
    connect(instances.first(), &PDownloadInstance::progress, this, [&] {
        if (limited)
            return;
        // After the first bytes were read without a limit.
        limited = true;
        downloader->downloadRateChanged(kRate);
        rate->newSecond();
        // A busy thread: the reply fills up meanwhile.
        QThread::msleep(300);
    });
    QTRY_VERIFY_WITH_TIMEOUT(limited && rate->used() >= kRate / 2, 20000);
    QTest::qWait(200);
    QVERIFY2(rate->used() <= kRate / 2 + downloadReadBufferSize(kRate),
             qPrintable(QString::number(rate->used())));

    // What had arrived when the reply ended is read at once, as at every end of a reply, so
    // the download may be complete already; else it waits for the next tick.
    downloader->stopDownload(item);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 10000);
    QVERIFY(outcomes.completed.count() == 1 || outcomes.errorCodes() == QStringList{"3"});
}

QTEST_MAIN(DownloaderTest)
#include "downloader.moc"
