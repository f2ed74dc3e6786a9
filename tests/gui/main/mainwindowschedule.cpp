// The Settings page's backup schedule tab of the main window, offscreen, over a real backup
// scheduler (unstarted) that reads and writes a schedule file of the test's own, a fresh
// settings store, and a first weekday the test chooses (en_US starts on Sunday). Loading the
// first schedule into the boxes, the presets, the two modes, Apply and Cancel, and the widgets
// held disabled while the scheduler takes a mode change. Pictures of the tab in both modes.
#include "pngui.h"
#include "ui_pngui.h"

#include "pnmountpointmodel.h"

#include "pbackupscheduler.h"
#include "pdownloadguimodel.h"
#include "pscheduleitem.h"
#include "puploadmodel.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "pnsettings.h"
#include "systemutils.h"

#include "screenshot.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QStringList kDays{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// A schedule file of one schedule, as the scheduler writes it.
QByteArray scheduleXml(const QStringList &days, const QString &start, const QString &duration)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<schedules><schedule><label>default</label><days>"
                     + days.join(QLatin1Char(',')).toUtf8() + "</days><start>" + start.toUtf8() + "</start>";
    xml += "<maxduration>" + duration.toUtf8() + "</maxduration>";
    return xml + "</schedule></schedules>\n";
}

}

class MainWindowScheduleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scheduleIsLoadedIntoTheBoxes_data();
    void scheduleIsLoadedIntoTheBoxes();
    void presetsCheckTheirDays_data();
    void presetsCheckTheirDays();
    void scheduledThenCancelReturnsToContinuous();
    void cancelWhileScheduledShowsTheStoredScheduleAgain();
    void applyWhileScheduledWritesTheFileOnly();
    void applyFromContinuousWaitsForTheScheduler_data();
    void applyFromContinuousWaitsForTheScheduler();
    void continuousFromScheduledWaitsForTheScheduler();
    void applyNeedsADay();
    void pictures();

private:
    bool writeSchedule(const QStringList &days, const QString &start, const QString &duration);
    void makeWindow(bool scheduled);
    // On its indicator: a radio button takes clicks on its circle and text only.
    static void clickRadio(QAbstractButton *radio)
    {
        QTest::mouseClick(radio, Qt::LeftButton, Qt::NoModifier, QPoint(6, radio->height() / 2));
    }
    QStringList checkedDays() const;
    // The enabled state of each of the tab's widgets that a mode change holds, in one line.
    QString enabledWidgets() const;
    QString scheduleFile() const { return m_dir.filePath(QStringLiteral("schedule.xml")); }

    QTemporaryDir m_dir;
    std::unique_ptr<PBackupScheduler> m_scheduler;
    std::unique_ptr<PDownload::PDownloadGuiModel> m_downloads;
    std::unique_ptr<PUpload::PUploadModel> m_uploads;
    std::unique_ptr<pnMountPointModel> m_folders;
    std::unique_ptr<pnGui> m_window;
};

void MainWindowScheduleTest::initTestCase()
{
    ClientEnv::setUp();
    QVERIFY(m_dir.isValid());
    QVERIFY(testApplicationState());
}

void MainWindowScheduleTest::init()
{
    ClientEnv::freshStore();
    PNSettings::instance()->setUname(QStringLiteral("demo"));
    testApplicationState()->setPaused(false);
    m_downloads = std::make_unique<PDownload::PDownloadGuiModel>();
    m_uploads = std::make_unique<PUpload::PUploadModel>();
    m_folders = std::make_unique<pnMountPointModel>();
    QVERIFY(writeSchedule({QStringLiteral("Monday"), QStringLiteral("Thursday")}, QStringLiteral("02:30"),
                          QStringLiteral("04:00")));
}

void MainWindowScheduleTest::cleanup()
{
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_scheduler.reset();
    m_folders.reset();
    m_uploads.reset();
    m_downloads.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool MainWindowScheduleTest::writeSchedule(const QStringList &days, const QString &start, const QString &duration)
{
    QFile out(scheduleFile());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(scheduleXml(days, start, duration)) < 0) {
        qWarning("cannot write %s", qPrintable(scheduleFile()));
        return false;
    }
    return true;
}

void MainWindowScheduleTest::makeWindow(bool scheduled)
{
    PNSettings::instance()->setUseScheduledBackup(scheduled);
    m_scheduler = std::make_unique<PBackupScheduler>();
    m_scheduler->loadSchedule(QFileInfo(scheduleFile()));
    pnGui::Environment environment;
    environment.mountPoints = m_folders.get();
    // Sunday first: the boxes' places and the days' keys part ways.
    environment.firstDayOfWeek = [] { return firstDayOfWeek(QLocale(QStringLiteral("en_US"))); };
    m_window = std::make_unique<pnGui>(m_scheduler.get(), m_downloads.get(), m_uploads.get(), nullptr, environment);
    m_window->showPage(pnGui::SettingsPage);
    Ui::pnGui *form = m_window->form();
    for (int tab = 0; tab < form->tabWidget_2->count(); ++tab) {
        if (form->tabWidget_2->widget(tab)->isAncestorOf(form->s_ScheduledBackupBox))
            form->tabWidget_2->setCurrentIndex(tab);
    }
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

QStringList MainWindowScheduleTest::checkedDays() const
{
    QStringList days;
    for (const QString &day : kDays) {
        if (m_window->dayBoxForKey(day)->isChecked())
            days << day;
    }
    return days;
}

QString MainWindowScheduleTest::enabledWidgets() const
{
    Ui::pnGui *form = m_window->form();
    QString line;
    for (int day = 0; day < 7; ++day)
        line += m_window->dayBox(day)->isEnabled() ? QLatin1Char('d') : QLatin1Char('-');
    for (QWidget *widget : std::initializer_list<QWidget *>{form->s_p_automaticBackup, form->s_p_scheduledBackup,
                                                             form->comboBox_2, form->s_ScheduledStartAtTimeEdit,
                                                             form->s_ScheduledStopAfterNHoursCheckbox})
        line += widget->isEnabled() ? QLatin1Char('w') : QLatin1Char('-');
    return line;
}

void MainWindowScheduleTest::scheduleIsLoadedIntoTheBoxes_data()
{
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QString>("shownDuration");
    QTest::newRow("limited") << QStringList{"Monday", "Thursday"} << "04:00" << QStringList{"Monday", "Thursday"}
                             << "04:00";
    // The file holds 00:00 for none.
    QTest::newRow("no limit") << QStringList{"Saturday", "Sunday"} << "00:00" << QStringList{"Saturday", "Sunday"}
                                 << "";
    QTest::newRow("keys match exactly") << QStringList{"monday", "Friday"} << "01:00" << QStringList{"Friday"}
                                        << "01:00";
}

// Faults caught: boxes checked by place instead of key, a key matched without case, a schedule
// without a limit shown with "Stop after" on or its field editable, the start not shown.
void MainWindowScheduleTest::scheduleIsLoadedIntoTheBoxes()
{
    QFETCH(QStringList, days);
    QFETCH(QString, duration);
    QFETCH(QStringList, checked);
    QFETCH(QString, shownDuration);
    QVERIFY(writeSchedule(days, QStringLiteral("02:30"), duration));
    makeWindow(true);
    Ui::pnGui *form = m_window->form();
    QCOMPARE(m_window->dayKey(m_window->dayBoxAt(0)), QStringLiteral("Sunday"));
    QCOMPARE(checkedDays(), checked);
    QCOMPARE(form->s_ScheduledStartAtTimeEdit->time(), QTime(2, 30));
    QCOMPARE(form->s_ScheduledStopAfterNHoursCheckbox->isChecked(), !shownDuration.isEmpty());
    QCOMPARE(form->s_ScheduledStopAfterNHoursTimeEdit->isEnabled(), !shownDuration.isEmpty());
    if (!shownDuration.isEmpty())
        QCOMPARE(form->s_ScheduledStopAfterNHoursTimeEdit->time(), QTime::fromString(shownDuration, QStringLiteral("hh:mm")));
    QVERIFY(form->s_p_scheduledBackup->isChecked());
    QVERIFY(form->s_ScheduledBackupBox->isVisible());
    QVERIFY(!form->s_UseScheduleApplyButtonWidget->isVisible());
}

void MainWindowScheduleTest::presetsCheckTheirDays_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QStringList>("checked");
    QTest::newRow("Everyday") << 0 << kDays;
    QTest::newRow("Weekdays") << 1 << QStringList(kDays.mid(0, 5));
    QTest::newRow("Weekends") << 2 << QStringList(kDays.mid(5));
    QTest::newRow("Custom") << 3 << QStringList{"Monday", "Thursday"};
}

// Faults caught: the preset applied to the first boxes shown (Sunday first) instead of the
// days, "Custom" clearing or changing the days.
void MainWindowScheduleTest::presetsCheckTheirDays()
{
    QFETCH(int, preset);
    QFETCH(QStringList, checked);
    makeWindow(true);
    QComboBox *combo = m_window->form()->comboBox_2;
    combo->setCurrentIndex(preset);
    // What a user's choice sends; the window's slot is bound to it by name.
    emit combo->activated(combo->itemText(preset));
    QCOMPARE(checkedDays(), checked);
}

// Faults caught: the mode written before Apply, Cancel leaving the schedule's box up or the
// continuous button unchecked.
void MainWindowScheduleTest::scheduledThenCancelReturnsToContinuous()
{
    makeWindow(false);
    Ui::pnGui *form = m_window->form();
    QVERIFY(!form->s_ScheduledBackupBox->isVisible());
    QSignalSpy written(PNSettings::instance(), &PNSettings::useScheduledBackupStateChanged);
    clickRadio(form->s_p_scheduledBackup);
    QVERIFY(form->s_ScheduledBackupBox->isVisible());
    QVERIFY(form->s_UseScheduleApplyButtonWidget->isVisible());
    QCOMPARE(checkedDays(), (QStringList{"Monday", "Thursday"}));
    QVERIFY(!form->s_ScheduleStatusNextScheduledLabel->isVisible());

    m_window->dayBoxForKey(QStringLiteral("Friday"))->click();
    QTest::mouseClick(form->s_ScheduledBackupCancelChangesButton, Qt::LeftButton);
    QVERIFY(!form->s_ScheduledBackupBox->isVisible());
    QVERIFY(form->s_p_automaticBackup->isChecked());
    QCOMPARE(checkedDays(), (QStringList{"Monday", "Thursday"}));
    QCOMPARE(written.count(), 0);
    QCOMPARE(PNSettings::instance()->useScheduledBackup(), false);
    QCOMPARE(m_scheduler->schedules().first()->days(), (QStringList{"Monday", "Thursday"}));
}

// Faults caught: Cancel keeping the edits, leaving Apply up or the tab counted as edited (the
// countdown of the next run would stay hidden).
void MainWindowScheduleTest::cancelWhileScheduledShowsTheStoredScheduleAgain()
{
    makeWindow(true);
    Ui::pnGui *form = m_window->form();
    QTest::mouseClick(m_window->dayBoxForKey(QStringLiteral("Friday")), Qt::LeftButton);
    form->s_ScheduledStartAtTimeEdit->setTime(QTime(9, 0));
    form->s_ScheduledStopAfterNHoursCheckbox->click();
    QTest::mouseClick(form->s_ScheduledBackupCancelChangesButton, Qt::LeftButton);
    QCOMPARE(checkedDays(), (QStringList{"Monday", "Thursday"}));
    QCOMPARE(form->s_ScheduledStartAtTimeEdit->time(), QTime(2, 30));
    QVERIFY(form->s_ScheduledStopAfterNHoursCheckbox->isChecked());
    QCOMPARE(form->s_ScheduledStopAfterNHoursTimeEdit->time(), QTime(4, 0));
    QVERIFY(!form->s_UseScheduleApplyButtonWidget->isVisible());
    QVERIFY(form->s_p_scheduledBackup->isChecked());
    m_window->secondsRemainingToSchedule(90);
    QVERIFY(form->s_ScheduleStatusNextScheduledLabel->isVisible());
}

// Faults caught: the days stored by their translated texts or their places, the file not
// written, the scheduler not told of the next run, the mode rewritten or the widgets held
// although the mode stays.
void MainWindowScheduleTest::applyWhileScheduledWritesTheFileOnly()
{
    makeWindow(true);
    Ui::pnGui *form = m_window->form();
    QSignalSpy written(PNSettings::instance(), &PNSettings::useScheduledBackupStateChanged);
    QSignalSpy announced(m_scheduler.get(), &PBackupScheduler::scheduleUpdated);
    const QString before = enabledWidgets();
    QTest::mouseClick(m_window->dayBoxForKey(QStringLiteral("Monday")), Qt::LeftButton);
    QTest::mouseClick(m_window->dayBoxForKey(QStringLiteral("Sunday")), Qt::LeftButton);
    form->s_ScheduledStartAtTimeEdit->setTime(QTime(21, 15));
    form->s_ScheduledStopAfterNHoursTimeEdit->setTime(QTime(3, 0));
    form->s_ScheduledBackupApplyButton->click();

    PBackupScheduler reread;
    QVERIFY(reread.loadSchedule(QFileInfo(scheduleFile())));
    PScheduleItem *stored = reread.schedules().first();
    QStringList days = stored->days();
    days.sort();
    QCOMPARE(days, (QStringList{"Sunday", "Thursday"}));
    QCOMPARE(stored->start(), QTime(21, 15));
    QCOMPARE(stored->maxDuration(), QTime(3, 0));
    QCOMPARE(announced.count(), 1);
    const QDateTime next = announced.first().first().toDateTime();
    QVERIFY(next > QDateTime::currentDateTime());
    QVERIFY(next <= QDateTime::currentDateTime().addDays(7));
    QCOMPARE(QTime(next.time().hour(), next.time().minute()), QTime(21, 15));
    QVERIFY(QStringList({"Sunday", "Thursday"}).contains(kDays.at(next.date().dayOfWeek() - 1)));
    QCOMPARE(written.count(), 0);
    QCOMPARE(enabledWidgets(), before);
    QVERIFY(!form->s_UseScheduleApplyButtonWidget->isVisible());
}

void MainWindowScheduleTest::applyFromContinuousWaitsForTheScheduler_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("taken") << true;
    QTest::newRow("refused") << false;
}

// Faults caught: the mode not written by Apply, the widgets editable while the scheduler
// switches, or enabled again by a refusal.
void MainWindowScheduleTest::applyFromContinuousWaitsForTheScheduler()
{
    QFETCH(bool, answer);
    makeWindow(false);
    Ui::pnGui *form = m_window->form();
    const QString enabled = enabledWidgets();
    QCOMPARE(enabled, QStringLiteral("dddddddwwwww"));
    clickRadio(form->s_p_scheduledBackup);
    QTest::mouseClick(form->s_ScheduledBackupApplyButton, Qt::LeftButton);
    QCOMPARE(PNSettings::instance()->useScheduledBackup(), true);
    QCOMPARE(enabledWidgets(), QStringLiteral("------------"));
    QVERIFY(!form->s_ScheduledStopAfterNHoursTimeEdit->isEnabled());
    QVERIFY(QFileInfo::exists(scheduleFile()));

    m_window->schedulingChangeOk(answer, true);
    QCOMPARE(enabledWidgets(), answer ? enabled : QStringLiteral("------------"));
    // The duration field comes back with "Stop after" only.
    QCOMPARE(form->s_ScheduledStopAfterNHoursTimeEdit->isEnabled(), answer);
    QVERIFY(form->s_p_scheduledBackup->isChecked());
}

// Faults caught: continuous backup not written, the widgets left editable meanwhile, the
// duration field enabled with "Stop after" unchecked once the scheduler answers.
void MainWindowScheduleTest::continuousFromScheduledWaitsForTheScheduler()
{
    QVERIFY(writeSchedule({QStringLiteral("Monday")}, QStringLiteral("02:30"), QStringLiteral("00:00")));
    makeWindow(true);
    Ui::pnGui *form = m_window->form();
    clickRadio(form->s_p_automaticBackup);
    QCOMPARE(PNSettings::instance()->useScheduledBackup(), false);
    QVERIFY(!form->s_ScheduledBackupBox->isVisible());
    QCOMPARE(enabledWidgets(), QStringLiteral("------------"));
    m_window->schedulingChangeOk(true, false);
    QCOMPARE(enabledWidgets(), QStringLiteral("dddddddwwwww"));
    QVERIFY(!form->s_ScheduledStopAfterNHoursTimeEdit->isEnabled());
}

// Faults caught: a schedule without a day stored (it would announce runs that never come).
void MainWindowScheduleTest::applyNeedsADay()
{
    makeWindow(true);
    Ui::pnGui *form = m_window->form();
    QPushButton *apply = form->s_ScheduledBackupApplyButton;
    QVERIFY(apply->isEnabled());
    QTest::mouseClick(m_window->dayBoxForKey(QStringLiteral("Monday")), Qt::LeftButton);
    QVERIFY(apply->isEnabled());
    QTest::mouseClick(m_window->dayBoxForKey(QStringLiteral("Thursday")), Qt::LeftButton);
    QVERIFY(!apply->isEnabled());
    m_window->on_s_ScheduledBackupApplyButton_clicked();
    QCOMPARE(m_scheduler->schedules().first()->days(), (QStringList{"Monday", "Thursday"}));
    form->comboBox_2->setCurrentIndex(2);
    emit form->comboBox_2->activated(form->comboBox_2->itemText(2));
    QVERIFY(apply->isEnabled());
}

void MainWindowScheduleTest::pictures()
{
    makeWindow(false);
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("schedule-continuous")));
    clickRadio(m_window->form()->s_p_scheduledBackup);
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("schedule-scheduled")));
}

QTEST_MAIN(MainWindowScheduleTest)
#include "mainwindowschedule.moc"
