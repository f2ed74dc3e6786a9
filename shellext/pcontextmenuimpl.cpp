/*
 * Turns one selected item into menu entries, and a chosen entry into a user command. Initialize()
 * stores the item in m_selection, and QueryContextMenu(), InvokeCommand() and GetCommandString()
 * decide from it, so without it they add or send nothing. Menu identifiers are handed out in entry
 * order from idCmdFirst, and commandOf() relies on that order to map an offset back to a command.
 */
#include "pcontextmenuimpl.h"

#include "pareamap.h"
#include "pcomcreate.h"
#include "pconnectionstate.h"
#include "pmenubitmap.h"
#include "pshelllink.h"

#include "pmenu.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

bool MenuSelection::isDirectory() const
{
    const QFileInfo info(path);
    return !info.exists() || info.isDir();
}

// The bitmap handle is read once here, so PMenuBitmap::load() must have run before for the entry
// to have an image.
PContextMenuImpl::PContextMenuImpl(std::atomic<LONG> *objectCount, const PContextMenuContext &context)
    : m_bitmap(PMenuBitmap::handle())
    , m_context(context)
{
    if (!m_context.state)
        m_context.state = PConnectionState::instance();
    if (!m_context.areaMap)
        m_context.areaMap = PAreaMap::instance();
    if (objectCount)
        ++*objectCount;
}

HRESULT PContextMenuImpl::create(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString)
{
    return createAndQuery<PContextMenuImpl>(riid, ppv, objectCount);
}

HRESULT PContextMenuImpl::QueryInterface(REFIID riid, void **ppvObject)
{
    if (!ppvObject)
        return E_INVALIDARG;
    // IUnknown is a base of all three parts, so a direct cast would be ambiguous. Going through
    // PContextMenuUnknown gives the same address on every call, which COM needs to tell whether
    // two interfaces belong to one object.
    if (riid == IID_IUnknown)
        *ppvObject = static_cast<IUnknown *>(static_cast<PContextMenuUnknown *>(this));
    else if (riid == IID_IContextMenu)
        *ppvObject = static_cast<IContextMenu *>(this);
    else if (riid == IID_IShellExtInit)
        *ppvObject = static_cast<IShellExtInit *>(this);
    else {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG PContextMenuImpl::AddRef()
{
    return ++m_refs;
}

ULONG PContextMenuImpl::Release()
{
    // The new count is kept in a local because the member is gone after the delete.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

qint64 PContextMenuImpl::commandOf(UINT offset, bool isDirectory)
{
    // The offsets follow the order in which QueryContextMenu() lists its entries: viewing comes
    // first, and sharing or shared folder options second. A new entry must keep both places in
    // step.
    switch (offset) {
    case 0:
        return PShell::ViewCommand;
    case 1:
        return PShell::ShareCommand;
    case 2:
        return isDirectory ? PShell::ExcludeCommand : PShell::NoCommand;
    default:
        return PShell::NoCommand;
    }
}

// --- Initialize -------------------------------------------------------------------------------

HRESULT PContextMenuImpl::Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject *pdtobj, HKEY)
{
    if (!pdtobj)
        return E_INVALIDARG;
    // A fresh selection replaces the one of an earlier call, so nothing of the old item remains if
    // reading fails.
    m_selection = std::make_unique<MenuSelection>();
    m_selection->folder = pidlFolder;
    m_selection->dataObject = pdtobj;
    const HRESULT result = readDroppedItems();
    // The data object is borrowed without a reference, so the pointer is dropped before the call
    // returns.
    m_selection->dataObject = nullptr;
    return result;
}

HRESULT PContextMenuImpl::readDroppedItems()
{
    FORMATETC format;
    format.cfFormat = CF_HDROP;
    format.ptd = nullptr;
    format.dwAspect = DVASPECT_CONTENT;
    format.lindex = -1;
    format.tymed = TYMED_HGLOBAL;
    STGMEDIUM medium;
    if (FAILED(m_selection->dataObject->GetData(&format, &medium)))
        return E_FAIL;
    HRESULT result = E_FAIL;
    if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
        // The index 0xFFFFFFFF asks for the number of items. Any number but one fails, so a
        // multiple selection gets no menu from this handler.
        if (DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0) == 1) {
            // The whole name: a name cut to the buffer would name another item.
            const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
            // The length comes without the terminating NUL, hence the added one. A name of 20
            // characters gets the minimum of 2048, a name of 3000 gets 3001.
            m_selection->dropBuffer.assign(std::max<size_t>(kDropBufferSize, size_t(length) + 1), 0);
            const UINT read = DragQueryFileW(drop, 0, m_selection->dropBuffer.data(),
                                             UINT(m_selection->dropBuffer.size()));
            if (read > 0) {
                // ".." never leads out of a root unseen: "Sync/../Sync2" is not below "Sync".
                m_selection->path = QDir::cleanPath(QString::fromUtf16(m_selection->dropBuffer.data(), int(read)));
                m_selection->data = QVariant(m_selection->path);
            }
            // Also reached when the name could not be read. The path is then empty, isValid() is
            // false and the later calls turn the selection down.
            result = S_OK;
        }
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return result;
}

// --- QueryContextMenu -----------------------------------------------------------------------

namespace {

HRESULT lastErrorResult()
{
    const DWORD error = GetLastError();
    // An error code of 0 would convert to S_OK and report a failed call as a success, so it
    // becomes E_FAIL.
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

BOOL insertSeparator(HMENU menu, UINT position)
{
    MENUITEMINFOW item;
    item.fMask = MIIM_TYPE;
    item.fType = MFT_SEPARATOR;
    return InsertMenuItemW(menu, position, TRUE, &item);
}

BOOL insertString(HMENU menu, UINT position, const QString &text, UINT id, bool enabled, bool hasCommand)
{
    // The item points into this string, so it has to live until the insertion returns.
    std::u16string wide = text.toStdU16String();
    MENUITEMINFOW item;
    // The identifier field counts only with MIIM_ID; a greyed entry leaves the flag out, and its
    // wID of 0 is ignored.
    item.fMask = MIIM_STRING | MIIM_STATE | (hasCommand ? MIIM_ID : 0u);
    item.fType = MFT_STRING;
    item.fState = enabled ? MFS_ENABLED : MFS_GRAYED;
    item.wID = id;
    item.dwTypeData = &wide[0];
    item.cch = UINT(wide.size());
    return InsertMenuItemW(menu, position, TRUE, &item);
}

struct SubmenuEntry
{
    const char *text;
    bool command; // takes the next identifier, enabled; else greyed without one
};

}

HRESULT PContextMenuImpl::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                           UINT uFlags)
{
    // The shell wants only the default entry here, and this handler has none to offer.
    if (uFlags & CMF_DEFAULTONLY)
        return MAKE_HRESULT(0, 0, 0);
    UINT next = idCmdFirst;
    if (!m_context.state->isConnected()) {
        qDebug() << "PContextMenuImpl.Disconnected";
        return MAKE_HRESULT(0, 0, 0);
    }
    const QString path = m_selection ? m_selection->path : QString();
    if (!m_context.areaMap->isInArea(path)) {
        qDebug() << "PContextMenuImpl.QueryContextMenu but outside scope" << path;
        return MAKE_HRESULT(0, 0, 0);
    }
    if (!m_selection || !m_selection->isValid()) {
        qDebug() << "PContextMenuImpl::QueryContextMenu Ignoring invalid selection";
        return MAKE_HRESULT(0, 0, 0);
    }

    // The case of the item, in the order the cases are tested.
    std::vector<SubmenuEntry> entries;
    QStringList below;
    if (!m_selection->isDirectory())
        entries = {{"View file online...", true}};
    else if (m_context.areaMap->isRoot(path))
        entries = {{"View folder online...", true}};
    else if (m_context.areaMap->isSharedFolder(path))
        entries = {{"View folder online...", true}, {"View shared folder options...", true}};
    else if (m_context.areaMap->sharedFoldersBelow(path, below))
        entries = {{"View folder online...", true}, {"Share this folder...", false}};
    else
        entries = {{"View folder online...", true}, {"Share this folder...", true}};

    // Every identifier must lie in the range: a range too small gets nothing at all.
    UINT needed = 1; // the parent entry
    // Greyed entries take no identifier. A plain folder needs 3 (two commands and the parent), a
    // folder with shared folders below it needs 2.
    for (const SubmenuEntry &entry : entries)
        needed += entry.command ? 1 : 0;
    // The order of the bounds is tested first because the unsigned subtraction would wrap. With
    // idCmdFirst 100 and needed 3, idCmdLast must be at least 102: 102 - 100 is 2, which is not
    // less than 3 - 1.
    if (idCmdLast < idCmdFirst || idCmdLast - idCmdFirst < needed - 1) {
        qDebug() << "PContextMenuImpl::QueryContextMenu command range too small" << idCmdFirst << idCmdLast;
        return MAKE_HRESULT(0, 0, 0);
    }

    if (!insertSeparator(hmenu, indexMenu))
        return lastErrorResult();
    HMENU submenu = CreatePopupMenu();
    if (!submenu)
        return lastErrorResult();
    UINT position = 0;
    for (const SubmenuEntry &entry : entries) {
        const QString text = m_context.state->translate(entry.text);
        if (!insertString(submenu, position++, text, entry.command ? next : 0, entry.command, entry.command)) {
            // The error is read before DestroyMenu(), which could overwrite it.
            const HRESULT failure = lastErrorResult();
            DestroyMenu(submenu);
            return failure;
        }
        if (entry.command)
            ++next;
    }
    std::u16string title = m_context.state->translate("tovena.contextmenu.title").toStdU16String();
    MENUITEMINFOW parent;
    parent.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP;
    parent.fState = 0;
    // The parent takes its identifier last, so that the entries keep the offsets commandOf()
    // expects. For a plain folder and idCmdFirst 100, View gets 100, Share 101 and the parent 102.
    parent.wID = next++;
    parent.hSubMenu = submenu;
    parent.dwTypeData = &title[0];
    parent.cch = UINT(title.size());
    parent.hbmpItem = m_bitmap;
    if (!InsertMenuItemW(hmenu, indexMenu + 1, TRUE, &parent)) {
        const HRESULT failure = lastErrorResult();
        DestroyMenu(submenu);
        return failure;
    }
    // The submenu now belongs to hmenu and is destroyed with it, so a failure from here on must
    // not destroy it again.
    if (!insertSeparator(hmenu, indexMenu + 2))
        return lastErrorResult();
    // The code part of the result tells the shell how many identifiers were used: in the example
    // above next is 103, so it is 3. The shell numbers the following handler's entries from there.
    return MAKE_HRESULT(0, 0, next - idCmdFirst);
}

// --- Commands -------------------------------------------------------------------------------

HRESULT PContextMenuImpl::InvokeCommand(CMINVOKECOMMANDINFO *pici)
{
    // A non-zero high word means that lpVerb points to a verb's name; only menu offsets are
    // handled here.
    if (!pici || HIWORD(reinterpret_cast<UINT_PTR>(pici->lpVerb)) != 0)
        return E_FAIL;
    // Nothing to send for no selection, or one whose item could not be read.
    if (!m_selection || !m_selection->isValid())
        return E_FAIL;
    // The low word is the offset from idCmdFirst, not the identifier: the entry inserted as 101
    // with idCmdFirst 100 arrives as 1, the share command.
    const qint64 code = commandOf(UINT(LOWORD(reinterpret_cast<UINT_PTR>(pici->lpVerb))), m_selection->isDirectory());
    if (code == PShell::NoCommand)
        return E_FAIL;
    m_context.state->issueCommand(code, m_selection->data);
    return S_OK;
}

// Only tells whether the offset has a command for this item; no text is written to the buffer.
HRESULT PContextMenuImpl::GetCommandString(UINT_PTR idCmd, UINT, UINT *, LPSTR, UINT)
{
    if (!m_selection)
        return E_INVALIDARG;
    // Tested at full width before the cast to UINT, which would turn 0x100000000 into 0, a valid
    // offset.
    if (idCmd > 2)
        return E_INVALIDARG;
    return commandOf(UINT(idCmd), m_selection->isDirectory()) != PShell::NoCommand ? S_OK : E_INVALIDARG;
}
