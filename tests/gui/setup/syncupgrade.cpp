// The sync upgrade wizard driven by clicks on the offscreen platform: its pages with this
// build's profile (no tour) and with a profile that shows the tour, the folder chooser over a
// real db/main.db and a mount table of the test's (a second internal disk, nfs, a USB stick),
// the set-up through a sync controller of the test's that confirms or stays silent, closing,
// and Finish; pictures of the welcome, set-up, final and first tour pages and of the box that
// refuses a location.
#include "psyncupgradewizard.h"
#include "qprogressindicator.h"
#include "setupsyncaction.h"

#include "clientenv.h"
#include "dbfixture.h"
#include "fakedialogs.h"
#include "screenshot.h"
#include "syncdrives.h"
#include "wizardbrands.h"
#include "wizardkeys.h"

#include "pndao.h"
#include "pnsettings.h"
#include "quitrequest.h"
#include "wl_tovena.h"

#include "desktop/fakeurlopener.h"
#include "plog.h"
#include "syncfs/fakesyncfolderplatform.h"
#include "sysinfo/fakesystemsource.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <memory>

static void initCatalogues()
{
    Q_INIT_RESOURCE(peltonest_lang);
}

namespace {

const QString kUser = QStringLiteral("demo");

QString product()
{
    return wl_tovena::instance()->productName();
}

// A sync controller as the set-up action meets it: it takes the request by a queued call
// and, unless silent, confirms it.
class UpgradeController : public QObject
{
    Q_OBJECT

public:
    bool silent = false;
    QStringList requests;

public slots:
    void setupSyncRequested(const QString &local, const QString &remote)
    {
        requests << local + QLatin1Char(' ') + remote;
        if (!silent)
            emit setupCompleted();
    }

signals:
    void setupCompleted();
};

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

}

class SyncUpgradeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void welcomeSetupAndFinalWithoutTheTour();
    void tourAfterTheSetupWhenOffered();
    void chooserKeepsExtendsOrRefuses_data();
    void chooserKeepsExtendsOrRefuses();
    void pictureOfTheRefusedLocation();
    void failedSetupGivesTheButtonsBack();
    void keysReachTheSetupPageInOrder();
    void closingQuitsUntilTheSetupSucceeded_data();
    void closingQuitsUntilTheSetupSucceeded();
    void finishWritesTheSettingAndOpensTheFolder_data();
    void finishWritesTheSettingAndOpensTheFolder();

private:
    PSyncUpgradeWizard *makeWizard(WhiteLabel *profile = nullptr);
    // Welcome, then the set-up page, then Next there; true once the final page (or the
    // tour) shows.
    bool setUpThroughTheWizard(PSyncUpgradeWizard *wizard);
    QPushButton *button(const QString &name) { return child<QPushButton>(m_wizard, name); }
    QString title() { return child<QLabel>(m_wizard, QStringLiteral("WindowTitleLabel"))->text(); }
    QString location() { return child<QLineEdit>(m_wizard, QStringLiteral("ChoseSyncLocationValue"))->text(); }
    QLabel *counter() { return child<QLabel>(m_wizard, QStringLiteral("TourProgressLabel")); }

    QTranslator m_english;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<dbtest::Fixture> m_db;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<Platform::FakeSyncFolderPlatform> m_platform;
    std::unique_ptr<Platform::FakeSyncFolderPlatform::Installer> m_installedPlatform;
    Platform::FakeSystemSource m_system;
    std::unique_ptr<Platform::FakeSystemSource::Installer> m_installedSystem;
    std::unique_ptr<plog::Capture> m_log;
    Platform::FakeUrlOpener m_opener;
    UpgradeController m_controller;
    QPointer<PSyncUpgradeWizard> m_wizard;
    QString m_stored; // the sync folder location in the settings
    int m_quits = 0;
};

void SyncUpgradeTest::initTestCase()
{
    ClientEnv::setUp();
    initCatalogues();
    QVERIFY(m_english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    QCoreApplication::installTranslator(&m_english);
    plog::setLevel(plog::Level::Trace);
    Platform::Desktop::setUrlOpener(&m_opener);
    Pelto::setQuitHandler([this] { ++m_quits; });
}

void SyncUpgradeTest::init()
{
    ClientEnv::freshStore();
    m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/sync upgrade XXXXXX"));
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    m_platform = std::make_unique<Platform::FakeSyncFolderPlatform>(m_dir->path() + QStringLiteral("/trash"));
    m_installedPlatform = std::make_unique<Platform::FakeSyncFolderPlatform::Installer>(m_platform.get());

    // The system disk, a second internal one, a network mount and a USB stick.
    const QString sys = m_dir->path() + QStringLiteral("/sys");
    QVERIFY(addBlockDevice(sys, QStringLiteral("nvme0n1p1"), QStringLiteral("pci0000:00/nvme/block/nvme0n1"), "0"));
    QVERIFY(addBlockDevice(sys, QStringLiteral("nvme1n1p1"), QStringLiteral("pci0000:00/nvme1/block/nvme1n1"), "0"));
    QVERIFY(addBlockDevice(sys, QStringLiteral("sdb1"), QStringLiteral("pci0000:00/usb2/2-1/host6/block/sdb"), "1"));
    m_system.sysRoot = sys;
    m_system.mountInfoText = (mountLine(1, QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/nvme0n1p1"))
                              + mountLine(2, QStringLiteral("/data"), QStringLiteral("ext4"), QStringLiteral("/dev/nvme1n1p1"))
                              + mountLine(3, QStringLiteral("/net/home"), QStringLiteral("nfs4"), QStringLiteral("srv:/home"))
                              + mountLine(4, QStringLiteral("/media/demo/STICK"), QStringLiteral("vfat"),
                                          QStringLiteral("/dev/sdb1")))
                                 .toUtf8();
    m_installedSystem = std::make_unique<Platform::FakeSystemSource::Installer>(&m_system);
    QVERIFY(allowExternalDrives(false));

    PNSettings *settings = PNSettings::instance();
    settings->setLanguage(QStringLiteral("en"));
    settings->setUname(kUser);
    settings->setupCompleted();
    settings->setSyncSetupCompleted(false);
    m_stored = m_dir->path() + QStringLiteral("/home/") + product();
    settings->setSyncFolderLocation(m_stored);

    m_dialogs = FakeDialogs::install();
    m_log = std::make_unique<plog::Capture>();
    m_opener.clear();
    m_controller.silent = false;
    m_controller.requests.clear();
    m_quits = 0;
}

void SyncUpgradeTest::cleanup()
{
    delete m_wizard.data();
    Pelto::ControllerDialogs::setCurrent(nullptr);
    m_installedSystem.reset();
    m_installedPlatform.reset();
    m_platform.reset();
    PNDAO::destroy();
    m_db.reset();
    m_log.reset();
}

PSyncUpgradeWizard *SyncUpgradeTest::makeWizard(WhiteLabel *profile)
{
    m_wizard = profile ? new PSyncUpgradeWizard(profile) : new PSyncUpgradeWizard;
    m_wizard->setSyncController(&m_controller);
    m_wizard->show();
    if (!QTest::qWaitForWindowExposed(m_wizard))
        qWarning("the wizard was not shown");
    return m_wizard;
}

bool SyncUpgradeTest::setUpThroughTheWizard(PSyncUpgradeWizard *wizard)
{
    click(button(QStringLiteral("NextButton")));
    if (wizard->page() != PSyncUpgradeWizard::SetupPage)
        return false;
    click(button(QStringLiteral("NextButton")));
    return QTest::qWaitFor([wizard] { return wizard->page() != PSyncUpgradeWizard::SetupPage; });
}

// Would catch the tour passed on the way in, a set-up page without the stored location or
// with Next off, a set-up started with another folder or remote path, a spinner left
// turning, an action never deleted, or a final page that offers Back.
void SyncUpgradeTest::welcomeSetupAndFinalWithoutTheTour()
{
    PSyncUpgradeWizard *wizard = makeWizard();
    auto *pages = child<QStackedWidget>(wizard, QStringLiteral("Pages"));
    auto *spinner = wizard->findChild<QProgressIndicator *>();
    QVERIFY(spinner);
    QCOMPARE(wizard->size(), QSize(618, 505));
    QCOMPARE(wizard->windowTitle(), QStringLiteral("%1 has been updated!").arg(product()));
    QCOMPARE(title(), QStringLiteral("%1 has been updated!").arg(wl_tovena::instance()->productTitle()));
    QCOMPARE(pages->currentIndex(), int(PSyncUpgradeWizard::WelcomePage));
    QVERIFY(button(QStringLiteral("BackButton"))->isHidden());
    QCOMPARE(button(QStringLiteral("NextButton"))->text(), QStringLiteral("Start update"));
    QVERIFY(counter()->text().isEmpty());
    QVERIFY(child<QCheckBox>(wizard, QStringLiteral("OpenSyncFolderOnFinishCheckbox"))->isChecked());
    QCOMPARE(child<QLabel>(wizard, QStringLiteral("ChoseSyncFolderTitleLabel"))->text(),
             QStringLiteral("Choose %1 sync folder location:").arg(product()));
    QVERIFY(saveScreenshot(wizard, QStringLiteral("welcome")));

    QSignalSpy shown(pages, &QStackedWidget::currentChanged);
    click(button(QStringLiteral("NextButton")));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().first().toInt(), int(PSyncUpgradeWizard::SetupPage));
    QCOMPARE(title(), QStringLiteral("%1 Syncronization folder").arg(product()));
    QCOMPARE(location(), QDir::toNativeSeparators(m_stored));
    QVERIFY(button(QStringLiteral("NextButton"))->isEnabled());
    QCOMPARE(button(QStringLiteral("NextButton"))->text(), QStringLiteral("Next"));
    QVERIFY(button(QStringLiteral("BackButton"))->isVisible());
    QVERIFY(counter()->isHidden());
    QVERIFY(saveScreenshot(wizard, QStringLiteral("setup")));

    // Back returns to the welcome page and Next comes back with the field kept.
    click(button(QStringLiteral("BackButton")));
    QCOMPARE(wizard->page(), int(PSyncUpgradeWizard::WelcomePage));
    QVERIFY(button(QStringLiteral("BackButton"))->isHidden());
    click(button(QStringLiteral("NextButton")));
    QCOMPARE(wizard->page(), int(PSyncUpgradeWizard::SetupPage));

    click(button(QStringLiteral("NextButton")));
    for (const char *name : {"NextButton", "BackButton", "ChoseSyncLocationButton"})
        QVERIFY2(!button(QLatin1String(name))->isEnabled(), name);
    QVERIFY(spinner->isAnimated());
    // Queued: nothing has reached the controller yet.
    QVERIFY(m_controller.requests.isEmpty());
    QPointer<SetupSyncAction> action = wizard->findChild<SetupSyncAction *>();
    QVERIFY(action);
    QTRY_COMPARE(wizard->page(), int(PSyncUpgradeWizard::FinalPage));
    QCOMPARE(m_controller.requests, QStringList{m_stored + QStringLiteral(" /demo/Pelto/Sync")});
    QVERIFY(!spinner->isAnimated());
    QVERIFY(wizard->setupSucceeded());
    QCOMPARE(PNSettings::instance()->syncFolderLocation(), m_stored);
    QCOMPARE(button(QStringLiteral("NextButton"))->text(), QStringLiteral("Finish"));
    QVERIFY(button(QStringLiteral("NextButton"))->isEnabled());
    QVERIFY(button(QStringLiteral("BackButton"))->isHidden());
    QVERIFY(counter()->isHidden());
    QTRY_VERIFY(action.isNull());
    for (const char *line : {"Started setup sync", "Completed setup sync"})
        QVERIFY2(m_log->contains(QStringLiteral("UpgradeWizard - ") + QLatin1String(line)), line);
    QVERIFY(saveScreenshot(wizard, QStringLiteral("final")));
    // Not written until Finish.
    QVERIFY(!PNSettings::instance()->isSyncSetupCompleted());
}

// Would catch a tour that starts elsewhere than its first page, a Back that can leave it
// before the set-up, a counter with the wrong page count, or a tour that runs past its
// third page.
void SyncUpgradeTest::tourAfterTheSetupWhenOffered()
{
    TouringBrand touring;
    PSyncUpgradeWizard *wizard = makeWizard(&touring);
    QVERIFY(setUpThroughTheWizard(wizard));
    auto *turner = child<QStackedWidget>(wizard, QStringLiteral("TourPageTurner"));
    QCOMPARE(wizard->page(), int(PSyncUpgradeWizard::TourPage));
    QVERIFY(saveScreenshot(wizard, QStringLiteral("tour-first-page")));

    const struct
    {
        QString title;
        bool backOn;
    } tour[] = {
        {QStringLiteral("The %1 menu icon").arg(product()), false},
        {QStringLiteral("The %1 folder").arg(product()), true},
        {QStringLiteral("Tour page 3"), true},
    };
    for (int index = 0; index < 3; ++index) {
        QCOMPARE(wizard->tourIndex(), index);
        QCOMPARE(turner->currentIndex(), index);
        QCOMPARE(title(), tour[index].title);
        QCOMPARE(button(QStringLiteral("BackButton"))->isEnabled(), tour[index].backOn);
        QVERIFY(button(QStringLiteral("NextButton"))->isEnabled());
        QVERIFY(counter()->isVisible());
        QCOMPARE(counter()->text(), QStringLiteral("Page %1 of 4").arg(index + 1));
        if (index == 1) {
            // Back, then forward again.
            click(button(QStringLiteral("BackButton")));
            QCOMPARE(wizard->tourIndex(), 0);
            click(button(QStringLiteral("NextButton")));
            QCOMPARE(wizard->tourIndex(), 1);
        }
        click(button(QStringLiteral("NextButton")));
    }
    QCOMPARE(wizard->page(), int(PSyncUpgradeWizard::FinalPage));
    QCOMPARE(turner->currentIndex(), 2);
    QCOMPARE(title(), QStringLiteral("Upgrade complete!"));
    QCOMPARE(counter()->text(), QStringLiteral("Page 4 of 4"));
    QCOMPARE(button(QStringLiteral("NextButton"))->text(), QStringLiteral("Finish"));
    QVERIFY(button(QStringLiteral("BackButton"))->isHidden());
    QVERIFY(saveScreenshot(wizard, QStringLiteral("final-after-tour")));
}

void SyncUpgradeTest::chooserKeepsExtendsOrRefuses_data()
{
    // "@" is the test's folder, "=" the stored location; an empty answer cancels.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("refusals");

    const QString p = product();
    QTest::newRow("above the current location") << "=" << QStringList{"@/home"} << "@/home/" + p << 0;
    QTest::newRow("with a trailing slash") << "=" << QStringList{"@/home/"} << "@/home/" + p << 0;
    QTest::newRow("the current location") << "=" << QStringList{"="} << "=" << 0;
    QTest::newRow("another folder") << "=" << QStringList{"@/Other place"} << "@/Other place/" + p << 0;
    QTest::newRow("cancelled") << "=" << QStringList{} << "=" << 0;
    // A stored location at a disk's root is kept as chosen, and refused.
    QTest::newRow("a disk's root, then cancelled") << "/data" << QStringList{"/data"} << "/data" << 1;
    QTest::newRow("nfs, then another folder") << "=" << QStringList{"/net/home", "@/Other"} << "@/Other/" + p << 1;
    QTest::newRow("usb stick, then cancelled") << "=" << QStringList{"/media/demo/STICK"} << "=" << 1;
    QTest::newRow("holds a backup folder, twice") << "=" << QStringList{"@/Shared", "@/Shared"} << "=" << 2;
}

// Would catch a chosen folder taken as the sync folder itself (all its files would sync),
// the stored location moved into a folder of its own, a refused folder stored, or a chooser
// that does not come back after the box.
void SyncUpgradeTest::chooserKeepsExtendsOrRefuses()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, answers);
    QFETCH(QString, shown);
    QFETCH(int, refusals);
    const auto expand = [&](QString text) {
        return text == QLatin1String("=") ? m_stored : text.replace(QLatin1Char('@'), m_dir->path());
    };
    if (stored != QLatin1String("=")) {
        m_stored = stored;
        PNSettings::instance()->setSyncFolderLocation(m_stored);
    }
    PNMPL backup(QStringLiteral("Docs"), m_dir->path() + QStringLiteral("/Shared/") + product() + QStringLiteral("/Docs"),
                 QStringLiteral("pc"));
    QVERIFY(PNDAO::insertMountpoint(backup));
    for (const QString &answer : answers)
        m_dialogs->folderAnswers << expand(answer);

    PSyncUpgradeWizard *wizard = makeWizard();
    click(button(QStringLiteral("NextButton")));
    // The cancelled chooser puts back the stored location, not what the field held.
    child<QLineEdit>(wizard, QStringLiteral("ChoseSyncLocationValue"))->setText(QStringLiteral("typed over"));
    click(button(QStringLiteral("ChoseSyncLocationButton")));
    // Each refusal opens the chooser again; the last answer ends it (or the empty script).
    const int asked = answers.size() + (refusals == answers.size() ? 1 : 0);
    QTRY_COMPARE(m_dialogs->folderRequests.size(), asked);
    QTest::qWait(20);
    QCOMPARE(m_dialogs->folderRequests.size(), asked);
    QCOMPARE(location(), QDir::toNativeSeparators(expand(shown)));
    const Pelto::FolderRequest request = m_dialogs->folderRequests.first();
    QCOMPARE(request.title, QStringLiteral("Chose folder to use for synching to %1").arg(product()));
    QCOMPARE(request.startFolder, QDir::homePath());
    QCOMPARE(request.parent.data(), wizard);
    QCOMPARE(m_dialogs->requests.size(), refusals);
    for (const Pelto::MessageBoxRequest &box : m_dialogs->requests) {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, wl_tovena::instance()->productTitle());
        QCOMPARE(box.text, QStringLiteral("The synchronization folder location is invalid"));
        QCOMPARE(box.informativeText, QStringLiteral("It has to be on an internal drive, and it cannot contain a backup folder"));
        QCOMPARE(box.buttons, QStringList{"Chose new folder"});
        QCOMPARE(box.defaultButton, 0);
    }
    // Choosing stores nothing: the set-up does, once it succeeded.
    QCOMPARE(PNSettings::instance()->syncFolderLocation(), m_stored);
    QVERIFY(button(QStringLiteral("NextButton"))->isEnabled());
}

// Would catch a refused location shown without its reason.
void SyncUpgradeTest::pictureOfTheRefusedLocation()
{
    auto boxes = std::make_shared<RealBoxes>();
    Pelto::ControllerDialogs::setCurrent(boxes);
    boxes->answers << QStringLiteral("/net/home");
    PSyncUpgradeWizard *wizard = makeWizard();
    click(button(QStringLiteral("NextButton")));
    QStringList seen;
    bool saved = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        seen << box->windowTitle() << box->text() << box->informativeText();
        for (QAbstractButton *choice : box->buttons())
            seen << choice->text();
        saved = saveScreenshot(box, QStringLiteral("location-refused"));
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    });
    poll.start(5);
    click(button(QStringLiteral("ChoseSyncLocationButton")));
    QTRY_VERIFY(!seen.isEmpty());
    QVERIFY(saved);
    QCOMPARE(seen, (QStringList{wl_tovena::instance()->productTitle(), "The synchronization folder location is invalid",
                                "It has to be on an internal drive, and it cannot contain a backup folder",
                                "Chose new folder"}));
    QTRY_COMPARE(boxes->asked, 2);
    QTRY_COMPARE(location(), QDir::toNativeSeparators(m_stored));
    Q_UNUSED(wizard);
}

// Would catch a wizard left with its buttons off for good when the sync controller never
// confirms (the user could neither try another folder nor go on).
void SyncUpgradeTest::failedSetupGivesTheButtonsBack()
{
    m_controller.silent = true;
    PSyncUpgradeWizard *wizard = makeWizard();
    wizard->setSetupTimeout(50);
    click(button(QStringLiteral("NextButton")));
    click(button(QStringLiteral("NextButton")));
    QPointer<SetupSyncAction> action = wizard->findChild<SetupSyncAction *>();
    QVERIFY(action);
    QVERIFY(!button(QStringLiteral("NextButton"))->isEnabled());
    QTRY_VERIFY(button(QStringLiteral("NextButton"))->isEnabled());
    QVERIFY(button(QStringLiteral("BackButton"))->isEnabled());
    QVERIFY(button(QStringLiteral("ChoseSyncLocationButton"))->isEnabled());
    QVERIFY(!wizard->findChild<QProgressIndicator *>()->isAnimated());
    QCOMPARE(wizard->page(), int(PSyncUpgradeWizard::SetupPage));
    QVERIFY(!wizard->setupSucceeded());
    QVERIFY(m_log->contains(QStringLiteral("UpgradeWizard - Unable to setup sync")));
    QCOMPARE(m_controller.requests.size(), 1);
    QTRY_VERIFY(action.isNull());

    // The next try goes through.
    m_controller.silent = false;
    click(button(QStringLiteral("NextButton")));
    QTRY_COMPARE(wizard->page(), int(PSyncUpgradeWizard::FinalPage));
    QCOMPARE(m_controller.requests.size(), 2);
}

// Would catch a set-up page that the keyboard cannot get through: the chooser, Back and Next
// in turn by Tab, and Next pressed by Space.
void SyncUpgradeTest::keysReachTheSetupPageInOrder()
{
    PSyncUpgradeWizard *wizard = makeWizard();
    wizard->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(wizard));
    click(button(QStringLiteral("NextButton")));
    QPushButton *chooser = button(QStringLiteral("ChoseSyncLocationButton"));
    chooser->setFocus();
    QVERIFY(chooser->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button(QStringLiteral("BackButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button(QStringLiteral("NextButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_COMPARE(wizard->page(), int(PSyncUpgradeWizard::FinalPage));
    QCOMPARE(m_controller.requests.size(), 1);
}

void SyncUpgradeTest::closingQuitsUntilTheSetupSucceeded_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("quits");
    QTest::newRow("welcome") << int(PSyncUpgradeWizard::WelcomePage) << 1;
    QTest::newRow("set-up") << int(PSyncUpgradeWizard::SetupPage) << 1;
    QTest::newRow("after the set-up") << int(PSyncUpgradeWizard::FinalPage) << 0;
}

// Would catch a program left running without its sync folder, or one ended although the
// folder is set up.
void SyncUpgradeTest::closingQuitsUntilTheSetupSucceeded()
{
    QFETCH(int, page);
    QFETCH(int, quits);
    PSyncUpgradeWizard *wizard = makeWizard();
    if (page == PSyncUpgradeWizard::SetupPage)
        click(button(QStringLiteral("NextButton")));
    else if (page == PSyncUpgradeWizard::FinalPage)
        QVERIFY(setUpThroughTheWizard(wizard));
    QCOMPARE(wizard->page(), page);
    wizard->close();
    QVERIFY(wizard->isHidden());
    QCOMPARE(m_quits, quits);
    QVERIFY(!PNSettings::instance()->isSyncSetupCompleted());
}

void SyncUpgradeTest::finishWritesTheSettingAndOpensTheFolder_data()
{
    QTest::addColumn<bool>("openFolder");
    QTest::newRow("box checked") << true;
    QTest::newRow("box cleared") << false;
}

// Would catch the setting left unwritten (the wizard would come at every start), a folder
// opened against the user's choice or by a URL with one slash too many, the result emitted
// twice, or a wizard that stays behind.
void SyncUpgradeTest::finishWritesTheSettingAndOpensTheFolder()
{
    QFETCH(bool, openFolder);
    PSyncUpgradeWizard *wizard = makeWizard();
    QSignalSpy completed(wizard, &PSyncUpgradeWizard::completed);
    QVERIFY(setUpThroughTheWizard(wizard));
    if (!openFolder)
        click(child<QCheckBox>(wizard, QStringLiteral("OpenSyncFolderOnFinishCheckbox")));
    click(button(QStringLiteral("NextButton")));
    QVERIFY(wizard->isHidden());
    QVERIFY(PNSettings::instance()->isSyncSetupCompleted());
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().first().toBool(), true);
    QVERIFY(m_log->contains(QStringLiteral("UpgradeWizard - Its over!!!")));
    QTRY_VERIFY(m_wizard.isNull());
    QCOMPARE(m_opener.urls(), openFolder ? QList<QUrl>{QUrl::fromLocalFile(m_stored)} : QList<QUrl>{});
    QCOMPARE(m_quits, 0);
}

QTEST_MAIN(SyncUpgradeTest)
#include "syncupgrade.moc"
