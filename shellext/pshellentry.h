// The library's entry and its four exports. Loading runs the host test on the program that
// loads the library (the shell and its helper programs, or our own host program in their
// roles); a library loaded into any other program stays inert: it writes no log, starts no
// worker, hands out no class and writes no registry key. In an accepted host the load starts
// the log and routes the worker's shell refreshes to the host.
//
//   load --host test--> accepted: log "LOADED BY", refreshes to SHChangeNotify
//                   \-> refused: nothing (every export answers as in a refused host)
#pragma once

#include "pcomtypes.h"

#include <QString>

#include <functional>

namespace PShellEntry {
// Whether a program path may host the extension: "*/Windows/explorer.exe",
// "*/Windows/system32/verclsid.exe", "*/Windows/system32/DllHost.exe",
// "*/Windows/system32/regsvr32.exe" (whole path, "\" read as "/", any letter case), or our
// host program "pelto-shellhost".
bool isAcceptedHost(const QString &programPath);
// The program of this process (/proc/self/exe), whole.
QString hostProgramPath();
// This library's file and its load address (dladdr), whole.
QString modulePath();
void *moduleHandle();
// Runs the host test on `programPath` and keeps its result; the first accepted run starts
// the log. Answers the result.
bool attach(const QString &programPath);
bool isHostAccepted();
// Where the host test reads the program path (tests put another program in its place);
// an empty function restores hostProgramPath().
void setHostPathSource(std::function<QString()> source);
}

extern "C" {
PELTO_COM_EXPORT HRESULT DllCanUnloadNow();
PELTO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
PELTO_COM_EXPORT HRESULT DllRegisterServer();
PELTO_COM_EXPORT HRESULT DllUnregisterServer();
}
