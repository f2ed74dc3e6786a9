/*
 * Gives each thread, known by its kernel thread id, a message queue and a chain of hooks.
 * PostThreadMessageW() fills a queue and wakes its thread; takeMessage(), which serves both ways
 * of getting a message, removes one or makes up a timer message, then starts the hook chain. One
 * mutex guards queues and hooks, and it is released before a hook runs, because hooks come back in
 * through CallNextHookEx(). Change notifications take a separate path with their own lock and
 * handler.
 */
#include "pmessagehook.h"

#include "pmenu.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

// An installed hook; its address is the HHOOK, valid until UnhookWindowsHookEx() deletes it.
struct PHook
{
    DWORD thread = 0;
    HOOKPROC proc = nullptr;
};

namespace {

struct ThreadQueue
{
    std::deque<MSG> messages;
    std::condition_variable arrived;
};

std::mutex s_lock;
// takeMessage() keeps a reference to its queue while it waits unlocked. That works because map
// entries do not move when other threads add queues, and none is erased.
std::map<DWORD, ThreadQueue> s_queues;
std::map<DWORD, std::vector<PHook *>> s_hooks; // newest first
std::mutex s_notifyLock;
PShellCom::ChangeNotifyHandler s_notify;

DWORD nowMs()
{
    using namespace std::chrono;
    // Cut to 32 bits, so it starts again from 0 about every 49.7 days; compare times by their
    // unsigned difference.
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Calls just the newest hook; the older ones run if it passes on. The procedure is copied under
// the lock and called outside it, as s_lock is not recursive and CallNextHookEx() takes it again.
LRESULT runHooks(DWORD thread, MSG *msg)
{
    HOOKPROC first = nullptr;
    {
        std::lock_guard<std::mutex> locker(s_lock);
        auto it = s_hooks.find(thread);
        if (it != s_hooks.end() && !it->second.empty())
            first = it->second.front()->proc;
    }
    return first ? first(0, PM_REMOVE, reinterpret_cast<LPARAM>(msg)) : 0;
}

BOOL takeMessage(MSG *msg, int timeoutMs)
{
    const DWORD thread = GetCurrentThreadId();
    {
        std::unique_lock<std::mutex> locker(s_lock);
        ThreadQueue &queue = s_queues[thread];
        // Covers wake-ups without a message, and lets a message posted before the wait through at
        // once.
        auto ready = [&queue] { return !queue.messages.empty(); };
        if (timeoutMs < 0)
            queue.arrived.wait(locker, ready);
        else
            queue.arrived.wait_for(locker, std::chrono::milliseconds(timeoutMs), ready);
        // Still empty here means that the time ran out.
        if (!queue.messages.empty()) {
            *msg = queue.messages.front();
            queue.messages.pop_front();
        } else {
            *msg = MSG();
            msg->message = WM_TIMER;
            msg->time = nowMs();
        }
    }
    // The hooks get the caller's own MSG, so a message number they change is the one tested for
    // WM_QUIT below.
    runHooks(thread, msg);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

}

DWORD GetCurrentThreadId()
{
    return DWORD(::syscall(SYS_gettid));
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId)
{
    if (idHook != WH_GETMESSAGE || !lpfn || dwThreadId == 0) {
        SetLastError(87); // ERROR_INVALID_PARAMETER
        return nullptr;
    }
    auto *hook = new PHook{dwThreadId, lpfn};
    std::lock_guard<std::mutex> locker(s_lock);
    auto &chain = s_hooks[dwThreadId];
    // Put in front because runHooks() starts with the first entry.
    chain.insert(chain.begin(), hook);
    return hook;
}

LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam)
{
    HOOKPROC next = nullptr;
    {
        std::lock_guard<std::mutex> locker(s_lock);
        if (hhk) {
            auto &chain = s_hooks[hhk->thread];
            // With the chain A, B, C, a call from A runs B, and a call from C finds nothing and
            // returns 0.
            for (size_t i = 0; i < chain.size(); ++i) {
                if (chain[i] == hhk) {
                    next = i + 1 < chain.size() ? chain[i + 1]->proc : nullptr;
                    break;
                }
            }
        }
    }
    return next ? next(nCode, wParam, lParam) : 0;
}

BOOL UnhookWindowsHookEx(HHOOK hhk)
{
    if (!hhk)
        return FALSE;
    std::lock_guard<std::mutex> locker(s_lock);
    auto &chain = s_hooks[hhk->thread];
    for (auto it = chain.begin(); it != chain.end(); ++it) {
        if (*it == hhk) {
            // Erased and deleted under one lock, so no other thread can find the freed hook in the
            // chain.
            chain.erase(it);
            delete hhk;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> locker(s_lock);
    // Makes the queue if the thread has not asked for a message yet; the message waits there.
    ThreadQueue &queue = s_queues[idThread];
    MSG msg;
    msg.message = Msg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = nowMs();
    queue.messages.push_back(msg);
    queue.arrived.notify_all();
    return TRUE;
}

BOOL GetMessageW(MSG *lpMsg, HWND, UINT, UINT)
{
    return takeMessage(lpMsg, -1);
}

void SHChangeNotify(LONG wEventId, UINT uFlags, const void *dwItem1, const void *)
{
    // Called from a copy outside the lock, so a handler may install another one without blocking
    // itself.
    PShellCom::ChangeNotifyHandler handler;
    {
        std::lock_guard<std::mutex> locker(s_notifyLock);
        handler = s_notify;
    }
    if (!handler)
        return;
    std::u16string path;
    // The low byte says what dwItem1 is, the higher bits how to flush: 0x3005 gives 0x05, which is
    // SHCNF_PATHW.
    if ((uFlags & 0xFF) == SHCNF_PATHW && dwItem1)
        path = static_cast<const char16_t *>(dwItem1);
    handler(wEventId, uFlags, path);
}

namespace PShellCom {

BOOL getMessageWithin(MSG *msg, int timeoutMs)
{
    // Negative becomes 0, since takeMessage() would take it as a wait without end.
    return takeMessage(msg, timeoutMs < 0 ? 0 : timeoutMs);
}

void setChangeNotifyHandler(ChangeNotifyHandler handler)
{
    std::lock_guard<std::mutex> locker(s_notifyLock);
    s_notify = std::move(handler);
}

int hookCount(DWORD threadId)
{
    std::lock_guard<std::mutex> locker(s_lock);
    auto it = s_hooks.find(threadId);
    return it == s_hooks.end() ? 0 : int(it->second.size());
}

}
