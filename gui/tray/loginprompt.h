// The credential recovery's password prompt in the program: the re-login dialog, run
// modally. A confirmed dialog stores the new credentials (enciphered) itself.
#pragma once

#include "logindialog.h"
#include "passwordprompt.h"

#include <functional>

namespace PTray {

class LoginPrompt : public PFTP::PasswordPrompt
{
public:
    // Runs the dialog and answers its result code; exec() unless a caller that must not
    // block (a test driving the dialog) gives its own.
    using DialogRunner = std::function<int(LoginDialog &dialog)>;

    // The dialog's "Unlink account" starts `reset`: the client's reset (PReset) unless a
    // caller gives another.
    explicit LoginPrompt(DialogRunner runner = {}, LoginDialog::ResetFunction reset = {});

    QString askPassword(const QString &user) override;

private:
    DialogRunner m_runner;
    LoginDialog::ResetFunction m_reset;
};

}
