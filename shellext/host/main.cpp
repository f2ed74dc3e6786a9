// pelto-shellhost [--library <file>] [--settle <ms>] <command>
//   register | unregister | unload | info | overlay <path> | ask <Kind> <path> |
//   menu <path> [offset] | threads <n> <path>... | race <n> | bench <threads> <prefix> <items> |
//   pump <ms> | script
// One command from the command line, or "script": commands from stdin, one a line, "quit"
// to end. Before an overlay or menu command of the command line the host takes messages for
// the settle time (default 1500 ms), so that the running main program can connect first.
#include "shellhost.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <climits>
#include <unistd.h>

namespace {

std::string besideHost(const std::string &name)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return name;
    std::string folder(buffer, size_t(n));
    folder = folder.substr(0, folder.rfind('/'));
    for (const std::string &candidate : {folder + "/" + name, folder + "/../" + name, folder + "/../lib/" + name}) {
        if (::access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    return folder + "/" + name;
}

int usage()
{
    std::fprintf(stderr, "usage: pelto-shellhost [--library <file>] [--settle <ms>] "
                         "register|unregister|unload|info|overlay <path>|ask <Kind> <path>|"
                         "menu <path> [offset]|threads <n> <path>...|race <n>|pump <ms>|script\n");
    return 2;
}

}

int main(int argc, char **argv)
{
    std::string library = besideHost(PELTO_SHELLEXT_LIBRARY_NAME);
    int settleMs = 1500;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--library" && i + 1 < argc)
            library = argv[++i];
        else if (arg == "--settle" && i + 1 < argc)
            settleMs = std::atoi(argv[++i]);
        else if (arg == "--help" || arg == "-h")
            return usage();
        else
            command.push_back(arg);
    }
    if (command.empty())
        return usage();

    ShellHost::Host host;
    if (!host.load(library))
        return 1;
    int status = 0;
    if (command[0] == "script") {
        status = host.script();
    } else {
        if (command[0] == "overlay" || command[0] == "ask" || command[0] == "menu" || command[0] == "threads")
            host.pump(settleMs);
        status = host.run(command) ? 0 : 2;
    }
    // The extension's worker and objects live until the process ends, as in the shell: the
    // host ends without unloading it or running its exit handlers under running threads.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}
