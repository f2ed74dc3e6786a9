// The credential recovery's password prompt in the program: the re-login dialog, run
// modally.
#pragma once

#include "passwordprompt.h"

namespace PTray {

class LoginPrompt : public PFTP::PasswordPrompt
{
public:
    QString askPassword(const QString &user) override;
};

}
