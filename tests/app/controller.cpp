#include "controller/components.h"
#include "controller/pncontroller.h"
#include "controller/pstyle.h"
#include "controllertestsupport.h"

#include "../../backup/scan/pbackupscheduler.h"
#include "../../gui/main/pngui.h"
#include "../../gui/tray/pnsystemtray.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "settingsfixture.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "pndao.h"
#include "plog.h"

#include <QApplication>
#include <QNetworkProxy>
#include <QThread>
#include <QtTest>

class ControllerTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<PNController> controller;
    int resets = 0;

    void freshController()
    {
        dialogs = std::make_shared<FakeDialogs>();
        controller = std::make_unique<PNController>();
        controller->setDialogs(dialogs);
        resets = 0;
        controller->setResetFunction([this] { ++resets; return true; });
        controller->setQuitFunction([] {});
    }

    void freshHome()
    {
        PNDAO::destroy();
        SettingsFixture::setUpEnvironment();
        SettingsFixture::freshStore();
        freshController();
    }

    Pelto::AccountInfo account(qint64 capacity, qint64 usage, bool full)
    {
        Pelto::AccountInfo info;
        info.setUserName(QStringLiteral("user@example.com"));
        info.setCapacity(capacity);
        info.setUsage(usage);
        info.setFull(full);
        return info;
    }

private slots:
    void initOnEmptyHome()
    {
        freshHome();
        const Pelto::InitError result = controller->init();
        QVERIFY2(!result.failed, qPrintable(result.message));
        QCOMPARE(PNSettings::instance()->appDirLocationHint(), AppDataRoaming);
        QCOMPARE(dataFolderPath(), roamingAppDataFolder());
        QVERIFY(QDir(roamingAppDataFolder() + QStringLiteral("/db")).exists());
        QVERIFY(QFile::exists(roamingAppDataFolder() + QStringLiteral("/db/main.db")));
        // No translation is built in: the English fallback is the program's own texts.
        QCOMPARE(controller->language(), QStringLiteral("en"));
        QCOMPARE(PNSettings::instance()->language(), QStringLiteral("en"));
        QVERIFY(Pelto::ApplicationState::instance());
        QVERIFY(QMetaType::type("Pelto::InitError*") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QList<QPair<Pn::UploadError,QString> >") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("Pn::Error") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("PNSettings*const") != QMetaType::UnknownType);
        QVERIFY(dialogs->requests.isEmpty());
    }

    void localInstallationKeepsLocalFolder()
    {
        freshHome();
        QDir().mkpath(localAppDataFolder());
        QDir().mkpath(roamingAppDataFolder());
        QVERIFY(!controller->isFirstRun());
        QVERIFY(controller->initDataFolder(false));
        QCOMPARE(PNSettings::instance()->appDirLocationHint(), AppDataLocal);
        QVERIFY(QDir(localAppDataFolder() + QStringLiteral("/db")).exists());
    }

    void logLevelFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("level");
        QTest::newRow("none") << QByteArray() << int(plog::Level::Info);
        QTest::newRow("warn and debug") << QByteArray("WARN\nDEBUG\n") << int(plog::Level::Debug);
        QTest::newRow("lower case") << QByteArray("debug") << int(plog::Level::Info);
        QTest::newRow("trace inside text") << QByteArray("level=TRACEFULL") << int(plog::Level::Trace);
        QTest::newRow("error") << QByteArray("ERROR") << int(plog::Level::Error);
    }

    void logLevelFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, level);
        freshHome();
        QVERIFY(controller->initDataFolder(true));
        if (!text.isEmpty()) {
            QDir().mkpath(dataFolderPath() + QStringLiteral("/log"));
            QFile file(dataFolderPath() + QStringLiteral("/log/loglevel"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        QVERIFY(controller->initLogging());
        QCOMPARE(int(plog::level()), level);
        QVERIFY(QFile::exists(dataFolderPath() + QStringLiteral("/log/") + wl_tovena::instance()->logFileName()));
    }

    void unknownLanguageFallsBackToEnglish()
    {
        freshHome();
        PNSettings::instance()->setLanguage(QStringLiteral("pl"));
        plog::setLevel(plog::Level::Trace);
        plog::Capture capture;
        QVERIFY(controller->loadTranslators(false));
        QVERIFY(capture.contains(QStringLiteral("Unable to load language files for key 'pl'")));
        QCOMPARE(controller->language(), QStringLiteral("en"));
        QCOMPARE(PNSettings::instance()->language(), QStringLiteral("en"));
    }

    void dataFolderFailureStopsStartUp()
    {
        freshHome();
        // A file where the data folder's parent must be.
        const QString org = QFileInfo(roamingAppDataFolder()).absolutePath();
        QDir().mkpath(QFileInfo(org).absolutePath());
        QFile blocker(org);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Pelto::InitError result = controller->init();
        QVERIFY(result.failed);
        QCOMPARE(result.message, QStringLiteral("Unable to initialize application data folder"));
    }

    void corruptDatabaseOffersReset_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("resets");
        QTest::newRow("reset") << 0 << 1;
        QTest::newRow("quit") << 1 << 0;
    }

    void corruptDatabaseOffersReset()
    {
        QFETCH(int, answer);
        QFETCH(int, resets);
        freshHome();
        QVERIFY(controller->initDataFolder(true));
        QFile db(dataFolderPath() + QStringLiteral("/db/main.db"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.write(QByteArray(8192, 'x'));
        db.close();
        dialogs->answers = {answer};
        const Pelto::InitError result = controller->init();
        QVERIFY(result.failed);
        QCOMPARE(result.message, QStringLiteral("Failed to initialize local databases"));
        QCOMPARE(dialogs->requests.size(), 1);
        const Pelto::MessageBoxRequest box = dialogs->requests.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, wl_tovena::instance()->productTitle());
        QCOMPARE(box.text, QStringLiteral("%1 is unable to start").arg(wl_tovena::instance()->productName()));
        QVERIFY(box.informativeText.contains(QStringLiteral("'Corrupt database'")));
        QCOMPARE(box.buttons, (QStringList{QStringLiteral("Reset"), QStringLiteral("Quit")}));
        QCOMPARE(this->resets, resets);
    }

    void accountRecords()
    {
        freshHome();
        QVERIFY(!controller->init().failed);
        initTrayComponent();
        // Before the start-up run has finished nothing reacts.
        controller->AccountInfoChanged(account(100, 100, false));
        QCoreApplication::processEvents();
        QVERIFY(dialogs->requests.isEmpty());

        controller->setStartupCompleted(true);
        dialogs->answers = {0, 0, 0};
        controller->AccountInfoChanged(account(2 * 1048576, 2 * 1048576, false));
        controller->AccountInfoChanged(account(2 * 1048576, 2 * 1048576, false));
        QTRY_COMPARE(dialogs->requests.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(dialogs->requests.size(), 1);
        const Pelto::MessageBoxRequest full = dialogs->requests.first();
        QCOMPARE(full.icon, QMessageBox::Warning);
        QVERIFY(full.informativeText.contains(QStringLiteral("You have used 2")));
        QVERIFY(full.informativeText.contains(QStringLiteral(" MB of 2")));
        QCOMPARE(trayInstance()->requests(), (QList<QUrl>{QUrl(wl_tovena::instance()->upgradeUrl())}));

        // Not full in between: the next full record shows the box again, with the quota text.
        controller->AccountInfoChanged(account(100, 10, false));
        controller->AccountInfoChanged(account(100, 10, true));
        QTRY_COMPARE(dialogs->requests.size(), 2);
        QVERIFY(dialogs->requests.last().informativeText.startsWith(QStringLiteral("Your account is over its quota.")));
    }

    void deletedDevice_data()
    {
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("resets");
        QTest::newRow("set-up not done") << false << 0 << 0 << 0;
        QTest::newRow("reset") << true << 0 << 1 << 1;
        QTest::newRow("close") << true << 1 << 1 << 0;
    }

    void deletedDevice()
    {
        QFETCH(bool, setupDone);
        QFETCH(int, answer);
        QFETCH(int, boxes);
        QFETCH(int, resets);
        freshHome();
        if (setupDone)
            PNSettings::instance()->setupCompleted();
        controller->setStartupCompleted(true);
        dialogs->answers = {answer};
        Pelto::AccountInfo info = account(100, 1, false);
        info.setDeviceName(QStringLiteral("this-computer"));
        controller->AccountInfoChanged(info);
        QCOMPARE(dialogs->requests.size(), boxes);
        QCOMPARE(this->resets, resets);
    }

    void clientIdentityErrorOnce()
    {
        freshHome();
        controller->csidError(QStringLiteral("bad"));
        controller->csidError(QStringLiteral("bad again"));
        QCOMPARE(dialogs->requests.size(), 1);
        QCOMPARE(dialogs->requests.first().informativeText, QStringLiteral("The client will now reset"));
        QCOMPARE(resets, 1);
    }

    void proxyModes()
    {
        freshHome();
        PNSettings *settings = PNSettings::instance();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

        settings->setUseProxy(2);
        settings->setProxyHost(QStringLiteral("proxy.example.com"));
        settings->setProxyPort(3128);
        settings->setUseProxyAuth(true);
        settings->setProxyUname(QStringLiteral("pu"));
        settings->setProxyPass(QStringLiteral("pp"));
        controller->setProxy();
        QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example.com"));
        QCOMPARE(proxy.port(), quint16(3128));
        QCOMPARE(proxy.user(), QStringLiteral("pu"));
        QCOMPARE(proxy.password(), QStringLiteral("pp"));

        // An invalid manual proxy keeps the one before.
        settings->setProxyHost(QStringLiteral("bad host name"));
        plog::Capture capture;
        controller->setProxy();
        QVERIFY(capture.contains(QStringLiteral("Invalid proxy: ")));
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.example.com"));

        // Another mode number changes nothing.
        settings->setUseProxy(3);
        controller->setProxy();
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.example.com"));

        // System: only a no-proxy entry means no proxy; otherwise the first real entry.
        settings->setUseProxy(0);
        QUrl asked;
        QList<QNetworkProxy> answer{QNetworkProxy(QNetworkProxy::NoProxy)};
        controller->setSystemProxyQuery([&](const QNetworkProxyQuery &query) {
            asked = query.url();
            return answer;
        });
        controller->setProxy();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        QCOMPARE(asked.scheme(), QStringLiteral("https"));
        answer = {QNetworkProxy(QNetworkProxy::NoProxy), QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("sys"), 8080)};
        controller->setProxy();
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("sys"));

        settings->setUseProxy(1);
        controller->setProxy();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    }

    void languageSwitch()
    {
        freshHome();
        QVERIFY(controller->loadTranslators(false));
        QSignalSpy changed(controller.get(), &PNController::languageChanged);
        PNSettings::instance()->setLanguage(QStringLiteral("de"));
        controller->settingsChanged(PNSettings::instance());
        QCOMPARE(changed.count(), 1);
        // No German translation is built in: English is installed and stored.
        QCOMPARE(controller->language(), QStringLiteral("en"));
        QCOMPARE(PNSettings::instance()->language(), QStringLiteral("en"));
        controller->settingsChanged(PNSettings::instance());
        QCOMPARE(changed.count(), 1);
    }

    void windows()
    {
        freshHome();
        plog::Capture capture;
        controller->remoteRaiseWindow(QStringLiteral("Show yourself!"));
        QVERIFY(capture.contains(QStringLiteral("Application not started yet. Gui cannot be shown yet")));
        QVERIFY(!controller->mainWindowInstance());

        controller->setStarted(true);
        controller->remoteRaiseWindow(QStringLiteral("Show yourself!"));
        QPointer<pnGui> first = controller->mainWindowInstance();
        QVERIFY(first);
        QCOMPARE(first->listingRequests(), 1);
        QCOMPARE(first->currentPage(), 0);
        controller->showPreferences();
        QCOMPARE(first->currentPage(), 3);
        QVERIFY(qobject_cast<pStyle *>(first->style()));
        QCOMPARE(first->style()->pixelMetric(QStyle::PM_TitleBarHeight), 50);

        first->close();
        QVERIFY(!controller->mainWindowInstance());
        QTRY_VERIFY(!first);
        controller->showMainGui();
        QVERIFY(controller->mainWindowInstance());
        QCOMPARE(controller->mainWindowInstance()->listingRequests(), 1);
        controller->closeMainGui();

        controller->aboutStart();
        auto *about = controller->aboutWindowInstance();
        controller->aboutStart();
        QCOMPARE(controller->aboutWindowInstance(), about);
    }

    void lockedAccountShowsDialog()
    {
        freshHome();
        QVERIFY(!controller->init().failed);
        Pelto::ApplicationState::setAccountLocked(true);
        controller->setStarted(true);
        controller->showMainGui();
        QVERIFY(!controller->mainWindowInstance());
        QVERIFY(controller->accountLockedDialogInstance());
        QVERIFY(controller->accountLockedDialogInstance()->isVisible());
        controller->accountLockedDialogInstance()->cancel();
        QTRY_VERIFY(!controller->accountLockedDialogInstance());
        QTRY_VERIFY(controller->isQuitting());
        Pelto::ApplicationState::setAccountLocked(false);
    }

    void relockBeforeTheCloseArrivesKeepsTheDialog()
    {
        freshHome();
        QVERIFY(!controller->init().failed);
        Pelto::ApplicationState::setAccountLocked(true);
        controller->showAccountLockedDialog(true);
        QPointer<AccountLockedDialog> dialog = controller->accountLockedDialogInstance();
        QVERIFY(dialog);

        // A check found the account unlocked; its close is still queued when a refusal
        // locks the account again.
        dialog->unlocked();
        QVERIFY(!Pelto::ApplicationState::isAccountLocked());
        Pelto::ApplicationState::setAccountLocked(true);
        controller->showAccountLockedDialog(false);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog);
        QCOMPARE(controller->accountLockedDialogInstance(), dialog.data());
        QVERIFY(!controller->isQuitting());

        // Unlocked for good, the next close releases it.
        dialog->unlocked();
        QTRY_VERIFY(!controller->accountLockedDialogInstance());
        QVERIFY(!controller->isQuitting());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The program's version, which the main function sets and the database records.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    ControllerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "controller.moc"
