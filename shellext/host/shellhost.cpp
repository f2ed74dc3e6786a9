/*
 * Runs text commands against a loaded shell extension library and prints the results. A command
 * reaches run as ready arguments or as a line that script splits with words; load must succeed
 * first, because run calls the export pointers without a check. Objects come through classObject
 * and a class factory, and m_overlays keeps one overlay identifier per kind for later commands.
 * That table has no lock of its own, so threads and bench fill it before they start their threads,
 * and race guards its writes with a local mutex. While threads, bench and pump wait, the calling
 * thread goes on taking messages.
 */
#include "shellhost.h"

#include "pshellclassids.h"

#include "pmenu.h"
#include "pmessagehook.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace ShellHost {

namespace {
std::mutex s_printLock;
// Both arrays are indexed by Host::Kind, so their order must stay Updated, Working, Error; a
// swapped entry would print one identifier's answers under another's name.
const char *const kKindNames[] = {"Updated", "Working", "Error"};
const char *const kKindIds[] = {PShellClassIds::kUpdated, PShellClassIds::kWorking, PShellClassIds::kError};
constexpr UINT kWmScript = 0x8000 + 1; // WM_APP + 1: a script line is waiting

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Keeps one decimal place: 12.34 gives "12.3".
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Upper-case digits without padding: 4096 gives "0x1000" and 0 gives "0x0".
std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}
}

// S_FALSE needs a name of its own: FAILED does not catch it, so only the printed text tells it
// from S_OK.
std::string resultName(HRESULT hr)
{
    switch (hr) {
    case S_OK:
        return "S_OK";
    case S_FALSE:
        return "S_FALSE";
    case E_FAIL:
        return "E_FAIL";
    case E_INVALIDARG:
        return "E_INVALIDARG";
    case E_NOINTERFACE:
        return "E_NOINTERFACE";
    case E_OUTOFMEMORY:
        return "E_OUTOFMEMORY";
    case CLASS_E_NOAGGREGATION:
        return "CLASS_E_NOAGGREGATION";
    case CLASS_E_CLASSNOTAVAILABLE:
        return "CLASS_E_CLASSNOTAVAILABLE";
    default:
        return PShellCom::hresultText(hr);
    }
}

// The quotes themselves are dropped and may open inside a word: overlay "/a b/c" gives two words,
// and a"b c"d gives the single word ab cd. A quote that is never closed runs to the end of the
// line.
std::vector<std::string> words(const std::string &line)
{
    // Words are separated by spaces; a word in double quotes may hold spaces.
    std::vector<std::string> out;
    std::string word;
    bool quoted = false;
    // Tells an empty quoted word from no word: "" yields one empty word, while two spaces in a row
    // yield nothing between them.
    bool any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                out.push_back(word);
            word.clear();
            any = false;
        } else if (c != '\r' && c != '\n') {
            word += c;
            any = true;
        }
    }
    // The last word has no space after it, so the loop has not stored it yet.
    if (any)
        out.push_back(word);
    return out;
}

void Host::print(const std::string &line)
{
    // Held for text, line end and flush together, so lines from asking threads cannot mix.
    std::lock_guard<std::mutex> locker(s_printLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks; without the flush a program reading it would not see
    // the line until much later.
    std::fflush(stdout);
}

bool Host::load(const std::string &libraryPath)
{
    // Set before the library is loaded, so a refresh asked for during loading is printed too. The
    // lambda captures nothing, as print is static, and so does not depend on this Host staying
    // alive.
    PShellCom::setChangeNotifyHandler([](LONG event, UINT flags, const std::u16string &path) {
        print("refresh " + hex(unsigned(event)) + " " + hex(flags) + " " + PShellCom::toUtf8(path));
    });
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not at its
    // first call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded
    // later.
    m_library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        // dlerror can return null, and a string must not be built from null, hence the path as a
        // fallback.
        const char *error = ::dlerror();
        print(std::string("error cannot load the extension: ") + (error ? error : libraryPath));
        return false;
    }
    m_getClassObject = reinterpret_cast<decltype(m_getClassObject)>(::dlsym(m_library, "DllGetClassObject"));
    m_canUnloadNow = reinterpret_cast<decltype(m_canUnloadNow)>(::dlsym(m_library, "DllCanUnloadNow"));
    m_register = reinterpret_cast<decltype(m_register)>(::dlsym(m_library, "DllRegisterServer"));
    m_unregister = reinterpret_cast<decltype(m_unregister)>(::dlsym(m_library, "DllUnregisterServer"));
    if (!m_getClassObject || !m_canUnloadNow || !m_register || !m_unregister) {
        print("error the library lacks the four exports");
        return false;
    }
    return true;
}

// On success the caller holds a reference to the factory and must release it. On failure the line
// is already printed, so callers simply give up.
HRESULT Host::classObject(const char *clsidText, IClassFactory **factory)
{
    CLSID clsid;
    PShellCom::parseGuid(clsidText, &clsid);
    const HRESULT hr = m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(factory));
    if (FAILED(hr))
        print("DllGetClassObject " + resultName(hr) + " " + clsidText);
    return hr;
}

IShellIconOverlayIdentifier *Host::createOverlay(int kind)
{
    IClassFactory *factory = nullptr;
    if (FAILED(classObject(kKindIds[kind], &factory)))
        return nullptr;
    IShellIconOverlayIdentifier *object = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, reinterpret_cast<void **>(&object));
    // The factory is needed for this one object only, so its reference is dropped before the
    // result is looked at, which covers the failure path as well.
    factory->Release();
    if (FAILED(hr)) {
        print("CreateInstance " + resultName(hr) + " " + kKindIds[kind]);
        return nullptr;
    }
    return object;
}

// Makes the object on first use and keeps it. A failed creation leaves the slot null, so the next
// call tries again.
IShellIconOverlayIdentifier *Host::overlay(int kind)
{
    if (!m_overlays[kind])
        m_overlays[kind] = createOverlay(kind);
    return m_overlays[kind];
}

void Host::ask(int kind, const std::string &path)
{
    IShellIconOverlayIdentifier *object = overlay(kind);
    if (!object)
        return;
    const std::u16string wide = PShellCom::fromUtf8(path);
    // The clock starts after the path is converted, and the time is read before print takes its
    // lock, so the figure covers the IsMemberOf call and not the wait for other printing threads.
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = object->IsMemberOf(wide.c_str(), 0);
    print(std::string("overlay ") + kKindNames[kind] + " " + path + " " + resultName(hr) + " " + number(msSince(start))
          + "ms");
}

void Host::askAll(const std::string &path)
{
    for (int kind = 0; kind < KindCount; ++kind)
        ask(kind, path);
}

void Host::info()
{
    for (int kind = 0; kind < KindCount; ++kind) {
        IShellIconOverlayIdentifier *object = overlay(kind);
        if (!object)
            continue;
        WCHAR buffer[4096];
        // Start values that show in the output if the identifier writes nothing: index -1 and
        // flags 0x0.
        int index = -1;
        DWORD flags = 0;
        // The buffer is not initialised, so its text is read only after S_OK; another result,
        // S_FALSE included, prints "-" for the path.
        const HRESULT hr = object->GetOverlayInfo(buffer, 4096, &index, &flags);
        print(std::string("info ") + kKindNames[kind] + " " + resultName(hr) + " "
              + (hr == S_OK ? PShellCom::toUtf8(buffer) : std::string("-")) + " " + std::to_string(index) + " "
              + hex(flags));
    }
}

// Follows the shell's order: initialise the handler with the item, let it fill a menu, then invoke
// on the same object. A negative offset builds and prints the menu without invoking anything.
void Host::menu(const std::string &path, int offset)
{
    IClassFactory *factory = nullptr;
    if (FAILED(classObject(PShellClassIds::kMenu, &factory)))
        return;
    IShellExtInit *init = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void **>(&init));
    factory->Release();
    if (FAILED(hr)) {
        print("CreateInstance " + resultName(hr) + " " + PShellClassIds::kMenu);
        return;
    }
    auto *data = PShellCom::DropDataObject::create({PShellCom::fromUtf8(path)});
    hr = init->Initialize(nullptr, data, nullptr);
    data->Release();
    print("initialize " + path + " " + resultName(hr));
    IContextMenu *contextMenu = nullptr;
    init->QueryInterface(IID_IContextMenu, reinterpret_cast<void **>(&contextMenu));
    // The object lives on through the reference that QueryInterface gave to contextMenu; if that
    // call gave none, this release drops the last one held here.
    init->Release();
    if (!contextMenu)
        return;
    HMENU root = CreatePopupMenu();
    // Lowest command id the handler may use; the highest is 100 + 32767 = 32867. InvokeCommand
    // takes the offset from this first id, not the id itself, so the item with id 103 is invoked
    // with 3.
    constexpr UINT kFirst = 100;
    hr = contextMenu->QueryContextMenu(root, 0, kFirst, kFirst + 0x7FFF, CMF_NORMAL);
    print("menu " + path + " " + resultName(hr));
    for (const std::string &line : PShellCom::menuLines(root))
        print("| " + line);
    DestroyMenu(root);
    if (offset >= 0) {
        CMINVOKECOMMANDINFO invoke;
        // A number in the place of the verb string is how InvokeCommand is told to go by offset
        // and not by verb name.
        invoke.lpVerb = MAKEINTRESOURCEA(UINT_PTR(offset));
        print("invoke " + std::to_string(offset) + " " + resultName(contextMenu->InvokeCommand(&invoke)));
    }
    contextMenu->Release();
}

// Each of the `count` threads asks about every path, so 4 threads and 2 paths give 4 * 2 * 3 = 24
// questions.
void Host::threads(int count, const std::vector<std::string> &paths)
{
    // The objects are made here first, as the shell makes them on its window thread.
    for (int kind = 0; kind < KindCount; ++kind)
        overlay(kind);
    std::atomic<int> ready{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < count; ++i) {
        askers.emplace_back([this, &ready, count, &paths] {
            ++ready;
            // Holds each thread until all have started, so that the questions really overlap;
            // otherwise the first could be done before the last begins.
            while (ready.load() < count)
                std::this_thread::yield();
            for (const std::string &path : paths)
                askAll(path);
        });
    }
    // The window thread keeps taking messages while its other threads ask.
    std::atomic<bool> finished{false};
    // The joins block, so they run on a thread of their own and leave this one free to take
    // messages.
    std::thread joiner([&] {
        for (std::thread &asker : askers)
            asker.join();
        finished = true;
        PostThreadMessageW(0, WM_NULL, 0, 0);
    });
    // Looks at the flag again after a tick at the latest, so the loop ends even if no message
    // arrives.
    while (!finished.load()) {
        MSG msg;
        PShellCom::getMessageWithin(&msg, kHostTickMs);
    }
    joiner.join();
}

// Creates objects from many threads at once, going round the kinds: with 4 threads, threads 0 and
// 3 both make an Updated object.
void Host::race(int count)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> makers;
    std::mutex lock;
    for (int i = 0; i < count; ++i) {
        makers.emplace_back([this, &ready, count, i, &lock] {
            ++ready;
            while (ready.load() < count)
                std::this_thread::yield();
            // Calls createOverlay directly, since overlay would hand back a stored object and
            // create nothing. It stays outside the lock, which would otherwise put the creations
            // in single file.
            IShellIconOverlayIdentifier *object = createOverlay(i % KindCount);
            std::lock_guard<std::mutex> locker(lock);
            // The first object of a kind fills an empty slot; a later one, or one for a slot
            // filled by an earlier command, is released so that no reference leaks.
            if (object && !m_overlays[i % KindCount])
                m_overlays[i % KindCount] = object;
            else if (object)
                object->Release();
        });
    }
    for (std::thread &maker : makers)
        maker.join();
}

void Host::bench(int count, const std::string &prefix, int items)
{
    // `count` threads share the items <prefix>0 .. <prefix><items - 1>; each asks the three
    // identifiers about its items in turn, as the shell does for every item it shows.
    for (int kind = 0; kind < KindCount; ++kind)
        overlay(kind);
    // One list per thread, so the threads append without a lock; the outer vector keeps its size
    // while they run.
    std::vector<std::vector<double>> waits(static_cast<size_t>(count));
    std::atomic<int> ready{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> askers;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < count; ++t) {
        askers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < count)
                std::this_thread::yield();
            // Steps by the thread count, so no item is asked about twice: with 4 threads and 10
            // items, thread 1 takes items 1, 5 and 9.
            for (int i = t; i < items; i += count) {
                const std::u16string path = PShellCom::fromUtf8(prefix + std::to_string(i));
                for (int kind = 0; kind < KindCount; ++kind) {
                    const auto asked = std::chrono::steady_clock::now();
                    m_overlays[kind]->IsMemberOf(path.c_str(), 0);
                    waits[size_t(t)].push_back(msSince(asked));
                }
            }
            ++finished;
        });
    }
    while (finished.load() < count) {
        MSG msg;
        PShellCom::getMessageWithin(&msg, kHostTickMs);
    }
    // Read once the loop has seen all threads finish, so it can include the rest of a last tick of
    // up to 10 ms.
    const double seconds = msSince(start) / 1000.0;
    // A std::thread destroyed without a join ends the program.
    for (std::thread &asker : askers)
        asker.join();
    std::vector<double> all;
    for (const std::vector<double> &own : waits)
        all.insert(all.end(), own.begin(), own.end());
    std::sort(all.begin(), all.end());
    // Picks a value by position in the sorted list: with 200 waits, 0.99 gives index 198 and 0.5
    // gives index 100. The cap keeps a fraction of 1 inside the list, and an empty list gives 0.
    const auto at = [&all](double fraction) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(double(all.size()) * fraction))];
    };
    char line[160];
    std::snprintf(line, sizeof line, "bench questions=%zu seconds=%.3f median_ms=%.3f p99_ms=%.3f", all.size(), seconds,
                  at(0.5), at(0.99));
    print(line);
}

void Host::pump(int ms)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double left = ms - msSince(start);
        if (left <= 0)
            return;
        MSG msg;
        // Rounds up, so that 0.4 ms left waits 1 ms instead of spinning with 0; the tick caps
        // longer waits, so 25.3 ms left waits 10 ms.
        PShellCom::getMessageWithin(&msg, std::min(int(left) + 1, kHostTickMs));
    }
}

// A known command with the wrong number of words falls through to the error as well. The "done"
// line means that the command ran, not that the calls in it succeeded.
bool Host::run(const std::vector<std::string> &args)
{
    // A blank script line counts as handled and prints no "done".
    if (args.empty())
        return true;
    const std::string &command = args[0];
    if (command == "register") {
        print("DllRegisterServer " + resultName(m_register()));
    } else if (command == "unregister") {
        print("DllUnregisterServer " + resultName(m_unregister()));
    } else if (command == "unload") {
        print("DllCanUnloadNow " + resultName(m_canUnloadNow()));
    } else if (command == "overlay" && args.size() == 2) {
        askAll(args[1]);
    } else if (command == "ask" && args.size() == 3) {
        for (int kind = 0; kind < KindCount; ++kind) {
            if (args[1] == kKindNames[kind])
                ask(kind, args[2]);
        }
    } else if (command == "info") {
        info();
    } else if (command == "menu" && (args.size() == 2 || args.size() == 3)) {
        menu(args[1], args.size() == 3 ? std::atoi(args[2].c_str()) : -1);
    } else if (command == "threads" && args.size() >= 3) {
        threads(std::max(1, std::atoi(args[1].c_str())), std::vector<std::string>(args.begin() + 2, args.end()));
    } else if (command == "race" && args.size() == 2) {
        race(std::max(1, std::atoi(args[1].c_str())));
    } else if (command == "bench" && args.size() == 4) {
        bench(std::max(1, std::atoi(args[1].c_str())), args[2], std::max(0, std::atoi(args[3].c_str())));
    } else if (command == "pump" && args.size() == 2) {
        pump(std::atoi(args[1].c_str()));
    } else {
        print("error unknown command: " + command);
        return false;
    }
    print("done " + command);
    return true;
}

int Host::script()
{
    // A reader thread hands each line to this (window) thread as a message, so the lines run
    // between the messages this thread takes and the hooks keep running while it waits.
    std::mutex lock;
    std::deque<std::string> lines;
    const DWORD self = GetCurrentThreadId();
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            {
                std::lock_guard<std::mutex> locker(lock);
                lines.push_back(line);
            }
            // Posted after the line is in the queue and the lock is free, so the woken thread
            // finds the line and does not block.
            PostThreadMessageW(self, kWmScript, 0, 0);
        }
        {
            std::lock_guard<std::mutex> locker(lock);
            // End of input acts as a last "quit", behind the lines still waiting, so those run
            // first.
            lines.push_back("quit");
        }
        PostThreadMessageW(self, kWmScript, 0, 0);
    });
    reader.detach();
    print("ready");
    for (;;) {
        MSG msg;
        PShellCom::getMessageWithin(&msg, kHostTickMs);
        // Whatever woke this thread (the wait ends after a tick at the latest): pump, threads
        // and bench take this thread's messages too, the script's among them, so a waiting
        // line is run in any case.
        std::string line;
        {
            // Held only to take one line; run works without it, so the reader can go on queueing
            // during a long command.
            std::lock_guard<std::mutex> locker(lock);
            if (lines.empty())
                continue;
            line = lines.front();
            lines.pop_front();
        }
        const std::vector<std::string> args = words(line);
        // Handled here because run does not know "quit"; lines queued behind it are not run.
        if (!args.empty() && args[0] == "quit") {
            print("done quit");
            return 0;
        }
        run(args);
    }
}

}
