// The shell extension's link worker and the main program's link end, both real, in one
// process over the real local socket: the main end finds the worker on its one-second retry,
// its roots and shares reach the area map, its pings are answered, a question gets the
// path-state watcher's answer, a context-menu command arrives as the controller's signal,
// and a main end that sees another user's listener goes away.
#include "shellaccessorfixture.h"
#include "shellexttestsupport.h"

#include "pshelllinkkeeper.h"
#include "psolelock.h"

#include "log/plog.h"

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace shellexttest;
using shelllinktest::AccessorFixture;

class MainLinkTest : public QObject
{
    Q_OBJECT

private:
    PNSettings *m_settings = nullptr;

    static int modeOf(const QString &path, bool *socket = nullptr)
    {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        if (socket)
            *socket = S_ISSOCK(info.st_mode);
        return int(info.st_mode & 0777);
    }

private slots:
    void initTestCase()
    {
        m_settings = shelllinktest::privateSettings(QStringLiteral("mainlink"));
        m_settings->setLanguage(QStringLiteral("de"));
    }

    void mainProgramsLinkEndServesTheWorker()
    {
        LogCapture workerLog;
        plog::Capture mainLog;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path() + QStringLiteral("/link");
        const QString root = dir.path() + QStringLiteral("/Sync");
        QVERIFY(QDir().mkpath(root));

        PShellAPI::ShellLinkContext context;
        context.linkFolder = folder;
        context.settings = m_settings;
        context.pingIntervalMs = 100;
        AccessorFixture main(context, QStringLiteral("me"));
        main.watcher.table.insert(root + QStringLiteral("/a.txt"), PShellAPI::Updated);
        PSync::PShellLinkKeeper::Sources sources;
        sources.localRoot = [root] { return root; };
        sources.shares = [root] {
            return PShellAPI::ShellShareList{
                {root + QStringLiteral("/Team"), QStringLiteral("me"), {QStringLiteral("ann")}},
                {root + QStringLiteral("/Theirs"), QStringLiteral("ed"), {}},
            };
        };
        PSync::PShellLinkKeeper keeper(main.accessor, sources);

        // Nobody listens yet: the attempt fails, and the main end made the folder private.
        QElapsedTimer clock;
        clock.start();
        keeper.connect_shell_extension();
        QTRY_COMPARE(main.disconnects, 1);
        const qint64 failedAt = clock.elapsed();
        QCOMPARE(modeOf(folder), 0700);

        WorkerFixture worker(PShell::PeerCredentials(), folder);
        QVERIFY(worker.start());
        QTRY_COMPARE_WITH_TIMEOUT(main.connects, 1, kWaitMs);
        QVERIFY2(clock.elapsed() - failedAt >= 900, qPrintable(QString::number(clock.elapsed() - failedAt)));
        bool isSocket = false;
        QCOMPARE(modeOf(worker.address(), &isSocket) & 077, 0);
        QVERIFY(isSocket);
        QTRY_VERIFY(worker.state.isConnected());

        // Roots and shares reach the area map; the language reaches the connection state.
        QTRY_COMPARE(worker.areaMap.rootPaths(), QSet<QString>{root});
        QTRY_COMPARE(worker.areaMap.sharedFolders().size(), 2);
        const SharedFolderHash shares = worker.areaMap.sharedFolders();
        QCOMPARE(shares.value(root + QStringLiteral("/Team")).mine, true);
        QCOMPARE(shares.value(root + QStringLiteral("/Team")).members, QStringList{QStringLiteral("ann")});
        QCOMPARE(shares.value(root + QStringLiteral("/Theirs")).mine, false);
        QCOMPARE(shares.value(root + QStringLiteral("/Theirs")).owner, QStringLiteral("ed"));
        QTRY_COMPARE(worker.state.language(), QStringLiteral("de"));

        // Pings get pongs.
        QTRY_VERIFY(main.onLink([&] { return main.accessor->socket()->pongsReceived(); }) >= 2);

        // Questions get the watcher's state.
        Question updated(OverlayKind::UpdatedOverlay, root + QStringLiteral("/a.txt"));
        Question working(OverlayKind::WorkingOverlay, root + QStringLiteral("/b.txt"));
        Question notUpdated(OverlayKind::UpdatedOverlay, root + QStringLiteral("/c.txt"));
        worker.ask({&updated, &working, &notUpdated});
        QVERIFY(updated.waitAnswered());
        QVERIFY(working.waitAnswered());
        QVERIFY(notUpdated.waitAnswered());
        QVERIFY(updated.member());
        QVERIFY(working.member());
        QVERIFY(!notUpdated.member());
        QCOMPARE(main.watcher.requests.size(), 3);

        // A context-menu command arrives as the controller's signal.
        const QString team = root + QStringLiteral("/Team");
        worker.state.issueCommand(PShell::ShareCommand, QVariant(team));
        QTRY_COMPARE(main.shares, QList<QStringList>{QStringList{team}});

        // A main end that takes the listener for another user's leaves at once.
        PShellAPI::ShellLinkContext strangerContext = context;
        strangerContext.credentials = [](qintptr, uid_t *uid) {
            *uid = ::geteuid() + 1;
            return true;
        };
        AccessorFixture stranger(strangerContext);
        QVERIFY(stranger.startSocket());
        QTRY_COMPARE(stranger.disconnects, 1);
        QCOMPARE(stranger.connects, 0);
        QVERIFY(mainLog.contains(QStringLiteral("Refused the Explorer link at %1").arg(worker.address())));
        QCOMPARE(modeOf(folder), 0700);

        // The first main end is still served.
        QVERIFY(main.connected());
        QCOMPARE(main.disconnects, 1);
        QCOMPARE(PSoleLock::violations(), 0);
    }
};

QTEST_GUILESS_MAIN(MainLinkTest)
#include "mainlinktest.moc"
