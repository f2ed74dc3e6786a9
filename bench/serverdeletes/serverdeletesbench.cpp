// Server-delete benchmark.
//  1. Folder: a vanished folder whose tree holds `files` file rows in `folders` folders, deleted
//     through the delete queue (the service answers 404: already gone), so that the reply
//     handler removes every row below it on the GUI thread; the time from the reply to the
//     last row, and the longest gap between two beats of a 5 ms timer on that thread, beside
//     the sqlite3 command line deleting the same rows (from a copy of the file) in one
//     transaction.
//  2. Drain: `drain` vanished files queued at once and deleted at the queue's own tick; the
//     deletes per second (the tick caps them at four a second).
//
//   pelto_bench_serverdeletes [files] [folders] [drain]
#include "pftpdeletequeue.h"

#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "pndfolder.h"
#include "pnfl.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "scandeleteevent.h"

#include "benchsupport.h"
#include "localservice.h"
#include "settings/settingsbackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

using bench::runUntil;

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench pass";
constexpr char kDevice[] = "PC";

// Builds a record by hand, so that folder and file objects can be filled through the same calls
// that take a database row. Each field gets its type from the value it is given: 100 makes an
// integer field, a QString a text field.
QSqlRecord record(const QList<QPair<QString, QVariant>> &fields)
{
    QSqlRecord out;
    for (const auto &f : fields) {
        QSqlField field(f.first, f.second.type());
        field.setValue(f.second);
        out.append(field);
    }
    return out;
}

// The folder `root` with `folders` sub-folders of files/folders file rows each, as a scan
// stores them.
bool writeTree(const QString &root, qint64 mountpointId, int files, int folders)
{
    // The root is split into parent path and name, while its hash is taken over the whole path:
    // /x/Data/Big is stored as name Big in path /x/Data. The sub-folders below follow the same
    // pattern.
    PNDFolder top;
    top.readRecord(record({{"pnc_parentid", -1},
                           {"pnc_name", QFileInfo(root).fileName()},
                           {"pnc_path", QFileInfo(root).path()},
                           {"pnc_hash", PNDFolder::pathHash(root)}}));
    // One transaction spans all the inserts. Without it SQLite would commit each row by itself,
    // which takes far longer for thousands of rows.
    PNDAO::beginTransaction();
    const qint64 topId = PNDAO::insertFolder(top);
    bool ok = topId > 0;
    // Whole-number division: 10050 files in 1000 folders gives 10 each, so 10000 rows, and fewer
    // files than folders gives none. The qMax keeps a folder count of 0 from dividing by zero;
    // then only the top folder is stored.
    const int perFolder = files / qMax(1, folders);
    // The first insert that fails clears ok, which ends both loops. The transaction is still
    // closed, and the caller learns of the failure from the result.
    for (int d = 0; ok && d < folders; ++d) {
        const QString name = QStringLiteral("d%1").arg(d);
        const QString path = root + QLatin1Char('/') + name;
        PNDFolder folder;
        folder.readRecord(
            record({{"pnc_parentid", topId}, {"pnc_name", name}, {"pnc_path", root}, {"pnc_hash", PNDFolder::pathHash(path)}}));
        const qint64 folderId = PNDAO::insertFolder(folder);
        ok = folderId > 0;
        for (int f = 0; ok && f < perFolder; ++f) {
            const QString file = QStringLiteral("f%1.txt").arg(f);
            ok = PNDAO::insertFile(PNFL(record({{"pnc_name", file},
                                                 {"pnc_path", path},
                                                 {"pnc_hash", PNFL::pathHash(path, file)},
                                                 {"pnc_size", 100},
                                                 {"pnc_mp", mountpointId},
                                                 {"pnc_folderid", folderId}})));
        }
    }
    PNDAO::endTransaction();
    return ok;
}

// Returns the milliseconds the sqlite3 program took, or -1 if it did not start or ended with an
// error. The clock starts before the process does, so launching it is part of the figure.
qint64 sqliteDeleteMs(const QString &file, const QString &root)
{
    // Quotes in the path are doubled to keep the SQL literal whole. Both values go into one arg
    // call, which fills the places in a single pass, so a %2 inside the path itself is left alone.
    const QString sql = QStringLiteral("BEGIN;\n"
                                       "DELETE FROM pnt_fl WHERE pnc_path = '%1' OR pnc_path LIKE '%1/%';\n"
                                       "DELETE FROM pnt_folder WHERE pnc_hash = '%2' OR pnc_path = '%1' "
                                       "OR pnc_path LIKE '%1/%';\n"
                                       "COMMIT;\n")
                            .arg(QString(root).replace(QLatin1Char('\''), QLatin1String("''")),
                                 PNDFolder::pathHash(root));
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
    if (!process.waitForStarted(10000))
        return -1;
    process.write(sql.toUtf8());
    // sqlite3 reads its statements from standard input until the end of it; without this close it
    // would go on waiting for more.
    process.closeWriteChannel();
    process.waitForFinished(600000);
    return process.exitCode() == 0 ? clock.elapsed() : -1;
}

// A copy of the live file by SQLite itself: it holds what the log holds too, and no
// descriptor of ours on the file is closed (that would drop the store's locks on it).
bool copyDatabase(const QString &file, const QString &copy)
{
    QProcess process;
    // VACUUM INTO refuses a target that already holds data, so the copy needs a name not yet used.
    process.start(QStringLiteral("sqlite3"),
                  {QStringLiteral("-batch"), file,
                   QStringLiteral("VACUUM INTO '%1';").arg(QString(copy).replace(QLatin1Char('\''), QLatin1String("''")))});
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

// Counts through a separate process, which sees only what has been committed to the file. Output
// that is not a number, such as none at all, reads as 0.
qint64 rowCount(const QString &file, const QString &table)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, QStringLiteral("SELECT COUNT(*) FROM %1;").arg(table)});
    process.waitForFinished(60000);
    return process.readAllStandardOutput().trimmed().toLongLong();
}

}

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the folder outlives the queue, the service and the
    // application object that work in it.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelto bench deletes XXXXXX"));
    // Nothing may reach the real user's settings.
    qputenv("HOME", QFile::encodeName(dir.path()));
    // A value for these set by the caller would win over HOME, so they are redirected too, before
    // anything asks for a settings path.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/.local/share")));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args[1].toInt() : 10000;
    const int folders = args.size() > 2 ? args[2].toInt() : 1000;
    const int drain = args.size() > 3 ? args[3].toInt() : 1000;
    // Needed before the event type can travel through a queued signal, which stores its arguments
    // by registered type.
    qRegisterMetaType<scanDeleteEvent>("scanDeleteEvent");
    Platform::setConfigRoot(dir.path() + QStringLiteral("/config"));
    // Applies to requests that bring no configuration of their own, so it is set before the first
    // one is made.
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());

    LocalService service;
    // The steps build on each other and stop at the first that fails; 201 is the HTTP answer for
    // something created.
    if (!service.start() || !service.createAccount(QLatin1String(kUser), QLatin1String(kPassword))
        || service.adminJson("POST", QStringLiteral("/admin/accounts/bench/mountpoints"),
                             {{"device", kDevice}, {"name", "Data"}})
               != 201) {
        std::printf("local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    // The port is known only once the service has started, so the settings are filled after that.
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(QLatin1String(kUser));
    settings->setDevName(QLatin1String(kDevice));
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(QLatin1String(kUser), QLatin1String(kPassword));
    // Every delete below finds the path gone on the service already.
    service.failWithStatus(QStringLiteral("/pfs/bench/PC/Data/*"), 404);

    QDir(dir.path()).mkpath(QStringLiteral("db"));
    const QString folderPath = dir.path() + QStringLiteral("/Data");
    QDir().mkpath(folderPath);
    PNDAO::setDataFolder(dir.path());
    if (!PNDAO::init()) {
        std::printf("database: %s\n", qPrintable(PNDAO::initErrorText()));
        return 1;
    }
    PNMPL row(QStringLiteral("Data"), folderPath, QLatin1String(kDevice));
    PNDAO::insertMountpoint(row);

    QNetworkAccessManager manager;
    PftpDeleteQueue queue;
    queue.setNetworkAccessManager(&manager);
    // Created after the queue, so that the queue is there to hear of the folder. The wait below
    // runs the event loop until the queue knows the row's id, which the delete events carry.
    PManagedMountpoint master(row);
    if (!runUntil([&] { return queue.hasMountpoint(row.id()); }, 10000)) {
        std::printf("the delete queue never heard of the folder\n");
        return 1;
    }

    // 1. Folder.
    const QString big = folderPath + QStringLiteral("/Big");
    // Only database rows are written. No Big folder is made on disk, so the event queued below
    // does name a vanished one.
    if (!writeTree(big, row.id(), files, folders)) {
        std::printf("could not write the rows\n");
        return 1;
    }
    // Copied before the delete is queued, so that sqlite3 later starts from the same rows as the
    // queue.
    const QString reference = dir.path() + QStringLiteral("/reference.db");
    if (!copyDatabase(PNDAO::databaseFilePath(), reference)) {
        std::printf("could not copy the database\n");
        return 1;
    }
    const qint64 rowsBefore = rowCount(PNDAO::databaseFilePath(), QStringLiteral("pnt_fl"));

    QElapsedTimer beat;
    qint64 lastBeat = 0;
    qint64 longestStall = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    // A stall shows as a late beat: beats at 5, 10 and 62 ms give a longest gap of 52. The figure
    // includes the interval, so an idle thread still shows about 5.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        longestStall = qMax(longestStall, now - lastBeat);
        lastBeat = now;
    });
    QElapsedTimer clock;
    queue.addToDeleteQueue(scanDeleteEvent(QFileInfo(big), row.id(), true));
    // Waits until the queue has taken up the event, so that the time spent waiting for its tick is
    // not counted.
    runUntil([&] { return queue.isBusy(); }, 10000);
    beat.start();
    clock.start();
    heartbeat.start();
    const bool folderDone = runUntil([&] { return !queue.isBusy(); }, 600000);
    const qint64 folderMs = clock.elapsed();
    heartbeat.stop();
    // Adds the gap after the last beat. If the rows go in the final event before the wait ends, no
    // further beat would record it: a last beat at 1000 and an end at 1240 count as 240.
    longestStall = qMax(longestStall, beat.elapsed() - lastBeat);
    const qint64 rowsAfter = rowCount(PNDAO::databaseFilePath(), QStringLiteral("pnt_fl"));
    if (rowsAfter > 0) {
        {
            QProcess process;
            process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), PNDAO::databaseFilePath(),
                                                      QStringLiteral("SELECT pnc_path, count(*) FROM pnt_fl GROUP BY pnc_path LIMIT 3;")});
            process.waitForFinished(60000);
            std::printf("left: %s\n", process.readAllStandardOutput().constData());
            // The condition is never true, so this runs events for the full second. The second
            // count then tells rows removed late from rows that stay; the printed results keep the
            // first count.
            runUntil([] { return false; }, 1000);
            std::printf("after 1 s of events: %lld\n", rowCount(PNDAO::databaseFilePath(), QStringLiteral("pnt_fl")));
        }
        // Kept for a look with sqlite3.
        dir.setAutoRemove(false);
        std::printf("rows left in %s\n", qPrintable(PNDAO::databaseFilePath()));
    }
    const qint64 sqliteMs = sqliteDeleteMs(reference, big);
    std::printf("folder: %lld file rows in %d folders removed in %lld ms (reply round trip included), longest "
                "GUI-thread stall %lld ms%s; %lld rows left\n",
                rowsBefore - rowsAfter, folders, folderMs, longestStall, folderDone ? "" : " (unfinished)", rowsAfter);
    std::printf("sqlite3: the same rows deleted in one transaction in %lld ms (process start included)\n", sqliteMs);

    // 2. Drain.
    for (int i = 0; i < drain; ++i)
        queue.addToDeleteQueue(scanDeleteEvent(QFileInfo(folderPath + QStringLiteral("/gone%1.txt").arg(i)), row.id(), false));
    clock.restart();
    // An empty queue may still have its last delete under way, hence both conditions. The limit is
    // two seconds a delete plus a minute, 2060000 ms for 1000, well above the 250 s that four a
    // second need. It is computed in 64 bits, as an int would overflow beyond about a million
    // deletes.
    const bool drained = runUntil([&] { return queue.queuedCount() == 0 && !queue.isBusy(); }, qint64(drain) * 2000 + 60000);
    const qint64 drainMs = clock.elapsed();
    // 1000 deletes in 250000 ms give 4.00. The lower bound of 1 ms avoids dividing by zero when
    // the drain is over at once, as with a count of 0.
    const double perSecond = drain * 1000.0 / qMax<qint64>(1, drainMs);
    std::printf("drain: %d queued deletes in %lld ms, %.2f per second%s (tick %d ms)\n", drain, drainMs, perSecond,
                drained ? "" : " (unfinished)", PftpDeleteQueue::kTickMs);

    std::printf("summary: folder_files=%lld folder_delete_ms=%lld longest_stall_ms=%lld sqlite3_delete_ms=%lld "
                "drain_deletes=%d drain_ms=%lld drain_per_s=%.2f\n",
                rowsBefore - rowsAfter, folderMs, longestStall, sqliteMs, drain, drainMs, perSecond);
    return 0;
}
