// The process-wide HTTP configuration against the local service over TLS: the trusted
// roots, the credential recovery (one prompt, new credentials for every waiting requester,
// the password offered only to the service's own host), the lock check, and the capacity
// refresh at most once per ten minutes on a fake clock.
#include "capacityupdatemanager.h"
#include "getpftptask.h"
#include "notificationcenter.h"
#include "passwordprompt.h"
#include "pftpexec.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "requestidentity.h"
#include "resolveauthproblemtask.h"
#include "resolvelockproblemtask.h"
#include "startuptasks.h"
#include "taskconfig.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "fakeclock.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

using Pelto::PHttpConfig;

// Named, not anonymous: the test class below holds these as members.
namespace httpconfigtest {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");

class FakePrompt : public PFTP::PasswordPrompt
{
public:
    QString askPassword(const QString &user) override
    {
        ++calls;
        users << user;
        if (openMs > 0) {
            // The user takes their time, in the dialog's own event loop.
            QEventLoop loop;
            QTimer::singleShot(openMs, &loop, &QEventLoop::quit);
            if (whileOpen)
                QTimer::singleShot(openMs * 3 / 4, &loop, whileOpen);
            loop.exec();
        }
        return answer;
    }

    QString answer;
    int calls = 0;
    QStringList users;
    int openMs = 0;
    std::function<void()> whileOpen;
};

QByteArray basic(const QString &user, const QString &password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

// A service on plain http that refuses every request as the service does (401 with a Basic
// challenge) and keeps the head of each request it got.
class PlainHttpRefuser : public QTcpServer
{
public:
    PlainHttpRefuser()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_pending[socket] += socket->readAll();
                    if (!m_pending[socket].contains("\r\n\r\n"))
                        return;
                    heads << m_pending.take(socket);
                    socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"pfs\"\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QList<QByteArray> heads;

private:
    QHash<QTcpSocket *, QByteArray> m_pending;
};

}
using namespace httpconfigtest;

class HttpConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initializesOnce();
    void serversOutsideTheBundleAreRefused();
    void oneRecoveryForEveryWaitingRequester();
    void thePasswordGoesOnlyToTheServiceHost();
    void cancellingThePromptAsksTheClientToExit();
    void slowPasswordAnswerOutlivesTheRequestTimeout_data();
    void slowPasswordAnswerOutlivesTheRequestTimeout();
    void lockedAccountCountsAsSolved_data();
    void lockedAccountCountsAsSolved();
    void lockCheck();
    void failedRecoveryEndsTheWaitAndIsTriedAgainLater_data();
    void failedRecoveryEndsTheWaitAndIsTriedAgainLater();
    void plainHttpGetsNoPasswordAndOneClearError();

    void capacityRefreshIsSpaced();
    void capacityRequestsWaitWhilePausedOrLocked_data();
    void capacityRequestsWaitWhilePausedOrLocked();
    void capacityBlockedUploads_data();
    void capacityBlockedUploads();

private:
    std::unique_ptr<LocalService> startService(const QStringList &arguments = {});
    void useService(LocalService *service);
    PFTP::GetPFTPTask *startTask(const QString &path);

    std::unique_ptr<LocalService> m_service;
    FakePrompt m_prompt;
    FakeClock m_clock;
    std::unique_ptr<plog::Capture> m_log;
};

void HttpConfigTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
    Account::NotificationCenter::instance()->setNewCredentialsDelay(10);
    testApplicationState();
}

void HttpConfigTest::init()
{
    ClientEnv::freshStore();
    m_log = std::make_unique<plog::Capture>();
    const Pelto::InitError result = PHttpConfig::initialize();
    QVERIFY2(!result.failed, qPrintable(result.message));
    m_prompt = FakePrompt();
    PHttpConfig::instance()->setPasswordPrompt(&m_prompt);
    PHttpConfig::instance()->capacityManager()->setClock(&m_clock);
    PHttpConfig::instance()->capacityManager()->setTickInterval(10);
    Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
}

void HttpConfigTest::cleanup()
{
    disconnect(Account::NotificationCenter::instance(), nullptr, this, nullptr);
    PHttpConfig::resetForTesting();
    // A credentials request of this case still on its delay would start a recovery in the
    // next one (on a busy machine the short test delay can outlast the case).
    QTRY_COMPARE(Account::NotificationCenter::instance()->pendingNewCredentialsRequests(), 0);
    // Announcements the hub still has queued (a refresh that ended as the case did) belong
    // to this case, not to a spy of the next one.
    QCoreApplication::sendPostedEvents();
    m_service.reset();
    m_log.reset();
    Pelto::ApplicationState::setAccountLocked(false);
    testApplicationState()->setPaused(false);
}

std::unique_ptr<LocalService> HttpConfigTest::startService(const QStringList &arguments)
{
    auto service = std::make_unique<LocalService>(arguments);
    if (!service->start())
        qWarning("%s", qPrintable(service->errorString()));
    return service;
}

void HttpConfigTest::useService(LocalService *service)
{
    ServiceFixture::pointTasksAt(*service, kUser);
}

PFTP::GetPFTPTask *HttpConfigTest::startTask(const QString &path)
{
    auto *task = new PFTP::GetPFTPTask(path, PHttpConfig::networkAccessManager(), this);
    if (!task->start())
        qWarning("%s", qPrintable(task->errorString()));
    return task;
}

void HttpConfigTest::initializesOnce()
{
    QVERIFY(m_log->contains(QStringLiteral("Bundle 1")));
    QNetworkAccessManager *manager = PHttpConfig::networkAccessManager();
    QVERIFY(manager);
    QCOMPARE(pftpExec::instance()->networkAccessManager(), manager);
    QVERIFY(PSync::PTokenStore::instance());
    const Pelto::InitError again = PHttpConfig::initialize();
    QVERIFY(again.failed);
    QCOMPARE(again.message, QStringLiteral("Already initialized http"));
    QCOMPARE(PHttpConfig::networkAccessManager(), manager);
}

void HttpConfigTest::serversOutsideTheBundleAreRefused()
{
    m_service = startService();
    QVERIFY(m_service->isRunning());
    QVERIFY(m_service->createAccount(kUser, kPassword));
    const std::unique_ptr<LocalService> rogue = startService(
        {QStringLiteral("--cert"), QStringLiteral(PELTO_ROGUE_SERVER_CERT), QStringLiteral("--key"),
         QStringLiteral(PELTO_ROGUE_SERVER_KEY)});
    QVERIFY(rogue->isRunning());
    PNSettings::instance()->setIgnoreSSL(true); // must make no difference
    RequestIdentity::setCredentials(kUser, kPassword);

    useService(rogue.get());
    PFTP::GetPFTPTask *refused = startTask(kUser);
    QSignalSpy refusedDone(refused, &PFTP::PftpTask::completed);
    QVERIFY(refusedDone.wait(20000));
    QVERIFY(!refused->isSuccess());
    QVERIFY(m_log->contains(QStringLiteral("SSLERROR: ")));
    QVERIFY(rogue->requestsTo(QStringLiteral("/pfs/anna")).isEmpty());

    useService(m_service.get());
    PFTP::GetPFTPTask *accepted = startTask(kUser);
    QSignalSpy acceptedDone(accepted, &PFTP::PftpTask::completed);
    QVERIFY(acceptedDone.wait(20000));
    QVERIFY2(accepted->isSuccess(), qPrintable(accepted->errorString()));
}

void HttpConfigTest::oneRecoveryForEveryWaitingRequester()
{
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword));
    QVERIFY(m_service->addFiles(kUser, QJsonArray{QJsonObject{
                                           {"device", "PC"}, {"mountpoint", "Docs"}, {"path", "a.txt"}, {"content", "x"}}}));
    useService(m_service.get());
    RequestIdentity::setCredentials(kUser, QStringLiteral("changed elsewhere"));
    m_prompt.answer = kPassword;
    QSignalSpy provided(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided);

    QList<PFTP::GetPFTPTask *> tasks;
    QList<std::shared_ptr<QSignalSpy>> done;
    for (const QString &path : {QStringLiteral("anna"), QStringLiteral("anna/PC"), QStringLiteral("anna/PC/Docs")}) {
        tasks << startTask(path);
        done << std::make_shared<QSignalSpy>(tasks.last(), &PFTP::PftpTask::completed);
    }
    for (int i = 0; i < tasks.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(done.at(i)->count(), 1, 20000);
        QVERIFY2(tasks.at(i)->isSuccess(), qPrintable(tasks.at(i)->errorString()));
    }
    QCOMPARE(m_prompt.calls, 1);
    QCOMPARE(m_prompt.users, QStringList{kUser});
    QVERIFY(provided.count() >= 1);
    QCOMPARE(provided.first().at(1).toString(), kPassword);
    QCOMPARE(RequestIdentity::current().password(), kPassword);
    // Each parked request went once more, with the new credentials.
    for (const QString &path : {QStringLiteral("/pfs/anna/PC"), QStringLiteral("/pfs/anna/PC/Docs")}) {
        QTRY_COMPARE(m_service->requestsTo(path).size(), 2); // recorded once answered
        const QList<LocalService::Request> sent = m_service->requestsTo(path);
        QCOMPARE(sent.first().status, 401);
        QCOMPARE(sent.last().status, 200);
        QCOMPARE(sent.last().header("Authorization"), basic(kUser, kPassword));
    }
    QVERIFY(m_log->contains(QStringLiteral("Checking crendentials")));
    QVERIFY(!m_log->contains(kPassword));
}

void HttpConfigTest::thePasswordGoesOnlyToTheServiceHost()
{
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword));
    const std::unique_ptr<LocalService> other = startService();
    QVERIFY(other->createAccount(kUser, QStringLiteral("something else")));
    useService(m_service.get());
    RequestIdentity::setCredentials(kUser, QStringLiteral("old"));
    m_prompt.answer = kPassword;
    // The recovery's request is held back, so that the other host asks while it runs.
    QVERIFY(m_service->stall(QStringLiteral("/pfs/anna"), 2.0, 1) >= 0);
    QSignalSpy provided(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided);
    Account::NotificationCenter::instance()->requestNewCredentials();
    QTRY_VERIFY_WITH_TIMEOUT(PHttpConfig::instance()->recoveryTask(), 5000);

    QNetworkRequest request(QUrl(other->baseUrl() + QStringLiteral("/anna")));
    RequestIdentity::current().addHeaders(request);
    QNetworkReply *reply = PHttpConfig::networkAccessManager()->get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QVERIFY(PHttpConfig::instance()->recoveryTask()); // still running when the other host asked
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    reply->deleteLater();

    QVERIFY(provided.wait(20000));
    QCOMPARE(m_prompt.calls, 1);
    QTRY_COMPARE(other->requestsTo(QStringLiteral("/pfs/anna")).size(), 1);
    const QList<LocalService::Request> seen = other->requestsTo(QStringLiteral("/pfs/anna"));
    QVERIFY(seen.first().header("Authorization") != basic(kUser, kPassword));
}

void HttpConfigTest::cancellingThePromptAsksTheClientToExit()
{
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword));
    useService(m_service.get());
    RequestIdentity::setCredentials(kUser, QStringLiteral("old"));
    m_prompt.answer.clear();
    QSignalSpy exit(PHttpConfig::instance(), &PHttpConfig::ClientExitRequested);
    QSignalSpy provided(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided);
    Account::NotificationCenter::instance()->requestNewCredentials();
    QVERIFY(exit.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Failed to solve auth problem")), 20000);
    QVERIFY(!PHttpConfig::instance()->recoveryTask());
    QCoreApplication::processEvents();
    QCOMPARE(provided.count(), 0);
    QCOMPARE(m_prompt.calls, 1);
    QCOMPARE(Account::NotificationCenter::instance()->authState(), int(Account::NotificationCenter::AuthAbandoned));
}

void HttpConfigTest::slowPasswordAnswerOutlivesTheRequestTimeout_data()
{
    // The request time-out is 2 s here, as 30 s in the program: "40 s" is four thirds of it.
    QTest::addColumn<int>("openMs");
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered at once") << 0 << true;
    QTest::newRow("answered after 40 s") << 2667 << true;
    QTest::newRow("never answered: the program ends meanwhile") << 4000 << false;
}

// The user leaves the re-login dialog open for longer than the request time-out. Faults
// caught: the prompt shown inside the refused reply's authentication signal, where the
// time-out ends that reply under the open dialog (a crash, or a typed password never sent);
// a task or reply used after the prompt returns when they went meanwhile; and a start-up
// check that fails although the user typed the right password.
void HttpConfigTest::slowPasswordAnswerOutlivesTheRequestTimeout()
{
    QFETCH(int, openMs);
    QFETCH(bool, answered);
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword));
    useService(m_service.get());
    PFTP::TaskConfig setUp = PFTP::taskConfig();
    setUp.setupCompleted = true; // so that the check reads the user's record
    QVERIFY(PFTP::configure(setUp));
    PNSettings::instance()->setPort(m_service->apiPort());
    RequestIdentity::setCredentials(kUser, QStringLiteral("changed elsewhere"));
    PHttpConfig::instance()->setRecoveryTiming({2000, 5000, 300000});
    m_prompt.answer = answered ? kPassword : QString();
    m_prompt.openMs = openMs;
    bool waitedOpen = false;
    int checksWhileOpen = -1;
    if (!answered) {
        m_prompt.whileOpen = [&] {
            waitedOpen = PHttpConfig::instance()->recoveryTask() != nullptr;
            checksWhileOpen = m_service->requestsTo(QStringLiteral("/pfs/anna")).size();
            // The program quits with the dialog open: the configuration and its recovery go.
            PHttpConfig::resetForTesting();
        };
    }
    QSignalSpy provided(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided);
    QSignalSpy exit(PHttpConfig::instance(), &PHttpConfig::ClientExitRequested);

    // Gone with the case: a check still waiting must not restart on a later case's credentials.
    const auto check = std::make_unique<PFTP::StartupCheckAccountTask>(PHttpConfig::networkAccessManager());
    QSignalSpy checked(check.get(), &PFTP::PftpTask::completed);
    QVERIFY2(check->start(), qPrintable(check->errorString()));
    if (!answered) {
        QTRY_COMPARE_WITH_TIMEOUT(m_prompt.calls, 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!PHttpConfig::instance(), 20000);
        QTest::qWait(openMs / 2);
        QVERIFY(waitedOpen);
        // The start-up check's request and the recovery's, both refused; then nothing while
        // the dialog stood open, and nothing after.
        QCOMPARE(checksWhileOpen, 2);
        QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna")).size(), 2);
        QCOMPARE(provided.count(), 0);
        QCOMPARE(exit.count(), 0);
        QCOMPARE(checked.count(), 0);
        return;
    }
    QVERIFY(checked.wait(30000));
    QVERIFY2(check->isSuccess(), qPrintable(check->errorString()));
    QCOMPARE(m_prompt.calls, 1);
    QVERIFY(provided.count() >= 1);
    QCOMPARE(provided.first().at(1).toString(), kPassword);
    QCOMPARE(RequestIdentity::current().password(), kPassword);
    QCOMPARE(exit.count(), 0);
    // The recovery's check: refused with the old password, then sent again with the typed one.
    QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna")).size() >= 3, true);
    QList<int> recovery;
    for (const LocalService::Request &request : m_service->requestsTo(QStringLiteral("/pfs/anna"))) {
        if (request.header("Authorization") == basic(kUser, kPassword))
            recovery << request.status;
    }
    QVERIFY(!recovery.isEmpty());
    QCOMPARE(recovery.first(), 200);
    QVERIFY(!m_log->contains(kPassword));
}

void HttpConfigTest::lockedAccountCountsAsSolved_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("prompts");
    QTest::newRow("stored password still good") << kPassword << 0;
    QTest::newRow("new password from the prompt") << QStringLiteral("old") << 1;
}

void HttpConfigTest::lockedAccountCountsAsSolved()
{
    QFETCH(QString, stored);
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword));
    QVERIFY(m_service->lockAccount(kUser, true));
    useService(m_service.get());
    RequestIdentity::setCredentials(kUser, stored);
    m_prompt.answer = kPassword;
    QSignalSpy provided(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided);
    Account::NotificationCenter::instance()->requestNewCredentials();
    QVERIFY(provided.wait(20000));
    QCOMPARE(provided.first().at(1).toString(), kPassword);
    QTEST(m_prompt.calls, "prompts");
    QVERIFY(m_log->contains(QStringLiteral("Account locked, but auth is ok")));
}

void HttpConfigTest::lockCheck()
{
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword));
    useService(m_service.get());
    RequestIdentity::setCredentials(kUser, kPassword);
    for (bool locked : {true, false}) {
        QVERIFY(m_service->lockAccount(kUser, locked));
        PFTP::ResolveLockPronblemTask task(PHttpConfig::networkAccessManager());
        QSignalSpy done(&task, &PFTP::PftpTask::completed);
        QVERIFY(task.start());
        QVERIFY(done.wait(20000));
        QVERIFY(task.isSuccess());
        QCOMPARE(task.isLocked(), locked);
    }
}

void HttpConfigTest::failedRecoveryEndsTheWaitAndIsTriedAgainLater_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("404") << "404";
    QTest::newRow("500") << "500";
    QTest::newRow("no answer") << "cut";
}

// Would catch a recovery that fails and leaves its requesters waiting for ever (a start-up
// run that never ends), one that asks the client to quit, and one that is never tried again
// (parked work that never resumes once the service is back).
void HttpConfigTest::failedRecoveryEndsTheWaitAndIsTriedAgainLater()
{
    QFETCH(QString, fault);
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword));
    QVERIFY(m_service->addFiles(kUser, QJsonArray{QJsonObject{
                                           {"device", "PC"}, {"mountpoint", "Docs"}, {"path", "a.txt"}, {"content", "x"}}}));
    useService(m_service.get());
    RequestIdentity::setCredentials(kUser, kPassword);
    PHttpConfig *config = PHttpConfig::instance();
    config->setRecoveryTiming({5000, 200, 400});
    // The task's request is refused once; the two checks of the recovery that follow fail.
    QVERIFY(m_service->refuseCredentials(kUser, 1) >= 0);
    QJsonObject recoveryFault{{"path", "/pfs/anna"}, {"times", 2}};
    if (fault == QLatin1String("cut")) {
        recoveryFault.insert("kind", "cut");
        recoveryFault.insert("after_bytes", 0);
    } else {
        recoveryFault.insert("kind", "status");
        recoveryFault.insert("status", fault.toInt());
    }
    QVERIFY(m_service->setFault(recoveryFault) >= 0);
    QSignalSpy exit(config, &PHttpConfig::ClientExitRequested);
    QSignalSpy failed(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsFailed);
    QSignalSpy provided(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided);

    PFTP::GetPFTPTask *task = startTask(QStringLiteral("anna/PC"));
    QSignalSpy done(task, &PFTP::PftpTask::completed);
    QVERIFY(done.wait(20000));
    QVERIFY(!task->isSuccess());
    QVERIFY2(task->errorString().startsWith(QStringLiteral("No new credentials: ")), qPrintable(task->errorString()));
    QVERIFY(config->isRecoveryRetryPending());
    QCOMPARE(config->nextRecoveryRetryMs(), 400);

    // Tried again after 200 ms, fails again; then after 400 ms (the longest) it succeeds.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 10000);
    QCOMPARE(config->nextRecoveryRetryMs(), 400);
    QVERIFY(provided.wait(10000));
    QVERIFY(!config->isRecoveryRetryPending());
    QCOMPARE(config->nextRecoveryRetryMs(), 200);
    QCOMPARE(exit.count(), 0);
    QCOMPARE(m_prompt.calls, 0);
    // The task that gave up is not restarted by the credentials that came later.
    QCoreApplication::processEvents();
    QCOMPARE(done.count(), 1);
    QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna")).size(), 3);
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/PC")).size(), 1);
}

// Would catch the password sent in the clear to an http address, and a refusal loop (or an
// exit) where the user needs one clear error.
void HttpConfigTest::plainHttpGetsNoPasswordAndOneClearError()
{
    PlainHttpRefuser server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    PFTP::TaskConfig config;
    config.server = QStringLiteral("http://127.0.0.1:%1/pfs").arg(server.serverPort());
    config.user = kUser;
    QVERIFY(PFTP::configure(config));
    RequestIdentity::initialize(config.server);
    RequestIdentity::setCredentials(kUser, kPassword);
    QSignalSpy insecure(PHttpConfig::instance(), &PHttpConfig::insecureServerRefused);
    QSignalSpy exit(PHttpConfig::instance(), &PHttpConfig::ClientExitRequested);

    QList<PFTP::GetPFTPTask *> tasks{startTask(kUser), startTask(QStringLiteral("anna/PC"))};
    for (PFTP::GetPFTPTask *task : tasks) {
        QSignalSpy done(task, &PFTP::PftpTask::completed);
        QVERIFY(task->isCompleted() || done.wait(20000));
        QVERIFY(!task->isSuccess());
        QVERIFY2(task->errorString().contains(QStringLiteral("is not https")), qPrintable(task->errorString()));
    }
    QCOMPARE(insecure.count(), 1);
    QCOMPARE(insecure.first().first().toString(), config.server);
    QCOMPARE(exit.count(), 0);
    QCOMPARE(m_prompt.calls, 0);
    // Two requests, neither with the password, and no check of the recovery after them.
    QCOMPARE(server.heads.size(), 2);
    for (const QByteArray &head : qAsConst(server.heads))
        QVERIFY2(!head.toLower().contains("authorization"), head.constData());
    QVERIFY(!PHttpConfig::instance()->recoveryTask());
}

void HttpConfigTest::capacityRefreshIsSpaced()
{
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword, QJsonObject{{"capacity", 5000}}));
    useService(m_service.get());
    RequestIdentity::setCredentials(kUser, kPassword);
    PHttpConfig *config = PHttpConfig::instance();
    Pelto::CapacityUpdateManager *capacity = config->capacityManager();
    const auto refreshes = [&] { return m_service->requestsTo(QStringLiteral("/pfs/anna")).size(); };

    config->CapacityUpdateRequested(); // none has ended yet: due
    QVERIFY(capacity->runningTask());
    QTRY_VERIFY_WITH_TIMEOUT(!capacity->runningTask(), 20000);
    QTRY_COMPARE(refreshes(), 1);
    QCOMPARE(Pelto::ApplicationState::accountInfo().capacity(), qint64(5000));

    m_clock.advance(10000);
    config->CapacityUpdateRequested();
    QVERIFY(capacity->isWaiting());
    QVERIFY(!capacity->runningTask());
    m_clock.advance(600000 - 10000); // exactly ten minutes: not yet
    QTest::qWait(50);                // a few ticks go by
    QCOMPARE(refreshes(), 1);
    QVERIFY(!capacity->runningTask());
    m_clock.advance(1);
    QTRY_COMPARE_WITH_TIMEOUT(refreshes(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!capacity->runningTask(), 20000);
    QVERIFY(!capacity->isWaiting());
}

void HttpConfigTest::capacityRequestsWaitWhilePausedOrLocked_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("paused") << true;
    QTest::newRow("locked") << false;
}

void HttpConfigTest::capacityRequestsWaitWhilePausedOrLocked()
{
    QFETCH(bool, paused);
    if (paused)
        testApplicationState()->setPaused(true);
    else
        Pelto::ApplicationState::setAccountLocked(true);
    PHttpConfig::instance()->CapacityUpdateRequested();
    QVERIFY(!PHttpConfig::instance()->capacityManager()->runningTask());
    QVERIFY(!PHttpConfig::instance()->capacityManager()->isWaiting());
}

void HttpConfigTest::capacityBlockedUploads_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<bool>("asksAgain");
    QTest::newRow("no capacity left") << 100 << true;
    QTest::newRow("unlimited") << -1 << false;
}

void HttpConfigTest::capacityBlockedUploads()
{
    QFETCH(int, capacity);
    QFETCH(bool, asksAgain);
    m_service = startService();
    QVERIFY(m_service->createAccount(kUser, kPassword, QJsonObject{{"capacity", capacity}, {"usage", 100}}));
    useService(m_service.get());
    RequestIdentity::setCredentials(kUser, kPassword);
    PHttpConfig *config = PHttpConfig::instance();
    QSignalSpy provided(Account::NotificationCenter::instance(), &Account::NotificationCenter::CapacityUpdateProvided);
    PSync::BlockState blocked;
    blocked.capacityUploads = 1;
    config->BlockStateChanged(blocked); // a change with capacity-blocked uploads asks at once
    QVERIFY(config->capacityManager()->runningTask());
    QTRY_VERIFY_WITH_TIMEOUT(!config->capacityManager()->runningTask(), 20000);
    if (asksAgain) {
        QTRY_VERIFY(config->capacityManager()->isWaiting()); // for the next due time
        QCOMPARE(provided.count(), 0);
    } else {
        QVERIFY(provided.count() > 0 || provided.wait(5000));
        QVERIFY(!config->capacityManager()->isWaiting());
    }
    config->BlockStateChanged(blocked); // the same state again changes nothing
    QVERIFY(!config->capacityManager()->runningTask());
}

QTEST_GUILESS_MAIN(HttpConfigTest)
#include "httpconfig.moc"
