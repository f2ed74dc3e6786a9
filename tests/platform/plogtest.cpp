/*
 * Exercises the logger from text to file: placeholders are filled in, loggers are looked up by
 * name, numbers are turned into levels, and lines then go to a rotating file or to an in-memory
 * capture. Loggers and the level are shared by the whole process, so a test sets the level it
 * relies on instead of trusting what ran before. The tests that read a log file follow one order:
 * InitLogging(), log, Shutdown(), and only then open the file.
 */
#include "plog.h"
#include "testtmp.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

class PlogTest : public QObject
{
    Q_OBJECT

private slots:
    void substitute_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "no args" << QStringList() << "no args";
        QTest::newRow("two") << "%1 and %2" << QStringList{"a", "b"} << "a and b";
        QTest::newRow("reversed") << "%2 then %1" << QStringList{"a", "b"} << "b then a";
        // Substitution is a single pass: the inserted "%2" is not scanned again, which would have
        // given "[x] x".
        QTest::newRow("arg holding a marker is not expanded") << "[%1] %2" << QStringList{"%2", "x"} << "[%2] x";
        QTest::newRow("missing arg stays") << "%1 %3" << QStringList{"a"} << "a %3";
        QTest::newRow("percent sign") << "100% of %1" << QStringList{"disk"} << "100% of disk";
        // Both digits belong to the marker. Reading it as %1 followed by a zero would give "10"
        // instead of "ten".
        QTest::newRow("two digits") << "%10" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"} << "ten";
    }
    void substitute()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QCOMPARE(plog::detail::substitute(format, args), expected);
    }

    // The literal and the QString overload must lead to the same object, since callers keep the
    // pointer and compare or share it by name.
    void oneLoggerPerName()
    {
        plog::Logger *a = plog::logger("SameName");
        plog::Logger *b = plog::logger(QStringLiteral("SameName"));
        QCOMPARE(a, b);
        QVERIFY(plog::logger("Other") != a);
        QCOMPARE(a->name(), QStringLiteral("SameName"));
    }

    void levelNumbers_data()
    {
        // Levels travel as int, so the enum needs no metatype registration for the data table.
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("level");
        QTest::newRow("trace") << 64 << int(plog::Level::Trace);
        QTest::newRow("debug") << 96 << int(plog::Level::Debug);
        QTest::newRow("info") << 128 << int(plog::Level::Info);
        QTest::newRow("warn") << 150 << int(plog::Level::Warn);
        QTest::newRow("error") << 182 << int(plog::Level::Error);
        QTest::newRow("fatal") << 214 << int(plog::Level::Fatal);
        QTest::newRow("off") << 255 << int(plog::Level::Off);
    }
    void levelNumbers()
    {
        QFETCH(int, number);
        QFETCH(int, level);
        QCOMPARE(int(plog::levelFromNumber(number)), level);
    }

    void fileReceivesLinesAtLevel()
    {
        QTemporaryDir dir(testTempRoot() + "/plog-XXXXXX");
        // The "log" folder does not exist yet, so InitLogging() has to create it.
        const QString path = dir.path() + "/log/client.log";
        // 150 is Warn, as in levelNumbers_data(), so the info line below must be dropped.
        QVERIFY(PLogger::InitLogging(5, 10485760, path, 150));
        auto *log = plog::logger("FileTest");
        log->info("hidden %1", 1);
        log->warn("shown %1 of %2", 2, "three");
        log->error("error line");
        PLogger::Shutdown();

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(!text.contains("hidden"));
        QVERIFY(text.contains("FileTest - shown 2 of three"));
        QVERIFY(text.contains("error line"));
        // Masking leaves just the group and other read bits, and neither may be set.
        QCOMPARE(f.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    void rotatesAtSize()
    {
        QTemporaryDir dir(testTempRoot() + "/plog-XXXXXX");
        const QString path = dir.path() + "/r.log";
        // Two old files are kept beside the current one, each limited to 4096 bytes; level 64 lets
        // the info lines through.
        QVERIFY(PLogger::InitLogging(2, 4096, path, 64));
        auto *log = plog::logger("Rotate");
        const QString line(200, QLatin1Char('x'));
        // 200 lines of at least 200 characters make over 40000 bytes, enough to rotate about ten
        // times. So r.1.log and r.2.log must exist, and the oldest must have been dropped rather
        // than becoming r.3.log.
        for (int i = 0; i < 200; ++i)
            log->info(line);
        PLogger::Shutdown();
        QVERIFY(QFile::exists(path));
        QVERIFY(QFile::exists(dir.path() + "/r.1.log"));
        QVERIFY(QFile::exists(dir.path() + "/r.2.log"));
        QVERIFY(!QFile::exists(dir.path() + "/r.3.log"));
        QVERIFY(QFileInfo(path).size() <= 4096);
    }

    // Would catch a file whose first lines (from loggers made before the file was opened)
    // carry another format than the rest, and rotated files readable by others.
    void everyLineHasOneFormatAndEveryFileStaysPrivate()
    {
        // Must come before InitLogging(): the case under test is a logger that already exists when
        // the file is opened.
        plog::Logger *early = plog::logger("MadeBeforeTheFile");
        QTemporaryDir dir(testTempRoot() + "/plog-XXXXXX");
        const QString path = dir.path() + "/f.log";
        // With an empty umask the file mode is whatever the logger itself asks for. The umask
        // belongs to the whole process, so it is put back before the first check, because a
        // failing QVERIFY returns from the function at once.
        const mode_t previous = ::umask(0);
        const bool opened = PLogger::InitLogging(2, 4096, path, 64);
        early->info("early line");
        plog::logger("MadeAfterTheFile")->info("late line");
        const QString filler(200, QLatin1Char('y'));
        // The fillers take the total past 4096 bytes but well short of 8192, so there is exactly
        // one rotation and f.1.log plus f.log hold every line.
        for (int i = 0; i < 20; ++i)
            early->info(filler);
        early->info("last line");
        PLogger::Shutdown();
        ::umask(previous);
        QVERIFY(opened);

        // Date, time with milliseconds, a number in brackets, the level, the logger's name and the
        // text. The two blanks after "info" are part of the format.
        const QRegularExpression format(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[\\d+\\] info  \\S+ - .+$"));
        QStringList lines;
        // The older file is read first, which keeps the lines in the order they were written and
        // makes "last line" the last entry.
        for (const QString &name : {QStringLiteral("/f.1.log"), QStringLiteral("/f.log")}) {
            QFile file(dir.path() + name);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
            lines += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(file.fileName()).constData(), &info), 0);
            // Exactly owner read and write, checked on the rotated file as well as the current
            // one.
            QCOMPARE(int(info.st_mode & 0777), 0600);
        }
        QVERIFY(!lines.isEmpty());
        for (const QString &line : qAsConst(lines))
            QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
        QVERIFY(lines.last().endsWith(QStringLiteral("MadeBeforeTheFile - last line")));
    }

    void unwritablePathFails()
    {
        // /proc accepts no new directories, even from root, so this fails whoever runs the test.
        QVERIFY(!PLogger::InitLogging(5, 10485760, "/proc/no-such/dir/x.log", 128));
    }

    void captureFromThreads()
    {
        // Set here because an earlier test may have left a level that hides debug lines.
        plog::setLevel(plog::Level::Debug);
        // Has to exist before the threads start, or their first lines would be missed.
        plog::Capture capture;
        auto *log = plog::logger("Threads");
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t)
            threads << QThread::create([log, t] {
                for (int i = 0; i < 50; ++i)
                    log->debug("t%1 i%2", t, i);
            });
        for (auto *th : threads)
            th->start();
        // A QThread must have finished before it is deleted. Waiting for all four also means the 4
        // x 50 = 200 lines are complete before they are counted.
        for (auto *th : threads) {
            th->wait();
            delete th;
        }
        QCOMPARE(capture.lines().size(), 200);
        QVERIFY(capture.contains("Threads - t3 i49"));
    }
};

QTEST_GUILESS_MAIN(PlogTest)
#include "plogtest.moc"
