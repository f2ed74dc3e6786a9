// The setup wizard's page flow, driven by clicks and keys on the offscreen platform against
// the local service over TLS: a failed log-in and its retry by Return, this computer's
// choice after a log-in (no computers, a computer of this name beside one whose name ends
// with it, the account's computer limit), a new account that can only create, the sync
// step waiting for the sync controller, folders added or refused by the service, the
// folder chooser with its refusals and the volume test, finishing and closing.
#include "peltosetup.h"

#include "fakedialogs.h"
#include "screenshot.h"
#include "syncdrives.h"
#include "wizardkeys.h"

#include "appstatefixture.h"
#include "backupservice.h"
#include "servicefixture.h"

#include "deployment.h"
#include "phttpconfig.h"
#include "pndao.h"
#include "pnsettings.h"
#include "quitrequest.h"
#include "signuptask.h"
#include "wl_tovena.h"

#include "autostart/autostart.h"
#include "desktop/fakeurlopener.h"
#include "plog.h"
#include "settings/settingsbackend.h"
#include "sqlitecli.h"
#include "sysinfo/fakesystemsource.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

static void initCatalogues()
{
    Q_INIT_RESOURCE(peltonest_lang);
}

namespace {

const QString kPassword = QStringLiteral("secret-pw");
constexpr int kWaitMs = 20000;

QString product()
{
    return wl_tovena::instance()->productName();
}

// A sync controller of the test's: it takes the request and confirms it at once.
class ConfirmingController : public QObject
{
    Q_OBJECT

public slots:
    void setupSyncRequested(const QString &local, const QString &remote) { requests << local + QLatin1Char(' ') + remote; emit setupCompleted(); }

signals:
    void setupCompleted();

public:
    QStringList requests;
};

QStringList radioTexts(QWidget *list)
{
    QStringList texts;
    for (QRadioButton *button : list->findChildren<QRadioButton *>(QString(), Qt::FindDirectChildrenOnly))
        texts << button->text();
    return texts;
}

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

}

class SetupFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failedLoginShowsWhyAndReturnTriesAgain();
    void computerChoiceAfterTheLogin_data();
    void computerChoiceAfterTheLogin();
    void newAccountCanOnlyCreateAComputer();
    void syncStepWaitsForTheController();
    void foldersRefusedByTheServiceGiveNextBack();
    void chooserKeepsOrExtendsTheLocation_data();
    void chooserKeepsOrExtendsTheLocation();
    void failedVolumeTestAsksForAnotherFolder();
    void finishingStoresTheSetupInOrder_data();
    void finishingStoresTheSetupInOrder();
    void escapeAndClosingEndTheProgram_data();
    void escapeAndClosingEndTheProgram();

private:
    std::unique_ptr<PeltoSetup> makeWizard(const QString &computer = QStringLiteral("Build host"));
    bool createAccount(const QString &user, const QStringList &devices, int maxDevices = -1);
    // Logs in through the page as a user would; false when the device page does not come.
    bool logInAs(PeltoSetup *wizard, const QString &user);
    QPushButton *next(QWidget *wizard) { return child<QPushButton>(wizard, QStringLiteral("nextButton")); }
    QPushButton *back(QWidget *wizard) { return child<QPushButton>(wizard, QStringLiteral("backButton")); }
    QString field(QWidget *wizard, const QString &name) { return child<QLineEdit>(wizard, name)->text(); }

    std::unique_ptr<LocalService> m_service;
    QTranslator m_english;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<plog::Capture> m_log;
    Platform::FakeUrlOpener m_opener;
    int m_quits = 0;
    int m_accounts = 0;
};

void SetupFlowTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, QStringLiteral("anna"), kPassword));
    QVERIFY(testApplicationState());
    const Pelto::InitError http = Pelto::PHttpConfig::initialize();
    QVERIFY2(!http.failed, qPrintable(http.message));
    initCatalogues();
    QVERIFY(m_english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    QCoreApplication::installTranslator(&m_english);
    Platform::Desktop::setUrlOpener(&m_opener);
    Pelto::setQuitHandler([this] { ++m_quits; });
}

void SetupFlowTest::init()
{
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, QStringLiteral("anna")));
    PFTP::setSignupEndpoints({m_service->hostAndPort(), QStringLiteral("validation-key"), m_service->hostAndPort(),
                              QStringLiteral("signup-key")});
    QVERIFY(ServiceFixture::clearService(*m_service));
    Pelto::ApplicationState::setAccountInfo(Pelto::AccountInfo());
    PNSettings::instance()->setLanguage(QStringLiteral("en"));
    PNSettings::instance()->setPort(m_service->apiPort());
    m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/flow XXXXXX"));
    QVERIFY(backupservice::freshDatabase(m_dir->path() + QStringLiteral("/data")));
    m_dialogs = FakeDialogs::install();
    m_log = std::make_unique<plog::Capture>();
    m_opener.clear();
    m_quits = 0;
}

void SetupFlowTest::cleanup()
{
    QVERIFY(allowExternalDrives(false));
    Pelto::ControllerDialogs::setCurrent(nullptr);
    PNDAO::destroy();
    // Neither password reaches the log.
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(kPassword), qPrintable(line));
}

std::unique_ptr<PeltoSetup> SetupFlowTest::makeWizard(const QString &computer)
{
    auto wizard = std::make_unique<PeltoSetup>();
    wizard->setComputerNameSource([computer] { return computer; });
    wizard->show();
    if (!QTest::qWaitForWindowExposed(wizard.get()))
        qWarning("the wizard was not shown");
    wizard->activateWindow();
    return wizard;
}

bool SetupFlowTest::createAccount(const QString &user, const QStringList &devices, int maxDevices)
{
    if (!m_service->createAccount(user, kPassword, QJsonObject{{"max_devices", maxDevices}}))
        return false;
    for (const QString &device : devices) {
        if (m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/devices").arg(user),
                                 {{"name", device}, {"type", "WORKSTATION"}})
            != 201)
            return false;
    }
    return true;
}

bool SetupFlowTest::logInAs(PeltoSetup *wizard, const QString &user)
{
    typeAndLeave(wizard, QStringLiteral("loginUsernameValue"), user);
    typeAndLeave(wizard, QStringLiteral("loginPasswordValue"), kPassword);
    click(next(wizard));
    return QTest::qWaitFor([wizard] { return wizard->step() == PeltoSetup::DeviceStep; }, kWaitMs);
}

// Would catch a failed log-in that leaves the page without its reason or without a way to
// try again, or a retry that sends nothing.
void SetupFlowTest::failedLoginShowsWhyAndReturnTriesAgain()
{
    const auto wizard = makeWizard();
    typeAndLeave(wizard.get(), QStringLiteral("loginUsernameValue"), QStringLiteral("anna"));
    typeAndLeave(wizard.get(), QStringLiteral("loginPasswordValue"), QStringLiteral("not-the-password"));
    auto *error = child<QLabel>(wizard.get(), QStringLiteral("loginErrorLabel"));
    click(next(wizard.get()));
    // Busy meanwhile: neither button can start anything else.
    QVERIFY(!next(wizard.get())->isEnabled());
    QVERIFY(!back(wizard.get())->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), kWaitMs);
    QCOMPARE(error->text(), QStringLiteral("Wrong username or password."));
    QCOMPARE(wizard->step(), int(PeltoSetup::LoginStep));
    QCOMPARE(next(wizard.get())->text(), QStringLiteral("Login"));
    QVERIFY(next(wizard.get())->isEnabled());
    QVERIFY(m_log->contains(QStringLiteral("Login fail : Wrong username or password.")));
    const QString userPath = QStringLiteral("/pfs/anna");
    QCOMPARE(m_service->requestsTo(userPath).size(), 1);
    QVERIFY(saveScreenshot(wizard.get(), QStringLiteral("login-failed")));

    // Return in the password field is Next; the right password gets on.
    auto *password = child<QLineEdit>(wizard.get(), QStringLiteral("loginPasswordValue"));
    password->setFocus();
    password->selectAll();
    QTest::keyClicks(password, kPassword);
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(wizard->step(), int(PeltoSetup::DeviceStep), kWaitMs);
    QCOMPARE(m_service->requestsTo(userPath).size(), 2);
    QVERIFY(m_log->contains(QStringLiteral("Login success. 0 Device(s) -1 Max")));
}

void SetupFlowTest::computerChoiceAfterTheLogin_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<int>("maxDevices");
    QTest::addColumn<QString>("computer"); // this computer's name
    QTest::addColumn<QStringList>("links"); // the link buttons offered
    QTest::addColumn<QString>("checked"); // the text of the checked choice; empty for none
    QTest::addColumn<bool>("canCreate");
    QTest::addColumn<QString>("name"); // in the name field
    QTest::addColumn<bool>("nextOn");

    const QString create = QStringLiteral("Create a new computer");
    QTest::newRow("no computers") << QStringList{} << -1 << "Build host" << QStringList{} << create << false
                                  << "Build host" << true;
    QTest::newRow("no computers, this name refused") << QStringList{} << -1 << "pc" << QStringList{} << create << false
                                                     << "" << false;
    // "office-PC1" ends with this computer's name but is another computer.
    QTest::newRow("this computer beside a namesake") << QStringList{"PC1", "office-PC1"} << -1 << "PC1"
                                                     << QStringList{"Link with PC1", "Link with office-PC1"}
                                                     << "Link with PC1" << true << "" << true;
    QTest::newRow("a new computer") << QStringList{"Office desktop"} << -1 << "Build host"
                                    << QStringList{"Link with Office desktop"} << create << true << "Build host" << true;
    QTest::newRow("limit reached, this computer listed")
        << QStringList{"Office desktop"} << 1 << "Office desktop" << QStringList{"Link with Office desktop"}
        << "Link with Office desktop" << false << "" << true;
    // The account takes no new computer: nothing to create, the user chooses one to link.
    QTest::newRow("limit reached, another computer") << QStringList{"Office desktop"} << 1 << "Build host"
                                                     << QStringList{"Link with Office desktop"} << "" << false << ""
                                                     << false;
}

// Would catch this computer taken for another whose name ends like it, a new computer
// offered to an account that may have no more, or Next left on with nothing to do.
void SetupFlowTest::computerChoiceAfterTheLogin()
{
    QFETCH(QStringList, devices);
    QFETCH(int, maxDevices);
    QFETCH(QString, computer);
    QFETCH(QStringList, links);
    QFETCH(QString, checked);
    QFETCH(bool, canCreate);
    QFETCH(QString, name);
    QFETCH(bool, nextOn);
    const QString user = QStringLiteral("devices%1").arg(++m_accounts);
    QVERIFY(createAccount(user, devices, maxDevices));
    const auto wizard = makeWizard(computer);
    QSignalSpy upgrade(wizard.get(), &PeltoSetup::UpgradeAccountClicked);
    QVERIFY(logInAs(wizard.get(), user));

    auto *list = child<QWidget>(wizard.get(), QStringLiteral("scrollAreaWidgetContents"));
    auto *create = child<QRadioButton>(wizard.get(), QStringLiteral("DeviceCreateComputerRadioButton"));
    QCOMPARE(radioTexts(list), links);
    QStringList checkedTexts;
    for (QRadioButton *button : wizard->findChildren<QRadioButton *>()) {
        if (button->isChecked() && button->objectName() != QLatin1String("radioAlreadyHaveAccount")
            && button->objectName() != QLatin1String("radioDontHaveAccount"))
            checkedTexts << button->text();
    }
    QCOMPARE(checkedTexts, checked.isEmpty() ? QStringList() : QStringList{checked});
    QCOMPARE(create->isEnabled(), canCreate);
    QCOMPARE(field(wizard.get(), QStringLiteral("DeviceComputerNameValue")), name);
    QCOMPARE(next(wizard.get())->isEnabled(), nextOn);
    QCOMPARE(next(wizard.get())->text(), QStringLiteral("Next"));
    QVERIFY(back(wizard.get())->isHidden());
    auto *hint = child<QLabel>(wizard.get(), QStringLiteral("UpgradeAccountLabel"));
    QCOMPARE(hint->isVisible(), maxDevices == 1);
    QVERIFY(saveScreenshot(wizard.get(), QStringLiteral("device-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
    if (maxDevices != 1)
        return;
    auto *nameField = child<QLineEdit>(wizard.get(), QStringLiteral("DeviceComputerNameValue"));
    QVERIFY(!nameField->isEnabled());
    // The hint's two lines fit above the name field on the page's fixed height.
    QVERIFY2(hint->geometry().bottom() < nameField->geometry().top(),
             qPrintable(QStringLiteral("hint %1-%2, field from %3")
                            .arg(hint->geometry().top()).arg(hint->geometry().bottom()).arg(nameField->geometry().top())));
    // At the limit: linking is the way on, and the hint leads to the upgrade.
    for (QRadioButton *button : list->findChildren<QRadioButton *>(QString(), Qt::FindDirectChildrenOnly))
        click(button);
    QVERIFY(next(wizard.get())->isEnabled());
    QTest::mouseClick(hint, Qt::LeftButton);
    QCOMPARE(upgrade.size(), 1);
}

// Would catch a new account offered computers to link with (it has none), or a device page
// that lets the user undo the choice to create one.
void SetupFlowTest::newAccountCanOnlyCreateAComputer()
{
    const auto wizard = makeWizard();
    click(back(wizard.get()));
    click(child<QRadioButton>(wizard.get(), QStringLiteral("radioDontHaveAccount")));
    click(next(wizard.get()));
    QCOMPARE(wizard->step(), int(PeltoSetup::CreateAccountStep));
    typeAndLeave(wizard.get(), QStringLiteral("createUsername"), QStringLiteral("newcomer"));
    typeAndLeave(wizard.get(), QStringLiteral("createEmail"), QStringLiteral("newcomer@example.info"));
    typeAndLeave(wizard.get(), QStringLiteral("createPassword"), kPassword);
    typeAndLeave(wizard.get(), QStringLiteral("createPasswordRepeat"), kPassword);
    // "I accept the" beside the box ticks it.
    auto *terms = child<QCheckBox>(wizard.get(), QStringLiteral("createAccountLicenseCheckbox"));
    QTest::mouseClick(child<QLabel>(wizard.get(), QStringLiteral("AcceptTermsCheckboxLabel")), Qt::LeftButton);
    QVERIFY(terms->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requestsTo(QStringLiteral("/rest/customer/validate")).size(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(wizard->validateCreateInput(false), kWaitMs);
    click(next(wizard.get()));
    QVERIFY(!next(wizard.get())->isEnabled());
    QVERIFY(child<QLineEdit>(wizard.get(), QStringLiteral("createUsername"))->isReadOnly());
    QTRY_COMPARE_WITH_TIMEOUT(wizard->step(), int(PeltoSetup::DeviceStep), kWaitMs);

    auto *create = child<QRadioButton>(wizard.get(), QStringLiteral("DeviceCreateComputerRadioButton"));
    QVERIFY(create->isChecked());
    QVERIFY(!create->isEnabled());
    QVERIFY(radioTexts(child<QWidget>(wizard.get(), QStringLiteral("scrollAreaWidgetContents"))).isEmpty());
    QCOMPARE(field(wizard.get(), QStringLiteral("DeviceComputerNameValue")), QStringLiteral("Build host"));
    QVERIFY(next(wizard.get())->isEnabled());
    QVERIFY(m_service->account(QStringLiteral("newcomer")).contains(QStringLiteral("email")));
    QVERIFY(saveScreenshot(wizard.get(), QStringLiteral("device-after-new-account")));

    // The computer is registered, and the sync folder's page follows.
    click(next(wizard.get()));
    QTRY_COMPARE_WITH_TIMEOUT(wizard->step(), int(PeltoSetup::SyncFolderStep), kWaitMs);
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/newcomer/Build host")).size(), 1);
}

// Would catch a sync step that moves on before the sync controller has the folder, or one
// that stays dead when the controller does not answer.
void SetupFlowTest::syncStepWaitsForTheController()
{
    PNSettings::instance()->setUname(QStringLiteral("anna"));
    const QString location = m_dir->path() + QStringLiteral("/Personal Sync");
    PNSettings::instance()->setSyncFolderLocation(location);
    const auto wizard = makeWizard();
    QObject deaf; // takes no set-up request
    wizard->setSyncController(&deaf);
    wizard->showPage(PeltoSetup::SyncFolderStep);
    wizard->preparePage();
    click(next(wizard.get()));
    QVERIFY(!next(wizard.get())->isEnabled());
    QVERIFY(!back(wizard.get())->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(next(wizard.get())->isEnabled(), kWaitMs);
    QCOMPARE(wizard->step(), int(PeltoSetup::SyncFolderStep));
    QVERIFY(m_log->contains(QStringLiteral("Could not setup sync Errorr?!?!")));

    ConfirmingController controller;
    wizard->setSyncController(&controller);
    click(next(wizard.get()));
    QTRY_COMPARE_WITH_TIMEOUT(wizard->step(), int(PeltoSetup::BackupFoldersStep), kWaitMs);
    QCOMPARE(controller.requests, QStringList{location + QStringLiteral(" /anna/Pelto/Sync")});
    QCOMPARE(PNSettings::instance()->syncFolderLocation(), location);
}

// Would catch a refused folder that leaves the page dead, or a result that moves on although
// the service has not taken the folder.
void SetupFlowTest::foldersRefusedByTheServiceGiveNextBack()
{
    const QString device = QStringLiteral("Build host");
    QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/accounts/anna/devices"),
                                  {{"name", device}, {"type", "WORKSTATION"}}),
             201);
    QVERIFY(backupservice::signIn(*m_service, QStringLiteral("anna"), kPassword, device));
    PNSettings::instance()->setIncludeHidden(true);
    QVERIFY(backupservice::freshDatabase(m_dir->path() + QStringLiteral("/data")));
    const QString documents = QDir::homePath() + QStringLiteral("/Documents");
    QVERIFY(QDir().mkpath(documents));
    const auto wizard = makeWizard();
    wizard->showPage(PeltoSetup::BackupFoldersStep);
    wizard->preparePage();
    QCheckBox *box = nullptr;
    for (QCheckBox *candidate : child<QWidget>(wizard.get(), QStringLiteral("choseBackupFolderWidget"))->findChildren<QCheckBox *>()) {
        if (candidate->text() == QLatin1String("My Documents"))
            box = candidate;
    }
    QVERIFY(box);
    click(box);
    const int fault = m_service->failWithStatus(QStringLiteral("/pfs/anna/Build host/Documents"), 500, 1, QStringLiteral("POST"));
    QVERIFY(fault >= 0);
    click(next(wizard.get()));
    QVERIFY(!next(wizard.get())->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(next(wizard.get())->isEnabled(), kWaitMs);
    QCOMPARE(wizard->step(), int(PeltoSetup::BackupFoldersStep));
    QVERIFY(m_log->contains(QStringLiteral("Could not add folder to backupset ") + documents));
    QCOMPARE(sqliteCli(PNDAO::databaseFilePath(), QStringLiteral("select count(*) from pnt_mpl")), QStringLiteral("0"));

    // Once the service takes it, the row is there and the end follows.
    click(next(wizard.get()));
    QTRY_COMPARE_WITH_TIMEOUT(wizard->step(), int(PeltoSetup::FinalStep), kWaitMs);
    // Without the tour the end comes straight after the folders, and Next ends the wizard.
    QVERIFY(next(wizard.get())->isEnabled());
    QCOMPARE(sqliteCli(PNDAO::databaseFilePath(), QStringLiteral("select pnc_name || '|' || pnc_path from pnt_mpl")),
             QStringLiteral("Documents|") + documents);
}

void SetupFlowTest::chooserKeepsOrExtendsTheLocation_data()
{
    QTest::addColumn<QStringList>("answers"); // "@" is the test's folder; "=" the stored location
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("refusals");
    QTest::newRow("cancelled") << QStringList{} << "=" << 0;
    QTest::newRow("the stored location") << QStringList{"="} << "=" << 0;
    QTest::newRow("another folder") << QStringList{"@/Elsewhere"} << "@/Elsewhere/" + product() << 0;
    QTest::newRow("the root") << QStringList{"/"} << "/" + product() << 0;
    // The folder made inside it would hold a backup folder: refused, and the chooser comes
    // again.
    QTest::newRow("around a backup folder, then another") << QStringList{"@/Shared", "@/Elsewhere"}
                                                          << "@/Elsewhere/" + product() << 1;
    QTest::newRow("around a backup folder, then cancelled") << QStringList{"@/Shared"} << "=" << 1;
    // Inside a backup folder is no conflict.
    QTest::newRow("inside a backup folder") << QStringList{"@/Shared/" + product() + "/Docs"}
                                            << "@/Shared/" + product() + "/Docs/" + product() << 0;
}

// Would catch a chosen folder used as the sync folder itself (its files would all be
// synchronised), the stored location moved into a folder of its own, or a refused folder
// that the chooser does not come back for.
void SetupFlowTest::chooserKeepsOrExtendsTheLocation()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, shown);
    QFETCH(int, refusals);
    const QString stored = m_dir->path() + QStringLiteral("/Personal Sync");
    PNSettings::instance()->setSyncFolderLocation(stored);
    PNMPL backup(QStringLiteral("Docs"), m_dir->path() + QStringLiteral("/Shared/") + product() + QStringLiteral("/Docs"),
                 QStringLiteral("pc"));
    QVERIFY(PNDAO::insertMountpoint(backup));
    const auto expand = [&](QString text) {
        return text == QLatin1String("=") ? stored : text.replace(QLatin1Char('@'), m_dir->path());
    };
    for (const QString &answer : answers)
        m_dialogs->folderAnswers << expand(answer);
    const auto wizard = makeWizard();
    wizard->showPage(PeltoSetup::SyncFolderStep);
    wizard->preparePage();
    click(child<QPushButton>(wizard.get(), QStringLiteral("advancedSetupSyncLocationChoseButton")));
    QTRY_COMPARE(m_dialogs->folderRequests.size(), qMax(1, answers.size() + (refusals && answers.size() == 1 ? 1 : 0)));
    QTest::qWait(20);
    QCOMPARE(field(wizard.get(), QStringLiteral("advancedSetupSyncLocationValue")), QDir::toNativeSeparators(expand(shown)));
    const Pelto::FolderRequest request = m_dialogs->folderRequests.first();
    QCOMPARE(request.title, QStringLiteral("Chose folder to use for synching to %1").arg(product()));
    QCOMPARE(request.startFolder, QDir::homePath());
    QCOMPARE(request.parent.data(), wizard.get());
    QCOMPARE(m_dialogs->requests.size(), refusals);
    if (refusals) {
        const Pelto::MessageBoxRequest box = m_dialogs->requests.first();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, wl_tovena::instance()->productTitle());
        QCOMPARE(box.text, QStringLiteral("The synchronization folder location is invalid"));
        QCOMPARE(box.informativeText, QStringLiteral("It has to be on an internal drive"));
        QCOMPARE(box.buttons, QStringList{"Chose new folder"});
        QVERIFY(m_log->contains(QStringLiteral("Location is in conflict with a mountpoint")));
    }
    // Nothing here is off the fixed disks: Next stays on.
    QVERIFY(next(wizard.get())->isEnabled());
}

// Would catch a folder kept although the system does not report its changes, or a chooser
// that does not come back; cancelling it puts the stored location back, Next still off.
void SetupFlowTest::failedVolumeTestAsksForAnotherFolder()
{
    Platform::FakeSystemSource system;
    const QString net = m_dir->path() + QStringLiteral("/net");
    system.mountInfoText = (mountLine(1, QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("tmpfs"))
                            + mountLine(2, net, QStringLiteral("nfs4"), QStringLiteral("srv:/export")))
                               .toUtf8();
    Platform::FakeSystemSource::Installer installed(&system);
    QVERIFY(allowExternalDrives(true));
    const QString stored = m_dir->path() + QStringLiteral("/Personal Sync");
    PNSettings::instance()->setSyncFolderLocation(stored);
    // A file where the folder would be made: the test cannot write its entry.
    QVERIFY(QDir().mkpath(net));
    QFile blocker(net + QStringLiteral("/blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_dialogs->folderAnswers << net + QStringLiteral("/blocked");

    const auto wizard = makeWizard();
    wizard->showPage(PeltoSetup::SyncFolderStep);
    wizard->preparePage();
    QVERIFY(next(wizard.get())->isEnabled());
    click(child<QPushButton>(wizard.get(), QStringLiteral("advancedSetupSyncLocationChoseButton")));
    QVERIFY(!next(wizard.get())->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->requests.size(), 1, kWaitMs);
    const Pelto::MessageBoxRequest box = m_dialogs->requests.first();
    QCOMPARE(box.text, QStringLiteral("The synchronization folder location is invalid"));
    QVERIFY2(box.informativeText.startsWith(
                 QStringLiteral("%1 encountered the following error when checking the filesystem\n\n").arg(product())),
             qPrintable(box.informativeText));
    QCOMPARE(box.buttons, QStringList{"Chose new folder"});
    QVERIFY(m_log->contains(QStringLiteral("Task failed")));
    QTRY_COMPARE(m_dialogs->folderRequests.size(), 2);
    QTRY_COMPARE(field(wizard.get(), QStringLiteral("advancedSetupSyncLocationValue")), QDir::toNativeSeparators(stored));
    QVERIFY(!next(wizard.get())->isEnabled());
}

void SetupFlowTest::finishingStoresTheSetupInOrder_data()
{
    QTest::addColumn<bool>("openFolder");
    QTest::newRow("folder opened") << true;
    QTest::newRow("folder not opened") << false;
}

// Would catch a set-up marked finished before the program is made to start with the
// session, the sync set-up announced before the set-up itself (the controller then starts
// sync for an installation it takes as new), a folder URL with one slash too many, or the
// wizard's result emitted twice.
void SetupFlowTest::finishingStoresTheSetupInOrder()
{
    QFETCH(bool, openFolder);
    const QString location = m_dir->path() + QStringLiteral("/Personal Sync");
    PNSettings *settings = PNSettings::instance();
    settings->setSyncFolderLocation(location);
    settings->setupIncomplete();
    settings->setSyncSetupCompleted(false);
    const Platform::Autostart autostart(wl_tovena::instance()->shortProductName());
    QVERIFY(autostart.remove());
    QVERIFY(!autostart.exists());
    QStringList order;
    connect(settings, &PNSettings::setupComplete, this, [&] {
        order << QStringLiteral("setup/completed, autostart %1, sync set up %2")
                     .arg(autostart.exists())
                     .arg(settings->isSyncSetupCompleted());
    });
    // Announced under the store's lock: the receiver reads nothing.
    connect(settings, &PNSettings::syncSetupCompleted, this, [&] { order << QStringLiteral("sync/setup/completed"); });

    const auto wizard = makeWizard();
    QSignalSpy completed(wizard.get(), &PeltoSetup::completedSetup);
    wizard->showPage(PeltoSetup::FinalStep);
    wizard->preparePage();
    if (!openFolder)
        click(child<QCheckBox>(wizard.get(), QStringLiteral("FinalPageOpenSyncFolderCheckbox")));
    QVERIFY(next(wizard.get())->isEnabled());
    click(next(wizard.get()));
    QVERIFY(!next(wizard.get())->isEnabled());
    click(next(wizard.get()));
    QCOMPARE(order, (QStringList{"setup/completed, autostart 1, sync set up 0", "sync/setup/completed"}));
    QVERIFY(settings->isSyncSetupCompleted());
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().first().toInt(), 1);
    QTRY_COMPARE(m_opener.urls(), openFolder ? QList<QUrl>{QUrl::fromLocalFile(location)} : QList<QUrl>{});
    disconnect(settings, nullptr, this, nullptr);
    QCOMPARE(m_quits, 0);
}

void SetupFlowTest::escapeAndClosingEndTheProgram_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("escape") << "escape";
    QTest::newRow("window closed") << "close";
}

// Would catch a wizard closed while the program runs on without a window to set it up.
void SetupFlowTest::escapeAndClosingEndTheProgram()
{
    QFETCH(QString, how);
    const auto wizard = makeWizard();
    if (how == QLatin1String("escape")) {
        QTest::keyClick(wizard.get(), Qt::Key_Escape);
        QVERIFY(m_log->contains(QStringLiteral("User wants to close wizard. bye bye")));
    } else {
        wizard->close();
    }
    QCOMPARE(m_quits, 1);
    QVERIFY(m_log->contains(QStringLiteral("Quit wizard")));
    QVERIFY(wizard->isHidden());
}

QTEST_MAIN(SetupFlowTest)
#include "setupflow.moc"
