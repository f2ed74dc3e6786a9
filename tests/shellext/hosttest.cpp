// pelto-shellhost as a child process playing the shell, with the python link peer playing
// the main program: the host test on the real program path, registration through the
// user's registry file, the overlay questions with their filters, joined frames, time-outs
// and late refreshes, the context menu with its commands, and a main side that goes away and
// comes back. The host's and the library's environment is private to each test.
#include "shellhostprocess.h"

#include "pshellclassids.h"
#include "pshelllinkaddress.h"

#include "pregistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace shellexttest;

namespace {

// The payload of the next user command that reaches the peer, frames before it skipped.
QJsonObject nextCommand(LinkPeer &peer)
{
    for (int i = 0; i < 20; ++i) {
        const QJsonObject frame = peer.nextFrame();
        if (frame.value(QStringLiteral("name")).toString() == QLatin1String("UserCommandMessage"))
            return frame.value(QStringLiteral("payload")).toObject();
    }
    return QJsonObject();
}

}

class HostTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QString root() const { return m_home.path() + QStringLiteral("/Sync"); }
    QString logPath() const { return m_home.path() + QStringLiteral("/state/Pelto/PShellExt.log"); }
    QString registryPath() const { return m_home.path() + QStringLiteral("/config/Pelto/PShellExt.registry"); }
    QString linkAddress() const
    {
        return PShell::linkAddress(PShell::kLinkPort, m_home.path() + QStringLiteral("/run/pelto-shell"));
    }
    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // A peer playing the main program, connected to the host's worker, with roots sent.
    bool connectMain(LinkPeer &peer, const QString &language = QStringLiteral("de"))
    {
        if (!peer.start({QStringLiteral("--socket"), linkAddress()}) || peer.next(QStringLiteral("connected")).isEmpty())
            return false;
        peer.send({{"op", "send"},
                   {"frames", QJsonArray{QJsonObject{{"type", "RootPaths"}, {"seq", 1}, {"language", language},
                                                     {"roots", QJsonArray{root() + QLatin1Char('/')}}},
                                         QJsonObject{{"type", "SharedFolderUpdate"}, {"seq", 1},
                                                     {"folders", QJsonArray{QJsonObject{{"path", root() + QStringLiteral("/shared")},
                                                                                        {"owner", "o"},
                                                                                        {"mine", true}}}}}}}});
        peer.barrier();
        return true;
    }

    QStringList queriedPaths(LinkPeer &peer)
    {
        QStringList paths;
        for (const QJsonObject &frame : peer.pendingFrames()) {
            if (frame.value(QStringLiteral("name")).toString() == QLatin1String("IconQuery"))
                paths << frame.value(QStringLiteral("payload")).toObject().value(QStringLiteral("path")).toString();
        }
        return paths;
    }

private slots:
    void init()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(prepareHostHome(m_home.path(), &m_env));
    }

    // The host under another name is no shell: no class, may unload, writes nothing at all.
    void hostUnderAnotherNameIsRefused()
    {
        const QString copy = m_home.path() + QStringLiteral("/other host");
        QVERIFY(QFile::copy(QStringLiteral(SHELLHOST_PROGRAM), copy));
        HostProcess host;
        QVERIFY(host.start(m_env, {QStringLiteral("script")}, copy));
        QCOMPARE(host.run(QStringLiteral("ask Updated \"%1/a.txt\"").arg(root())),
                 QStringList({QStringLiteral("ready"),
                              QStringLiteral("DllGetClassObject CLASS_E_CLASSNOTAVAILABLE %1").arg(QLatin1String(PShellClassIds::kUpdated))}));
        QCOMPARE(host.run(QStringLiteral("unload")), QStringList{QStringLiteral("DllCanUnloadNow S_OK")});
        QCOMPARE(host.run(QStringLiteral("register")), QStringList{QStringLiteral("DllRegisterServer S_OK")});
        host.finish();
        QVERIFY(!QFile::exists(logPath()));
        QVERIFY(!QFile::exists(registryPath()));
        QVERIFY(!QFile::exists(linkAddress()));
    }

    // Registration writes the user's file (private) and a second unregistration only logs.
    void registersThroughTheUserFile()
    {
        HostProcess host;
        QVERIFY(host.start(m_env, {QStringLiteral("script")}));
        QCOMPARE(host.run(QStringLiteral("register")).last(), QStringLiteral("DllRegisterServer S_OK"));
        QCOMPARE(QFileInfo(registryPath()).permissions() & 0x0077, QFileDevice::Permissions());
        PFileRegistry file(registryPath().toStdString());
        QStringList lines;
        for (const std::string &line : file.lines())
            lines << QString::fromStdString(line);
        const QString server = QStringLiteral("HKCR\\CLSID\\%1\\InProcServer32").arg(QLatin1String(PShellClassIds::kMenu));
        const int at = lines.indexOf(server);
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.mid(at, 3), (QStringList{server, QStringLiteral("  @=") + QStringLiteral(SHELLEXT_LIBRARY),
                                                QStringLiteral("  ThreadingModel=Apartment")}));
        QCOMPARE(host.run(QStringLiteral("unregister")), QStringList{QStringLiteral("DllUnregisterServer S_OK")});
        QVERIFY(!log().contains(QLatin1String("Error clearing")));
        QCOMPARE(host.run(QStringLiteral("unregister")), QStringList{QStringLiteral("DllUnregisterServer S_OK")});
        host.finish();
        QCOMPARE(log().count(QStringLiteral("COM :: Error clearing contextmenu")), 6);
        QVERIFY(log().contains(QLatin1String("LOADED BY")));
    }

    // Catches the script stalling on the lines piped behind pump, threads and bench: their
    // loops took the messages that announced the next lines.
    void scriptReadsTheLinesPipedBehindLongCommands()
    {
        QProcess host;
        host.setProcessEnvironment(m_env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(SHELLHOST_PROGRAM),
                   {QStringLiteral("--library"), QStringLiteral(SHELLEXT_LIBRARY), QStringLiteral("script")});
        QVERIFY(host.waitForStarted(kWaitMs));
        host.write(QStringLiteral("pump 100\nthreads 2 %1/a.txt\nbench 2 %1/b 6\npump 20\ninfo\nquit\n")
                       .arg(root())
                       .toUtf8());
        host.closeWriteChannel();
        QVERIFY2(host.waitForFinished(30000), "the script did not end");
        QCOMPARE(host.exitCode(), 0);
        QStringList done;
        for (const QByteArray &line : host.readAllStandardOutput().split('\n')) {
            if (line.startsWith("done ") || line.startsWith("bench "))
                done << QString::fromUtf8(line.split(' ').mid(0, 2).join(' '));
        }
        QCOMPARE(done, (QStringList{"done pump", "done threads", "bench questions=18", "done bench", "done pump",
                                    "done info", "done quit"}));
    }

    // Catches an installed host that does not start: its libraries were found through the
    // build tree's paths only.
    void installedHostStarts()
    {
        const QString prefix = m_home.path() + QStringLiteral("/installed prefix");
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(PELTO_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(PELTO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());

        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        QProcess host;
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(prefix + QStringLiteral("/bin/pelto-shellhost"), {QStringLiteral("info")});
        QVERIFY(host.waitForFinished(30000));
        const QString out = QString::fromUtf8(host.readAll());
        QVERIFY2(host.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("info Updated S_OK %1/lib/pupdated.ico").arg(prefix)), qPrintable(out));
    }

    // Threads making their first objects at the same moment make one application and one hook.
    void racingFirstObjectsMakeOneApplication()
    {
        HostProcess host;
        QVERIFY(host.start(m_env, {QStringLiteral("script")}));
        host.run(QStringLiteral("race 6"));
        host.finish();
        QCOMPARE(log().count(QStringLiteral("Loading application and resources")), 1);
        QCOMPARE(log().count(QStringLiteral("Hooked up event loop")), 1);
    }

    void endToEndAgainstThePythonPeer()
    {
        HostProcess host;
        QVERIFY(host.start(m_env, {QStringLiteral("script")}));
        QVERIFY(host.run(QStringLiteral("info")).contains(
            QStringLiteral("info Updated S_OK %1/pupdated.ico 0 0x1").arg(QFileInfo(QStringLiteral(SHELLEXT_LIBRARY)).absolutePath())));
        // Unconnected: every question is no at once, and nothing is asked.
        QCOMPARE(host.overlays(root() + QStringLiteral("/a.txt")),
                 (QStringList{"Updated S_FALSE", "Working S_FALSE", "Error S_FALSE"}));

        LinkPeer peer;
        QVERIFY(connectMain(peer));
        // The connection reaches the connectors on the hooked (host main) thread.
        host.run(QStringLiteral("pump 50"));
        QTRY_VERIFY(log().contains(QLatin1String("CON got connection 1")));
        peer.send({{"op", "auto"},
                   {"table", QJsonObject{{root() + QStringLiteral("/a.txt"), 1}, {root() + QStringLiteral("/w.txt"), 2},
                                         {root() + QStringLiteral("/e.txt"), 3}}},
                   {"which", 0}});
        peer.barrier();

        // Items show their states, each claimed by its own identifier alone.
        QCOMPARE(statedItems(host, root()), kStatedItems);
        peer.barrier();
        queriedPaths(peer);

        // Names that never carry an overlay and siblings of the root are not asked about.
        for (const QString &item : {root() + QStringLiteral("/DESKTOP.INI"), root() + QStringLiteral("/x/.Peltosky"),
                                    m_home.path() + QStringLiteral("/Sync2/a"), root() + QStringLiteral("/../Sync2/a")})
            QCOMPARE(verdicts(host.run(QStringLiteral("ask Updated \"%1\"").arg(item))), QStringList{"Updated S_FALSE"});
        peer.barrier();
        QCOMPARE(queriedPaths(peer), QStringList());

        // Two threads asking about one path wait on one frame.
        peer.send({{"op", "auto"}, {"enabled", false}});
        peer.barrier();
        const QString joined = root() + QStringLiteral("/j.txt");
        host.send(QStringLiteral("threads 2 \"%1\"").arg(joined));
        const QJsonObject first = peer.nextFrame();
        QCOMPARE(first.value(QStringLiteral("payload")).toObject().value(QStringLiteral("path")).toString(), joined);
        QTest::qWait(100);
        QCOMPARE(queriedPaths(peer), QStringList());
        peer.send({{"op", "auto"}, {"which", 1}});
        peer.send({{"op", "send"},
                   {"frames", QJsonArray{QJsonObject{{"type", "IconQuery"},
                                                     {"seq", first.value(QStringLiteral("seq"))},
                                                     {"which", 1}}}}});
        QVERIFY(host.waitForLine(QStringLiteral("done threads")));
        QStringList threadLines;
        for (const QString &line : host.pending())
            threadLines << verdict(line);
        QCOMPARE(threadLines.count(QStringLiteral("Updated S_OK")), 2);

        // Unanswered: no after the time-out; Working stays for a path last answered Working;
        // the late answer redraws the item once.
        peer.send({{"op", "auto"}, {"enabled", false}});
        peer.barrier();
        const QString late = root() + QStringLiteral("/late.txt");
        host.send(QStringLiteral("ask Updated \"%1\"").arg(late));
        const QJsonObject lateFrame = peer.nextFrame();
        // Both questions wait out the time-out; the first "done" ends the first of them.
        QStringList lines = host.run(QStringLiteral("ask Working \"%1/w.txt\"").arg(root()));
        QVERIFY(host.waitForLine(QStringLiteral("done ask")));
        lines += host.pending();
        double ms = 0;
        QStringList timed;
        for (const QString &line : qAsConst(lines)) {
            if (line.startsWith(QLatin1String("overlay"))) {
                timed << verdict(line, &ms);
                QVERIFY2(ms >= 500, qPrintable(line));
            }
        }
        QCOMPARE(timed, (QStringList{"Updated S_FALSE", "Working S_OK"}));
        peer.send({{"op", "send"},
                   {"frames", QJsonArray{QJsonObject{{"type", "IconQuery"}, {"seq", lateFrame.value(QStringLiteral("seq"))},
                                                     {"which", 1}}}}});
        QVERIFY(host.waitForLine(QStringLiteral("refresh 0x2000 0x3005 ") + late));
        peer.barrier();
        QTest::qWait(100);
        QVERIFY(!host.pending().contains(QStringLiteral("refresh 0x2000 0x3005 ") + late));
        peer.send({{"op", "auto"}, {"which", 1}});
        peer.pendingFrames();

        // The menu in the main program's language; a chosen entry arrives as a command.
        QStringList menu = host.run(QStringLiteral("menu \"%1/a.txt\" 0").arg(root()));
        QVERIFY2(menu.contains(QStringLiteral("|   [100] Datei online öffnen...")), qPrintable(menu.join('\n')));
        QVERIFY(menu.contains(QStringLiteral("invoke 0 S_OK")));
        QJsonObject command = nextCommand(peer);
        QCOMPARE(number(command, "code"), qint64(PShell::ViewCommand));
        QCOMPARE(command.value(QStringLiteral("paths")).toArray(), (QJsonArray{root() + QStringLiteral("/a.txt")}));
        menu = host.run(QStringLiteral("menu \"%1/shared\" 1").arg(root()));
        QVERIFY2(menu.contains(QStringLiteral("|   [101] Optionen für freigegebene Ordner...")), qPrintable(menu.join('\n')));
        command = nextCommand(peer);
        QCOMPARE(number(command, "code"), qint64(PShell::ShareCommand));
        QCOMPARE(command.value(QStringLiteral("paths")).toArray(), (QJsonArray{root() + QStringLiteral("/shared")}));

        // The main side goes away: every question is no at once and menus are empty; it comes
        // back and the overlays return.
        peer.send({{"op", "close"}});
        QVERIFY(!peer.next(QStringLiteral("closed")).isEmpty());
        QTRY_VERIFY(log().contains(QLatin1String("Conntected == false")));
        lines = host.run(QStringLiteral("overlay \"%1/a.txt\"").arg(root()));
        QCOMPARE(verdicts(lines), (QStringList{"Updated S_FALSE", "Working S_FALSE", "Error S_FALSE"}));
        for (const QString &line : qAsConst(lines)) {
            verdict(line, &ms);
            QVERIFY2(ms < 400, qPrintable(line)); // well inside the time-out: nothing waited
        }
        menu = host.run(QStringLiteral("menu \"%1/a.txt\"").arg(root()));
        QCOMPARE(menu.filter(QStringLiteral("| ")), QStringList());

        LinkPeer again;
        QVERIFY(connectMain(again));
        again.send({{"op", "auto"}, {"which", 1}});
        again.barrier();
        QCOMPARE(host.overlays(root() + QStringLiteral("/a.txt")),
                 (QStringList{"Updated S_OK", "Working S_FALSE", "Error S_FALSE"}));
        host.finish();
    }
};

QTEST_GUILESS_MAIN(HostTest)
#include "hosttest.moc"
