// The Backup schedule tab of the main window: the weekday boxes, the schedule shown in them,
// the two modes, Apply and Cancel.
#include "pngui.h"
#include "ui_pngui.h"

#include "flowlayout.h"
#include "guilog.h"

#include "pbackupscheduler.h"
#include "pscheduleitem.h"

#include "pnsettings.h"

#include "plog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QSignalBlocker>

#include <functional>
#include <initializer_list>
#include <iterator>

namespace {

// What a schedule stores for each day, 0 = Monday.
const char *const kDayKeys[] = {QT_TRANSLATE_NOOP("pnGui", "Monday"),   QT_TRANSLATE_NOOP("pnGui", "Tuesday"),
                                QT_TRANSLATE_NOOP("pnGui", "Wednesday"), QT_TRANSLATE_NOOP("pnGui", "Thursday"),
                                QT_TRANSLATE_NOOP("pnGui", "Friday"),   QT_TRANSLATE_NOOP("pnGui", "Saturday"),
                                QT_TRANSLATE_NOOP("pnGui", "Sunday")};
constexpr int kDays = int(std::size(kDayKeys));

}

// Gives the untranslated key that schedules store and that the box maps compare against, so it
// must not change with the interface language. A day outside 0 to 6 gives a null string.
QString pnGui::weekdayKey(int day)
{
    return day >= 0 && day < kDays ? QLatin1String(kDayKeys[day]) : QString();
}

// For display only: the result follows the installed translation, so it can't serve as a stored
// key.
QString pnGui::weekdayName(int day)
{
    if (day < 0 || day >= kDays)
        return QStringLiteral("Someday?");
    return QCoreApplication::translate("pnGui", kDayKeys[day]);
}

// The match is exact and case-sensitive against the untranslated keys. An unknown key gives null,
// and so does a known one while the boxes are not built yet.
QCheckBox *pnGui::dayBoxForKey(const QString &key) const
{
    for (int day = 0; day < kDays; ++day) {
        if (key == QLatin1String(kDayKeys[day]))
            return m_dayBoxByDay.value(day);
    }
    return nullptr;
}

// The boxes are created only while m_constructing is set; later calls just bring the mode display
// in line with m_scheduledBackupInUse, so callers set that flag first.
void pnGui::buildScheduleWidgets()
{
    if (m_constructing) {
        // A locale's first day outside the week counts as Monday.
        int firstDay = m_firstDayOfWeek();
        if (firstDay < 0 || firstDay >= kDays)
            firstDay = 0;
        connect(m_ui->comboBox_2, qOverload<int>(&QComboBox::activated), this, qOverload<int>(&pnGui::setChanged));
        for (int day = 0; day < kDays; ++day) {
            auto *box = new QCheckBox(weekdayName(day));
            box->setObjectName(QStringLiteral("dayBox_%1").arg(weekdayKey(day)));
            // clicked fires for the user's clicks but not for setChecked, so loading a schedule or
            // choosing a preset doesn't run these slots. They run in the order connected:
            // s_WeekDaySelected, then setChanged.
            connect(box, &QCheckBox::clicked, this, &pnGui::s_WeekDaySelected);
            connect(box, &QCheckBox::clicked, this, qOverload<>(&pnGui::setChanged));
            // Rotates the week so that firstDay lands at position 0. With firstDay 6 (Sunday), day
            // 6 gives 7 % 7 = 0 and day 0 gives 1 % 7 = 1. Adding kDays keeps the left side from
            // going negative.
            const int position = (day - firstDay + kDays) % kDays;
            m_dayBoxByText.insert(box->text(), box);
            m_dayKeyByBox.insert(box, weekdayKey(day));
            m_dayBoxByPosition.insert(position, box);
            m_dayBoxByDay.insert(day, box);
        }
        auto *days = new FlowLayout;
        m_ui->s_WeekDayWidget->setLayout(days);
        // Boxes are added by position, not by day, because the layout keeps the order of the
        // calls. They were created without a parent; the layout hands them to s_WeekDayWidget,
        // which then owns them.
        for (int position = 0; position < kDays; ++position)
            days->addWidget(m_dayBoxByPosition.value(position));
        loadScheduleIntoWidgets();
    }
    showScheduleMode();
}

void pnGui::retranslateDayBoxes()
{
    // This map is keyed by the shown text, so entries in the previous language have to go before
    // the new ones are added. The other maps use days, positions or pointers and stay valid.
    m_dayBoxByText.clear();
    for (auto it = m_dayBoxByDay.cbegin(); it != m_dayBoxByDay.cend(); ++it) {
        it.value()->setText(weekdayName(it.key()));
        m_dayBoxByText.insert(it.value()->text(), it.value());
    }
}

// Copies m_firstSchedule into the widgets, overwriting unapplied edits. Without a schedule, all
// days are unchecked and the limit is cleared, while the start time stays as it was.
void pnGui::loadScheduleIntoWidgets()
{
    PScheduleItem *schedule = m_firstSchedule;
    // What the schedule holds is shown, not edited: the fields' change slots stay silent.
    const QSignalBlocker startBlocker(m_ui->s_ScheduledStartAtTimeEdit);
    const QSignalBlocker durationBlocker(m_ui->s_ScheduledStopAfterNHoursTimeEdit);
    const QStringList days = schedule ? schedule->days() : QStringList();
    for (auto it = m_dayKeyByBox.cbegin(); it != m_dayKeyByBox.cend(); ++it)
        it.key()->setChecked(days.contains(it.value(), Qt::CaseSensitive));
    if (schedule)
        m_ui->s_ScheduledStartAtTimeEdit->setTime(schedule->start());
    const bool limited = schedule && schedule->hasMaxDuration();
    // Loaded again after an edit (Cancel): a schedule without a limit shows none.
    m_ui->s_ScheduledStopAfterNHoursCheckbox->setChecked(limited);
    m_ui->s_ScheduledStopAfterNHoursTimeEdit->setEnabled(limited);
    m_ui->s_ScheduledStopAfterNHoursTimeEdit->setTime(limited ? schedule->maxDuration() : QTime(0, 0));
    // Loading is no edit: what bringing the preset in line marks as edited is put back.
    const bool edited = m_scheduleEdited;
    // isHidden reads the widget's own flag. isVisible would also be false while a parent is
    // hidden, and restoring from it would then hide the widget for good.
    const bool applyHidden = m_ui->s_UseScheduleApplyButtonWidget->isHidden();
    const bool nextRunHidden = m_ui->s_ScheduleStatusNextScheduledLabel->isHidden();
    s_WeekDaySelected(true);
    m_scheduleEdited = edited;
    m_ui->s_UseScheduleApplyButtonWidget->setHidden(applyHidden);
    m_ui->s_ScheduleStatusNextScheduledLabel->setHidden(nextRunHidden);
}

// m_scheduledBackupInUse is the mode shown on the page. It can run ahead of the stored setting:
// choosing scheduled backup sets it at once, but the setting is written only by Apply.
void pnGui::showScheduleMode()
{
    if (m_scheduledBackupInUse) {
        m_ui->s_ScheduledBackupBox->show();
        m_ui->s_p_scheduledBackup->setChecked(true);
        m_ui->s_ScheduledStopAfterNHoursTimeEdit->setEnabled(m_firstSchedule && m_firstSchedule->hasMaxDuration());
    } else {
        m_ui->s_ScheduledBackupBox->hide();
        m_ui->s_p_automaticBackup->setChecked(true);
    }
}

bool pnGui::hasCheckedDay() const
{
    for (QCheckBox *box : qAsConst(m_dayBoxByDay)) {
        if (box->isChecked())
            return true;
    }
    return false;
}

// Locks the controls while a change of the backup mode is under way; schedulingChangeOk unlocks
// them once it succeeded.
void pnGui::toggleSchedulingWigdets(bool enable)
{
    for (QCheckBox *box : qAsConst(m_dayBoxByDay))
        box->setEnabled(enable);
    for (QWidget *widget : std::initializer_list<QWidget *>{m_ui->s_p_automaticBackup, m_ui->s_p_scheduledBackup,
                                                             m_ui->comboBox_2, m_ui->s_ScheduledStartAtTimeEdit,
                                                             m_ui->s_ScheduledStopAfterNHoursCheckbox})
        widget->setEnabled(enable);
    // The duration field only goes with a checked "Stop after".
    m_ui->s_ScheduledStopAfterNHoursTimeEdit->setEnabled(enable
                                                         && m_ui->s_ScheduledStopAfterNHoursCheckbox->isChecked());
}

void pnGui::schedulingChangeOk(bool ok, bool)
{
    if (!ok) {
        guiLog()->trace("Scheduling change error");
        return;
    }
    guiLog()->trace("Scheduling change ok");
    toggleSchedulingWigdets(true);
}

// The preset is chosen by index, so the translated text passed in is not needed. Index 1 checks
// days 0 to 4 and unchecks 5 and 6; an index above 2 leaves the days alone.
void pnGui::on_comboBox_2_activated(const QString &)
{
    // By day number, 0 = Monday.
    const auto checkDays = [this](const std::function<bool(int)> &checked) {
        for (auto it = m_dayBoxByDay.cbegin(); it != m_dayBoxByDay.cend(); ++it)
            it.value()->setChecked(checked(it.key()));
    };
    switch (m_ui->comboBox_2->currentIndex()) {
    case 0:
        checkDays([](int) { return true; });
        break;
    case 1:
        checkDays([](int day) { return day <= 4; });
        break;
    case 2:
        checkDays([](int day) { return day >= 5; });
        break;
    default:
        return;
    }
    // Apply follows the days (none checked: none to apply).
    s_WeekDaySelected(true);
}

// Switching to automatic takes effect at once, with no Apply. If the setting is already off,
// nothing is written and the controls stay enabled.
void pnGui::on_s_p_automaticBackup_clicked()
{
    m_scheduledBackupInUse = false;
    buildScheduleWidgets();
    PNSettings *settings = PNSettings::instance();
    if (settings->useScheduledBackup()) {
        // Disabled first: the scheduler may answer within the setting's write.
        toggleSchedulingWigdets(false);
        settings->setUseScheduledBackup(false);
        m_ui->s_ScheduleStatusNextScheduledLabel->hide();
    }
}

void pnGui::on_s_p_scheduledBackup_clicked()
{
    loadScheduleIntoWidgets();
    // Tested before the flag is set below, so Apply is brought up only by a real switch of mode,
    // not by a second click on the same choice.
    if (!m_scheduledBackupInUse)
        m_ui->s_UseScheduleApplyButtonWidget->show();
    m_scheduledBackupInUse = true;
    buildScheduleWidgets();
    m_ui->s_ScheduleStatusNextScheduledLabel->hide();
}

void pnGui::on_s_ScheduledBackupApplyButton_clicked()
{
    if (!m_firstSchedule) {
        guiLog()->error("No schedule to apply the changes to");
        return;
    }
    // A schedule without a day would never run, yet announce a next run.
    if (!hasCheckedDay())
        return;
    // Cleared only after the early returns, so a refused Apply leaves the edit marked.
    m_scheduleEdited = false;
    QStringList days;
    for (auto it = m_dayKeyByBox.cbegin(); it != m_dayKeyByBox.cend(); ++it) {
        if (it.key()->isChecked())
            days << it.value();
    }
    PScheduleItem *schedule = m_firstSchedule;
    schedule->setDays(days);
    // The old next run and interruption belong to the previous days and times. They are reset
    // before the save, and computeNextRun then works from the new values.
    schedule->setNextRunComputed(false);
    schedule->setInterrupted(QDateTime());
    schedule->setStart(m_ui->s_ScheduledStartAtTimeEdit->time());
    schedule->setMaxDuration(m_ui->s_ScheduledStopAfterNHoursCheckbox->isChecked()
                                 ? m_ui->s_ScheduledStopAfterNHoursTimeEdit->time()
                                 : QTime(0, 0));
    if (m_scheduler)
        m_scheduler->saveSchedule();
    schedule->computeNextRun();
    schedule->emitUpdated();
    m_ui->s_UseScheduleApplyButtonWidget->hide();
    PNSettings *settings = PNSettings::instance();
    // With scheduled backup already on, only the schedule changes: the setting is not written and
    // the controls are not locked.
    if (!settings->useScheduledBackup()) {
        toggleSchedulingWigdets(false);
        settings->setUseScheduledBackup(true);
    }
}

void pnGui::on_s_ScheduledBackupCancelChangesButton_clicked()
{
    // Cleared before loading, because loadScheduleIntoWidgets puts back whatever value it finds.
    // With scheduled backup on, the stored schedule is shown again; otherwise the page also
    // returns to automatic mode.
    m_scheduleEdited = false;
    if (PNSettings::instance()->useScheduledBackup()) {
        loadScheduleIntoWidgets();
        m_ui->s_UseScheduleApplyButtonWidget->hide();
        return;
    }
    m_scheduledBackupInUse = false;
    m_ui->s_ScheduledBackupBox->hide();
    m_ui->s_p_automaticBackup->setChecked(true);
    loadScheduleIntoWidgets();
}
