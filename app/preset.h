// Resetting (unlinking) the client on this computer: the main database and the client's own
// settings go, the rest of the data folder stays, and the program starts again as if newly
// set up. A script does it, so that it can outlive the client it stops.
#pragma once

// The file the reset starts again, in the running program's folder: the shipped program's
// name, not whatever name the running file has.
constexpr char kResetProgramFileName[] = "peltonest";
// How long the script waits for the client to end after asking it to, before it forces it.
constexpr int kResetGraceSeconds = 4;
// The script, in a new private folder below the client's temporary folder.
constexpr char kResetScriptFileName[] = "unlink.sh";

// Writes the reset script and starts it detached as
//   /bin/sh unlink.sh <client pid> <grace seconds> <main database> <settings file> <program>
// It ends this process (TERM, then KILL after the grace time, only that process id), removes
// the main database and the settings file and starts the program. True when the script was
// written whole and started; false (nothing deleted, the client goes on) when its folder
// could not be made, it could not be written, or it could not be started. The client keeps
// running until the script stops it. GUI thread only.
bool PReset();
