// The start-up run with the real start-up tasks against the local service, in process: a
// normal run, a locked account that holds the run until it is unlocked, and updates that
// cannot be installed. The engine components can be created once per process only, so
// each case runs in a process of its own (see main).
#include "childcases.h"
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "../../gui/tray/accountlockeddialog.h"
#include "../../gui/tray/pnsystemtray.h"
#include "../../upload/puploadmodel.h"
#include "../backup/db/dbfixture.h"
#include "applicationstate.h"
#include "clientupdater.h"
#include "notificationcenter.h"
#include "phttpconfig.h"
#include "pndao.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "reuploadtask.h"
#include "startuptasks.h"
#include "wl_tovena.h"

#include "fakeclock.h"
#include "launcher/fakelauncher.h"
#include "localservice.h"
#include "updatesigning.h"
#include "plog.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("startup@example.com");
const QString kPassword = QStringLiteral("secret-pass");
constexpr int kWaitMs = 30000;

QByteArray md5Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The controller's lines that make up the run, in the order they were written.
QStringList runLines(const QStringList &lines)
{
    static const QRegularExpression run(QStringLiteral("^Controller - (\\[Start |\\[OK\\] |\\[FAIL\\] |Completed Startup)"));
    QStringList out;
    for (const QString &line : lines) {
        if (run.match(line).hasMatch())
            out << line.mid(int(qstrlen("Controller - "))).trimmed();
    }
    return out;
}

QStringList pathsOf(const QList<LocalService::Request> &requests)
{
    QStringList paths;
    for (const LocalService::Request &request : requests)
        paths << QStringLiteral("%1 %2 (%3)").arg(request.method, request.path).arg(request.status);
    return paths;
}

}

class StartupServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void normalRunRunsEachTaskInTurn();
    void lockedAccountHoldsTheRunUntilUnlocked();
    void failedUpdateDoesNotStallTheRun_data();
    void failedUpdateDoesNotStallTheRun();
    void missingCredentialsOrTokenDoNotStallTheRun_data();
    void missingCredentialsOrTokenDoNotStallTheRun();
    void languageSettingSwitchesTheCatalogue();

private:
    void startController();
    QString downloadUrl(const QString &name) const { return m_service.origin() + QStringLiteral("/download/") + name; }
    bool publishManifest(const QByteArray &number, const QString &binaryAddress = {}, const QByteArray &binaryMd5 = {},
                         const QByteArray &scriptMd5 = {});
    QString userPath() const { return QStringLiteral("/pfs/") + kUser; }
    QString getTasksPath() const { return QStringLiteral("/opin/tasks/%1/getTasks").arg(kUser); }

    LocalService m_service;
    Platform::FakeLauncher m_launcher;
    FakeClock m_clock;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    std::unique_ptr<plog::Capture> m_log;
    // Runs once the databases are open, before the first task starts.
    std::function<void()> m_beforeRun;
    int m_updateTimeoutMs = Pelto::ClientUpdater::kTransferTimeoutMs;
};

void StartupServiceTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword));

    QVERIFY(setUpClientFor(m_service, kUser, kPassword));
    // An update script is never really started.
    Platform::setScriptLauncher(&m_launcher);
}

void StartupServiceTest::cleanupTestCase()
{
    Platform::setScriptLauncher(nullptr);
}

bool StartupServiceTest::publishManifest(const QByteArray &number, const QString &binaryAddress,
                                         const QByteArray &binaryMd5, const QByteArray &scriptMd5)
{
    QByteArray manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n  <pc>\n    <number>" + number
        + "</number>\n";
    if (!binaryAddress.isEmpty()) {
        manifest += "    <bin>" + binaryAddress.toUtf8() + "</bin>\n    <binmd5>" + binaryMd5 + "</binmd5>\n"
            + "    <script>" + downloadUrl(QStringLiteral("update.sh")).toUtf8() + "</script>\n    <scriptmd5>"
            + scriptMd5 + "</scriptmd5>\n";
    }
    manifest += "  </pc>\n</versions>\n";
    // Signed as the service's publisher signs it: only a signed update is installed.
    const QByteArray signature = signUpdateManifest(manifest);
    return !signature.isEmpty() && m_service.putDownloadFile(QStringLiteral("versions.xml.sig"), signature)
        && m_service.putDownloadFile(QStringLiteral("versions.xml"), manifest);
}

// init() and start() as the program runs them, with the real start-up list; only the
// addresses that the build fixes are turned to this service.
void StartupServiceTest::startController()
{
    m_dialogs = std::make_shared<FakeDialogs>();
    m_controller = makeServiceController(
        m_dialogs, m_service, m_tokens,
        [this](PFTP::UpdateTask *update) {
            update->updater()->setVersionsUrl(QUrl(downloadUrl(QStringLiteral("versions.xml"))));
            update->updater()->setTransferTimeout(m_updateTimeoutMs);
        },
        [this] {
            if (m_beforeRun)
                m_beforeRun();
        });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    plog::setLevel(plog::Level::Trace);
    m_log = std::make_unique<plog::Capture>();
    QVERIFY(m_service.clearRequests());
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
}

void StartupServiceTest::normalRunRunsEachTaskInTurn()
{
    QVERIFY(publishManifest("3.0.21.201"));
    // The service asks for the content of one backed-up file again.
    const QString folder = QDir::homePath() + QStringLiteral("/Documents");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray content(3000, 'r');
    QFile file(folder + QStringLiteral("/notes.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    const QString md5 = QString::fromLatin1(md5Of(content));
    QVERIFY(m_service.setClientTasks(kUser, {QStringLiteral("UPLOAD_CHECKSUMS")}));
    QVERIFY(m_service.setReuploadChecksums(kUser, {md5}));
    m_beforeRun = [&] {
        QVERIFY(PNDAO::insertFile(dbtest::fileRow(folder, QStringLiteral("notes.txt"), content.size(), 1,
                                                  {{"chksum", md5}})));
    };
    startController();
    if (QTest::currentTestFailed())
        return;
    // The re-uploaded file shows in the upload table while it is sent.
    QSignalSpy shown(uploadModelInstance(), &QAbstractItemModel::rowsInserted);
    QSignalSpy gone(uploadModelInstance(), &QAbstractItemModel::rowsRemoved);
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(gone.count(), 1);
    QVERIFY(uploadModelInstance()->rows().isEmpty());
    // The partner links of the account check reached the tray.
    QVERIFY(trayInstance()->links().isValid());

    // One task at a time: each one's outcome comes before the next one's start.
    QCOMPARE(runLines(m_log->lines()),
             (QStringList{"[Start 1/4] UpdateTask", "[OK] UpdateTask", "[Start 2/4] StartupCheck", "[OK] StartupCheck",
                          "[Start 3/4] LocalBackupMaintananceTask", "[OK] LocalBackupMaintananceTask",
                          "[Start 4/4] RemoteMaintananceTask", "[OK] RemoteMaintananceTask", "Completed Startup"}));
    QVERIFY(m_log->contains(QStringLiteral("[OK] Client is up to date : ")));

    // The requests of the run, in order.
    const QStringList expected{
        "GET /download/versions.xml (200)",
        "GET /pfs/PublicKey (200)",
        "GET /rest/info/" + wl_tovena::instance()->partnerCode() + "/links (200)",
        "GET " + userPath() + " (200)",
        "GET /rest/token/" + kUser + "/createToken (200)",
        "GET " + getTasksPath() + " (200)",
        "GET /opin/tasks/" + kUser + "/UPLOAD_CHECKSUMS/getInfo (200)",
        "POST /opin/reupload/" + kUser + "/" + md5 + " (200)",
        "POST /opin/tasks/" + kUser + "/UPLOAD_CHECKSUMS/storeTaskStats (200)",
    };
    const QStringList seen = pathsOf(m_service.requests());
    int next = 0;
    for (const QString &request : seen) {
        if (next < expected.size() && request == expected.at(next))
            ++next;
    }
    QVERIFY2(next == expected.size(),
             qPrintable(QStringLiteral("missing %1; seen:\n").arg(expected.value(next)) + seen.join('\n')));
    QVERIFY(!Pelto::ApplicationState::isAccountLocked());
    QVERIFY(!m_controller->accountLockedDialogInstance());
    QVERIFY(m_dialogs->requests.isEmpty());
}

void StartupServiceTest::lockedAccountHoldsTheRunUntilUnlocked()
{
    QVERIFY(publishManifest("3.0.21.201"));
    QVERIFY(m_service.lockAccount(kUser, true));
    startController();
    if (QTest::currentTestFailed())
        return;

    QTRY_VERIFY_WITH_TIMEOUT(m_controller->accountLockedDialogInstance(), kWaitMs);
    AccountLockedDialog *dialog = m_controller->accountLockedDialogInstance();
    // Its re-checks go by the test's clock and tick fast; no interval is waited for.
    dialog->setClock(&m_clock);
    dialog->setTickInterval(10);
    QVERIFY(Pelto::ApplicationState::isAccountLocked());

    // The dialog's first check finds the lock still there: the dialog shows, and the run
    // stays on the account check.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->attempts(), 1, kWaitMs);
    QTRY_VERIFY(dialog->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(runLines(m_log->lines()),
             (QStringList{"[Start 1/4] UpdateTask", "[OK] UpdateTask", "[Start 2/4] StartupCheck",
                          "[FAIL] Account locked : StartupCheck"}));
    QVERIFY(!m_log->contains(QStringLiteral("LocalBackupMaintananceTask")));
    QVERIFY(m_service.requestsTo(getTasksPath()).isEmpty());
    QVERIFY(!m_controller->isStartupCompleted());
    QCOMPARE(m_service.requestsTo(userPath()).size(), 2); // the account check's and the dialog's

    QVERIFY(m_service.lockAccount(kUser, false));
    m_clock.advance(qint64(dialog->intervalSeconds()) * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);

    // The account check runs again under its own number, completes, and the run goes on to
    // its end exactly once.
    QCOMPARE(runLines(m_log->lines()),
             (QStringList{"[Start 1/4] UpdateTask", "[OK] UpdateTask", "[Start 2/4] StartupCheck",
                          "[FAIL] Account locked : StartupCheck", "[Start 2/4] StartupCheck", "[OK] StartupCheck",
                          "[Start 3/4] LocalBackupMaintananceTask", "[OK] LocalBackupMaintananceTask",
                          "[Start 4/4] RemoteMaintananceTask", "[OK] RemoteMaintananceTask", "Completed Startup"}));
    QVERIFY(!m_log->contains(QStringLiteral("Double complete")));
    QVERIFY(!Pelto::ApplicationState::isAccountLocked());
    QTRY_VERIFY(!m_controller->accountLockedDialogInstance());
    QVERIFY(!m_controller->isQuitting());

    // Locked, the dialog's check, unlocked, the account check again; then the server tasks.
    QStringList users;
    for (const LocalService::Request &request : m_service.requestsTo(userPath()))
        users << QString::number(request.status);
    QCOMPARE(users, (QStringList{"423", "423", "200", "200"}));
    QCOMPARE(m_service.requestsTo(getTasksPath()).size(), 1);
}

void StartupServiceTest::failedUpdateDoesNotStallTheRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");  // what the updater logs
    QTest::addColumn<QString>("outcome"); // the update task's line in the run

    QTest::newRow("checksum differs") << "checksum" << "Update binary checksum" << "[FAIL] UpdateTask";
    QTest::newRow("file missing") << "missing" << "Update binary download failed" << "[FAIL] UpdateTask";
    QTest::newRow("download cut") << "cut" << "Update script download failed" << "[FAIL] UpdateTask";
    QTest::newRow("download stalls") << "stall" << "Update script download failed" << "[FAIL] UpdateTask";
    // No answer to the check counts as no newer version.
    QTest::newRow("manifest stalls") << "manifest stall" << "[OK] Client is up to date" << "[OK] UpdateTask";
}

void StartupServiceTest::failedUpdateDoesNotStallTheRun()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(QString, outcome);

    const QByteArray binary(40000, 'b');
    const QByteArray script = "#!/bin/sh\n: update\n" + QByteArray(4000, '#');
    QVERIFY(m_service.putDownloadFile(QStringLiteral("tovena-3.0.22.1.bin"), binary));
    QVERIFY(m_service.putDownloadFile(QStringLiteral("update.sh"), script));
    QString binaryAddress = downloadUrl(QStringLiteral("tovena-3.0.22.1.bin"));
    QByteArray binaryMd5 = md5Of(binary);
    if (fault == QLatin1String("checksum")) {
        binaryMd5 = md5Of("another build");
    } else if (fault == QLatin1String("missing")) {
        binaryAddress = downloadUrl(QStringLiteral("no-such-file.bin"));
    } else if (fault == QLatin1String("cut")) {
        QVERIFY(m_service.cutAfter(QStringLiteral("/download/update.sh"), 1000) >= 0);
    } else if (fault == QLatin1String("stall")) {
        // Far longer than the test runs: only the updater's own time-out ends it.
        QVERIFY(m_service.setFault({{"kind", "stall"}, {"path", "/download/update.sh"}, {"seconds", 3600},
                                    {"after_bytes", 1000}}) >= 0);
    } else if (fault == QLatin1String("manifest stall")) {
        QVERIFY(m_service.stall(QStringLiteral("/download/versions.xml"), 3600) >= 0);
    }
    QVERIFY(publishManifest("3.0.22.1", binaryAddress, binaryMd5, md5Of(script)));

    m_updateTimeoutMs = 2000;
    startController();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);

    QCOMPARE(runLines(m_log->lines()),
             (QStringList{"[Start 1/4] UpdateTask", outcome, "[Start 2/4] StartupCheck", "[OK] StartupCheck",
                          "[Start 3/4] LocalBackupMaintananceTask", "[OK] LocalBackupMaintananceTask",
                          "[Start 4/4] RemoteMaintananceTask", "[OK] RemoteMaintananceTask", "Completed Startup"}));
    QVERIFY2(m_log->contains(reason), qPrintable(m_log->lines().join('\n')));
    QVERIFY(m_launcher.starts().isEmpty());
    QVERIFY(!m_controller->isQuitting());
}

void StartupServiceTest::missingCredentialsOrTokenDoNotStallTheRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("accountCheck");
    QTest::newRow("password changed, its check answered with 500") << "recovery 500" << "[FAIL] StartupCheck";
    QTest::newRow("web host answers no token") << "token 500" << "[OK] StartupCheck";
}

// Would catch a start-up run that never reaches its end because a task waits for ever: for
// new credentials that a failing check cannot bring, or for a login token that cannot be had.
void StartupServiceTest::missingCredentialsOrTokenDoNotStallTheRun()
{
    QFETCH(QString, fault);
    QFETCH(QString, accountCheck);
    QVERIFY(publishManifest("3.0.21.201"));
    const int tokenTimeout = PFTP::GetTokenTask::defaultTimeout();
    PFTP::GetTokenTask::setDefaultTimeout(1000);
    if (fault == QLatin1String("recovery 500")) {
        // Changed on the service; the check of the recovery then finds the service failing.
        QVERIFY(m_service.updateAccount(kUser, QJsonObject{{"password", "changed elsewhere"}}));
        Account::NotificationCenter::instance()->setNewCredentialsDelay(3000);
    } else {
        QVERIFY(m_service.failWithStatus(QStringLiteral("/rest/token/*"), 500) >= 0);
    }
    startController();
    if (QTest::currentTestFailed())
        return;
    if (fault == QLatin1String("recovery 500")) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_service.requestsTo(userPath()).isEmpty(), kWaitMs);
        QCOMPARE(m_service.requestsTo(userPath()).first().status, 401);
        QVERIFY(m_service.failWithStatus(userPath(), 500) >= 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    PFTP::GetTokenTask::setDefaultTimeout(tokenTimeout);

    QCOMPARE(runLines(m_log->lines()),
             (QStringList{"[Start 1/4] UpdateTask", "[OK] UpdateTask", "[Start 2/4] StartupCheck", accountCheck,
                          "[Start 3/4] LocalBackupMaintananceTask", "[OK] LocalBackupMaintananceTask",
                          "[Start 4/4] RemoteMaintananceTask", "[FAIL] RemoteMaintananceTask", "Completed Startup"}));
    QVERIFY(!m_controller->isQuitting());
    QVERIFY(m_dialogs->requests.isEmpty());
    if (fault == QLatin1String("recovery 500")) {
        QVERIFY(m_log->contains(QStringLiteral("Failed to solve auth problem")));
        QVERIFY(Pelto::PHttpConfig::instance()->isRecoveryRetryPending());
    }
}

// Would catch a started program that does not follow the language setting: the settings
// window changes only the setting, the controller and the tray must follow it.
void StartupServiceTest::languageSettingSwitchesTheCatalogue()
{
    QVERIFY(publishManifest("3.0.21.201"));
    PNSettings::instance()->setLanguage(QStringLiteral("en"));
    startController();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    const auto faq = [] { return QCoreApplication::translate("PNSystemTray", "pnsystray.support.faq"); };
    QCOMPARE(faq(), QStringLiteral("FAQ"));

    QSignalSpy switched(m_controller.get(), &PNController::languageChanged);
    PNSettings::instance()->setLanguage(QStringLiteral("nb"));
    QCOMPARE(switched.count(), 1);
    QCOMPARE(faq(), QStringLiteral("Ofte stilte spørsmål"));
    // The tray's entries read anew in the new language.
    const auto quitEntry = [] { return trayInstance()->findChild<QAction *>(QStringLiteral("quitAction"))->text(); };
    QCOMPARE(quitEntry(), QStringLiteral("Avslutt"));

    PNSettings::instance()->setLanguage(QStringLiteral("en"));
    QCOMPARE(switched.count(), 2);
    QCOMPARE(faq(), QStringLiteral("FAQ"));
    QCOMPARE(quitEntry(), QStringLiteral("Quit"));
    QVERIFY(m_dialogs->requests.isEmpty());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return runEachCaseInAChild<StartupServiceTest>(argc, argv, kWaitMs);
}

#include "startupservice.moc"
