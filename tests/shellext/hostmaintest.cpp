// pelto-shellhost as a child process playing the shell against the main program's real link
// end in this process (shell accessor on its link thread, link keeper, a fake path-state
// watcher): items show the watcher's states, the menu's commands arrive as the controller's
// signals, a stopped main side makes every question no at once and every menu empty, and the
// overlays come back after the main side, or the shell, starts again.
#include "shellaccessorfixture.h"
#include "shellhostprocess.h"

#include "pshelllinkaddress.h"
#include "pshelllinkkeeper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace shellexttest;
using shelllinktest::AccessorFixture;

class HostMainTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    PNSettings *m_settings = nullptr;
    QString root() const { return m_home.path() + QStringLiteral("/Sync"); }
    QString log() const
    {
        QFile file(m_home.path() + QStringLiteral("/state/Pelto/PShellExt.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The main program's link end as the controller starts it, dialling the host's worker.
    struct Main
    {
        std::unique_ptr<AccessorFixture> link;
        std::unique_ptr<PSync::PShellLinkKeeper> keeper;
    };
    void startMain(Main &main)
    {
        PShellAPI::ShellLinkContext context;
        context.linkFolder = m_home.path() + QStringLiteral("/run/pelto-shell");
        context.settings = m_settings;
        main.link.reset(new AccessorFixture(context));
        main.link->watcher.table = {{root() + QStringLiteral("/a.txt"), PShellAPI::Updated},
                                    {root() + QStringLiteral("/w.txt"), PShellAPI::Working},
                                    {root() + QStringLiteral("/e.txt"), PShellAPI::Error}};
        PSync::PShellLinkKeeper::Sources sources;
        const QString localRoot = root();
        sources.localRoot = [localRoot] { return localRoot; };
        sources.shares = [localRoot] {
            return PShellAPI::ShellShareList{{localRoot + QStringLiteral("/shared"), QStringLiteral("me"), {}}};
        };
        main.keeper.reset(new PSync::PShellLinkKeeper(main.link->accessor, sources));
        main.keeper->connect_shell_extension();
    }
    static void stopMain(Main &main)
    {
        main.keeper.reset();
        main.link.reset();
    }

    // Asks until the item shows `expected`; the time it took, or -1.
    qint64 askUntil(HostProcess &host, const QString &kind, const QString &path, const QString &expected,
                    int timeoutMs = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (verdicts(host.run(QStringLiteral("ask %1 \"%2\"").arg(kind, path))) == QStringList{expected})
                return clock.elapsed();
            QTest::qWait(20);
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(prepareHostHome(m_home.path(), &m_env));
        m_settings = shelllinktest::privateSettings(QStringLiteral("hostmain"));
        m_settings->setLanguage(QStringLiteral("en"));
    }

    void hostAgainstTheMainProgramsLinkEnd()
    {
        HostProcess host;
        QVERIFY(host.start(m_env, {QStringLiteral("script")}));
        QVERIFY(host.waitForLine(QStringLiteral("ready")));
        // The first question starts the worker; unconnected, it is no at once.
        QCOMPARE(host.overlays(root() + QStringLiteral("/a.txt")),
                 (QStringList{"Updated S_FALSE", "Working S_FALSE", "Error S_FALSE"}));

        Main main;
        startMain(main);
        QTRY_COMPARE_WITH_TIMEOUT(main.link->connects, 1, kWaitMs);
        host.run(QStringLiteral("pump 50"));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QLatin1String("CON got connection 1")), kWaitMs);
        // The roots reach the host's area map with the connection.
        QVERIFY(askUntil(host, QStringLiteral("Updated"), root() + QStringLiteral("/a.txt"), QStringLiteral("Updated S_OK")) >= 0);

        // Items show the watcher's states, each claimed by its own identifier alone.
        QCOMPARE(statedItems(host, root()), kStatedItems);
        // An item the watcher does not know is Working there.
        QCOMPARE(host.overlays(root() + QStringLiteral("/parent")),
                 (QStringList{"Updated S_FALSE", "Working S_OK", "Error S_FALSE"}));
        for (const char *item : {"/a.txt", "/w.txt", "/e.txt", "/parent"})
            QVERIFY2(main.link->watcher.requests.contains(root() + QLatin1String(item)), item);
        // Outside the root nothing reaches the watcher.
        const int asked = main.link->watcher.requests.size();
        QCOMPARE(verdicts(host.run(QStringLiteral("ask Updated \"%1/Sync2/a\"").arg(m_home.path()))), QStringList{"Updated S_FALSE"});
        QCOMPARE(main.link->watcher.requests.size(), asked);

        // The menu's commands arrive as the controller's signals with the selected path.
        QStringList menu = host.run(QStringLiteral("menu \"%1/parent\" 1").arg(root()));
        QVERIFY2(menu.contains(QStringLiteral("|   [101] Share this folder...")), qPrintable(menu.join('\n')));
        QVERIFY(menu.contains(QStringLiteral("invoke 1 S_OK")));
        QTRY_COMPARE(main.link->shares, QList<QStringList>{QStringList{root() + QStringLiteral("/parent")}});
        menu = host.run(QStringLiteral("menu \"%1/a.txt\" 0").arg(root()));
        QVERIFY2(menu.contains(QStringLiteral("|   [100] View file online...")), qPrintable(menu.join('\n')));
        QTRY_COMPARE(main.link->views, QList<QStringList>{QStringList{root() + QStringLiteral("/a.txt")}});
        QCOMPARE(main.link->shares.size(), 1);
        QVERIFY(main.link->excludes.isEmpty());

        // The main side stops: every question is no at once, menus are empty.
        stopMain(main);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QLatin1String("Conntected == false")), kWaitMs);
        for (const char *item : {"/a.txt", "/w.txt", "/e.txt"}) {
            const QStringList lines = host.run(QStringLiteral("overlay \"%1%2\"").arg(root(), QLatin1String(item)));
            QCOMPARE(verdicts(lines), (QStringList{"Updated S_FALSE", "Working S_FALSE", "Error S_FALSE"}));
            for (const QString &line : lines) {
                double ms = 0;
                verdict(line, &ms);
                QVERIFY2(ms < 400, qPrintable(line)); // well inside the time-out: nothing waited
            }
        }
        QCOMPARE(host.run(QStringLiteral("menu \"%1/a.txt\"").arg(root())).filter(QStringLiteral("| ")), QStringList());

        // It starts again: the overlays come back.
        startMain(main);
        const qint64 back = askUntil(host, QStringLiteral("Updated"), root() + QStringLiteral("/a.txt"), QStringLiteral("Updated S_OK"));
        QVERIFY(back >= 0);
        qInfo("overlays back %lld ms after the main side's restart", back);
        QCOMPARE(main.link->connects, 1);
        QCOMPARE(host.overlays(root() + QStringLiteral("/e.txt")),
                 (QStringList{"Updated S_FALSE", "Working S_FALSE", "Error S_OK"}));
        host.finish();

        // A shell started afresh is found on the main side's retry, within about a second.
        HostProcess again;
        QVERIFY(again.start(m_env, {QStringLiteral("script")}));
        QVERIFY(again.waitForLine(QStringLiteral("ready")));
        const qint64 found = askUntil(again, QStringLiteral("Updated"), root() + QStringLiteral("/a.txt"), QStringLiteral("Updated S_OK"));
        QVERIFY(found >= 0);
        qInfo("overlays back %lld ms after the shell's restart", found);
        QTRY_COMPARE(main.link->connects, 2);
        stopMain(main);
        again.finish();
    }
};

QTEST_GUILESS_MAIN(HostMainTest)
#include "hostmaintest.moc"
