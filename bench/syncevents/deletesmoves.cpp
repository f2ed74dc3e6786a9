/*
 * Has curl processes act as the user's other device and measures how fast the local device
 * follows, checking each result on disk. run() first hooks a counter onto the device's event
 * queue, then sends deletes and later folder renames through curlPosts(), which keeps the event
 * loop turning so that the device already works while curl sends. Each step waits until enough
 * events of its type are counted, looks at the sync folder itself, and turns the first and last
 * event times into a rate. Failures are reported and the run goes on, so later figures are still
 * filled in. The gio comparison runs between the two steps, once the device has settled.
 */
#include "deletesmoves.h"

#include "benchsupport.h"

#include "servicedevice.h"

#include "pabstractevent.h"
#include "psynceventqueue.h"
#include "syncfilesystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace deletesmoves {

namespace {

// Bounds each single wait, not the phase as a whole; at 1,800,000 it also fits the int that some
// of the waits take.
constexpr qint64 kPhaseLimitMs = 1800000;
constexpr int kCurlProcesses = 2;
constexpr int kGioBatch = 1000;

// When the device's queue handed over events of one type: how many, the first and the last.
struct EventTimes
{
    int count = 0;
    int failed = 0;
    // -1 marks that no event has come yet, since 0 is a valid time on the clock.
    qint64 firstMs = -1;
    qint64 lastMs = -1;

    // Events per second over the device's own busy window (first to last hand-over).
    double perSecond() const
    {
        // One event, or several within the same millisecond, span no measurable time; 0 is
        // returned instead of dividing by zero.
        if (count < 2 || lastMs <= firstMs)
            return 0;
        // n events enclose n - 1 intervals: 5 events from 1000 ms to 3000 ms give 4 / 2.0 = 2 per
        // second.
        return (count - 1) / ((lastMs - firstMs) / 1000.0);
    }
};

// Sends one POST per url from kCurlProcesses curl processes side by side, each over one
// kept-alive connection; the requests answered 200 and the milliseconds taken.
int curlPosts(const QStringList &urls, const QString &workDir, const QString &tag, qint64 *ms)
{
    // The three-argument arg() fills only the numbered places, in one pass, so curl's own
    // %{http_code} survives. Bodies go to /dev/null, which leaves standard output with nothing but
    // one status line per request.
    const QString common = QStringLiteral("cacert = \"%1\"\nuser = \"%2:%3\"\nsilent\nshow-error\noutput = \"/dev/null\"\n"
                                          "request = \"POST\"\nwrite-out = \"%{http_code}\\n\"\n")
                               .arg(LocalService::caCertificatePath(), servicetest::kUser, servicetest::kPassword);
    QStringList configs;
    for (int s = 0; s < kCurlProcesses; ++s)
        configs.append(QString());
    // Urls are dealt out in turn: with two processes, urls 0, 2 and 4 go to the first and 1 and 3
    // to the second.
    for (int i = 0; i < urls.size(); ++i) {
        QString &config = configs[i % kCurlProcesses];
        // curl drops a request's options at "next", so the common block is repeated for every url;
        // the first request of a config has no "next" before it.
        config += (config.isEmpty() ? QString() : QStringLiteral("next\n")) + common
            + QStringLiteral("url = \"%1\"\n").arg(urls.at(i));
    }
    QList<QProcess *> curls;
    QElapsedTimer clock;
    clock.start();
    for (int s = 0; s < kCurlProcesses; ++s) {
        const QString configPath = workDir + QStringLiteral("/curl-%1-%2.conf").arg(tag).arg(s);
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly) || config.write(configs.at(s).toUtf8()) < 0)
            return 0;
        config.close();
        auto *curl = new QProcess;
        curl->start(QStringLiteral("curl"), {QStringLiteral("-K"), configPath});
        curls.append(curl);
    }
    int accepted = 0;
    // Waiting for one process after the other costs no time, as they all run already; the clock
    // stops when the last has ended.
    for (QProcess *curl : qAsConst(curls)) {
        // The device applies the changes meanwhile: its event loop runs while curl sends.
        bench::runUntil([curl] { return curl->state() == QProcess::NotRunning; }, kPhaseLimitMs);
        // Only lines that are exactly 200 count: "200", "404", "200" gives 2.
        accepted += QString::fromLatin1(curl->readAllStandardOutput()).split(QLatin1Char('\n')).count(QStringLiteral("200"));
        delete curl;
    }
    *ms = clock.elapsed();
    return accepted;
}

// gio trash of `count` files of `bytes` bytes each, in calls of kGioBatch files: files per
// second, 0 without gio.
double gioTrashPerSecond(const QString &workDir, int count, int bytes)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        std::printf("gio: not found\n");
        return 0;
    }
    const QString folder = workDir + QStringLiteral("/gio trash");
    QStringList paths;
    const QByteArray content(bytes, 'g');
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/d%1/g%2.txt").arg(i % 10).arg(i, 5, 10, QLatin1Char('0'));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != bytes)
            return 0;
        paths.append(path);
    }
    QElapsedTimer clock;
    clock.start();
    // The last call takes what is left: 2,500 files go as 1,000, 1,000 and 500. The arguments pass
    // without a shell, so the space in the folder's name needs no quoting. The start of each gio
    // process is part of the measured time.
    for (int i = 0; i < paths.size(); i += kGioBatch) {
        QProcess process;
        process.start(gio, QStringList{QStringLiteral("trash")} + paths.mid(i, kGioBatch));
        if (!process.waitForFinished(int(kPhaseLimitMs)) || process.exitCode() != 0) {
            bench::fail(QStringLiteral("gio trash: ") + QString::fromLocal8Bit(process.readAllStandardError()));
            return 0;
        }
    }
    const qint64 ms = clock.elapsed();
    // A zero exit code is not taken as proof; the paths are looked up after the clock was read, so
    // the check does not slow the figure.
    for (const QString &path : qAsConst(paths)) {
        if (pathExists(path)) {
            bench::fail(QStringLiteral("gio trash left %1").arg(path));
            return 0;
        }
    }
    return count / qMax(0.001, ms / 1000.0);
}

}

Figures run(LocalService &service, servicetest::Device &device, const QStringList &files, int folders,
            const QString &workDir)
{
    Figures figures;
    const QString root = device.f.root();
    const QString remoteBase = service.baseUrl() + QStringLiteral("/anna/Pelto/Sync/");
    QHash<int, EventTimes> times;
    QElapsedTimer clock;
    clock.start();
    const QMetaObject::Connection counting =
        QObject::connect(device.queue(), &PSync::PSyncEventQueue::eventFinished, device.queue(),
                         [&](PSync::PAbstractEvent *event) {
                             EventTimes &t = times[event->type()];
                             // A failed event counts as well, so the waits below still end when
                             // events fail; the failures show in the printed line.
                             ++t.count;
                             t.failed += event->succeeded() ? 0 : 1;
                             const qint64 now = clock.elapsed();
                             if (t.firstMs < 0)
                                 t.firstMs = now;
                             t.lastMs = now;
                         });

    // 1. Every file deleted by another device, each one trashed here.
    QStringList deletes;
    for (const QString &relative : files)
        deletes.append(remoteBase + relative + QStringLiteral("?dl=true"));
    qint64 curlMs = 0;
    int accepted = curlPosts(deletes, workDir, QStringLiteral("dl"), &curlMs);
    if (accepted != files.size())
        bench::fail(QStringLiteral("curl: %1 of %2 deletes accepted").arg(accepted).arg(files.size()));
    figures.curlDeletesPerSecond = files.size() / qMax(0.001, curlMs / 1000.0);
    // Many deletes may have been applied while curl was sending, so the total since the start is
    // compared. This relies on one delete event per file.
    if (!bench::runUntil([&] { return times.value(PSync::PAbstractEvent::DeletePath).count >= files.size(); },
                         kPhaseLimitMs))
        bench::fail(QStringLiteral("the device applied %1 of %2 deletes")
                        .arg(times.value(PSync::PAbstractEvent::DeletePath).count)
                        .arg(files.size()));
    int left = 0;
    for (const QString &relative : files)
        left += pathExists(root + QLatin1Char('/') + relative) ? 1 : 0;
    if (left)
        bench::fail(QStringLiteral("%1 deleted files are still in the sync folder").arg(left));
    // Read before gio runs, because gio may put its own files into the same trash.
    const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/files");
    const int trashed = QDir(trash).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size();
    const EventTimes deleted = times.value(PSync::PAbstractEvent::DeletePath);
    figures.deleteEventsPerSecond = deleted.perSecond();
    std::printf("deletes: %d sent by curl in %lld ms (%.0f/s, %d processes); %d delete events on the device "
                "(%d failed, %.0f/s), %d items in its trash\n",
                accepted, curlMs, figures.curlDeletesPerSecond, kCurlProcesses, deleted.count, deleted.failed,
                figures.deleteEventsPerSecond, trashed);
    // Work the device still has would compete with gio for the disk and distort its figure.
    device.waitSettled(int(kPhaseLimitMs));
    figures.gioTrashPerSecond = gioTrashPerSecond(workDir, files.size(), 4096);
    std::printf("gio trash: %d files, %.0f/s in calls of %d files\n", int(files.size()), figures.gioTrashPerSecond,
                kGioBatch);

    // 2. Folders made here, then renamed by another device, one by one.
    const int added = times.value(PSync::PAbstractEvent::LocalFolderAdded).count;
    for (int i = 0; i < folders; ++i)
        QDir().mkpath(root + QStringLiteral("/moves/r%1").arg(i, 4, 10, QLatin1Char('0')));
    // The folders must be on the service before curl can rename them there.
    if (!bench::runUntil([&] { return times.value(PSync::PAbstractEvent::LocalFolderAdded).count - added >= folders; },
                         kPhaseLimitMs)
        || !device.waitSettled(int(kPhaseLimitMs)))
        bench::fail(QStringLiteral("the new folders did not all reach the service"));
    QStringList renames;
    for (int i = 0; i < folders; ++i) {
        // Both places carry the same padded number, so r0007 becomes s0007.
        renames.append(remoteBase + QStringLiteral("moves/r%1?mvDir=/anna/Pelto/Sync/moves/s%1")
                                        .arg(i, 4, 10, QLatin1Char('0')));
    }
    accepted = curlPosts(renames, workDir, QStringLiteral("mvDir"), &curlMs);
    if (accepted != folders)
        bench::fail(QStringLiteral("curl: %1 of %2 folder renames accepted").arg(accepted).arg(folders));
    figures.curlRenamesPerSecond = folders / qMax(0.001, curlMs / 1000.0);
    if (!bench::runUntil([&] { return times.value(PSync::PAbstractEvent::Move).count >= folders; }, kPhaseLimitMs))
        bench::fail(QStringLiteral("the device applied %1 of %2 folder renames")
                        .arg(times.value(PSync::PAbstractEvent::Move).count)
                        .arg(folders));
    int renamed = 0;
    for (int i = 0; i < folders; ++i)
        renamed += isDir(root + QStringLiteral("/moves/s%1").arg(i, 4, 10, QLatin1Char('0'))) ? 1 : 0;
    if (renamed != folders)
        bench::fail(QStringLiteral("%1 of %2 folders renamed in the sync folder").arg(renamed).arg(folders));
    const EventTimes moved = times.value(PSync::PAbstractEvent::Move);
    figures.renameEventsPerSecond = moved.perSecond();
    std::printf("folder renames: %d sent by curl in %lld ms (%.0f/s); %d move events on the device (%d failed, "
                "%.0f/s)\n",
                accepted, curlMs, figures.curlRenamesPerSecond, moved.count, moved.failed, figures.renameEventsPerSecond);
    device.waitSettled(int(kPhaseLimitMs));
    // The counter refers to local variables of this function, while the device lives on; left
    // connected, its next event would write to memory that is gone.
    QObject::disconnect(counting);
    return figures;
}

QString summaryKeys(const Figures &figures)
{
    // Rates are rounded to whole numbers, 1234.6 to 1235, and a missing gio appears as 0. There is
    // no space at either end, as the caller sets the text into its own summary line.
    return QStringLiteral("delete_events_per_s=%1 gio_trash_per_s=%2 curl_delete_per_s=%3 rename_events_per_s=%4 "
                          "curl_rename_per_s=%5")
        .arg(figures.deleteEventsPerSecond, 0, 'f', 0)
        .arg(figures.gioTrashPerSecond, 0, 'f', 0)
        .arg(figures.curlDeletesPerSecond, 0, 'f', 0)
        .arg(figures.renameEventsPerSecond, 0, 'f', 0)
        .arg(figures.curlRenamesPerSecond, 0, 'f', 0);
}

}
