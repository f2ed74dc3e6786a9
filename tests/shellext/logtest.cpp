// The extension's log file: where it lies by the rule (the profile's "Pelto" folder, else the
// fallback), the line format, and the file written through the installed handler by many
// threads, private to the user and never through a symbolic link.
#include "pareamap.h"
#include "pconnectionstate.h"
#include "pshelllog.h"
#include "psolelock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

// Uses lstat, so a link reports itself and not its target. A failed call gives -1, which equals no
// permission mask, so a missing path fails the comparison. The mask drops the file type and the
// setuid, setgid and sticky bits.
int modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// An unreadable file and an empty one both give an empty list. Skipping empty parts drops the
// piece after the final newline, so the list holds text lines only.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}

// The slots run in declaration order and share one process-wide log. handlerWritesWholeLines
// expects its own line first in the file, so no earlier slot may write there, and
// plantedFileLinkIsNotFollowed starts by removing the file left behind.
class LogTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;

private slots:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        // Must come before the first instance() call, so that the log lands in the temporary
        // folder and not in the user's real state folder.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
    }

    void rule_data()
    {
        QTest::addColumn<QString>("profileVariable");
        QTest::addColumn<QString>("fallbackVariable");
        QTest::addColumn<QString>("profile"); // "" unset, "missing" a folder that is not there
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected"); // relative to the test's folder; "" no log

        QTest::newRow("profile folder without Pelto") << "ALLUSERSPROFILE" << "SYSROOT" << "profile" << "sys"
                                                      << "profile/Pelto/PShellExt.log";
        // rule() never creates "missing", so the path comes from the second variable, and there
        // the file lies directly in the folder, without a "Pelto" level.
        QTest::newRow("missing profile folder: the fallback")
            << "ALLUSERSPROFILE" << "SYSROOT" << "missing" << "sys" << "sys/PShellExt.log";
        QTest::newRow("nothing set: no log rather than the drive root")
            << "ALLUSERSPROFILE" << "SYSROOT" << "" << "" << "";
        QTest::newRow("this platform: the state folder")
            << "XDG_STATE_HOME" << "XDG_RUNTIME_DIR" << "state" << "run" << "state/Pelto/PShellExt.log";
    }

    // The rule, read from an injected environment; the "Pelto" folder is made, private.
    void rule()
    {
        QFETCH(QString, profileVariable);
        QFETCH(QString, fallbackVariable);
        QFETCH(QString, profile);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QTemporaryDir base;
        // Only "profile", "state" and "sys" exist; "missing" and "run" stay absent. "Pelto" is not
        // made here either, so its mode below is the work of computePath.
        QDir(base.path()).mkpath(QStringLiteral("profile"));
        QDir(base.path()).mkpath(QStringLiteral("state"));
        QDir(base.path()).mkpath(QStringLiteral("sys"));
        QProcessEnvironment environment;
        // An empty column leaves the variable out altogether, instead of setting it to an empty
        // string.
        if (!profile.isEmpty())
            environment.insert(profileVariable, base.filePath(profile));
        if (!fallback.isEmpty())
            environment.insert(fallbackVariable, base.filePath(fallback));
        const QString path = PShellLog::computePath(environment, {profileVariable, fallbackVariable});
        QCOMPARE(path, expected.isEmpty() ? QString() : base.filePath(expected));
        // The "sys" row is left out because that folder was made by mkpath above and keeps
        // whatever mode it got there.
        if (expected.endsWith(QLatin1String("Pelto/PShellExt.log")))
            QCOMPARE(modeOf(QFileInfo(path).absolutePath()), 0700);
    }

    // A "Pelto" planted as a link to some other folder is not taken: no log.
    void plantedFolderLinkIsRefused()
    {
        QTemporaryDir base;
        QDir(base.path()).mkpath(QStringLiteral("elsewhere"));
        // The link leads to an existing folder, so the refusal cannot be put down to a dangling
        // target.
        QVERIFY(QFile::link(base.filePath(QStringLiteral("elsewhere")), base.filePath(QStringLiteral("Pelto"))));
        QProcessEnvironment environment;
        // No other variable is set, so no fallback folder can supply a path and the result has to
        // be empty.
        environment.insert(QStringLiteral("XDG_STATE_HOME"), base.path());
        QCOMPARE(PShellLog::computePath(environment, PShellLog::platformVariables()), QString());
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("line");
        QTest::newRow("debug") << int(QtDebugMsg) << "03:02 - 09:05:07:042 - DEBUG - 4711 - LOADED BY";
        QTest::newRow("warning") << int(QtWarningMsg) << "03:02 - 09:05:07:042 - WARNING - 4711 - LOADED BY";
        QTest::newRow("critical is ERROR") << int(QtCriticalMsg) << "03:02 - 09:05:07:042 - ERROR - 4711 - LOADED BY";
        QTest::newRow("fatal") << int(QtFatalMsg) << "03:02 - 09:05:07:042 - FATAL - 4711 - LOADED BY";
        QTest::newRow("info is not logged") << int(QtInfoMsg) << "";
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, line);
        // 3 February, 9:05:07 and 42 ms becomes "03:02 - 09:05:07:042": day before month, no year,
        // milliseconds padded to three digits.
        const QDateTime when(QDate(2026, 2, 3), QTime(9, 5, 7, 42));
        QCOMPARE(PShellLog::formatLine(QtMsgType(type), QStringLiteral("LOADED BY"), when, 4711), line);
    }

    // Through the handler: the file is made 0600 in a 0700 folder; a line of thread 4711
    // reads back as written; lines of eight threads stay whole and each thread's in order;
    // the connection state and the area map log without holding two of the three locks.
    void handlerWritesWholeLines()
    {
        PShellLog *log = PShellLog::instance();
        QCOMPARE(log->path(), m_state.filePath(QStringLiteral("Pelto/PShellExt.log")));
        const QDateTime when(QDate(2026, 2, 3), QTime(9, 5, 7, 42));
        // Appending directly fixes the time and thread number, so the whole line can be compared
        // exactly; lines through the handler carry live values.
        log->append(PShellLog::formatLine(QtDebugMsg, QStringLiteral("LOADED BY"), when, 4711));
        QCOMPARE(linesOf(log->path()).value(0), QStringLiteral("03:02 - 09:05:07:042 - DEBUG - 4711 - LOADED BY"));
        QCOMPARE(modeOf(log->path()), 0600);
        QCOMPARE(modeOf(QFileInfo(log->path()).absolutePath()), 0700);

        constexpr int kThreads = 8;
        constexpr int kLines = 250;
        QList<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The number is captured by value, since the loop variable moves on while the thread
            // runs.
            threads.append(QThread::create([t] {
                for (int i = 0; i < kLines; ++i)
                    qDebug() << "thread" << t << "line" << i << QStringLiteral("ä").repeated(40);
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        qInfo() << "dropped";
        qCritical() << "a critical one";

        // Anchored at both ends, so a torn or mixed line does not match. The captures are thread
        // id, thread number, line number and payload. The thread number is a single digit, so
        // kThreads may not exceed 10.
        const QRegularExpression pattern(QStringLiteral(
            "^\\d\\d:\\d\\d - \\d\\d:\\d\\d:\\d\\d:\\d{3} - DEBUG - (\\d+) - thread (\\d) line (\\d+) \"(ä{40})\"$"));
        QVector<int> next(kThreads, 0);
        QHash<int, QString> threadIds;
        int whole = 0;
        const QStringList lines = linesOf(log->path());
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = pattern.match(line);
            // Other lines, such as the 4711 one and the critical one, are passed over; a damaged
            // thread line is passed over too, but then the total falls short of 8 * 250 = 2000.
            if (!match.hasMatch())
                continue;
            const int t = match.captured(2).toInt();
            // Each thread's lines must count 0, 1, 2 and so on; a lost, doubled or swapped line
            // breaks the sequence here.
            QCOMPARE(match.captured(3).toInt(), next[t]++);
            // On a thread's first line the default is the captured id itself, so the check passes;
            // later lines must repeat that id.
            QVERIFY(threadIds.value(t, match.captured(1)) == match.captured(1));
            threadIds.insert(t, match.captured(1));
            ++whole;
        }
        QCOMPARE(whole, kThreads * kLines);
        // The set merges equal ids, so eight entries mean that no two threads logged under the
        // same one.
        QCOMPARE(QSet<QString>(threadIds.cbegin(), threadIds.cend()).size(), kThreads);
        QVERIFY(!lines.filter(QStringLiteral("dropped")).size());
        QCOMPARE(lines.filter(QStringLiteral(" - ERROR - ")).size(), 1);

        PConnectionState state;
        PAreaMap map;
        state.setConnected();
        // The count below expects loading "sr" to fail; a translation found for it would remove
        // that line.
        state.languageChanged(QStringLiteral("sr"));
        map.setRootPaths({QStringLiteral("/s")});
        QVERIFY(map.isInArea(QStringLiteral("/s/a")));
        map.setSharedFolders(SharedFolderHash());
        // Read again, because the earlier list was taken before these calls logged anything.
        const QStringList after = linesOf(log->path());
        QVERIFY(after.filter(QStringLiteral("Conntected == true")).size() == 1);
        QVERIFY(after.filter(QStringLiteral("Unable to load translations")).size() == 1);
        QVERIFY(after.filter(QStringLiteral("AREAMAP")).size() == 2);
        QCOMPARE(PSoleLock::violations(), 0);
    }

    // The log file planted as a link is not followed: its target stays as it was.
    void plantedFileLinkIsNotFollowed()
    {
        PShellLog *log = PShellLog::instance();
        QTemporaryDir other;
        const QString target = other.filePath(QStringLiteral("target"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("untouched\n");
        file.close();
        // Succeeds only if the log file already exists.
        QVERIFY(QFile::remove(log->path()));
        QVERIFY(QFile::link(target, log->path()));
        qDebug() << "must not reach the target";
        // An appended message would add a second line and a truncation would leave none, so
        // equality rules out both.
        QCOMPARE(linesOf(target), QStringList{QStringLiteral("untouched")});
        // Removes the link itself, not its target.
        QVERIFY(QFile::remove(log->path()));
    }
};

QTEST_GUILESS_MAIN(LogTest)
#include "logtest.moc"
