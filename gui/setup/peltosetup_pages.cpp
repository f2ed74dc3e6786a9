// Dressing each page when it is entered: the title, Back and Next, and the page's defaults
// (the log-in check, this computer's choice, the sync folder's location and its volume
// check, the backup-folder boxes, the final page and the tour's counter); the small slots
// that belong to the pages.
#include "peltosetup.h"
#include "ui_peltosetup.h"

#include "pcheckboxtwotexts.h"
#include "qprogressindicator.h"
#include "setupsyncaction.h"

#include "pathnamechecks.h"
#include "volumefseventtesttask.h"

#include "pnsettings.h"
#include "whitelabel.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QRadioButton>
#include <QTimer>

// Dresses the page for the current step: preparePage reads m_step, so callers set that first, and
// the larger pages have helpers of their own. Most pages decide Next from their input, through
// validateLoginInput, validateCreateDevicePage or checkRadioButtonStatus. When a sync folder needs
// its volume checked, Next stays off until the flow's volumeCheckCompleted slot has the result. A
// page can be prepared more than once, so preparing it must not add widgets again or overwrite a
// folder already shown.
void PeltoSetup::preparePage()
{
    Ui::PeltoSetup &ui = *m_ui;
    const QString product = brand()->productName();
    switch (m_step) {
    case AccountChoiceStep:
        ui.ActionTitleLabel->setText(tr("Welcome to %1").arg(product));
        ui.radioAlreadyHaveAccount->setText(tr("I already have a %1 account").arg(product));
        ui.radioDontHaveAccount->setText(tr("I need a %1 account").arg(product));
        checkRadioButtonStatus();
        ui.backButton->show();
        ui.backButton->setEnabled(false);
        ui.buttonWidget->show();
        break;
    case CreateAccountStep:
        ui.createAccountLicenseCheckbox->setFocus(Qt::OtherFocusReason);
        // Once the licence box has taken the focus, none of the text fields keeps it when the page
        // opens.
        for (QWidget *field : {ui.createEmail, ui.createPassword, ui.createPasswordRepeat, ui.createUsername})
            field->clearFocus();
        ui.ActionTitleLabel->setText(tr("Sign up for %1").arg(product));
        ui.nextButton->setText(tr("Create"));
        ui.backButton->setText(tr("Back"));
        ui.backButton->setEnabled(true);
        ui.nextButton->setEnabled(true);
        ui.buttonWidget->show();
        break;
    case LoginStep:
        ui.ActionTitleLabel->setText(tr("Login to your %1 acount").arg(product));
        ui.nextButton->setText(tr("Login"));
        ui.backButton->setText(tr("Back"));
        // Back is the only way to the account choice, and from there to a new account.
        ui.backButton->show();
        ui.backButton->setEnabled(true);
        ui.buttonWidget->show();
        // Sets Next from what the fields already hold, so returning with both filled in leaves it
        // on. The argument is not used.
        validateLoginInput(QString());
        break;
    case DeviceStep:
        prepareDevicePage();
        break;
    case SyncFolderStep:
        prepareSyncFolderPage();
        break;
    case BackupFoldersStep:
        prepareBackupFoldersPage();
        break;
    case FinalStep:
        updateTourProgress();
        ui.FinalPageOpenSyncFolderCheckbox->setChecked(true);
        ui.backButton->setText(tr("Back"));
        // Back leads from here to the tour, so it is turned off where there is none.
        if (brand()->skipSetupTour())
            ui.backButton->setEnabled(false);
        ui.nextButton->setText(tr("Start %1").arg(product));
        // The add-folders step turns Next off while it runs; here it is the way out.
        ui.nextButton->setEnabled(!m_finished);
        break;
    case TourStep:
        updateTourProgress();
        ui.SpinnBox->hide();
        if (ui.TourPages->currentIndex() == 0) {
            ui.ActionTitleLabel->setText(tr("The %1 menu icon").arg(product));
            ui.backButton->setText(tr("Skip tour"));
        } else {
            ui.backButton->setText(tr("Back"));
        }
        ui.nextButton->setText(tr("Next"));
        ui.nextButton->setEnabled(true);
        ui.backButton->setEnabled(true);
        ui.backButton->show();
        break;
    default:
        break;
    }
}

void PeltoSetup::prepareDevicePage()
{
    Ui::PeltoSetup &ui = *m_ui;
    ui.ActionTitleLabel->setText(tr("Connect your computer"));
    // m_computerName may be unset; the name is then empty and matches no suggestion below that
    // needs a valid one.
    const QString computer = m_computerName ? m_computerName() : QString();
    // Three cases: no listed computers leaves only creating; this computer's own name in the list
    // checks its link button; otherwise its name is suggested for a new computer. With
    // "office-PC1" listed and this one called "PC1", the last case applies and "PC1" is filled in.
    // If no case fits, the choice is left to the user.
    if (m_deviceNames.isEmpty()) {
        ui.DeviceComputerNameValue->setEnabled(true);
        ui.DeviceCreateComputerRadioButton->setChecked(true);
        ui.DeviceComputerNameValue->show();
        ui.DeviceCreateComputerRadioButton->setEnabled(false);
        // The computer's own name is only a suggestion. One that breaks the name rule is not
        // filled in, and the field keeps its text.
        if (isValidDeviceName(computer))
            ui.DeviceComputerNameValue->setText(computer);
    } else if (m_deviceNames.contains(computer)) {
        // This computer by its own name; another whose name merely ends with it ("office-PC1"
        // for "PC1") is somebody else's.
        for (QAbstractButton *button : m_deviceButtons->buttons()) {
            if (m_deviceNameOfButton.value(button) == computer) {
                button->setChecked(true);
                ui.DeviceConnectSubWidget->show();
            }
        }
        ui.nextButton->setEnabled(true);
    } else if (isValidDeviceName(computer) && ui.DeviceCreateComputerRadioButton->isEnabled()) {
        // At the account's computer limit the create choice is off: the user links instead.
        ui.DeviceCreateComputerRadioButton->setChecked(true);
        ui.DeviceComputerNameValue->setText(computer);
        ui.nextButton->setEnabled(true);
        ui.DeviceComputerNameValue->show();
    }
    // Has to come last: it reads the checked button and the name set above, and its verdict on
    // Next replaces the earlier ones.
    validateCreateDevicePage();
}

void PeltoSetup::prepareSyncFolderPage()
{
    Ui::PeltoSetup &ui = *m_ui;
    PNSettings *settings = PNSettings::instance();
    const QString stored = settings->syncFolderLocation();
    // Only an empty field is filled, so a folder the user has chosen survives when the page is
    // prepared again.
    if (ui.advancedSetupSyncLocationValue->text().isEmpty())
        ui.advancedSetupSyncLocationValue->setText(QDir::toNativeSeparators(stored));
    ui.ActionTitleLabel->setText(tr("%1 Syncronization folder").arg(brand()->productName()));
    ui.backButton->show();
    ui.backButton->setText(tr("Back"));
    // The stored location itself may need the volume check. The early return keeps Next off, and
    // volumeCheckCompleted turns it on after a success.
    if (!isLocalFixedDrive(stored) && settings->allowExternalSyncDrive()) {
        ui.nextButton->setEnabled(false);
        startVolumeCheck(stored);
        return;
    }
    ui.advancedSetupSyncLocationChoseButton->setEnabled(true);
    ui.backButton->setEnabled(false);
    ui.nextButton->setEnabled(true);
}

void PeltoSetup::prepareBackupFoldersPage()
{
    Ui::PeltoSetup &ui = *m_ui;
    ui.ActionTitleLabel->setText(tr("Chose which folders to backup"));
    // The rows are built on the first visit only. Building them again would list each folder twice
    // and lose the user's ticks.
    if (!m_defaultFoldersListed) {
        m_defaultFoldersListed = true;
        m_defaultFolders = defaultBackupFolders();
        QList<PCheckBoxTwoTexts *> rows;
        for (const DefaultFolder &folder : qAsConst(m_defaultFolders)) {
            auto *row = new PCheckBoxTwoTexts(folder.name, folder.path, ui.choseBackupFolderWidget);
            row->setChecked(false);
            row->setAttribute(Qt::WA_MacShowFocusRect, false);
            row->setFocusPolicy(Qt::NoFocus);
            // The button's id in the group is the folder's id, which is how selectedDefaultFolders
            // gets from a ticked box back to its folder.
            m_folderButtons->addButton(row->checkBox(), folder.id);
            ui.choseBackupFolderWidget->layout()->addWidget(row);
            rows.append(row);
        }
        // The labels' column as wide as its widest label, so that none is cut off in a wider
        // font and the paths still stand in one column.
        int labelWidth = 0;
        // Label widths of 90, 140 and 120 give 140, which the next loop sets on each row. The size
        // hint counts too, since a box may not yet have the width its text needs.
        for (PCheckBoxTwoTexts *row : qAsConst(rows))
            labelWidth = qMax(labelWidth, qMax(row->checkBox()->width(), row->checkBox()->sizeHint().width()));
        for (PCheckBoxTwoTexts *row : qAsConst(rows))
            row->checkBox()->setFixedWidth(labelWidth);
    }
    ui.backButton->setEnabled(false);
    ui.nextButton->setEnabled(true);
}

// Callers turn Next off first. Whether the task runs or fails to start, its completed signal leads
// to volumeCheckCompleted, which finds the task through sender() and deletes it.
void PeltoSetup::startVolumeCheck(const QString &path)
{
    startBusyIndicator();
    auto *task = new PFTP::VolumeFSEventTestTask(dataFolderPath(), path);
    connect(task, &PFTP::PftpTask::completed, this, &PeltoSetup::volumeCheckCompleted);
    if (!task->start()) {
        // The failure reaches the result slot the same way, on the next turn.
        QMetaObject::invokeMethod(task, "completed", Qt::QueuedConnection);
    }
}

void PeltoSetup::updateTourProgress()
{
    Ui::PeltoSetup &ui = *m_ui;
    if (brand()->skipSetupTour()) {
        ui.TourProgressLabel->hide();
        return;
    }
    ui.TourProgressLabel->show();
    const int pages = ui.TourPages->count();
    if (m_step == FinalStep) {
        // arg() replaces both marks with the same number, so a count of 4 gives "Page 4 of 4".
        ui.TourProgressLabel->setText(tr("Page %1 of %1").arg(pages));
        ui.ActionTitleLabel->setText(tr("Setup is complete and %1 is ready to start").arg(brand()->productName()));
    } else {
        // The index counts from 0: index 1 of 4 pages gives "Page 2 of 4".
        ui.TourProgressLabel->setText(tr("Page %1 of %2").arg(ui.TourPages->currentIndex() + 1).arg(pages));
    }
}

// Starts are not counted: a second one changes nothing, and a single stopBusyIndicator ends the
// display.
void PeltoSetup::startBusyIndicator()
{
    if (!m_busyIndicator->isAnimated())
        m_busyIndicator->startAnimation();
    if (m_ui->ActionStateLabel->isHidden())
        m_ui->ActionStateLabel->show();
}

void PeltoSetup::stopBusyIndicator()
{
    if (m_busyIndicator->isAnimated())
        m_busyIndicator->stopAnimation();
    // isHidden() looks at the label's own hidden flag, so this works even while the window itself
    // is not on screen.
    if (!m_ui->ActionStateLabel->isHidden())
        m_ui->ActionStateLabel->hide();
}

bool PeltoSetup::validateLoginInput(const QString &)
{
    return validateLoginInput();
}

// Both lengths must reach their minimum, and one exactly at the minimum passes. Besides returning
// the result it sets Next, so it should run only while the log-in page is current.
bool PeltoSetup::validateLoginInput()
{
    const bool ok = m_ui->loginPasswordValue->text().size() >= kMinimumLoginPasswordLength
        && m_ui->loginUsernameValue->text().size() >= kMinimumLoginUsernameLength;
    m_ui->nextButton->setEnabled(ok);
    return ok;
}

void PeltoSetup::checkRadioButtonStatus()
{
    // Next belongs to the current step; without this test a change of the radio buttons on another
    // page would overwrite its text and state.
    if (m_step != AccountChoiceStep)
        return;
    m_ui->nextButton->setText(tr("Next"));
    m_ui->nextButton->show();
    m_ui->nextButton->setEnabled(m_ui->radioAlreadyHaveAccount->isChecked() || m_ui->radioDontHaveAccount->isChecked());
}

void PeltoSetup::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs after each show, not just the first. With this object as the timer's context, the call
    // is dropped if the wizard is destroyed before the delay ends.
    QTimer::singleShot(kFocusDelayMs, this, &PeltoSetup::updateFocus);
}

void PeltoSetup::updateFocus()
{
    // Until this runs, the log-in fields keep the focus policy they had; from then on they take
    // focus by both Tab and click.
    m_ui->loginUsernameValue->setFocusPolicy(Qt::StrongFocus);
    m_ui->loginPasswordValue->setFocusPolicy(Qt::StrongFocus);
}

void PeltoSetup::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_step == DeviceStep)
        m_ui->scrollAreaWidgetContents->adjustSize();
}

void PeltoSetup::on_loginForgotLabel_linkActivated(const QString &)
{
    // The address comes from the brand, not from the link in the label's text.
    Platform::Desktop::openUrlNow(QUrl(brand()->forgotPasswordUrl()));
}

void PeltoSetup::on_FinalPageOpenSyncFolderCheckbox_clicked()
{
    // The final step reads the box itself.
}

// Margins run left, top, right, bottom. Showing the hint cuts the name container's vertical
// margins from 30 + 30 to 0 + 8 and those of widget_5 from 15 + 15 to 4 + 4, which frees 74
// pixels.
void PeltoSetup::showUpgradeHint(bool shown)
{
    Ui::PeltoSetup &ui = *m_ui;
    ui.UpgradeAccountLabel->setVisible(shown);
    // The hint takes two lines; the page's height is fixed.
    ui.DeviceChoseNameContainer->layout()->setContentsMargins(0, shown ? 0 : 30, 0, shown ? 8 : 30);
    ui.widget_5->layout()->setContentsMargins(0, shown ? 4 : 15, 0, shown ? 4 : 15);
}

// Unlike moveTo, this does not dress the page; completedLogin calls preparePage afterwards.
void PeltoSetup::showDevicePage()
{
    m_ui->Pages->setCurrentIndex(DeviceStep);
    m_step = DeviceStep;
}

// Collects the ids of the ticked boxes, then walks m_defaultFolders, so the result follows that
// list's order: ticked ids 3 and 1 with folders 1, 2, 3 give folders 1 and 3. With nothing ticked
// it is empty.
QList<DefaultFolder> PeltoSetup::selectedDefaultFolders() const
{
    QList<int> checked;
    for (QAbstractButton *button : m_folderButtons->buttons()) {
        if (button->isChecked()) {
            const int id = m_folderButtons->id(button);
            setupLog()->trace("IsChecked %1", id);
            checked.append(id);
        }
    }
    QList<DefaultFolder> selected;
    for (const DefaultFolder &folder : m_defaultFolders) {
        if (checked.contains(folder.id)) {
            setupLog()->trace("Id %1 is kewl", folder.id);
            selected.append(folder);
        } else {
            // The folder is merely left out of the result; m_defaultFolders and the disk stay as
            // they are.
            setupLog()->trace("Removing %1", folder.id);
        }
    }
    return selected;
}
