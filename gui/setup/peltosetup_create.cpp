// The create page's checks: the passwords and the terms while the user types, the e-mail
// address and the user name when the user leaves them, with their availability asked of
// the service once per distinct text.
#include "peltosetup.h"
#include "ui_peltosetup.h"

#include "phttpconfig.h"
#include "signuptask.h"

#include "plog.h"

#include <QRegularExpression>

namespace {

const QString kGoodMark = QStringLiteral(":/images/check24");
const QString kBadMark = QStringLiteral(":/images/erro24");
// The field names go out with the request and are compared with the task's fieldName() in
// completedValidation(), which tells the two checks apart by them.
const QString kEmailField = QStringLiteral("email");
const QString kUsernameField = QStringLiteral("username");

bool isEmailAddress(const QString &text)
{
    // The anchored pattern has to cover the whole text, so a space before or after the address
    // fails it. The part after the @ must end in a dot and two to four letters. The expression is
    // built once and reused.
    static const QRegularExpression address(QRegularExpression::anchoredPattern(
        QStringLiteral("\\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}\\b")));
    return address.match(text).hasMatch();
}

}

void PeltoSetup::setMark(QLabel *label, Mark mark)
{
    switch (mark) {
    case Mark::None:
        label->clear();
        break;
    case Mark::Good:
        label->setPixmap(QPixmap(kGoodMark));
        break;
    case Mark::Bad:
        label->setPixmap(QPixmap(kBadMark));
        break;
    }
}

void PeltoSetup::showCreateError(const QString &text)
{
    // The page has one message line for all its fields: each call replaces the last text, and an
    // empty one clears it.
    m_ui->createAccountErrorLabel->setText(text);
}

// Judges the passwords first and the terms second, so one message is shown at a time. With
// showErrors set, true means that both are in order. m_passwordOk keeps the last verdict on the
// passwords, which on_createPassword_editingFinished() relies on.
bool PeltoSetup::validateCreateInput(bool showErrors)
{
    const QString password = m_ui->createPassword->text();
    const QString repeat = m_ui->createPasswordRepeat->text();
    const bool ok = password.size() >= kMinimumPasswordLength && password == repeat;
    const QString tooShort = tr("passwords need to match and be longer then 5 charachters");
    // The marks and texts change only once the user has left the repeat field.
    if (ok != m_passwordOk) {
        // Only a change of verdict gets here, so typing on without one leaves the password mark
        // alone. With "secret" in the first field, going from "secre" to "secret" in the second
        // turns the verdict from false to true once.
        m_passwordOk = ok;
        if (!ok && m_passwordRepeatEntered) {
            setMark(m_ui->createPasswordCheckbox, Mark::Bad);
            showCreateError(tooShort);
            return false;
        }
        if (ok && m_passwordRepeatEntered) {
            setMark(m_ui->createPasswordCheckbox, Mark::Good);
            showCreateError(QString());
        }
    }
    if (!m_passwordOk && showErrors) {
        // Equal but short passwords, such as "abc" twice, get the length text; "abc" and "abcd"
        // get the mismatch text, though both are short too.
        showCreateError(password == repeat ? tooShort : tr("Passwords don't match"));
        return false;
    }
    if (m_ui->createAccountLicenseCheckbox->isChecked())
        return true;
    if (showErrors) {
        showCreateError(tr("You need to accept the terms"));
        setMark(m_ui->AcceptTermsCheckbox, Mark::Bad);
    }
    return false;
}

void PeltoSetup::createAccountTextChanged(const QString &)
{
    // The text passed in is not needed: both password fields are read afresh, whichever of them
    // changed.
    validateCreateInput(false);
}

void PeltoSetup::createAccountLicenseClicked()
{
    validateCreateInput(false);
}

// Runs for a click on the box as well as for one on the text beside it, since both change the
// state.
void PeltoSetup::on_createAccountLicenseCheckbox_stateChanged(int)
{
    if (m_ui->createAccountLicenseCheckbox->isChecked()) {
        setMark(m_ui->AcceptTermsCheckbox, Mark::Good);
        if (validateCreateInput(false))
            showCreateError(QString());
    } else {
        setMark(m_ui->AcceptTermsCheckbox, Mark::Bad);
    }
}

void PeltoSetup::on_createPasswordRepeat_editingFinished()
{
    if (m_ui->createPassword->text().isEmpty() || m_ui->createPasswordRepeat->text().isEmpty())
        return;
    // Has to be set before the call below, which stays silent about bad passwords until then. From
    // here on typing can change the mark and the message too.
    m_passwordRepeatEntered = true;
    on_createPassword_editingFinished();
}

void PeltoSetup::on_createPassword_editingFinished()
{
    const QString password = m_ui->createPassword->text();
    const QString repeat = m_ui->createPasswordRepeat->text();
    if (password.isEmpty() || repeat.isEmpty())
        return;
    // Up to date without a new check, because each change to either field has already run
    // validateCreateInput().
    if (m_passwordOk) {
        showCreateError(QString());
        setMark(m_ui->createPasswordCheckbox, Mark::Good);
        return;
    }
    if (!m_passwordRepeatEntered)
        return;
    // The verdict was false, so one of these two tests must hold. Length goes first: "abc" with
    // "abcdef" gets the length text.
    if (password.size() < kMinimumPasswordLength) {
        showCreateError(tr("Password must be at least 6 characters"));
        setMark(m_ui->createPasswordCheckbox, Mark::Bad);
    } else if (password != repeat) {
        showCreateError(tr("Passwords don't match"));
        setMark(m_ui->createPasswordCheckbox, Mark::Bad);
    }
}

bool PeltoSetup::startValidation(const QString &field, const QString &value)
{
    auto *task = new PFTP::SignupValidateTask(field, value, Pelto::PHttpConfig::networkAccessManager());
    if (!task->start()) {
        setupLog()->error("Unable to start.... %1", task->errorString());
        // Not connected yet, so nothing else would delete it; a task that did start is deleted by
        // completedValidation().
        delete task;
        return false;
    }
    connect(task, &PFTP::PftpTask::completed, this, &PeltoSetup::completedValidation);
    return true;
}

void PeltoSetup::on_createEmail_editingFinished()
{
    const QString email = m_ui->createEmail->text();
    if (email.isEmpty())
        return;
    // Checked here first, so that text which cannot be an address costs no request.
    if (!isEmailAddress(email)) {
        setMark(m_ui->createEmailCheckbox, Mark::Bad);
        showCreateError(tr("Invalid email"));
        return;
    }
    const auto cached = m_emailChecks.constFind(email);
    if (cached != m_emailChecks.constEnd()) {
        checkedEmail(*cached);
        return;
    }
    // No entry is made when the request could not start, so leaving the field again asks anew.
    if (!startValidation(kEmailField, email))
        return;
    // Taken for available until the service says otherwise.
    m_emailChecks.insert(email, {email, CreateValidation::CheckResourceRequest::Available});
    setMark(m_ui->createEmailCheckbox, Mark::None);
}

void PeltoSetup::on_createUsername_editingFinished()
{
    const QString username = m_ui->createUsername->text();
    if (username.isEmpty())
        return;
    // Three characters are refused here; four are enough to go on to the map and the service.
    if (username.size() < kMinimumUsernameLength) {
        setMark(m_ui->createUsernameCheckbox, Mark::Bad);
        showCreateError(tr("Username must be at least 4 characters"));
        return;
    }
    const auto cached = m_usernameChecks.constFind(username);
    if (cached != m_usernameChecks.constEnd()) {
        checkedUsername(*cached);
        return;
    }
    if (!startValidation(kUsernameField, username))
        return;
    showCreateError(QString());
    m_usernameChecks.insert(username, {username, CreateValidation::CheckResourceRequest::Available});
}

void PeltoSetup::completedValidation()
{
    // Checks of the e-mail address and the user name can be under way together, each with a task
    // of its own, so sender() tells whose answer this is. A direct call has no sender and ends
    // here.
    auto *task = qobject_cast<PFTP::SignupValidateTask *>(sender());
    if (!task)
        return;
    setupLog()->trace("Completed validation %1", task->name());
    if (task->isSuccess()) {
        const CreateValidation::CheckResourceRequest request = task->checkedResource();
        if (task->fieldName() == kEmailField)
            checkedEmail(request);
        else if (task->fieldName() == kUsernameField)
            checkedUsername(request);
        else
            setupLog()->error("Unable to handle response to invalid key/value pair %1:%2", task->fieldName(),
                              request.value);
    } else {
        setupLog()->error("Error while validating");
    }
    // Deleted later because the task is still emitting the signal that led here.
    task->deleteLater();
}

void PeltoSetup::showCheck(QLabel *mark, int result, const QString &invalidText, const QString &takenText)
{
    // Each of these answers sets both the mark and the message line; any other result leaves both
    // as they were.
    switch (result) {
    case CreateValidation::CheckResourceRequest::Invalid:
        setMark(mark, Mark::Bad);
        showCreateError(invalidText);
        break;
    case CreateValidation::CheckResourceRequest::Taken:
        setMark(mark, Mark::Bad);
        showCreateError(takenText);
        break;
    case CreateValidation::CheckResourceRequest::Available:
        setMark(mark, Mark::Good);
        showCreateError(QString());
        break;
    default:
        break;
    }
}

void PeltoSetup::checkedEmail(CreateValidation::CheckResourceRequest request)
{
    // Replaces the provisional entry made when the request started. An answer taken from the map
    // comes through here too and is stored again unchanged.
    m_emailChecks.insert(request.value, request);
    showCheck(m_ui->createEmailCheckbox, request.result, tr("Invalid email"), tr("Email not availiable"));
}

void PeltoSetup::checkedUsername(CreateValidation::CheckResourceRequest request)
{
    // If "sailor" was asked about and is taken, its entry goes from Available to Taken; leaving
    // the field with "sailor" again then shows the bad mark and the text without a new request.
    m_usernameChecks.insert(request.value, request);
    showCheck(m_ui->createUsernameCheckbox, request.result, tr("Invalid username"), tr("Username not availiable"));
}
