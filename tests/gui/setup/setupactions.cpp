// The setup wizard's one-shot actions against the local service over TLS: the log-in with
// its failures told apart and the account's computers sorted out, the account creation
// with its error texts and its retry, and the registration of this computer.
#include "connectdeviceaction.h"
#include "createaccountaction.h"
#include "loginaccountaction.h"

#include "applicationstate.h"
#include "logintask.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "signuptask.h"
#include "taskconfig.h"

#include "appstatefixture.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The program's catalogues live in a static library.
static void initCatalogues()
{
    // Resources inside a static library are registered only when this macro names them. It
    // declares a function of the global scope, so it may not stand inside a namespace, hence the
    // separate function above the unnamed one.
    Q_INIT_RESOURCE(peltonest_lang);
}

namespace {

// Lower case matters: one test logs in as "ANNA" and expects this spelling back. The fault paths
// below spell the name out as /pfs/anna, so a new name has to be changed there too.
const QString kUser = QStringLiteral("anna");
// cleanup() searches each log line for this text, so it has to be one that would not turn up in a
// log by chance.
const QString kPassword = QStringLiteral("secret-pw");
// Registered with the account in initTestCase(), which is what makes a second sign-up with this
// address fail as taken.
const QString kEmail = QStringLiteral("anna@example.invalid");
// An upper limit, not a delay: the waits end as soon as the signal comes.
constexpr int kWaitMs = 20000;

// Builds the record from XML, as the constructor used here takes a reader. Both texts go into the
// markup unescaped, so a name with & or < would break it.
PNDevice device(const QString &name, const QString &type)
{
    QXmlStreamReader reader(QStringLiteral("<device><name>%1</name><type>%2</type></device>").arg(name, type));
    return PNDevice(&reader);
}

// An account record for tests that hand one over without asking the service. The user is always
// kUser; only the devices vary.
Pelto::AccountInfo account(const QList<PNDevice> &devices)
{
    Pelto::AccountInfo info;
    info.setUserName(kUser);
    info.setDevices(devices);
    info.setMaxDevices(-1);
    return info;
}

// The body of a refused sign-up, for a fault to send. Only the message varies: the code 409 and
// the id "Refused" are fixed and come back in the "other" row of signupFailuresBecomeTexts. The
// message is not escaped.
QString serviceError(const QString &message)
{
    return QStringLiteral("<?xml version=\"1.0\"?><error><responseCode>409</responseCode><errorId>Refused</errorId>"
                          "<message>%1</message></error>")
        .arg(message);
}

// A port nothing listens on.
int closedPort()
{
    // Port 0 lets the system pick a free port. The server is destroyed on return, which closes the
    // port again, so the number handed back was free a moment ago and a connection to it is
    // refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

}

// Qt Test calls the private slots in the order of their declaration, with init() before and
// cleanup() after each test or data row. A slot ending in _data supplies the rows of the test it
// is named after. The service and its accounts live through the whole run, so a test that changes
// the anna account puts it back.
class SetupActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginFailuresAreToldApart_data();
    void loginFailuresAreToldApart();
    void failureWithoutNetworkErrorIsNoEarlierAccount();
    void loginListsTheComputersToLinkWith();
    void computersToLinkWith_data();
    void computersToLinkWith();
    void lockedAccountLogsInWithoutComputers_data();
    void lockedAccountLogsInWithoutComputers();
    void resultComesAfterTheReportingSlot();
    void createdAccountIsLoggedIn();
    void signupFailuresBecomeTexts_data();
    void signupFailuresBecomeTexts();
    void retryAfterAFailedLoginOnlyLogsIn();
    void computerIsRegisteredThenLinked();
    void refusedComputerIsReported();

private:
    // Changes the server address and keeps the rest of the task configuration. It does not restore
    // the old address; init() prepares a session for m_service before the next test. Returns what
    // configure() answers.
    bool pointTasksAt(const QString &server);
    std::unique_ptr<LocalService> m_service;
    // A second service with a certificate from another authority. Started by the first row that
    // needs it and kept until the end.
    std::unique_ptr<LocalService> m_rogue;
    // Holds the log of one test: created as the last step of init(), searched and dropped in
    // cleanup().
    std::unique_ptr<plog::Capture> m_log;
    // A member because Qt keeps only a pointer to an installed translator, so it has to outlive
    // the tests that compare texts.
    QTranslator m_english;
};

void SetupActionsTest::initTestCase()
{
    // A failed check returns from this function at once, and Qt Test then runs none of the tests.
    // The steps below can therefore rely on those before them.
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword, QJsonObject{{"email", kEmail}}));
    QVERIFY(testApplicationState());
    const Pelto::InitError http = Pelto::PHttpConfig::initialize();
    QVERIFY2(!http.failed, qPrintable(http.message));
    // The texts are checked as the program shows them in English.
    initCatalogues();
    // The catalogue is read from the resources, so it can be found only after initCatalogues() has
    // registered them.
    QVERIFY(m_english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    QCoreApplication::installTranslator(&m_english);
}

void SetupActionsTest::init()
{
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, kUser));
    // Validation and sign-up both go to the local service but with different keys, so that
    // createdAccountIsLoggedIn can tell that the sign-up sent its own.
    PFTP::setSignupEndpoints({m_service->hostAndPort(), QStringLiteral("validation-key"), m_service->hostAndPort(),
                              QStringLiteral("signup-key")});
    // Tests count requests to a path exactly, for example one sign-up, so those of earlier tests
    // must be gone.
    QVERIFY(ServiceFixture::clearService(*m_service));
    // The application state is static and would otherwise carry the account of the previous test
    // into this one.
    Pelto::ApplicationState::setAccountInfo(Pelto::AccountInfo());
    // Started last, so that it holds the lines of the test and not those of the preparation.
    m_log = std::make_unique<plog::Capture>();
}

void SetupActionsTest::cleanup()
{
    // Neither password reaches the log.
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(kPassword) && !line.contains(QLatin1String("new-secret")), qPrintable(line));
    // Only after the search above, as the captured lines go with the object.
    m_log.reset();
    // The default time-out is static. The "time-out" row lowers it to 500 ms, which would make
    // later log-ins fail on a slow machine.
    PFTP::LoginTask::setDefaultTimeout(PFTP::LoginTask::kDefaultTimeoutMs);
}

bool SetupActionsTest::pointTasksAt(const QString &server)
{
    PFTP::TaskConfig config = PFTP::taskConfig();
    config.server = server;
    return PFTP::configure(config);
}

void SetupActionsTest::loginFailuresAreToldApart_data()
{
    // The fault column selects what the test sets up before the log-in. An empty one leaves the
    // service as it is, so that the password alone decides.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");
    const QString wrong = QStringLiteral("Wrong username or password.");
    // The numbers in the row names are QNetworkReply errors: 204 is AuthenticationRequiredError
    // and 203 is ContentNotFoundError, which a 404 leads to. Both give the same text, so the user
    // is not told which of the two entries was wrong.
    QTest::newRow("wrong password (204)") << "" << "not-the-password" << wrong;
    QTest::newRow("unknown user (203)") << "404" << kPassword << wrong;
    QTest::newRow("refused") << "closed port" << kPassword << "The server refused the connection. Please try again later.";
    QTest::newRow("closed") << "cut" << kPassword << "The server closed the connection. Please try again.";
    QTest::newRow("not found") << "no host" << kPassword
                               << "The server could not be found. Please check your internet connection.";
    QTest::newRow("time-out") << "stall" << kPassword << "The server did not answer in time. Please try again.";
    QTest::newRow("ssl") << "other CA" << kPassword << "A secure connection to the server could not be made.";
}

// Would catch every failure told as the same text (the user cannot tell a typing error
// from a network that is down), or a stalled service that keeps the page waiting for ever.
void SetupActionsTest::loginFailuresAreToldApart()
{
    QFETCH(QString, fault);
    QFETCH(QString, password);
    QFETCH(QString, text);
    if (fault == QLatin1String("404")) {
        QVERIFY(m_service->failWithStatus(QStringLiteral("/pfs/anna"), 404) >= 0);
    } else if (fault == QLatin1String("closed port")) {
        // The port is closed before the action starts, so the connection is refused and no TLS
        // handshake takes place.
        QVERIFY(pointTasksAt(QStringLiteral("https://127.0.0.1:%1/pfs").arg(closedPort())));
    } else if (fault == QLatin1String("cut")) {
        // With 0 the connection ends before any of the answer has been sent.
        QVERIFY(m_service->cutAfter(QStringLiteral("/pfs/anna"), 0) >= 0);
    } else if (fault == QLatin1String("no host")) {
        // The top-level domain invalid is reserved and never resolves, so this row needs no
        // network and depends on no real host.
        QVERIFY(pointTasksAt(QStringLiteral("https://nohost.invalid/pfs")));
    } else if (fault == QLatin1String("stall")) {
        QVERIFY(m_service->stall(QStringLiteral("/pfs/anna"), 10) >= 0);
        // Has to be lowered before the action starts. 500 ms is well below the 5000 ms checked at
        // the end, so a log-in that ignores the time-out is noticed.
        PFTP::LoginTask::setDefaultTimeout(500);
    } else if (fault == QLatin1String("other CA")) {
        // This service works normally apart from its certificate, so the failure can only come
        // from the TLS handshake.
        if (!m_rogue) {
            m_rogue = std::make_unique<LocalService>(QStringList{QStringLiteral("--cert"), QStringLiteral(PELTO_ROGUE_SERVER_CERT),
                                                                 QStringLiteral("--key"), QStringLiteral(PELTO_ROGUE_SERVER_KEY)});
            QVERIFY2(m_rogue->start(), qPrintable(m_rogue->errorString()));
        }
        QVERIFY(pointTasksAt(m_rogue->baseUrl()));
    }
    // Made after the fault is in place, so that its first request already meets it.
    LoginAccountAction action(kUser, password);
    QSignalSpy done(&action, &LoginAccountAction::completedLogin);
    QElapsedTimer clock;
    clock.start();
    action.start();
    // Waits for the next emission, so a result sent from within start() would be missed here. That
    // the result comes later is checked by resultComesAfterTheReportingSlot.
    QVERIFY(done.wait(kWaitMs));
    QTest::qWait(20); // a second result would show here
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(action.errorText(), text);
    QVERIFY(action.devices().isEmpty());
    // Only this row has a time to keep: the limit leaves ten times the 500 ms time-out for a slow
    // machine, yet ends long before kWaitMs.
    if (fault == QLatin1String("stall"))
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// Would catch a failed log-in reported as the success of the account logged in before:
// an answer that is no account carries no network error.
void SetupActionsTest::failureWithoutNetworkErrorIsNoEarlierAccount()
{
    // Puts the earlier account in place: its one computer is what a wrongly reported success would
    // show.
    Pelto::ApplicationState::setAccountInfo(account({device(QStringLiteral("Old PC"), QStringLiteral("WORKSTATION"))}));
    // Polled, as the new state need not be visible right after the call. Without this check the
    // test could pass with no earlier account at all.
    QTRY_COMPARE(Pelto::ApplicationState::accountInfo().devices().size(), 1);
    // Status 200 with HTML in place of an account: the transfer itself succeeds, so only reading
    // the body can reveal the failure.
    QJsonObject fault{{"kind", "status"}, {"path", "/pfs/anna"}, {"status", 200}, {"body", "<html>maintenance</html>"},
                      {"content_type", "text/html"}};
    QVERIFY(m_service->setFault(fault) >= 0);
    LoginAccountAction action(kUser, kPassword);
    QSignalSpy done(&action, &LoginAccountAction::completedLogin);
    action.start();
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.first().first().toBool(), false);
    QVERIFY(action.devices().isEmpty());
    // One request only: an unreadable answer is not asked for again.
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna")).size(), 1);
}

void SetupActionsTest::loginListsTheComputersToLinkWith()
{
    // One computer and one phone, so that the list below shows both what is kept and what is left
    // out. 201 means the service created the device.
    QVERIFY(m_service->adminJson("POST", QStringLiteral("/admin/accounts/anna/devices"),
                                 QJsonObject{{"name", "Office PC"}, {"type", "WORKSTATION"}}) == 201);
    QVERIFY(m_service->adminJson("POST", QStringLiteral("/admin/accounts/anna/devices"),
                                 QJsonObject{{"name", "Phone"}, {"type", "ANDROID"}}) == 201);
    // The account has two devices by now, so a limit of 1 leaves no room and canAddDevice() has to
    // be false.
    QVERIFY(m_service->updateAccount(kUser, QJsonObject{{"max_devices", 1}}));
    // Typed in capitals on purpose; the settings are expected to hold "anna" further down.
    LoginAccountAction action(QStringLiteral("ANNA"), kPassword);
    QSignalSpy done(&action, &LoginAccountAction::completedLogin);
    action.start();
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.first().first().toBool(), true);
    QCOMPARE(action.errorText(), QString());
    // The map leads from name to type. Comparing it whole also proves that the phone is missing.
    QCOMPARE(action.devices(), (QMap<QString, QString>{{QStringLiteral("Office PC"), QStringLiteral("WORKSTATION")}}));
    QCOMPARE(action.maxDevices(), 1);
    QVERIFY(!action.canAddDevice());
    // The log-in request stored what the user typed, in the service's spelling.
    QCOMPARE(PNSettings::instance()->uname(), kUser);
    QCOMPARE(PNSettings::instance()->passwd(), kPassword);
    // Later tests use the same account, so the limit goes back to -1.
    QVERIFY(m_service->updateAccount(kUser, QJsonObject{{"max_devices", -1}}));
}

void SetupActionsTest::computersToLinkWith_data()
{
    // Each entry is split at its first space, so a device name here must not contain one: "Desk
    // laptop" is the name Desk with the type laptop.
    QTest::addColumn<QStringList>("devices"); // "name type", in the record's order
    QTest::addColumn<QStringList>("listed");  // "name type", by name
    // The types are compared with their case: ANDROID, IPHONE and IPAD drop out, while "android"
    // in small letters stays in the list.
    QTest::newRow("phones and tablets") << QStringList{"a ANDROID", "b IPHONE", "c IPAD", "d android", "e laptop"}
                                        << QStringList{"d android", "e laptop"};
    // The name is compared without regard to case but as a whole: PELTO and pElTo drop out, Peltos
    // stays.
    QTest::newRow("the service's own device") << QStringList{"Pelto WORKSTATION", "PELTO laptop", "pElTo laptop", "Peltos laptop"}
                                              << QStringList{"Peltos laptop"};
    // The names are keys of a map, so the later entry replaces the earlier one and Desk ends up as
    // a laptop.
    QTest::newRow("one name twice") << QStringList{"Desk WORKSTATION", "Desk laptop"} << QStringList{"Desk laptop"};
    // QMap sorts its keys by character code, in which capitals come before small letters. Here
    // that matches the alphabet: Alpha, beta, zebra.
    QTest::newRow("by name") << QStringList{"zebra pc", "Alpha pc", "beta pc"} << QStringList{"Alpha pc", "beta pc", "zebra pc"};
}

// Would catch phones offered as computers to link with, the service's own device listed,
// or a repeated name that keeps the first type.
void SetupActionsTest::computersToLinkWith()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, listed);
    QList<PNDevice> record;
    for (const QString &entry : devices)
        record << device(entry.section(QLatin1Char(' '), 0, 0), entry.section(QLatin1Char(' '), 1));
    LoginAccountAction action(kUser, kPassword);
    QSignalSpy done(&action, &LoginAccountAction::completedLogin);
    // Hands the record straight to the slot. The action is never started, so neither the service
    // nor the password plays a part.
    action.AccountInfoChanged(account(record));
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.first().first().toBool(), true);
    QStringList got;
    const QMap<QString, QString> map = action.devices();
    // A QMap is walked in the order of its keys, which is why the expected lists are sorted by
    // name.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        got << it.key() + QLatin1Char(' ') + it.value();
    QCOMPARE(got, listed);
}

void SetupActionsTest::lockedAccountLogsInWithoutComputers_data()
{
    // The name of a field in the service's account record, used below as the JSON key.
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("text");
    QTest::newRow("read lock") << "read_locked" << "Your account is locked. Please contact support.";
    QTest::newRow("write lock") << "write_locked" << "Your account is locked for new files. Please contact support.";
}

void SetupActionsTest::lockedAccountLogsInWithoutComputers()
{
    QFETCH(QString, lock);
    QFETCH(QString, text);
    // Any HTTP answer will do, as the computer may still exist from an earlier test or row. It
    // only has to be there, so that an empty list means something.
    QVERIFY(m_service->adminJson("POST", QStringLiteral("/admin/accounts/anna/devices"),
                                 QJsonObject{{"name", "Office PC"}, {"type", "WORKSTATION"}}) > 0);
    QVERIFY(m_service->updateAccount(kUser, QJsonObject{{lock, true}}));
    LoginAccountAction action(kUser, kPassword);
    QSignalSpy done(&action, &LoginAccountAction::completedLogin);
    action.start();
    QVERIFY(done.wait(kWaitMs));
    // Unlocked before the results are compared: a failed comparison ends the test, and the account
    // would stay locked for the tests after it.
    QVERIFY(m_service->updateAccount(kUser, QJsonObject{{lock, false}}));
    // A locked account counts as a successful log-in that still carries an error text, so a caller
    // has to look at both.
    QCOMPARE(done.first().first().toBool(), true);
    QCOMPARE(action.errorText(), text);
    QVERIFY(action.devices().isEmpty());
}

// The wizard deletes the action in its result slot: a result inside the slot that
// produced it would delete the action under its own feet.
void SetupActionsTest::resultComesAfterTheReportingSlot()
{
    LoginAccountAction action(kUser, kPassword);
    QSignalSpy done(&action, &LoginAccountAction::completedLogin);
    action.AccountInfoChanged(account({}));
    // No event loop has run since the call, so a count of 0 shows that the slot itself sent
    // nothing. The wait below then lets the result through.
    QCOMPARE(done.size(), 0);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.size(), 1);
}

void SetupActionsTest::createdAccountIsLoggedIn()
{
    // The last two arguments are left empty, to see that empty fields reach the service as empty.
    CreateAccountAction action(QStringLiteral("bertil"), QStringLiteral("bertil@example.invalid"),
                               QStringLiteral("new-secret"), QString(), QString());
    // Before the start the action already has a text, so a failure that sets none would still show
    // something.
    QCOMPARE(action.errorText(), QStringLiteral("Unknown Action Error"));
    QSignalSpy done(&action, &CreateAccountAction::completedCreateAccount);
    action.start();
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.size(), 1);
    QVERIFY2(done.first().first().toBool(), qPrintable(action.errorText()));

    // The form as the service took it: every field, the empty ones empty, and the key.
    const auto signups = m_service->requestsTo(QStringLiteral("/api/rest/mobile"));
    // One sign-up and no more: a repeated request would be refused because the name is taken by
    // then.
    QCOMPARE(signups.size(), 1);
    QCOMPARE(signups.first().method, QStringLiteral("POST"));
    QCOMPARE(signups.first().queryItem(QStringLiteral("APIKEY")), QStringLiteral("signup-key"));
    // Read back from the service, so the fields are checked as it stored them and not as the form
    // held them.
    const QJsonObject created = m_service->account(QStringLiteral("bertil"));
    QCOMPARE(created.value(QStringLiteral("email")).toString(), QStringLiteral("bertil@example.invalid"));
    QCOMPARE(created.value(QStringLiteral("first_name")).toString(), QString());
    QCOMPARE(created.value(QStringLiteral("last_name")).toString(), QString());
    QCOMPARE(created.value(QStringLiteral("country")).toString(), QString());
    // Logged in with the new credentials, which the settings keep.
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/bertil")).last().status, 200);
    QCOMPARE(PNSettings::instance()->uname(), QStringLiteral("bertil"));
    QCOMPARE(PNSettings::instance()->passwd(), QStringLiteral("new-secret"));
    // The identity that requests are made with has to change as well, not just the stored
    // settings.
    QCOMPARE(RequestIdentity::current().user(), QStringLiteral("bertil"));
}

void SetupActionsTest::signupFailuresBecomeTexts_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("email");
    // Empty in the first two rows: there the service refuses by itself, as the anna account
    // already has that name or address.
    QTest::addColumn<QString>("message"); // the service's message from a fault, or none
    QTest::addColumn<QString>("text");
    QTest::newRow("user name taken") << kUser << "new@example.invalid" << "" << "Username is not availiable : anna";
    QTest::newRow("address taken") << "cecilia" << kEmail << "" << "Email is taken : anna@example.invalid";
    // The message is matched by the words in it, and the text shown is built with the address the
    // user entered.
    QTest::newRow("address invalid") << "cecilia" << "c@example.invalid" << "Email address is invalid"
                                     << "Email is invalid : c@example.invalid";
    // The message names both, and the user name wins, although "Email" comes first in it.
    QTest::newRow("both words") << "cecilia" << "c@example.invalid" << "Email and Username are taken"
                                << "Username is not availiable : cecilia";
    // Neither word occurs, so the parts of the error are joined as they came: code 409, id Refused
    // and the message.
    QTest::newRow("other") << "cecilia" << "c@example.invalid" << "Try again later"
                           << "409 - Refused - Try again later";
}

void SetupActionsTest::signupFailuresBecomeTexts()
{
    QFETCH(QString, user);
    QFETCH(QString, email);
    QFETCH(QString, message);
    QFETCH(QString, text);
    if (!message.isEmpty()) {
        QVERIFY(m_service->setFault(QJsonObject{{"kind", "status"}, {"path", "/api/rest/mobile"}, {"status", 409},
                                                {"body", serviceError(message)}})
                >= 0);
    }
    CreateAccountAction action(user, email, QStringLiteral("new-secret"), QString(), QString());
    QSignalSpy done(&action, &CreateAccountAction::completedCreateAccount);
    action.start();
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(action.errorText(), text);
    // Nothing is stored or logged in after a refused sign-up.
    QVERIFY(PNSettings::instance()->uname().isEmpty());
    // For the first row this is the path of the existing account, so the test relies on init()
    // having cleared the requests of earlier log-ins.
    QVERIFY(m_service->requestsTo(QStringLiteral("/pfs/") + user).isEmpty());
}

// Would catch a second sign-up after the first made the account: the service answers that
// the name is taken, and the user cannot get past the page.
void SetupActionsTest::retryAfterAFailedLoginOnlyLogsIn()
{
    const QString user = QStringLiteral("dagny");
    // The last argument limits the fault to one request: the first log-in gets the 503 and the
    // second gets through. The sign-up goes to another path and is not affected.
    QVERIFY(m_service->failWithStatus(QStringLiteral("/pfs/dagny"), 503, 1) >= 0);
    CreateAccountAction first(user, QStringLiteral("dagny@example.invalid"), QStringLiteral("new-secret"), QString(), QString());
    QSignalSpy firstDone(&first, &CreateAccountAction::completedCreateAccount);
    first.start();
    QVERIFY(firstDone.wait(kWaitMs));
    QCOMPARE(firstDone.first().first().toBool(), false);
    // The account exists, and the settings hold its credentials already.
    QVERIFY(!m_service->account(user).isEmpty());
    QCOMPARE(PNSettings::instance()->uname(), user);
    // Asked with a capital D: the comparison ignores case. The function is static, so the
    // knowledge outlives the action that made the account.
    QVERIFY(CreateAccountAction::hasCreated(QStringLiteral("Dagny")));

    // A new object with the same entries. It can only know of the account through what
    // hasCreated() reports.
    CreateAccountAction second(user, QStringLiteral("dagny@example.invalid"), QStringLiteral("new-secret"), QString(),
                               QString());
    QSignalSpy secondDone(&second, &CreateAccountAction::completedCreateAccount);
    second.start();
    QVERIFY(secondDone.wait(kWaitMs));
    QVERIFY2(secondDone.first().first().toBool(), qPrintable(second.errorText()));
    // Counted over both actions: the sign-up of the first is the only one.
    QCOMPARE(m_service->requestsTo(QStringLiteral("/api/rest/mobile")).size(), 1);
    // One log-in each: the one that met the 503 and the one that succeeded.
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/dagny")).size(), 2);
}

void SetupActionsTest::computerIsRegisteredThenLinked()
{
    // Set directly, so that the test needs no log-in first and counts only the requests for the
    // computer.
    RequestIdentity::setCredentials(kUser, kPassword);
    ConnectDeviceAction create(QStringLiteral("Test machine"), QString());
    // An empty type, as passed above, becomes "laptop".
    QCOMPARE(create.deviceType(), QStringLiteral("laptop"));
    QCOMPARE(create.failureText(), QStringLiteral("Could not connect Computer Test machine"));
    QSignalSpy created(&create, &ConnectDeviceAction::completedConnect);
    // With true the computer is created, seen below as a POST answered with 201. With false an
    // existing one is linked, answered with 200.
    create.start(true);
    QVERIFY(created.wait(kWaitMs));
    QCOMPARE(created.size(), 1);
    QCOMPARE(created.first().first().toBool(), true);
    const auto requests = m_service->requestsTo(QStringLiteral("/pfs/anna/Test machine"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QStringLiteral("POST"));
    QCOMPARE(requests.first().status, 201);
    // Every later request carries the computer.
    const QJsonArray devices = m_service->account(kUser).value(QStringLiteral("devices")).toArray();
    // The service gives the computer its sid. It is looked up by name in the account record, to be
    // compared with what the action kept.
    QString sid;
    for (const QJsonValue &known : devices) {
        if (known.toObject().value(QStringLiteral("name")).toString() == QLatin1String("Test machine"))
            sid = known.toObject().value(QStringLiteral("sid")).toString();
    }
    QVERIFY(!sid.isEmpty());
    QCOMPARE(RequestIdentity::current().deviceName(), QStringLiteral("Test machine"));
    QCOMPARE(RequestIdentity::current().sid(), sid);
    QCOMPARE(PNSettings::instance()->devName(), QStringLiteral("Test machine"));

    // Another installation links with the same computer.
    ConnectDeviceAction link(QStringLiteral("Test machine"), QStringLiteral("laptop"));
    QSignalSpy linked(&link, &ConnectDeviceAction::completedConnect);
    // Same name as before. The last request must end with 200 and not 201, which shows that no
    // second computer was made.
    link.start(false);
    QVERIFY(linked.wait(kWaitMs));
    QCOMPARE(linked.first().first().toBool(), true);
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Test machine")).last().status, 200);
}

void SetupActionsTest::refusedComputerIsReported()
{
    RequestIdentity::setCredentials(kUser, kPassword);
    // The pattern covers the computers below the account, whatever their names, but not the log-in
    // path /pfs/anna itself.
    QVERIFY(m_service->failWithStatus(QStringLiteral("/pfs/anna/*"), 500) >= 0);
    ConnectDeviceAction action(QStringLiteral("Refused PC"), QStringLiteral("laptop"));
    QSignalSpy done(&action, &ConnectDeviceAction::completedConnect);
    action.start(true);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.first().first().toBool(), false);
    QVERIFY(m_log->contains(QStringLiteral("Unable to connect to device ")));
}

// Supplies main(). The class with Q_OBJECT is declared in a source file, so the code moc generates
// for it has to be included below.
QTEST_MAIN(SetupActionsTest)
#include "setupactions.moc"
