// The credential recovery's password prompt in the program: the re-login dialog, run
// modally. A confirmed dialog stores the new credentials (enciphered) itself.
#pragma once

#include "passwordprompt.h"

#include <functional>

class LoginDialog;

namespace PTray {

class LoginPrompt : public PFTP::PasswordPrompt
{
public:
    // Runs the dialog and answers its result code; exec() unless a caller that must not
    // block (a test driving the dialog) gives its own.
    using DialogRunner = std::function<int(LoginDialog &dialog)>;

    explicit LoginPrompt(DialogRunner runner = {});

    QString askPassword(const QString &user) override;

private:
    DialogRunner m_runner;
};

}
