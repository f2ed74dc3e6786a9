// The three icon overlay identifiers, one per item state that the main program reports: up
// to date, being transferred, in error. Each object asks through a connector of its own
// (made and initialised by the constructor, never destroyed: it stays registered with the
// link worker until the process ends) and names an icon file beside the library.
//
// Objects are made by the class factory with a reference count of 1 and free themselves
// when the count drops to 0. IsMemberOf blocks the calling thread until the worker answers;
// any thread may call it, several at once.
#pragma once

#include "pconnector.h"

#include "pshellinterfaces.h"

#include <QString>

#include <atomic>

class PShellOverlayBase : public IShellIconOverlayIdentifier
{
public:
    HRESULT QueryInterface(REFIID riid, void **ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib) override;
    HRESULT GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int *pIndex, DWORD *pdwFlags) override;
    HRESULT GetPriority(int *pPriority) override;

    int kind() const { return m_connector->kind(); }
    // The module's folder with "/" separators, then "/" and the icon file's name.
    static QString iconPath(const QString &modulePath, const QString &iconFile);

protected:
    PShellOverlayBase(int kind, const char *iconFile, std::atomic<LONG> *objectCount, const QString &modulePath);
    virtual ~PShellOverlayBase() = default;

private:
    std::atomic<ULONG> m_refs{1};
    const QString m_modulePath;
    const QString m_iconFile;
    PConnector *m_connector; // never freed: see above
};

class PShellOverlayUpdated final : public PShellOverlayBase
{
public:
    PShellOverlayUpdated(std::atomic<LONG> *objectCount, const QString &modulePath);
    static HRESULT create(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString modulePath);
};

class PShellOverlayWorking final : public PShellOverlayBase
{
public:
    PShellOverlayWorking(std::atomic<LONG> *objectCount, const QString &modulePath);
    static HRESULT create(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString modulePath);
};

class PShellOverlayError final : public PShellOverlayBase
{
public:
    PShellOverlayError(std::atomic<LONG> *objectCount, const QString &modulePath);
    static HRESULT create(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString modulePath);
};
