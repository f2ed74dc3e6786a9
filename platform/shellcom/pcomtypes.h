// The basic types of the shell's component model as the shell extension and its host use
// them: HRESULT and its values, class and interface identifiers, IUnknown and IClassFactory.
// Written for this platform from the calls the extension makes; the numbers are the shell's
// own, so results read the same in a log on either platform.
//
// Interfaces are plain C++ classes of pure virtual functions in the shell's slot order. They
// have no virtual destructor (that would add a slot): an object is freed by its own
// Release(), never through an interface pointer.
#pragma once

#include <cstdint>
#include <string>

using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using BYTE = std::uint8_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR *;
using LPCWSTR = const WCHAR *;
using LPSTR = char *;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

#define PELTO_COM_EXPORT __attribute__((visibility("default")))

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code)
{
    return HRESULT((std::uint32_t(severity) << 31) | (std::uint32_t(facility) << 16) | std::uint32_t(code & 0xFFFF));
}
constexpr unsigned HRESULT_CODE(HRESULT hr) { return std::uint32_t(hr) & 0xFFFF; }
constexpr unsigned FACILITY_WIN32 = 7;
// A Win32 error code as a failure HRESULT (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return HRESULT(error) <= 0 ? HRESULT(error) : MAKE_HRESULT(1, FACILITY_WIN32, error);
}

struct GUID
{
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

PELTO_COM_EXPORT bool operator==(const GUID &a, const GUID &b);
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
inline bool IsEqualGUID(const GUID &a, const GUID &b) { return a == b; }

namespace PShellCom {
enum class HexCase { Upper, Lower };
// The registry text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
PELTO_COM_EXPORT std::string guidText(const GUID &guid, HexCase hexCase = HexCase::Upper);
// Parses the registry text form (either letter case); false when it is not one.
PELTO_COM_EXPORT bool parseGuid(const std::string &text, GUID *guid);
// "0x80004005": how results are printed.
PELTO_COM_EXPORT std::string hresultText(HRESULT hr);
// UTF-16 and UTF-8 for the plain C++ side (invalid sequences become U+FFFD).
PELTO_COM_EXPORT std::string toUtf8(const std::u16string &text);
PELTO_COM_EXPORT std::u16string fromUtf8(const std::string &text);
}

extern PELTO_COM_EXPORT const IID IID_IUnknown;
extern PELTO_COM_EXPORT const IID IID_IClassFactory;

class IUnknown
{
public:
    virtual HRESULT QueryInterface(REFIID riid, void **ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown
{
public:
    virtual HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
