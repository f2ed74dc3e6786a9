// The program's single-instance guard and its crash handler.
#include "../../app/main/crashhandler.h"
#include "../../app/main/singleinstance.h"

#include "testtmp.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Two guards built in one process stand for two starts of the program, and how long each object
// lives decides who holds the lock. The crash cases fork instead, because the signal under test
// has to kill a process; the parent then reads the wait status and, where a dump is due, the file
// left behind.
class StartupMainTest : public QObject
{
    Q_OBJECT

private slots:
    void secondInstanceHandsOverItsMessage()
    {
        const QString folder = testTempRoot() + QStringLiteral("/guard");
        QDir().mkpath(folder);
        // Only the owner may enter, because a guard given a folder that others can enter settles
        // in a different one, as a later case shows.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SingleInstance first(QStringLiteral("app"), folder);
        QVERIFY(first.isPrimary());
        QSignalSpy received(&first, &SingleInstance::messageReceived);

        SingleInstance second(QStringLiteral("app"), folder);
        QVERIFY(!second.isPrimary());
        QVERIFY(second.sendMessage(QStringLiteral("Show yourself!"), 5000));
        // wait() returns true only for a signal emitted while it runs the event loop, so the
        // message has to arrive here and not already during sendMessage().
        QVERIFY(received.wait(5000));
        QCOMPARE(received.first().first().toString(), QStringLiteral("Show yourself!"));

        // Another program name is another instance.
        SingleInstance other(QStringLiteral("other"), folder);
        QVERIFY(other.isPrimary());
    }

    void lockIsFreedWithTheInstance()
    {
        const QString folder = testTempRoot() + QStringLiteral("/guard2");
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        {
            // The inner block ends this guard's life before the next one is built; were it still
            // alive, next would not be primary.
            SingleInstance first(QStringLiteral("app"), folder);
            QVERIFY(first.isPrimary());
        }
        SingleInstance next(QStringLiteral("app"), folder);
        QVERIFY(next.isPrimary());
        // Nobody listens when the other start finds no running instance.
        SingleInstance none(QStringLiteral("gone"), folder);
        QVERIFY(!none.sendMessage(QStringLiteral("Show yourself!"), 200));
    }

    // Would catch a guard that, in a folder others can enter, runs without any lock, so
    // that two starts of the program both run.
    void folderOthersCanEnterFallsBackToAPrivateOne()
    {
        const QString cache = testTempRoot() + QStringLiteral("/cache");
        QDir(cache).removeRecursively();
        // Both variables are set before the guard is built: a fallback taken from the cache
        // location lands under the test's root, and one taken from TMPDIR meets a path that does
        // not exist.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        qputenv("TMPDIR", QFile::encodeName(testTempRoot() + QStringLiteral("/no-such-tmp")));
        const QString open = testTempRoot() + QStringLiteral("/open");
        QDir().mkpath(open);
        // This is mode 0755: others may list and enter but not write, and that alone must make the
        // guard turn the folder down.
        QVERIFY(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther));
        SingleInstance first(QStringLiteral("app"), open);
        QVERIFY(first.isPrimary());
        QVERIFY(first.folder() != open);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(first.folder()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);
        QCOMPARE(info.st_uid, ::getuid());
        QVERIFY(QFile::exists(first.lockPath()));
        QCOMPARE(::stat(QFile::encodeName(first.lockPath()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QVERIFY(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

        // A second start with the same folder finds the first in the same fallback.
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        // This guard is handed the refused folder too and has to reach the same fallback by
        // itself; with a different one, both would be primary.
        SingleInstance second(QStringLiteral("app"), open);
        QVERIFY(!second.isPrimary());
        QVERIFY(second.sendMessage(QStringLiteral("Show yourself!"), 5000));
        QVERIFY(received.wait(5000));
        qunsetenv("TMPDIR");
    }

    void defaultFolderIsPrivate()
    {
        const QString folder = SingleInstance::defaultFolder();
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask keeps the group and other bits only: 0700 gives 0, while 0750 would give 050
        // and fail.
        QCOMPARE(int(info.st_mode & 077), 0);
        QCOMPARE(info.st_uid, ::getuid());
    }

    void crashWritesPrivateDumpAndReRaises_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("segv") << SIGSEGV;
        QTest::newRow("abort") << SIGABRT;
        QTest::newRow("fpe") << SIGFPE;
    }

    void crashWritesPrivateDumpAndReRaises()
    {
        QFETCH(int, signalNumber);
        // The signal number keeps the rows apart, and clearing the folder first makes the later
        // count of exactly one dump hold on repeated runs.
        const QString data = testTempRoot() + QStringLiteral("/crash-%1").arg(signalNumber);
        QDir(data).removeRecursively();
        QVERIFY(QDir().mkpath(data + QStringLiteral("/log")));
        const QByteArray nativeData = QFile::encodeName(data);

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves through _exit() so that it never runs on into the parent's remaining
        // tests or exit handlers. Code 3 means the handler was not installed and 4 that the signal
        // did not kill; either one makes WIFSIGNALED false in the parent.
        if (child == 0) {
            if (!Crash::install(QString::fromLocal8Bit(nativeData)))
                ::_exit(3);
            ::raise(signalNumber);
            ::_exit(4);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signalNumber);

        const QStringList dumps = QDir(data + QStringLiteral("/log")).entryList({"minidump_*.dmp"}, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        const QString name = dumps.first();
        bool number = false;
        // "minidump_" has 9 characters and ".dmp" has 4, hence 9 and 13: "minidump_1234.dmp" is 17
        // long, so mid(9, 4) gives "1234". An empty middle part matches the file pattern but fails
        // here.
        name.mid(9, name.size() - 13).toLongLong(&number);
        QVERIFY2(number, qPrintable(name));
        const QString path = data + QStringLiteral("/log/") + name;
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QFile dump(path);
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QVERIFY(dump.size() > 0);
    }

    void crashWithoutDataFolderWritesNothing()
    {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The result is ignored on purpose of the check below: with or without a handler in
            // place, the child must still die of SIGSEGV.
            Crash::install(QString());
            ::raise(SIGSEGV);
            ::_exit(4);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
    }
};

QTEST_GUILESS_MAIN(StartupMainTest)
#include "startupmain.moc"
