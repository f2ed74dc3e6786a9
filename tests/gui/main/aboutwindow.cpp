// The About window offscreen over the process-wide client updater, which asks the local
// service's update folder; a fake launcher records the update script instead of running it.
// The check and its answer, the install with its progress, the texts after a language
// change, checks started elsewhere, Ctrl+W, refused installs (a file replaced after
// publishing, a manifest without signature). Pictures: idle, offering, installing.
#include "pnaboutwindow.h"
#include "ui_pnaboutwindow.h"

#include "clientupdater.h"
#include "deployment.h"
#include "pnsettings.h"
#include "quitrequest.h"
#include "wl_tovena.h"

#include "clientenv.h"
#include "launcher/fakelauncher.h"
#include "localservice.h"
#include "screenshot.h"
#include "settings/settingsbackend.h"
#include "updatesigning.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Upper bound in milliseconds for waits on the publisher process and on the service's answers. The
// waits end as soon as their condition holds, so a large value costs time only when a test fails.
constexpr int kWaitMs = 30000;

// Two calls give different bytes at the same size, with near certainty. The replaced-binary row
// depends on this: its swapped file matches the published one in length, so the content has to
// give it away.
QByteArray randomPayload(int size)
{
    // The bytes start unset and the loop writes each of them; bounded(256) yields 0 to 255.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Call this before building a window whose button should follow the switch, as
// noButtonWhenUpdatesAreSwitchedOff() does.
void setUpdatesEnabled(bool on)
{
    const auto organization = Platform::openOrganizationSettings(QCoreApplication::organizationName());
    organization->setValue(QString::fromLatin1(Deployment::kUpdateSwitchName), on);
    organization->sync();
}

// Answers "x-" + the source text in the About window's context only.
class AboutMarkingTranslator : public QTranslator
{
public:
    // A QTranslator with no loaded file reports itself empty, and installTranslator() then returns
    // false and announces no language change. The override makes this file-less translator count.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "PNAboutWindow") == 0)
            return QStringLiteral("x-") + QString::fromUtf8(source);
        // A null string means "no translation here", so Qt goes on to the next translator and at
        // last to the source text.
        return QString();
    }
};

}

// One local service runs for the whole class, while init() and cleanup() give each test function
// and data row a new updater, an emptied launcher and a quit count of zero. Most install tests
// follow the same path: publish() fills the service, windowOffering() clicks once to check, and a
// second click installs.
class AboutWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsTheProductAndTheRunningVersion();
    void noButtonWhenUpdatesAreSwitchedOff();
    void checkDisablesTheButtonUntilTheAnswer();
    void currentVersionIsUpToDate();
    void offeredVersionInstallsFromTheService();
    void progressIsTruncatedToWholePercent();
    void languageChangeResetsTheTextsButStillInstalls();
    void checksStartedElsewhereDoNotReachIt();
    void ctrlWHides();
    void refusedInstallsLaunchNothing_data();
    void refusedInstallsLaunchNothing();
    void pictures();

private:
    // Publishes 3.0.22.1 through the service's own publisher (signed unless told otherwise).
    bool publish(bool signedManifest = true);
    // Returns null when the window was not exposed in time, so callers verify the pointer before
    // using it.
    std::unique_ptr<PNAboutWindow> makeWindow();
    // Shown, checked once: the window offering what publish() put there; null when not.
    std::unique_ptr<PNAboutWindow> windowOffering();
    QString product() const { return wl_tovena::instance()->productName(); }

    LocalService m_service;
    // Declared before the updater that is given its address, so it also outlives it when members
    // are destroyed in reverse order.
    QNetworkAccessManager m_manager;
    std::unique_ptr<Pelto::ClientUpdater> m_updater;
    Platform::FakeLauncher m_launcher;
    QByteArray m_binary;
    // Script text of the last publish(), compared with what the launcher was handed.
    QByteArray m_script;
    // Counts calls of the quit handler: one after a launched install, none after a refused one.
    int m_quits = 0;
};

void AboutWindowTest::initTestCase()
{
    ClientEnv::setUp();
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());
    // A failure in initTestCase() makes Qt Test skip the test functions, so none of them runs
    // without the service.
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
}

void AboutWindowTest::init()
{
    ClientEnv::freshStore();
    // Set after the store call, so that each test starts with updates on whatever that call does
    // to stored settings.
    setUpdatesEnabled(true);
    m_service.clearFaults();
    m_service.clearRequests();
    m_launcher.clear();
    Platform::setScriptLauncher(&m_launcher);
    m_quits = 0;
    // Replaces the real quit with a counter, so an install that asks the program to end leaves the
    // test running. The lambda holds this, and cleanup() takes it out again.
    Pelto::setQuitHandler([this] { ++m_quits; });
    // A new updater for each test, so that an offer or a running check from one test does not
    // carry into the next. Its address is set before any window can ask it to check.
    m_updater = std::make_unique<Pelto::ClientUpdater>(&m_manager);
    m_updater->setVersionsUrl(QUrl(m_service.origin() + QStringLiteral("/download/versions.xml")));
}

void AboutWindowTest::cleanup()
{
    // The updater goes first, while the quit handler and the fake launcher it may call are still
    // in place. Qt Test runs cleanup() after a failed test too.
    m_updater.reset();
    Pelto::setQuitHandler({});
    Platform::setScriptLauncher(nullptr);
}

// Writes a binary and a script, then runs the publisher on them as a separate process. Returns
// false when a file cannot be written in full, or the publisher does not finish in time or exits
// with an error. Call it before the window checks.
bool AboutWindowTest::publish(bool signedManifest)
{
    const QString sources = testTempRoot() + QStringLiteral("/published");
    QDir().mkpath(sources);
    m_binary = randomPayload(400000);
    // The colon is the shell's no-op command, so this script would install nothing even if it were
    // run.
    m_script = "#!/bin/sh\n: install \"$1\"\n";
    QFile binary(sources + QStringLiteral("/tovena-3.0.22.1.bin"));
    QFile script(sources + QStringLiteral("/update.sh"));
    if (!binary.open(QIODevice::WriteOnly) || binary.write(m_binary) != m_binary.size() || !script.open(QIODevice::WriteOnly)
        || script.write(m_script) != m_script.size())
        return false;
    // Closing flushes the buffered bytes. Without it the publisher, being another process, could
    // read files that are still short although write() reported the full size.
    binary.close();
    script.close();
    QStringList arguments{QStringLiteral(PELTO_LOCALSERVICE_SCRIPT), QStringLiteral("publish-update"),
                          QStringLiteral("--data"), m_service.dataDir(), QStringLiteral("--version"),
                          QStringLiteral("3.0.22.1"), QStringLiteral("--bin"), binary.fileName(),
                          QStringLiteral("--script"), script.fileName(), QStringLiteral("--base-url"),
                          m_service.origin() + QStringLiteral("/download")};
    // Without the key arguments the manifest is published unsigned, which the second
    // refused-install row needs.
    if (signedManifest)
        arguments << QStringLiteral("--signing-key") << QStringLiteral(PELTO_UPDATE_SIGNING_KEY);
    QProcess publisher;
    publisher.start(QStringLiteral(PELTO_PYTHON), arguments);
    if (!publisher.waitForFinished(kWaitMs) || publisher.exitCode() != 0) {
        qWarning() << publisher.readAllStandardError();
        return false;
    }
    return true;
}

std::unique_ptr<PNAboutWindow> AboutWindowTest::makeWindow()
{
    auto window = std::make_unique<PNAboutWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

std::unique_ptr<PNAboutWindow> AboutWindowTest::windowOffering()
{
    auto window = makeWindow();
    if (!window)
        return nullptr;
    // This check is the one request for versions.xml that later tests count, so a test expecting a
    // single request must not check again.
    window->form()->pushButton->click();
    // qWaitFor() runs the event loop, without which the network answer would not be handled. The
    // button's text is the sign that the offer has been stored.
    if (!QTest::qWaitFor([&] { return window->form()->pushButton->text() == QLatin1String("Install new version"); },
                         kWaitMs))
        return nullptr;
    return window;
}

// Faults caught: the icon missing from the resources, the version not the running one, the
// status placeholder left, a size other than the form's fixed 500 x 230.
void AboutWindowTest::showsTheProductAndTheRunningVersion()
{
    auto window = makeWindow();
    QVERIFY(window);
    Ui::pnaboutWindow *form = window->form();
    QCOMPARE(form->label_3->text(), product());
    QCOMPARE(form->label_2->text(), QStringLiteral("Version 3.0.21.201"));
    QVERIFY(form->label->text().contains(wl_tovena::instance()->companyName()));
    QVERIFY(!form->label_4->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(form->statusLabel->text(), QString());
    // isHidden() asks whether the widget itself was hidden, so the result does not depend on its
    // parent being visible.
    QVERIFY(form->statusProgress->isHidden());
    QCOMPARE(form->statusProgress->format(), QStringLiteral("%p%"));
    QCOMPARE(form->pushButton->text(), QStringLiteral("Check for updates"));
    QVERIFY(form->pushButton->isEnabled());
    QCOMPARE(window->size(), QSize(500, 230));
    QVERIFY(!window->isModal());
    QVERIFY(window->windowTitle().contains(product()));
}

void AboutWindowTest::noButtonWhenUpdatesAreSwitchedOff()
{
    // Switched off before the window is built, since init() has just switched it on.
    setUpdatesEnabled(false);
    auto window = makeWindow();
    QVERIFY(window);
    QVERIFY(window->form()->pushButton->isHidden());
    // A language change does not bring it back.
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers at once and does not take ownership, so an event on the stack is fine
    // and the result can be checked on the next line.
    QCoreApplication::sendEvent(window.get(), &change);
    QVERIFY(window->form()->pushButton->isHidden());
}

// Faults caught: a second click starting a second check, the button enabled before the
// answer, the offered version's text.
void AboutWindowTest::checkDisablesTheButtonUntilTheAnswer()
{
    QVERIFY(publish());
    // Holding back one answer leaves time to see the disabled button and to click it again before
    // the check ends.
    QVERIFY(m_service.stall(QStringLiteral("/download/versions.xml"), 1.0, 1) >= 0);
    auto window = makeWindow();
    QVERIFY(window);
    QPushButton *button = window->form()->pushButton;
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(window->form()->statusLabel->text(), QStringLiteral("Checking...."));
    QVERIFY(!button->isEnabled());
    // Qt ignores a click on a disabled button; the single request counted below shows that no
    // second check began.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kWaitMs);
    QCOMPARE(window->form()->statusLabel->text(), QStringLiteral("Version 3.0.22.1 is availiable"));
    QCOMPARE(button->text(), QStringLiteral("Install new version"));
    QCOMPARE(m_service.requestsTo(QStringLiteral("/download/versions.xml")).size(), 1);
    QVERIFY(m_launcher.starts().isEmpty());
}

void AboutWindowTest::currentVersionIsUpToDate()
{
    // The manifest names the running version itself, so equal numbers must count as nothing newer.
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<versions><pc><number>3.0.21.201</number></pc></versions>"));
    auto window = makeWindow();
    QVERIFY(window);
    window->form()->pushButton->click();
    // The click disables the button, so its being enabled again marks the end of the check.
    QTRY_VERIFY_WITH_TIMEOUT(window->form()->pushButton->isEnabled(), kWaitMs);
    QCOMPARE(window->form()->statusLabel->text(), QStringLiteral("Updated!"));
    QCOMPARE(window->form()->pushButton->text(), QStringLiteral("Check for updates"));
    // A failed check looks the same: it offers nothing newer.
    QVERIFY(m_service.failWithStatus(QStringLiteral("/download/versions.xml"), 503, 1) >= 0);
    // Cleared so that "Updated!" has to be written anew; the text left from the first check would
    // satisfy the comparison even if the second click did nothing.
    window->form()->statusLabel->clear();
    window->form()->pushButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->statusLabel->text(), QStringLiteral("Updated!"), kWaitMs);
    QVERIFY(m_launcher.starts().isEmpty());
}

// The whole road against the service: found, both files fetched with progress to 100 %, the
// script handed to the launcher. Faults caught: the second click checking again, progress
// not reaching the window, the script not handed over.
void AboutWindowTest::offeredVersionInstallsFromTheService()
{
    QVERIFY(publish());
    auto window = windowOffering();
    QVERIFY(window);
    QPushButton *button = window->form()->pushButton;
    QList<int> values;
    // QProgressBar emits valueChanged only when the value differs from the last, so the list holds
    // the steps and not every report.
    connect(window->form()->statusProgress, &QProgressBar::valueChanged, this, [&values](int v) { values << v; });
    button->click();
    QCOMPARE(button->text(), QStringLiteral("Installing..."));
    QVERIFY(!button->isEnabled());
    QVERIFY(window->form()->statusProgress->isVisible());
    QVERIFY(window->form()->statusLabel->isHidden());
    // The launch comes after both downloads, so once it is recorded the progress and the request
    // counts below are final.
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.starts().size(), 1, kWaitMs);
    QCOMPARE(window->form()->statusProgress->value(), 100);
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.last(), 100);
    QCOMPARE(m_launcher.starts().first().scriptText, m_script);
    // Still one request: the second click used the stored offer instead of checking again.
    QCOMPARE(m_service.requestsTo(QStringLiteral("/download/versions.xml")).size(), 1);
    QCOMPARE(m_service.requestsTo(QStringLiteral("/download/tovena-3.0.22.1.bin")).size(), 1);
    QCOMPARE(m_service.requestsTo(QStringLiteral("/download/update.sh")).size(), 1);
    QCOMPARE(m_quits, 1);
}

void AboutWindowTest::progressIsTruncatedToWholePercent()
{
    auto window = makeWindow();
    QVERIFY(window);
    // Called directly, so no update or download is needed. 2 of 3 is 66.67 percent and must show
    // 66, where rounding would give 67.
    window->updateprogress(2, 3);
    QCOMPARE(window->form()->statusProgress->value(), 66);
    QVERIFY(window->form()->statusProgress->isVisible());
    QVERIFY(window->form()->statusLabel->isHidden());
    QCOMPARE(window->form()->pushButton->text(), QStringLiteral("Installing..."));
    QVERIFY(!window->form()->pushButton->isEnabled());
    // 99.9 percent shows as 99, so the bar does not claim to be complete while bytes are
    // outstanding.
    window->updateprogress(999, 1000);
    QCOMPARE(window->form()->statusProgress->value(), 99);
    // An unknown total shows nothing rather than dividing by zero.
    window->updateprogress(10, 0);
    QCOMPARE(window->form()->statusProgress->value(), 0);
}

// Faults caught: the language change dropping the stored offer, or leaving the old texts.
void AboutWindowTest::languageChangeResetsTheTextsButStillInstalls()
{
    QVERIFY(publish());
    auto window = windowOffering();
    QVERIFY(window);
    QPushButton *button = window->form()->pushButton;

    AboutMarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Installing the translator posts LanguageChange to the top-level windows; this delivers it
    // now, while the translator is still installed.
    QCoreApplication::sendPostedEvents(window.get(), QEvent::LanguageChange);
    QCoreApplication::processEvents();
    // Removal posts another LanguageChange, which waits until events are processed again. The
    // comparisons below process none, so they still see the marked texts.
    QCoreApplication::removeTranslator(&translator);
    // The prefix stands before the placeholder is filled, so the product name itself stays
    // unmarked. The text no longer mentions the offer, but updateState() still holds it.
    QCOMPARE(window->form()->statusLabel->text(), QStringLiteral("x-%1 is up to date!").arg(product()));
    QCOMPARE(button->text(), QStringLiteral("x-Check for updates"));
    QCOMPARE(window->form()->label_2->text(), QStringLiteral("x-Version 3.0.21.201"));
    QVERIFY(button->isEnabled());
    QVERIFY(window->updateState().isNewVersion());

    // The button reads as a check again, yet this click installs from the stored offer, as the
    // single request for versions.xml confirms.
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.starts().size(), 1, kWaitMs);
    QCOMPARE(m_service.requestsTo(QStringLiteral("/download/versions.xml")).size(), 1);
}

void AboutWindowTest::checksStartedElsewhereDoNotReachIt()
{
    QVERIFY(publish());
    auto window = makeWindow();
    QVERIFY(window);
    QSignalSpy answers(m_updater.get(), &Pelto::ClientUpdater::updateCheckCompleted);
    m_updater->checkUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, kWaitMs);
    // Gives any queued delivery to the window a chance to arrive before the test asserts that
    // nothing changed there.
    QCoreApplication::processEvents();
    QCOMPARE(window->form()->statusLabel->text(), QString());
    QCOMPARE(window->form()->pushButton->text(), QStringLiteral("Check for updates"));
    QVERIFY(!window->updateState().isNewVersion());
    // Its own check's answer, and only that one, arrives.
    window->form()->pushButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->pushButton->text(), QStringLiteral("Install new version"), kWaitMs);
    m_updater->checkUpdate();
    // Three answers in all: the first check from elsewhere, the window's own, and the last from
    // elsewhere.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, kWaitMs);
    QCOMPARE(window->form()->statusLabel->text(), QStringLiteral("Version 3.0.22.1 is availiable"));
}

void AboutWindowTest::ctrlWHides()
{
    auto window = makeWindow();
    QVERIFY(window);
    // Qt matches a shortcut against the active window, so the key would have no effect without
    // this and the wait after it.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    QVERIFY(window->isHidden());
}

void AboutWindowTest::refusedInstallsLaunchNothing_data()
{
    QTest::addColumn<bool>("signedManifest");
    QTest::addColumn<bool>("replaceBinary");
    QTest::addColumn<QString>("reason");
    // The reason is the start of the expected failure text, since the test compares with
    // startsWith(). Row values must keep the order of the columns above.
    QTest::newRow("binary replaced after publishing") << true << true << "Update binary checksum";
    QTest::newRow("manifest without signature") << false << false << "Refusing update 3.0.22.1";
}

// Faults caught: an install that the manifest does not vouch for launching, the window
// waiting for ever on "Installing...".
void AboutWindowTest::refusedInstallsLaunchNothing()
{
    QFETCH(bool, signedManifest);
    QFETCH(bool, replaceBinary);
    QFETCH(QString, reason);
    QVERIFY(publish(signedManifest));
    // Replaced after publishing, so the manifest still describes the first binary.
    if (replaceBinary)
        QVERIFY(m_service.putDownloadFile(QStringLiteral("tovena-3.0.22.1.bin"), randomPayload(400000)));
    // Set up before the install is started, so that an early failure is not missed.
    QSignalSpy failed(m_updater.get(), &Pelto::ClientUpdater::updateFailed);
    auto window = windowOffering();
    QVERIFY(window);
    QPushButton *button = window->form()->pushButton;
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
    QVERIFY2(failed.first().first().toString().startsWith(reason), qPrintable(failed.first().first().toString()));
    QCOMPARE(m_launcher.starts().size(), 0);
    QCOMPARE(m_quits, 0);
    // Retried because the spy may record the failure before the window has reacted to it.
    QTRY_VERIFY(button->isEnabled());
    // The button returns to the offer, not to the check, so the install can be tried again.
    QCOMPARE(button->text(), QStringLiteral("Install new version"));
    QVERIFY(window->form()->statusProgress->isHidden());
    QCOMPARE(window->form()->statusLabel->text(), QStringLiteral("The update could not be installed."));
    // An unsigned manifest is refused before the binary is requested. A replaced binary has to be
    // fetched first, as its checksum can only be compared then.
    if (!signedManifest)
        QVERIFY(m_service.requestsTo(QStringLiteral("/download/tovena-3.0.22.1.bin")).isEmpty());
}

void AboutWindowTest::pictures()
{
    QVERIFY(publish());
    auto window = makeWindow();
    QVERIFY(window);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("about-idle")));
    window->form()->pushButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->pushButton->text(), QStringLiteral("Install new version"), kWaitMs);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("about-offering")));
    // Fixed numbers instead of a real install keep the picture the same from run to run: 150000 of
    // 400030 is 37.5 percent less a little, shown as 37.
    window->updateprogress(150000, 400030);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("about-installing")));
}

QTEST_MAIN(AboutWindowTest)
#include "aboutwindow.moc"
