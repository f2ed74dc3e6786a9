// The main window's form on its own and in the window: every named widget with its class,
// the stack and tab order, the state set-up leaves, the window's name, the slots bound by
// object name, what a retranslation changes and what it must leave alone, and the fixed
// heights at several window sizes.
#include "pngui.h"
#include "ui_pngui.h"

#include "pnmountpointmodel.h"

#include "appstatefixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Answers "x-" + the source text in the form's context only.
class MarkingTranslator : public QTranslator
{
public:
    // A QTranslator with no file loaded reports itself empty, and Qt then does not treat it as a
    // real catalogue when it is installed. Answering false makes this one count although nothing
    // was ever loaded.
    bool isEmpty() const override { return false; }
    // Takes the place of the catalogue lookup: "Add folder" in context "pnGui" comes back as
    // "x-Add folder". Disambiguation and plural count are ignored, so the same source text always
    // gets the same answer.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "pnGui") == 0)
            return QStringLiteral("x-") + QLatin1String(source);
        // The null string, not merely an empty one, tells Qt that this translator has no entry.
        // The lookup then goes on to other translators and finally to the source text, so Qt's own
        // strings stay as they are.
        return QString();
    }
};

// Lives at namespace scope because a Qt message handler is a plain function pointer and cannot
// carry state. The test that reads it clears it first, so rows do not see each other's warnings.
QStringList g_warnings;

// Message handler that collects warnings and drops every other kind of message, so it should stay
// installed only around the code being observed.
void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

} // namespace

// Each private slot is a test run by QTest, and a slot ending in _data supplies the rows for its
// namesake. Only the table of names uses the shared form, because it just reads it; the other
// tests build their own form or window, so one test's changes cannot reach another.
class MainWindowFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyNamedWidgetHasItsClass_data();
    void everyNamedWidgetHasItsClass();
    void pagesAndTabsInTheirOrder();
    void setUpLeavesTheSettingsPageAndFirstTabs();
    void windowKeepsAnObjectNameItAlreadyHas();
    void windowSlotsAreBoundByObjectName_data();
    void windowSlotsAreBoundByObjectName();
    void retranslationLeavesPlaceholdersAndFixedTexts();
    void fixedHeightsHoldAtAnyWindowSize_data();
    void fixedHeightsHoldAtAnyWindowSize();

private:
    // Each call gives a new window owned by the caller. The window is handed the address of
    // m_folders, so it must be gone before this object is; the tests keep it in a local variable.
    std::unique_ptr<pnGui> makeWindow();
    // Shared by all the windows the tests build, through the pointer in their environment.
    pnMountPointModel m_folders;
    // One form built once for the table of names.
    std::unique_ptr<QWidget> m_host;
    // Holds bare pointers to widgets that belong to m_host, so it may be used only between
    // initTestCase() and cleanupTestCase().
    Ui::pnGui m_form;
};

void MainWindowFormTest::initTestCase()
{
    // A plain QWidget is enough to carry the form, which keeps the window class and its start-up
    // code out of the name checks.
    m_host = std::make_unique<QWidget>();
    m_form.setupUi(m_host.get());
}

void MainWindowFormTest::cleanupTestCase()
{
    // Deletes the whole widget tree. The pointers in m_form dangle from here on, which is harmless
    // only because QTest runs this after the last test.
    m_host.reset();
}

std::unique_ptr<pnGui> MainWindowFormTest::makeWindow()
{
    pnGui::Environment environment;
    environment.mountPoints = &m_folders;
    // A constant answer keeps the window from depending on the regional settings of the machine
    // that runs the test.
    environment.firstDayOfWeek = [] { return 0; };
    return std::make_unique<pnGui>(nullptr, nullptr, nullptr, nullptr, environment);
}

void MainWindowFormTest::everyNamedWidgetHasItsClass_data()
{
    // The class is the only column, since the widget's name travels as the row's tag. A name
    // listed under two classes would therefore give two rows with the same tag, and one of them
    // would have to fail.
    QTest::addColumn<QString>("className");
    const QList<QPair<const char *, QStringList>> classes{
        {"QFrame", {"menuFrame"}},
        {"PLabelButton", {"AccountInfoLabel", "UpgradeLinkLabel"}},
        {"QStackedWidget", {"stackedWidget"}},
        {"mouseoverWidget", {"footerParentWidgetUpload", "footerParentWidget"}},
        {"pnFolderView", {"folderView"}},
        {"QTableView", {"tableView", "uploadTableView", "downloadTableView"}},
        {"QTabWidget", {"tabWidget", "tabWidget_2"}},
        {"QScrollArea", {"scrollArea"}},
        {"QPushButton",
         {"addFolderButtpn", "pushButton_2", "pushButton_3", "pauseButton", "startDownloadButton",
          "uploadTableViewButton1", "clearDownloadsButton", "showLogButton", "s_unlinkPushbutton",
          "s_ScheduledBackupCancelChangesButton", "s_ScheduledBackupApplyButton", "s_p_manualProxyApplyButton",
          "ChangeSyncFolderSelectLocationButton", "setupSyncFolderButton"}},
        {"pComboBox", {"s_languageCombobox", "s_transferrateCombobox", "comboBox_3", "comboBox", "comboBox_2"}},
        {"pSlider", {"horizontalSlider_3", "horizontalSlider_2"}},
        {"BandwidthLineEdit", {"ulRateChanger", "dlRateChanger"}},
        {"QCheckBox",
         {"s_launchatStartUpCheckbox", "s_includehiddenfilesCheckbox", "s_notifyOnCompletedTransferCheckBox",
          "s_macAgentStatusCheckbox", "trayColorCheckbox", "s_ScheduledStopAfterNHoursCheckbox",
          "s_p_authenticationCheckbox"}},
        {"QRadioButton",
         {"s_p_automaticBackup", "s_p_scheduledBackup", "s_p_automaticproxyRadioButton", "s_p_noproxyRadiobutton",
          "s_p_manualproxyRadioButton"}},
        {"QGroupBox",
         {"groupBox_4", "groupBox_6", "groupBox_5", "groupBox_3", "groupBox_2", "s_ScheduledBackupBox", "groupBox",
          "groupBox_7"}},
        {"QTimeEdit", {"s_ScheduledStartAtTimeEdit", "s_ScheduledStopAfterNHoursTimeEdit"}},
        {"QLineEdit",
         {"s_p_hostLineedit", "s_p_portLineedit", "s_p_usernameLineedit", "s_p_passwordLineedit",
          "SyncFolderLocationLineedit"}},
        {"QProgressBar", {"totalProgressbar_up", "totalProgressbar"}},
        {"QLabel",
         {"label_2", "label_3", "label_4", "label_7", "label_11", "label_10", "label", "label_12", "label_13",
          "label_6", "label_5", "l_bw_u_8", "l_bw_u_128", "l_bw_u_256", "l_bw_u_655", "l_bw_u_u", "l_bw_d_32",
          "l_bw_d_512", "l_bw_d_1024", "l_bw_d_2560", "l_bw_d_u", "d_maxThreadLabel_3", "d_maxThreadLabel_2",
          "label_8", "label_9", "s_ScheduleStatusLastCompletedLabel", "s_ScheduleStatusLastCompletedUploadLabel",
          "s_ScheduleStatusNextScheduledLabel", "label_15", "label_16", "label_17", "label_18", "SyncFolderLabel",
          "totalProgressValueLabel_up", "currentBpsLabel_up", "totalProgressValueLabel", "currentBpsLabel"}},
        {"QWidget",
         {"backuppage", "stackedWidgetPage1", "stackedWidgetPage2", "settingspage", "breadCrumbView", "uploadTab",
          "downloadTab", "scrollAreaWidgetContents", "settingsWidget", "tab", "tab_3", "tab_4", "tab_2", "syncTab",
          "s_g_box", "macRunAsAgentWidget", "trayIconWidget", "widget_2", "widget_14", "widget_15", "widget_16",
          "widget_17", "widget_10", "widget_11", "widget_12", "widget_13", "verticalWidget_3",
          "dendervetjegikkeenda", "s_WeekDayWidget", "s_ScheduledBackupStatusLabelWidget",
          "s_UseScheduleApplyButtonWidget", "widget", "s_p_manualproxyBox", "ChangeSyncFolderLocation",
          "SyncDebugWidget", "uploadbar", "downloadBar"}},
    };
    for (const auto &entry : classes) {
        // One row per name, so a failure names the widget and the remaining names are still
        // checked. newRow() copies the tag, so the temporary buffer behind qPrintable() may go
        // afterwards.
        for (const QString &name : entry.second)
            QTest::newRow(qPrintable(name)) << QString::fromLatin1(entry.first);
    }
}

// Faults caught: a misspelt name (its slot no longer binds, the window's code finds nothing), a
// custom widget left unpromoted, a placeholder given a class the code does not expect, a name
// used twice.
void MainWindowFormTest::everyNamedWidgetHasItsClass()
{
    QFETCH(QString, className);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // The search goes through all levels below the host but does not include the host itself.
    const QList<QWidget *> found = m_host->findChildren<QWidget *>(name);
    // A missing name gives 0 and a repeated one 2 or more. The check also has to come before
    // first(), which must not be called on an empty list.
    QCOMPARE(found.size(), 1);
    // Compares the exact class rather than asking inherits(). A widget left as its base class, say
    // a QComboBox where pComboBox is listed, would be usable in much the same way but fails here.
    QCOMPARE(QString::fromLatin1(found.first()->metaObject()->className()), className);
}

// Faults caught: pages or tabs swapped (the page buttons and the window's tab choices land on
// the wrong page), a tab text bound to the wrong tab.
void MainWindowFormTest::pagesAndTabsInTheirOrder()
{
    QWidget host;
    Ui::pnGui form;
    form.setupUi(&host);
    const QStringList pages{"backuppage", "stackedWidgetPage1", "stackedWidgetPage2", "settingspage"};
    // Counts are compared before the loop because widget(i) returns null for an index past the
    // end, and the loop calls through that pointer.
    QCOMPARE(form.stackedWidget->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(form.stackedWidget->widget(i)->objectName(), pages.at(i));

    const QList<QPair<QString, QString>> transfers{{"uploadTab", "Uploads"}, {"downloadTab", "Downloads"}};
    QCOMPARE(form.tabWidget->count(), transfers.size());
    for (int i = 0; i < transfers.size(); ++i) {
        QCOMPARE(form.tabWidget->widget(i)->objectName(), transfers.at(i).first);
        QCOMPARE(form.tabWidget->tabText(i), transfers.at(i).second);
    }
    // The order is not that of the numbers in the names: tab_2 is at index 3, after tab_3 and
    // tab_4. Code that selects a tab by number depends on this order, as the height test does when
    // it picks index 1 for "Bandwidth".
    const QList<QPair<QString, QString>> settings{{"tab", "General"},         {"tab_3", "Bandwidth"},
                                                  {"tab_4", "Backup schedule"}, {"tab_2", "Proxy"},
                                                  {"syncTab", "SyncTabText"}};
    QCOMPARE(form.tabWidget_2->count(), settings.size());
    for (int i = 0; i < settings.size(); ++i) {
        QCOMPARE(form.tabWidget_2->widget(i)->objectName(), settings.at(i).first);
        QCOMPARE(form.tabWidget_2->tabText(i), settings.at(i).second);
    }
    // The page widgets belong to the stack, the table views to their pages.
    QVERIFY(form.stackedWidgetPage1->isAncestorOf(form.tableView));
    // isAncestorOf() accepts any depth, so containers may be added between a page and its view
    // without breaking these checks. Moving a view to another page does break them.
    QVERIFY(form.uploadTab->isAncestorOf(form.uploadTableView));
    QVERIFY(form.downloadTab->isAncestorOf(form.downloadTableView));
    QVERIFY(form.tab_3->isAncestorOf(form.ulRateChanger));
    QVERIFY(form.footerParentWidgetUpload->isAncestorOf(form.totalProgressbar_up));
    QVERIFY(form.footerParentWidget->isAncestorOf(form.totalProgressbar));
}

// Faults caught: the form leaving another page current or a later tab selected, a radio
// button of the schedule pre-checked, the stop time enabled before its box is ticked.
void MainWindowFormTest::setUpLeavesTheSettingsPageAndFirstTabs()
{
    QWidget host;
    Ui::pnGui form;
    form.setupUi(&host);
    // The host had no name, so set-up gives it the form's. The test after this one covers a host
    // that comes with a name.
    QCOMPARE(host.objectName(), QStringLiteral("pnGui"));
    // Index 3 is settingspage in the page order checked above.
    QCOMPARE(form.stackedWidget->currentIndex(), 3);
    QCOMPARE(form.tabWidget->currentIndex(), 0);
    QCOMPARE(form.tabWidget_2->currentIndex(), 0);
    QCOMPARE(host.windowTitle(), QStringLiteral("Pelto Online Backup"));
    QCOMPARE(host.size(), QSize(982, 710));
    QCOMPARE(host.minimumSize(), QSize(645, 600));
    QVERIFY(!form.s_p_automaticBackup->isChecked());
    QVERIFY(!form.s_p_scheduledBackup->isChecked());
    QVERIFY(!form.s_ScheduledStopAfterNHoursTimeEdit->isEnabled());
    QCOMPARE(form.comboBox_2->count(), 4);
    QCOMPARE(form.comboBox_3->count(), 6);
    QCOMPARE(form.s_transferrateCombobox->count(), 2);
    // The form itself supplies no languages, unlike the other combo boxes here, whose entries come
    // with it.
    QCOMPARE(form.s_languageCombobox->count(), 0);
    QCOMPARE(form.horizontalSlider_2->value(), 0);
    QCOMPARE(form.horizontalSlider_3->maximum(), 100);
    QCOMPARE(form.s_ScheduleStatusNextScheduledLabel->text(), QString());
    QCOMPARE(form.s_p_passwordLineedit->echoMode(), QLineEdit::Password);
    QCOMPARE(form.folderView->dragDropMode(), QAbstractItemView::DropOnly);
    // Only under this policy does a view emit customContextMenuRequested(), and the window has a
    // slot bound to that signal of folderView. With the default policy the slot would stay
    // connected but never run.
    QCOMPARE(form.folderView->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(form.ulRateChanger->size(), QSize(150, 50));
    QCOMPARE(form.footerParentWidget->cursor().shape(), Qt::ArrowCursor);
}

// Faults caught: set-up renaming a window that has a name of its own.
void MainWindowFormTest::windowKeepsAnObjectNameItAlreadyHas()
{
    QWidget host;
    // Has to come before setupUi(), which looks at the name while it runs.
    host.setObjectName(QStringLiteral("mine"));
    Ui::pnGui form;
    form.setupUi(&host);
    QCOMPARE(host.objectName(), QStringLiteral("mine"));
}

void MainWindowFormTest::windowSlotsAreBoundByObjectName_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("signal");
    // Signals are written in Qt's normalized form, with bare types and without const, references
    // or spaces, because the test builds the slot's signature from this very text.
    const QList<QPair<QStringList, QString>> bindings{
        {{"AccountInfoLabel", "UpgradeLinkLabel"}, "clicked()"},
        {{"folderView"}, "doubleClicked(QModelIndex)"},
        {{"folderView"}, "customContextMenuRequested(QPoint)"},
        {{"addFolderButtpn", "pushButton_2", "pushButton_3", "startDownloadButton", "uploadTableViewButton1",
          "clearDownloadsButton", "showLogButton", "s_unlinkPushbutton", "s_p_manualProxyApplyButton",
          "s_ScheduledBackupApplyButton", "s_ScheduledBackupCancelChangesButton"},
         "clicked()"},
        {{"pauseButton"}, "clicked(bool)"},
        {{"s_languageCombobox", "s_transferrateCombobox", "comboBox", "comboBox_3"}, "currentIndexChanged(int)"},
        {{"comboBox_2"}, "activated(QString)"},
        {{"horizontalSlider_2", "horizontalSlider_3"}, "valueChanged(int)"},
        {{"s_includehiddenfilesCheckbox", "s_launchatStartUpCheckbox", "s_notifyOnCompletedTransferCheckBox",
          "s_p_authenticationCheckbox"},
         "clicked(bool)"},
        {{"s_macAgentStatusCheckbox", "s_ScheduledStopAfterNHoursCheckbox"}, "clicked()"},
        {{"s_p_noproxyRadiobutton", "s_p_automaticproxyRadioButton", "s_p_manualproxyRadioButton",
          "s_p_automaticBackup", "s_p_scheduledBackup"},
         "clicked()"},
        {{"s_ScheduledStartAtTimeEdit", "s_ScheduledStopAfterNHoursTimeEdit"}, "timeChanged(QTime)"},
    };
    for (const auto &binding : bindings) {
        for (const QString &object : binding.first) {
            // The signal is part of the tag because an object can appear more than once:
            // folderView has one row for doubleClicked(QModelIndex) and one for
            // customContextMenuRequested(QPoint).
            const QString tag = object + QLatin1Char(' ') + binding.second;
            QTest::newRow(qPrintable(tag)) << object << binding.second;
        }
    }
}

// Faults caught: a slot whose name or argument list misses its object's signal (set-up then
// binds nothing and only warns), a slot bound twice.
void MainWindowFormTest::windowSlotsAreBoundByObjectName()
{
    QFETCH(QString, object);
    QFETCH(QString, signal);
    g_warnings.clear();
    // Slots are bound while the window is being constructed, so the handler surrounds just that
    // call. The previous handler goes back before any check, so that failures and later messages
    // are reported in the usual way.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    auto window = makeWindow();
    qInstallMessageHandler(previous);
    // The warnings cover the whole window, not just this row's object. One slot without a matching
    // signal therefore makes every row fail, and the printed warning tells which slot it is.
    for (const QString &warning : qAsConst(g_warnings))
        QVERIFY2(!warning.contains(QLatin1String("connectSlotsByName")), qPrintable(warning));

    QObject *sender = window->findChild<QObject *>(object);
    QVERIFY(sender);
    // Splits the signature at its bracket: "doubleClicked(QModelIndex)" becomes "doubleClicked"
    // and "(QModelIndex)", since the slot's name takes the first part after the object and the
    // second as its arguments.
    const QString name = signal.left(signal.indexOf(QLatin1Char('(')));
    const QString arguments = signal.mid(signal.indexOf(QLatin1Char('(')));
    // The digits are what the SIGNAL() and SLOT() macros put in front, 2 for a signal and 1 for a
    // slot. For folderView this gives "2doubleClicked(QModelIndex)" and
    // "1on_folderView_doubleClicked(QModelIndex)".
    const QByteArray signalText = "2" + signal.toLatin1();
    const QByteArray slotText = "1on_" + object.toLatin1() + '_' + name.toLatin1() + arguments.toLatin1();
    // Qt offers no public query for a single connection, but disconnect() returns true only if it
    // removed one, so it serves as the probe. It alters the window, which is why each row builds
    // its own.
    QVERIFY2(QObject::disconnect(sender, signalText.constData(), window.get(), slotText.constData()),
             slotText.constData());
    QVERIFY(!QObject::disconnect(sender, signalText.constData(), window.get(), slotText.constData()));
}

// Faults caught: a placeholder or a text marked as not translated passed through the catalogue,
// the schedule presets growing on each retranslation, the next-run label keeping a stale text,
// a translated text left in the old language.
void MainWindowFormTest::retranslationLeavesPlaceholdersAndFixedTexts()
{
    QWidget host;
    Ui::pnGui form;
    form.setupUi(&host);
    // Reads the widgets anew on each call, so the same list can be taken before and after
    // retranslation. The checks below use positions 0, 6 and 14, so a new entry belongs at the end
    // or those numbers must move.
    const auto textsOf = [&form, &host] {
        return QStringList{form.pauseButton->text(),
                           form.s_launchatStartUpCheckbox->text(),
                           form.label_11->text(),
                           form.s_macAgentStatusCheckbox->text(),
                           form.label_10->text(),
                           form.trayColorCheckbox->text(),
                           form.l_bw_u_8->text(),
                           form.l_bw_d_2560->text(),
                           form.l_bw_d_u->text(),
                           form.comboBox_3->itemText(5),
                           form.s_transferrateCombobox->itemText(1),
                           form.s_ScheduleStatusLastCompletedLabel->text(),
                           form.s_ScheduleStatusLastCompletedUploadLabel->text(),
                           form.UpgradeLinkLabel->text(),
                           form.SyncFolderLabel->text(),
                           form.setupSyncFolderButton->text(),
                           form.currentBpsLabel->text(),
                           form.totalProgressValueLabel_up->text(),
                           host.windowTitle()};
    };
    // Taken before the translator is installed, so these are the texts exactly as set-up left
    // them.
    const QStringList fixed = textsOf();
    QCOMPARE(fixed.first(), QStringLiteral("Pause Pelto..."));
    QCOMPARE(fixed.at(6), QStringLiteral("8 KB/s"));
    QCOMPARE(fixed.at(14), QStringLiteral("Peltosky folder location:"));

    MarkingTranslator marking;
    QCoreApplication::installTranslator(&marking);
    // The label is empty after set-up, so without a text put in first the later check for an empty
    // label would pass even if retranslation never touched it.
    form.s_ScheduleStatusNextScheduledLabel->setText(QStringLiteral("Next scheduled backup : soon"));
    // Repeated so that growth shows: if each pass added the four presets without clearing the old
    // ones, the box would end with 24 entries instead of 4.
    for (int i = 0; i < 5; ++i)
        form.retranslateUi(&host);
    // Comes before the checks because a failed QCOMPARE returns from the function at once. The
    // texts already set stay in place, as a plain QWidget host does not retranslate the form by
    // itself.
    QCoreApplication::removeTranslator(&marking);

    QCOMPARE(textsOf(), fixed);
    QCOMPARE(form.s_ScheduleStatusNextScheduledLabel->text(), QString());
    QCOMPARE(form.comboBox_2->count(), 4);
    const QStringList presets{"x-Everyday", "x-Weekdays", "x-Weekends", "x-Custom"};
    for (int i = 0; i < presets.size(); ++i)
        QCOMPARE(form.comboBox_2->itemText(i), presets.at(i));
    // The texts must match the source to the character, including the two spaces in "continuous
    // backup" and the trailing one in "Language: ". "SyncTabText" looks like a placeholder but
    // does go through the catalogue, unlike the texts in the fixed list.
    const QList<QPair<QString, QString>> translated{
        {form.addFolderButtpn->text(), "x-Add folder"},
        {form.startDownloadButton->text(), "x-Start download"},
        {form.tabWidget->tabText(1), "x-Downloads"},
        {form.tabWidget_2->tabText(4), "x-SyncTabText"},
        {form.groupBox_5->title(), "x-Upload"},
        {form.s_ScheduledBackupBox->title(), "x-Run your backup on:"},
        {form.s_p_automaticBackup->text(), "x-Automatic continuous  backup (default)"},
        {form.label_2->text(), "x-Language: "},
        {form.s_notifyOnCompletedTransferCheckBox->text(), "x-Notify using growl"},
        {form.s_p_noproxyRadiobutton->text(), "x-Don't use any proxy"},
        {form.label_9->text(), "x-hours"},
        {form.uploadTableViewButton1->text(), "x-Pause"},
        {form.ChangeSyncFolderSelectLocationButton->text(), "x-Change..."},
    };
    for (const auto &text : translated)
        QCOMPARE(text.first, text.second);
}

void MainWindowFormTest::fixedHeightsHoldAtAnyWindowSize_data()
{
    QTest::addColumn<QSize>("size");
    // Asks for a height of 550, below the 600 that the form sets as its minimum; Qt never resizes
    // a widget below a minimum in force.
    QTest::newRow("smallest") << QSize(745, 550);
    QTest::newRow("form size") << QSize(982, 710);
    QTest::newRow("large") << QSize(1600, 1200);
}

// Faults caught: the bandwidth boxes or the download button stretched or squeezed by the
// layout.
void MainWindowFormTest::fixedHeightsHoldAtAnyWindowSize()
{
    QFETCH(QSize, size);
    auto window = makeWindow();
    window->resize(size);
    window->show();
    // Sizes mean little until the window is really on screen, because layouts are worked out for
    // visible widgets.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->showPage(pnGui::SettingsPage);
    // Index 1 is the "Bandwidth" tab. A tab that has not been shown may still have its old
    // geometry, so it is selected before its boxes are measured.
    window->form()->tabWidget_2->setCurrentIndex(1);
    // Layout requests are posted as events, so they have to be handled before a height is read.
    // The same holds after the change to the restore page below.
    QCoreApplication::processEvents();
    // The same 170 is expected in all three rows, so extra or missing window height has to be
    // taken up elsewhere on the page.
    QCOMPARE(window->form()->groupBox_5->height(), 170);
    QCOMPARE(window->form()->groupBox_3->height(), 170);
    window->showPage(pnGui::RestorePage);
    QCoreApplication::processEvents();
    QCOMPARE(window->form()->startDownloadButton->height(), 29);
}

// Supplies main() with a QApplication, which widgets need, and runs the class. The moc include has
// to follow because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainWindowFormTest)
#include "mainwindowform.moc"
