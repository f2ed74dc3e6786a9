// Folder scan benchmark: builds a tree of many folders and one of a single huge folder,
// scans each into db/main.db (first scan, then a rescan after the uploads are marked done)
// through the upload queue manager, and times `find DIR -printf '%s %T@ %p\n'` on the same
// warm tree beside it. Meanwhile another thread reads the database every 50 ms, as the
// server deletes do on the GUI thread, and the longest of its waits is recorded. Peak
// memory is read from the kernel's high-water mark, reset before each scan.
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

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <fcntl.h>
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

// Reads the database every 50 ms while it lives; the longest read, in ms.
class Reader
{
public:
    explicit Reader(qint64 mountpointId)
        : m_thread([this, mountpointId] {
              while (!m_stop.load()) {
                  QElapsedTimer timer;
                  timer.start();
                  PNDAO::selectFileByHash(QStringLiteral("0000"));
                  PNDAO::getFoldersForParent(-2);
                  PNDAO::selectMountpointById(mountpointId);
                  m_longest.store(qMax(m_longest.load(), timer.elapsed()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(kReadEveryMs));
              }
          })
    {
    }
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
    std::thread m_thread;
};

struct Run
{
    double seconds = 0;
    qint64 peakKb = 0;
    qint64 stallMs = 0;
    QString summary;
};

Run scan(TheQueue *queue, excludeList *rules, PManagedMountpoint *master, const QString &root)
{
    Run run;
    resetPeakMemory();
    const qint64 before = statusKb("VmRSS:");
    Reader reader(master->id());
    PScanner scanner(queue, root, master, true);
    scanner.setExcluder(rules);
    QElapsedTimer timer;
    timer.start();
    scanner.startScanning();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.stallMs = reader.stop();
    run.peakKb = statusKb("VmHWM:") - before;
    run.summary = scanner.result()->summary();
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

bool markUploaded(const QString &dbFile)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {dbFile});
    sqlite.write("update pnt_fl set pnc_revision = 1, pnc_chksum = 'c0ffee'; delete from pnt_flq;");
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
        const Run first = scan(&queue, &rules, master, root);
        if (!markUploaded(dbFile))
            return 1;
        const Run rescan = scan(&queue, &rules, master, root);
        const double firstRate = files / first.seconds;
        const double rescanRate = files / rescan.seconds;
        const double ratio = find / first.seconds;
        const double kb = double(qMax(first.peakKb, rescan.peakKb)) / files;
        std::printf("%s: %d files in %d folders: first %.2f s (%.0f files/s, %s), rescan %.2f s (%.0f files/s, %s), "
                    "find %.2f s (first scan %.3fx its speed, rescan %.3fx), peak %.3f kB/file, longest read %lld/%lld ms\n",
                    c.name, files, c.folders, first.seconds, firstRate, qPrintable(first.summary), rescan.seconds,
                    rescanRate, qPrintable(rescan.summary), find, ratio, find / rescan.seconds, kb, first.stallMs,
                    rescan.stallMs);
        std::fflush(stdout);
        worstFirst = qMin(worstFirst, firstRate);
        worstRescan = qMin(worstRescan, rescanRate);
        worstRatio = qMin(worstRatio, ratio);
        worstKb = qMax(worstKb, kb);
        worstStall = qMax(worstStall, qMax(first.stallMs, rescan.stallMs));
    }
    PNDAO::destroy();
    std::printf("summary: files_per_s=%.0f find_ratio=%.3f rescan_files_per_s=%.0f kb_per_file=%.3f gui_stall_ms=%lld\n",
                worstFirst, worstRatio, worstRescan, worstKb, worstStall);
    return 0;
}
