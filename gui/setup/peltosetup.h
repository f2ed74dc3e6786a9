// The first-run setup wizard: one fixed window of 618 x 505 whose ten pages come from one
// form (peltosetup.ui): welcome, account choice, create account, log in, this computer,
// an empty page, the sync folder, folders to back up, the end and a tour. The current step
// is always the index of the page shown; a new wizard shows the log-in page.
//
// Texts come in layers: the form's own, untranslated; those of construction, in the
// language of that moment; the brand texts (window title and the two account choices),
// applied again by startSetup() and on every language change; and the texts each page
// gets when it is entered.
//
// The create page checks its fields while the user types and leaves them, and asks the
// service whether the e-mail address and the user name are free (one request per distinct
// text, the answer kept for the wizard's life). The device page lists the account's
// computers to link with and checks the name of a new one.
//
// Next and Back move between the steps; a step that talks to the service or changes the
// backup starts a one-shot action (queued, so Next returns first) and waits, its buttons
// off, for the action's result slot, which moves on or stays with Next back on:
//
//   3 log in ──> 4 this computer ──> 6 sync folder ──> 7 backup folders ──> (9 tour) ──> 8 end
//   └ Back: 1 account choice ──> 2 create account ──> 4 ...
//
// Each page is dressed when it is entered (preparePage): its title, the texts and states of
// Back and Next and its defaults. Next on the last page stores the finished set-up and
// emits completedSetup(1); closing the window ends the program.
//
// Made by the controller without parent on the GUI thread; the controller deletes it after
// completedSetup(int). The actions are the wizard's: each is deleted (deferred) in the slot
// that takes its result.
#pragma once

#include "addfoldersaction.h"
#include "createvalidation.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class ConnectDeviceAction;
class CreateAccountAction;
class LoginAccountAction;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QProgressIndicator;
class WhiteLabel;

namespace plog {
class Logger;
}

namespace Ui {
class PeltoSetup;
}

class PeltoSetup : public QWidget
{
    Q_OBJECT

public:
    // Indexes of the pages, which are also the steps of the wizard.
    enum Step {
        WelcomeStep = 0,
        AccountChoiceStep = 1,
        CreateAccountStep = 2,
        LoginStep = 3,
        DeviceStep = 4,
        SetupTypeStep = 5,
        SyncFolderStep = 6,
        BackupFoldersStep = 7,
        FinalStep = 8,
        TourStep = 9,
    };

    // The shortest password the create page takes.
    static constexpr int kMinimumPasswordLength = 6;
    static constexpr int kMinimumUsernameLength = 4;
    static constexpr int kMinimumDeviceNameLength = 6;
    static constexpr int kBusyIndicatorDelayMs = 80;

    // The shortest log-in fields that let Next start a log-in.
    static constexpr int kMinimumLoginPasswordLength = 6;
    static constexpr int kMinimumLoginUsernameLength = 4;
    // After a show, the log-in fields take the keyboard focus this much later.
    static constexpr int kFocusDelayMs = 2;
    // The device type of a new computer.
    static constexpr const char *kNewDeviceType = "laptop";

    explicit PeltoSetup(QWidget *parent = nullptr);
    // With the brand profile of another build (not owned; it outlives the wizard).
    explicit PeltoSetup(WhiteLabel *profile, QWidget *parent = nullptr);
    ~PeltoSetup() override;

    int step() const { return m_step; }
    // Shows the page of the step, which becomes the current step.
    void showPage(int step);
    // Dresses the page of the current step: title, Back and Next, the page's defaults.
    void preparePage();
    // The tour's page counter, and the final page's title while the tour is offered.
    void updateTourProgress();
    void startBusyIndicator();
    // Shows the device page (step 4); the caller prepares it.
    void showDevicePage();
    // The upgrade hint on the device page, with the page's spacing tightened so that the
    // hint and the name field both fit.
    void showUpgradeHint(bool shown);

    // The default folders whose boxes are checked, in the list's order.
    QList<DefaultFolder> selectedDefaultFolders() const;
    QList<DefaultFolder> defaultFolders() const { return m_defaultFolders; }

    // Seams: the sync controller the sync folder's set-up goes to (the process's own unless
    // set), and where this computer's name comes from.
    void setSyncController(QObject *controller) { m_syncController = controller; }
    void setComputerNameSource(std::function<QString()> source) { m_computerName = std::move(source); }

    // The create page's check: the passwords match and are long enough, and the terms are
    // accepted. With errors shown it says on the page what is missing.
    bool validateCreateInput(bool showErrors);

    // One radio button per computer of the account (name to type), by name, to link with.
    void fillDeviceList(const QMap<QString, QString> &devices);
    // A new computer's name: six characters or more, only letters, digits, spaces, ".",
    // "-" and "_", and none of the listed computers'.
    bool isValidDeviceName(const QString &name) const;
    // The name of the computer chosen to link with; empty when none is chosen.
    QString selectedDeviceName() const;

    // The window title and the two account choices, with the product name.
    void setBrandTexts();

public slots:
    void startSetup();
    void volumeCheckCompleted();
    void updateFocus();
    void on_nextButton_clicked();
    void checkRadioButtonStatus();
    void on_backButton_clicked();
    void on_loginForgotLabel_linkActivated(const QString &link);
    void completedCreateAccount(bool success);
    void completedConnectDevice(bool success);
    void completedLogin(bool success);
    void completedAddFolders(bool success);
    void completedSyncSetup(bool success);
    // One body: Next is on exactly when the password and the user name are long enough.
    bool validateLoginInput(const QString &text);
    bool validateLoginInput();
    void on_TourPages_currentChanged(int index);
    void on_advancedSetupSyncLocationChoseButton_clicked();
    void on_FinalPageOpenSyncFolderCheckbox_clicked();
    void user_close_called();
    void user_pressed_return();
    // "I accept the" toggles the terms box.
    void termsAcceptClicked();
    void createAccountTextChanged(const QString &text);
    void on_comboBox_activated(int index);
    void deviceNameChanged(const QString &text);
    void createAccountLicenseClicked();
    void validateCreateDevicePage();
    void LinkToComputerClicked();
    void on_createAccountLicenseCheckbox_stateChanged(int state);
    void on_createEmail_editingFinished();
    void on_createUsername_editingFinished();
    void on_createPassword_editingFinished();
    void on_createPasswordRepeat_editingFinished();
    void checkedEmail(CreateValidation::CheckResourceRequest request);
    void checkedUsername(CreateValidation::CheckResourceRequest request);
    void on_DeviceCreateComputerRadioButton_clicked();
    void completedValidation();

signals:
    void UpgradeAccountClicked();
    void completedSetup(int result);
    // Declared for callers that follow the wizard; the language choice goes through the
    // settings store instead.
    void languageChanged(const QString &language);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Mark { None, Good, Bad };

    WhiteLabel *brand() const { return m_profile; }
    void stopBusyIndicator();
    // Shows the page of `step` after preparing it.
    void moveTo(int step);
    // The end of the backup-folder step: the tour, or the final page when it is skipped.
    void leaveBackupFolders();
    void prepareDevicePage();
    void prepareSyncFolderPage();
    void prepareBackupFoldersPage();
    // Starts the check that a location off the fixed disks reports changes; its result
    // comes to volumeCheckCompleted().
    void startVolumeCheck(const QString &path);
    // The box of a refused sync folder location, then the chooser again (queued).
    void refuseLocation(const QString &informativeText);
    void finishSetup();

    static plog::Logger *setupLog();
    // The device page's title while the account has computers to link with.
    QString deviceChoiceTitle() const;

    void dress();
    void fillLanguageList();
    void setMark(QLabel *label, Mark mark);
    void showCreateError(const QString &text);
    // The mark and the text of an availability answer.
    void showCheck(QLabel *mark, int result, const QString &invalidText, const QString &takenText);
    // Starts an availability check of the field; false when it could not start.
    bool startValidation(const QString &field, const QString &value);

    std::unique_ptr<Ui::PeltoSetup> m_ui;
    WhiteLabel *m_profile = nullptr;
    int m_step = WelcomeStep;
    QPointer<CreateAccountAction> m_createAction;
    QPointer<ConnectDeviceAction> m_connectAction;
    QPointer<LoginAccountAction> m_loginAction;
    QPointer<AddFoldersAction> m_addFoldersAction;
    // The account's computers, name to type, by name; and their names in that order.
    QMap<QString, QString> m_devices;
    QStringList m_deviceNames;
    // The device page's radio buttons; exclusive.
    QButtonGroup *m_deviceButtons = nullptr;
    // The default folders' check boxes; not exclusive; each button's id is its folder's.
    QButtonGroup *m_folderButtons = nullptr;
    QList<DefaultFolder> m_defaultFolders;
    QProgressIndicator *m_busyIndicator = nullptr;
    bool m_passwordOk = false;
    bool m_passwordRepeatEntered = false;
    // Each text checked with the service, with the answer (available while it runs).
    QMap<QString, CreateValidation::CheckResourceRequest> m_emailChecks;
    QMap<QString, CreateValidation::CheckResourceRequest> m_usernameChecks;
    bool m_defaultFoldersListed = false;
    // The computer each radio button of the device page stands for.
    QHash<QAbstractButton *, QString> m_deviceNameOfButton;
    QPointer<QObject> m_syncController;
    std::function<QString()> m_computerName;
    bool m_finished = false;
};
