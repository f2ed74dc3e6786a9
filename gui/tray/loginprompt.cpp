#include "loginprompt.h"

#include "logindialog.h"

#include <QPointer>

namespace PTray {

LoginPrompt::LoginPrompt(DialogRunner runner) : m_runner(std::move(runner)) {}

QString LoginPrompt::askPassword(const QString &)
{
    // The nested event loop may delete the dialog's parent chain; the guard notices.
    QPointer<LoginDialog> dialog = new LoginDialog;
    const int result = m_runner ? m_runner(*dialog) : dialog->exec();
    QString password;
    if (dialog) {
        if (result == QDialog::Accepted)
            password = dialog->password();
        delete dialog;
    }
    return password;
}

}
