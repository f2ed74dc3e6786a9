// The main window's Settings page driven offscreen over fakes (dialogs, URL opener, script
// launcher): language, units and tick labels, the rate sliders and fields with their timers,
// concurrency, the proxy, the schedule's change tracking and countdown, start-up, reset and
// the log folder; the form's re-translation. Pictures of the five tabs.
#include "pngui.h"
#include "ui_pngui.h"

#include "bandwidthlineedit.h"
#include "pnmountpointmodel.h"

#include "pdownloadguimodel.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "puploadmodel.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "desktop/fakeurlopener.h"
#include "fakedialogs.h"
#include "launcher/fakelauncher.h"
#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "autostart/autostart.h"
#include "settings/settingsbackend.h"
#include "plog.h"
#include "screenshot.h"
#include "testtmp.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Answers "x-" + the source text in the main window's context only.
class SettingsMarkingTranslator : public QTranslator
{
public:
    // QCoreApplication::installTranslator() returns false and announces no language change for a
    // translator that reports itself empty. This one loads no file and would count as empty
    // without the override.
    bool isEmpty() const override { return false; }
    // The plural count and the disambiguation are ignored, so the answer depends on context and
    // source text alone. "Apply" in the context "pnGui" gives "x-Apply".
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "pnGui") == 0)
            return QStringLiteral("x-") + QString::fromUtf8(source);
        // A null string tells Qt that this translator has no entry, so the lookup goes on and ends
        // at the source text. A text looked up in another context therefore stays without the "x-"
        // mark and can be told apart.
        return QString();
    }
};

// Every settings file below the test's folder, by path, with a digest of its content.
QMap<QString, QByteArray> settingsFiles()
{
    // Two of these maps compare equal only when the same paths exist with the same digests, so a
    // file that is added, removed or rewritten with other content shows up as a difference. A
    // rewrite with identical bytes does not.
    QMap<QString, QByteArray> files;
    // The Hidden filter is needed for files whose names start with a dot and for descending into
    // folders named that way; the iterator leaves both out by default.
    QDirIterator it(testTempRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The match is on the whole path, not on the file name, so a file counts as soon as one of
        // the folders above it has "config" in its name.
        if (!path.contains(QLatin1String("config")))
            continue;
        // A file that cannot be opened is left out of the map instead of failing the test. The
        // digest serves only to notice a change of content.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5));
    }
    return files;
}

// The button is looked up by its object name inside the field, at whatever depth. When there is
// none the result is an empty string, so a caller's comparison fails with a readable message
// instead of crashing on a null pointer.
QString rateButtonText(BandwidthLineEdit *field)
{
    auto *button = field->findChild<QPushButton *>(QStringLiteral("pushButton"));
    return button ? button->text() : QString();
}

}

// Qt Test runs the private slots in the order of their declaration on one object, with init()
// before and cleanup() after each test function and each data row. A test builds its own window
// with makeWindow() after it has prepared the settings, because the constructor reads them.
// QVERIFY and QCOMPARE return from the function on failure, which destroys the local window before
// cleanup() takes the models away.
class SettingsPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void languageEntriesAndTheStoredCode_data();
    void languageEntriesAndTheStoredCode();
    void loadingThePageWritesNothing();
    void choosingALanguageWritesItsCode();
    void languageChangeRetranslatesTheForm();
    void unitComboWritesAndRelabels_data();
    void unitComboWritesAndRelabels();
    void sliderPositionsGiveRates_data();
    void sliderPositionsGiveRates();
    void draggingWritesOnceAfterTheSliderStops();
    void typedRateIsWrittenAndMovesTheSlider();
    void sliderForRateIsTheInverse();
    void concurrencyCombosWriteIndexPlusOne();
    void manualProxyShowsAndApplyWrites();
    void otherProxyModesWriteAtOnce();
    void scheduleDaysGiveThePreset_data();
    void scheduleDaysGiveThePreset();
    void scheduleEditHoldsTheCountdown();
    void countdownText_data();
    void countdownText();
    void stopAfterUncheckedResetsItsTime();
    void startUpWritesAndRemovesTheEntry();
    void resetAsksAndRunsTheScript();
    void logButtonOpensTheLogFolder();
    void picturesOfTheTabs();

private:
    // The window holds plain pointers to the three models below, so it has to be destroyed before
    // cleanup() resets them. Keeping the result in a local variable of the test ensures that.
    std::unique_ptr<pnGui> makeWindow();
    // The expected messages are built with the branding's product name instead of a literal, so
    // they hold for whichever name the branding supplies.
    QString product() const { return wl_tovena::instance()->productName(); }

    std::unique_ptr<PDownload::PDownloadGuiModel> m_downloads;
    std::unique_ptr<PUpload::PUploadModel> m_uploads;
    std::unique_ptr<pnMountPointModel> m_folders;
    // Shared with the dialog hook of the program. Tests fill its answers before an action that
    // asks something and read the recorded requests afterwards.
    std::shared_ptr<FakeDialogs> m_dialogs;
    // The two fakes are members because the program is given their addresses. They have to stay
    // alive while they are installed, which spans several tests for the opener.
    Platform::FakeUrlOpener m_opener;
    Platform::FakeLauncher m_launcher;
    // Created together with the test object, so before initTestCase() runs, and deleted with its
    // content when the object goes. The row of X is replaced by random characters, which keeps
    // parallel runs apart.
    QTemporaryDir m_tree{QDir::tempPath() + QStringLiteral("/pelto settings XXXXXX")};
};

// Runs once for the whole program. The environment is set up first, since the steps below and the
// settings singleton depend on where the program looks for its files.
void SettingsPageTest::initTestCase()
{
    ClientEnv::setUp();
    QVERIFY(m_tree.isValid());
    QVERIFY(testApplicationState());
    // Registered by name so that the type can travel through queued connections and signal spies.
    qRegisterMetaType<Pn::MountpointState>("Pn::MountpointState");
    // The database folder has to exist before PNDAO::init() is called, and the data folder has to
    // be set before it too, or the initialisation would work on another place. mkpath() creates
    // the missing parents and also succeeds when the folder is already there.
    QVERIFY(QDir().mkpath(m_tree.path() + QStringLiteral("/data/db")));
    PNDAO::setDataFolder(m_tree.path() + QStringLiteral("/data"));
    QVERIFY2(PNDAO::init(), qPrintable(PNDAO::initErrorText()));
    Platform::Desktop::setUrlOpener(&m_opener);
}

// Gives a test function or data row its starting state: settings from a fresh store, empty
// recordings in the fakes, and new models. Without it a rate or a proxy mode set by one test would
// decide what the next window shows.
void SettingsPageTest::init()
{
    ClientEnv::freshStore();
    // Comes after the store has been renewed, or the value would be lost. The tests rely on
    // English as the first entry of the language combo and on English texts in the messages.
    PNSettings::instance()->setLanguage(QStringLiteral("en"));
    m_dialogs = FakeDialogs::install();
    m_opener.clear();
    m_launcher.clear();
    // Starting a script succeeds unless a test says otherwise; resetAsksAndRunsTheScript()
    // switches this to false for its failure case.
    m_launcher.setResult(true);
    Platform::setScriptLauncher(&m_launcher);
    m_downloads = std::make_unique<PDownload::PDownloadGuiModel>();
    m_uploads = std::make_unique<PUpload::PUploadModel>();
    m_folders = std::make_unique<pnMountPointModel>();
}

// Takes down what init() set up. Deferred deletions are delivered first, while the models still
// exist, because an object waiting for its deletion may still refer to them.
void SettingsPageTest::cleanup()
{
    Platform::setScriptLauncher(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Models go in the reverse order of their creation. The windows that used them were locals of
    // the test function and are gone by now.
    m_folders.reset();
    m_uploads.reset();
    m_downloads.reset();
    Pelto::ControllerDialogs::setCurrent(nullptr);
    // A second round, for objects that were handed to deleteLater() while the models and the
    // dialogs were being released. Outside a running event loop they would otherwise stay around
    // into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds the main window over the models of the current test and turns it to the Settings page.
// The window is not shown: tests that use real mouse or key events call show() and wait for
// exposure, the others call slots or set widgets directly.
std::unique_ptr<pnGui> SettingsPageTest::makeWindow()
{
    pnGui::Environment environment;
    environment.mountPoints = m_folders.get();
    auto window = std::make_unique<pnGui>(nullptr, m_downloads.get(), m_uploads.get(), nullptr, environment);
    // The page has to be the current one before a test shows the window, or its widgets would stay
    // invisible and could not receive the simulated clicks.
    window->showPage(pnGui::SettingsPage);
    return window;
}

// "selected" is the row the combo should show. A code that is not in the list falls back to row 0,
// English, while the stored code stays as it was: "sr" gives row 0 and still reads back as "sr".
void SettingsPageTest::languageEntriesAndTheStoredCode_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("selected");
    QTest::newRow("German") << "de" << 5;
    QTest::newRow("Czech, last of the list") << "cs" << 8;
    QTest::newRow("Serbian is not offered") << "sr" << 0;
    QTest::newRow("codes compare case-sensitively") << "DE" << 0;
    QTest::newRow("unknown code") << "xx" << 0;
}

// Faults caught: entries out of order or with a wrong code, "sr" offered, a stored code
// that is not offered writing English back, a case-blind match.
void SettingsPageTest::languageEntriesAndTheStoredCode()
{
    QFETCH(QString, stored);
    QFETCH(int, selected);
    PNSettings::instance()->setLanguage(stored);
    // The spy starts after the stored code has been set, so it counts only what the construction
    // of the window causes.
    QSignalSpy changed(PNSettings::instance(), &PNSettings::languageChanged);
    auto window = makeWindow();
    QComboBox *combo = window->form()->s_languageCombobox;
    const QStringList codes{"en", "nb", "sv", "da", "fi", "de", "nl", "hu", "cs"};
    const QStringList names{"English", "Norsk", "Svenska", "Dansk", "Suomalainen",
                            "Deutsch", "Nederlands", "Magyar", QString::fromUtf8("Česko")};
    // Checked before the loop, because the loop uses the combo's own count to index the two
    // expected lists of nine entries.
    QCOMPARE(combo->count(), 9);
    for (int i = 0; i < combo->count(); ++i) {
        QCOMPARE(combo->itemData(i).toString(), codes.at(i));
        QCOMPARE(combo->itemText(i), names.at(i));
    }
    // findData() answers -1 for data that no entry carries.
    QCOMPARE(combo->findData(QStringLiteral("sr")), -1);
    QCOMPARE(combo->currentIndex(), selected);
    // Both checks are needed for the codes that are not offered: the combo shows English, yet
    // neither an announcement nor a changed stored value may come from that.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(PNSettings::instance()->language(), stored);
}

// Faults caught: a guarded slot writing back what the constructor shows (language, unit,
// rates, concurrency, proxy, start-up, hidden files).
void SettingsPageTest::loadingThePageWritesNothing()
{
    PNSettings *settings = PNSettings::instance();
    settings->setUseKiloBits(false);
    settings->setUploadRate(262144);
    settings->setDownloadRate(4194304);
    settings->setMaxUploads(3);
    settings->setMaxDownloads(5);
    settings->setUseProxy(2);
    settings->setProxyHost(QStringLiteral("proxy.example"));
    settings->setProxyPort(3128);
    settings->setIncludeHidden(true);
    // Events already queued by the setters are handled before the snapshot, so that their effects
    // are not blamed on the window.
    QCoreApplication::processEvents();
    const QMap<QString, QByteArray> before = settingsFiles();
    // Two empty maps would compare equal and the test would prove nothing, so at least one
    // settings file has to be found.
    QVERIFY(!before.isEmpty());
    QSignalSpy changed(settings, &PNSettings::settingsChanged);
    QSignalSpy uploads(settings, &PNSettings::maxUploadsChanged);
    QSignalSpy proxy(settings, &PNSettings::proxyChanged);

    auto window = makeWindow();
    // These checks show that the page really loaded the stored values; a page that ignored them
    // would write nothing either. The combos are one below the counts: 3 uploads give index 2 and
    // 5 downloads give index 4.
    QCOMPARE(window->form()->s_transferrateCombobox->currentIndex(), 0);
    QCOMPARE(window->form()->comboBox_3->currentIndex(), 2);
    QCOMPARE(window->form()->comboBox->currentIndex(), 4);
    // 262144 bytes are 256 KB, the upload rate of position 50. The download rate goes through the
    // factor 4 first: 4194304 / 4 is 1048576, the rate of position 99.
    QCOMPARE(window->form()->horizontalSlider_3->value(), 50);
    QCOMPARE(window->form()->horizontalSlider_2->value(), 99);
    QVERIFY(window->form()->s_p_manualproxyRadioButton->isChecked());
    QVERIFY(window->form()->s_includehiddenfilesCheckbox->isChecked());
    QTest::qWait(50);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(uploads.size(), 0);
    QCOMPARE(proxy.size(), 0);
    QCOMPARE(settingsFiles(), before);
}

void SettingsPageTest::choosingALanguageWritesItsCode()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy changed(PNSettings::instance(), &PNSettings::languageChanged);
    QComboBox *combo = window->form()->s_languageCombobox;
    // Key presses need the focus and a window on screen. On a closed combo, Down moves the
    // selection one entry further and signals the change without opening the list.
    combo->setFocus();
    // From English down to Deutsch with the keyboard, as a user would.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), QStringLiteral("Deutsch"));
    // One announcement for each entry passed on the way, nb, sv, da, fi and de, so the code is
    // stored at every step and not only at the last one.
    QCOMPARE(changed.size(), 5);
    QCOMPARE(changed.last().first().toString(), QStringLiteral("de"));
    QCOMPARE(PNSettings::instance()->language(), QStringLiteral("de"));
}

// The whole re-translation table of the form, over a language change of the window. Faults
// caught: a text missing from the form's retranslation or in another context, the schedule
// presets doubling, the language names translated.
void SettingsPageTest::languageChangeRetranslatesTheForm()
{
    auto window = makeWindow();
    Ui::pnGui *form = window->form();
    SettingsMarkingTranslator translator;
    // Installing the translator makes the application post a LanguageChange event to its top-level
    // widgets. The event is only queued here, so the texts of the form are still the old ones
    // after this line.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Delivers the queued event to the window at once. The events that its handling may post in
    // turn are run by the next call.
    QCoreApplication::sendPostedEvents(window.get(), QEvent::LanguageChange);
    QCoreApplication::processEvents();

    // text() and title() return strings by value, so the list is a snapshot of the form in the
    // marked language and does not follow later changes of the widgets.
    const QList<QPair<QString, QString>> texts{
        {form->addFolderButtpn->text(), "Add folder"},
        {form->pushButton_2->text(), "Delete folder"},
        {form->pushButton_3->text(), "Exclude"},
        {form->startDownloadButton->text(), "Start download"},
        {form->uploadTableViewButton1->text(), "Pause"},
        {form->tabWidget->tabText(0), "Uploads"},
        {form->tabWidget->tabText(1), "Downloads"},
        {form->clearDownloadsButton->text(), "Clear download queue"},
        {form->groupBox_4->title(), "General settings"},
        {form->label_2->text(), "Language: "},
        {form->label_3->text(), "At startup: "},
        {form->label_4->text(), "Hidden files: "},
        {form->s_includehiddenfilesCheckbox->text(), "Include hidden files and folders"},
        {form->s_notifyOnCompletedTransferCheckBox->text(), "Notify using growl"},
        {form->label->text(), "Describe transfer rate using: "},
        {form->groupBox_6->title(), "Other"},
        {form->label_12->text(), "Logfile:"},
        {form->showLogButton->text(), "Open logfile location"},
        {form->label_13->text(), "Reset configuration:"},
        {form->s_unlinkPushbutton->text(), "Unlink account"},
        {form->tabWidget_2->tabText(0), "General"},
        {form->tabWidget_2->tabText(1), "Bandwidth"},
        {form->tabWidget_2->tabText(2), "Backup schedule"},
        {form->tabWidget_2->tabText(3), "Proxy"},
        {form->tabWidget_2->tabText(4), "SyncTabText"},
        {form->groupBox_5->title(), "Upload"},
        {form->label_6->text(), "Change the upload bandwidth limit by dragging the slider:"},
        {form->d_maxThreadLabel_3->text(), "Maximum number of concurrent uploads"},
        {form->groupBox_3->title(), "Download"},
        {form->label_5->text(), "Change the download bandwidth limit by dragging the slider:"},
        {form->d_maxThreadLabel_2->text(), "Maximum number of concurrent downloads"},
        {form->groupBox_2->title(), "Scheduled Backup Settings"},
        {form->s_p_automaticBackup->text(), "Automatic continuous  backup (default)"},
        {form->s_p_scheduledBackup->text(), "Scheduled backup"},
        {form->s_ScheduledBackupBox->title(), "Run your backup on:"},
        {form->label_8->text(), "Backup time:"},
        {form->s_ScheduledStopAfterNHoursCheckbox->text(), "Stop after"},
        {form->label_9->text(), "hours"},
        {form->s_ScheduledBackupCancelChangesButton->text(), "Cancel changes"},
        {form->s_ScheduledBackupApplyButton->text(), "Apply"},
        {form->groupBox->title(), "Proxy Settings"},
        {form->s_p_automaticproxyRadioButton->text(), "Use automatic proxy settings (recommended)"},
        {form->s_p_noproxyRadiobutton->text(), "Don't use any proxy"},
        {form->s_p_manualproxyRadioButton->text(), "Manually set proxy settings"},
        {form->label_15->text(), "Host:"},
        {form->label_16->text(), "Port:"},
        {form->s_p_authenticationCheckbox->text(), "Use authentication for this proxy"},
        {form->label_17->text(), "Username:"},
        {form->label_18->text(), "Password:"},
        {form->s_p_manualProxyApplyButton->text(), "Apply"},
        {form->groupBox_7->title(), "Synchronization settings"},
        {form->ChangeSyncFolderSelectLocationButton->text(), "Change..."},
    };
    // Removal posts another LanguageChange, but no events are processed before the end of the
    // test. The combo entries read further down are therefore still the marked ones.
    QCoreApplication::removeTranslator(&translator);
    for (const auto &text : texts)
        QCOMPARE(text.first, QStringLiteral("x-") + text.second);
    // The next-backup line has no text of its own in the form. A placeholder that was translated
    // along with the rest would appear here with the "x-" mark.
    QCOMPARE(form->s_ScheduleStatusNextScheduledLabel->text(), QString());
    // The count guards against a retranslation that appends the four presets to the existing ones
    // instead of replacing them, which would give eight.
    QCOMPARE(form->comboBox_2->count(), 4);
    const QStringList presets{"x-Everyday", "x-Weekdays", "x-Weekends", "x-Custom"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(form->comboBox_2->itemText(i), presets.at(i));
    QCOMPARE(form->s_languageCombobox->count(), 9);
    // Language names are shown in their own language whatever the interface uses, so this entry
    // carries no mark.
    QCOMPARE(form->s_languageCombobox->itemText(5), QStringLiteral("Deutsch"));
}

// The expected ticks stand in the order of the label list in the test, four for upload and then
// four for download. The blanks inside some texts are part of the expectation. 262144 bytes are
// 256 KB, or 262144 * 8 = 2097152 bits, shown as 2.00 Mbit/s. The download rate is left at the
// fresh store's value, which both units show as "Unlimited".
void SettingsPageTest::unitComboWritesAndRelabels_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("kilobits");
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QString>("uploadField");
    QTest::addColumn<QString>("downloadField");
    QTest::newRow("KB/s") << 0 << false
                          << QStringList{"8 KB/s", "128 KB/s", "256 KB/s", "655 KB/s", " 32KB/s", "512 KB/s",
                                         "1024 KB/s", "2.56 MB/s"}
                          << "256 KB/s" << "Unlimited";
    QTest::newRow("Kbit/s") << 1 << true
                            << QStringList{" 64 Kbit/s", "1024 Kbit/s", "2 Mbit/s", "5.12 Mbit/s", "256 Kbit/s",
                                           "4 Mbit/s", "8 Mbit/s", "20.48 Mbit/s"}
                            << "2.00 Mbit/s" << "Unlimited";
}

// Faults caught: the unit written inverted (kilobits are `useBytes` true), a tick label
// text off by a blank, the rate fields left in the old unit.
void SettingsPageTest::unitComboWritesAndRelabels()
{
    QFETCH(int, index);
    QFETCH(bool, kilobits);
    QFETCH(QStringList, ticks);
    QFETCH(QString, uploadField);
    QFETCH(QString, downloadField);
    // Starts with the opposite unit, so that choosing the row's index is a real change; a combo
    // emits nothing when it is set to the index it already has.
    PNSettings::instance()->setUseKiloBits(!kilobits);
    PNSettings::instance()->setUploadRate(262144);
    auto window = makeWindow();
    Ui::pnGui *form = window->form();
    // With two entries, 1 - index is the other one: the row for index 0 has to find the combo at
    // 1.
    QCOMPARE(form->s_transferrateCombobox->currentIndex(), 1 - index);
    form->s_transferrateCombobox->setCurrentIndex(index);
    QCOMPARE(PNSettings::instance()->useBytes(), kilobits);
    const QList<QLabel *> labels{form->l_bw_u_8,  form->l_bw_u_128, form->l_bw_u_256,  form->l_bw_u_655,
                                 form->l_bw_d_32, form->l_bw_d_512, form->l_bw_d_1024, form->l_bw_d_2560};
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(labels.at(i)->text(), ticks.at(i));
    QCOMPARE(rateButtonText(form->ulRateChanger), uploadField);
    QCOMPARE(rateButtonText(form->dlRateChanger), downloadField);
    QCOMPARE(form->l_bw_u_u->text(), QStringLiteral("Unlimited"));
}

// The upload rate of a position is given in KB and multiplied by 1024, and downloads get four
// times that: position 0 is 8 KB, so 8192 and 32768 bytes; position 50 is 256 KB, so 262144 and
// 1048576. Unlimited is stored as the rate 0.
void SettingsPageTest::sliderPositionsGiveRates_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<qint64>("upload");
    QTest::addColumn<qint64>("download");
    QTest::newRow("0") << 0 << qint64(8192) << qint64(32768);
    QTest::newRow("50") << 50 << qint64(262144) << qint64(1048576);
    QTest::newRow("99") << 99 << qint64(1048576) << qint64(4194304);
    QTest::newRow("100 is unlimited") << 100 << qint64(0) << qint64(0);
}

// Faults caught: the download factor missing, the top position giving a rate instead of
// unlimited, the shown rate not following the slider.
void SettingsPageTest::sliderPositionsGiveRates()
{
    QFETCH(int, position);
    QFETCH(qint64, upload);
    QFETCH(qint64, download);
    // Both sliders start at position 20.
    PNSettings::instance()->setUploadRate(qint64(rateForSliderPosition(20) * 1024));
    // A slider signals only a change of value. None of the rows uses 20, so setting the row's
    // position below always produces a signal.
    PNSettings::instance()->setDownloadRate(qint64(4 * rateForSliderPosition(20) * 1024));
    auto window = makeWindow();
    QCOMPARE(window->form()->horizontalSlider_3->value(), 20);
    QCOMPARE(window->form()->horizontalSlider_2->value(), 20);
    // Both delays are shortened to keep the test quick; the real ones are checked in
    // draggingWritesOnceAfterTheSliderStops().
    window->setRateTimerIntervals(20, 10);
    QSignalSpy uploads(PNSettings::instance(), &PNSettings::uploadRateChanged);
    QSignalSpy downloads(PNSettings::instance(), &PNSettings::downloadRateChanged);
    window->form()->horizontalSlider_3->setValue(position);
    window->form()->horizontalSlider_2->setValue(position);
    // The fields have to show the new rate right after the slider moves, before control returns to
    // the event loop and the timers can fire.
    QCOMPARE(window->form()->ulRateChanger->rate(), upload);
    QCOMPARE(window->form()->dlRateChanger->rate(), download);
    // The stored rate follows later through the timers, so the test runs the event loop until the
    // signal arrives. A rate stored without a signal would not be accepted.
    QTRY_COMPARE(uploads.size(), 1);
    QTRY_COMPARE(downloads.size(), 1);
    QCOMPARE(PNSettings::instance()->uploadRate(), upload);
    QCOMPARE(PNSettings::instance()->downloadRate(), download);
}

// Faults caught: a write per position, a write before the slider has held still, timers
// other than the page's 1000 and 250 ms.
void SettingsPageTest::draggingWritesOnceAfterTheSliderStops()
{
    auto window = makeWindow();
    QCOMPARE(window->rateTimerIntervals(), qMakePair(1000, 250));
    window->show();
    // The slider sits on the Bandwidth tab, which has to be the current one for the slider to be
    // visible and take the focus.
    window->form()->tabWidget_2->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy uploads(PNSettings::instance(), &PNSettings::uploadRateChanged);
    QSlider *slider = window->form()->horizontalSlider_3;
    slider->setFocus();
    // Home brings the slider to 0 from wherever the stored rate placed it, and 40 single steps
    // then end at 40, which is checked below.
    QTest::keyClick(slider, Qt::Key_Home);
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(slider, Qt::Key_Right);
        // The pauses let timers fire between the steps. They are far shorter than the page's
        // intervals, so a write during the movement means that the delay was not started again.
        QTest::qWait(5);
    }
    // The clock starts after the last pause, so a few milliseconds of the delay have already
    // passed. The lower bound of 1150 has room for that: 5 % off 1250 is 1187.5.
    QElapsedTimer stopped;
    stopped.start();
    QCOMPARE(slider->value(), 40);
    QTRY_COMPARE_WITH_TIMEOUT(uploads.size(), 1, 10000);
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(stopped.elapsed() >= 1150, qPrintable(QString::number(stopped.elapsed())));
    QCOMPARE(uploads.first().first().toLongLong(), qint64(rateForSliderPosition(40) * 1024));
    // Longer than the full 1250 ms, so that a second write started by the first would arrive
    // within the wait.
    QTest::qWait(1400);
    QCOMPARE(uploads.size(), 1);
}

// Faults caught: the typed rate written at once or never, the slider's move under the guard
// starting a second write, the download field moving the upload slider.
void SettingsPageTest::typedRateIsWrittenAndMovesTheSlider()
{
    auto window = makeWindow();
    // Short enough for a quick test, yet long enough that the check for no write yet, right after
    // the Return key, comes before the first interval ends.
    window->setRateTimerIntervals(150, 60);
    window->show();
    window->form()->tabWidget_2->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy uploads(PNSettings::instance(), &PNSettings::uploadRateChanged);
    QSignalSpy downloads(PNSettings::instance(), &PNSettings::downloadRateChanged);
    BandwidthLineEdit *field = window->form()->dlRateChanger;
    // The field shows its rate on a button. Clicking the button brings up the line edit, which has
    // to be visible before text can be typed into it.
    QTest::mouseClick(field->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
    auto *entry = field->findChild<QLineEdit *>(QStringLiteral("inputNewRateLineEdit"));
    QVERIFY(entry && entry->isVisible());
    // Kilobits by default: 16 Mbit/s are 2 MB/s.
    QTest::keyClicks(entry, QStringLiteral("16 Mbit/s"));
    QTest::keyClick(entry, Qt::Key_Return);
    // The field takes the rate at once: 16 * 1024 * 1024 / 8 is 2097152 bytes. The store must
    // still be untouched at this point and gets the value only through the timers.
    QCOMPARE(field->rate(), qint64(2097152));
    QCOMPARE(downloads.size(), 0);
    QTRY_COMPARE(downloads.size(), 1);
    QCOMPARE(downloads.first().first().toLongLong(), qint64(2097152));
    // 4 x 1024 x rate(p) reaches 2 MB/s first at p = 66 (the factor 4 of downloads).
    QCOMPARE(window->form()->horizontalSlider_2->value(), 66);
    // The upload rate of the fresh store is unlimited, which is the top position, and typing into
    // the download field must leave it there.
    QCOMPARE(window->form()->horizontalSlider_3->value(), 100);
    // Well over the 150 + 60 ms of the two timers. Moving the slider to match the typed rate must
    // not count as a drag, which would store a rate a second time.
    QTest::qWait(400);
    QCOMPARE(downloads.size(), 1);
    QCOMPARE(uploads.size(), 0);
}

// Faults caught: an off-by-one in the search, 0 not giving the top, a rate above the last
// threshold not stopping at 100.
void SettingsPageTest::sliderForRateIsTheInverse()
{
    auto window = makeWindow();
    for (int position = 0; position < 100; ++position) {
        window->ulRateChangedByChanger(qint64(rateForSliderPosition(position) * 1024));
        QCOMPARE(window->form()->horizontalSlider_3->value(), position);
        window->dlRateChangedByChanger(qint64(4 * rateForSliderPosition(position) * 1024));
        QCOMPARE(window->form()->horizontalSlider_2->value(), position);
    }
    window->ulRateChangedByChanger(0);
    QCOMPARE(window->form()->horizontalSlider_3->value(), 100);
    // A rate between two positions goes to the higher one: 8192 bytes belong to position 0, and a
    // single byte more already gives 1.
    window->ulRateChangedByChanger(8192 + 1);
    QCOMPARE(window->form()->horizontalSlider_3->value(), 1);
    // 50 MB/s lies far above the 1 MB/s of position 99, so no position below the top reaches it.
    window->ulRateChangedByChanger(50 * 1024 * 1024);
    QCOMPARE(window->form()->horizontalSlider_3->value(), 100);
}

// Faults caught: the index written instead of the count, a write for -1 (a cleared combo).
void SettingsPageTest::concurrencyCombosWriteIndexPlusOne()
{
    auto window = makeWindow();
    QSignalSpy uploads(PNSettings::instance(), &PNSettings::maxUploadsChanged);
    QSignalSpy downloads(PNSettings::instance(), &PNSettings::maxDownloadsChanged);
    window->form()->comboBox_3->setCurrentIndex(3);
    window->form()->comboBox->setCurrentIndex(5);
    QCOMPARE(PNSettings::instance()->maxUploads(), 4);
    QCOMPARE(PNSettings::instance()->maxDownloads(), 6);
    // An index of -1 means no selection and would become 0 transfers if one were added to it. The
    // upload spy has to stay at the one signal from before.
    window->form()->comboBox_3->setCurrentIndex(-1);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(downloads.size(), 1);
    QCOMPARE(PNSettings::instance()->maxUploads(), 4);
}

// Faults caught: the port shown other than as digits, the auth fields enabled without the
// check box, the password shown in clear or logged, Apply's order (the mode last, so that
// whoever follows it reads the whole configuration), an empty port not written as 0.
void SettingsPageTest::manualProxyShowsAndApplyWrites()
{
    PNSettings *settings = PNSettings::instance();
    settings->setProxyHost(QStringLiteral("proxy.example"));
    settings->setProxyPort(3128);
    settings->setUseProxyAuth(false);
    settings->setProxyUname(QStringLiteral("anna"));
    settings->setProxyPass(QStringLiteral("s3cret-Proxy"));
    auto window = makeWindow();
    window->show();
    window->form()->tabWidget_2->setCurrentIndex(3);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Ui::pnGui *form = window->form();
    // isHidden() tells whether the widget itself was hidden, whereas isVisible() also needs its
    // parents on screen. The box has to be hidden by its own state here, not just covered by
    // another tab.
    QVERIFY(form->s_p_manualproxyBox->isHidden());
    QSignalSpy proxy(settings, &PNSettings::proxyChanged);

    QTest::mouseClick(form->s_p_manualproxyRadioButton, Qt::LeftButton);
    QVERIFY(form->s_p_manualproxyBox->isVisible());
    QCOMPARE(proxy.size(), 0);
    QCOMPARE(form->s_p_hostLineedit->text(), QStringLiteral("proxy.example"));
    QCOMPARE(form->s_p_portLineedit->text(), QStringLiteral("3128"));
    QVERIFY(!form->s_p_authenticationCheckbox->isChecked());
    QVERIFY(!form->s_p_usernameLineedit->isEnabled());
    QVERIFY(!form->s_p_passwordLineedit->isEnabled());
    QCOMPARE(form->s_p_passwordLineedit->echoMode(), QLineEdit::Password);
    QCOMPARE(form->s_p_passwordLineedit->text(), QStringLiteral("s3cret-Proxy"));
    QVERIFY(form->s_p_manualProxyApplyButton->isVisible());

    // Apply is hidden by hand before an edit so that its return proves that this very edit brought
    // it back. The same is done again before the port is cleared.
    form->s_p_manualProxyApplyButton->hide();
    QTest::mouseClick(form->s_p_authenticationCheckbox, Qt::LeftButton);
    QVERIFY(form->s_p_usernameLineedit->isEnabled());
    QVERIFY(form->s_p_passwordLineedit->isEnabled());
    QVERIFY(form->s_p_manualProxyApplyButton->isVisible());
    form->s_p_manualProxyApplyButton->hide();
    // The port stays empty until Apply, which has to store it as 0.
    form->s_p_portLineedit->clear();
    QVERIFY(form->s_p_manualProxyApplyButton->isVisible());
    // The cursor stands at the end of the loaded text, so the typed part is appended and the host
    // becomes "proxy.example.net".
    QTest::keyClicks(form->s_p_hostLineedit, QStringLiteral(".net"));
    // With the whole text selected, typing replaces the old password instead of extending it.
    form->s_p_passwordLineedit->selectAll();
    QTest::keyClicks(form->s_p_passwordLineedit, QStringLiteral("n3w-Secret"));

    // What the mode's announcement finds written.
    QStringList seen;
    // The lambda is called directly when the signal is emitted, so it reads the settings as they
    // are at that moment. A value stored after the mode would still appear here with its old
    // content.
    connect(settings, &PNSettings::proxyChanged, this, [&seen](PNSettings *const s) {
        seen << s->proxyHost() << QString::number(s->proxyPort()) << QString::number(s->useProxyAuth())
             << s->proxyPass() << s->proxyUname() << QString::number(s->useProxy());
    });
    // The most detailed level lets even the finest messages through, so a password logged at that
    // level is caught as well. The level is set back at the end for the tests that follow.
    plog::setLevel(plog::Level::Trace);
    plog::Capture capture;
    QTest::mouseClick(form->s_p_manualProxyApplyButton, Qt::LeftButton);
    QVERIFY(form->s_p_manualProxyApplyButton->isHidden());
    // Exactly six values means a single announcement; a second one would append six more. In order
    // they are host, port, authentication, password, user name and mode, where 2 is the manual
    // mode.
    QCOMPARE(seen, (QStringList{"proxy.example.net", "0", "1", "n3w-Secret", "anna", "2"}));
    // Checks the new password and the beginning of the old one, since the change handling could
    // log either of them.
    for (const QString &line : capture.lines())
        QVERIFY2(!line.contains(QLatin1String("n3w-Secret")) && !line.contains(QLatin1String("s3cret")),
                 qPrintable(line));
    plog::setLevel(plog::Level::Info);
}

// Mode 1 is no proxy and mode 0 is automatic. Neither has fields to fill in, so a click on the
// button stores the mode without Apply. The window is never shown, which is why the box is checked
// with isHidden().
void SettingsPageTest::otherProxyModesWriteAtOnce()
{
    // Starts in the manual mode, so that both clicks are changes and the box has to disappear.
    PNSettings::instance()->setUseProxy(2);
    auto window = makeWindow();
    Ui::pnGui *form = window->form();
    QVERIFY(!form->s_p_manualproxyBox->isHidden());
    form->s_p_noproxyRadiobutton->click();
    QCOMPARE(PNSettings::instance()->useProxy(), 1);
    QVERIFY(form->s_p_manualproxyBox->isHidden());
    form->s_p_automaticproxyRadioButton->click();
    QCOMPARE(PNSettings::instance()->useProxy(), 0);
    QVERIFY(form->s_p_automaticproxyRadioButton->isChecked());
}

// The presets follow the order of the combo: 0 every day, 1 weekdays, 2 weekends, 3 custom. A set
// of days that matches none of the first three is custom, such as Sunday alone. With no day at all
// there is nothing to schedule, so Apply is disabled.
void SettingsPageTest::scheduleDaysGiveThePreset_data()
{
    QTest::addColumn<QList<int>>("days"); // 0 = Monday
    QTest::addColumn<int>("preset");
    QTest::addColumn<bool>("applyEnabled");
    QTest::newRow("all seven") << QList<int>{0, 1, 2, 3, 4, 5, 6} << 0 << true;
    QTest::newRow("Monday to Friday") << QList<int>{0, 1, 2, 3, 4} << 1 << true;
    QTest::newRow("Saturday and Sunday") << QList<int>{5, 6} << 2 << true;
    QTest::newRow("workdays and Saturday") << QList<int>{0, 1, 2, 3, 4, 5} << 3 << true;
    QTest::newRow("Sunday alone") << QList<int>{6} << 3 << true;
    QTest::newRow("none") << QList<int>{} << 3 << false;
}

// Faults caught: a preset for a partial weekend, Apply left enabled with no day, the edit
// not showing Cancel and Apply or leaving the next-backup line up.
void SettingsPageTest::scheduleDaysGiveThePreset()
{
    QFETCH(QList<int>, days);
    QFETCH(int, preset);
    QFETCH(bool, applyEnabled);
    auto window = makeWindow();
    window->show();
    window->form()->tabWidget_2->setCurrentIndex(2);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Ui::pnGui *form = window->form();
    // The box with the days is shown directly, without choosing the scheduled mode first, because
    // clicks only reach visible check boxes.
    form->s_ScheduledBackupBox->show();
    // Monday checked first, so that every row ends on a click.
    for (int day = 0; day < 7; ++day)
        window->dayBox(day)->setChecked(day == 0);
    // Hidden again after the boxes were prepared, and the countdown line is put up next, so the
    // checks at the end see the effect of the clicks alone.
    form->s_UseScheduleApplyButtonWidget->hide();
    window->secondsRemainingToSchedule(60);
    QVERIFY(!form->s_ScheduleStatusNextScheduledLabel->isHidden());

    // Monday is already checked. If the row wants it, it is skipped, which needs Monday first in
    // the list; if not, it is clicked to uncheck it. {5, 6} gives the clicks 0, 5, 6, and the
    // empty row gives the single click 0.
    const QList<int> clicks = days.contains(0) ? days.mid(1) : QList<int>{0} + days;
    for (int day : clicks) {
        QVERIFY(window->dayBox(day)->isVisible());
        QTest::mouseClick(window->dayBox(day), Qt::LeftButton);
    }
    for (int day = 0; day < 7; ++day)
        QCOMPARE(window->dayBox(day)->isChecked(), days.contains(day));
    QCOMPARE(form->comboBox_2->currentIndex(), preset);
    QCOMPARE(form->s_ScheduledBackupApplyButton->isEnabled(), applyEnabled);
    QVERIFY(!form->s_UseScheduleApplyButtonWidget->isHidden());
    QVERIFY(!form->s_ScheduledBackupCancelChangesButton->isHidden());
    QVERIFY(!form->s_ScheduledBackupApplyButton->isHidden());
    QVERIFY(form->s_ScheduleStatusNextScheduledLabel->isHidden());
}

// Faults caught: the countdown overwriting the line while the schedule is edited, a paused
// tick showing the countdown, the scan start gated by the edit.
void SettingsPageTest::scheduleEditHoldsTheCountdown()
{
    auto window = makeWindow();
    QLabel *next = window->form()->s_ScheduleStatusNextScheduledLabel;
    window->secondsRemainingToScheduleButPaused(10);
    QVERIFY(!next->isHidden());
    QCOMPARE(next->text(), QStringLiteral("%1 is paused.").arg(product()));
    window->secondsRemainingToSchedule(61);
    QCOMPARE(next->text(), QStringLiteral("Next scheduled backup :  1 min 1 sec"));

    // Emits the signal of a choice made by the user. setCurrentIndex() does not emit activated(),
    // so it would not stand for an edit.
    window->form()->comboBox_2->activated(2);
    QVERIFY(next->isHidden());
    // Both kinds of tick arrive during the edit. The text is compared too, because a hidden label
    // could still have been rewritten; it has to remain that of the 61 seconds from before.
    window->secondsRemainingToSchedule(3725);
    window->secondsRemainingToScheduleButPaused(10);
    QVERIFY(next->isHidden());
    QCOMPARE(next->text(), QStringLiteral("Next scheduled backup :  1 min 1 sec"));
    window->scheduledScanStarted();
    QVERIFY(!next->isHidden());
    QCOMPARE(next->text(), QStringLiteral("Next scheduled backup :  Now!"));

    // Time edits count as edits too.
    window->form()->s_ScheduledBackupApplyButton->hide();
    window->form()->s_ScheduledStartAtTimeEdit->setTime(QTime(3, 17));
    QVERIFY(!window->form()->s_ScheduledBackupApplyButton->isHidden());
    QVERIFY(next->isHidden());
}

// Days, hours and minutes are left out when they are 0, while the seconds are kept as long as some
// time remains. 3725 s is 3600 + 2 * 60 + 5. A 0 is written with the singular "sec", as in 86400
// s, which gives one day and "0 sec". The leading blank belongs to the expected text.
void SettingsPageTest::countdownText_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("3725 s") << 3725 << " 1 hour 2 mins 5 secs";
    QTest::newRow("one day") << 86400 << " 1 day 0 sec";
    QTest::newRow("nothing left") << 0 << " Now!";
    QTest::newRow("one second") << 1 << " 1 sec";
    QTest::newRow("two days, an hour, two seconds") << 2 * 86400 + 3600 + 2 << " 2 days 1 hour 2 secs";
    QTest::newRow("a minute") << 60 << " 1 min 0 sec";
}

// Faults caught: a part written for 0, the singular and plural swapped, the seconds part left
// out when it is 0, " Now!" missing.
void SettingsPageTest::countdownText()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    auto window = makeWindow();
    window->secondsRemainingToSchedule(seconds);
    // The prefix ends with a blank and the time starts with one, so two blanks stand between the
    // colon and the time.
    QCOMPARE(window->form()->s_ScheduleStatusNextScheduledLabel->text(),
             QStringLiteral("Next scheduled backup : ") + text);
}

// Clicking the check box off has to set the time back to 0:00 and disable the time field; clicking
// it on again enables the field.
void SettingsPageTest::stopAfterUncheckedResetsItsTime()
{
    auto window = makeWindow();
    window->show();
    window->form()->tabWidget_2->setCurrentIndex(2);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Ui::pnGui *form = window->form();
    form->s_ScheduledBackupBox->show();
    // The check box and its field are brought into a known state by hand, since their state
    // otherwise depends on the schedule. The 2:30 is there so that the reset to zero can be seen.
    form->s_ScheduledStopAfterNHoursCheckbox->setEnabled(true);
    form->s_ScheduledStopAfterNHoursCheckbox->setChecked(true);
    form->s_ScheduledStopAfterNHoursTimeEdit->setEnabled(true);
    form->s_ScheduledStopAfterNHoursTimeEdit->setTime(QTime(2, 30));
    QTest::mouseClick(form->s_ScheduledStopAfterNHoursCheckbox, Qt::LeftButton);
    QVERIFY(!form->s_ScheduledStopAfterNHoursCheckbox->isChecked());
    QCOMPARE(form->s_ScheduledStopAfterNHoursTimeEdit->time(), QTime(0, 0, 0, 0));
    QVERIFY(!form->s_ScheduledStopAfterNHoursTimeEdit->isEnabled());
    QTest::mouseClick(form->s_ScheduledStopAfterNHoursCheckbox, Qt::LeftButton);
    QVERIFY(form->s_ScheduledStopAfterNHoursTimeEdit->isEnabled());
}

// Faults caught: the entry not written or left behind, an entry the desktop's own checker
// refuses.
void SettingsPageTest::startUpWritesAndRemovesTheEntry()
{
    // The configuration folder is the test's (~/.config in the program).
    const QString entry = Platform::configRoot() + QStringLiteral("/autostart/")
        + wl_tovena::instance()->shortProductName() + QStringLiteral(".desktop");
    // Makes sure that the path built here is the one the program uses; otherwise the checks for
    // existence below would look at the wrong file.
    QCOMPARE(Platform::Autostart(wl_tovena::instance()->shortProductName()).entryPath(), entry);
    // An entry left from before would make the check box start out checked. The result is ignored,
    // because usually there is nothing to remove.
    QFile::remove(entry);
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCheckBox *box = window->form()->s_launchatStartUpCheckbox;
    QVERIFY(!box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(QFile::exists(entry));
    QVERIFY(PNSettings::instance()->runsAtStartUp());
    QProcess validate;
    // Needs this command on the machine that runs the tests. If it cannot be started,
    // waitForFinished() returns false and the test fails rather than being skipped.
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    QVERIFY(validate.waitForFinished(30000));
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!QFile::exists(entry));
    QVERIFY(!PNSettings::instance()->runsAtStartUp());
}

// Faults caught: Cancel (or a closed box) resetting, the script not started, a failure
// passing silently or without the support address.
void SettingsPageTest::resetAsksAndRunsTheScript()
{
    auto window = makeWindow();
    QPushButton *reset = window->form()->s_unlinkPushbutton;

    m_dialogs->answers = {1};
    reset->click();
    QCOMPARE(m_dialogs->requests.size(), 1);
    const Pelto::MessageBoxRequest ask = m_dialogs->requests.first();
    QCOMPARE(ask.title, product());
    QCOMPARE(ask.text, QStringLiteral("Do you really want to reset %1?").arg(product()));
    QVERIFY(ask.informativeText.endsWith(QStringLiteral("your backupfolders etc..")));
    QVERIFY(ask.informativeText.contains(QStringLiteral("continue using %1 after").arg(product())));
    QCOMPARE(ask.icon, QMessageBox::Critical);
    QCOMPARE(ask.buttons.size(), 2);
    QVERIFY(ask.windowModal);
    // Asking must not start anything by itself; the launcher is still unused after a cancelled
    // box.
    QVERIFY(m_launcher.starts().isEmpty());

    m_dialogs->answers = {-1};
    reset->click();
    QVERIFY(m_launcher.starts().isEmpty());

    // The requests are cleared so that the count below refers to this round alone: one question
    // and, on success, no further box.
    m_dialogs->requests.clear();
    m_dialogs->answers = {0};
    reset->click();
    QCOMPARE(m_launcher.starts().size(), 1);
    QVERIFY(m_launcher.starts().first().scriptText.startsWith("#!/bin/sh"));
    QCOMPARE(m_dialogs->requests.size(), 1);

    m_dialogs->requests.clear();
    m_launcher.setResult(false);
    // Two answers are prepared, because the failed start is followed by a second box that reports
    // it.
    m_dialogs->answers = {0, 0};
    reset->click();
    QCOMPARE(m_dialogs->requests.size(), 2);
    const Pelto::MessageBoxRequest failure = m_dialogs->requests.at(1);
    QCOMPARE(failure.title, product());
    QCOMPARE(failure.text, QStringLiteral("Unknown Error: Could not reset %1").arg(product()));
    QCOMPARE(failure.informativeText,
             QStringLiteral("Contact %1 Support \n %2").arg(product(), wl_tovena::instance()->supportEmail()));
    QCOMPARE(failure.icon, QMessageBox::Critical);
    QCOMPARE(failure.buttons.size(), 1);
}

// Faults caught: the four-slash address of a pasted "file:///" prefix.
void SettingsPageTest::logButtonOpensTheLogFolder()
{
    auto window = makeWindow();
    window->form()->showLogButton->click();
    QCOMPARE(m_opener.urls().size(), 1);
    const QUrl url = m_opener.urls().first();
    QCOMPARE(url, QUrl::fromLocalFile(dataFolderPath() + QStringLiteral("/log/")));
    QVERIFY(!url.toString().startsWith(QLatin1String("file:////")));
    QCOMPARE(url.toLocalFile(), dataFolderPath() + QStringLiteral("/log/"));
}

// Goes through the tabs in order and saves a picture of each, with one window throughout, so a
// later picture contains the state left by the earlier steps. The Bandwidth tab is taken once in
// each unit.
void SettingsPageTest::picturesOfTheTabs()
{
    PNSettings::instance()->setUploadRate(262144);
    PNSettings::instance()->setDownloadRate(0);
    // Selects KB/s before the window is built; the first Bandwidth picture depends on it, and the
    // combo then switches to Kbit/s for the second.
    PNSettings::instance()->setUseKiloBits(false);
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Ui::pnGui *form = window->form();
    form->tabWidget_2->setCurrentIndex(0);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("settings-general")));
    form->tabWidget_2->setCurrentIndex(1);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("settings-bandwidth-kbytes")));
    form->s_transferrateCombobox->setCurrentIndex(1);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("settings-bandwidth-kbits")));
    form->tabWidget_2->setCurrentIndex(2);
    form->s_p_scheduledBackup->click();
    form->s_ScheduledBackupBox->show();
    // Day 5 is Saturday. The click counts as an edit of the schedule, so the picture includes the
    // buttons that appear with one.
    if (window->dayBox(5))
        QTest::mouseClick(window->dayBox(5), Qt::LeftButton);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("settings-schedule-edited")));
    PNSettings::instance()->setProxyHost(QStringLiteral("proxy.example"));
    PNSettings::instance()->setProxyPort(3128);
    PNSettings::instance()->setUseProxyAuth(true);
    PNSettings::instance()->setProxyUname(QStringLiteral("anna"));
    PNSettings::instance()->setProxyPass(QStringLiteral("secret"));
    form->tabWidget_2->setCurrentIndex(3);
    form->s_p_manualproxyRadioButton->click();
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("settings-proxy-manual")));
    form->tabWidget_2->setCurrentIndex(4);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("settings-sync")));
}

// Provides main() with a QApplication, which the widgets need, and runs the tests on one object.
// The include after it brings in the meta-object code, which a class with Q_OBJECT defined in a
// source file needs after its definition.
QTEST_MAIN(SettingsPageTest)
#include "settingspage.moc"
