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
// Made by the controller without parent on the GUI thread; the controller deletes it after
// completedSetup(int).
#pragma once

#include "createvalidation.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QProgressIndicator;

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

    explicit PeltoSetup(QWidget *parent = nullptr);
    ~PeltoSetup() override;

    int step() const { return m_step; }
    // Shows the page of the step, which becomes the current step.
    void showPage(int step);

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
    void changeEvent(QEvent *event) override;

private:
    enum class Mark { None, Good, Bad };

    static plog::Logger *setupLog();
    // The device page's title while the account has computers to link with.
    static QString deviceChoiceTitle();

    void dress();
    void fillLanguageList();
    void setMark(QLabel *label, Mark mark);
    void showCreateError(const QString &text);
    // The mark and the text of an availability answer.
    void showCheck(QLabel *mark, int result, const QString &invalidText, const QString &takenText);
    // Starts an availability check of the field; false when it could not start.
    bool startValidation(const QString &field, const QString &value);

    std::unique_ptr<Ui::PeltoSetup> m_ui;
    int m_step = WelcomeStep;
    // The device page's radio buttons; exclusive.
    QButtonGroup *m_deviceButtons = nullptr;
    QProgressIndicator *m_busyIndicator = nullptr;
    bool m_passwordOk = false;
    bool m_passwordRepeatEntered = false;
    // Each text checked with the service, with the answer (available while it runs).
    QMap<QString, CreateValidation::CheckResourceRequest> m_emailChecks;
    QMap<QString, CreateValidation::CheckResourceRequest> m_usernameChecks;
    // The computer each radio button of the device page stands for.
    QHash<QAbstractButton *, QString> m_deviceNameOfButton;
};
