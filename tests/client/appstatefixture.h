// The process-wide application state that the service client reads (locked, paused, the
// account record), made once per test binary with a keep-awake that does nothing.
#pragma once

#include "applicationstate.h"
#include "sleepmanager.h"

#include "power/fakekeepawake.h"

#include <memory>

inline Pelto::ApplicationState *testApplicationState()
{
    static sleepmanager *sleep = new sleepmanager(std::make_unique<ppower::FakeKeepAwake>(), false, nullptr);
    static Pelto::ApplicationState *state = new Pelto::ApplicationState(nullptr, sleep);
    return state;
}
