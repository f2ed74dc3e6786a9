// Popup menus and bitmaps as the shell's menu calls see them, kept as a tree in memory that a
// host prints or renders and tests read. Each call can be made to fail (the n-th menu call
// from now, with a chosen error), which is how the handler's failure paths are reached.
// Menus of one handler are used by one thread; the failure switch and the last error are
// per thread.
#pragma once

#include "pshellinterfaces.h"

#include <memory>
#include <string>
#include <vector>

constexpr UINT MIIM_STATE = 0x001;
constexpr UINT MIIM_ID = 0x002;
constexpr UINT MIIM_SUBMENU = 0x004;
constexpr UINT MIIM_TYPE = 0x010;
constexpr UINT MIIM_STRING = 0x040;
constexpr UINT MIIM_BITMAP = 0x080;
constexpr UINT MIIM_FTYPE = 0x100;

constexpr UINT MFT_STRING = 0x000;
constexpr UINT MFT_SEPARATOR = 0x800;
constexpr UINT MFS_ENABLED = 0x000;
constexpr UINT MFS_GRAYED = 0x003;
constexpr UINT MFS_DISABLED = 0x003;

constexpr UINT MF_STRING = 0x000;
constexpr UINT MF_GRAYED = 0x001;
constexpr UINT MF_DISABLED = 0x002;
constexpr UINT MF_BYPOSITION = 0x400;
constexpr UINT MF_SEPARATOR = 0x800;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;

struct MENUITEMINFOW
{
    UINT cbSize = sizeof(MENUITEMINFOW);
    UINT fMask = 0;
    UINT fType = 0;
    UINT fState = 0;
    UINT wID = 0;
    HMENU hSubMenu = nullptr;
    HBITMAP hbmpChecked = nullptr;
    HBITMAP hbmpUnchecked = nullptr;
    ULONG_PTR dwItemData = 0;
    LPWSTR dwTypeData = nullptr;
    UINT cch = 0;
    HBITMAP hbmpItem = nullptr;
};

struct PBitmap
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    std::vector<BYTE> pixels;
};

struct PMenuItem
{
    UINT type = MFT_STRING;
    UINT state = MFS_ENABLED;
    UINT id = 0;
    bool hasId = false;
    HMENU submenu = nullptr; // owned by the item
    std::u16string text;
    HBITMAP bitmap = nullptr; // not owned
};

struct PMenu
{
    std::vector<PMenuItem> items;
};

PELTO_COM_EXPORT DWORD GetLastError();
PELTO_COM_EXPORT void SetLastError(DWORD error);

PELTO_COM_EXPORT HMENU CreatePopupMenu();
// Frees the menu and its submenus.
PELTO_COM_EXPORT BOOL DestroyMenu(HMENU hMenu);
PELTO_COM_EXPORT BOOL InsertMenuItemW(HMENU hmenu, UINT item, BOOL fByPosition, const MENUITEMINFOW *lpmi);
PELTO_COM_EXPORT BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
PELTO_COM_EXPORT int GetMenuItemCount(HMENU hMenu);

namespace PShellCom {
// The `n`-th menu call (CreatePopupMenu, InsertMenuItemW, InsertMenuW) of this thread from
// now (1 = the next one) fails with `error`; 0 switches the failure off.
PELTO_COM_EXPORT void failMenuCall(int n, DWORD error);
// The menu as lines, one per item, submenus indented by two spaces:
//   "----" a separator; "[id] text" an entry; "[id] text (grey)" a greyed one; "(no id)" for an
//   entry without identifier; " {bitmap WxH}" when it carries an image; "> " before an entry
//   that opens a submenu.
PELTO_COM_EXPORT std::vector<std::string> menuLines(HMENU hMenu);
PELTO_COM_EXPORT HBITMAP createBitmap(int width, int height, int bitsPerPixel, std::vector<BYTE> pixels);
}
