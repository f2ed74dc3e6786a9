// Thread message queues with get-message hooks, and the shell's change notification, as far
// as the extension and its host use them. A host thread takes its messages with
// GetMessageW; each message taken first runs the hooks installed for that thread (newest
// first, each passing on with CallNextHookEx). The host program supplies what the shell
// would do with a change notification by installing a handler.
#pragma once

#include "pshellinterfaces.h"

#include <functional>

constexpr int WH_GETMESSAGE = 3;
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr WPARAM PM_REMOVE = 0x0001;

struct MSG
{
    HWND hwnd = nullptr;
    UINT message = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

using HHOOK = struct PHook *;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

PELTO_COM_EXPORT DWORD GetCurrentThreadId();
// Only WH_GETMESSAGE for one thread of this process is supported.
PELTO_COM_EXPORT HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
PELTO_COM_EXPORT LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
PELTO_COM_EXPORT BOOL UnhookWindowsHookEx(HHOOK hhk);
PELTO_COM_EXPORT BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Waits for the next message posted to this thread, runs the thread's hooks on it and
// returns FALSE for WM_QUIT, TRUE otherwise.
PELTO_COM_EXPORT BOOL GetMessageW(MSG *lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);

constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
constexpr UINT SHCNF_PATHW = 0x0005;
constexpr UINT SHCNF_FLUSHNOWAIT = 0x3000;
PELTO_COM_EXPORT void SHChangeNotify(LONG wEventId, UINT uFlags, const void *dwItem1, const void *dwItem2);

namespace PShellCom {
// Like GetMessageW, but a wait longer than `timeoutMs` ends with a WM_TIMER message (the
// host's own timer), which runs the hooks as well.
PELTO_COM_EXPORT BOOL getMessageWithin(MSG *msg, int timeoutMs);
// Where change notifications go; `path` is the item for SHCNF_PATHW, else empty. Called on
// the notifying thread. An empty handler drops them.
using ChangeNotifyHandler = std::function<void(LONG event, UINT flags, const std::u16string &path)>;
PELTO_COM_EXPORT void setChangeNotifyHandler(ChangeNotifyHandler handler);
// How many hooks are installed for a thread (tests: hooked once).
PELTO_COM_EXPORT int hookCount(DWORD threadId);
}
