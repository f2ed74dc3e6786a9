// The tray of a started program, from the outside: the controller's init and start-up run
// in process against the local service over TLS, on a desktop of its own whose tray host
// the test plays. The service's partner links become the support entries, the website
// entry opens the home page signed in with a token the service accepts, the tool tip and
// the host show the account's usage, and the language setting renames the entries.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "pnsystemtray.h"
#include "clientupdater.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "reuploadtask.h"
#include "startuptasks.h"
#include "wl_tovena.h"

#include "desktop/fakeurlopener.h"
#include "launcher/fakelauncher.h"
#include "localservice.h"
#include "plog.h"
#include "sniwatcher.h"

#include <QAction>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("tray@example.com");
const QString kPassword = QStringLiteral("secret-pass");
constexpr qint64 kGiB = 1073741824;
constexpr int kWaitMs = 30000;

QAction *trayEntry(const char *name)
{
    return trayInstance()->findChild<QAction *>(QLatin1String(name));
}

QString trayText(const char *key)
{
    return QCoreApplication::translate("PNSystemTray", key);
}

}

class TrayDesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void servicesLinksBecomeTheSupportEntries();
    void websiteOpensSignedInWithATokenTheServiceTakes();
    void toolTipAndTheDesktopShowTheUsage();
    void languageSettingRenamesTheEntries();

private:
    QString exportedMenu();

    LocalService m_service;
    Platform::FakeLauncher m_launcher;
    Platform::FakeUrlOpener m_opener;
    SniWatcher m_watcher;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
};

void TrayDesktopTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("no private session bus: run through tests/common/run-on-desktop.sh");
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword, QJsonObject{{"capacity", 100 * kGiB}, {"usage", 25 * kGiB}}));
    // The partner's links as the service hands them out: no social page.
    QFile links(m_service.dataDir() + QStringLiteral("/links.json"));
    QVERIFY(links.open(QIODevice::WriteOnly));
    links.write(R"({"*": {"faqLink": "https://help.example/faq", "forumLink": "https://help.example/forum",
                          "supportLink": "https://help.example/support", "homePageLink": "https://home.example/"}})");
    links.close();
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<versions><pc><number>3.0.21.201</number></pc></versions>"));

    PNSettings *settings = PNSettings::instance();
    settings->setCredentials(kUser, kPassword);
    settings->setPort(m_service.apiPort());
    settings->setSID(QStringLiteral("device-0001"));
    settings->setDevName(QStringLiteral("testhost"));
    settings->setLanguage(QStringLiteral("en"));
    settings->setupCompleted();
    PFTP::setServerTaskBase(m_service.origin());
    Platform::setScriptLauncher(&m_launcher);
    Platform::Desktop::setUrlOpener(&m_opener);
    // The desktop's tray host runs before the program starts.
    QVERIFY(m_watcher.start());

    m_dialogs = std::make_shared<FakeDialogs>();
    m_controller = makeServiceController(m_dialogs, m_service, m_tokens, [this](PFTP::UpdateTask *update) {
        update->updater()->setVersionsUrl(QUrl(m_service.origin() + QStringLiteral("/download/versions.xml")));
    });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    plog::setLevel(plog::Level::Trace);
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    QVERIFY(trayInstance());
}

void TrayDesktopTest::cleanupTestCase()
{
    Platform::Desktop::setUrlOpener(nullptr);
    Platform::setScriptLauncher(nullptr);
}

QString TrayDesktopTest::exportedMenu()
{
    const QString item = m_watcher.registrations().value(0);
    if (item.isEmpty())
        return QString();
    return dbusSend({QStringLiteral("--dest=") + item, QStringLiteral("/MenuBar"),
                     QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"), QStringLiteral("int32:-1"),
                     QStringLiteral("array:string:")});
}

// Would catch links the start-up run fetched but never handed to the tray, or entries of
// kinds the service did not send.
void TrayDesktopTest::servicesLinksBecomeTheSupportEntries()
{
    QMenu *support = nullptr;
    for (QAction *action : trayInstance()->contextMenu()->actions()) {
        if (action->menu() && action->menu()->objectName() == QLatin1String("supportMenu"))
            support = action->menu();
    }
    QVERIFY(support);
    QStringList entries;
    for (QAction *action : support->actions())
        entries << action->text();
    QCOMPARE(entries, (QStringList{"FAQ", "Forum", "Support website"}));
    QVERIFY(trayEntry("websiteAction")->isEnabled());
    trayEntry("forumAction")->trigger();
    QCOMPARE(m_opener.urls(), QList<QUrl>{QUrl(QStringLiteral("https://help.example/forum"))});
    m_opener.clear();
}

// Would catch a page opened without the user or the token, a token the service does not
// know (or one of another user), and a home page on another host than the profile's.
void TrayDesktopTest::websiteOpensSignedInWithATokenTheServiceTakes()
{
    trayEntry("websiteAction")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.urls().size(), 1, kWaitMs);
    const QUrl opened = m_opener.urls().first();
    m_opener.clear();
    QCOMPARE(opened.scheme(), QStringLiteral("https"));
    QCOMPARE(opened.authority(), wl_tovena::instance()->homeHost());
    QCOMPARE(opened.path(), QStringLiteral("/home"));
    const QUrlQuery query(opened);
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).value(0).first, QStringLiteral("username"));
    QCOMPARE(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), kUser);
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    QVERIFY(!token.isEmpty());
    QCOMPARE(getTasksStatusWithToken(m_service, kUser, kPassword, token, kWaitMs), 200);
    QCOMPARE(getTasksStatusWithToken(m_service, kUser, kPassword, token + QStringLiteral("x"), kWaitMs), 403);
}

// Would catch an account line that never reaches the tool tip, or a tray the desktop's
// host never hears of.
void TrayDesktopTest::toolTipAndTheDesktopShowTheUsage()
{
    const QString usage = trayText("pnsystray.connection.connected.limited.used_%1_%2").arg(QStringLiteral("100"), QStringLiteral("25"));
    QCOMPARE(usage, QStringLiteral("25 % of 100 GB used"));
    QCOMPARE(trayInstance()->accountText(), usage);
    QVERIFY2(trayInstance()->toolTip().startsWith(usage + QLatin1Char('\n')), qPrintable(trayInstance()->toolTip()));

    QTRY_VERIFY_WITH_TIMEOUT(!m_watcher.registrations().isEmpty(), kWaitMs);
    const QString reply = dbusSend({QStringLiteral("--dest=") + m_watcher.registrations().first(),
                                    QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    QStringLiteral("string:org.kde.StatusNotifierItem"), QStringLiteral("string:ToolTip")});
    QVERIFY2(reply.contains(usage), qPrintable(reply));
}

// Would catch a language switch that leaves the tray's entries, or the host's copy of the
// menu, in the old language.
void TrayDesktopTest::languageSettingRenamesTheEntries()
{
    QCOMPARE(trayEntry("quitAction")->text(), QStringLiteral("Quit"));
    PNSettings::instance()->setLanguage(QStringLiteral("nb"));
    QCOMPARE(trayEntry("quitAction")->text(), QStringLiteral("Avslutt"));
    QCOMPARE(trayEntry("settingsAction")->text(), QStringLiteral("Innstillinger..."));
    QTRY_VERIFY_WITH_TIMEOUT(exportedMenu().contains(QStringLiteral("\"Avslutt\"")), kWaitMs);

    PNSettings::instance()->setLanguage(QStringLiteral("en"));
    QCOMPARE(trayEntry("quitAction")->text(), QStringLiteral("Quit"));
    QTRY_VERIFY_WITH_TIMEOUT(exportedMenu().contains(QStringLiteral("\"Quit\"")), kWaitMs);
    QVERIFY(m_dialogs->requests.isEmpty());
}

QTEST_MAIN(TrayDesktopTest)
#include "traydesktop.moc"
