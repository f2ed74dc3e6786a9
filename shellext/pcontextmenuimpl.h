// The context-menu handler: for one item inside the synced folders, while the main program
// is connected, a titled submenu with the brand's image that offers to view the item online,
// to share a folder or to open a shared folder's options. The chosen entry goes to the link
// worker as a user command; the handler never waits for the main program.
//
// One object per right-click, used by the Explorer thread that made it: Initialize, then
// QueryContextMenu and, if an entry is chosen, InvokeCommand. Made by the class factory with
// a reference count of 1; it frees itself (and its selection) with its last reference.
//
//   separator | > title {bitmap}            offsets: 0 View, 1 Share, 2 Exclude (folders)
//             |     entries of the case     the parent entry takes the identifier after them
//   separator |
#pragma once

#include "pshellinterfaces.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <vector>

class PAreaMap;
class PConnectionState;

// The single selected item of one Initialize.
struct MenuSelection
{
    // At least 2048 characters; a longer name gets a buffer of its own length, so the
    // selection is never cut to the name of another item.
    std::vector<WCHAR> dropBuffer;
    QString path;
    QVariant data;
    PCIDLIST_ABSOLUTE folder = nullptr;
    IDataObject *dataObject = nullptr; // used inside Initialize only

    bool isValid() const { return !path.isEmpty(); }
    // Read afresh each time; an item whose attributes cannot be read counts as a folder.
    bool isDirectory() const;
};

// What a handler decides from; an empty field takes the process's own.
struct PContextMenuContext
{
    PConnectionState *state = nullptr;
    PAreaMap *areaMap = nullptr;
};

// The object's own IUnknown part, a base of its own so that it stays reachable beside the
// IUnknown of the two interface parts.
class PContextMenuUnknown : public IUnknown
{
protected:
    ~PContextMenuUnknown() = default;
};

class PContextMenuImpl final : public PContextMenuUnknown, public IContextMenu, public IShellExtInit
{
public:
    static constexpr int kDropBufferSize = 2048;

    explicit PContextMenuImpl(std::atomic<LONG> *objectCount = nullptr,
                              const PContextMenuContext &context = PContextMenuContext());
    static HRESULT create(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString modulePath);

    HRESULT QueryInterface(REFIID riid, void **ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO *pici) override;
    HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT *pReserved, LPSTR pszName, UINT cchMax) override;

    HRESULT Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject *pdtobj, HKEY hkeyProgID) override;

    const MenuSelection *selection() const { return m_selection.get(); }
    // The user command code of an offset for a file or a folder; 0 when it has none.
    static qint64 commandOf(UINT offset, bool isDirectory);

private:
    ~PContextMenuImpl() = default;
    HRESULT readDroppedItems();

    std::atomic<ULONG> m_refs{1};
    HBITMAP m_bitmap = nullptr;
    std::unique_ptr<MenuSelection> m_selection;
    PContextMenuContext m_context;
};
