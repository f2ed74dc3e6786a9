// How the application core asks the program to end (the self-update, once its
// script runs): through the controller's orderly shutdown once the controller has
// installed it, else by ending the event loop.
#pragma once

#include <functional>

namespace Pelto {

// GUI thread. An empty handler returns to ending the event loop.
void setQuitHandler(std::function<void()> handler);
void requestQuit();

}
