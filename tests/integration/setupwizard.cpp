// The first-run wizard as the controller opens it on a home that was never set up, typed
// into by keys against the local service over TLS: a taken user name is shown when the
// field is left, the create action makes the account from the typed fields, the log-in
// with it finds no computer, and the connect action registers the typed name.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "createaccountaction.h"
#include "connectdeviceaction.h"
#include "fakedialogs.h"
#include "loginaccountaction.h"
#include "peltosetup.h"
#include "settingsfixture.h"
#include "wizardkeys.h"

#include "phttpconfig.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "signuptask.h"

#include "localservice.h"
#include "plog.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

namespace {

const QString kTakenUser = QStringLiteral("demo");
const QString kNewUser = QStringLiteral("newcomer");
const QString kNewEmail = QStringLiteral("newcomer@example.info");
const QString kNewPassword = QStringLiteral("typed-secret");
const QString kComputer = QStringLiteral("Test machine");
constexpr int kWaitMs = 30000;

QString textOf(QWidget *window, const QString &field)
{
    return child<QLineEdit>(window, field)->text();
}

}

class SetupWizardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void wizardOpensAtTheLoginPage();
    void takenUserNameIsShownWhenLeft();
    void typedFieldsMakeTheAccount();
    void newAccountHasNoComputerToLink();
    void typedComputerIsRegistered();

private:
    PeltoSetup *wizard() const { return setupInstance(); }

    LocalService m_service;
    std::unique_ptr<PNController> m_controller;
};

void SetupWizardTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kTakenUser, QStringLiteral("demo-pass"),
                                    QJsonObject{{"email", "demo@example.com"}}));

    // A client of this service that has never been set up.
    PNSettings *settings = PNSettings::instance();
    settings->setPort(m_service.apiPort());
    QVERIFY(!settings->isSetupCompleted());
    QCOMPARE(settings->baseUrl(), m_service.baseUrl());
    PFTP::setSignupEndpoints({m_service.hostAndPort(), QStringLiteral("validation-key"), m_service.hostAndPort(),
                              QStringLiteral("signup-key")});

    m_controller = std::make_unique<PNController>();
    m_controller->setDialogs(std::make_shared<FakeDialogs>());
    m_controller->setQuitFunction([] {});
    m_controller->setSystemProxyQuery([](const QNetworkProxyQuery &) {
        return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)};
    });
    // The start-up tasks are not this test's; the run ends as soon as it is pushed.
    m_controller->setStartupTaskFactory([] { return QList<PFTP::PftpTask *>{}; });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    plog::setLevel(plog::Level::Trace);
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
}

void SetupWizardTest::cleanupTestCase()
{
    if (isSetupRunning())
        stopSetupComponent();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void SetupWizardTest::wizardOpensAtTheLoginPage()
{
    QVERIFY(isSetupRunning());
    QVERIFY(wizard());
    QVERIFY(QTest::qWaitForWindowExposed(wizard()));
    QCOMPARE(wizard()->step(), int(PeltoSetup::LoginStep));
    QCOMPARE(child<QStackedWidget>(wizard(), QStringLiteral("Pages"))->currentWidget()->objectName(),
             QStringLiteral("pageLogin"));
    // Nobody has logged in on this home: the fields are empty.
    QCOMPARE(textOf(wizard(), QStringLiteral("loginUsernameValue")), QString());
}

// Would catch a check that never reaches the service from the wizard the program opens (its
// endpoints or its trust), or an answer that lands nowhere on the page.
void SetupWizardTest::takenUserNameIsShownWhenLeft()
{
    wizard()->showPage(PeltoSetup::CreateAccountStep);
    wizard()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(wizard()));
    typeAndLeave(wizard(), QStringLiteral("createUsername"), kTakenUser);
    auto *error = child<QLabel>(wizard(), QStringLiteral("createAccountErrorLabel"));
    QTRY_COMPARE_WITH_TIMEOUT(error->text(), QStringLiteral("Username not availiable"), kWaitMs);
    QCOMPARE(m_service.requestsTo(QStringLiteral("/rest/customer/validate")).last().status, 409);
}

void SetupWizardTest::typedFieldsMakeTheAccount()
{
    typeAndLeave(wizard(), QStringLiteral("createUsername"), kNewUser);
    typeAndLeave(wizard(), QStringLiteral("createEmail"), kNewEmail);
    typeAndLeave(wizard(), QStringLiteral("createPassword"), kNewPassword);
    typeAndLeave(wizard(), QStringLiteral("createPasswordRepeat"), kNewPassword);
    QTest::mouseClick(child<QCheckBox>(wizard(), QStringLiteral("createAccountLicenseCheckbox")), Qt::LeftButton);
    auto *error = child<QLabel>(wizard(), QStringLiteral("createAccountErrorLabel"));
    // Both availability answers came and were good, so nothing stands in the way.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestsTo(QStringLiteral("/rest/customer/validate")).size(), 3, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(wizard()->validateCreateInput(true), kWaitMs);
    QCOMPARE(error->text(), QString());

    CreateAccountAction action(textOf(wizard(), QStringLiteral("createUsername")),
                               textOf(wizard(), QStringLiteral("createEmail")),
                               textOf(wizard(), QStringLiteral("createPassword")), QString(), QString());
    QSignalSpy done(&action, &CreateAccountAction::completedCreateAccount);
    action.start();
    QVERIFY(done.wait(kWaitMs));
    QVERIFY2(done.first().first().toBool(), qPrintable(action.errorText()));
    const QJsonObject created = m_service.account(kNewUser);
    QCOMPARE(created.value(QStringLiteral("email")).toString(), kNewEmail);
    QCOMPARE(PNSettings::instance()->uname(), kNewUser);
}

// Would catch a new account offered a computer to link (the user would link a stranger's
// name) or a device page that cannot go on without one.
void SetupWizardTest::newAccountHasNoComputerToLink()
{
    LoginAccountAction action(kNewUser, kNewPassword);
    QSignalSpy done(&action, &LoginAccountAction::completedLogin);
    action.start();
    QVERIFY(done.wait(kWaitMs));
    QVERIFY2(done.first().first().toBool(), qPrintable(action.errorText()));
    QVERIFY(action.devices().isEmpty());

    wizard()->fillDeviceList(action.devices());
    wizard()->showPage(PeltoSetup::DeviceStep);
    QVERIFY(child<QWidget>(wizard(), QStringLiteral("scrollAreaWidgetContents"))
                ->findChildren<QRadioButton *>(QString(), Qt::FindDirectChildrenOnly)
                .isEmpty());
    auto *next = child<QPushButton>(wizard(), QStringLiteral("nextButton"));
    auto *name = child<QLineEdit>(wizard(), QStringLiteral("DeviceComputerNameValue"));
    wizard()->on_DeviceCreateComputerRadioButton_clicked();
    name->setFocus();
    QTest::keyClicks(name, kComputer);
    QVERIFY(next->isEnabled());
    QVERIFY(wizard()->isValidDeviceName(name->text()));
}

void SetupWizardTest::typedComputerIsRegistered()
{
    ConnectDeviceAction action(textOf(wizard(), QStringLiteral("DeviceComputerNameValue")),
                               QLatin1String(ConnectDeviceAction::kDefaultType));
    QSignalSpy done(&action, &ConnectDeviceAction::completedConnect);
    action.start(true);
    QVERIFY(done.wait(kWaitMs));
    QVERIFY2(done.first().first().toBool(), qPrintable(action.failureText()));
    const auto requests = m_service.requestsTo(QStringLiteral("/pfs/%1/%2").arg(kNewUser, kComputer));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().status, 201);
    // Beside the account's own sync device, the one computer, whose identity the client now uses.
    QStringList computers;
    QString sid;
    const QJsonArray devices = m_service.account(kNewUser).value(QStringLiteral("devices")).toArray();
    for (const QJsonValue &device : devices) {
        const QJsonObject known = device.toObject();
        if (known.value(QStringLiteral("type")).toString() == QLatin1String("PELTO"))
            continue;
        computers << known.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                + known.value(QStringLiteral("type")).toString();
        sid = known.value(QStringLiteral("sid")).toString();
    }
    // The service keeps types in capitals.
    QCOMPARE(computers, QStringList{kComputer + QStringLiteral(" LAPTOP")});
    QCOMPARE(RequestIdentity::current().sid(), sid);
}

QTEST_MAIN(SetupWizardTest)
#include "setupwizard.moc"
