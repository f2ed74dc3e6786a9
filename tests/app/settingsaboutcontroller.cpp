// The Settings page and the About window of a started controller, from the outside: the
// controller's init and start-up run in process against the local service over TLS. The
// tray's About entry opens the About window, which finds the version published in the
// service's update folder and hands its script to the (fake) launcher; the Settings page that
// the tray's settings request opens writes the language, which the controller follows, and
// the rates and concurrency the engines read. The engine components can be made once per
// process, so each case runs in a child process of its own (see main).
#include "childcases.h"
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "pnaboutwindow.h"
#include "pngui.h"
#include "pnsystemtray.h"
#include "ui_pnaboutwindow.h"
#include "ui_pngui.h"

#include "clientupdater.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "wl_tovena.h"

#include "launcher/fakelauncher.h"
#include "localservice.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("settings-about@example.com");
const QString kPassword = QStringLiteral("settings-about-pass");
constexpr int kWaitMs = 30000;

}

class SettingsAboutControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void trayAboutOpensTheWindowWhichInstalls();
    void settingsPageWritesWhatTheControllerFollows();

private:
    void startController();
    bool publishUpdate();

    LocalService m_service;
    Platform::FakeLauncher m_launcher;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
};

void SettingsAboutControllerTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword));
    // The start-up run finds itself up to date.
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<versions><pc><number>3.0.21.201</number></pc></versions>"));
    QVERIFY(setUpClientFor(m_service, kUser, kPassword));
    PNSettings::instance()->setLanguage(QStringLiteral("en"));
    Platform::setScriptLauncher(&m_launcher);
}

void SettingsAboutControllerTest::cleanupTestCase()
{
    Platform::setScriptLauncher(nullptr);
}

void SettingsAboutControllerTest::startController()
{
    m_dialogs = std::make_shared<FakeDialogs>();
    m_controller = makeServiceController(m_dialogs, m_service, m_tokens, [this](PFTP::UpdateTask *update) {
        update->updater()->setVersionsUrl(QUrl(m_service.origin() + QStringLiteral("/download/versions.xml")));
    });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    QVERIFY(trayInstance());
}

// 3.0.22.1 in the update folder through the service's own publisher, signed with the build's
// development key.
bool SettingsAboutControllerTest::publishUpdate()
{
    const QString sources = testTempRoot() + QStringLiteral("/published");
    QDir().mkpath(sources);
    QFile binary(sources + QStringLiteral("/tovena-3.0.22.1.bin"));
    QFile script(sources + QStringLiteral("/update.sh"));
    if (!binary.open(QIODevice::WriteOnly) || binary.write(QByteArray(200000, 'b')) != 200000
        || !script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n: install\n") <= 0)
        return false;
    binary.close();
    script.close();
    QProcess publisher;
    publisher.start(QStringLiteral(PELTO_PYTHON),
                    {QStringLiteral(PELTO_LOCALSERVICE_SCRIPT), QStringLiteral("publish-update"),
                     QStringLiteral("--data"), m_service.dataDir(), QStringLiteral("--version"),
                     QStringLiteral("3.0.22.1"), QStringLiteral("--bin"), binary.fileName(), QStringLiteral("--script"),
                     script.fileName(), QStringLiteral("--base-url"), m_service.origin() + QStringLiteral("/download"),
                     QStringLiteral("--signing-key"), QStringLiteral(PELTO_UPDATE_SIGNING_KEY)});
    return publisher.waitForFinished(kWaitMs) && publisher.exitCode() == 0;
}

// Would catch the tray's entry not reaching the controller, the window made again on each
// request, and a window whose updater went with the start-up run's task (its check then
// never reaching the service).
void SettingsAboutControllerTest::trayAboutOpensTheWindowWhichInstalls()
{
    startController();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(publishUpdate());
    QAction *about = trayInstance()->findChild<QAction *>(QStringLiteral("aboutAction"));
    QVERIFY(about);
    QVERIFY(trayInstance()->contextMenu()->actions().contains(about));
    about->trigger();
    PNAboutWindow *window = m_controller->aboutWindowInstance();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The start-up run is over and its task gone: the window's updater is the controller's.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Pelto::ClientUpdater *updater = Pelto::ClientUpdater::instance();
    QVERIFY(updater);
    QCOMPARE(updater->parent(), m_controller.get());
    // The build's own address of the site is the service the run command starts; this test's
    // service has a port of its own.
    updater->setVersionsUrl(QUrl(m_service.origin() + QStringLiteral("/download/versions.xml")));

    QPushButton *button = window->form()->pushButton;
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(window->form()->statusLabel->text(), QStringLiteral("Checking...."));
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Install new version"), kWaitMs);
    QCOMPARE(window->form()->statusLabel->text(), QStringLiteral("Version 3.0.22.1 is availiable"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.starts().size(), 1, kWaitMs);
    QCOMPARE(m_launcher.starts().first().scriptText, QByteArray("#!/bin/sh\n: install\n"));
    QCOMPARE(window->form()->statusProgress->value(), 100);

    // Closed, then asked for again: the same window.
    window->close();
    QVERIFY(!window->isVisible());
    about->trigger();
    QCOMPARE(m_controller->aboutWindowInstance(), window);
    QVERIFY(window->isVisible());
}

// Would catch a Settings page whose writes do not reach the store the controller and the
// engines follow, or a language the controller does not load.
void SettingsAboutControllerTest::settingsPageWritesWhatTheControllerFollows()
{
    startController();
    if (QTest::currentTestFailed())
        return;
    m_controller->showPreferences();
    pnGui *window = m_controller->mainWindowInstance();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    Ui::pnGui *form = window->form();
    QCOMPARE(form->stackedWidget->currentIndex(), int(pnGui::SettingsPage));
    QCOMPARE(form->s_languageCombobox->count(), 9);
    QCOMPARE(form->s_languageCombobox->currentText(), QStringLiteral("English"));

    PNSettings *settings = PNSettings::instance();
    QSignalSpy uploads(settings, &PNSettings::maxUploadsChanged);
    form->tabWidget_2->setCurrentIndex(1);
    form->comboBox_3->setCurrentIndex(4);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(settings->maxUploads(), 5);
    window->setRateTimerIntervals(50, 20);
    form->horizontalSlider_2->setValue(50);
    QTRY_COMPARE_WITH_TIMEOUT(settings->downloadRate(), qint64(1048576), kWaitMs);

    form->tabWidget_2->setCurrentIndex(0);
    QSignalSpy reloaded(m_controller.get(), &PNController::languageChanged);
    form->s_languageCombobox->setCurrentIndex(form->s_languageCombobox->findData(QStringLiteral("de")));
    QCOMPARE(settings->language(), QStringLiteral("de"));
    // The controller loads the catalogue of the new language.
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.size(), 1, kWaitMs);
    // The window re-translated in place: still nine languages, German selected.
    QCOMPARE(form->s_languageCombobox->count(), 9);
    QCOMPARE(form->s_languageCombobox->currentText(), QStringLiteral("Deutsch"));
    QCOMPARE(form->comboBox_2->count(), 4);
    QVERIFY(m_dialogs->requests.isEmpty());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return runEachCaseInAChild<SettingsAboutControllerTest>(argc, argv, kWaitMs);
}

#include "settingsaboutcontroller.moc"
