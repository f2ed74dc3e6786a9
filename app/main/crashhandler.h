// The crash dump: on a fatal signal the handler writes a backtrace of the faulting thread
// to <data folder>/log/minidump_<secs>.dmp (mode 0600, no memory contents) and re-raises
// the signal. Everything it uses is prepared here in advance; it allocates nothing.
#pragma once

#include <QString>

namespace Crash {

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate
// stack. `dataFolder` may be empty (then no dump can be created) and set later.
bool install(const QString &dataFolder);
// The folder the next dump goes below ("<folder>/log/").
void setDataFolder(const QString &dataFolder);

}
