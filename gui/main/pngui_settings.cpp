// The Settings page of the main window: language, start-up, hidden files, notices, the rate
// unit, the log folder and the reset (General); rate sliders, rate fields and concurrency
// (Bandwidth); the schedule's change tracking and countdown (Backup schedule); the proxy.
#include "pngui.h"
#include "ui_pngui.h"

#include "guilog.h"

#include "dialogs.h"
#include "pnsettings.h"
#include "preset.h"
#include "systemutils.h"
#include "whitelabel.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QCheckBox>
#include <QTimer>
#include <QUrl>


namespace {

// The languages by code and name: the offered ones first, in the order shown. A name whose
// code has no entry is looked up all the same and not shown (the Serbian catalogue ships,
// but the language is not offered).
struct SettingsLanguage
{
    const char *code;
    const char *name;
};
const SettingsLanguage kLanguages[] = {
    {"en", "English"}, {"nb", "Norsk"},      {"sv", "Svenska"}, {"da", "Dansk"}, {"fi", "Suomalainen"},
    {"de", "Deutsch"}, {"nl", "Nederlands"}, {"hu", "Magyar"},  {"cs", "Česko"}, {"sr", "Српска"},
};
// Must equal the number of entries ahead of "sr" in kLanguages: a newly offered language goes
// before that entry and raises this by one.
constexpr int kOfferedLanguages = 9;

// The slider's top position means unlimited; below it a position gives this many KB/s, times
// the direction's factor.
constexpr int kUploadRateFactor = 1;
// At the same slider position the download rate is four times the upload rate.
constexpr int kDownloadRateFactor = 4;
constexpr int kSliderSteps = 100;

// Gives bytes per second, with 0 for unlimited. Where rateForSliderPosition() gives 32, the upload
// rate is 1 * 32 * 1024 = 32768 and the download rate 4 * 32 * 1024 = 131072.
qint64 sliderRate(const QSlider *slider, int position, int factor)
{
    // The top is taken from the slider here but from kSliderSteps in setSliderForRate(), so the
    // slider's maximum has to be 100 for both to mean the same position.
    if (position == slider->maximum())
        return 0;
    return qint64(factor * rateForSliderPosition(position) * 1024);
}

// The tick labels' texts, KB/s first, then Kbit/s; untranslated.
struct TickTexts
{
    // A pointer to a member of the form class, so the table can be constant; fillRateTicks()
    // applies it to the form at hand.
    QLabel *Ui::pnGui::*label;
    const char *bytes;
    const char *bits;
};
const TickTexts kTickTexts[] = {
    {&Ui::pnGui::l_bw_u_8, "8 KB/s", " 64 Kbit/s"},
    {&Ui::pnGui::l_bw_u_128, "128 KB/s", "1024 Kbit/s"},
    {&Ui::pnGui::l_bw_u_256, "256 KB/s", "2 Mbit/s"},
    {&Ui::pnGui::l_bw_u_655, "655 KB/s", "5.12 Mbit/s"},
    {&Ui::pnGui::l_bw_d_32, " 32KB/s", "256 Kbit/s"},
    {&Ui::pnGui::l_bw_d_512, "512 KB/s", "4 Mbit/s"},
    {&Ui::pnGui::l_bw_d_1024, "1024 KB/s", "8 Mbit/s"},
    {&Ui::pnGui::l_bw_d_2560, "2.56 MB/s", "20.48 Mbit/s"},
};

// Which preset of the schedule combo a set of checked days is (0 = Monday).
int presetForDays(const QList<bool> &checked)
{
    // value() gives false past the end of the list, so a list that is too short counts its absent
    // days as unchecked.
    const bool weekend = checked.value(5) && checked.value(6);
    const bool noWeekend = !checked.value(5) && !checked.value(6);
    bool allWorkdays = true;
    bool noWorkdays = true;
    for (int day = 0; day < 5; ++day) {
        allWorkdays = allWorkdays && checked.value(day);
        noWorkdays = noWorkdays && !checked.value(day);
    }
    // All seven days checked is preset 0, Monday to Friday alone is 1, Saturday and Sunday alone
    // is 2.
    if (allWorkdays && weekend)
        return 0;
    if (allWorkdays && noWeekend)
        return 1;
    if (noWorkdays && weekend)
        return 2;
    // Any other mix ends here. With Monday to Saturday checked, weekend and noWeekend are both
    // false, so no preset fits; no day checked at all gives 3 too.
    return 3;
}

}

// General tab.

void pnGui::fillLanguageCombo()
{
    m_language = PNSettings::instance()->language();
    QComboBox *combo = m_ui->s_languageCombobox;
    // Emptying and filling a combo box emits currentIndexChanged(), and the first item added
    // becomes the current one. m_constructing has to be set meanwhile, or the slot below would
    // store a language nobody picked.
    combo->clear();
    // The codes go in first, as item data with an empty text, so that the second loop can find
    // each item by its code and name it.
    for (int i = 0; i < kOfferedLanguages; ++i)
        combo->addItem(QString(), QLatin1String(kLanguages[i].code));
    for (const SettingsLanguage &language : kLanguages) {
        // The result is -1 for "sr", which has no item; setting a text there must be skipped.
        const int index = combo->findData(QLatin1String(language.code));
        if (index >= 0)
            combo->setItemText(index, QString::fromUtf8(language.name));
    }
    // A stored code that is not offered, such as "sr", falls back to the first item, English,
    // while m_language keeps the stored code.
    const int current = combo->findData(m_language, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(current >= 0 ? current : 0);
}

void pnGui::on_s_languageCombobox_currentIndexChanged(int index)
{
    // A negative index means that the combo has no current item, as after clear(), so there is no
    // code to store.
    if (m_constructing || index < 0)
        return;
    PNSettings::instance()->setLanguage(m_ui->s_languageCombobox->itemData(index).toString());
}

// clicked() follows a click and not a setChecked() from code, so showing the stored value in the
// box does not write it back. The same holds for the two check boxes below.
void pnGui::on_s_launchatStartUpCheckbox_clicked(bool on)
{
    if (m_constructing)
        return;
    PNSettings::instance()->setRunAtStartUp(on);
    m_runsAtStartUp = on;
}

void pnGui::on_s_includehiddenfilesCheckbox_clicked(bool on)
{
    if (m_constructing)
        return;
    PNSettings::instance()->setIncludeHidden(on);
    m_includeHidden = on;
}

void pnGui::on_s_notifyOnCompletedTransferCheckBox_clicked(bool on)
{
    PNSettings::instance()->setNotifyOnCompletedTransfer(on);
    m_notifyOnCompletedTransfer = on;
}

void pnGui::on_s_transferrateCombobox_currentIndexChanged(int index)
{
    if (m_constructing || index < 0)
        return;
    // The key's name says bytes, but true has always meant kilobits; stored files rely on it.
    PNSettings::instance()->setUseKiloBits(index == 1);
    // Read back from the settings before the ticks are filled, because fillRateTicks() picks its
    // texts by this flag: index 1 gives true and the Kbit/s texts.
    m_useBytes = PNSettings::instance()->useBytes();
    fillRateTicks();
}

void pnGui::on_showLogButton_clicked()
{
    // The path is made into a file URL for the desktop to open. The outcome goes to the log only;
    // the user gets no message if it fails.
    const QUrl url = QUrl::fromLocalFile(dataFolderPath() + QStringLiteral("/log/"));
    if (Platform::Desktop::openUrlNow(url))
        guiLog()->trace("Opened log file location %1", url.toString());
    else
        guiLog()->trace("Failed to open log file location %1", url.toString());
}

void pnGui::on_s_unlinkPushbutton_clicked()
{
    const QString product = productName();
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Critical;
    box.title = product;
    box.text = tr("Do you really want to reset %1?").arg(product);
    box.informativeText = tr("\nThis will remove all local settings and backup folders. \n\nIf you want to continue "
                             "using %1 after the reset you will have to 're-add' your backupfolders etc..")
                              .arg(product);
    // The answer is compared as an index into this list, so OK has to stay first. The default is
    // index 1, Cancel, so a hasty Enter does not reset.
    box.buttons = QStringList{tr("OK"), tr("Cancel")};
    box.defaultButton = 1;
    box.parent = this;
    box.windowModal = true;
    // A box closed without an answer resets nothing: only Ok deletes the configuration.
    if (Pelto::ControllerDialogs::current()->ask(box) != 0)
        return;
    // A true result ends the matter here; the second box is for a reset that did not get under
    // way.
    if (PReset())
        return;
    guiLog()->error("Reset failed: the reset script could not be written or started");
    Pelto::MessageBoxRequest failure;
    failure.icon = QMessageBox::Critical;
    failure.title = product;
    failure.text = tr("Unknown Error: Could not reset %1").arg(product);
    failure.informativeText = tr("Contact %1 Support \n %2").arg(product, m_profile->supportEmail());
    failure.buttons = QStringList{tr("OK")};
    failure.parent = this;
    failure.windowModal = true;
    // There is only one button, so the answer carries nothing and is dropped.
    Pelto::ControllerDialogs::current()->ask(failure);
}

// Bandwidth tab.

void pnGui::setRateTimerIntervals(int triggerMs, int performMs)
{
    // A slider move passes two delays: the trigger timer waits for the slider to rest, the perform
    // timer then waits before the rate is stored. A rate typed into the entry uses the second
    // delay only.
    m_uploadTrigger->setInterval(triggerMs);
    m_downloadTrigger->setInterval(triggerMs);
    m_uploadPerform->setInterval(performMs);
    m_downloadPerform->setInterval(performMs);
}

QPair<int, int> pnGui::rateTimerIntervals() const
{
    // The upload timers stand for both directions, since the setter gives the download timers the
    // same values.
    return {m_uploadTrigger->interval(), m_uploadPerform->interval()};
}

void pnGui::fillRateTicks()
{
    // Despite the flag's name, true selects the kilobit texts, as in the transfer rate combo's
    // slot.
    for (const TickTexts &tick : kTickTexts)
        (m_ui.get()->*tick.label)->setText(QLatin1String(m_useBytes ? tick.bits : tick.bytes));
    // The rates stay in bytes per second whichever unit is shown, so the members are passed on
    // without conversion.
    m_ui->dlRateChanger->setRate(m_downloadRate);
    m_ui->ulRateChanger->setRate(m_uploadRate);
}

void pnGui::on_horizontalSlider_3_valueChanged(int position)
{
    // The slider is being moved by setSliderForRate(). Going on would replace the exact rate from
    // the entry with the rate of the slider's position.
    if (m_sliderGuard)
        return;
    // Starting a running timer begins its interval anew, so a drag with many steps leads to one
    // change after the last step, while the entry follows at once.
    m_uploadTrigger->start();
    m_ui->ulRateChanger->setRate(sliderRate(m_ui->horizontalSlider_3, position, kUploadRateFactor));
}

void pnGui::on_horizontalSlider_2_valueChanged(int position)
{
    if (m_sliderGuard)
        return;
    m_downloadTrigger->start();
    m_ui->dlRateChanger->setRate(sliderRate(m_ui->horizontalSlider_2, position, kDownloadRateFactor));
}

// Reads the slider when the wait is over instead of remembering the position of each step, so the
// last position counts.
void pnGui::s_uploadRateChangeTrigger()
{
    m_uploadRate = sliderRate(m_ui->horizontalSlider_3, m_ui->horizontalSlider_3->value(), kUploadRateFactor);
    // Only m_uploadRate is new so far; the settings get it in rateChangePerformUpload().
    m_uploadPerform->start();
}

void pnGui::s_downloadRateChangeTrigger()
{
    m_downloadRate = sliderRate(m_ui->horizontalSlider_2, m_ui->horizontalSlider_2->value(), kDownloadRateFactor);
    m_downloadPerform->start();
}

void pnGui::rateChangePerformUpload()
{
    // Stores the member as it is when the timer ends, so of several quick changes the last one is
    // written. 0 is stored for unlimited.
    PNSettings::instance()->setUploadRate(m_uploadRate);
}

void pnGui::rateChangePerformDownload()
{
    PNSettings::instance()->setDownloadRate(m_downloadRate);
}

// The typed rate is kept exactly as given and needs no trigger delay; the slider merely moves to
// the nearest position that covers it.
void pnGui::ulRateChangedByChanger(qint64 bytesPerSecond)
{
    m_uploadRate = bytesPerSecond;
    m_uploadPerform->start();
    setSliderForRate(m_ui->horizontalSlider_3, bytesPerSecond, kUploadRateFactor);
}

void pnGui::dlRateChangedByChanger(qint64 bytesPerSecond)
{
    m_downloadRate = bytesPerSecond;
    m_downloadPerform->start();
    setSliderForRate(m_ui->horizontalSlider_2, bytesPerSecond, kDownloadRateFactor);
}

// Picks the lowest position whose rate reaches the wanted one. For a download of 256 KB/s, 262144
// bytes, that is the first where rateForSliderPosition() gives 64 or more, as 4 * 64 * 1024 =
// 262144.
void pnGui::setSliderForRate(QSlider *slider, qint64 rate, int factor)
{
    // A rate of 0 skips the search and stays at the top, the unlimited position. A rate above that
    // of position 99 runs the loop out and ends there too.
    int position = kSliderSteps;
    if (rate > 0) {
        for (position = 0; position < kSliderSteps; ++position) {
            if (qint64(factor * rateForSliderPosition(position) * 1024) >= rate)
                break;
        }
    }
    // setValue() emits valueChanged() before it returns, so the guard needs to cover this one call
    // only.
    m_sliderGuard = true;
    slider->setValue(position);
    m_sliderGuard = false;
}

void pnGui::on_comboBox_3_currentIndexChanged(int index)
{
    // The guard keeps changes made from code from being stored; -1 means that nothing is selected.
    if (m_rateComboGuard || index == -1)
        return;
    // The entries count from one: index 0 stores 1 upload, so 0 is never stored from here.
    PNSettings::instance()->setMaxUploads(index + 1);
}

void pnGui::on_comboBox_currentIndexChanged(int index)
{
    if (m_rateComboGuard || index == -1)
        return;
    PNSettings::instance()->setMaxDownloads(index + 1);
}

// Proxy tab.

void pnGui::on_s_p_automaticproxyRadioButton_clicked()
{
    // The modes are 0 for automatic, 1 for no proxy and 2 for manual, and the same numbers go to
    // setUseProxy().
    m_proxyMode = 0;
    applyProxyMode();
}

void pnGui::on_s_p_noproxyRadiobutton_clicked()
{
    m_proxyMode = 1;
    applyProxyMode();
}

void pnGui::on_s_p_manualproxyRadioButton_clicked()
{
    // Choosing manual only opens the form. The stored mode stays as it was until the Apply button
    // is clicked.
    m_proxyMode = 2;
    applyProxyMode();
}

void pnGui::applyProxyMode()
{
    if (m_proxyMode != 2) {
        m_ui->s_p_manualproxyBox->hide();
        (m_proxyMode == 0 ? m_ui->s_p_automaticproxyRadioButton : m_ui->s_p_noproxyRadiobutton)->setChecked(true);
        // While the window is being built the mode is only shown; the settings already hold it.
        if (!m_constructing)
            PNSettings::instance()->setUseProxy(m_proxyMode);
        return;
    }
    PNSettings *settings = PNSettings::instance();
    m_ui->s_p_manualproxyRadioButton->setChecked(true);
    m_ui->s_p_manualproxyBox->show();
    // The form is filled from the settings each time manual is chosen, so text typed but not
    // applied is replaced.
    m_ui->s_p_hostLineedit->setText(settings->proxyHost());
    m_ui->s_p_portLineedit->setText(QString::number(settings->proxyPort()));
    const bool auth = settings->useProxyAuth();
    m_ui->s_p_authenticationCheckbox->setChecked(auth);
    // User name and password can be edited only with authentication on, but their stored values
    // are shown either way.
    m_ui->s_p_passwordLineedit->setEnabled(auth);
    m_ui->s_p_usernameLineedit->setEnabled(auth);
    // The stored password is shown masked only, whatever the form says.
    m_ui->s_p_passwordLineedit->setEchoMode(QLineEdit::Password);
    m_ui->s_p_passwordLineedit->setText(settings->proxyPass());
    m_ui->s_p_usernameLineedit->setText(settings->proxyUname());
    // Shown even though nothing was edited, because Apply is also what stores the manual mode
    // itself.
    m_ui->s_p_manualProxyApplyButton->show();
}

void pnGui::on_s_p_manualProxyApplyButton_clicked()
{
    // Hidden until the next edit brings it back through manualProxyChanged().
    m_ui->s_p_manualProxyApplyButton->hide();
    PNSettings *settings = PNSettings::instance();
    settings->setProxyHost(m_ui->s_p_hostLineedit->text());
    // The validator admits 0 to 65535 or nothing; nothing is port 0.
    settings->setProxyPort(m_ui->s_p_portLineedit->text().toInt());
    settings->setUseProxyAuth(m_ui->s_p_authenticationCheckbox->isChecked());
    settings->setProxyPass(m_ui->s_p_passwordLineedit->text());
    settings->setProxyUname(m_ui->s_p_usernameLineedit->text());
    // The mode is switched last, so that host, port and login are already in place when manual
    // takes effect.
    settings->setUseProxy(2);
}

void pnGui::on_s_p_authenticationCheckbox_clicked(bool on)
{
    m_ui->s_p_passwordLineedit->setEnabled(on);
    m_ui->s_p_usernameLineedit->setEnabled(on);
}

void pnGui::manualProxyChanged(const QString &)
{
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false
    // whenever its page is not the one shown.
    if (m_ui->s_p_manualProxyApplyButton->isHidden())
        m_ui->s_p_manualProxyApplyButton->show();
}

// Backup schedule tab.

void pnGui::setChanged()
{
    // The casts give all three entries one type, which the braced list needs for its element type
    // to be deduced.
    for (QWidget *widget : {static_cast<QWidget *>(m_ui->s_ScheduledBackupCancelChangesButton),
                            static_cast<QWidget *>(m_ui->s_ScheduledBackupApplyButton),
                            m_ui->s_UseScheduleApplyButtonWidget}) {
        if (widget->isHidden())
            widget->show();
    }
    if (!m_ui->s_ScheduleStatusNextScheduledLabel->isHidden())
        m_ui->s_ScheduleStatusNextScheduledLabel->hide();
    // While this is set, the two countdown slots below return early, so the label hidden here
    // stays hidden during the edit.
    m_scheduleEdited = true;
}

void pnGui::setChanged(int)
{
    setChanged();
}

// timeChanged() is also emitted when code sets a different time, so loading a schedule into the
// field marks it as edited too.
void pnGui::on_s_ScheduledStartAtTimeEdit_timeChanged(const QTime &)
{
    setChanged();
}

void pnGui::on_s_ScheduledStopAfterNHoursTimeEdit_timeChanged(const QTime &)
{
    setChanged();
}

void pnGui::on_s_ScheduledStopAfterNHoursCheckbox_clicked()
{
    QTimeEdit *stopAfter = m_ui->s_ScheduledStopAfterNHoursTimeEdit;
    if (m_ui->s_ScheduledStopAfterNHoursCheckbox->isChecked()) {
        stopAfter->setEnabled(true);
        return;
    }
    // If this changes the time, timeChanged() marks the schedule as edited through the slot above.
    stopAfter->setTime(QTime(0, 0, 0, 0));
    stopAfter->setEnabled(false);
}

void pnGui::s_WeekDaySelected(bool)
{
    QList<bool> checked;
    bool any = false;
    for (int day = 0; day < 7; ++day) {
        // A day without a box counts as unchecked, which keeps the list at seven entries with the
        // day as position.
        const QCheckBox *box = m_dayBoxByDay.value(day);
        checked << (box && box->isChecked());
        any = any || checked.last();
    }
    m_ui->comboBox_2->setCurrentIndex(presetForDays(checked));
    // A schedule without a day cannot be applied. setChanged() shows the button but does not
    // enable it, so this setting survives the call.
    m_ui->s_ScheduledBackupApplyButton->setEnabled(any);
    setChanged();
}

void pnGui::secondsRemainingToSchedule(int seconds)
{
    if (m_scheduleEdited)
        return;
    QLabel *next = m_ui->s_ScheduleStatusNextScheduledLabel;
    if (next->isHidden())
        next->show();
    next->setText(tr("Next scheduled backup : %1").arg(durationText(seconds)));
}

// The remaining seconds are ignored: a paused schedule shows no countdown.
void pnGui::secondsRemainingToScheduleButPaused(int)
{
    if (m_scheduleEdited)
        return;
    QLabel *next = m_ui->s_ScheduleStatusNextScheduledLabel;
    if (next->isHidden())
        next->show();
    next->setText(tr("%1 is paused.").arg(productName()));
}

void pnGui::scheduledScanStarted()
{
    // There is no test of m_scheduleEdited here, so a starting scan is announced during an edit as
    // well.
    QLabel *next = m_ui->s_ScheduleStatusNextScheduledLabel;
    if (next->isHidden())
        next->show();
    next->setText(tr("Next scheduled backup : %1").arg(tr(" Now!")));
}

QString pnGui::durationText(int seconds)
{
    // Each unit is taken from what the larger one leaves: 93784 seconds are 1 day, 2 hours, 3
    // minutes and 4 seconds, shown as " 1 day 2 hours 3 mins 4 secs".
    const int days = seconds / 86400;
    const int hours = (seconds % 86400) / 3600;
    const int minutes = (seconds % 3600) / 60;
    const int rest = seconds % 60;
    if (days == 0 && hours == 0 && minutes == 0 && rest == 0)
        return tr(" Now!");
    QString text;
    if (days > 0)
        text += (days == 1 ? tr(" %1 day") : tr(" %1 days")).arg(days);
    if (hours > 0)
        text += (hours == 1 ? tr(" %1 hour") : tr(" %1 hours")).arg(hours);
    if (minutes > 0)
        text += (minutes == 1 ? tr(" %1 min") : tr(" %1 mins")).arg(minutes);
    // Seconds are added even when 0, unlike the other units: 3600 gives " 1 hour 0 sec". Zero
    // takes the singular text.
    text += (rest <= 1 ? tr(" %1 sec") : tr(" %1 secs")).arg(rest);
    return text;
}
