// The extension's COM face inside this process, through the shell's stand-ins: the host
// test, the class table and its factory, the hook that runs posted Qt events, registration
// against a registry that fails chosen keys, the overlay identifiers' icon answers and the
// context-menu handler's cases, failures and commands.
#include "shellexttestsupport.h"

#include "pclassfactory.h"
#include "pcontextmenuimpl.h"
#include "pshellclassids.h"
#include "pshellentry.h"
#include "pshelloverlay.h"
#include "psolelock.h"

#include "pmenu.h"
#include "pmessagehook.h"
#include "pregistry.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace shellexttest;

namespace {

// The shell's path as the tests use it. isAcceptedHost takes it, so with it as the host path
// DllGetClassObject hands out the known classes. Tests that need a refused host set another path
// for a while, and cleanup() brings this one back.
const char kExplorer[] = "C:\\Windows\\explorer.exe";

CLSID clsid(const char *text)
{
    CLSID id;
    if (!PShellCom::parseGuid(text, &id))
        qWarning("not a class id: %s", text);
    return id;
}

QStringList qLines(const std::vector<std::string> &lines)
{
    QStringList out;
    for (const std::string &line : lines)
        out.append(QString::fromStdString(line));
    return out;
}

// Asks through DllGetClassObject as the shell would, so both the host test and the class table
// have a say in the answer. Null stands for every result but S_OK. The caller owns one reference
// and has to release it.
IClassFactory *factoryOf(const char *id)
{
    IClassFactory *factory = nullptr;
    if (DllGetClassObject(clsid(id), IID_IClassFactory, reinterpret_cast<void **>(&factory)) != S_OK)
        return nullptr;
    return factory;
}

// Takes the shell's whole path to an object: class factory, CreateInstance, factory released. The
// object has to live on without its factory. `Interface` and `iid` must name the same interface,
// since the result passes through a void pointer and the compiler can't check the match. The
// caller owns the reference; a failure at either step gives null.
template <typename Interface>
Interface *instanceOf(const char *id, REFIID iid)
{
    IClassFactory *factory = factoryOf(id);
    if (!factory)
        return nullptr;
    Interface *object = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void **>(&object));
    factory->Release();
    return hr == S_OK ? object : nullptr;
}

// One right-click: a handler initialised with `paths`, asked for its entries.
struct MenuRun
{
    // Both results start as failures, so a run that got no handler can't be taken for one that
    // showed an empty menu.
    HRESULT initialize = E_FAIL;
    HRESULT query = E_FAIL;
    QStringList lines;
    PContextMenuImpl *handler = nullptr;

    // Runs the handler in the shell's order: Initialize with the selection, then QueryContextMenu
    // on an empty popup. Identifiers start at 100 by default, so a line marked [101] is command
    // offset 1. `failCall` is the number, counted from 1, of the menu call that is to fail; 0 lets
    // them all pass.
    MenuRun(const QStringList &paths, UINT first = 100, UINT last = 200, UINT flags = CMF_NORMAL, int failCall = 0)
    {
        IShellExtInit *init = instanceOf<IShellExtInit>(PShellClassIds::kMenu, IID_IShellExtInit);
        if (!init)
            return;
        std::vector<std::u16string> wide;
        for (const QString &path : paths)
            wide.push_back(path.toStdU16String());
        auto *data = PShellCom::DropDataObject::create(wide);
        initialize = init->Initialize(nullptr, data, nullptr);
        // The selection is released before the menu is asked for, so the handler must have taken
        // the paths it needs during Initialize.
        data->Release();
        IContextMenu *menu = nullptr;
        // The second interface is fetched before the first is released. In the other order the
        // count would reach zero and the handler would be gone. The one reference left belongs to
        // this struct.
        init->QueryInterface(IID_IContextMenu, reinterpret_cast<void **>(&menu));
        init->Release();
        // static_cast moves the pointer from the IContextMenu base to the whole object, which a
        // reinterpret_cast would not do. It is valid because the class behind kMenu is
        // PContextMenuImpl.
        handler = static_cast<PContextMenuImpl *>(menu);
        HMENU root = CreatePopupMenu();
        // Set after the root menu exists and cleared right after the query, so the failure is
        // meant for the handler's own calls and doesn't reach the next run.
        PShellCom::failMenuCall(failCall, ERROR_NOT_ENOUGH_MEMORY);
        query = menu->QueryContextMenu(root, 0, first, last, flags);
        PShellCom::failMenuCall(0, 0);
        // The menu has to be read before it is destroyed; the tests compare this copy.
        lines = qLines(PShellCom::menuLines(root));
        DestroyMenu(root);
    }
    ~MenuRun()
    {
        // The reference was obtained through IContextMenu and goes back through it. There is none
        // when no handler could be made.
        if (handler)
            static_cast<IContextMenu *>(handler)->Release();
    }
    // Sends a command the way the shell does: lpVerb holds either a small offset from the first
    // identifier or a pointer to the verb's text. A value up to 0xFFFF is an offset, so with first
    // = 100 the entry [101] is verb 1. The run must have a handler.
    HRESULT invoke(UINT_PTR verb)
    {
        CMINVOKECOMMANDINFO info;
        info.lpVerb = reinterpret_cast<const char *>(verb);
        return static_cast<IContextMenu *>(handler)->InvokeCommand(&info);
    }
};

}

// Plays the shell against the extension's exported functions and COM objects and checks the
// results, the menu texts, the log lines and the commands sent. initTestCase() sets the host path,
// attaches the library and fills the area map and the connection state, which are process-wide and
// shared by the tests. cleanup() restores the host path and the connection after each data row;
// other changes, such as the language or the current registry, are undone by the test that makes
// them. The menu tests go through MenuRun, which makes one handler per selection.
class ComTest : public QObject
{
    Q_OBJECT

private:
    // Serves as XDG_RUNTIME_DIR, which keeps the run out of the user's own runtime directory.
    QTemporaryDir m_runtime;
    QTemporaryDir m_sync;
    std::unique_ptr<LogCapture> m_log;
    // The sync root is a folder inside the temporary one, not that folder itself, which leaves
    // room for a sibling outside the root.
    QString root() const { return m_sync.path() + QStringLiteral("/Sync"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid() && m_sync.isValid());
        // Has to be set before attach(), so that whatever starts there already sees the test's
        // directory.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        // This test program plays the shell: the host test reads the shell's path instead.
        PShellEntry::setHostPathSource([] { return QString::fromLatin1(kExplorer); });
        QVERIFY(PShellEntry::attach(QString::fromLatin1(kExplorer)));
        m_log = std::make_unique<LogCapture>(); // after the log's own handler

        // One folder for each menu case: `shared` is shared itself, `parent` is not but holds the
        // shared folder `below`, and `plain` has nothing to do with sharing.
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/shared")));
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/parent/below")));
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/plain")));
        // Its path begins with the root's path as text (".../Sync" and ".../Sync2") though it lies
        // outside. A prefix comparison that ignores the separator would count it as inside.
        QVERIFY(QDir().mkpath(m_sync.path() + QStringLiteral("/Sync2")));
        QFile file(root() + QStringLiteral("/a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        PAreaMap::instance()->setRootPaths({root()});
        SharedFolderHash shared;
        for (const QString &path : {root() + QStringLiteral("/shared"), root() + QStringLiteral("/parent/below")})
            shared.insert(path, SharedFolder{path, QStringLiteral("owner"), true, 0, {}});
        PAreaMap::instance()->setSharedFolders(shared);
        // The expected texts are English, so the language is set here and not left to the
        // machine's locale. The connection matters as much: a disconnected handler adds no
        // entries.
        PConnectionState::instance()->languageChanged(QStringLiteral("en"));
        PConnectionState::instance()->setConnected();
    }

    void cleanup()
    {
        // QtTest calls cleanup() after each data row, also when a failed check has left the test
        // early. Without it, a failure in refusedHostGetsNoClass() or in the disconnected row of
        // noEntries() would upset the tests that follow.
        PShellEntry::setHostPathSource([] { return QString::fromLatin1(kExplorer); });
        PConnectionState::instance()->setConnected();
    }

    // --- Host test and class table ---------------------------------------------------------

    void hostTest_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("accepted");
        // A system program needs the right name in the right folder; letter case, slash direction
        // and drive don't matter. The refused rows each break one part: explorer.exe is accepted
        // directly in the Windows folder but not in system32 or elsewhere, and the name must match
        // to its end.
        QTest::newRow("explorer") << "C:\\Windows\\explorer.exe" << true;
        QTest::newRow("explorer, other case") << "C:\\WINDOWS\\Explorer.EXE" << true;
        QTest::newRow("verclsid") << "D:\\Windows\\System32\\verclsid.exe" << true;
        QTest::newRow("dllhost") << "C:\\Windows\\system32\\dllhost.exe" << true;
        QTest::newRow("regsvr32, forward slashes") << "C:/Windows/System32/regsvr32.exe" << true;
        QTest::newRow("explorer elsewhere") << "C:\\Apps\\explorer.exe" << false;
        QTest::newRow("explorer in system32") << "C:\\Windows\\system32\\explorer.exe" << false;
        QTest::newRow("a longer name") << "C:\\Windows\\explorer.exe.bak" << false;
        QTest::newRow("our host") << "/usr/local/bin/pelto-shellhost" << true;
        QTest::newRow("our host renamed") << "/usr/local/bin/pelto-shellhost2" << false;
        // This program's real path is refused, which is why the other tests need
        // setHostPathSource() to get any class at all.
        QTest::newRow("this test") << PShellEntry::hostProgramPath() << false;
    }
    void hostTest()
    {
        QFETCH(QString, program);
        QFETCH(bool, accepted);
        QCOMPARE(PShellEntry::isAcceptedHost(program), accepted);
    }

    // A refused host gets no class and may unload the library.
    void refusedHostGetsNoClass()
    {
        PShellEntry::setHostPathSource([] { return QStringLiteral("C:\\Apps\\explorer.exe"); });
        // The pointer starts as a value that is not null, so the check below proves that the
        // refusal itself cleared it. The same is done wherever a refusal is tested with `object`
        // or `other`.
        void *object = reinterpret_cast<void *>(1);
        QCOMPARE(DllGetClassObject(clsid(PShellClassIds::kUpdated), IID_IClassFactory, &object),
                 CLASS_E_CLASSNOTAVAILABLE);
        QVERIFY(!object);
        QCOMPARE(DllCanUnloadNow(), S_OK);
        PShellEntry::setHostPathSource([] { return QString::fromLatin1(kExplorer); });
        QCOMPARE(DllGetClassObject(clsid(PShellClassIds::kUpdated), IID_IClassFactory, &object), S_OK);
        static_cast<IClassFactory *>(object)->Release();
        // The factory has been released and this test holds nothing more, yet with an accepted
        // host the library still asks to stay loaded.
        QCOMPARE(DllCanUnloadNow(), S_FALSE);
    }

    void classTable_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<HRESULT>("result");
        QTest::newRow("menu D1") << PShellClassIds::kMenu << S_OK;
        QTest::newRow("updated C1") << PShellClassIds::kUpdated << S_OK;
        QTest::newRow("working C2") << PShellClassIds::kWorking << S_OK;
        QTest::newRow("error C3") << PShellClassIds::kError << S_OK;
        // Both ids are well formed but not in the table: one carries on the C1 to C3 series, the
        // other ends in another group. The host is accepted here, so the refusal comes from the
        // lookup.
        QTest::newRow("C4") << "{7A3C52C4-4E8B-4F1A-9C2D-5B6E7F8A9B0C}" << CLASS_E_CLASSNOTAVAILABLE;
        QTest::newRow("other group") << "{7A3C52D1-4E8B-4F1A-9C2D-5B6E7F8A9B0D}" << CLASS_E_CLASSNOTAVAILABLE;
    }
    void classTable()
    {
        QFETCH(QString, id);
        QFETCH(HRESULT, result);
        // Cleared for each row, so the line found below must come from this row's call.
        m_log->clear();
        IClassFactory *factory = nullptr;
        QCOMPARE(DllGetClassObject(clsid(qPrintable(id)), IID_IClassFactory, reinterpret_cast<void **>(&factory)),
                 result);
        QCOMPARE(factory != nullptr, result == S_OK);
        // The log writes the id in upper case whatever the caller's spelling, hence toUpper().
        const QString expected = (result == S_OK ? QStringLiteral("COM: Got \"%1\"")
                                                 : QStringLiteral("COM: No such interface \"%1\""))
                                     .arg(id.toUpper());
        QVERIFY2(m_log->has(expected), qPrintable(m_log->lines().join('\n')));
        if (!factory)
            return;
        // The factory answers IUnknown and IClassFactory only.
        void *other = reinterpret_cast<void *>(1);
        QCOMPARE(factory->QueryInterface(IID_IContextMenu, &other), E_NOINTERFACE);
        QVERIFY(!other);
        // This success adds a reference: the factory goes from 1 to 2, so the Release below
        // answers 1. The refused query before it and the pair of LockServer calls must leave the
        // count alone, or the last Release would not answer 0.
        QCOMPARE(factory->QueryInterface(IID_IUnknown, &other), S_OK);
        QCOMPARE(static_cast<IUnknown *>(other)->Release(), ULONG(1));
        QCOMPARE(factory->LockServer(TRUE), S_OK);
        QCOMPARE(factory->LockServer(FALSE), S_OK);
        QCOMPARE(factory->Release(), ULONG(0));
    }

    // An outer object is refused and nothing is made.
    void aggregationIsRefused()
    {
        IClassFactory *factory = factoryOf(PShellClassIds::kMenu);
        QVERIFY(factory);
        // Compared with its value before the call, not with zero, so the check doesn't depend on
        // what other objects are alive.
        const LONG before = PComClasses::objectCount().load();
        void *object = reinterpret_cast<void *>(1);
        // The factory stands in as the outer object simply because it is an IUnknown at hand; any
        // outer that is not null has to be refused.
        QCOMPARE(factory->CreateInstance(reinterpret_cast<IUnknown *>(factory), IID_IContextMenu, &object),
                 CLASS_E_NOAGGREGATION);
        QVERIFY(!object);
        QCOMPARE(PComClasses::objectCount().load(), before);
        factory->Release();
    }

    // The first CreateInstance hooks this thread once, keeps the application the process has,
    // and posted Qt events of this thread run when it takes a message, without its event loop.
    void hookRunsPostedEventsOnEachMessage()
    {
        // QTEST_GUILESS_MAIN has already made a QCoreApplication. The extension must use that one,
        // since a Qt process can have only one application object; the log check below confirms
        // that it didn't set up its own.
        QCoreApplication *app = QCoreApplication::instance();
        // Two instances, because the second must find the hook in place: the count stays at 1
        // instead of reaching 2.
        for (int i = 0; i < 2; ++i) {
            IContextMenu *menu = instanceOf<IContextMenu>(PShellClassIds::kMenu, IID_IContextMenu);
            QVERIFY(menu);
            menu->Release();
        }
        QCOMPARE(QCoreApplication::instance(), app);
        QCOMPARE(PClassFactory::hookedThread(), GetCurrentThreadId());
        QCOMPARE(PShellCom::hookCount(GetCurrentThreadId()), 1);
        QVERIFY(!m_log->has(QStringLiteral("Loading application and resources")));

        bool ran = false;
        QObject receiver;
        // The queued call becomes an event for `receiver`, which lives in this thread. No event
        // loop turns inside this function, so the flag can change only if getMessageWithin()
        // reaches the hook.
        QVERIFY(QMetaObject::invokeMethod(&receiver, [&ran] { ran = true; }, Qt::QueuedConnection));
        QVERIFY(!ran);
        MSG msg;
        PShellCom::getMessageWithin(&msg, 0);
        QVERIFY(ran);
    }

    // --- Registration ------------------------------------------------------------------------

    void registration_data()
    {
        QTest::addColumn<QString>("failingKey");
        QTest::addColumn<QString>("missing"); // the key that keeps no value
        QTest::addColumn<QString>("logged");
        const QString menu = QString::fromLatin1(PShellClassIds::kMenu);
        const QString error = QString::fromLatin1(PShellClassIds::kError);
        QTest::newRow("all written") << QString() << QString() << QString();
        QTest::newRow("class key fails")
            << QStringLiteral("CLSID\\%1").arg(menu) << QStringLiteral("HKCR\\CLSID\\%1").arg(menu)
            << QStringLiteral("COM :: could not setup  \"CLSID\\\\%1\"").arg(menu);
        // This message shows the key with single backslashes, while the quoted keys in the rows
        // around it have them doubled, as QDebug prints a QString. The expected texts have to
        // follow that difference.
        QTest::newRow("server key cannot be opened")
            << QStringLiteral("CLSID\\%1\\InProcServer32").arg(error)
            << QStringLiteral("HKCR\\CLSID\\%1\\InProcServer32").arg(error)
            << QStringLiteral("COM :: could not setup  CLSID\\%1\\InProcServer32").arg(error);
        // The failure is tied to HKEY_CLASSES_ROOT. The same handler key under the user's
        // Software\Classes is still written, so only the HKCR block leaves the expected list.
        QTest::newRow("a handler key fails")
            << QStringLiteral("Directory\\shellex\\ContextMenuHandlers\\PeltoExt")
            << QStringLiteral("HKCR\\Directory\\shellex\\ContextMenuHandlers\\PeltoExt")
            << QStringLiteral("COM :: setup context menu failed  "
                              "\"Directory\\\\shellex\\\\ContextMenuHandlers\\\\PeltoExt\" \"%1\"")
                   .arg(menu.toLower());
    }
    // Every key as the shell reads it; a failing key is logged and the rest is written; a
    // server key that cannot be opened stops its class; the result is S_OK regardless.
    void registration()
    {
        QFETCH(QString, failingKey);
        QFETCH(QString, missing);
        QFETCH(QString, logged);
        PMemoryRegistry registry;
        if (!failingKey.isEmpty())
            registry.failKey(PRegistryStore::Root::ClassesRoot, failingKey.toStdU16String());
        PRegistryStore::setCurrent(&registry);
        m_log->clear();
        const HRESULT result = DllRegisterServer();
        // Unset before the first check: a failing QCOMPARE returns at once, and the store would
        // keep a pointer to a registry that died with this function.
        PRegistryStore::setCurrent(nullptr);
        QCOMPARE(result, S_OK);

        // Keys with their values, in the registry's order (root, then name without case).
        QMap<QString, QStringList> blocks;
        // Each block is a key line followed by its value lines, filed under the lower-case path.
        // QMap walks its keys in order, which gives the registry's own order: "hkcr\..." comes
        // before "hkcu\...", and case has no effect within a root.
        auto add = [&blocks](const QString &key, const QStringList &values) {
            blocks.insert(key.toLower(), QStringList{key} + values);
        };
        const QString menuLower = QString::fromLatin1(PShellClassIds::kMenu).toLower();
        // Three handler keys under two roots make six, the six errors that unregistrationTwice()
        // counts for the context menu.
        for (const char *prefix : {"HKCR\\", "HKCU\\Software\\Classes\\"}) {
            for (const char *key : {"*", "Directory\\Background", "Directory"})
                add(QStringLiteral("%1%2\\shellex\\ContextMenuHandlers\\PeltoExt").arg(QLatin1String(prefix), QLatin1String(key)),
                    {QStringLiteral("  @=%1").arg(menuLower)});
        }
        // Four classes with two keys each make eight, the count of generic errors in
        // unregistrationTwice().
        for (const char *id : {PShellClassIds::kUpdated, PShellClassIds::kWorking, PShellClassIds::kError, PShellClassIds::kMenu}) {
            add(QStringLiteral("HKCR\\CLSID\\%1").arg(QLatin1String(id)), {QStringLiteral("  @=PeltoExt")});
            add(QStringLiteral("HKCR\\CLSID\\%1\\InProcServer32").arg(QLatin1String(id)),
                {QStringLiteral("  @=%1").arg(PShellEntry::modulePath()), QStringLiteral("  ThreadingModel=Apartment")});
        }
        // In the first row `missing` is empty, which matches no key, so the list stays whole.
        blocks.remove(missing.toLower());
        QStringList expected;
        for (const QStringList &block : qAsConst(blocks))
            expected += block;
        // Parent keys without values are the registry's own making.
        const QStringList all = qLines(registry.lines());
        QStringList written;
        // Value lines start with two blanks. A key line is kept only if a value line follows it:
        // "HKCR\CLSID" followed by another key is dropped. A key whose write failed drops out the
        // same way even if the registry made it.
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).startsWith(QLatin1String("  "))
                || (i + 1 < all.size() && all.at(i + 1).startsWith(QLatin1String("  "))))
                written << all.at(i);
        }
        QCOMPARE(written, expected);

        if (!logged.isEmpty())
            QVERIFY2(m_log->has(logged), qPrintable(logged + QStringLiteral("\n--\n") + m_log->lines().join('\n')));
        QStringList order;
        for (const QString &line : m_log->lines()) {
            // The spelling is that of the log messages; a corrected word here would match nothing.
            if (line.contains(QLatin1String("succeded")))
                order << line;
        }
        const auto generic = [](const char *id) {
            return QStringLiteral("COM :: setup generic succeded  \"%1\"").arg(QLatin1String(id));
        };
        // The order of registration is part of the check: the menu class with its handler keys
        // first, then error, updated and working.
        QStringList classes{generic(PShellClassIds::kMenu),
                            QStringLiteral("COM :: setup context menu succeded \"%1\"").arg(menuLower),
                            generic(PShellClassIds::kError), generic(PShellClassIds::kUpdated),
                            generic(PShellClassIds::kWorking)};
        // Only a server key that can't be opened costs a class its success line. A failing class
        // key or handler key is logged as an error and the success line still follows, so those
        // rows expect the full list.
        if (missing.endsWith(QLatin1String("InProcServer32")))
            classes.removeAll(generic(PShellClassIds::kError));
        QCOMPARE(order, classes);
    }

    // The first unregistration clears everything; the second logs every key and still
    // answers S_OK.
    void unregistrationTwice()
    {
        PMemoryRegistry registry;
        PRegistryStore::setCurrent(&registry);
        QCOMPARE(DllRegisterServer(), S_OK);
        m_log->clear();
        QCOMPARE(DllUnregisterServer(), S_OK);
        // Successes are logged once per class and once for all the handler keys together, whereas
        // errors are logged once per key. Hence 4 and 1 here, but 8 and 6 on the second run.
        QCOMPARE(m_log->count(QStringLiteral("COM :: Cleared generic extension")), 4);
        QCOMPARE(m_log->count(QStringLiteral("COM :: Cleared contextmenu")), 1);
        QCOMPARE(m_log->count(QStringLiteral("Error clearing")), 0);
        // Keys may remain after unregistration, such as parents the registry made on the way, but
        // none may still hold a value.
        for (const PRegistryStore::Key &key : registry.keys())
            QVERIFY2(key.values.empty(), PShellCom::toUtf8(key.path).c_str());
        m_log->clear();
        QCOMPARE(DllUnregisterServer(), S_OK);
        PRegistryStore::setCurrent(nullptr);
        QCOMPARE(m_log->count(QStringLiteral("COM :: Error clearing generic extension")), 8);
        QCOMPARE(m_log->count(QStringLiteral("COM :: Error clearing contextmenu")), 6);
        QCOMPARE(m_log->count(QStringLiteral("Cleared")), 0);
    }

    // The user's registry file: private, rewritten whole, read back the same.
    void registryFileIsPrivateAndReadBack()
    {
        QTemporaryDir config;
        // The folder in this path doesn't exist yet, so the first write has to create it.
        const std::string path = (config.path() + QStringLiteral("/Pelto/PShellExt.registry")).toStdString();
        {
            PFileRegistry file(path);
            // The tab in the key and the line break and percent sign in the value are characters
            // that could upset a text file; they must come back unchanged. The empty name is the
            // key's default value, listed as "@".
            QCOMPARE(file.setValue(PRegistryStore::Root::CurrentUser, u"Software\\Classes\\A\tB", u"", u"line\nbreak %"),
                     LONG(ERROR_SUCCESS));
            // The key has a subkey, so deleting it is refused. Under the other root it doesn't
            // exist, which gives a different error.
            QCOMPARE(file.deleteKey(PRegistryStore::Root::CurrentUser, u"Software"), LONG(ERROR_ACCESS_DENIED));
            QCOMPARE(file.deleteKey(PRegistryStore::Root::ClassesRoot, u"Software"), LONG(ERROR_FILE_NOT_FOUND));
        }
        // In Qt's permission flags the two low hex digits are the rights of group and others;
        // 0x0077 picks all of them, and none may be set.
        QCOMPARE(QFileInfo(QString::fromStdString(path)).permissions() & 0x0077, QFileDevice::Permissions());
        // A second object on the same path, made after the first has gone out of scope, can know
        // only what was saved to the file.
        PFileRegistry again(path);
        QCOMPARE(qLines(again.lines()).last(), QStringLiteral("  @=line\nbreak %"));
        // Opened in lower case although it was written in mixed case: key names are compared
        // without case.
        QCOMPARE(again.openKey(PRegistryStore::Root::CurrentUser, u"software\\classes\\a\tb"), LONG(ERROR_SUCCESS));
    }

    // --- Overlay identifiers -----------------------------------------------------------------

    void iconPath_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("icon");
        QTest::newRow("shell path") << "C:\\Program Files\\X\\PeltoShellExt.dll" << "C:/Program Files/X/pupdated.ico";
        QTest::newRow("this platform") << "/usr/lib/pelto/libPeltoShellExt.so" << "/usr/lib/pelto/pupdated.ico";
        // The icon takes the place of everything after the last separator of either kind, and
        // backslashes become slashes: "C:\a/b\c.dll" keeps "C:/a/b/".
        QTest::newRow("mixed") << "C:\\a/b\\c.dll" << "C:/a/b/pupdated.ico";
    }
    void iconPath()
    {
        QFETCH(QString, module);
        QFETCH(QString, icon);
        QCOMPARE(PShellOverlayBase::iconPath(module, QStringLiteral("pupdated.ico")), icon);
    }

    void overlayInfo_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("file");
        QTest::newRow("updated") << PShellClassIds::kUpdated << "pupdated.ico";
        QTest::newRow("working") << PShellClassIds::kWorking << "pworking.ico";
        QTest::newRow("error") << PShellClassIds::kError << "perror.ico";
    }
    // A buffer of the path's length gets nothing; one more gets the path and its NUL.
    void overlayInfo()
    {
        QFETCH(QString, id);
        QFETCH(QString, file);
        auto *overlay = instanceOf<IShellIconOverlayIdentifier>(qPrintable(id), IID_IShellIconOverlayIdentifier);
        QVERIFY(overlay);
        const QString expected = QFileInfo(PShellEntry::modulePath()).absolutePath() + QLatin1Char('/') + file;
        // Filled with '#' so that an untouched buffer can be told from a written one. For a path
        // of n characters, a size of n must leave buffer[0] as '#', and n + 1 must put the NUL at
        // index n.
        std::vector<WCHAR> buffer(expected.size() + 2, u'#');
        int index = -1;
        DWORD flags = 0;
        QCOMPARE(overlay->GetOverlayInfo(buffer.data(), expected.size(), &index, &flags), S_FALSE);
        QCOMPARE(buffer[0], u'#');
        QCOMPARE(index, -1);
        QCOMPARE(overlay->GetOverlayInfo(buffer.data(), expected.size() + 1, &index, &flags), S_OK);
        QCOMPARE(QString::fromUtf16(buffer.data()), expected);
        QCOMPARE(buffer[expected.size()], u'\0');
        QCOMPARE(index, 0);
        QCOMPARE(flags, ISIOI_ICONFILE);
        int priority = -1;
        // Windows counts 0 as the highest overlay priority.
        QCOMPARE(overlay->GetPriority(&priority), S_OK);
        QCOMPARE(priority, 0);
        void *other = reinterpret_cast<void *>(1);
        QCOMPARE(overlay->QueryInterface(IID_IContextMenu, &other), E_NOINTERFACE);
        QVERIFY(!other);
        // Reaching zero shows that neither the calls above nor the refused query kept a reference.
        QCOMPARE(overlay->Release(), ULONG(0));
    }

    // --- Context menu ------------------------------------------------------------------------

    void menuCases_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<HRESULT>("result");
        const QString title = QStringLiteral("> [%1] Tovena Personal Backup {bitmap 16x16}");
        // The command takes offset 0, so id 100, and the submenu's title takes the next one, 101.
        // The result's code is the number of identifiers used, the highest offset plus one: 2
        // here, and 3 for a folder with two commands.
        QTest::newRow("file") << "a.txt"
                              << QStringList{"----", title.arg(101), "  [100] View file online...", "----"}
                              << MAKE_HRESULT(0, 0, 2);
        QTest::newRow("root") << ""
                              << QStringList{"----", title.arg(101), "  [100] View folder online...", "----"}
                              << MAKE_HRESULT(0, 0, 2);
        QTest::newRow("shared")
            << "shared"
            << QStringList{"----", title.arg(102), "  [100] View folder online...",
                           "  [101] Shared folder options...", "----"}
            << MAKE_HRESULT(0, 0, 3);
        // The grey entry takes no identifier, so the title moves back to 101 and the code is 2,
        // although the submenu shows as many entries as for the shared folder.
        QTest::newRow("shared below")
            << "parent"
            << QStringList{"----", title.arg(101), "  [100] View folder online...",
                           "  (no id) Share this folder... (grey)", "----"}
            << MAKE_HRESULT(0, 0, 2);
        QTest::newRow("other folder")
            << "plain"
            << QStringList{"----", title.arg(102), "  [100] View folder online...", "  [101] Share this folder...",
                           "----"}
            << MAKE_HRESULT(0, 0, 3);
    }
    void menuCases()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, lines);
        QFETCH(HRESULT, result);
        MenuRun run({item.isEmpty() ? root() : root() + QLatin1Char('/') + item});
        QCOMPARE(run.initialize, S_OK);
        QCOMPARE(run.query, result);
        QCOMPARE(run.lines, lines);
    }

    void noEntries_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<UINT>("flags");
        QTest::addColumn<UINT>("last");
        QTest::addColumn<HRESULT>("initialize");
        // Initialize refuses a selection of two, and the query that MenuRun makes all the same
        // must add nothing.
        QTest::newRow("two items") << QStringList{"a.txt", "plain"} << true << CMF_NORMAL << 200u << E_FAIL;
        QTest::newRow("disconnected") << QStringList{"a.txt"} << false << CMF_NORMAL << 200u << S_OK;
        // The path is handed over with its ".." in place, so its text begins with the root's path
        // while the item lies outside.
        QTest::newRow("a sibling of the root") << QStringList{"../Sync2"} << true << CMF_NORMAL << 200u << S_OK;
        QTest::newRow("outside the roots") << QStringList{"../../"} << true << CMF_NORMAL << 200u << S_OK;
        QTest::newRow("default only") << QStringList{"a.txt"} << true << CMF_DEFAULTONLY << 200u << S_OK;
        // A folder needs three identifiers: 100..101 is one too few.
        QTest::newRow("range too small") << QStringList{"plain"} << true << CMF_NORMAL << 101u << S_OK;
        // With last = 99 and first = 100, an unsigned last - first would wrap round to a huge
        // range. The handler has to find no room instead.
        QTest::newRow("range reversed") << QStringList{"a.txt"} << true << CMF_NORMAL << 99u << S_OK;
    }
    void noEntries()
    {
        QFETCH(QStringList, items);
        QFETCH(bool, connected);
        QFETCH(UINT, flags);
        QFETCH(UINT, last);
        QFETCH(HRESULT, initialize);
        if (!connected)
            PConnectionState::instance()->setDisconnected();
        QStringList paths;
        for (const QString &item : qAsConst(items))
            paths << root() + QLatin1Char('/') + item;
        MenuRun run(paths, 100, last, flags);
        QCOMPARE(run.initialize, initialize);
        QCOMPARE(run.query, MAKE_HRESULT(0, 0, 0));
        QCOMPARE(run.lines, QStringList());
        // The handler is still alive at this point, so the memory of the drop data must have been
        // freed by Initialize, also where it refused the selection.
        QCOMPARE(PShellCom::liveGlobalBlocks(), 0);
    }

    // A failed insertion returns its error at once; what was inserted stays.
    void failedInsertion_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("first separator") << 1 << QStringList();
        // The submenu is built apart and reaches the root menu only with call 4. A failure at call
        // 2, 3 or 4 therefore leaves the same single separator.
        QTest::newRow("submenu") << 2 << QStringList{"----"};
        QTest::newRow("submenu entry") << 3 << QStringList{"----"};
        QTest::newRow("parent entry") << 4 << QStringList{"----"};
        QTest::newRow("last separator")
            << 5 << QStringList{"----", "> [101] Tovena Personal Backup {bitmap 16x16}", "  [100] View file online..."};
    }
    void failedInsertion()
    {
        QFETCH(int, call);
        QFETCH(QStringList, lines);
        MenuRun run({root() + QStringLiteral("/a.txt")}, 100, 200, CMF_NORMAL, call);
        QCOMPARE(run.query, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
        QCOMPARE(run.lines, lines);
    }

    void initializeFailures()
    {
        void *object = nullptr;
        QCOMPARE(PContextMenuImpl::create(IID_IShellExtInit, &object, nullptr, QString()), S_OK);
        auto *init = static_cast<IShellExtInit *>(object);
        IContextMenu *menu = nullptr;
        QCOMPARE(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void **>(&menu)), S_OK);
        // Both interfaces count on one object: 2 references become 1. `menu` stays usable below
        // because `init` still holds the object.
        QCOMPARE(menu->Release(), ULONG(1));
        // Before any selection: nothing to show, invoke or describe.
        HMENU root = CreatePopupMenu();
        QCOMPARE(menu->QueryContextMenu(root, 0, 1, 100, CMF_NORMAL), MAKE_HRESULT(0, 0, 0));
        CMINVOKECOMMANDINFO info;
        QCOMPARE(menu->InvokeCommand(&info), E_FAIL);
        QCOMPARE(menu->GetCommandString(0, GCS_VERBW, nullptr, nullptr, 0), E_INVALIDARG);
        QCOMPARE(init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
        auto *refusing = PShellCom::DropDataObject::create({u"/x"}, true);
        QCOMPARE(init->Initialize(nullptr, refusing, nullptr), E_FAIL);
        refusing->Release();
        auto *locked = PShellCom::DropDataObject::create({u"/x"}, false, true);
        QCOMPARE(init->Initialize(nullptr, locked, nullptr), E_FAIL);
        locked->Release();
        // A failed Initialize must not leave a global memory block behind either.
        QCOMPARE(PShellCom::liveGlobalBlocks(), 0);
        DestroyMenu(root);
        QCOMPARE(init->Release(), ULONG(0));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<UINT_PTR>("verb");
        QTest::addColumn<QString>("command"); // empty: E_FAIL and nothing sent
        // Valid offsets run from 0 to the query's result code minus one: 0 and 1 for a file, 0 to
        // 2 for a plain folder. The highest is the identifier that the menu shows on the submenu's
        // title, and it still has a command: Share for a file, Exclude for a plain folder.
        QTest::newRow("view a file") << "a.txt" << UINT_PTR(0) << "View";
        QTest::newRow("share a file") << "a.txt" << UINT_PTR(1) << "Share";
        QTest::newRow("offset 2 on a file") << "a.txt" << UINT_PTR(2) << "";
        QTest::newRow("view a folder below shared") << "parent" << UINT_PTR(0) << "View";
        QTest::newRow("shared folder options") << "shared" << UINT_PTR(1) << "Share";
        QTest::newRow("exclude a folder") << "plain" << UINT_PTR(2) << "Exclude";
        QTest::newRow("offset 3") << "plain" << UINT_PTR(3) << "";
        // The first value that counts as a pointer to text. Its low 16 bits are 0, so a handler
        // that cut it short would send View, and one that read the text would follow a meaningless
        // address.
        QTest::newRow("verb as text") << "plain" << UINT_PTR(0x10000) << "";
    }
    void commands()
    {
        QFETCH(QString, item);
        QFETCH(UINT_PTR, verb);
        QFETCH(QString, command);
        const QString path = root() + QLatin1Char('/') + item;
        MenuRun run({path});
        QSignalSpy issued(PConnectionState::instance(), &PConnectionState::CommandIssued);
        QCOMPARE(run.invoke(verb), command.isEmpty() ? E_FAIL : S_OK);
        if (command.isEmpty()) {
            QCOMPARE(issued.count(), 0);
            return;
        }
        QCOMPARE(issued.count(), 1);
        QCOMPARE(issued.at(0).at(0).toString(), command);
        QCOMPARE(issued.at(0).at(1).value<QVariant>().toString(), path);
        auto *menu = static_cast<IContextMenu *>(run.handler);
        // An offset that InvokeCommand accepts must be known to GetCommandString too, even when no
        // buffer is passed.
        QCOMPARE(menu->GetCommandString(verb & 0xFFFF, GCS_VERBW, nullptr, nullptr, 0), S_OK);
    }

    void commandStrings()
    {
        // Two handlers are alive at once, so each must answer from its own selection: offset 2
        // exists for the folder but not for the file.
        MenuRun file({root() + QStringLiteral("/a.txt")});
        MenuRun folder({root() + QStringLiteral("/plain")});
        auto *fileMenu = static_cast<IContextMenu *>(file.handler);
        auto *folderMenu = static_cast<IContextMenu *>(folder.handler);
        QCOMPARE(folderMenu->GetCommandString(2, GCS_VERBW, nullptr, nullptr, 0), S_OK);
        QCOMPARE(fileMenu->GetCommandString(2, GCS_VERBW, nullptr, nullptr, 0), E_INVALIDARG);
        QCOMPARE(folderMenu->GetCommandString(3, GCS_VERBW, nullptr, nullptr, 0), E_INVALIDARG);
        // The low 32 bits are 0, so an offset narrowed to 32 bits would pass as the valid offset
        // 0.
        QCOMPARE(folderMenu->GetCommandString(UINT_PTR(1) << 32, GCS_VERBW, nullptr, nullptr, 0), E_INVALIDARG);
    }

    // A name longer than the drop buffer is taken whole: a cut would name another item.
    void longSelectionIsTakenWhole()
    {
        // The loop adds two characters at a time until the path is at least 100 longer than the
        // buffer. Nothing is created on disk; being below the root is enough for the View command.
        QString path = root() + QLatin1Char('/');
        while (path.size() < PContextMenuImpl::kDropBufferSize + 100)
            path += QStringLiteral("d/");
        path += QStringLiteral("leaf.txt");
        MenuRun run({path});
        QCOMPARE(run.initialize, S_OK);
        QCOMPARE(run.handler->selection()->path, path);
        QSignalSpy issued(PConnectionState::instance(), &PConnectionState::CommandIssued);
        QCOMPARE(run.invoke(0), S_OK);
        QCOMPARE(issued.at(0).at(1).value<QVariant>().toString(), path);
    }

    void translations_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("entry");
        QTest::newRow("de") << "de" << "  [100] Datei online öffnen...";
        QTest::newRow("sv") << "sv" << "  [100] Visa fil online...";
        // There is no Serbian translation, and the entry comes out in English.
        QTest::newRow("sr falls back") << "sr" << "  [100] View file online...";
    }
    void translations()
    {
        QFETCH(QString, language);
        QFETCH(QString, entry);
        PConnectionState::instance()->languageChanged(language);
        MenuRun run({root() + QStringLiteral("/a.txt")});
        // Put back before the check, since a failing row would otherwise leave its language to the
        // tests that follow. The run has already copied its texts.
        PConnectionState::instance()->languageChanged(QStringLiteral("en"));
        QCOMPARE(run.lines.value(2), entry);
    }

    // Each of the nine compiled translations, read back by Qt's own converter, holds the
    // menu's context and its texts translated.
    void compiledTranslationsReadBack_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("viewFile");
        const char *const rows[][2] = {{"cs", "Zobrazit soubor online..."}, {"da", "Se fil online..."},
                                       {"de", "Datei online öffnen..."},    {"en", "View file online..."},
                                       {"fi", "Katso tiedosto verkossa..."}, {"hu", "Fájl online megtekintése..."},
                                       {"nb", "Åpne filen på nett..."},      {"nl", "Bekijk bestand online..."},
                                       {"sv", "Visa fil online..."}};
        // The texts hold accented letters in UTF-8 and need fromUtf8; the language codes are plain
        // ASCII.
        for (const auto &row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromUtf8(row[1]);
    }
    void compiledTranslationsReadBack()
    {
        QFETCH(QString, code);
        QFETCH(QString, viewFile);
        QProcess lconvert;
        // lconvert turns the compiled file back into readable XML and writes it to standard
        // output, the "-" after "-o". The tool's path and the folder of translations are macros
        // set by the build.
        lconvert.start(QStringLiteral(PELTO_LCONVERT),
                       {QStringLiteral("-i"), QStringLiteral(SHELLEXT_LANG_DIR "/pshellext_%1.qm").arg(code),
                        QStringLiteral("-of"), QStringLiteral("ts"), QStringLiteral("-o"), QStringLiteral("-")});
        QVERIFY(lconvert.waitForFinished(kWaitMs));
        QCOMPARE(lconvert.exitCode(), 0);
        const QString ts = QString::fromUtf8(lconvert.readAllStandardOutput());
        QVERIFY(ts.contains(QLatin1String("<name>PLocale::PTrans</name>")));
        QCOMPARE(ts.count(QLatin1String("<message>")), 6);
        // The tag is matched without attributes, so a text marked type="unfinished" would not
        // pass. The product title is the same in all the languages.
        QVERIFY2(ts.contains(QStringLiteral("<translation>%1</translation>").arg(viewFile)), qPrintable(ts));
        QVERIFY(ts.contains(QLatin1String("<translation>Tovena Personal Backup</translation>")));
    }

    void cleanupTestCase()
    {
        // The count covers the whole program, so checking it once at the end takes in what the
        // earlier tests did.
        QCOMPARE(PSoleLock::violations(), 0);
        m_log.reset();
    }
};

QTEST_GUILESS_MAIN(ComTest)
#include "comtest.moc"
