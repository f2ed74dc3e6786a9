// An installation set up before sync existed: a home where the first-run set-up is done and
// demo's credentials are stored, but the sync folder was never set up. The controller runs in
// process with the real start-up list and engines against the local service over TLS (on the
// build's API and notification ports): its start-up opens the sync upgrade wizard, which is
// driven by clicks, keeping the folder it proposes; the real sync controller sets the folder
// up and Finish stores it. Then the whole program runs on the same home in a process of its
// own and starts without the wizard.
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "program.h"
#include "psyncupgradewizard.h"
#include "servicecontroller.h"
#include "wizardkeys.h"

#include "../common/localservice.h"
#include "deployment.h"
#include "programfixture.h"

#include "pnsettings.h"
#include "wl_tovena.h"

#include "desktop/fakeurlopener.h"
#include "plog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

constexpr char kProgramArgument[] = "--program";
const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo-password");
constexpr int kWaitMs = 60000;

// The boxes of the program's own run: none is expected; any would be answered as closed.
class ClosedBoxes : public Pelto::ControllerDialogs
{
public:
    int ask(const Pelto::MessageBoxRequest &request) override
    {
        qWarning("box: %s", qPrintable(request.text));
        return -1;
    }
    QString chooseFolder(const Pelto::FolderRequest &) override { return QString(); }
};

int runProgramWithSeams(char *program)
{
    Pelto::ProgramSeams seams;
    seams.dialogs = std::make_shared<ClosedBoxes>();
    int argc = 1;
    char *argv[] = {program, nullptr};
    return Pelto::runProgram(argc, argv, std::move(seams));
}

PSyncUpgradeWizard *upgradeWizard()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *wizard = qobject_cast<PSyncUpgradeWizard *>(widget))
            return wizard;
    }
    return nullptr;
}

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

}

class SyncUpgradeIntegrationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startupShowsTheWizard();
    void proposedFolderIsSetUp();
    void finishStoresTheSetUp();
    void nextRunStartsWithoutTheWizard();

private:
    QPushButton *next() const { return child<QPushButton>(m_wizard, QStringLiteral("NextButton")); }

    LocalService m_service{{QStringLiteral("--api-port"), QString::number(Deployment::kApiPort),
                            QStringLiteral("--notify-port"), QString::number(Deployment::kNotifyPort),
                            QStringLiteral("--download-path"), QStringLiteral("/software/tovena")}};
    ProgramHome m_program;
    std::shared_ptr<FakeDialogs> m_dialogs = std::make_shared<FakeDialogs>();
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    std::unique_ptr<plog::Capture> m_log;
    Platform::FakeUrlOpener m_opener;
    QPointer<PSyncUpgradeWizard> m_wizard;
    QString m_location;
};

void SyncUpgradeIntegrationTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QCOMPARE(m_service.apiPort(), Deployment::kApiPort);
    QVERIFY(m_service.createAccount(kUser, kPassword));
    // This is the version the service offers: the update check finds nothing to do.
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n  <pc>\n"
                                      "    <number>3.0.21.201</number>\n  </pc>\n</versions>\n"));
    const auto setUp = ProgramHome::setUpClient(kUser, kPassword, m_service.apiPort());
    m_program.prepare(QStringLiteral("sync upgrade"), [&](PNSettings *settings) {
        setUp(settings);
        settings->setSyncSetupCompleted(false);
    });
    QVERIFY(PNSettings::instance()->isSetupCompleted());
    QVERIFY(!PNSettings::instance()->isSyncSetupCompleted());
    m_location = m_program.home + QLatin1Char('/') + wl_tovena::instance()->syncFolderName();
    QVERIFY(!QFileInfo::exists(m_location));
    PFTP::setServerTaskBase(m_service.origin());
    Platform::Desktop::setUrlOpener(&m_opener);

    m_controller = makeServiceController(m_dialogs, m_service, m_tokens, [this](PFTP::UpdateTask *update) {
        update->updater()->setVersionsUrl(QUrl(m_service.origin() + QStringLiteral("/download/versions.xml")));
    });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    plog::setLevel(plog::Level::Trace);
    m_log = std::make_unique<plog::Capture>();
    QVERIFY(m_service.clearRequests());
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
}

void SyncUpgradeIntegrationTest::cleanupTestCase()
{
    Platform::Desktop::setUrlOpener(nullptr);
}

// Would catch a start-up that never looks at the sync set-up, or one that logs the upgrade
// without a window to do it in.
void SyncUpgradeIntegrationTest::startupShowsTheWizard()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("Starting upgrade")));
    m_wizard = upgradeWizard();
    QVERIFY(m_wizard);
    QVERIFY(QTest::qWaitForWindowExposed(m_wizard));
    QCOMPARE(m_wizard->page(), int(PSyncUpgradeWizard::WelcomePage));
}

// Would catch a wizard whose set-up never reaches the program's sync controller, or one
// that controller does not confirm (the wizard would wait for its time-out).
void SyncUpgradeIntegrationTest::proposedFolderIsSetUp()
{
    QVERIFY(m_wizard);
    click(next());
    QCOMPARE(m_wizard->page(), int(PSyncUpgradeWizard::SetupPage));
    QCOMPARE(child<QLineEdit>(m_wizard, QStringLiteral("ChoseSyncLocationValue"))->text(),
             QDir::toNativeSeparators(m_location));
    click(next());
    QTRY_COMPARE_WITH_TIMEOUT(m_wizard->page(), int(PSyncUpgradeWizard::FinalPage), kWaitMs);
    QVERIFY(m_wizard->setupSucceeded());
    QVERIFY(QFileInfo(m_location).isDir());
    QCOMPARE(PNSettings::instance()->syncFolderLocation(), m_location);
    QVERIFY(m_log->contains(QStringLiteral("UpgradeWizard - Completed setup sync")));
    QVERIFY(!m_log->contains(QStringLiteral("Unable to setup sync")));
}

// Would catch a Finish that does not store the set-up (the wizard would come at every
// start) or a sync controller that does not start on it.
void SyncUpgradeIntegrationTest::finishStoresTheSetUp()
{
    QVERIFY(m_wizard);
    click(child<QCheckBox>(m_wizard, QStringLiteral("OpenSyncFolderOnFinishCheckbox")));
    click(next());
    QTRY_VERIFY(m_wizard.isNull());
    QVERIFY(PNSettings::instance()->isSyncSetupCompleted());
    QVERIFY(m_opener.urls().isEmpty());
    QVERIFY(!m_controller->isQuitting());
    // The sync controller starts on it: it lists the account's shared folders on the service
    // and subscribes to its notifications.
    const QString shares = QStringLiteral("/rest/webrest/%1/action/listFolderShares").arg(kUser);
    QTRY_VERIFY_WITH_TIMEOUT(!m_service.requestsTo(shares).isEmpty(), kWaitMs);
    QCOMPARE(m_service.requestsTo(shares).first().status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("PSyncManager - Connected!")), kWaitMs);
    QVERIFY(m_dialogs->requests.isEmpty());
}

// Would catch a setting that is only held in memory, so that the next start asks again.
void SyncUpgradeIntegrationTest::nextRunStartsWithoutTheWizard()
{
    m_controller->aboutToQuitApplication();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Completed shutdown")), kWaitMs);
    const int offset = m_program.logText().size();

    QProcess running;
    running.setProcessEnvironment(m_program.environment);
    running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    running.start(QCoreApplication::applicationFilePath(), {QLatin1String(kProgramArgument)});
    QVERIFY(running.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(m_program.logText().mid(offset).contains(QStringLiteral("Completed Startup")),
                              qPrintable(m_program.logText().mid(offset).right(3000)), kWaitMs);
    // The upgrade is decided on the GUI thread right after "Completed Startup", before the
    // folder scan it queues; the sync controller starts on the stored folder.
    QTRY_VERIFY_WITH_TIMEOUT(m_program.logText().mid(offset).contains(QStringLiteral("MPM - Backup folders")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_program.logText().mid(offset).contains(QStringLiteral("PSyncManager - Connected!")), kWaitMs);
    // The watcher reports its folder from its own thread, possibly after the connection.
    QTRY_VERIFY_WITH_TIMEOUT(m_program.logText().mid(offset).contains(QStringLiteral("PFSW - Watching ") + m_location),
                             kWaitMs);
    const QString log = m_program.logText().mid(offset);
    QVERIFY2(!log.contains(QStringLiteral("Starting upgrade")), qPrintable(log.right(3000)));
    running.terminate();
    QVERIFY(running.waitForFinished(30000));
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kProgramArgument) == 0)
        return runProgramWithSeams(argv[0]);
    QApplication app(argc, argv);
    SyncUpgradeIntegrationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "syncupgrade.moc"
