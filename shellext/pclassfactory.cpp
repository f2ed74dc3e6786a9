/*
 * Maps class ids to creator functions and makes the extension's objects through them.
 * PComClasses::find looks an id up in a fixed table, and a PClassFactory built with a creator
 * calls it from CreateInstance. Before that call, CreateInstance sees to what the objects share:
 * the Qt application object, the menu image and one message hook. The object and lock counts are
 * process-wide atomics.
 */
#include "pclassfactory.h"

#include "pcontextmenuimpl.h"
#include "pshellclassids.h"
#include "pmenubitmap.h"
#include "pshelloverlay.h"

#include "pmessagehook.h"

#include <QCoreApplication>
#include <QDebug>

#include <mutex>

namespace {

CLSID parsed(const char *text)
{
    CLSID id;
    const bool ok = PShellCom::parseGuid(text, &id);
    Q_ASSERT(ok);
    Q_UNUSED(ok);
    return id;
}

// These stand above the table on purpose: globals of one source file are initialised from top to
// bottom, and the table copies the ids.
const CLSID kMenuId = parsed(PShellClassIds::kMenu);
const CLSID kUpdatedId = parsed(PShellClassIds::kUpdated);
const CLSID kWorkingId = parsed(PShellClassIds::kWorking);
const CLSID kErrorId = parsed(PShellClassIds::kError);

const PComClass kTable[] = {
    {"PContextMenuImpl", kMenuId, &PContextMenuImpl::create},
    {"PShellOverlayError", kErrorId, &PShellOverlayError::create},
    {"PShellOverlayUpdated", kUpdatedId, &PShellOverlayUpdated::create},
    {"PShellOverlayWorking", kWorkingId, &PShellOverlayWorking::create},
};

// Guards the creation of the application object and of the hook, so threads that create objects at
// the same moment set up one of each.
std::mutex s_setupLock;
HHOOK s_hook = nullptr;
// Atomic because hookedThread reads it without the setup lock.
std::atomic<DWORD> s_hookedThread{0};
int s_argc = 0; // lives as long as the application object

// Runs on every message the hooked thread takes: first the Qt events posted to that
// thread's objects, then the next hook.
LRESULT getMessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents();
    // Passed on in every case, so that other hooks on this thread still see the message.
    return CallNextHookEx(s_hook, code, wParam, lParam);
}

}

namespace PComClasses {

const PComClass *table(int *count)
{
    *count = int(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// id.
const PComClass *find(REFCLSID clsid)
{
    for (const PComClass &entry : kTable) {
        if (entry.clsid == clsid)
            return &entry;
    }
    return nullptr;
}

const CLSID &menuId() { return kMenuId; }
const CLSID &updatedId() { return kUpdatedId; }
const CLSID &workingId() { return kWorkingId; }
const CLSID &errorId() { return kErrorId; }

std::atomic<LONG> &objectCount()
{
    // A local static is made on first use, so the count is ready even for code that runs during
    // start-up.
    static std::atomic<LONG> count{0};
    return count;
}

std::atomic<LONG> &lockCount()
{
    static std::atomic<LONG> count{0};
    return count;
}

}

PClassFactory::PClassFactory(PCreator creator, const QString &modulePath, void *moduleHandle)
    : m_creator(creator)
    , m_modulePath(modulePath)
    , m_moduleHandle(moduleHandle)
{
}

PClassFactory::PClassFactory(const PClassFactory &other)
    : IClassFactory()
    , m_creator(other.m_creator)
    , m_refs(other.m_refs.load())
    , m_modulePath(other.m_modulePath)
    , m_moduleHandle(other.m_moduleHandle)
{
}

PClassFactory &PClassFactory::operator=(const PClassFactory &other)
{
    m_creator = other.m_creator;
    m_refs = other.m_refs.load();
    m_modulePath = other.m_modulePath;
    m_moduleHandle = other.m_moduleHandle;
    return *this;
}

PClassFactory::~PClassFactory() = default;

HRESULT PClassFactory::QueryInterface(REFIID riid, void **ppvObject)
{
    if (!ppvObject)
        return E_INVALIDARG;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppvObject = static_cast<IClassFactory *>(this);
        // The pointer handed out counts as a new reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG PClassFactory::AddRef()
{
    return ULONG(++m_refs);
}

ULONG PClassFactory::Release()
{
    // The decision rests on the result of this one decrement: of two threads releasing at once,
    // only one sees 0. The copy also avoids reading a member after the delete.
    const LONG left = --m_refs;
    if (left == 0) {
        delete this;
        return 0;
    }
    return ULONG(left);
}

HRESULT PClassFactory::CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject)
{
    // An outer object asks for aggregation, which these classes do not offer; the out pointer is
    // cleared so that the caller is not left with a stale one.
    if (pUnkOuter) {
        if (ppvObject)
            *ppvObject = nullptr;
        return CLASS_E_NOAGGREGATION;
    }
    {
        std::lock_guard<std::mutex> locker(s_setupLock);
        if (!QCoreApplication::instance()) {
            new QCoreApplication(s_argc, nullptr);
            qDebug() << "Loading application and resources" << m_moduleHandle;
        }
        // The menu image is wanted by every handler, also where the host brought its own
        // application object.
        PMenuBitmap::load();
        // The thread that first gets this far is the one hooked, and later calls from other
        // threads leave it so. After a failure s_hook stays null, so the next CreateInstance tries
        // again, and the object is created either way.
        if (!s_hook) {
            const DWORD thread = GetCurrentThreadId();
            qDebug() << "Hooked up event loop" << thread;
            s_hook = SetWindowsHookExW(WH_GETMESSAGE, &getMessageHook, nullptr, thread);
            if (s_hook)
                s_hookedThread = thread;
            else
                qWarning() << "Could not hook the event loop" << thread;
        }
    }
    // Called after the setup lock is released, so creators on several threads do not wait for each
    // other.
    return m_creator(riid, ppvObject, &PComClasses::objectCount(), m_modulePath);
}

HRESULT PClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        ++PComClasses::lockCount();
    else
        --PComClasses::lockCount();
    return S_OK;
}

DWORD PClassFactory::hookedThread()
{
    return s_hookedThread.load();
}
