// The Backup schedule tab of the main window: the weekday boxes, the schedule shown in them,
// the two modes, Apply and Cancel.
#include "pngui.h"
#include "ui_pngui.h"

#include "flowlayout.h"

#include <QCheckBox>
#include <QCoreApplication>

#include <iterator>

namespace {

// What a schedule stores for each day, 0 = Monday.
const char *const kDayKeys[] = {QT_TRANSLATE_NOOP("pnGui", "Monday"),   QT_TRANSLATE_NOOP("pnGui", "Tuesday"),
                                QT_TRANSLATE_NOOP("pnGui", "Wednesday"), QT_TRANSLATE_NOOP("pnGui", "Thursday"),
                                QT_TRANSLATE_NOOP("pnGui", "Friday"),   QT_TRANSLATE_NOOP("pnGui", "Saturday"),
                                QT_TRANSLATE_NOOP("pnGui", "Sunday")};
constexpr int kDays = int(std::size(kDayKeys));

}

QString pnGui::weekdayKey(int day)
{
    return day >= 0 && day < kDays ? QLatin1String(kDayKeys[day]) : QString();
}

QString pnGui::weekdayName(int day)
{
    if (day < 0 || day >= kDays)
        return QStringLiteral("Someday?");
    return QCoreApplication::translate("pnGui", kDayKeys[day]);
}

QCheckBox *pnGui::dayBoxForKey(const QString &key) const
{
    for (int day = 0; day < kDays; ++day) {
        if (key == QLatin1String(kDayKeys[day]))
            return m_dayBoxByDay.value(day);
    }
    return nullptr;
}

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
            connect(box, &QCheckBox::clicked, this, &pnGui::s_WeekDaySelected);
            connect(box, &QCheckBox::clicked, this, qOverload<>(&pnGui::setChanged));
            const int position = (day - firstDay + kDays) % kDays;
            m_dayBoxByText.insert(box->text(), box);
            m_dayKeyByBox.insert(box, weekdayKey(day));
            m_dayBoxByPosition.insert(position, box);
            m_dayBoxByDay.insert(day, box);
        }
        auto *days = new FlowLayout;
        m_ui->s_WeekDayWidget->setLayout(days);
        for (int position = 0; position < kDays; ++position)
            days->addWidget(m_dayBoxByPosition.value(position));
        loadScheduleIntoWidgets();
    }
    showScheduleMode();
}

void pnGui::retranslateDayBoxes()
{
    m_dayBoxByText.clear();
    for (auto it = m_dayBoxByDay.cbegin(); it != m_dayBoxByDay.cend(); ++it) {
        it.value()->setText(weekdayName(it.key()));
        m_dayBoxByText.insert(it.value()->text(), it.value());
    }
}

// The rest of the tab is not built yet: the schedule is not shown, the modes and Apply
// and Cancel do nothing.
void pnGui::loadScheduleIntoWidgets() {}
void pnGui::showScheduleMode() {}
void pnGui::toggleSchedulingWigdets(bool) {}
void pnGui::schedulingChangeOk(bool, bool) {}
void pnGui::on_comboBox_2_activated(const QString &) {}
void pnGui::on_s_p_automaticBackup_clicked() {}
void pnGui::on_s_p_scheduledBackup_clicked() {}
void pnGui::on_s_ScheduledBackupApplyButton_clicked() {}
void pnGui::on_s_ScheduledBackupCancelChangesButton_clicked() {}
