// What every benchmark program needs around its measurement: the process's peak and current
// memory, event loops that run until a condition holds, with an end, failures reported as
// they happen, and scripts run through the sqlite3 command line.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <algorithm>
#include <functional>
#include <vector>

namespace bench {

// Peak resident memory of the process so far, in KiB.
inline long peakRssKb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Points HOME and the XDG folders into `home`, so that what the stores write to the settings
// stays away from the user's. Call before the application object is made.
inline void usePrivateHome(const QTemporaryDir &home)
{
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
}

// Windows go to the offscreen platform where there is no display and none was chosen. Call
// before the application object is made.
inline void offscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The work folder named by argument `index`, else (also for an empty argument, which would
// put the work at "/") a temporary one that `temp` keeps.
inline QString workFolder(const QStringList &args, int index, std::unique_ptr<QTemporaryDir> &temp)
{
    if (args.size() > index && !args.at(index).isEmpty())
        return args.at(index);
    temp = std::make_unique<QTemporaryDir>();
    return temp->path();
}

// Peak resident memory of this address space, in kB (VmHWM). Unlike peakRssKb, which a
// process keeps across exec, it starts afresh in a program started by another.
inline double peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// Starts the peak of peakResidentKb afresh at the resident size now; false where the system
// does not let it.
inline bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Resident set size now, in kB.
inline double residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * sysconf(_SC_PAGESIZE) / 1024.0 : 0;
}

// The text as an SQL string literal.
inline QString sqlText(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// Runs a script through the command line on `db`; milliseconds, -1 on failure.
inline qint64 runCli(const QString &db, const QString &scriptPath, const QString &sql)
{
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly))
        return -1;
    script.write(sql.toUtf8());
    script.close();
    QProcess sqlite;
    sqlite.setStandardInputFile(scriptPath);
    sqlite.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), db});
    if (!sqlite.waitForFinished(1800000) || sqlite.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", sqlite.readAllStandardError().constData());
        return -1;
    }
    return clock.elapsed();
}

// What went wrong in the run, printed as it happens; the exit status tells it too.
inline QStringList &failures()
{
    static QStringList list;
    return list;
}

inline void fail(const QString &text)
{
    failures() << text;
    std::printf("FAILED: %s\n", qPrintable(text));
    std::fflush(stdout);
}

// Runs an ordinary event loop, as the program's threads do, until `done` holds (looked at
// every 10 ms); false when it still does not after `timeoutMs`. The loop sleeps while nothing
// happens: one that polled would take a core from the threads being measured.
inline bool runUntil(const std::function<bool()> &done, qint64 timeoutMs)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(10);
    loop.exec();
    return done();
}

inline bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    return runUntil(done, timeoutMs);
}

// Milliseconds since `clock` started, to the nanosecond.
inline double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// The middle value of the figures (the upper one of an even count), 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

}
