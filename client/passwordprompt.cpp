/*
 * Defines the prompt's virtual destructor, so implementations can be deleted through the
 * interface.
 */
#include "passwordprompt.h"

namespace PFTP {

PasswordPrompt::~PasswordPrompt() = default;

}
