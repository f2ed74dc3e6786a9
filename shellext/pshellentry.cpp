/*
 * Decides whether the process that loaded the library is a host it serves, then answers class
 * requests and writes or removes the registry entries. attach() makes that decision when the
 * library loads and again in DllGetClassObject() and both registration calls, so a path source set
 * in between takes effect. The latest verdict stays in s_accepted, which DllCanUnloadNow()
 * follows. Registration and unregistration walk the same two tables, kOrder and kHandlerKeys, so
 * that what one writes the other deletes.
 */
#include "pshellentry.h"

#include "pclassfactory.h"
#include "pshelllog.h"
#include "pshellnotify.h"

#include "pmessagehook.h"
#include "pregistry.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegExp>

#include <atomic>

#include <dlfcn.h>

namespace {

std::atomic<bool> s_accepted{false};
std::atomic<bool> s_started{false};
QMutex s_sourceLock;

// A local static is made on first use, so it is ready even for the call that onLibraryLoaded()
// makes during loading.
std::function<QString()> &hostSource()
{
    static std::function<QString()> source;
    return source;
}

QString currentHostPath()
{
    std::function<QString()> source;
    {
        QMutexLocker locker(&s_sourceLock);
        // Copied under the mutex and called after its release, so a source may itself call
        // setHostPathSource() without a deadlock.
        source = hostSource();
    }
    return source ? source() : PShellEntry::hostProgramPath();
}

void startLog(const QString &programPath)
{
    // exchange() returns the old value, so only the first accepted attach goes on, also when
    // threads race.
    if (s_started.exchange(true))
        return;
    PShellLog::instance();
    // The worker's refreshes of late answers go to whatever the host does with them.
    PShellNotify::setSink([](long event, unsigned flags, const QString &path) {
        // Kept in a variable because the call below receives a bare pointer into it.
        const std::u16string wide = path.toStdU16String();
        SHChangeNotify(LONG(event), flags, wide.c_str(), nullptr);
    });
    qDebug() << "LOADED BY" << programPath;
}

// The library is loaded: the entry of the shell's loader.
__attribute__((constructor)) void onLibraryLoaded()
{
    PShellEntry::attach(currentHostPath());
}

}

namespace PShellEntry {

bool isAcceptedHost(const QString &programPath)
{
    QString path = programPath;
    // The patterns use forward slashes and must match the whole path, in any letter case.
    // "C:\WINDOWS\Explorer.EXE" becomes "C:/WINDOWS/Explorer.EXE" and matches the first one;
    // "C:/Tools/explorer.exe" matches none.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const char *const patterns[] = {
        "*/Windows/explorer.exe",
        "*/Windows/system32/verclsid.exe",
        "*/Windows/system32/DllHost.exe",
        "*/Windows/system32/regsvr32.exe",
    };
    for (const char *pattern : patterns) {
        QRegExp wildcard(QLatin1String(pattern), Qt::CaseInsensitive, QRegExp::Wildcard);
        if (wildcard.exactMatch(path))
            return true;
    }
    // Our host program plays the shell and regsvr32 on this platform.
    return QFileInfo(path).fileName() == QLatin1String("pelto-shellhost");
}

QString hostProgramPath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString modulePath()
{
    // dladdr() finds the loaded module that contains the given address. An address inside this
    // library yields the library's own file, where /proc/self/exe would name the host program.
    Dl_info info;
    if (::dladdr(reinterpret_cast<void *>(&DllGetClassObject), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

void *moduleHandle()
{
    Dl_info info;
    if (::dladdr(reinterpret_cast<void *>(&DllGetClassObject), &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

bool attach(const QString &programPath)
{
    const bool accepted = isAcceptedHost(programPath);
    // Overwritten by each call, while the log, once started, stays on whatever later verdicts are.
    s_accepted = accepted;
    if (accepted)
        startLog(programPath);
    return accepted;
}

bool isHostAccepted()
{
    return s_accepted.load();
}

// An empty function brings back hostProgramPath() as the source.
void setHostPathSource(std::function<QString()> source)
{
    QMutexLocker locker(&s_sourceLock);
    hostSource() = std::move(source);
}

}

// --- Exports ------------------------------------------------------------------------------

HRESULT DllCanUnloadNow()
{
    // Never asks to leave a shell host: its worker and objects live until the host ends.
    return PShellEntry::isHostAccepted() ? S_FALSE : S_OK;
}

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    // Cleared first, so that the early failures below leave the caller a null pointer.
    if (ppv)
        *ppv = nullptr;
    if (!PShellEntry::attach(currentHostPath()))
        return CLASS_E_CLASSNOTAVAILABLE;
    const QString id = QString::fromStdString(PShellCom::guidText(rclsid));
    const PComClass *entry = PComClasses::find(rclsid);
    if (!entry) {
        qDebug() << "COM: No such interface" << id;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    qDebug() << "COM: Got" << id;
    auto *factory = new (std::nothrow)
        PClassFactory(entry->create, PShellEntry::modulePath(), PShellEntry::moduleHandle());
    if (!factory)
        return E_OUTOFMEMORY;
    const HRESULT result = factory->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful query the caller's reference keeps the
    // factory alive; after a failed one this frees it.
    factory->Release();
    return result;
}

// --- Registration ---------------------------------------------------------------------------

namespace {

const char kProgId[] = "PeltoExt";

QString registryText(const CLSID &id, PShellCom::HexCase hexCase)
{
    return QString::fromStdString(PShellCom::guidText(id, hexCase));
}

const std::u16string wide(const QString &text)
{
    return text.toStdU16String();
}

bool setDefault(HKEY root, const QString &key, const QString &value)
{
    const std::u16string k = wide(key);
    const std::u16string v = wide(value);
    // The size is in bytes and includes the NUL: "PeltoExt" has 8 characters, so (8 + 1) * 2 = 18.
    return RegSetValueW(root, k.c_str(), REG_SZ, v.c_str(), DWORD((v.size() + 1) * sizeof(WCHAR)))
           == LONG(ERROR_SUCCESS);
}

bool deleteKey(HKEY root, const QString &key)
{
    const std::u16string k = wide(key);
    return RegDeleteKeyW(root, k.c_str()) == LONG(ERROR_SUCCESS);
}

struct HandlerKey
{
    HKEY root;
    const char *key;
};

// One entry each for files, folder backgrounds and folders, under the machine's classes root and
// again under the current user's classes.
const HandlerKey kHandlerKeys[] = {
    {HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\PeltoExt"},
    {HKEY_CLASSES_ROOT, "Directory\\Background\\shellex\\ContextMenuHandlers\\PeltoExt"},
    {HKEY_CLASSES_ROOT, "Directory\\shellex\\ContextMenuHandlers\\PeltoExt"},
    {HKEY_CURRENT_USER, "Software\\Classes\\*\\shellex\\ContextMenuHandlers\\PeltoExt"},
    {HKEY_CURRENT_USER, "Software\\Classes\\Directory\\Background\\shellex\\ContextMenuHandlers\\PeltoExt"},
    {HKEY_CURRENT_USER, "Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\PeltoExt"},
};

// The order of registration and of unregistration.
const CLSID *const kOrder[] = {&PComClasses::menuId(), &PComClasses::errorId(), &PComClasses::updatedId(),
                               &PComClasses::workingId()};

void registerClass(const CLSID &clsid, const QString &libraryPath)
{
    const QString id = registryText(clsid, PShellCom::HexCase::Upper);
    const QString classKey = QStringLiteral("CLSID\\%1").arg(id);
    const QString serverKey = classKey + QStringLiteral("\\InProcServer32");
    // A failed write is logged and the next one is still tried.
    if (!setDefault(HKEY_CLASSES_ROOT, classKey, QLatin1String(kProgId)))
        qDebug() << "COM :: could not setup " << classKey;
    if (!setDefault(HKEY_CLASSES_ROOT, serverKey, libraryPath))
        qDebug() << "COM :: could not setup " << serverKey;
    HKEY server = nullptr;
    const std::u16string serverWide = wide(serverKey);
    // This opens an existing key only, so it has to follow the setDefault() call that writes
    // serverKey.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, serverWide.c_str(), 0, KEY_WRITE, &server) != LONG(ERROR_SUCCESS)) {
        qDebug().noquote() << "COM :: could not setup " << serverKey;
        return;
    }
    static const char16_t apartment[] = u"Apartment"; // 20 bytes with its NUL
    if (RegSetValueExW(server, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE *>(apartment),
                       DWORD(sizeof apartment))
        != LONG(ERROR_SUCCESS))
        qDebug() << "COM :: could not setup " << serverKey;
    RegCloseKey(server);
    qDebug() << "COM :: setup generic succeded " << id;
}

void registerMenuHandlers()
{
    const QString id = registryText(PComClasses::menuId(), PShellCom::HexCase::Lower);
    for (const HandlerKey &handler : kHandlerKeys) {
        if (!setDefault(handler.root, QLatin1String(handler.key), id))
            qDebug() << "COM :: setup context menu failed " << QLatin1String(handler.key) << id;
    }
    qDebug() << "COM :: setup context menu succeded" << id;
}

void unregisterClass(const CLSID &clsid)
{
    const QString id = registryText(clsid, PShellCom::HexCase::Upper);
    const QString classKey = QStringLiteral("CLSID\\%1").arg(id);
    bool cleared = true;
    // The inner key goes first because RegDeleteKeyW() refuses a key that still has subkeys.
    for (const QString &key : {classKey + QStringLiteral("\\InProcServer32"), classKey}) {
        if (!deleteKey(HKEY_CLASSES_ROOT, key)) {
            qDebug() << "COM :: Error clearing generic extension" << id << key;
            cleared = false;
        }
    }
    if (cleared)
        qDebug() << "COM :: Cleared generic extension" << id;
}

void unregisterMenuHandlers()
{
    const QString id = registryText(PComClasses::menuId(), PShellCom::HexCase::Lower);
    bool cleared = true;
    for (const HandlerKey &handler : kHandlerKeys) {
        // A failure does not end the loop, so one absent key does not keep the others from being
        // deleted; it only suppresses the closing log line.
        if (!deleteKey(handler.root, QLatin1String(handler.key))) {
            qDebug() << "COM :: Error clearing contextmenu" << QLatin1String(handler.key) << id;
            cleared = false;
        }
    }
    if (cleared)
        qDebug() << "COM :: Cleared contextmenu" << id;
}

}

HRESULT DllRegisterServer()
{
    // In a host that is not accepted the call reports success and leaves the registry untouched.
    if (!PShellEntry::attach(currentHostPath()))
        return S_OK;
    const QString libraryPath = PShellEntry::modulePath();
    for (const CLSID *clsid : kOrder) {
        registerClass(*clsid, libraryPath);
        // Addresses are compared, not values. This works because kOrder holds the address menuId()
        // returned, so menuId() must keep returning the same object.
        if (clsid == &PComClasses::menuId())
            registerMenuHandlers();
    }
    return S_OK;
}

HRESULT DllUnregisterServer()
{
    if (!PShellEntry::attach(currentHostPath()))
        return S_OK;
    // Each class goes in the order it was registered, and the menu's handler keys directly after
    // the menu's class.
    for (const CLSID *clsid : kOrder) {
        unregisterClass(*clsid);
        if (clsid == &PComClasses::menuId())
            unregisterMenuHandlers();
    }
    return S_OK;
}
