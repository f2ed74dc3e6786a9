// Sync database benchmark: 100,000 file rows in 10,000 folder rows written through the store,
// one statement each with synchronous off; look-ups of every file by local key, remote key
// and checksum; and a walk over every file row. The sqlite3 command line does the same on the
// same rows, in the same schema, in the same run. Resident memory is read with the store open
// and loaded and at the walk's peak.
//
//   pelto_bench_syncdb [files] [work folder]
#include "benchsupport.h"
#include "psyncdatabase.h"
#include "syncrows.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

const QString kLocalRoot = QStringLiteral("/home/demo/Sync");
const QString kRemoteRoot = QStringLiteral("/demo/Dev/Sync");
constexpr int kFilesPerFolder = bench::kSyncFilesPerFolder;

QString folderPath(int folder)
{
    return bench::syncFolderPath(folder);
}

PSync::PSyncFile fileRow(int n, qint64 folderId)
{
    return bench::syncFileRow(kLocalRoot, kRemoteRoot, n, folderId);
}

double perSecond(qint64 count, qint64 ms)
{
    return ms > 0 ? count * 1000.0 / ms : 0;
}

}

int main(int argc, char **argv)
{
    // The store clears the set-up flag of a new file: keep that away from the user's settings.
    QTemporaryDir home;
    bench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
    std::unique_ptr<QTemporaryDir> temp;
    const QString work = bench::workFolder(args, 2, temp);
    QDir().mkpath(work + QStringLiteral("/data/db"));
    QFile::remove(work + QStringLiteral("/data/db/dlsq.db"));
    QDir().mkpath(work + QStringLiteral("/cli"));
    QFile::remove(work + QStringLiteral("/cli/dlsq.db"));
    const double rssStart = bench::residentKb();

    PDao::PSyncDatabase db;
    db.setDataFolder(work + QStringLiteral("/data"));
    if (!db.isOpen()) {
        std::fprintf(stderr, "cannot open the store\n");
        return 1;
    }
    if (!db.insertState(PSync::PSyncState::create(QStringLiteral("bench"), kLocalRoot, kRemoteRoot))
        || !db.loadState(true)) {
        std::fprintf(stderr, "cannot set up the state\n");
        return 1;
    }
    const qint64 rootId = db.getFolderByLocalPath(kLocalRoot).id;

    // Writes: folders, then files, one statement each.
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> folderIds(folders);
    for (int f = 0; f < folders; ++f) {
        PSync::PSyncFolder folder(QFileInfo(kLocalRoot + folderPath(f)), kLocalRoot, kRemoteRoot + folderPath(f),
                                  QStringLiteral("bench"));
        folder.parentId = rootId;
        if (!db.insertFolder(folder))
            return 1;
        folderIds[f] = folder.id;
    }
    for (int n = 0; n < files; ++n) {
        if (!db.insertFile(fileRow(n, folderIds[n / kFilesPerFolder])))
            return 1;
    }
    const qint64 writeMs = clock.elapsed();
    const double rssLoaded = bench::residentKb();

    // Look-ups of every file by each key; only the store's calls are timed, not the making
    // of the keys (which would need memory of its own if made beforehand).
    const QString elsewhere = QStringLiteral("/none");
    qint64 lookupNs = 0;
    int found = 0;
    for (int n = 0; n < files; ++n) {
        const PSync::PSyncFile row = fileRow(n, 0);
        clock.restart();
        found += db.getFileByLocalHash(row.localHash).isValid();
        found += db.getFileByRemoteHash(row.remoteHash).isValid();
        found += db.hasChecksum(row.checksum, elsewhere).isValid();
        lookupNs += clock.nsecsElapsed();
    }
    const qint64 lookupMs = lookupNs / 1000000;
    if (found != 3 * files) {
        std::fprintf(stderr, "look-ups found %d of %d\n", found, 3 * files);
        return 1;
    }

    // A walk over every file row.
    double rssWalkPeak = 0;
    qint64 walked = 0;
    clock.restart();
    db.forEachFile([&](const PSync::PSyncFile &) {
        if (++walked % 5000 == 0)
            rssWalkPeak = qMax(rssWalkPeak, bench::residentKb());
        return true;
    });
    const qint64 walkMs = clock.elapsed();
    rssWalkPeak = qMax(rssWalkPeak, bench::residentKb());

    // The command line on the same rows, in the schema the store made.
    QProcess schema;
    schema.start(QStringLiteral("sqlite3"), {db.databasePath(), QStringLiteral(".schema")});
    schema.waitForFinished(60000);
    QString schemaSql = QString::fromUtf8(schema.readAllStandardOutput());
    schemaSql.remove(QRegularExpression(QStringLiteral("CREATE TABLE sqlite_sequence[^;]*;")));
    const QString cliDb = work + QStringLiteral("/cli/dlsq.db");
    QString writes = schemaSql + QStringLiteral("\nPRAGMA synchronous=OFF;\n");
    for (int f = 0; f < folders; ++f)
        writes += bench::syncFolderInsertSql(kLocalRoot, kRemoteRoot, f, rootId, QStringLiteral("NotUpdated"));
    for (int n = 0; n < files; ++n)
        writes += bench::syncFileInsertSql(fileRow(n, folderIds[n / kFilesPerFolder]));
    const qint64 cliWriteMs = bench::runCli(cliDb, work + QStringLiteral("/cli/writes.sql"), writes);
    writes.clear();
    QString lookups;
    for (int n = 0; n < files; ++n) {
        const PSync::PSyncFile r = fileRow(n, 0);
        lookups += QStringLiteral("SELECT * FROM pnt_files WHERE pnc_localhash = %1;\n"
                                  "SELECT * FROM pnt_files WHERE pnc_remotehash = %2;\n"
                                  "SELECT * FROM pnt_files WHERE pnc_checksum = %3 AND pnc_localpath != '/none' and "
                                  "pnc_state = 'UpdatedFileState';\n")
                       .arg(bench::sqlText(r.localHash), bench::sqlText(r.remoteHash), bench::sqlText(r.checksum));
    }
    const qint64 cliLookupMs = bench::runCli(cliDb, work + QStringLiteral("/cli/lookups.sql"), lookups);
    lookups.clear();
    const qint64 cliWalkMs = bench::runCli(cliDb, work + QStringLiteral("/cli/walk.sql"), QStringLiteral("SELECT * FROM pnt_files;\n"));
    if (cliWriteMs < 0 || cliLookupMs < 0 || cliWalkMs < 0)
        return 1;

    const qint64 rows = files + folders;
    const double rowsPerS = perSecond(rows, writeMs);
    const double cliRowsPerS = perSecond(rows, cliWriteMs);
    const double lookupsPerS = perSecond(3LL * files, lookupMs);
    const double cliLookupsPerS = perSecond(3LL * files, cliLookupMs);
    const double walkPerS = perSecond(walked, walkMs);
    const double cliWalkPerS = perSecond(files, cliWalkMs);
    const double peakKb = qMax(rssLoaded, rssWalkPeak);
    std::printf("rows written: %lld (%d folders, %d files), one statement each, synchronous off\n",
                static_cast<long long>(rows), folders, files);
    std::printf("store:   %.0f rows/s, %.0f look-ups/s, walk %.0f rows/s\n", rowsPerS, lookupsPerS, walkPerS);
    std::printf("sqlite3: %.0f rows/s, %.0f look-ups/s, walk %.0f rows/s\n", cliRowsPerS, cliLookupsPerS, cliWalkPerS);
    std::printf("ratios store/sqlite3: writes %.2f, look-ups %.2f, walk %.2f\n", rowsPerS / qMax(1.0, cliRowsPerS),
                lookupsPerS / qMax(1.0, cliLookupsPerS), walkPerS / qMax(1.0, cliWalkPerS));
    std::printf("resident: %.0f kB at start, %.0f kB open and loaded, %.0f kB at the walk's peak; %.3f kB per file "
                "(whole process), %.3f kB per file above the start\n",
                rssStart, rssLoaded, rssWalkPeak, peakKb / files, (peakKb - rssStart) / files);
    std::printf("summary: rows_per_s=%.0f sqlite_ratio=%.2f lookups_per_s=%.0f kb_per_file=%.3f\n", rowsPerS,
                rowsPerS / qMax(1.0, cliRowsPerS), lookupsPerS, peakKb / files);
    return 0;
}
