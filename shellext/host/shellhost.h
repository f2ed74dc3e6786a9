// The shell's side of the extension, played by a plain program: it loads the library,
// registers and unregisters it, asks the three overlay identifiers about items, builds and
// invokes the context menu, and prints every shell refresh the extension asks for. Its
// main thread takes messages like a shell window thread (the extension hooks it), every
// HostTickMs at least; asking threads of a script block in their questions as the shell's
// threads do.
//
// Output lines (one per event, written whole):
//   overlay <Kind> <path> <result> <ms>ms       info <Kind> <result> <icon path> <index> <flags>
//   menu <path> <result>  then "| <item>" lines invoke <offset> <result>
//   refresh <event> <flags> <path>              <export> <result> (register, unregister ...)
//   done <command>                              error <text>
//   bench questions=<n> seconds=<s> median_ms=<m> p99_ms=<p>
#pragma once

#include "pshellinterfaces.h"

#include <functional>
#include <string>
#include <vector>

namespace ShellHost {

constexpr int kHostTickMs = 10;

class Host
{
public:
    // Loads the library; false (with a line on stderr) when it cannot be loaded.
    bool load(const std::string &libraryPath);

    // One command of the command line or a script line; false for an unknown command.
    bool run(const std::vector<std::string> &words);
    // Takes messages on this thread for `ms` milliseconds.
    void pump(int ms);
    // Reads script lines from stdin and runs them on this thread between its messages,
    // until "quit" or the end of input.
    int script();

    static void print(const std::string &line);

private:
    enum Kind { Updated, Working, Error, KindCount };
    IShellIconOverlayIdentifier *overlay(int kind);
    IShellIconOverlayIdentifier *createOverlay(int kind);
    void ask(int kind, const std::string &path);
    void askAll(const std::string &path);
    void info();
    void menu(const std::string &path, int offset);
    void threads(int count, const std::vector<std::string> &paths);
    void race(int count);
    void bench(int threads, const std::string &prefix, int count);
    HRESULT classObject(const char *clsid, IClassFactory **factory);

    void *m_library = nullptr;
    HRESULT (*m_getClassObject)(REFCLSID, REFIID, void **) = nullptr;
    HRESULT (*m_canUnloadNow)() = nullptr;
    HRESULT (*m_register)() = nullptr;
    HRESULT (*m_unregister)() = nullptr;
    IShellIconOverlayIdentifier *m_overlays[KindCount] = {};
};

std::string resultName(HRESULT hr);
std::vector<std::string> words(const std::string &line);

}
