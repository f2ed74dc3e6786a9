// The main window built over fakes on the offscreen platform: an unstarted backup scheduler
// with one weekly schedule, both transfer tables with rows of their own, a backup-folder list
// of the test's own, a fresh settings store and a brand profile whose logo switch the test
// sets. What construction shows before any signal, the page strip, the account and upgrade
// line, the close shortcuts, the weekday boxes by locale, the language change (a marking
// catalogue, and the Norwegian one in pictures), and a picture of every page and settings tab.
#include "pngui.h"

#include "flowlayout.h"
#include "pndownloaditemdelegate.h"
#include "pnmainwbutton.h"
#include "pnmountpointmodel.h"
#include "pntableviewdelegate.h"
#include "pnuploaditemdelegate.h"
#include "searchbutton.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pbackupscheduler.h"
#include "pdownloadguimodel.h"
#include "pscheduleitem.h"
#include "puploadmodel.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "listingfixture.h"
#include "pnfl.h"
#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The build's profile with the logo switch in the test's hand.
class LogoProfile : public wl_tovena
{
public:
    bool showMainWindowLogo() const override { return logo; }
    bool logo = true;
};

// Answers "x-" + the source text in the window's, the backup-folder list's and the tree's
// contexts.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        for (const char *marked : {"pnGui", "pnMountPointModel", "treeItem"}) {
            if (qstrcmp(context, marked) == 0)
                return QStringLiteral("x-") + QLatin1String(source);
        }
        return QString();
    }
};

// A limited account of 5 GB, as the service reports one.
static void useDemoAccount()
{
    Pelto::AccountInfo account;
    account.setUserName(QStringLiteral("demo"));
    account.setCapacity(5368709120);
    Pelto::ApplicationState::setAccountInfo(account);
}

// Installing or removing a catalogue posts the language change to every window; deliver it
// now, as the event loop would.
static void useCatalogue(QTranslator *translator, bool install)
{
    if (install)
        QCoreApplication::installTranslator(translator);
    else
        QCoreApplication::removeTranslator(translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transferFiguresReachTheirSide();
    void startedPausedShowsThePauseBeforeAnySignal_data();
    void startedPausedShowsThePauseBeforeAnySignal();
    void upgradeLinkOnlyForAValidLimitedAccount_data();
    void upgradeLinkOnlyForAValidLimitedAccount();
    void logoDecidesWhereTheButtonsStart_data();
    void logoDecidesWhereTheButtonsStart();
    void pageButtonsSwitchPagesAndShowPageTakesOnlySettings();
    void ctrlWAndEscapeEachCloseOnce();
    void constructionShowsTheSettingsAndWritesNone();
    void builtWindowState();
    void dayBoxesByLocale_data();
    void dayBoxesByLocale();
    void onlyALanguageChangeRetranslates();
    void norwegianPictures();
    void pictures_data();
    void pictures();

private:
    std::unique_ptr<pnGui> makeWindow();
    QString product() const { return wl_tovena::instance()->productName(); }

    LogoProfile m_profile;
    int m_firstDay = 0;
    std::unique_ptr<PBackupScheduler> m_scheduler;
    std::unique_ptr<PDownload::PDownloadGuiModel> m_downloads;
    std::unique_ptr<PUpload::PUploadModel> m_uploads;
    std::unique_ptr<pnMountPointModel> m_folders;
    QTemporaryDir m_scheduleDir;
};

void MainWindowTest::initTestCase()
{
    ClientEnv::setUp();
    QVERIFY(testApplicationState());
    QVERIFY(m_scheduleDir.isValid());
    Q_INIT_RESOURCE(peltonest_lang);
}

void MainWindowTest::init()
{
    ClientEnv::freshStore();
    PNSettings *settings = PNSettings::instance();
    settings->setUname(QStringLiteral("demo"));
    settings->setupCompleted();
    testApplicationState()->setPaused(false);
    Pelto::ApplicationState::setAccountInfo(Pelto::AccountInfo());
    m_profile.logo = true;
    m_firstDay = 0;

    // One weekly schedule, as the scheduler reads it at start.
    const QString file = m_scheduleDir.filePath(QStringLiteral("schedule.xml"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("<?xml version=\"1.0\"?>\n<schedules><schedule><days>Monday,Thursday</days>"
              "<start>02:30</start><maxduration>04:00</maxduration></schedule></schedules>\n");
    out.close();
    m_scheduler = std::make_unique<PBackupScheduler>();
    m_scheduler->loadSchedule(QFileInfo(file));
    m_downloads = std::make_unique<PDownload::PDownloadGuiModel>();
    m_uploads = std::make_unique<PUpload::PUploadModel>();
    m_folders = std::make_unique<pnMountPointModel>();
}

void MainWindowTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_folders.reset();
    m_uploads.reset();
    m_downloads.reset();
    m_scheduler.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<pnGui> MainWindowTest::makeWindow()
{
    pnGui::Environment environment;
    environment.profile = &m_profile;
    environment.firstDayOfWeek = [this] { return m_firstDay; };
    environment.mountPoints = m_folders.get();
    return std::make_unique<pnGui>(m_scheduler.get(), m_downloads.get(), m_uploads.get(), nullptr, environment);
}

// A window wired to only one of the models, or to both the same way, would leave one footer
// still or show uploads as downloads.
void MainWindowTest::transferFiguresReachTheirSide()
{
    auto window = makeWindow();
    auto *downloadBar = window->findChild<QWidget *>(QStringLiteral("downloadBar"));
    auto *uploadBar = window->findChild<QWidget *>(QStringLiteral("uploadbar"));
    auto *downloaded = window->findChild<QLabel *>(QStringLiteral("totalProgressValueLabel"));
    auto *uploaded = window->findChild<QLabel *>(QStringLiteral("totalProgressValueLabel_up"));

    m_downloads->queueChanged(1, 100, 3, 300);
    QVERIFY(!downloadBar->isHidden());
    QVERIFY2(downloaded->text().startsWith(QLatin1String("Downloaded :: 1/3 files ")), qPrintable(downloaded->text()));
    QVERIFY(uploadBar->isHidden());
    QCOMPARE(uploaded->text(), QString());

    // The queue's totals plus a precommitted batch, as the table reports them.
    m_downloads->queueComitted(2, 200);
    QVERIFY2(downloaded->text().startsWith(QLatin1String("Downloaded :: 1/5 files ")), qPrintable(downloaded->text()));

    m_uploads->QueueState(2, 4, 200, 400);
    QVERIFY(!uploadBar->isHidden());
    QVERIFY2(uploaded->text().startsWith(QLatin1String("Uploaded :: 2/4 files ")), qPrintable(uploaded->text()));
    QCOMPARE(window->findChild<QProgressBar *>(QStringLiteral("totalProgressbar_up"))->value(), 50);
    QVERIFY2(downloaded->text().startsWith(QLatin1String("Downloaded :: 1/5 files ")), qPrintable(downloaded->text()));

    // The controller hands over no model when a component failed to start.
    pnGui::Environment environment;
    environment.mountPoints = m_folders.get();
    pnGui bare(nullptr, nullptr, nullptr, nullptr, environment);
    QVERIFY(bare.findChild<QWidget *>(QStringLiteral("downloadBar"))->isHidden());
    QCOMPARE(bare.firstSchedule(), nullptr);
}

void MainWindowTest::startedPausedShowsThePauseBeforeAnySignal_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("paused") << true;
    QTest::newRow("running") << false;
}

// Faults caught: the paused texts waiting for the next pause signal, or shown while running.
void MainWindowTest::startedPausedShowsThePauseBeforeAnySignal()
{
    QFETCH(bool, paused);
    testApplicationState()->setPaused(paused);
    QCOMPARE(Pelto::ApplicationState::isPaused(), paused);
    auto window = makeWindow();
    const auto *footer = window->findChild<QLabel *>(QStringLiteral("totalProgressValueLabel"));
    const auto *pause = window->findChild<QPushButton *>(QStringLiteral("pauseButton"));
    QCOMPARE(footer->text(), paused ? QStringLiteral("%1 is paused.").arg(product()) : QString());
    QCOMPARE(pause->text(), (paused ? QStringLiteral("Resume %1...") : QStringLiteral("Pause %1...")).arg(product()));
    QCOMPARE(window->isPausedShown(), paused);
    // The other footer stays empty.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("totalProgressValueLabel_up"))->text(), QString());
}

void MainWindowTest::upgradeLinkOnlyForAValidLimitedAccount_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("shown");
    QTest::newRow("limited") << "demo" << qint64(5368709120) << 0 << true;
    QTest::newRow("unlimited") << "demo" << qint64(-1) << 0 << false;
    QTest::newRow("empty record") << "" << qint64(5368709120) << 0 << false;
    QTest::newRow("failed log-in") << "demo" << qint64(5368709120) << 3 << false;
}

// Faults caught: the link shown for an unlimited or invalid account, or only after the next
// account signal, or left standing when the account changes.
void MainWindowTest::upgradeLinkOnlyForAValidLimitedAccount()
{
    QFETCH(QString, user);
    QFETCH(qint64, capacity);
    QFETCH(int, error);
    QFETCH(bool, shown);
    Pelto::AccountInfo account;
    account.setUserName(user);
    account.setCapacity(capacity);
    account.setError(error);
    Pelto::ApplicationState::setAccountInfo(account);
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *link = window->findChild<QLabel *>(QStringLiteral("UpgradeLinkLabel"));
    QCOMPARE(link->isVisible(), shown);
    QCOMPARE(window->account().userName(), user);
    if (shown) {
        QCOMPARE(link->text(), QStringLiteral("<a style=\"color:#0092b2\" href=\"%1\">Upgrade now</a>")
                                   .arg(m_profile.upgradeUrl()));
    }
    // The same record the other way round: the link follows.
    Pelto::AccountInfo other;
    other.setUserName(QStringLiteral("demo"));
    other.setCapacity(shown ? -1 : 5368709120);
    window->AccountInfoChanged(other);
    QCOMPARE(link->isVisible(), !shown);
}

void MainWindowTest::logoDecidesWhereTheButtonsStart_data()
{
    QTest::addColumn<bool>("logo");
    QTest::addColumn<int>("firstButtonColumn");
    QTest::newRow("logo") << true << 1;
    QTest::newRow("no logo") << false << 0;
}

// Faults caught: an empty column left for a missing logo, the search box among the buttons.
void MainWindowTest::logoDecidesWhereTheButtonsStart()
{
    QFETCH(bool, logo);
    QFETCH(int, firstButtonColumn);
    m_profile.logo = logo;
    auto window = makeWindow();
    QGridLayout *strip = window->stripLayout();
    QCOMPARE(window->findChild<QFrame *>(QStringLiteral("menuFrame"))->layout(), strip);
    QCOMPARE(strip->horizontalSpacing(), 0);
    QCOMPARE(strip->verticalSpacing(), 0);
    const auto columnOf = [strip](QWidget *widget) {
        const int at = strip->indexOf(widget);
        if (at < 0)
            return -1;
        int row, column, rows, columns;
        strip->getItemPosition(at, &row, &column, &rows, &columns);
        return column;
    };
    QCOMPARE(columnOf(window->logoLabel()), logo ? 0 : -1);
    QCOMPARE(window->logoLabel()->isHidden(), !logo);
    const QStringList names{"General", "Browse", "Downloads", "Settings"};
    const QStringList texts{"Backup", "Restore", "Transfers", "Settings"};
    QCOMPARE(window->pageButtons().size(), 4);
    for (int i = 0; i < 4; ++i) {
        PNMainWButton *button = window->pageButtons().at(i);
        QCOMPARE(button->name(), names.at(i));
        QCOMPARE(button->text(), texts.at(i));
        QCOMPARE(columnOf(button), firstButtonColumn + i);
        QCOMPARE(strip->itemAt(strip->indexOf(button))->alignment(), Qt::AlignLeft);
    }
    QCOMPARE(columnOf(window->searchBox()), firstButtonColumn + 4);
    QCOMPARE(strip->itemAt(strip->indexOf(window->searchBox()))->alignment(), Qt::AlignRight);
    if (logo) {
        QCOMPARE(window->logoLabel()->minimumSize(), QSize(115, 71));
        QCOMPARE(window->logoLabel()->maximumSize(), QSize(115, 71));
        QVERIFY(!window->logoLabel()->pixmap(Qt::ReturnByValue).isNull());
    }
}

// Faults caught: a button mapped to the wrong page, two buttons selected, showPage taking
// the Transfers page for 2.
void MainWindowTest::pageButtonsSwitchPagesAndShowPageTakesOnlySettings()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *pages = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    const auto selected = [&window] {
        QStringList names;
        for (PNMainWButton *button : window->pageButtons()) {
            if (button->isSelected())
                names << button->name();
        }
        return names;
    };
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(selected(), QStringList{"General"});
    for (int page : {2, 1, 3, 0}) {
        QTest::mouseClick(window->pageButtons().at(page), Qt::LeftButton);
        QCOMPARE(pages->currentIndex(), page);
        QCOMPARE(selected(), QStringList{window->pageButtons().at(page)->name()});
    }
    window->showPage(pnGui::SettingsPage);
    QCOMPARE(pages->currentIndex(), 3);
    window->showPage(pnGui::TransfersPage);
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(selected(), QStringList{"General"});
    window->showPage(7);
    QCOMPARE(pages->currentIndex(), 0);
}

// Faults caught: a shortcut missing, or wired twice (two hide requests for one key).
void MainWindowTest::ctrlWAndEscapeEachCloseOnce()
{
    auto window = makeWindow();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QSignalSpy closed(window.get(), &pnGui::windowClosedByUser);
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(closed.count(), 1);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QCOMPARE(closed.count(), 2);
    // The window's own close asks the controller too, and stays open until it answers.
    window->close();
    QCOMPARE(closed.count(), 3);
    QVERIFY(window->isVisible());
}

// Faults caught: the concurrency entries off by one, a setting written back while the page
// is filled (the guards), the settings' values not reaching their boxes.
void MainWindowTest::constructionShowsTheSettingsAndWritesNone()
{
    PNSettings *settings = PNSettings::instance();
    settings->setMaxUploads(1);
    settings->setMaxDownloads(4);
    settings->setNotifyOnCompletedTransfer(true);
    settings->setIncludeHidden(true);
    settings->setSyncFolderLocation(QStringLiteral("/home/demo/Personal Sync"));
    QSignalSpy written(settings, &PNSettings::settingsChanged);
    auto window = makeWindow();
    QCOMPARE(written.count(), 0);
    QCOMPARE(window->findChild<QComboBox *>(QStringLiteral("comboBox_3"))->currentIndex(), 0);
    QCOMPARE(window->findChild<QComboBox *>(QStringLiteral("comboBox"))->currentIndex(), 3);
    QVERIFY(window->findChild<QCheckBox *>(QStringLiteral("s_notifyOnCompletedTransferCheckBox"))->isChecked());
    QVERIFY(window->findChild<QCheckBox *>(QStringLiteral("s_includehiddenfilesCheckbox"))->isChecked());
    QCOMPARE(window->findChild<QCheckBox *>(QStringLiteral("s_launchatStartUpCheckbox"))->text(),
             QStringLiteral("Launch %1 at startup").arg(product()));
    QCOMPARE(window->findChild<QComboBox *>(QStringLiteral("s_transferrateCombobox"))->currentIndex(),
             settings->useBytes() ? 1 : 0);
    auto *sync = window->findChild<QLineEdit *>(QStringLiteral("SyncFolderLocationLineedit"));
    QCOMPARE(sync->text(), QStringLiteral("/home/demo/Personal Sync"));
    QVERIFY(sync->isReadOnly());
    QCOMPARE(window->firstSchedule(), m_scheduler->schedules().value(0));
    QVERIFY(window->firstSchedule());
    QCOMPARE(window->firstSchedule()->days(), (QStringList{"Monday", "Thursday"}));
    QCOMPARE(window->findChild<QTimeEdit *>(QStringLiteral("s_ScheduledStartAtTimeEdit"))->time(), QTime(2, 30));
    QCOMPARE(window->findChild<QTimeEdit *>(QStringLiteral("s_ScheduledStopAfterNHoursTimeEdit"))->time(), QTime(4, 0));
    QVERIFY(window->findChild<QCheckBox *>(QStringLiteral("s_ScheduledStopAfterNHoursCheckbox"))->isChecked());
    // Changing the entries later is the user's doing, not the window's: still nothing here.
    QCOMPARE(written.count(), 0);
}

// What the constructor leaves: the Backup page and the first tabs, the footers hidden, the
// parts this build leaves out hidden, the tables' painters and the crumb bar's layout, the
// window's size and place.
void MainWindowTest::builtWindowState()
{
    auto window = makeWindow();
    QCOMPARE(window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentIndex(), 0);
    QCOMPARE(window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->currentIndex(), 0);
    QCOMPARE(window->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"))->currentIndex(), 0);
    QCOMPARE(window->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"))->tabText(4), QStringLiteral("Sync"));
    QCOMPARE(window->windowTitle(), product());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("SyncFolderLabel"))->text(), QStringLiteral("Sync folder location"));
    for (const char *disabled : {"startDownloadButton", "pushButton_2", "pushButton_3", "ChangeSyncFolderSelectLocationButton"})
        QVERIFY2(!window->findChild<QWidget *>(QLatin1String(disabled))->isEnabled(), disabled);
    for (const char *hidden : {"downloadBar", "uploadbar", "macRunAsAgentWidget", "trayIconWidget", "SyncDebugWidget",
                               "ChangeSyncFolderSelectLocationButton", "uploadTableViewButton1",
                               "s_ScheduleStatusLastCompletedLabel", "s_ScheduleStatusLastCompletedUploadLabel",
                               "s_ScheduleStatusNextScheduledLabel"})
        QVERIFY2(window->findChild<QWidget *>(QLatin1String(hidden))->isHidden(), hidden);
    for (const char *empty : {"currentBpsLabel", "currentBpsLabel_up", "totalProgressValueLabel_up"})
        QCOMPARE(window->findChild<QLabel *>(QLatin1String(empty))->text(), QString());
    for (const char *bar : {"totalProgressbar", "totalProgressbar_up"}) {
        auto *progress = window->findChild<QProgressBar *>(QLatin1String(bar));
        QCOMPARE(progress->value(), 0);
        QCOMPARE(progress->maximum(), 100);
    }

    auto *uploads = window->findChild<QTableView *>(QStringLiteral("uploadTableView"));
    auto *downloads = window->findChild<QTableView *>(QStringLiteral("downloadTableView"));
    auto *files = window->findChild<QTableView *>(QStringLiteral("tableView"));
    QCOMPARE(uploads->model(), m_uploads.get());
    QCOMPARE(downloads->model(), m_downloads.get());
    QCOMPARE(qobject_cast<pnUploadItemDelegate *>(uploads->itemDelegate())->model(), m_uploads.get());
    QCOMPARE(qobject_cast<pnDownloadItemDelegate *>(downloads->itemDelegate())->model(), m_downloads.get());
    QVERIFY(qobject_cast<pnTableViewDelegate *>(files->itemDelegate()));
    QCOMPARE(uploads->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(uploads->horizontalHeader()->sectionResizeMode(4), QHeaderView::Interactive);
    QCOMPARE(files->iconSize(), QSize(30, 30));
    QCOMPARE(files->verticalHeader()->minimumSectionSize(), 40);
    QCOMPARE(files->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(downloads->contextMenuPolicy(), Qt::CustomContextMenu);
    auto *crumbs = window->findChild<QWidget *>(QStringLiteral("breadCrumbView"));
    QVERIFY(dynamic_cast<FlowLayout *>(crumbs->layout()));
    QCOMPARE(crumbs->styleSheet(), QStringLiteral("padding:0px;"));
    QCOMPARE(window->findChild<QListView *>(QStringLiteral("folderView"))->model(), m_folders.get());

    // 745 x 550 at least, though the form allows less width and asks for more height.
    QCOMPARE(window->minimumSize(), QSize(745, 550));
    QCOMPARE(window->size(), QSize(745, 550));
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2((window->frameGeometry().center() - centre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(window->frameGeometry().center().x()).arg(window->frameGeometry().center().y())));
}

void MainWindowTest::dayBoxesByLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("firstShown");
    QTest::newRow("en_US") << "en_US" << "Sunday";
    QTest::newRow("nb_NO") << "nb_NO" << "Monday";
}

// Faults caught: the boxes in Monday order under a Sunday-first locale, a box found under the
// wrong key, a box whose click reaches only one of its slots.
void MainWindowTest::dayBoxesByLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, firstShown);
    m_firstDay = firstDayOfWeek(QLocale(locale));
    auto window = makeWindow();
    auto *days = window->findChild<QWidget *>(QStringLiteral("s_WeekDayWidget"));
    QVERIFY(dynamic_cast<FlowLayout *>(days->layout()));
    QCOMPARE(days->layout()->count(), 7);
    const QStringList keys{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    QStringList shown;
    for (int position = 0; position < 7; ++position) {
        auto *box = qobject_cast<QCheckBox *>(days->layout()->itemAt(position)->widget());
        QVERIFY(box);
        QCOMPARE(window->dayBoxAt(position), box);
        shown << window->dayKey(box);
    }
    QCOMPARE(shown.first(), firstShown);
    const int first = keys.indexOf(firstShown);
    QCOMPARE(shown, keys.mid(first) + keys.mid(0, first));
    for (int day = 0; day < 7; ++day) {
        QCheckBox *box = window->dayBoxForKey(keys.at(day));
        QVERIFY(box);
        QCOMPARE(window->dayBox(day), box);
        QCOMPARE(box->text(), keys.at(day));
        QCOMPARE(window->dayBoxForText(keys.at(day)), box);
        QCOMPARE(box->parentWidget(), days);
        // Both slots hang on the box's click; each connection is there exactly once.
        QVERIFY(QObject::disconnect(box, &QCheckBox::clicked, window.get(), &pnGui::s_WeekDaySelected));
        QVERIFY(!QObject::disconnect(box, &QCheckBox::clicked, window.get(), &pnGui::s_WeekDaySelected));
        QVERIFY(QObject::disconnect(box, &QCheckBox::clicked, window.get(), qOverload<>(&pnGui::setChanged)));
    }
    QCOMPARE(window->dayBoxForKey(QStringLiteral("monday")), nullptr);
    QCOMPARE(pnGui::weekdayName(7), QStringLiteral("Someday?"));
    QVERIFY(QObject::disconnect(window->findChild<QComboBox *>(QStringLiteral("comboBox_2")),
                                qOverload<int>(&QComboBox::activated), window.get(), qOverload<int>(&pnGui::setChanged)));
}

// Faults caught: texts reset by any change event, window texts left in the old language, the
// schedule preset growing by four entries per change, untranslated texts passed through the
// catalogue, the tree's fixed nodes left behind.
void MainWindowTest::onlyALanguageChangeRetranslates()
{
    auto window = makeWindow();
    window->installRemoteTree(new treeModel(parseListing(
        "<user><username>demo</username><devices><device><name>PC</name><type>WORKSTATION</type></device></devices></user>")));
    auto *pause = window->findChild<QPushButton *>(QStringLiteral("pauseButton"));
    auto *account = window->findChild<QLabel *>(QStringLiteral("AccountInfoLabel"));
    pause->setText(QStringLiteral("by hand"));
    for (QEvent::Type type : {QEvent::LocaleChange, QEvent::FontChange, QEvent::StyleChange, QEvent::PaletteChange}) {
        QEvent event(type);
        QCoreApplication::sendEvent(window.get(), &event);
    }
    QCOMPARE(pause->text(), QStringLiteral("by hand"));

    MarkingTranslator marking;
    useCatalogue(&marking, true);
    QCOMPARE(pause->text(), QStringLiteral("x-Pause %1...").arg(product()));
    QCOMPARE(window->pageButtons().at(0)->text(), QStringLiteral("x-Backup"));
    QCOMPARE(window->pageButtons().at(3)->text(), QStringLiteral("x-Settings"));
    QCOMPARE(account->text(), m_folders->accountText());
    QVERIFY2(account->text().contains(QLatin1String("x-")), qPrintable(account->text()));
    QCOMPARE(window->dayBox(0)->text(), QStringLiteral("x-Monday"));
    QCOMPARE(window->dayBoxForText(QStringLiteral("x-Monday")), window->dayBox(0));
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("addFolderButtpn"))->text(), QStringLiteral("x-Add folder"));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("SyncFolderLabel"))->text(), QStringLiteral("x-Sync folder location"));
    QCOMPARE(window->windowTitle(), product());
    QVERIFY(window->remoteTree()->rootItem()->child(0)->name().startsWith(QLatin1String("x-")));
    for (int i = 0; i < 5; ++i) {
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &event);
    }
    auto *preset = window->findChild<QComboBox *>(QStringLiteral("comboBox_2"));
    QCOMPARE(preset->count(), 4);
    QCOMPARE(preset->itemText(3), QStringLiteral("x-Custom"));
    // The tick labels are untranslated, in the stored unit (kilobits by default).
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("l_bw_u_8"))->text(), QStringLiteral(" 64 Kbit/s"));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("l_bw_d_u"))->text(), QStringLiteral("Unlimited"));
    QCOMPARE(window->findChild<QComboBox *>(QStringLiteral("comboBox_3"))->itemText(5), QStringLiteral("6"));

    // Paused, the button says so in the new language.
    testApplicationState()->setPaused(true);
    auto paused = makeWindow();
    QCOMPARE(paused->findChild<QPushButton *>(QStringLiteral("pauseButton"))->text(), QStringLiteral("x-Resume %1...").arg(product()));
    useCatalogue(&marking, false);
    QCOMPARE(pause->text(), QStringLiteral("Pause %1...").arg(product()));
    QCOMPARE(paused->findChild<QPushButton *>(QStringLiteral("pauseButton"))->text(), QStringLiteral("Resume %1...").arg(product()));
    QCOMPARE(window->pageButtons().at(0)->text(), QStringLiteral("Backup"));
}

// The Backup page and the Settings page after a change to Norwegian: page buttons, tabs and
// the pause button in the catalogue's words.
void MainWindowTest::norwegianPictures()
{
    QTranslator norwegian;
    QVERIFY(norwegian.load(QStringLiteral(":/lang/peltonest_nb.qm")));
    useDemoAccount();
    auto window = makeWindow();
    window->show();
    useCatalogue(&norwegian, true);
    QCOMPARE(window->pageButtons().at(0)->text(), QStringLiteral("Sikkerhetskopi"));
    QCOMPARE(window->pageButtons().at(2)->text(), QStringLiteral("Overføringer"));
    QCOMPARE(window->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"))->tabText(1), QStringLiteral("Båndbredde"));
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("pauseButton"))->text(),
             QStringLiteral("Sett %1 på pause...").arg(product()));
    // The longer page names widen the window instead of pushing the search box off its edge.
    QTRY_VERIFY(window->width() >= window->minimumWidth());
    QCoreApplication::processEvents();
    auto *search = window->searchBox()->findChild<QLineEdit *>(QStringLiteral("searchBox"));
    QVERIFY(search);
    QVERIFY(window->rect().contains(QRect(search->mapTo(window.get(), QPoint(0, 0)), search->size())));
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("nb-backup-page")));
    window->showPage(pnGui::SettingsPage);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("nb-settings-general")));
    window->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"))->setCurrentIndex(1);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("nb-settings-bandwidth")));
    useCatalogue(&norwegian, false);
}

void MainWindowTest::pictures_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("scene");
    QTest::newRow("backup") << 0 << -1 << "page-backup";
    QTest::newRow("restore") << 1 << -1 << "page-restore";
    QTest::newRow("transfers uploads") << 2 << 0 << "page-transfers-uploads";
    QTest::newRow("transfers downloads") << 2 << 1 << "page-transfers-downloads";
    QTest::newRow("settings general") << 3 << 0 << "settings-general";
    QTest::newRow("settings bandwidth") << 3 << 1 << "settings-bandwidth";
    QTest::newRow("settings schedule") << 3 << 2 << "settings-schedule";
    QTest::newRow("settings proxy") << 3 << 3 << "settings-proxy";
    QTest::newRow("settings sync") << 3 << 4 << "settings-sync";
}

// Every page and settings tab at the window's first size, with rows in both transfer tables
// and a limited account.
void MainWindowTest::pictures()
{
    QFETCH(int, page);
    QFETCH(int, tab);
    QFETCH(QString, scene);
    useDemoAccount();
    const auto upload = [this](const QString &name, qint64 size, qint64 done, PUpload::UploadFileAction action) {
        PNFLq row(QStringLiteral("ADD"), PNFL(QFileInfo(QStringLiteral("/home/demo/Documents/") + name)));
        row.setSize(size);
        row.setProgress(done);
        m_uploads->addDownload(row);
        m_uploads->updatedUpload(row, action);
    };
    upload(QStringLiteral("holiday photos.zip"), 52428800, 19922944, PUpload::Uploading);
    upload(QStringLiteral("tax return 2023.pdf"), 1048576, 0, PUpload::Checksumming);
    upload(QStringLiteral("notes.txt"), 4096, 0, PUpload::Queued);
    const auto download = [this](const QString &name, qint64 size, qint64 done, PDownload::DownloadFileAction action) {
        PDLq record(PDownload::UserDownload, QStringLiteral("/demo/PC/Docs/") + name, QStringLiteral("/restore/") + name,
                    QLatin1Char('/') + name, QStringLiteral("00112233445566778899aabbccddeeff"), 1, 1600000000, 0, size);
        record.setRevision(1);
        record.setQueueId(QStringLiteral("q1"));
        record.setLocalSize(done);
        m_downloads->addDownload(record);
        if (action != PDownload::DownloadQueued)
            m_downloads->updateDownload(record, action);
    };
    download(QStringLiteral("report.docx"), 2097152, 1572864, PDownload::DownloadDownloading);
    download(QStringLiteral("budget.xlsx"), 524288, 0, PDownload::DownloadQueued);

    auto window = makeWindow();
    window->show();
    window->pageButtons().at(page)->forceClickEvent();
    if (page == 2)
        window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(tab);
    if (page == 3)
        window->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"))->setCurrentIndex(tab);
    QVERIFY(saveScreenshot(window.get(), scene));
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow.moc"
