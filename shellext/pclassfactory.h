// The class factory of the extension's four COM classes, and the table that
// DllGetClassObject searches: the context menu, then the Error, Updated and Working overlay
// identifiers. The class identifiers share every digit but the last two of their first
// group: D1 the menu, C1/C2/C3 the Updated/Working/Error identifiers.
//
// A factory is reference counted (1 after construction, freed by its last Release) and may
// be used from any thread. Its first CreateInstance in the process makes the Qt core
// application where none exists and hooks the calling thread's messages, so that Qt events
// posted to objects of that thread run when it takes a message; both happen once, also when
// threads race.
#pragma once

#include "pcomtypes.h"

#include <QString>

#include <atomic>

using PCreator = HRESULT (*)(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString modulePath);

struct PComClass
{
    const char *name;
    CLSID clsid;
    PCreator create;
};

namespace PComClasses {
// The four classes in the table's order.
const PComClass *table(int *count);
const PComClass *find(REFCLSID clsid);
const CLSID &menuId();
const CLSID &updatedId();
const CLSID &workingId();
const CLSID &errorId();
std::atomic<LONG> &objectCount();
std::atomic<LONG> &lockCount();
}

class PELTO_COM_EXPORT PClassFactory : public IClassFactory
{
public:
    PClassFactory(PCreator creator, const QString &modulePath, void *moduleHandle);
    PClassFactory(const PClassFactory &other);
    PClassFactory &operator=(const PClassFactory &other);
    virtual ~PClassFactory();

    HRESULT QueryInterface(REFIID riid, void **ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

    // The thread whose messages run the posted Qt events; 0 before the first CreateInstance.
    static DWORD hookedThread();

private:
    PCreator m_creator;
    std::atomic<LONG> m_refs{1};
    QString m_modulePath;
    void *m_moduleHandle;
};
