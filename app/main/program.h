// The program's run from its entry to its end: crash dumps, the application object named
// after the profile, one instance per user, the controller's init and start, the event loop
// and the orderly end on a stop request from the session (SIGTERM, SIGINT), also while a
// box of the start-up is open. The main function is this with nothing replaced; a test
// replaces the boxes and the password prompt, which it cannot answer from outside.
#pragma once

#include "passwordprompt.h"

#include <memory>

namespace Pelto {

class ControllerDialogs;

struct ProgramSeams
{
    // Every message box of the run; modal boxes unless set.
    std::shared_ptr<ControllerDialogs> dialogs;
    // The prompt for a new password; the re-login dialog unless set.
    std::unique_ptr<PFTP::PasswordPrompt> passwordPrompt;
};

// The exit code: 0 for a second start and after a normal end, -1 when init or start failed.
int runProgram(int argc, char *argv[], ProgramSeams seams = {});

}
