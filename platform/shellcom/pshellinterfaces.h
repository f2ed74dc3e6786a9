// The shell's interfaces that the extension implements or calls: icon overlay identifiers,
// context menus with their initialisation, and the data object that carries a selection as
// a drop-file list (CF_HDROP) in global memory. Slot order, method names and constants are
// the shell's; memory, drop lists and the storage medium are this platform's small stand-ins.
#pragma once

#include "pcomtypes.h"

#include <string>
#include <vector>

struct PMenu;
struct PBitmap;
using HMENU = PMenu *;
using HBITMAP = PBitmap *;
using HKEY = struct PRegistryKey *;
using HINSTANCE = void *;
using HMODULE = void *;
using HWND = void *;
using HGLOBAL = struct PGlobalMemory *;
using HDROP = void *; // the locked bytes of a drop-file list
using CLIPFORMAT = std::uint16_t;
struct ITEMIDLIST;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST *;

extern PELTO_COM_EXPORT const IID IID_IShellIconOverlayIdentifier;
extern PELTO_COM_EXPORT const IID IID_IContextMenu;
extern PELTO_COM_EXPORT const IID IID_IShellExtInit;
extern PELTO_COM_EXPORT const IID IID_IDataObject;

// --- Overlay identifiers ---------------------------------------------------------------------

constexpr DWORD ISIOI_ICONFILE = 0x1;
constexpr DWORD ISIOI_ICONINDEX = 0x2;

class IShellIconOverlayIdentifier : public IUnknown
{
public:
    virtual HRESULT IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib) = 0;
    virtual HRESULT GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int *pIndex, DWORD *pdwFlags) = 0;
    virtual HRESULT GetPriority(int *pPriority) = 0;

protected:
    ~IShellIconOverlayIdentifier() = default;
};

// --- Data objects ----------------------------------------------------------------------------

constexpr CLIPFORMAT CF_HDROP = 15;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;

struct FORMATETC
{
    CLIPFORMAT cfFormat = 0;
    void *ptd = nullptr;
    DWORD dwAspect = 0;
    LONG lindex = -1;
    DWORD tymed = 0;
};

struct STGMEDIUM
{
    DWORD tymed = TYMED_NULL;
    HGLOBAL hGlobal = nullptr;
    IUnknown *pUnkForRelease = nullptr;
};

class IDataObject : public IUnknown
{
public:
    virtual HRESULT GetData(FORMATETC *pformatetcIn, STGMEDIUM *pmedium) = 0;
    virtual HRESULT GetDataHere(FORMATETC *pformatetc, STGMEDIUM *pmedium) = 0;
    virtual HRESULT QueryGetData(FORMATETC *pformatetc) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC *pformatectIn, FORMATETC *pformatetcOut) = 0;
    virtual HRESULT SetData(FORMATETC *pformatetc, STGMEDIUM *pmedium, BOOL fRelease) = 0;
    virtual HRESULT EnumFormatEtc(DWORD dwDirection, void **ppenumFormatEtc) = 0;
    virtual HRESULT DAdvise(FORMATETC *pformatetc, DWORD advf, void *pAdvSink, DWORD *pdwConnection) = 0;
    virtual HRESULT DUnadvise(DWORD dwConnection) = 0;
    virtual HRESULT EnumDAdvise(void **ppenumAdvise) = 0;

protected:
    ~IDataObject() = default;
};

// Global memory: a block of bytes that can be locked. Allocation never fails here; a block
// can be told to refuse its lock, for tests of that failure.
PELTO_COM_EXPORT HGLOBAL GlobalAlloc(UINT uFlags, size_t dwBytes);
PELTO_COM_EXPORT void *GlobalLock(HGLOBAL hMem);
PELTO_COM_EXPORT BOOL GlobalUnlock(HGLOBAL hMem);
PELTO_COM_EXPORT HGLOBAL GlobalFree(HGLOBAL hMem);
PELTO_COM_EXPORT void ReleaseStgMedium(STGMEDIUM *pmedium);

// A drop-file list, as the shell lays it out: a DROPFILES header then the NUL-terminated
// wide names and one more NUL. iFile 0xFFFFFFFF gives the count; a null buffer gives the
// length of a name (without its NUL); otherwise up to cch - 1 characters and a NUL are
// copied and their number returned.
PELTO_COM_EXPORT UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);

namespace PShellCom {
// A global block holding a drop-file list of `paths`.
PELTO_COM_EXPORT HGLOBAL dropFileList(const std::vector<std::u16string> &paths);
// Makes GlobalLock of this block fail (tests).
PELTO_COM_EXPORT void setLockFails(HGLOBAL hMem, bool fails);
// The number of global blocks alive in the process (tests: every medium was released).
PELTO_COM_EXPORT int liveGlobalBlocks();

// A data object that offers one drop-file list (CF_HDROP in global memory) or, with
// `failGetData`, refuses it. Reference counted; made with a count of 1.
class PELTO_COM_EXPORT DropDataObject final : public IDataObject
{
public:
    static DropDataObject *create(const std::vector<std::u16string> &paths, bool failGetData = false,
                                  bool lockFails = false);

    HRESULT QueryInterface(REFIID riid, void **ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetData(FORMATETC *pformatetcIn, STGMEDIUM *pmedium) override;
    HRESULT GetDataHere(FORMATETC *, STGMEDIUM *) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC *pformatetc) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC *, FORMATETC *) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC *, STGMEDIUM *, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, void **) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC *, DWORD, void *, DWORD *) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(void **) override { return E_NOTIMPL; }

private:
    DropDataObject() = default;
    ~DropDataObject() = default;
    std::vector<std::u16string> m_paths;
    bool m_failGetData = false;
    bool m_lockFails = false;
    std::uint32_t m_refs = 1;
};
}

// --- Context menus ---------------------------------------------------------------------------

constexpr UINT CMF_NORMAL = 0x0;
constexpr UINT CMF_DEFAULTONLY = 0x1;
constexpr UINT GCS_VERBA = 0x0;
constexpr UINT GCS_HELPTEXTA = 0x1;
constexpr UINT GCS_VALIDATEA = 0x2;
constexpr UINT GCS_VERBW = 0x4;
constexpr UINT GCS_HELPTEXTW = 0x5;

struct CMINVOKECOMMANDINFO
{
    DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
    DWORD fMask = 0;
    HWND hwnd = nullptr;
    const char *lpVerb = nullptr; // an offset in its low word when the high word is 0
    const char *lpParameters = nullptr;
    const char *lpDirectory = nullptr;
    int nShow = 0;
    DWORD dwHotKey = 0;
    void *hIcon = nullptr;
};

// The offset form of a verb (MAKEINTRESOURCEA).
inline const char *MAKEINTRESOURCEA(UINT_PTR offset) { return reinterpret_cast<const char *>(offset & 0xFFFF); }
constexpr UINT_PTR HIWORD(UINT_PTR value) { return (value >> 16) & 0xFFFF; }
constexpr UINT_PTR LOWORD(UINT_PTR value) { return value & 0xFFFF; }

class IContextMenu : public IUnknown
{
public:
    virtual HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO *pici) = 0;
    virtual HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT *pReserved, LPSTR pszName, UINT cchMax) = 0;

protected:
    ~IContextMenu() = default;
};

class IShellExtInit : public IUnknown
{
public:
    virtual HRESULT Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject *pdtobj, HKEY hkeyProgID) = 0;

protected:
    ~IShellExtInit() = default;
};
