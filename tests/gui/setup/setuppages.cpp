// The setup wizard's pages as they are dressed when entered, on the offscreen platform: the
// log-in check typed by keys, the account choice, the sync folder's page on a fixed disk and
// on a drive of another kind (with the real volume test), the backup-folder boxes made once,
// the final page and the tour with the brand's tour skipped and shown; pictures of every
// prepared page and of the box that refuses a sync folder location.
#include "peltosetup.h"
#include "qprogressindicator.h"

#include "clientenv.h"
#include "fakedialogs.h"
#include "screenshot.h"
#include "syncdrives.h"
#include "wizardkeys.h"

#include "deployment.h"
#include "dialogs.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "plog.h"
#include "settings/settingsbackend.h"
#include "sysinfo/fakesystemsource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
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

QString product()
{
    return wl_tovena::instance()->productName();
}

// This build's brand with its tour offered.
class TouringBrand : public wl_tovena
{
public:
    bool skipSetupTour() const override { return false; }
};

// The modal boxes of the program, with a scripted folder chooser.
class RealBoxes : public Pelto::MessageBoxDialogs
{
public:
    QString chooseFolder(const Pelto::FolderRequest &) override
    {
        ++asked;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QStringList answers;
    int asked = 0;
};

}

class SetupPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginNeedsLongEnoughFields_data();
    void loginNeedsLongEnoughFields();
    void accountChoiceWaitsForAChoice();
    void syncFolderPage_data();
    void syncFolderPage();
    void backupBoxesAreMadeOnce();
    void finalPageWithTheTourSkipped();
    void tourCountsItsPages();
    void picturesOfThePreparedPages();
    void pictureOfTheRefusedLocation();

private:
    std::unique_ptr<PeltoSetup> makeWizard(WhiteLabel *profile = nullptr);
    // The page of `step`, shown and dressed as the flow enters it.
    void enter(PeltoSetup *wizard, int step);
    QPushButton *next(QWidget *wizard) { return child<QPushButton>(wizard, QStringLiteral("nextButton")); }
    QPushButton *back(QWidget *wizard) { return child<QPushButton>(wizard, QStringLiteral("backButton")); }
    QString title(QWidget *wizard) { return child<QLabel>(wizard, QStringLiteral("ActionTitleLabel"))->text(); }

    QTranslator m_english;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeDialogs> m_dialogs;
    Platform::FakeSystemSource m_system;
    std::unique_ptr<Platform::FakeSystemSource::Installer> m_installedSystem;
};

void SetupPagesTest::initTestCase()
{
    ClientEnv::setUp();
    initCatalogues();
    QVERIFY(m_english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    QCoreApplication::installTranslator(&m_english);
    plog::setLevel(plog::Level::Trace);
}

void SetupPagesTest::init()
{
    ClientEnv::freshStore();
    PNSettings::instance()->setLanguage(QStringLiteral("en"));
    m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/pages XXXXXX"));
    m_dialogs = FakeDialogs::install();
    // The system disk, and a network file system below the test's folder.
    m_system.mountInfoText = (mountLine(1, QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("tmpfs"))
                              + mountLine(2, m_dir->path() + QStringLiteral("/net"), QStringLiteral("nfs4"),
                                          QStringLiteral("srv:/export")))
                                 .toUtf8();
    m_installedSystem = std::make_unique<Platform::FakeSystemSource::Installer>(&m_system);
}

void SetupPagesTest::cleanup()
{
    QVERIFY(allowExternalDrives(false));
    m_installedSystem.reset();
    Pelto::ControllerDialogs::setCurrent(nullptr);
}

std::unique_ptr<PeltoSetup> SetupPagesTest::makeWizard(WhiteLabel *profile)
{
    auto wizard = std::make_unique<PeltoSetup>(profile);
    wizard->show();
    if (!QTest::qWaitForWindowExposed(wizard.get()))
        qWarning("the wizard was not shown");
    return wizard;
}

void SetupPagesTest::enter(PeltoSetup *wizard, int step)
{
    wizard->showPage(step);
    wizard->preparePage();
}

void SetupPagesTest::loginNeedsLongEnoughFields_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("five-character password") << "anna@example.com" << "12345" << false;
    QTest::newRow("three-character user") << "ann" << "123456" << false;
    QTest::newRow("four and six") << "anna" << "123456" << true;
    QTest::newRow("empty") << "" << "" << false;
}

// Would catch a log-in sent with fields the service refuses anyway, or Next left off for
// fields that are long enough.
void SetupPagesTest::loginNeedsLongEnoughFields()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    const auto wizard = makeWizard();
    QCOMPARE(wizard->step(), int(PeltoSetup::LoginStep));
    QCOMPARE(title(wizard.get()), QStringLiteral("Login to your %1 acount").arg(product()));
    QCOMPARE(next(wizard.get())->text(), QStringLiteral("Login"));
    // Back leads to the account choice, the way to a new account.
    QVERIFY(back(wizard.get())->isEnabled());
    QVERIFY(!next(wizard.get())->isEnabled());
    typeAndLeave(wizard.get(), QStringLiteral("loginUsernameValue"), user);
    typeAndLeave(wizard.get(), QStringLiteral("loginPasswordValue"), password);
    QCOMPARE(next(wizard.get())->isEnabled(), enabled);
    QCOMPARE(wizard->validateLoginInput(), enabled);
}

// Would catch Next enabled with no choice made, or a radio click that changes Next on a
// page where it means something else.
void SetupPagesTest::accountChoiceWaitsForAChoice()
{
    const auto wizard = makeWizard();
    QTest::mouseClick(back(wizard.get()), Qt::LeftButton);
    QCOMPARE(wizard->step(), int(PeltoSetup::AccountChoiceStep));
    QCOMPARE(title(wizard.get()), QStringLiteral("Welcome to %1").arg(product()));
    auto *have = child<QRadioButton>(wizard.get(), QStringLiteral("radioAlreadyHaveAccount"));
    auto *need = child<QRadioButton>(wizard.get(), QStringLiteral("radioDontHaveAccount"));
    QCOMPARE(need->text(), QStringLiteral("I need a %1 account").arg(product()));
    QVERIFY(!next(wizard.get())->isEnabled());
    QVERIFY(!back(wizard.get())->isEnabled());
    // Next with no choice stays; Back comes on.
    wizard->on_nextButton_clicked();
    QCOMPARE(wizard->step(), int(PeltoSetup::AccountChoiceStep));
    QTest::mouseClick(need, Qt::LeftButton, Qt::NoModifier, QPoint(8, need->height() / 2));
    QVERIFY(next(wizard.get())->isEnabled());
    QCOMPARE(next(wizard.get())->text(), QStringLiteral("Next"));

    // On the log-in page (reached from here, dressed), a click on a choice leaves Next alone.
    QTest::mouseClick(have, Qt::LeftButton, Qt::NoModifier, QPoint(8, have->height() / 2));
    QTest::mouseClick(next(wizard.get()), Qt::LeftButton);
    QCOMPARE(wizard->step(), int(PeltoSetup::LoginStep));
    QCOMPARE(title(wizard.get()), QStringLiteral("Login to your %1 acount").arg(product()));
    QVERIFY(back(wizard.get())->isEnabled());
    QVERIFY(!next(wizard.get())->isEnabled());
    wizard->checkRadioButtonStatus();
    QVERIFY(!next(wizard.get())->isEnabled());
}

void SetupPagesTest::syncFolderPage_data()
{
    QTest::addColumn<QString>("location"); // "@" is the test's folder; "@/net" is on nfs
    QTest::addColumn<bool>("external");
    QTest::addColumn<bool>("checked"); // a volume test runs
    QTest::newRow("fixed disk") << "@/Sync here" << false << false;
    QTest::newRow("fixed disk, other drives allowed") << "@/Sync here" << true << false;
    QTest::newRow("network drive, not allowed") << "@/net/Sync" << false << false;
    QTest::newRow("network drive, allowed") << "@/net/Sync" << true << true;
}

// Would catch a location off the fixed disks taken without finding out whether it reports
// its changes (sync would miss them), or one on a fixed disk held up by a check.
void SetupPagesTest::syncFolderPage()
{
    QFETCH(QString, location);
    QFETCH(bool, external);
    QFETCH(bool, checked);
    location.replace(QLatin1Char('@'), m_dir->path());
    QVERIFY(QDir().mkpath(location));
    PNSettings::instance()->setSyncFolderLocation(location);
    QVERIFY(allowExternalDrives(external));
    plog::Capture log;

    const auto wizard = makeWizard();
    enter(wizard.get(), PeltoSetup::SyncFolderStep);
    QCOMPARE(child<QLineEdit>(wizard.get(), QStringLiteral("advancedSetupSyncLocationValue"))->text(),
             QDir::toNativeSeparators(location));
    QCOMPARE(title(wizard.get()), QStringLiteral("%1 Syncronization folder").arg(product()));
    QVERIFY(back(wizard.get())->isVisible());
    auto *spinner = child<QWidget>(wizard.get(), QStringLiteral("SpinnBox"))->findChild<QProgressIndicator *>();
    if (!checked) {
        QVERIFY(next(wizard.get())->isEnabled());
        QVERIFY(!back(wizard.get())->isEnabled());
        QVERIFY(!spinner->isAnimated());
        QTest::qWait(50);
        QVERIFY(!log.contains(QStringLiteral("Task ")));
        return;
    }
    // The real test of the folder: Next waits for it.
    QVERIFY(!next(wizard.get())->isEnabled());
    QVERIFY(spinner->isAnimated());
    QVERIFY(child<QLabel>(wizard.get(), QStringLiteral("ActionStateLabel"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(next(wizard.get())->isEnabled(), 15000);
    QVERIFY(log.contains(QStringLiteral("Task ok")));
    QVERIFY(!spinner->isAnimated());
    QVERIFY(child<QLabel>(wizard.get(), QStringLiteral("ActionStateLabel"))->isHidden());
    QVERIFY(m_dialogs->requests.isEmpty());
    // What the test made is gone again.
    QVERIFY(!QFileInfo::exists(location + QStringLiteral("/fstest")));
}

// Would catch boxes added again on a second visit (a folder offered twice) or check states
// lost when the page is entered again.
void SetupPagesTest::backupBoxesAreMadeOnce()
{
    const QString home = QDir::homePath();
    for (const char *name : {"Documents", "Music"})
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + QLatin1String(name)));
    QDir(home + QStringLiteral("/Pictures")).removeRecursively();
    const auto wizard = makeWizard();
    enter(wizard.get(), PeltoSetup::BackupFoldersStep);
    QCOMPARE(title(wizard.get()), QStringLiteral("Chose which folders to backup"));
    QVERIFY(next(wizard.get())->isEnabled());
    QVERIFY(!back(wizard.get())->isEnabled());
    auto *list = child<QWidget>(wizard.get(), QStringLiteral("choseBackupFolderWidget"));
    QList<QCheckBox *> boxes = list->findChildren<QCheckBox *>();
    QStringList labels;
    for (QCheckBox *box : boxes)
        labels << box->text();
    QVERIFY2(labels.startsWith(QStringLiteral("My Documents")), qPrintable(labels.join(',')));
    QVERIFY(!labels.contains(QStringLiteral("My Pictures")));
    for (QCheckBox *box : boxes)
        QVERIFY(!box->isChecked());
    QTest::mouseClick(boxes.first(), Qt::LeftButton, Qt::NoModifier, QPoint(6, boxes.first()->height() / 2));
    QVERIFY(boxes.first()->isChecked());

    enter(wizard.get(), PeltoSetup::SyncFolderStep);
    enter(wizard.get(), PeltoSetup::BackupFoldersStep);
    QCOMPARE(list->findChildren<QCheckBox *>(), boxes);
    QVERIFY(boxes.first()->isChecked());
    const QList<DefaultFolder> selected = wizard->selectedDefaultFolders();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().id, 1);
    QCOMPARE(selected.first().path, home + QStringLiteral("/Documents"));
}

// Would catch a final page that offers Back into a tour the brand leaves out, shows a
// counter of pages nobody sees, or names the wrong product.
void SetupPagesTest::finalPageWithTheTourSkipped()
{
    const auto wizard = makeWizard();
    enter(wizard.get(), PeltoSetup::BackupFoldersStep);
    const QString backupTitle = title(wizard.get());
    auto *open = child<QCheckBox>(wizard.get(), QStringLiteral("FinalPageOpenSyncFolderCheckbox"));
    open->setChecked(false);
    // No box checked: on to the end without anything sent.
    QTest::mouseClick(next(wizard.get()), Qt::LeftButton);
    QCOMPARE(wizard->step(), int(PeltoSetup::FinalStep));
    QVERIFY(child<QLabel>(wizard.get(), QStringLiteral("TourProgressLabel"))->isHidden());
    QCOMPARE(title(wizard.get()), backupTitle);
    QVERIFY(!back(wizard.get())->isEnabled());
    QCOMPARE(next(wizard.get())->text(), QStringLiteral("Start %1").arg(product()));
    // Checked again whenever the page is dressed.
    QVERIFY(open->isChecked());
}

// Would catch a counter off by one, a tour that shows its unused fifth page, or a final
// page without its own title while the tour is offered.
void SetupPagesTest::tourCountsItsPages()
{
    TouringBrand brand;
    const auto wizard = makeWizard(&brand);
    enter(wizard.get(), PeltoSetup::BackupFoldersStep);
    QTest::mouseClick(next(wizard.get()), Qt::LeftButton);
    QCOMPARE(wizard->step(), int(PeltoSetup::TourStep));
    auto *counter = child<QLabel>(wizard.get(), QStringLiteral("TourProgressLabel"));
    auto *tour = child<QStackedWidget>(wizard.get(), QStringLiteral("TourPages"));
    QStringList seen;
    for (int page = 0; page < 4; ++page) {
        seen << QStringLiteral("%1|%2|%3|%4").arg(tour->currentIndex()).arg(counter->text(), back(wizard.get())->text(),
                                                                           title(wizard.get()));
        QVERIFY(counter->isVisible());
        QVERIFY(next(wizard.get())->isEnabled() && back(wizard.get())->isEnabled());
        QTest::mouseClick(next(wizard.get()), Qt::LeftButton);
    }
    QCOMPARE(seen, (QStringList{"0|Page 1 of 5|Skip tour|The " + product() + " menu icon",
                                "1|Page 2 of 5|Back|The " + product() + " folder",
                                "2|Page 3 of 5|Back|" + product() + " folder backup", "3|Page 4 of 5|Back|Shared folders"}));
    QCOMPARE(wizard->step(), int(PeltoSetup::FinalStep));
    QCOMPARE(counter->text(), QStringLiteral("Page 5 of 5"));
    QCOMPARE(title(wizard.get()), QStringLiteral("Setup is complete and %1 is ready to start").arg(product()));
    // Back returns into the tour where it was left; from its first page, "Skip tour" ends it.
    QTest::mouseClick(back(wizard.get()), Qt::LeftButton);
    QCOMPARE(wizard->step(), int(PeltoSetup::TourStep));
    QCOMPARE(tour->currentIndex(), 3);
    tour->setCurrentIndex(0);
    QCOMPARE(back(wizard.get())->text(), QStringLiteral("Skip tour"));
    QTest::mouseClick(back(wizard.get()), Qt::LeftButton);
    QCOMPARE(wizard->step(), int(PeltoSetup::FinalStep));
}

void SetupPagesTest::picturesOfThePreparedPages()
{
    const QString home = QDir::homePath();
    for (const char *name : {"Documents", "Music", "Desktop"})
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + QLatin1String(name)));
    PNSettings::instance()->setSyncFolderLocation(home + QStringLiteral("/Personal Sync"));
    const auto wizard = makeWizard();
    wizard->setComputerNameSource([] { return QStringLiteral("anna-laptop"); });
    // In the order of the flow: each page keeps what the one before left on the buttons.
    const QList<QPair<int, QString>> scenes{{PeltoSetup::AccountChoiceStep, "account-choice"},
                                            {PeltoSetup::CreateAccountStep, "create-account"},
                                            {PeltoSetup::LoginStep, "login"},
                                            {PeltoSetup::DeviceStep, "device-new-account"},
                                            {PeltoSetup::SyncFolderStep, "sync-folder"},
                                            {PeltoSetup::BackupFoldersStep, "backup-folders"},
                                            {PeltoSetup::FinalStep, "final"}};
    for (const auto &scene : scenes) {
        enter(wizard.get(), scene.first);
        QVERIFY2(saveScreenshot(wizard.get(), QStringLiteral("prepared-") + scene.second), qPrintable(scene.second));
    }
    TouringBrand brand;
    const auto touring = makeWizard(&brand);
    child<QStackedWidget>(touring.get(), QStringLiteral("TourPages"))->setCurrentIndex(0);
    enter(touring.get(), PeltoSetup::TourStep);
    for (int page = 0; page < 4; ++page) {
        const QString scene = QStringLiteral("prepared-tour-%1").arg(page + 1);
        QVERIFY2(saveScreenshot(touring.get(), scene), qPrintable(scene));
        QTest::mouseClick(next(touring.get()), Qt::LeftButton);
    }
    QVERIFY(saveScreenshot(touring.get(), QStringLiteral("prepared-final-after-tour")));
}

// Would catch a refused location that shows no reason, or a chooser that does not come
// back for another folder.
void SetupPagesTest::pictureOfTheRefusedLocation()
{
    auto boxes = std::make_shared<RealBoxes>();
    Pelto::ControllerDialogs::setCurrent(boxes);
    // On nfs, with other drives not allowed.
    boxes->answers << m_dir->path() + QStringLiteral("/net");
    const auto wizard = makeWizard();
    enter(wizard.get(), PeltoSetup::SyncFolderStep);
    QStringList seen;
    bool saved = false;
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        seen << box->windowTitle() << box->text() << box->informativeText();
        for (QAbstractButton *button : box->buttons())
            seen << button->text();
        saved = saveScreenshot(box, QStringLiteral("sync-folder-location-refused"));
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    });
    poll->start(5);
    QTest::mouseClick(child<QPushButton>(wizard.get(), QStringLiteral("advancedSetupSyncLocationChoseButton")),
                      Qt::LeftButton);
    QTRY_VERIFY(!seen.isEmpty());
    QVERIFY(saved);
    QCOMPARE(seen, (QStringList{wl_tovena::instance()->productTitle(), "The synchronization folder location is invalid",
                                "It has to be on an internal drive", "Chose new folder"}));
    // The chooser opens again; cancelled there, the stored location is back.
    QTRY_COMPARE(boxes->asked, 2);
    QTRY_COMPARE(child<QLineEdit>(wizard.get(), QStringLiteral("advancedSetupSyncLocationValue"))->text(),
                 QDir::toNativeSeparators(PNSettings::instance()->syncFolderLocation()));
    delete poll;
}

QTEST_MAIN(SetupPagesTest)
#include "setuppages.moc"
