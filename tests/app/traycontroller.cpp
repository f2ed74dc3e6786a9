// The tray of a started controller, from the outside: the controller's init and start-up run
// in process against the local service over TLS. A password changed on the service meets
// the website entry of the real menu: its token request is refused, the credential recovery
// runs the real re-login dialog (typed into by object names), stores the new password
// enciphered and the page opens signed in with a token the service takes. A paused start
// shows its pop-up. The engine components can be made once per process, so each case runs
// in a child process of its own (see main).
#include "childcases.h"
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "logindialog.h"
#include "loginprompt.h"
#include "pnsystemtray.h"
#include "clientupdater.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "reuploadtask.h"
#include "startuptasks.h"
#include "traytitlelabel.h"
#include "wl_tovena.h"

#include "desktop/fakeurlopener.h"
#include "launcher/fakelauncher.h"
#include "localservice.h"
#include "plog.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("tray-relogin@example.com");
const QString kOldPassword = QStringLiteral("old-secret-pass");
const QString kNewPassword = QStringLiteral("new-secret-pass");
constexpr int kWaitMs = 30000;

QAction *trayEntry(const char *name)
{
    return trayInstance()->findChild<QAction *>(QLatin1String(name));
}

QStringList statusesOf(const QList<LocalService::Request> &requests)
{
    QStringList statuses;
    for (const LocalService::Request &request : requests)
        statuses << QString::number(request.status);
    return statuses;
}

}

class TrayControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void changedPasswordMeetsTheWebsiteEntry();
    void pausedStartShowsItsPopup();

private:
    void startController();
    QString tokenPath() const { return QStringLiteral("/rest/token/%1/createToken").arg(kUser); }

    LocalService m_service;
    Platform::FakeLauncher m_launcher;
    Platform::FakeUrlOpener m_opener;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    // Runs once the databases are open, before the first task starts.
    std::function<void()> m_beforeRun;
    int m_loginDialogs = 0;
    int m_resets = 0;
};

void TrayControllerTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kOldPassword));
    // The partner's links: the home page makes the website entry.
    QFile links(m_service.dataDir() + QStringLiteral("/links.json"));
    QVERIFY(links.open(QIODevice::WriteOnly));
    links.write(R"({"*": {"homePageLink": "https://home.example/"}})");
    links.close();
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<versions><pc><number>3.0.21.201</number></pc></versions>"));

    PNSettings *settings = PNSettings::instance();
    settings->setCredentials(kUser, kOldPassword);
    settings->setPort(m_service.apiPort());
    settings->setSID(QStringLiteral("device-0001"));
    settings->setDevName(QStringLiteral("testhost"));
    settings->setLanguage(QStringLiteral("en"));
    settings->setupCompleted();
    PFTP::setServerTaskBase(m_service.origin());
    Platform::setScriptLauncher(&m_launcher);
    Platform::Desktop::setUrlOpener(&m_opener);
}

void TrayControllerTest::cleanupTestCase()
{
    Platform::Desktop::setUrlOpener(nullptr);
    Platform::setScriptLauncher(nullptr);
}

void TrayControllerTest::startController()
{
    m_dialogs = std::make_shared<FakeDialogs>();
    m_controller = makeServiceController(
        m_dialogs, m_service, m_tokens,
        [this](PFTP::UpdateTask *update) {
            update->updater()->setVersionsUrl(QUrl(m_service.origin() + QStringLiteral("/download/versions.xml")));
        },
        [this] {
            if (m_beforeRun)
                m_beforeRun();
        });
    // The program's prompt, run without blocking the test: the user types the new password
    // into the real dialog and presses Login. An unlink would be counted, never run.
    m_controller->setPasswordPrompt(std::make_unique<PTray::LoginPrompt>(
        [this](LoginDialog &dialog) {
            ++m_loginDialogs;
            QTimer::singleShot(0, &dialog, [&dialog] {
                QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("password_text")), kNewPassword);
                QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("login_button")), Qt::LeftButton);
            });
            return dialog.exec();
        },
        [this] {
            ++m_resets;
            return false;
        }));
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    plog::setLevel(plog::Level::Trace);
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    QVERIFY(trayInstance());
}

// Would catch a refused token request that never reaches the credential recovery (the page
// never opens), a recovery that does not ask through the re-login dialog or stores the new
// password in the clear, a token request not sent again with the new password, and a page
// opened without the user, without the token or with one the service does not know.
void TrayControllerTest::changedPasswordMeetsTheWebsiteEntry()
{
    startController();
    if (QTest::currentTestFailed())
        return;
    // The start-up run's token is used up, and the store asks again at once (its spacing of
    // requests is for the program's own pace, not for this test's).
    PSync::PTokenStoreTiming timing;
    timing.spacingMs = 0;
    m_tokens = std::make_unique<PSync::PTokenStore>(Pelto::PHttpConfig::networkAccessManager(),
                                                    m_service.hostAndPort(), timing);

    // Changed on the service, from another computer.
    QVERIFY(m_service.updateAccount(kUser, QJsonObject{{"password", kNewPassword}}));
    QVERIFY(m_service.clearRequests());
    QAction *website = trayEntry("websiteAction");
    QVERIFY(website->isEnabled());
    QVERIFY(trayInstance()->contextMenu()->actions().contains(website));
    website->trigger();

    QTRY_COMPARE_WITH_TIMEOUT(m_opener.urls().size(), 1, kWaitMs);
    QCOMPARE(m_loginDialogs, 1);
    QCOMPARE(m_resets, 0);
    QVERIFY(m_dialogs->requests.isEmpty());
    // Refused with the old password, then sent again with the new one.
    QCOMPARE(statusesOf(m_service.requestsTo(tokenPath())), (QStringList{"401", "200"}));
    QCOMPARE(statusesOf(m_service.requestsTo(QStringLiteral("/pfs/") + kUser)), (QStringList{"401", "200"}));

    // Stored enciphered, and read back.
    QFile store(SettingsFixture::storeFilePath());
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray stored = store.readAll();
    QVERIFY(stored.contains(kUser.toUtf8()) || stored.contains(QUrl::toPercentEncoding(kUser)));
    QVERIFY(!stored.contains(kNewPassword.toUtf8()));
    QCOMPARE(SettingsFixture::restartedStore()->passwd(), kNewPassword);

    const QUrl opened = m_opener.urls().first();
    QCOMPARE(opened.scheme(), QStringLiteral("https"));
    QCOMPARE(opened.authority(), wl_tovena::instance()->homeHost());
    QCOMPARE(opened.path(), QStringLiteral("/home"));
    const QUrlQuery query(opened);
    QCOMPARE(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), kUser);
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    QVERIFY(!token.isEmpty());
    QCOMPARE(getTasksStatusWithToken(m_service, kUser, kNewPassword, token, kWaitMs), 200);
    QCOMPARE(getTasksStatusWithToken(m_service, kUser, kNewPassword, token + QStringLiteral("x"), kWaitMs), 403);
}

// Would catch the controller's "starting as paused" message dropped by the tray, or shown
// some other way than as its pop-up.
void TrayControllerTest::pausedStartShowsItsPopup()
{
    // Set up in full, sync folder included (else the sync upgrade wizard runs instead); the
    // sync database made at the start finds no sync state, so it is recorded after it.
    const QString syncFolder = QDir::homePath() + QStringLiteral("/Personal Sync");
    QVERIFY(QDir().mkpath(syncFolder));
    PNSettings::instance()->setSyncFolderLocation(syncFolder);
    PNSettings::instance()->setPaused(true);
    m_beforeRun = [] { PNSettings::instance()->setSyncSetupCompleted(true); };
    startController();
    if (QTest::currentTestFailed())
        return;
    PTray::TrayNotificationManager *popups = trayInstance()->notifications();
    QTRY_COMPARE_WITH_TIMEOUT(popups->visible().size(), 1, kWaitMs);
    const PTray::TrayNotificationWidget *popup = popups->visible().first();
    const QString product = wl_tovena::instance()->productName();
    QCOMPARE(popup->title(), QStringLiteral("%1 starting as paused").arg(product));
    QCOMPARE(popup->text(), QStringLiteral("Synchronization will not continue until you resume %1").arg(product));
    QVERIFY(popup->isVisible());
    QVERIFY(!popup->titleLabel()->isClickable());
    QVERIFY(m_dialogs->requests.isEmpty());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return runEachCaseInAChild<TrayControllerTest>(argc, argv, kWaitMs);
}

#include "traycontroller.moc"
