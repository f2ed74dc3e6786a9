// How the credential recovery asks the user for the account's new password. The tray's
// re-login dialog answers it in the program; tests answer it themselves.
#pragma once

#include <QString>

namespace PFTP {

class PasswordPrompt
{
public:
    virtual ~PasswordPrompt();

    // Runs while the service waits for an answer (a nested event loop may run). The
    // password the user confirmed, or an empty text when the user gave none.
    virtual QString askPassword(const QString &user) = 0;
};

}
