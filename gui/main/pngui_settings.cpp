// The Settings page of the main window: language, start-up, hidden files, notices, the rate
// unit, the log folder and the reset (General); rate sliders, rate fields and concurrency
// (Bandwidth); the schedule's change tracking and countdown (Backup schedule); the proxy.
#include "pngui.h"
#include "ui_pngui.h"

// Not built yet: the page shows the form's defaults and these do nothing.
void pnGui::fillLanguageCombo() {}
void pnGui::fillRateTicks() {}
void pnGui::applyProxyMode() {}
void pnGui::setSliderForRate(QSlider *, qint64, int) {}
QString pnGui::durationText(int) { return QString(); }
void pnGui::on_s_languageCombobox_currentIndexChanged(int) {}
void pnGui::on_s_launchatStartUpCheckbox_clicked(bool) {}
void pnGui::on_s_includehiddenfilesCheckbox_clicked(bool) {}
void pnGui::on_s_notifyOnCompletedTransferCheckBox_clicked(bool) {}
void pnGui::on_s_transferrateCombobox_currentIndexChanged(int) {}
void pnGui::on_showLogButton_clicked() {}
void pnGui::on_s_unlinkPushbutton_clicked() {}
void pnGui::on_horizontalSlider_3_valueChanged(int) {}
void pnGui::on_horizontalSlider_2_valueChanged(int) {}
void pnGui::s_uploadRateChangeTrigger() {}
void pnGui::s_downloadRateChangeTrigger() {}
void pnGui::rateChangePerformUpload() {}
void pnGui::rateChangePerformDownload() {}
void pnGui::ulRateChangedByChanger(qint64) {}
void pnGui::dlRateChangedByChanger(qint64) {}
void pnGui::on_comboBox_3_currentIndexChanged(int) {}
void pnGui::on_comboBox_currentIndexChanged(int) {}
void pnGui::on_s_p_automaticproxyRadioButton_clicked() {}
void pnGui::on_s_p_noproxyRadiobutton_clicked() {}
void pnGui::on_s_p_manualproxyRadioButton_clicked() {}
void pnGui::on_s_p_manualProxyApplyButton_clicked() {}
void pnGui::on_s_p_authenticationCheckbox_clicked(bool) {}
void pnGui::manualProxyChanged(const QString &) {}
void pnGui::setChanged() {}
void pnGui::setChanged(int) {}
void pnGui::s_WeekDaySelected(bool) {}
void pnGui::on_s_ScheduledStopAfterNHoursCheckbox_clicked() {}
void pnGui::on_s_ScheduledStartAtTimeEdit_timeChanged(const QTime &) {}
void pnGui::on_s_ScheduledStopAfterNHoursTimeEdit_timeChanged(const QTime &) {}
void pnGui::secondsRemainingToSchedule(int) {}
void pnGui::secondsRemainingToScheduleButPaused(int) {}
void pnGui::scheduledScanStarted() {}
