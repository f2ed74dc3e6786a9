// The page flow: what Next and Back do on each step, the actions they start and the slots
// that take the actions' results, the sync folder's chooser and volume check, the tour,
// finishing and closing.
#include "peltosetup.h"
#include "ui_peltosetup.h"

#include "addfoldersaction.h"
#include "connectdeviceaction.h"
#include "createaccountaction.h"
#include "loginaccountaction.h"
#include "qprogressindicator.h"
#include "setupsyncaction.h"

#include "pathnamechecks.h"
#include "volumefseventtesttask.h"

#include "dialogs.h"
#include "pnsettings.h"
#include "quitrequest.h"
#include "whitelabel.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QRadioButton>

namespace {

// The start of an action: a queued call, so that Next returns before any request is made.
bool startLater(QObject *action, const char *slot, QGenericArgument argument = QGenericArgument())
{
    // The slot is found by name at run time, so renaming it breaks the start without a compile
    // error; the result is then false. Qt copies the argument for the queued call, so a caller's
    // local value may go out of scope.
    return QMetaObject::invokeMethod(action, slot, Qt::QueuedConnection, argument);
}

}

// The step must be set first, since preparePage reads m_step to know which page to dress. Step
// numbers double as page indexes in Pages, so the two orders have to stay alike.
void PeltoSetup::moveTo(int step)
{
    m_step = step;
    preparePage();
    m_ui->Pages->setCurrentIndex(step);
}

void PeltoSetup::leaveBackupFolders()
{
    // Without a tour the wizard goes straight to the final page. completedAddFolders and the case
    // of no folders to add both come through here.
    if (brand()->skipSetupTour()) {
        moveTo(FinalStep);
        return;
    }
    setupLog()->trace("Moving to tourscreen %1", int(TourStep));
    // The tour is rewound before moveTo, because preparePage picks the title and Back's text by
    // the tour's current page.
    m_ui->TourPages->setCurrentIndex(0);
    moveTo(TourStep);
}

// Steps without an action change the page at once. The others create an action, turn Next off and
// return; the matching completed slot then moves on or lets the user try again.
// user_pressed_return calls this directly, so a disabled Next button alone does not keep it from
// running.
void PeltoSetup::on_nextButton_clicked()
{
    Ui::PeltoSetup &ui = *m_ui;
    switch (m_step) {
    case WelcomeStep:
        moveTo(AccountChoiceStep);
        break;
    case AccountChoiceStep:
        if (ui.radioAlreadyHaveAccount->isChecked())
            moveTo(LoginStep);
        else if (ui.radioDontHaveAccount->isChecked())
            moveTo(CreateAccountStep);
        // Has to follow moveTo, as the account choice page had turned Back off.
        ui.backButton->setEnabled(true);
        break;
    case CreateAccountStep: {
        // A set pointer means that an account is being created. completedCreateAccount clears it,
        // and only then can another attempt start.
        if (m_createAction)
            break;
        if (!validateCreateInput(true)) {
            setupLog()->error("Unable to validate create input");
            break;
        }
        m_createAction = new CreateAccountAction(ui.createUsername->text(), ui.createEmail->text(),
                                                 ui.createPassword->text(), QString(), QString());
        // The fields are locked while the action runs, so they go on showing what was sent.
        // completedCreateAccount unlocks them if it fails.
        ui.createUsername->setReadOnly(true);
        ui.createEmail->setReadOnly(true);
        ui.createPassword->setReadOnly(true);
        ui.createAccountEmailSpamOk->setCheckable(false);
        connect(m_createAction, &CreateAccountAction::completedCreateAccount, this, &PeltoSetup::completedCreateAccount);
        ui.nextButton->setEnabled(false);
        ui.backButton->setEnabled(false);
        ui.createAccountErrorLabel->clear();
        startBusyIndicator();
        startLater(m_createAction, "start");
        break;
    }
    case LoginStep:
        // One log-in at a time, however Next was reached.
        if (m_loginAction)
            break;
        ui.loginErrorLabel->clear();
        m_loginAction = new LoginAccountAction(ui.loginUsernameValue->text(), ui.loginPasswordValue->text());
        // The start is only queued here, so the connect on the next line is in place before the
        // action runs and its result is not missed.
        startLater(m_loginAction, "start");
        connect(m_loginAction, &LoginAccountAction::completedLogin, this, &PeltoSetup::completedLogin);
        ui.nextButton->setEnabled(false);
        ui.backButton->setEnabled(false);
        startBusyIndicator();
        break;
    case DeviceStep: {
        if (m_connectAction)
            break;
        // Creating takes the typed name and kNewDeviceType; linking takes the checked button's
        // name and looks its type up in m_devices. If "Laptop" is checked, for instance, the type
        // is m_devices.value("Laptop").
        const bool create = ui.DeviceCreateComputerRadioButton->isChecked();
        const QString typed = ui.DeviceComputerNameValue->text();
        // The name is checked again at the moment of use, and a refused one starts no action and
        // leaves the page as it is. Link names skip this check, since it refuses names that are
        // already listed.
        if (create && !isValidDeviceName(typed)) {
            setupLog()->error("Invalid device name %1", typed);
            break;
        }
        const QString name = create ? typed : selectedDeviceName();
        const QString type = create ? QString::fromLatin1(kNewDeviceType) : m_devices.value(name);
        m_connectAction = new ConnectDeviceAction(name, type);
        // The flag tells the action's start slot whether to create a computer or link with one;
        // the same value chose the name and type above.
        startLater(m_connectAction, "start", Q_ARG(bool, create));
        connect(m_connectAction, &ConnectDeviceAction::completedConnect, this, &PeltoSetup::completedConnectDevice);
        ui.nextButton->setEnabled(false);
        startBusyIndicator();
        break;
    }
    case SetupTypeStep:
        break;
    case SyncFolderStep: {
        ui.nextButton->setEnabled(false);
        ui.backButton->setEnabled(false);
        // No member holds this action: completedSyncSetup finds it through sender(), and the
        // disabled Next button holds off a second one. The second argument is built from the user
        // name, so "anna" gives "/anna/Pelto/Sync".
        auto *action = new SetupSyncAction(ui.advancedSetupSyncLocationValue->text(),
                                           QStringLiteral("/%1/Pelto/Sync").arg(PNSettings::instance()->uname()));
        if (m_syncController)
            action->setSyncController(m_syncController);
        connect(action, &SetupSyncAction::completed, this, &PeltoSetup::completedSyncSetup);
        startLater(action, "start");
        break;
    }
    case BackupFoldersStep: {
        if (m_addFoldersAction)
            break;
        // The action is built before the test because its own folders() decides whether there is
        // anything to do. If that list is empty, the action was never started or connected and can
        // be deleted at once.
        auto *action = new AddFoldersAction(selectedDefaultFolders(), defaultExclusionPaths());
        if (action->folders().isEmpty()) {
            delete action;
            leaveBackupFolders();
            break;
        }
        // Kept only once it is going to run. Had the pointer been set for an empty list, the check
        // at the top of this case would be looking at a deleted action.
        m_addFoldersAction = action;
        ui.nextButton->setEnabled(false);
        connect(action, &AddFoldersAction::finished, this, &PeltoSetup::completedAddFolders);
        startBusyIndicator();
        startLater(action, "start");
        break;
    }
    case FinalStep:
        finishSetup();
        break;
    case TourStep:
        // Tour pages count from 0: on 0, 1 and 2 Next goes one page further, and on 3 it leaves
        // for the final page. A page added to the tour needs this limit raised.
        if (ui.TourPages->currentIndex() < 3)
            ui.TourPages->setCurrentIndex(ui.TourPages->currentIndex() + 1);
        else
            moveTo(FinalStep);
        break;
    default:
        break;
    }
}

void PeltoSetup::on_backButton_clicked()
{
    Ui::PeltoSetup &ui = *m_ui;
    switch (m_step) {
    case CreateAccountStep:
    case LoginStep:
        moveTo(AccountChoiceStep);
        break;
    case SyncFolderStep:
        moveTo(SetupTypeStep);
        break;
    case FinalStep:
        // The tour's current page is not reset, so Back returns to the page the user left: the
        // last one after a full tour, the first one after skipping it.
        moveTo(TourStep);
        break;
    case TourStep:
        // On the first tour page this button reads "Skip tour", so it leads forward to the final
        // page instead of back.
        if (ui.TourPages->currentIndex() == 0) {
            ui.backButton->setText(tr("Back"));
            moveTo(FinalStep);
        } else {
            ui.TourPages->setCurrentIndex(ui.TourPages->currentIndex() - 1);
        }
        break;
    default:
        setupLog()->warn("Should not happen?");
        preparePage();
        break;
    }
}

void PeltoSetup::completedLogin(bool success)
{
    Ui::PeltoSetup &ui = *m_ui;
    stopBusyIndicator();
    LoginAccountAction *action = m_loginAction;
    // Only the result of the current action counts. One from an action that has been replaced or
    // cleared changes neither page nor step.
    if (!action || sender() != action)
        return;
    disconnect(action, &LoginAccountAction::completedLogin, this, &PeltoSetup::completedLogin);
    ui.nextButton->setEnabled(true);
    ui.backButton->setEnabled(true);
    if (success) {
        // Kept beyond the action's life: m_devices gives on_nextButton_clicked the type of a
        // linked computer, and m_deviceNames lets prepareDevicePage look for this one.
        m_devices = action->devices();
        m_deviceNames = m_devices.keys();
        setupLog()->info("Login success. %1 Device(s) %2 Max", m_devices.size(), action->maxDevices());
        // Only the list's own background: a rule for every child would paint the link
        // buttons' circles transparent too.
        QWidget *listContents = ui.DeviceConnectScrollArea->widget();
        listContents->setStyleSheet(
            QStringLiteral("#%1 { background-color: rgba(255, 3, 2, 0); }").arg(listContents->objectName()));
        ui.DeviceConnectScrollArea->show();
        ui.DeviceConnectList->show();
        ui.DeviceConnectWidget->show();
        ui.DeviceWidget->show();
        showUpgradeHint(!action->canAddDevice());
        // Three cases: room and no computers hides the list part and leaves only creating; room
        // and some computers offers both; no room turns creating off and leaves linking. The
        // create button's enabled state must be settled before preparePage runs below, as
        // prepareDevicePage tests it.
        if (action->canAddDevice()) {
            ui.DeviceCreateComputerRadioButton->setEnabled(true);
            if (m_devices.isEmpty()) {
                qDebug() << "NO DEV";
                fillDeviceList(m_devices);
                ui.DeviceConnectWidget->show();
                ui.DeviceConnectSubWidget->hide();
            } else {
                fillDeviceList(m_devices);
                ui.DeviceConnectWidget->show();
            }
        } else {
            setupLog()->trace("No more devices for you");
            fillDeviceList(m_devices);
            ui.DeviceCreateComputerRadioButton->setEnabled(false);
            ui.nextButton->setEnabled(true);
            ui.nextButton->setText(tr("Next"));
            ui.DeviceComputerNameValue->setEnabled(false);
        }
        // Sets only the step and the page. The preparePage call at the end dresses the page, once
        // the link buttons it may check exist.
        showDevicePage();
    } else {
        m_step = LoginStep;
        preparePage();
        ui.Pages->setCurrentIndex(LoginStep);
        ui.nextButton->setText(tr("Login"));
        ui.loginErrorLabel->setText(action->errorText());
        ui.loginErrorLabel->show();
        setupLog()->warn("Login fail : %1", action->errorText());
    }
    // The action is still emitting the signal that led here, so its deletion waits for the event
    // loop. Clearing the pointer lets Next start another log-in.
    action->deleteLater();
    m_loginAction.clear();
    preparePage();
}

void PeltoSetup::completedCreateAccount(bool success)
{
    Ui::PeltoSetup &ui = *m_ui;
    stopBusyIndicator();
    CreateAccountAction *action = m_createAction;
    if (!action || sender() != action)
        return;
    disconnect(action, &CreateAccountAction::completedCreateAccount, this, &PeltoSetup::completedCreateAccount);
    ui.nextButton->setEnabled(true);
    if (success) {
        ui.DeviceConnectWidget->show();
        // A new account comes here without a device list, so fillDeviceList is not called and
        // creating is the only choice. It is checked and locked.
        ui.DeviceCreateComputerRadioButton->setChecked(true);
        ui.DeviceCreateComputerRadioButton->setEnabled(false);
        ui.Pages->setCurrentIndex(DeviceStep);
        m_step = DeviceStep;
        preparePage();
    } else {
        for (QWidget *field : {ui.createEmail, ui.createUsername, ui.createPassword, ui.createPasswordRepeat})
            field->clearFocus();
        // Undoes the lock set when the action started, so the user can correct the input and press
        // Create again.
        ui.createUsername->setReadOnly(false);
        ui.createEmail->setReadOnly(false);
        ui.createPassword->setReadOnly(false);
        ui.createAccountEmailSpamOk->setCheckable(true);
        ui.nextButton->setText(tr("Create"));
        ui.nextButton->setEnabled(true);
        ui.backButton->setEnabled(true);
        ui.createAccountErrorLabel->setText(action->errorText());
        setupLog()->error("Error creating account : %1", action->errorText());
    }
    action->deleteLater();
    m_createAction.clear();
}

void PeltoSetup::completedConnectDevice(bool success)
{
    stopBusyIndicator();
    ConnectDeviceAction *action = m_connectAction;
    if (!action || sender() != action)
        return;
    disconnect(action, &ConnectDeviceAction::completedConnect, this, &PeltoSetup::completedConnectDevice);
    m_ui->nextButton->setEnabled(true);
    if (success) {
        // On success the page and step change here, and the shared preparePage below dresses the
        // new page. On failure the step stays DeviceStep, and the same call works out Next again
        // from the user's choice.
        m_ui->Pages->setCurrentIndex(SyncFolderStep);
        m_step = SyncFolderStep;
    } else {
        setupLog()->error("Error connecting to device %1 : %2", action->deviceName(), action->failureText());
    }
    action->deleteLater();
    m_connectAction.clear();
    preparePage();
}

void PeltoSetup::completedSyncSetup(bool success)
{
    stopBusyIndicator();
    // The action is known only as the sender. The cast gives null if the slot was not reached by
    // such a signal, hence the tests before its error text is read and before it is deleted.
    auto *action = qobject_cast<SetupSyncAction *>(sender());
    if (success) {
        // The backup-folder page turns Next on when it is prepared; the failure branch stays on
        // this page and has to do so itself.
        moveTo(BackupFoldersStep);
    } else {
        m_ui->nextButton->setEnabled(true);
        setupLog()->error("Could not setup sync %1", action ? action->errorString() : QString());
    }
    if (action)
        action->deleteLater();
}

void PeltoSetup::completedAddFolders(bool success)
{
    stopBusyIndicator();
    AddFoldersAction *action = m_addFoldersAction;
    if (!action || sender() != action)
        return;
    if (success) {
        // Next was turned off when the action started. Both pages this can lead to turn it on
        // again, while a failure stays here with the boxes as they were and Next ready for another
        // try.
        leaveBackupFolders();
    } else {
        m_ui->nextButton->setEnabled(true);
        setupLog()->error("%1", action->errorText());
    }
    action->deleteLater();
    m_addFoldersAction.clear();
}

// Next and Back only change the tour's index; this slot then sets the buttons and title to match.
// It does not run when the index stays the same, so preparePage sets the first page's texts as
// well.
void PeltoSetup::on_TourPages_currentChanged(int index)
{
    Ui::PeltoSetup &ui = *m_ui;
    if (!ui.nextButton->isEnabled())
        ui.nextButton->setEnabled(true);
    if (ui.backButton->isHidden())
        ui.backButton->show();
    const QString product = brand()->productName();
    switch (index) {
    case 0: {
        ui.backButton->setText(tr("Skip tour"));
        ui.nextButton->setText(tr("Next"));
        const QString title = tr("The %1 menu icon").arg(product);
        ui.ActionTitleLabel->setText(title);
        qDebug() << "TEXT " << title;
        break;
    }
    case 1:
        ui.backButton->setText(tr("Back"));
        ui.backButton->setEnabled(true);
        ui.nextButton->setText(tr("Next"));
        ui.ActionTitleLabel->setText(tr("The %1 folder").arg(product));
        break;
    case 2:
        ui.backButton->setEnabled(true);
        ui.nextButton->setText(tr("Next"));
        ui.ActionTitleLabel->setText(tr("%1 folder backup").arg(product));
        break;
    case 3:
        ui.backButton->setEnabled(true);
        ui.nextButton->setText(tr("Next"));
        ui.ActionTitleLabel->setText(tr("TourTitle4"));
        break;
    default:
        break;
    }
    updateTourProgress();
}

void PeltoSetup::on_advancedSetupSyncLocationChoseButton_clicked()
{
    PNSettings *settings = PNSettings::instance();
    const QString stored = settings->syncFolderLocation();
    const QString product = brand()->productName();
    Pelto::FolderRequest request;
    request.title = tr("Chose folder to use for synching to %1").arg(product);
    request.startFolder = QDir::homePath();
    request.parent = this;
    const QString chosen = Pelto::ControllerDialogs::current()->chooseFolder(request);
    if (chosen.isEmpty()) {
        // A cancelled choice puts the stored location back in the field, replacing a folder chosen
        // earlier but not yet set up.
        m_ui->advancedSetupSyncLocationValue->setText(QDir::toNativeSeparators(stored));
        return;
    }
    QString path = QDir::fromNativeSeparators(chosen);
    // Any folder but the stored location gets a folder of the product's name inside it.
    if (path != stored) {
        // For a product called "Pelto", "/home/anna" becomes "/home/anna/Pelto". Choosing the root
        // "/" first gives "//Pelto", which the replacement turns into "/Pelto".
        path += QLatin1Char('/') + product;
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
    }
    if (!SetupSyncAction::isValidLocation(path)) {
        refuseLocation(tr("It has to be on an internal drive"));
        return;
    }
    m_ui->advancedSetupSyncLocationValue->setText(QDir::toNativeSeparators(path));
    // A folder that is not on a local fixed drive goes through the volume check if the settings
    // allow such drives. Next stays off until volumeCheckCompleted reports success.
    if (!isLocalFixedDrive(path) && settings->allowExternalSyncDrive()) {
        m_ui->nextButton->setEnabled(false);
        startVolumeCheck(path);
    }
}

void PeltoSetup::refuseLocation(const QString &informativeText)
{
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Warning;
    box.title = brand()->productTitle();
    box.text = tr("The synchronization folder location is invalid");
    box.informativeText = informativeText;
    box.buttons = QStringList{tr("Chose new folder")};
    box.defaultButton = 0;
    box.parent = this;
    Pelto::ControllerDialogs::current()->ask(box);
    // The box has one button, so its answer is not read and the chooser opens again. Queuing that
    // call lets the current chooser slot return first; a direct call would nest one chooser inside
    // another at each refusal.
    QMetaObject::invokeMethod(this, "on_advancedSetupSyncLocationChoseButton_clicked", Qt::QueuedConnection);
}

void PeltoSetup::volumeCheckCompleted()
{
    stopBusyIndicator();
    auto *task = qobject_cast<PFTP::PftpTask *>(sender());
    if (!task)
        return;
    // Deletion is deferred, so the task's result and error text can still be read below.
    task->deleteLater();
    if (task->isSuccess()) {
        setupLog()->info("Task ok");
        m_ui->nextButton->setEnabled(true);
        return;
    }
    // Next is not turned on here: it stays off while refuseLocation asks for another folder.
    setupLog()->error("Task failed %1", task->errorString());
    refuseLocation(tr("%1 encountered the following error when checking the filesystem\n\n%2")
                       .arg(brand()->productName(), task->errorString()));
}

void PeltoSetup::finishSetup()
{
    // One finished set-up per wizard, however often Next is pressed before it goes.
    if (m_finished)
        return;
    m_finished = true;
    m_ui->nextButton->setEnabled(false);
    // The settings are written before completedSetup is emitted, so whoever receives it finds the
    // set-up marked as complete.
    PNSettings *settings = PNSettings::instance();
    settings->setRunAtStartUp(true);
    settings->setupCompleted();
    settings->setSyncSetupCompleted(true);
    if (m_ui->FinalPageOpenSyncFolderCheckbox->isChecked())
        Platform::Desktop::openUrlNow(QUrl::fromLocalFile(settings->syncFolderLocation()));
    emit completedSetup(1);
}

void PeltoSetup::user_pressed_return()
{
    // Return belongs to the log-in page, and to no log-in already running.
    if (m_step != LoginStep || m_loginAction)
        return;
    // Return bypasses the Next button and its enabled state, so the input is checked here first.
    if (validateLoginInput())
        on_nextButton_clicked();
}

void PeltoSetup::user_close_called()
{
    setupLog()->trace("User wants to close wizard. bye bye");
    // close() leads to closeEvent, which asks the application to quit.
    close();
}

// Closing the wizard asks the whole application to quit. finishSetup therefore emits
// completedSetup and does not call close().
void PeltoSetup::closeEvent(QCloseEvent *event)
{
    setupLog()->info("Quit wizard");
    event->accept();
    Pelto::requestQuit();
}
