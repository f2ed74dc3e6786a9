#include "crashhandler.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPathBytes = 4096;
constexpr int kFrames = 128;
constexpr int kAltStackBytes = 64 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr char kDumpPrefix[] = "/log/minidump_";
constexpr char kDumpSuffix[] = ".dmp";

// Two prefix buffers so that a new folder never changes the one a handler may be reading.
char s_folders[2][kPathBytes];
std::atomic<int> s_current{0};
char s_path[kPathBytes + 64];
void *s_frames[kFrames];
alignas(16) char s_altStack[kAltStackBytes];
std::atomic_flag s_inHandler = ATOMIC_FLAG_INIT;

size_t append(char *to, size_t at, size_t size, const char *text)
{
    while (*text && at + 1 < size)
        to[at++] = *text++;
    to[at] = '\0';
    return at;
}

size_t appendNumber(char *to, size_t at, size_t size, unsigned long long value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value && count < 24);
    while (count && at + 1 < size)
        to[at++] = digits[--count];
    to[at] = '\0';
    return at;
}

void writeText(int fd, const char *text) { (void)!::write(fd, text, std::strlen(text)); }

void writeError(const char *what, int error)
{
    char line[96];
    size_t at = append(line, 0, sizeof line, what);
    at = append(line, at, sizeof line, " failed. Error: ");
    at = appendNumber(line, at, sizeof line, unsigned(error));
    append(line, at, sizeof line, " \n");
    writeText(STDOUT_FILENO, line);
}

void writeCrashDump()
{
    const char *folder = s_folders[s_current.load()];
    size_t at = append(s_path, 0, sizeof s_path, folder);
    at = append(s_path, at, sizeof s_path, kDumpPrefix);
    at = appendNumber(s_path, at, sizeof s_path, static_cast<unsigned long long>(::time(nullptr)));
    append(s_path, at, sizeof s_path, kDumpSuffix);
    writeText(STDERR_FILENO, s_path);
    writeText(STDERR_FILENO, "\n");

    // No folder yet: there is nowhere the dump may go.
    const int fd = folder[0] ? ::open(s_path, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    if (fd < 0) {
        writeError("CreateFile", folder[0] ? errno : ENOENT);
        return;
    }
    ::fchmod(fd, 0600);
    const int frames = ::backtrace(s_frames, kFrames);
    if (frames <= 0) {
        writeError("MiniDumpWriteDump", errno);
    } else {
        ::backtrace_symbols_fd(s_frames, frames, fd);
        writeText(STDOUT_FILENO, "Minidump created \n");
    }
    ::close(fd);
}

void crashDumpFilter(int signal, siginfo_t *, void *)
{
    if (!s_inHandler.test_and_set())
        writeCrashDump();
    // Default action from here on: the process ends as the signal would have ended it.
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    sigemptyset(&reset.sa_mask);
    ::sigaction(signal, &reset, nullptr);
    ::raise(signal);
}

}

namespace Crash {

void setDataFolder(const QString &dataFolder)
{
    const QByteArray native = QFile::encodeName(dataFolder);
    const int next = 1 - s_current.load();
    const size_t length = std::min<size_t>(size_t(native.size()), kPathBytes - 1);
    std::memcpy(s_folders[next], native.constData(), length);
    s_folders[next][length] = '\0';
    s_current.store(next);
}

bool install(const QString &dataFolder)
{
    setDataFolder(dataFolder);
    // The first backtrace() loads the unwinder; doing it now keeps the handler free of
    // the allocation that loading would need.
    ::backtrace(s_frames, 1);

    stack_t stack {};
    stack.ss_sp = s_altStack;
    stack.ss_size = sizeof s_altStack;
    if (::sigaltstack(&stack, nullptr) != 0)
        return false;

    struct sigaction action {};
    action.sa_sigaction = crashDumpFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int signal : kSignals)
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

}
