/*
 * Runs one re-login dialog for each password request and answers what was entered; a rejected
 * dialog, or one destroyed while it ran, gives an empty string.
 */
#include "loginprompt.h"

#include "preset.h"

#include <QPointer>

namespace PTray {

LoginPrompt::LoginPrompt(DialogRunner runner, LoginDialog::ResetFunction reset)
    : m_runner(std::move(runner)), m_reset(reset ? std::move(reset) : LoginDialog::ResetFunction(PReset))
{
}

QString LoginPrompt::askPassword(const QString &)
{
    // The nested event loop may delete the dialog's parent chain; the guard notices.
    QPointer<LoginDialog> dialog = new LoginDialog;
    dialog->setResetFunction(m_reset);
    const int result = m_runner ? m_runner(*dialog) : dialog->exec();
    QString password;
    if (dialog) {
        if (result == QDialog::Accepted)
            password = dialog->password();
        // Only after the password has been copied out of it.
        delete dialog;
    }
    return password;
}

}
