/*
 * Keeps popup menus as trees of items in memory. Both insert calls translate their arguments into
 * a PMenuItem and hand it to insertItem(), which checks the menu, counts the call against the
 * failure switch and places the entry. CreatePopupMenu() counts against the same switch. A submenu
 * belongs to the item it was inserted with, so destroying the top menu frees the whole tree, while
 * bitmaps stay with their creator. menuLines() walks the same tree to turn it into text.
 */
#include "pmenu.h"

namespace {
thread_local DWORD t_lastError = 0;
// Menu calls left up to and including the failing one; zero or less means the switch is off.
thread_local int t_failIn = 0;
thread_local DWORD t_failError = 0;

// Counts one menu call; true when this one is to fail (the error is then set).
bool failsNow()
{
    if (t_failIn <= 0)
        return false;
    // With 2 set, the first call lowers it to 1 and goes on, the second reaches 0 and fails. The 0
    // then leaves the switch off, so one setting fails one call.
    if (--t_failIn > 0)
        return false;
    t_lastError = t_failError;
    return true;
}

// Frees the submenus depth first and empties the list, but leaves `menu` itself to the caller.
void destroyItems(PMenu *menu)
{
    for (PMenuItem &item : menu->items) {
        if (item.submenu) {
            destroyItems(item.submenu);
            delete item.submenu;
        }
    }
    menu->items.clear();
}

BOOL insertItem(HMENU menu, UINT position, PMenuItem item)
{
    if (!menu) {
        t_lastError = ERROR_INVALID_MENU_HANDLE;
        return FALSE;
    }
    // A null menu was refused above, so it does not use up a count. When the call fails here, the
    // entry's submenu is not freed and stays with the caller.
    if (failsNow())
        return FALSE;
    // A position past the end appends: with three items, 0xFFFFFFFF becomes 3.
    const size_t at = position > menu->items.size() ? menu->items.size() : position;
    menu->items.insert(menu->items.begin() + long(at), std::move(item));
    return TRUE;
}

void appendLines(HMENU menu, const std::string &indent, std::vector<std::string> *lines)
{
    for (const PMenuItem &item : menu->items) {
        if (item.type & MFT_SEPARATOR) {
            lines->push_back(indent + "----");
            continue;
        }
        std::string line = indent + (item.submenu ? "> " : "");
        line += item.hasId ? "[" + std::to_string(item.id) + "] " : "(no id) ";
        line += PShellCom::toUtf8(item.text);
        // MFS_GRAYED has two bits, and either one marks the entry as grey.
        if ((item.state & MFS_GRAYED) != 0)
            line += " (grey)";
        if (item.bitmap)
            line += " {bitmap " + std::to_string(item.bitmap->width) + "x" + std::to_string(item.bitmap->height) + "}";
        lines->push_back(line);
        if (item.submenu)
            appendLines(item.submenu, indent + "  ", lines);
    }
}
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

HMENU CreatePopupMenu()
{
    if (failsNow())
        return nullptr;
    return new PMenu();
}

BOOL DestroyMenu(HMENU hMenu)
{
    if (!hMenu) {
        t_lastError = ERROR_INVALID_MENU_HANDLE;
        return FALSE;
    }
    destroyItems(hMenu);
    delete hMenu;
    return TRUE;
}

BOOL InsertMenuItemW(HMENU hmenu, UINT item, BOOL fByPosition, const MENUITEMINFOW *lpmi)
{
    if (!lpmi || !fByPosition) {
        // Insertion before an identifier is not used by the extension.
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    PMenuItem entry;
    // A field counts only if its bit is in fMask; the others keep the defaults of PMenuItem, so an
    // entry without MIIM_ID has hasId false.
    if (lpmi->fMask & (MIIM_FTYPE | MIIM_TYPE))
        entry.type = lpmi->fType;
    if (lpmi->fMask & MIIM_STATE)
        entry.state = lpmi->fState;
    if (lpmi->fMask & MIIM_ID) {
        entry.id = lpmi->wID;
        entry.hasId = true;
    }
    if (lpmi->fMask & MIIM_SUBMENU)
        entry.submenu = lpmi->hSubMenu;
    // Text comes with MIIM_STRING, or with MIIM_TYPE unless the type is a separator. It is copied,
    // so the caller's buffer need not outlive the call.
    if (((lpmi->fMask & MIIM_STRING) || ((lpmi->fMask & MIIM_TYPE) && !(lpmi->fType & MFT_SEPARATOR)))
        && lpmi->dwTypeData)
        entry.text = lpmi->dwTypeData;
    if (lpmi->fMask & MIIM_BITMAP)
        entry.bitmap = lpmi->hbmpItem;
    return insertItem(hmenu, item, std::move(entry));
}

BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    if (!(uFlags & MF_BYPOSITION)) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    PMenuItem entry;
    entry.type = (uFlags & MF_SEPARATOR) ? MFT_SEPARATOR : MFT_STRING;
    // The MF_ flags differ from the stored MFS_ values: MF_GRAYED (1) and MF_DISABLED (2) each
    // become MFS_GRAYED (3).
    entry.state = (uFlags & (MF_GRAYED | MF_DISABLED)) ? MFS_GRAYED : MFS_ENABLED;
    entry.id = UINT(uIDNewItem);
    entry.hasId = true;
    if (lpNewItem && !(uFlags & MF_SEPARATOR))
        entry.text = lpNewItem;
    return insertItem(hMenu, uPosition, std::move(entry));
}

int GetMenuItemCount(HMENU hMenu)
{
    if (!hMenu) {
        t_lastError = ERROR_INVALID_MENU_HANDLE;
        // Sets a bad handle apart from an empty menu, which gives 0.
        return -1;
    }
    return int(hMenu->items.size());
}

namespace PShellCom {

void failMenuCall(int n, DWORD error)
{
    // Replaces a failure that is still pending on this thread.
    t_failIn = n;
    t_failError = error;
}

std::vector<std::string> menuLines(HMENU hMenu)
{
    std::vector<std::string> lines;
    if (hMenu)
        appendLines(hMenu, std::string(), &lines);
    return lines;
}

// The caller keeps the bitmap: destroying a menu that shows it does not free it.
HBITMAP createBitmap(int width, int height, int bitsPerPixel, std::vector<BYTE> pixels)
{
    auto *bitmap = new PBitmap();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->pixels = std::move(pixels);
    return bitmap;
}

}
