// The start-up tasks against the local service: the list for each configuration, the
// account check with its key, links and user steps, a locked account that holds the run
// and a second run after the unlock that completes, and an update check that is off.
#include "notificationcenter.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "startuptasks.h"
#include "taskconfig.h"
#include "wl_tovena.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// One service is started for the whole class, and start-up tasks are run against it slot by slot.
// Settings, request identity and the service's request record live outside the test object, so
// init() sets them again before each slot. A slot then calls configure() where its task depends on
// the configuration, builds tasks on m_manager, and waits for the completed signal before it reads
// a result.
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");

// The spy is made before start(), but wait() needs a signal that is still to come. A task that
// completes inside start() therefore makes this return false after 20 seconds.
bool runOnce(PFTP::PftpTask *task)
{
    QSignalSpy done(task, &PFTP::PftpTask::completed);
    if (!task->start())
        return false;
    if (!done.wait(20000))
        return false;
    // These 20 ms run the event loop once more, so a second completed signal already on its way is
    // counted and turns the result to false.
    QTest::qWait(20);
    return done.size() == 1;
}
}

class StartupTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listForEachConfiguration_data();
    void listForEachConfiguration();
    void accountCheckBeforeSetup();
    void lockedAccountRunsAgainAfterUnlock();
    void disabledUpdateCompletesLater();
    void userRecordRestartsUnderItsOwnLogger();

private:
    void configure(bool setupCompleted, bool paused);

    // Kept across slots, so a slot that changes the account on the service must change it back, as
    // the locked-account slot does.
    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
};

void StartupTasksTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess(false));
    QVERIFY(testApplicationState());
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
}

void StartupTasksTest::init()
{
    ClientEnv::freshStore();
    m_manager = new QNetworkAccessManager(this);
    // The key comes from the settings' base URL: point it at the service.
    PNSettings::instance()->setPort(m_service->apiPort());
    // Setting the port alone has to give the service's full URL. A difference stops the slot here,
    // not later as a key request sent elsewhere.
    QCOMPARE(PNSettings::instance()->baseUrl(), m_service->baseUrl());
    RequestIdentity::initialize(m_service->baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    // Cleared last, so a slot that lists the requests sees only those of its own task.
    QVERIFY(m_service->clearRequests());
}

void StartupTasksTest::cleanup()
{
    // The slot has returned by now, so tasks on its stack are gone before the manager they were
    // given.
    delete m_manager;
    m_manager = nullptr;
}

void StartupTasksTest::configure(bool setupCompleted, bool paused)
{
    PFTP::TaskConfig config;
    config.server = m_service->baseUrl();
    config.user = kUser;
    config.setupCompleted = setupCompleted;
    config.paused = paused;
    // A failed check returns from this helper only: the slot is marked as failed but runs on.
    QVERIFY(PFTP::configure(config));
}

void StartupTasksTest::listForEachConfiguration_data()
{
    QTest::addColumn<bool>("setupCompleted");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("not set up") << false << false << QStringList{"UpdateTask", "StartupCheck"};
    QTest::newRow("paused") << true << true
                            << QStringList{"UpdateTask", "StartupCheck", "LocalBackupMaintananceTask"};
    // The order counts as well as the names, since the lists are compared item by item.
    QTest::newRow("running") << true << false
                             << QStringList{"UpdateTask", "StartupCheck", "LocalBackupMaintananceTask",
                                            "RemoteMaintananceTask"};
}

void StartupTasksTest::listForEachConfiguration()
{
    QFETCH(bool, setupCompleted);
    QFETCH(bool, paused);
    QFETCH(QStringList, names);
    configure(setupCompleted, paused);
    const QList<PFTP::PftpTask *> tasks = PFTP::startupTasks(m_manager);
    QStringList got;
    for (PFTP::PftpTask *task : tasks)
        got << task->name();
    // The tasks are deleted before the comparison, because a failed QCOMPARE returns at once and
    // would leak them.
    qDeleteAll(tasks);
    QCOMPARE(got, names);
}

void StartupTasksTest::accountCheckBeforeSetup()
{
    configure(false, false);
    PFTP::StartupCheckAccountTask task(m_manager);
    QSignalSpy links(&task, &PFTP::StartupCheckAccountTask::linksReceived);
    QVERIFY(runOnce(&task));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QCOMPARE(links.size(), 1);
    QStringList paths;
    for (const auto &request : m_service->requests())
        paths << request.path;
    // Before set-up the run is exactly two requests, the key and then the links; one more, or the
    // other order, fails. The inner parentheses keep the macro from splitting the list at its
    // commas.
    QCOMPARE(paths, (QStringList{"/pfs/PublicKey", "/rest/info/" + wl_tovena::instance()->partnerCode() + "/links"}));
}

void StartupTasksTest::lockedAccountRunsAgainAfterUnlock()
{
    configure(true, false);
    QVERIFY(m_service->lockAccount(kUser, true));
    PFTP::StartupCheckAccountTask task(m_manager);
    // A locked account still ends the run with completed, so runOnce() is true here and only
    // isLocked() and the error text tell the outcome.
    QVERIFY(runOnce(&task));
    QVERIFY(task.isLocked());
    QCOMPARE(task.errorString(), QStringLiteral("Locked"));

    QVERIFY(m_service->lockAccount(kUser, false));
    plog::Capture log;
    // The same task object is started again, so start() has to drop the locked state of the first
    // run. The capture above begins between the runs and holds messages of the second alone.
    QVERIFY(runOnce(&task));
    QVERIFY(!task.isLocked());
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QVERIFY(!log.contains(QStringLiteral("Double complete")));
    QVERIFY(RequestIdentity::current().isVerified());
}

void StartupTasksTest::disabledUpdateCompletesLater()
{
    PFTP::UpdateTask task(false, m_manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    // Nothing may be announced inside start(): the completion has to come through the event loop,
    // where wait() can see it.
    QCOMPARE(done.size(), 0);
    QVERIFY(done.wait(5000));
    QVERIFY(task.isSuccess());
}

// The user record's restart after new credentials is its own logger's to report.
void StartupTasksTest::userRecordRestartsUnderItsOwnLogger()
{
    configure(true, false);
    // One refusal is planned, so the first attempt fails, the hub asks for credentials, the
    // handler below gives the same ones, and the restarted task succeeds.
    QVERIFY(m_service->refuseCredentials(kUser, 1) > 0);
    auto *hub = Account::NotificationCenter::instance();
    hub->setNewCredentialsDelay(10);
    connect(hub, &Account::NotificationCenter::NewCredentialsRequested, this,
            [hub] { hub->provideNewCredentials(kUser, kPassword); });
    plog::setLevel(plog::Level::Debug);
    plog::Capture capture;
    PFTP::GetUserTask task(m_manager);
    QVERIFY(runOnce(&task));
    // The hub outlives this slot, so a handler left connected would go on answering requests in
    // later slots.
    disconnect(hub, nullptr, this, nullptr);
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QVERIFY(capture.contains(QStringLiteral("PFTPTGU - Restarted task GetUserTask")));
    // The text "PFTPT - " does not occur inside "PFTPTGU - ", so the line found above cannot trip
    // this check.
    QVERIFY(!capture.contains(QStringLiteral("PFTPT - Restarted task GetUserTask")));
    plog::setLevel(plog::Level::Info);
}

QTEST_GUILESS_MAIN(StartupTasksTest)
#include "startuptasks.moc"
