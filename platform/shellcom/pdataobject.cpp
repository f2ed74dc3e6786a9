// Global memory, drop-file lists and the drop-list data object.
#include "pshellinterfaces.h"

#include <atomic>
#include <cstring>

// The four identifiers below carry the platform's published values. QueryInterface() compares all
// their bytes, so a changed digit makes a caller's request end in E_NOINTERFACE.
const IID IID_IShellIconOverlayIdentifier = {0x0C6C4200, 0xC589, 0x11D0, {0x99, 0x9A, 0x00, 0xC0, 0x4F, 0xD6, 0x55, 0xE1}};
const IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The block behind an HGLOBAL. The handle is the address of this object, not of the data, so
// callers reach the bytes through GlobalLock().
struct PGlobalMemory
{
    std::vector<BYTE> bytes;
    int locks = 0;
    // Makes GlobalLock() return null, so that a caller's path for a failed lock can be run.
    bool lockFails = false;
};

namespace {
std::atomic<int> s_liveBlocks{0};

// The shell's DROPFILES header: offset of the names, drop point, non-client flag, wide flag.
struct DropFilesHeader
{
    // Counted in bytes from the start of the block; dropFileList() puts the names right after the
    // 20-byte header.
    DWORD pFiles;
    LONG x;
    LONG y;
    BOOL fNC;
    BOOL fWide;
};
}

HGLOBAL GlobalAlloc(UINT, size_t dwBytes)
{
    auto *memory = new PGlobalMemory();
    // The bytes are zeroed whatever the flags say; dropFileList() takes its terminators from this.
    memory->bytes.assign(dwBytes, 0);
    ++s_liveBlocks;
    return memory;
}

void *GlobalLock(HGLOBAL hMem)
{
    if (!hMem || hMem->lockFails)
        return nullptr;
    ++hMem->locks;
    return hMem->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    if (!hMem || hMem->locks == 0)
        return FALSE;
    // TRUE while other locks remain: after two locks the first unlock gives TRUE and the second
    // FALSE.
    return --hMem->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    if (hMem) {
        delete hMem;
        --s_liveBlocks;
    }
    return nullptr;
}

void ReleaseStgMedium(STGMEDIUM *pmedium)
{
    if (!pmedium)
        return;
    // With pUnkForRelease set, that object answers for the content and hGlobal is not freed here.
    if (pmedium->pUnkForRelease)
        pmedium->pUnkForRelease->Release();
    else if (pmedium->tymed == TYMED_HGLOBAL)
        GlobalFree(pmedium->hGlobal);
    *pmedium = STGMEDIUM();
}

// Takes the address of the DROPFILES data, as GlobalLock() returns it, not the HGLOBAL. The names
// are read as UTF-16, the form dropFileList() writes.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch)
{
    if (!hDrop)
        return 0;
    DropFilesHeader header;
    std::memcpy(&header, hDrop, sizeof header);
    const auto *names = reinterpret_cast<const char16_t *>(static_cast<const BYTE *>(hDrop) + header.pFiles);
    UINT index = 0;
    // The names lie back to back, each with its NUL, and an empty name ends the list: "a" and "bc"
    // are stored as a, 0, b, c, 0, 0.
    while (*names) {
        const std::u16string name(names);
        if (index == iFile) {
            if (!lpszFile)
                return UINT(name.size());
            if (cch == 0)
                return 0;
            // Leaves room for the NUL: with cch 4, "abcdef" is cut to "abc" and 3 is returned. A
            // cch of 0 has to be gone by now, as cch - 1 would wrap.
            const UINT copied = UINT(name.size()) < cch - 1 ? UINT(name.size()) : cch - 1;
            std::memcpy(lpszFile, name.data(), copied * sizeof(WCHAR));
            lpszFile[copied] = 0;
            return copied;
        }
        names += name.size() + 1;
        ++index;
    }
    // Index 0xFFFFFFFF asks for the number of names; another index past the end gives 0.
    return iFile == 0xFFFFFFFFu ? index : 0;
}

namespace PShellCom {

HGLOBAL dropFileList(const std::vector<std::u16string> &paths)
{
    // Starts at one for the empty name that ends the list. "a" and "bc" need 1 + 2 + 3 = 6 units,
    // so the block is 20 + 12 = 32 bytes.
    size_t characters = 1;
    for (const std::u16string &path : paths)
        characters += path.size() + 1;
    HGLOBAL memory = GlobalAlloc(0, sizeof(DropFilesHeader) + characters * sizeof(WCHAR));
    const DropFilesHeader header{DWORD(sizeof(DropFilesHeader)), 0, 0, FALSE, TRUE};
    std::memcpy(memory->bytes.data(), &header, sizeof header);
    auto *out = reinterpret_cast<char16_t *>(memory->bytes.data() + sizeof header);
    for (const std::u16string &path : paths) {
        std::memcpy(out, path.data(), path.size() * sizeof(WCHAR));
        out += path.size() + 1; // the block is zeroed: the NUL is there
    }
    return memory;
}

void setLockFails(HGLOBAL hMem, bool fails)
{
    if (hMem)
        hMem->lockFails = fails;
}

int liveGlobalBlocks()
{
    return s_liveBlocks.load();
}

DropDataObject *DropDataObject::create(const std::vector<std::u16string> &paths, bool failGetData, bool lockFails)
{
    auto *object = new DropDataObject();
    object->m_paths = paths;
    object->m_failGetData = failGetData;
    object->m_lockFails = lockFails;
    return object;
}

HRESULT DropDataObject::QueryInterface(REFIID riid, void **ppvObject)
{
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
        *ppvObject = static_cast<IDataObject *>(this);
        // The caller receives a counted reference and must give it back with Release().
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG DropDataObject::AddRef()
{
    return ++m_refs;
}

ULONG DropDataObject::Release()
{
    // Kept in a local because no member may be read after the delete.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT DropDataObject::QueryGetData(FORMATETC *format)
{
    // tymed is a set of bits: a caller that accepts several media is served if TYMED_HGLOBAL is
    // among them.
    return format && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : E_INVALIDARG;
}

HRESULT DropDataObject::GetData(FORMATETC *format, STGMEDIUM *medium)
{
    if (m_failGetData || !medium || QueryGetData(format) != S_OK)
        return E_FAIL;
    medium->tymed = TYMED_HGLOBAL;
    // Each call makes a new block. As pUnkForRelease is null, it belongs to the receiver, and
    // ReleaseStgMedium() frees it.
    medium->hGlobal = dropFileList(m_paths);
    medium->pUnkForRelease = nullptr;
    setLockFails(medium->hGlobal, m_lockFails);
    return S_OK;
}

}
