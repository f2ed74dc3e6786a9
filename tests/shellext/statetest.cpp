// The connection state and the area map: the roots and shared folders under both path
// policies (the shell's "\" with its mixed letter case, and this platform's "/"), the
// command names, the connection flag and the language with its translations.
#include "pareamap.h"
#include "pconnectionstate.h"
#include "psolelock.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <atomic>

// Checks PAreaMap and its path policies with single lookups, then PConnectionState's flag, command
// signal and translations, and finally both objects under concurrent use. Table rows carry a
// policy as its Kind, which policyOf turns into the policy object for the map; foldersAt builds
// the table handed to setSharedFolders. Each test body makes its own map or state, so rows do not
// depend on each other. After each row, cleanup also reads the lock violation count, which a row's
// own comparisons do not look at.
Q_DECLARE_METATYPE(PAreaPathPolicy::Kind)

namespace {

// Any kind other than ShellPaths yields the linux policy, so a new Kind needs its own branch here
// or its rows would run under "/" rules.
PAreaPathPolicy policyOf(PAreaPathPolicy::Kind kind)
{
    return kind == PAreaPathPolicy::ShellPaths ? PAreaPathPolicy::shellPaths() : PAreaPathPolicy::linuxPaths();
}

// The key and the entry's first field hold the same path; the other fields are fixed fillers, as
// these tests compare paths only.
SharedFolderHash foldersAt(const QStringList &paths)
{
    SharedFolderHash folders;
    for (const QString &path : paths)
        folders.insert(path, SharedFolder{path, QStringLiteral("o"), false, 0, {}});
    return folders;
}

}

class StateTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. Only debug output goes quiet; warnings still show.
    void initTestCase()
    {
        // Every match of the area map is logged; the many readers below would fill the output.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }

    // Runs after every data row, when the row's map and state are already destroyed, hence the
    // static call. For the thread test this is the check that no thread held two locks.
    void cleanup()
    {
        QCOMPARE(PSoleLock::violations(), 0);
    }

    void inArea_data()
    {
        QTest::addColumn<PAreaPathPolicy::Kind>("policy");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inArea");
        QTest::addColumn<bool>("isRoot");

        const auto shell = PAreaPathPolicy::ShellPaths;
        const auto linux = PAreaPathPolicy::LinuxPaths;
        QTest::newRow("shell: the root itself") << shell << "C:\\Sync" << "C:\\Sync" << true << true;
        QTest::newRow("shell: below, any case") << shell << "C:\\Sync" << "c:\\sync\\a.txt" << true << false;
        // Letter case is ignored only below a root. "c:\sync" differs from the root's exact text
        // and has no separator after its 7 characters, so it is neither the root nor in the area.
        QTest::newRow("shell: the root in other case") << shell << "C:\\Sync" << "c:\\sync" << false << false;
        // The path starts with all 7 characters of the root, but a "2" follows where a separator
        // must stand; a bare prefix test would let it in.
        QTest::newRow("shell: a sibling sharing the text") << shell << "C:\\Sync" << "C:\\Sync2\\a.txt" << false
                                                           << false;
        QTest::newRow("linux: the root itself") << linux << "/home/u/Sync" << "/home/u/Sync" << true << true;
        QTest::newRow("linux: below") << linux << "/home/u/Sync" << "/home/u/Sync/a/b.txt" << true << false;
        QTest::newRow("linux: below in other case") << linux << "/home/u/Sync" << "/home/u/sync/a.txt" << false
                                                    << false;
        QTest::newRow("linux: a sibling sharing the text") << linux << "/home/u/Sync" << "/home/u/Sync2/a" << false
                                                           << false;
        // Here "Sync\a" is one file name inside /home/u, thus a sibling of the root and not
        // something below it.
        QTest::newRow("linux: a backslash is a character") << linux << "/home/u/Sync" << "/home/u/Sync\\a" << false
                                                           << false;
        // This root already ends in its separator. Adding another before comparing would look for
        // "//" and lose "/etc/x".
        QTest::newRow("linux: the file system's root") << linux << "/" << "/etc/x" << true << false;
    }

    void inArea()
    {
        QFETCH(PAreaPathPolicy::Kind, policy);
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, inArea);
        QFETCH(bool, isRoot);
        PAreaMap map(policyOf(policy));
        // A map without roots contains nothing, so a true result further down can only come from
        // setRootPaths.
        QVERIFY(!map.isInArea(path));
        map.setRootPaths({root});
        QCOMPARE(map.isInArea(path), inArea);
        QCOMPARE(map.isRoot(path), isRoot);
    }

    void sharedFolders_data()
    {
        QTest::addColumn<PAreaPathPolicy::Kind>("policy");
        QTest::addColumn<QStringList>("shared");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("below");
        QTest::addColumn<bool>("isShared");

        const auto shell = PAreaPathPolicy::ShellPaths;
        const auto linux = PAreaPathPolicy::LinuxPaths;
        QTest::newRow("shell: one below") << shell << QStringList{"C:\\Sync\\A\\B"} << "C:\\Sync\\A"
                                          << QStringList{"C:\\Sync\\A\\B"} << false;
        QTest::newRow("shell: a name sharing the text is not below")
            << shell << QStringList{"C:\\Sync\\AB"} << "C:\\Sync\\A" << QStringList{} << false;
        // The folder is reported in the spelling it was shared under, not in that of the question.
        QTest::newRow("shell: below in any case") << shell << QStringList{"c:\\sync\\a\\b"} << "C:\\Sync\\A"
                                                  << QStringList{"c:\\sync\\a\\b"} << false;
        // Being shared and having shared folders below are separate answers: here isSharedFolder
        // is true while the list stays empty.
        QTest::newRow("shell: the folder itself does not count")
            << shell << QStringList{"C:\\Sync\\A"} << "C:\\Sync\\A" << QStringList{} << true;
        // The lookup of the folder itself is exact even under the shell policy, unlike the search
        // below it.
        QTest::newRow("shell: shared in other case is not this folder")
            << shell << QStringList{"C:\\Sync\\a"} << "C:\\Sync\\A" << QStringList{} << false;
        QTest::newRow("linux: one below") << linux << QStringList{"/s/A/B", "/s/C"} << "/s/A" << QStringList{"/s/A/B"}
                                          << false;
        QTest::newRow("linux: case counts") << linux << QStringList{"/s/a/B"} << "/s/A" << QStringList{} << false;
        QTest::newRow("linux: a name sharing the text") << linux << QStringList{"/s/AB"} << "/s/A" << QStringList{}
                                                        << false;
    }

    void sharedFolders()
    {
        QFETCH(PAreaPathPolicy::Kind, policy);
        QFETCH(QStringList, shared);
        QFETCH(QString, folder);
        QFETCH(QStringList, below);
        QFETCH(bool, isShared);
        PAreaMap map(policyOf(policy));
        map.setSharedFolders(foldersAt(shared));
        QStringList list;
        // The return value tells whether anything was found and must agree with the list that the
        // call fills.
        QCOMPARE(map.sharedFoldersBelow(folder, list), !below.isEmpty());
        // A hash has no fixed order, so the result is sorted; a row expecting several folders must
        // list them sorted.
        list.sort();
        QCOMPARE(list, below);
        QCOMPARE(map.isSharedFolder(folder), isShared);
    }

    void wireForms_data()
    {
        QTest::addColumn<PAreaPathPolicy::Kind>("policy");
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::newRow("shell") << PAreaPathPolicy::ShellPaths << "C:/Users/u/Sync/" << "C:\\Users\\u\\Sync"
                               << "C:\\Users\\u\\Sync\\";
        QTest::newRow("linux") << PAreaPathPolicy::LinuxPaths << "/home/u/Sync//" << "/home/u/Sync" << "/home/u/Sync//";
        // The one root that keeps its slash: trimming it would leave an empty path.
        QTest::newRow("linux: root of all") << PAreaPathPolicy::LinuxPaths << "/" << "/" << "/";
        QTest::newRow("linux: backslash kept") << PAreaPathPolicy::LinuxPaths << "/a\\b/" << "/a\\b" << "/a\\b/";
    }

    // A root from the wire loses its trailing slashes; paths take the policy's separator,
    // and go back to "/" for the wire.
    void wireForms()
    {
        QFETCH(PAreaPathPolicy::Kind, policy);
        QFETCH(QString, wire);
        QFETCH(QString, root);
        QFETCH(QString, path);
        const PAreaPathPolicy p = policyOf(policy);
        QCOMPARE(p.rootFromWire(wire), root);
        QCOMPARE(p.fromWire(wire), path);
        // The round trip gives back the exact text, so "/home/u/Sync//" keeps both slashes; only
        // rootFromWire trims.
        QCOMPARE(p.toWire(p.fromWire(wire)), wire);
    }

    void connectionFlag()
    {
        PConnectionState state;
        QVERIFY(!state.isConnected());
        state.setConnected();
        // Set twice but cleared once below: the state is a flag, not a count of connections.
        state.setConnected();
        QVERIFY(state.isConnected());
        state.setDisconnected();
        QVERIFY(!state.isConnected());
    }

    void issuedCommandCarriesItsName()
    {
        PConnectionState state;
        QSignalSpy spy(&state, &PConnectionState::CommandIssued);
        state.issueCommand(234563, QVariant(QStringLiteral("/s/a")));
        // A number without a command name still raises the signal, under the name "Invalid", so
        // receivers must expect that name.
        state.issueCommand(1, QVariant());
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Share"));
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("/s/a"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Invalid"));
    }

    void languages_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("viewFile");
        QTest::addColumn<QString>("sharedOptions");
        QTest::newRow("de") << "de" << "Datei online öffnen..." << "Optionen für freigegebene Ordner...";
        // The second Hungarian text ends in the single ellipsis character, not in three dots, and
        // the comparison is exact.
        QTest::newRow("hu") << "hu" << "Fájl online megtekintése..." << "Megosztott mappa beállításai…";
        // English has a translation too: the source text "View shared folder options..." is shown
        // as "Shared folder options...".
        QTest::newRow("en") << "en" << "View file online..." << "Shared folder options...";
        QTest::newRow("sr falls back to English") << "sr" << "View file online..." << "Shared folder options...";
        QTest::newRow("unknown falls back to English") << "xx" << "View file online..." << "Shared folder options...";
    }

    // The translation of the language code, English for a code without one; the menu
    // title is the brand's product name in every language.
    void languages()
    {
        QFETCH(QString, code);
        QFETCH(QString, viewFile);
        QFETCH(QString, sharedOptions);
        PConnectionState state;
        state.languageChanged(code);
        // The requested code is kept even when the texts fall back, so "sr" is reported while
        // English is shown.
        QCOMPARE(state.language(), code);
        QCOMPARE(state.translate("View file online..."), viewFile);
        QCOMPARE(state.translate("View shared folder options..."), sharedOptions);
        QCOMPARE(state.translate("tovena.contextmenu.title"), QStringLiteral("Tovena Personal Backup"));
    }

    // Every language resource is there; switching twice keeps one translator, reloaded.
    void switchingKeepsOneTranslator()
    {
        PConnectionState state;
        for (const char *code : {"cs", "da", "de", "en", "fi", "hu", "nb", "nl", "sv"}) {
            state.languageChanged(QString::fromLatin1(code));
            // An empty translator would mean that nothing was loaded for this code.
            QVERIFY2(state.translator() && !state.translator()->isEmpty(), code);
        }
        // Kept only to compare addresses; the state still owns the translator.
        const QTranslator *first = state.translator();
        state.languageChanged(QStringLiteral("sv"));
        state.languageChanged(QStringLiteral("fi"));
        QCOMPARE(state.translator(), first);
        // The same address alone could hide stale Swedish texts, so the Finnish ones prove the
        // reload.
        QCOMPARE(state.translate("Share this folder..."), QStringLiteral("Jaa tämä kansio..."));
        QCOMPARE(state.translate("View folder online..."), QStringLiteral("Katso kansio verkossa..."));
    }

    // Writers replace the tables while readers on other threads ask; no reader sees a torn
    // table and no thread holds two of the three locks.
    void readersAndWriterOnManyThreads()
    {
        PAreaMap map(PAreaPathPolicy::linuxPaths());
        PConnectionState state;
        std::atomic<bool> stop{false};
        // Readers only count mismatches, because a failing QTest macro would merely return from
        // their lambda; the test's thread judges the sum.
        std::atomic<int> wrong{0};
        // Set before any reader starts, and "/s" stays in every later root list, so "/s/a" must be
        // in the area at all times.
        map.setRootPaths({QStringLiteral("/s")});
        QList<QThread *> readers;
        for (int i = 0; i < 4; ++i) {
            // The lambda refers to the locals above, so each reader has to end before this
            // function returns.
            readers.append(QThread::create([&] {
                while (!stop) {
                    QStringList below;
                    map.sharedFoldersBelow(QStringLiteral("/s"), below);
                    // The writer publishes either no folders or two, so a size of 1 would be a
                    // half-replaced table.
                    if (below.size() != 0 && below.size() != 2)
                        ++wrong;
                    if (!map.isInArea(QStringLiteral("/s/a")))
                        ++wrong;
                    // The results are ignored; these calls only compete with the writer for the
                    // state's data.
                    state.isConnected();
                    state.translate("Share this file...");
                }
            }));
            readers.last()->start();
        }
        for (int round = 0; round < 200; ++round) {
            // Odd rounds publish two folders, even rounds an empty table.
            map.setSharedFolders(round % 2 ? foldersAt({"/s/a", "/s/b"}) : SharedFolderHash());
            map.setRootPaths({QStringLiteral("/s"), QStringLiteral("/t%1").arg(round)});
            round % 2 ? state.setConnected() : state.setDisconnected();
            // Switches in four rounds: Dutch at 0 and 100, German at 50 and 150.
            if (round % 50 == 0)
                state.languageChanged(round % 100 ? QStringLiteral("de") : QStringLiteral("nl"));
        }
        // Must come before the waits, since the readers loop until they see it.
        stop = true;
        for (QThread *reader : readers) {
            QVERIFY(reader->wait(10000));
            delete reader;
        }
        // Read after every reader has ended, so no late increment is missed.
        QCOMPARE(wrong.load(), 0);
    }
};

// Starts a QCoreApplication without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(StateTest)
#include "statetest.moc"
