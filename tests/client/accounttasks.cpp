// Sign-up validation, sign-up, log-in, device registration and partner links against the
// local service: the exact requests, the verdicts, and API keys that never reach the log.
#include "devicetasks.h"
#include "logintask.h"
#include "signuptask.h"
#include "netsocket/lowdelay.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "taskconfig.h"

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
// The account that initTestCase() creates on the local service. Its lower-case spelling matters:
// the log-in test types "ANNA" and expects this form back.
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret-pw");
// The two keys differ so that a request sent with the wrong one shows up in the APIKEY comparison,
// although both endpoints are the same service.
const QString kValidationKey = QStringLiteral("v1234567890abcdefghijklmnopqrstu");
const QString kSignupKey = QStringLiteral("s1234567890abcdefghijklmnopqrstu");

// Runs a task to its end and returns true only if it started and completed exactly once. A true
// result says nothing of success: a rejected request completes too, so callers check isSuccess()
// themselves. False stands for a refused start, no completion within 20 seconds, or a second
// completion.
bool runTask(PFTP::PftpTask *task)
{
    // The spy is connected before start() so that no completion is missed. The wait below counts
    // only signals that arrive while it runs, so a task has to complete from the event loop, not
    // inside start().
    QSignalSpy done(task, &PFTP::PftpTask::completed);
    if (!task->start())
        return false;
    if (!done.wait(20000))
        return false;
    QTest::qWait(20); // a second completion would show here
    return done.size() == 1;
}
}

class AccountTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void validation_data();
    void validation();
    void signupSendsEveryFieldFormEncoded();
    void formsAreNotHeldBack();
    void loginStoresTheAccount();
    void loginWithAnUnknownUserFails();
    void deviceIsCreatedThenLinked();
    void deviceNameThatCannotBeASegment();
    void linksUrlDropsTheContextPath();
    void unconfiguredLayerIsInsane();

private:
    // The service lives for the whole run, while the manager and the log capture are made anew by
    // init() for each test and dropped by cleanup().
    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<plog::Capture> m_log;
};

void AccountTasksTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword,
                                             QJsonObject{{"email", "anna@example.invalid"}},
                                             QStringList{QStringLiteral("--validation-api-key"), kValidationKey,
                                                         QStringLiteral("--signup-api-key"), kSignupKey}));
    QVERIFY(testApplicationState());
}

void AccountTasksTest::init()
{
    // Puts the session back to kUser before each test, since tests change it: one clears the user,
    // another installs an empty configuration.
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, kUser));
    m_manager = new QNetworkAccessManager(this);
    PFTP::setSignupEndpoints({m_service->hostAndPort(), kValidationKey, m_service->hostAndPort(), kSignupKey});
    // Tests compare the complete list of requests, often expecting exactly one, so nothing
    // recorded earlier may remain when they begin.
    QVERIFY(ServiceFixture::clearService(*m_service));
    // Capturing starts last, so the lines checked in cleanup() come from the test itself and not
    // from this preparation.
    m_log = std::make_unique<plog::Capture>();
}

// Runs after every test and row, which makes the search for keys in the log part of each of them
// without a line of their own.
void AccountTasksTest::cleanup()
{
    // Keys travel in query items; the log shows their names only.
    for (const QString &line : m_log->lines()) {
        QVERIFY2(!line.contains(kValidationKey) && !line.contains(kSignupKey)
                     && !line.contains(QLatin1String(PELTO_PARTNER_API_KEY)),
                 qPrintable(line));
    }
    m_log.reset();
    // The tasks are locals of the test functions, so they are already gone when the manager they
    // were given is deleted.
    delete m_manager;
    m_manager = nullptr;
}

// Success means that the service answered the question, not that the value is free: a name in use
// succeeds with verdict 1, a free one with 2. The malformed address is refused, so its verdict
// stays 0.
void AccountTasksTest::validation_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("verdict");
    QTest::newRow("free name") << "username" << "bertil" << true << 2;
    QTest::newRow("name in use") << "username" << kUser << true << 1;
    QTest::newRow("address in use") << "email" << "anna@example.invalid" << true << 1;
    QTest::newRow("bad address") << "email" << "not an address" << false << 0;
}

void AccountTasksTest::validation()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, success);
    QFETCH(int, verdict);
    PFTP::SignupValidateTask task(field, value, m_manager);
    QVERIFY(runTask(&task));
    QCOMPARE(task.isSuccess(), success);
    // The checked value is expected back even when the request was refused, so the result can be
    // matched to what was asked.
    QCOMPARE(task.checkedResource().value, value);
    QCOMPARE(task.checkedResource().result, verdict);
    if (!success)
        QVERIFY2(task.errorString().startsWith(QStringLiteral("400 - ")), qPrintable(task.errorString()));
    const auto requests = m_service->requestsTo(QStringLiteral("/rest/customer/validate"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QStringLiteral("POST"));
    QCOMPARE(requests.first().queryItem(QStringLiteral("APIKEY")), kValidationKey);
    QCOMPARE(requests.first().header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    // A validation carries its key alone, without credentials, even though the session belongs to
    // kUser.
    QVERIFY(!requests.first().hasHeader("authorization"));
}

void AccountTasksTest::signupSendsEveryFieldFormEncoded()
{
    PFTP::SignupData data;
    data.username = QStringLiteral("cecilia");
    data.email = QStringLiteral("c+1@example.invalid");
    // Each character here breaks a form that is not escaped: the ampersand would end the password
    // after "a" and begin a field "b", the plus sign would become a blank, and the percent sign
    // would start an escape.
    data.password = QStringLiteral("a&b=c+d%e f");
    data.firstName = QStringLiteral("Cécilia");
    data.lastName = QStringLiteral("Ström");
    PFTP::SignupTask task(data, m_manager);
    QVERIFY(runTask(&task));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    const auto requests = m_service->requestsTo(QStringLiteral("/api/rest/mobile"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().queryItem(QStringLiteral("APIKEY")), kSignupKey);
    const QJsonObject account = m_service->account(QStringLiteral("cecilia"));
    QCOMPARE(account.value(QStringLiteral("email")).toString(), data.email);

    // The password arrived unchanged: it logs in.
    PFTP::LoginTask login(data.username, data.password, m_manager);
    QVERIFY(runTask(&login));
    QVERIFY2(login.isSuccess(), qPrintable(login.errorString()));
}

// Would catch a form whose body waits for the service's delayed acknowledgement of its
// header: 40 ms on every check the create page sends, on a connection opened before the first
// form as on one opened for it.
void AccountTasksTest::formsAreNotHeldBack()
{
    // The log-in comes first to leave an open connection in m_manager, which the next validation
    // can use again.
    PFTP::LoginTask login(kUser, kPassword, m_manager);
    QVERIFY(runTask(&login));
    QVERIFY2(login.isSuccess(), qPrintable(login.errorString()));
    PFTP::SignupValidateTask onOpenConnection(QStringLiteral("username"), QStringLiteral("bertil"), m_manager);
    QVERIFY(runTask(&onOpenConnection));
    // A second manager shares no connections with the first, so its form has to open one. It must
    // still exist when the connections are counted below.
    QNetworkAccessManager other;
    // Only success is checked, so it makes no difference whether the sign-up test has already
    // taken this name.
    PFTP::SignupValidateTask onNewConnection(QStringLiteral("username"), QStringLiteral("cecilia"), &other);
    QVERIFY(runTask(&onNewConnection));
    QVERIFY(onOpenConnection.isSuccess() && onNewConnection.isSuccess());
    const Platform::LowDelayCount count = Platform::setLowDelayOnConnectionsTo(quint16(m_service->apiPort()));
    // At least one connection for each manager must be found; otherwise the zero below would also
    // hold with nothing examined.
    QVERIFY(count.connections >= 2);
    QCOMPARE(count.changed, 0);
}

void AccountTasksTest::loginStoresTheAccount()
{
    PNSettings::instance()->setDevName(QStringLiteral("Desk"));
    PFTP::TaskConfig config = PFTP::taskConfig();
    // Clearing the user that init() set makes the later comparison with kUser prove that the
    // log-in stored it.
    config.user.clear();
    PFTP::setServer(config);
    PFTP::LoginTask task(QStringLiteral("ANNA"), kPassword, m_manager);
    QVERIFY(runTask(&task));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    const auto requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QStringLiteral("GET"));
    // The request still carries the name as typed; only the answer brings the service's spelling.
    QCOMPARE(requests.first().path, QStringLiteral("/pfs/ANNA"));
    QCOMPARE(requests.first().header("accept"), QByteArray("application/xml"));
    QVERIFY(requests.first().header("authorization").startsWith("Basic "));
    // The service's spelling of the name wins everywhere.
    QCOMPARE(RequestIdentity::current().user(), kUser);
    QVERIFY(RequestIdentity::current().isVerified());
    QCOMPARE(PFTP::taskConfig().user, kUser);
    QCOMPARE(PNSettings::instance()->uname(), kUser);
    QCOMPARE(Pelto::ApplicationState::accountInfo().deviceName(), QStringLiteral("Desk"));
}

void AccountTasksTest::loginWithAnUnknownUserFails()
{
    PFTP::LoginTask task(QStringLiteral("nobody"), QStringLiteral("x"), m_manager);
    QVERIFY(runTask(&task));
    QVERIFY(!task.isSuccess());
    QVERIFY(!RequestIdentity::current().isVerified());
    // A failed log-in leaves the configured user from init() in place instead of storing "nobody".
    QCOMPARE(PFTP::taskConfig().user, kUser);
}

void AccountTasksTest::deviceIsCreatedThenLinked()
{
    RequestIdentity::setCredentials(kUser, kPassword);
    RequestIdentity::setDeviceIds(QStringLiteral("1234567890123456789012345678"), QString(), QString());
    // The same name is sent twice with a new task each time: the first round creates the device
    // (201), the second finds it and links to it (200). Both count as success.
    for (int round = 0; round < 2; ++round) {
        PFTP::CreateOrLinkDeviceTask task(QStringLiteral("My PC"), QStringLiteral("WORKSTATION"), m_manager);
        QVERIFY(runTask(&task));
        QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    }
    const auto requests = m_service->requestsTo(QStringLiteral("/pfs/anna/My PC"));
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).status, 201);
    QCOMPARE(requests.at(1).status, 200);
    QCOMPARE(requests.at(0).rawPath, QStringLiteral("/pfs/anna/My%20PC"));
    QCOMPARE(requests.at(0).header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(RequestIdentity::current().deviceName(), QStringLiteral("My PC"));
    QVERIFY(!RequestIdentity::current().sid().isEmpty());
    const QJsonArray devices = m_service->account(kUser).value(QStringLiteral("devices")).toArray();
    // Counts the entries with this name, passing over other devices of the account. A count of 1
    // shows that the second round added no duplicate.
    int named = 0;
    for (const QJsonValue &device : devices) {
        if (device.toObject().value(QStringLiteral("name")).toString() != QLatin1String("My PC"))
            continue;
        ++named;
        QCOMPARE(device.toObject().value(QStringLiteral("cid")).toString(),
                 QStringLiteral("1234567890123456789012345678"));
    }
    QCOMPARE(named, 1);
}

// As a path segment ".." would climb from /pfs/anna/ to /pfs/, a different resource, so start()
// must refuse the name before any request leaves.
void AccountTasksTest::deviceNameThatCannotBeASegment()
{
    PFTP::CreateOrLinkDeviceTask task(QStringLiteral(".."), QStringLiteral("WORKSTATION"), m_manager);
    QVERIFY(!task.start());
    QCOMPARE(task.errorString(), QStringLiteral("Invalid name for device .."));
    QVERIFY(m_service->requests().isEmpty());
}

void AccountTasksTest::linksUrlDropsTheContextPath()
{
    RequestIdentity::setCredentials(kUser, kPassword);
    PFTP::GetCustomerGroupInfoTask task(QStringLiteral("tovena"), QLatin1String(PELTO_PARTNER_API_KEY), m_manager);
    QVERIFY(runTask(&task));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QVERIFY(task.links().isValid());
    const auto requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().path, QStringLiteral("/rest/info/tovena/links"));
    QCOMPARE(requests.first().queryItem(QStringLiteral("APIKEY")), QLatin1String(PELTO_PARTNER_API_KEY));
    QCOMPARE(requests.first().header("x-client-taskversion"), QByteArray("1"));
    QVERIFY(!requests.first().hasHeader("x-auth-token"));
}

void AccountTasksTest::unconfiguredLayerIsInsane()
{
    // A default configuration replaces the one from init(), and the task must refuse to start even
    // with a valid name and password.
    PFTP::setServer(PFTP::TaskConfig());
    PFTP::LoginTask task(kUser, kPassword, m_manager);
    QVERIFY(!task.start());
    QCOMPARE(task.errorString(), QStringLiteral("Insane"));
}

// Provides a main() with an event loop but no GUI, which the network requests and signal waits
// need. The include after it brings in the meta-object code for the class declared in this source
// file.
QTEST_GUILESS_MAIN(AccountTasksTest)
#include "accounttasks.moc"
