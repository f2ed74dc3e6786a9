// Folder scan benchmark: builds a tree of many folders and one of a single huge folder,
// scans each into db/main.db (first scan, then a rescan after the uploads are marked done)
// through the upload queue manager, and times `find DIR -printf '%s %T@ %p\n'` on the same
// warm tree beside it. A second reference is the sqlite3 command line inserting the rows the
// first scan wrote from a script prepared beforehand, in one transaction: what SQLite's own
// writes cost, and so how near find a scan that stores its rows can come at all. Meanwhile
// another thread reads the database every 50 ms, as the server deletes do on the GUI thread,
// and the longest of its waits is recorded. Peak memory is read from the kernel's high-water
// mark, reset before each scan. Last, an event scan of one folder of as many files (all new,
// then all unchanged) measures the longest hold of the scanning (engine) thread.
//
//   pelto_bench_scan [files] [work folder]
#include "excludelist.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "pnsettings.h"
#include "pscanner.h"
#include "thequeue.h"

#include "plog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kReadEveryMs = 50;

bool makeFile(const QByteArray &path, int index)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const QByteArray body = QByteArray::number(index);
    const bool ok = ::write(fd, body.constData(), size_t(body.size())) == body.size();
    ::close(fd);
    return ok;
}

// `folders` folders of files/folders files each, two levels deep; true when all were made.
bool makeTree(const QString &root, int files, int folders)
{
    const int perFolder = files / folders;
    int made = 0;
    for (int f = 0; f < folders; ++f) {
        const QString folder = folders == 1 ? root : root + QStringLiteral("/group %1/folder %2").arg(f / 100).arg(f);
        if (!QDir().mkpath(folder))
            return false;
        const QByteArray base = QFile::encodeName(folder) + "/file ";
        for (int i = 0; i < perFolder; ++i, ++made) {
            if (!makeFile(base + QByteArray::number(i) + ".txt", made))
                return false;
        }
    }
    return true;
}

qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Reads the database every 50 ms while it lives; the longest read, in ms. How much later than
// asked its sleeps end is the machine's own delay for the thread, which a read can suffer too.
class Reader
{
public:
    explicit Reader(const QString &mountpointName)
        : m_thread([this, mountpointName] {
              while (!m_stop.load()) {
                  QElapsedTimer timer;
                  timer.start();
                  PNDAO::selectFileByHash(QStringLiteral("0000"));
                  PNDAO::getFoldersForParent(-2);
                  PNDAO::selectMountpointByName(mountpointName);
                  m_longest.store(qMax(m_longest.load(), timer.elapsed()));
                  timer.start();
                  std::this_thread::sleep_for(std::chrono::milliseconds(kReadEveryMs));
                  m_latest.store(qMax(m_latest.load(), timer.elapsed() - kReadEveryMs));
              }
          })
    {
    }
    qint64 longestWakeUpDelay() const { return m_latest.load(); }
    ~Reader() { stop(); }
    qint64 stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_longest.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_longest{0};
    std::atomic<qint64> m_latest{0};
    std::thread m_thread;
};

double threadCpuSeconds()
{
    struct rusage usage;
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return 0;
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run
{
    double seconds = 0;
    // The scanning thread's processor time, user and system: steadier than the wall clock
    // on a busy machine.
    double cpuSeconds = 0;
    qint64 peakKb = 0;
    qint64 stallMs = 0;
    qint64 wakeUpDelayMs = 0;
    QString summary;
};

// The longest the scanning thread goes without handling its events, in ms: a timer of that
// thread, due every millisecond, stands for the uploader and the upload queue manager that
// share the engine thread with the scans.
class EngineHold
{
public:
    EngineHold()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { note(); });
        m_timer.start();
        m_since.start();
    }
    qint64 longestMs()
    {
        note();
        return m_longest;
    }

private:
    void note()
    {
        m_longest = qMax(m_longest, m_since.elapsed());
        m_since.start();
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

Run scan(TheQueue *queue, excludeList *rules, PManagedMountpoint *master, const QString &root,
         int type = PScanner::FullScan, qint64 *engineHoldMs = nullptr)
{
    Run run;
    resetPeakMemory();
    const qint64 before = statusKb("VmRSS:");
    Reader reader(master->name());
    PScanner scanner(queue, root, master, type == PScanner::FullScan);
    scanner.setType(type);
    scanner.setExcluder(rules);
    std::unique_ptr<EngineHold> hold(engineHoldMs ? new EngineHold : nullptr);
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    scanner.startScanning();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpuSeconds = threadCpuSeconds() - cpuBefore;
    run.stallMs = reader.stop();
    run.wakeUpDelayMs = reader.longestWakeUpDelay();
    run.peakKb = statusKb("VmHWM:") - before;
    run.summary = scanner.result()->summary();
    if (hold)
        *engineHoldMs = hold->longestMs();
    return run;
}

double timeFind(const QString &root)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
    find.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

QString sqliteOutput(const QString &dbFile, const QByteArray &commands, const QString &outputFile = QString())
{
    QProcess sqlite;
    if (!outputFile.isEmpty())
        sqlite.setStandardOutputFile(outputFile);
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), dbFile});
    sqlite.write(commands);
    sqlite.closeWriteChannel();
    if (!sqlite.waitForFinished(-1) || sqlite.exitCode() != 0)
        return QString();
    return outputFile.isEmpty() ? QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed() : outputFile;
}

// The second reference: the sqlite3 command line inserting the rows the first scan wrote (its
// folder rows, the folder's file rows and the queue rows) from a script prepared beforehand,
// into an empty file with the store's schema and settings, in one transaction; its seconds,
// or -1. Only the run of the script is timed.
double timeSqliteInserts(const QString &dbFile, qint64 mountpointId, qint64 foldersBefore, const QString &work)
{
    const QString script = work + QStringLiteral("/inserts.sql");
    const QString target = work + QStringLiteral("/reference.db");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(target + QLatin1String(suffix));
    const QByteArray commands = QStringLiteral(".print PRAGMA journal_mode=WAL;\n"
                                               ".print PRAGMA synchronous=OFF;\n"
                                               ".print PRAGMA cache_size=-16384;\n"
                                               ".schema --nosys\n"
                                               ".print BEGIN;\n"
                                               ".mode insert pnt_folder\n"
                                               "SELECT * FROM pnt_folder WHERE pnc_id > %1;\n"
                                               ".mode insert pnt_fl\n"
                                               "SELECT * FROM pnt_fl WHERE pnc_mp = %2;\n"
                                               ".mode insert pnt_flq\n"
                                               "SELECT * FROM pnt_flq WHERE pnc_mp = %2;\n"
                                               ".print COMMIT;\n")
                                    .arg(foldersBefore)
                                    .arg(mountpointId)
                                    .toUtf8();
    if (sqliteOutput(dbFile, commands, script).isEmpty())
        return -1;
    QProcess sqlite;
    sqlite.setStandardInputFile(script);
    sqlite.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), target});
    if (!sqlite.waitForFinished(-1) || sqlite.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

bool markUploaded(const QString &dbFile)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {dbFile});
    // Checkpointed at once, so that the rescan does not pay for the preparation's log.
    sqlite.write("update pnt_fl set pnc_revision = 1, pnc_chksum = 'c0ffee'; delete from pnt_flq; PRAGMA wal_checkpoint;");
    sqlite.closeWriteChannel();
    return sqlite.waitForFinished(-1) && sqlite.exitCode() == 0;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    plog::setLevel(plog::Level::Warn);
    const int files = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    std::unique_ptr<QTemporaryDir> work(argc > 2 ? new QTemporaryDir(QString::fromLocal8Bit(argv[2]) + "/scanXXXXXX")
                                                 : new QTemporaryDir());
    if (!work->isValid()) {
        std::fprintf(stderr, "no work folder\n");
        return 1;
    }
    // The settings and the database live in the work folder, away from the user's.
    qputenv("HOME", QFile::encodeName(work->path() + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work->path() + "/home/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(work->path() + "/home/.local/share"));
    QDir(work->path()).mkpath(QStringLiteral("data/db"));
    PNDAO::setDataFolder(work->path() + "/data");
    if (!PNDAO::init()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(PNDAO::initErrorText()));
        return 1;
    }
    const QString dbFile = PNDAO::databaseFilePath();

    struct Case
    {
        const char *name;
        int folders;
    };
    const Case cases[] = {{"tree", qMax(1, files / 20)}, {"flat", 1}};
    double worstFirst = 1e18, worstRescan = 1e18, worstRatio = 1e18, worstKb = 0;
    double worstSqliteRate = 1e18, worstSqliteRatio = 1e18, worstFindOverSqlite = 1e18;
    qint64 worstStall = 0;
    excludeList rules(QStringLiteral("ScanManager"));
    TheQueue queue;
    for (const Case &c : cases) {
        const QString root = work->path() + QStringLiteral("/backup ") + QLatin1String(c.name);
        if (!makeTree(root, files, c.folders)) {
            std::fprintf(stderr, "could not build %s\n", qPrintable(root));
            return 1;
        }
        PNMPL row(QLatin1String(c.name), root, QStringLiteral("bench"));
        if (!PNDAO::insertMountpoint(row))
            return 1;
        queue.loadMountpoints();
        PManagedMountpoint *master = queue.master(row.id());
        timeFind(root); // warms the tree for both
        const double find = timeFind(root);
        const qint64 foldersBefore = sqliteOutput(dbFile, "SELECT coalesce(max(pnc_id), 0) FROM pnt_folder;").toLongLong();
        const Run first = scan(&queue, &rules, master, root);
        const double sqlite = timeSqliteInserts(dbFile, row.id(), foldersBefore, work->path());
        if (sqlite <= 0) {
            std::fprintf(stderr, "the sqlite3 script failed\n");
            return 1;
        }
        if (!markUploaded(dbFile))
            return 1;
        // The first read after another process wrote every row takes in its log, a cost of
        // the preparation, not of the rescan.
        PNDAO::selectMountpoints();
        const Run rescan = scan(&queue, &rules, master, root);
        const double firstRate = files / first.seconds;
        const double rescanRate = files / rescan.seconds;
        const double ratio = find / first.seconds;
        const double kb = double(qMax(first.peakKb, rescan.peakKb)) / files;
        std::printf("%s: %d files in %d folders: first %.2f s (%.0f files/s, %.2f s processor, %s), rescan %.2f s "
                    "(%.0f files/s, %.2f s processor, %s), find %.2f s (first scan %.3fx its speed, rescan %.3fx), "
                    "peak %.3f kB/file, longest read %lld/%lld ms (the reading thread woken up to %lld/%lld ms late)\n",
                    c.name, files, c.folders, first.seconds, firstRate, first.cpuSeconds, qPrintable(first.summary),
                    rescan.seconds, rescanRate, rescan.cpuSeconds, qPrintable(rescan.summary), find, ratio,
                    find / rescan.seconds, kb, first.stallMs, rescan.stallMs, first.wakeUpDelayMs, rescan.wakeUpDelayMs);
        std::printf("%s: sqlite3 inserting the same rows from a prepared script in one transaction %.2f s (%.0f files/s): "
                    "first scan %.3fx its speed, find %.3fx it\n",
                    c.name, sqlite, files / sqlite, sqlite / first.seconds, find / sqlite);
        std::fflush(stdout);
        worstSqliteRate = qMin(worstSqliteRate, files / sqlite);
        worstSqliteRatio = qMin(worstSqliteRatio, sqlite / first.seconds);
        worstFindOverSqlite = qMin(worstFindOverSqlite, find / sqlite);
        worstFirst = qMin(worstFirst, firstRate);
        worstRescan = qMin(worstRescan, rescanRate);
        worstRatio = qMin(worstRatio, ratio);
        worstKb = qMax(worstKb, kb);
        worstStall = qMax(worstStall, qMax(first.stallMs, rescan.stallMs));
    }
    // An event scan of one folder of `files` files, first with every file new to the
    // database, then with none changed: the longest hold of the engine thread.
    qint64 engineHold = 0;
    {
        const QString root = work->path() + QStringLiteral("/backup event");
        if (!makeTree(root, files, 1)) {
            std::fprintf(stderr, "could not build %s\n", qPrintable(root));
            return 1;
        }
        PNMPL row(QStringLiteral("event"), root, QStringLiteral("bench"));
        if (!PNDAO::insertMountpoint(row))
            return 1;
        queue.loadMountpoints();
        PManagedMountpoint *master = queue.master(row.id());
        qint64 newHold = 0;
        qint64 unchangedHold = 0;
        const Run added = scan(&queue, &rules, master, root, PScanner::EventScan, &newHold);
        if (!markUploaded(dbFile))
            return 1;
        PNDAO::selectMountpoints();
        const Run unchanged = scan(&queue, &rules, master, root, PScanner::EventScan, &unchangedHold);
        engineHold = qMax(newHold, unchangedHold);
        std::printf("event scan of one folder of %d files: new %.2f s (%s), engine thread held up to %lld ms; "
                    "unchanged %.2f s (%s), held up to %lld ms\n",
                    files, added.seconds, qPrintable(added.summary), newHold, unchanged.seconds,
                    qPrintable(unchanged.summary), unchangedHold);
        std::fflush(stdout);
    }
    PNDAO::destroy();
    // sqlite3_ratio: our first scan's speed over the script's; find_over_sqlite3: find's over
    // the script's, the most that SQLite's writes leave reachable for find_ratio.
    std::printf("summary: files_per_s=%.0f find_ratio=%.3f rescan_files_per_s=%.0f kb_per_file=%.3f gui_stall_ms=%lld "
                "sqlite3_files_per_s=%.0f sqlite3_ratio=%.3f find_over_sqlite3=%.3f engine_hold_ms=%lld\n",
                worstFirst, worstRatio, worstRescan, worstKb, worstStall, worstSqliteRate, worstSqliteRatio,
                worstFindOverSqlite, engineHold);
    return 0;
}
