// Backup database benchmark: writes file and queue rows the way a scan does (one transaction
// per folder: the folder row, then per file its file row, the queue check and its queue
// row), hands the queue out the way the upload queue manager does, and sets the insert
// rate beside the same rows written by the sqlite3 command line in one transaction.
//
//   pelto_bench_db [folders] [files per folder] [work folder]
#include "pndao.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// The same generated folder, file and queue rows are written twice, first through PNDAO and then
// as a SQL script fed to the sqlite3 program, so that the two times can be compared. Small
// builders make the rows from a folder and file number, and both passes use them. The store's
// database is emptied of its queue, closed and opened again before its schema is copied for the
// second pass. Failures in the store are counted along the way and decide the exit code at the
// end.
struct Row
{
    QString folder;
    QString name;
    qint64 size;
};

// Each number gives a different path, with a hundred folders to a parent: folder 1234 becomes
// project-12/sub-34.
QString folderPath(int folder)
{
    return QStringLiteral("/home/user/Documents/project-%1/sub-%2").arg(folder / 100).arg(folder % 100);
}

QString fileName(int file)
{
    return QStringLiteral("report %1.txt").arg(file);
}

// The field takes its type from the value, so callers cast plain numbers to qint64 to get a 64-bit
// column instead of an int.
void add(QSqlRecord &record, const char *name, const QVariant &value)
{
    QSqlField field(QLatin1String(name), value.type());
    field.setValue(value);
    record.append(field);
}

// A file row as the scanner builds it from a directory entry.
PNFL scannedFile(const QString &folder, const QString &name, qint64 size, qint64 folderId)
{
    QSqlRecord record;
    add(record, "name", name);
    add(record, "path", folder);
    // File names repeat in every folder, so the hash is made from folder and name together to tell
    // the rows apart.
    add(record, "hash", PNFL::pathHash(folder, name));
    add(record, "phash", PNFL::parentPathHash(folder));
    add(record, "size", size);
    add(record, "created", qint64(1700000000));
    add(record, "modified", qint64(1700000500));
    add(record, "mp", qint64(1));
    // The parent keeps its trailing slash: a folder ending in project-0/sub-5 gives a text ending
    // in project-0/.
    add(record, "parentfolder", folder.left(folder.lastIndexOf(QLatin1Char('/')) + 1));
    add(record, "folderid", folderId);
    return PNFL(record);
}

// The path is split at its last slash, so project-0/sub-5 is stored as the name sub-5 under a path
// ending in project-0, while the hash covers the whole path. The columns carry the pnc_ prefix
// here, unlike those of scannedFile.
PNDFolder scannedFolder(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    QSqlRecord record;
    add(record, "pnc_parentid", qint64(-1));
    add(record, "pnc_name", path.mid(slash + 1));
    add(record, "pnc_path", path.left(slash));
    add(record, "pnc_hash", PNDFolder::pathHash(path));
    PNDFolder folder;
    folder.readRecord(record);
    return folder;
}

// Makes an SQL string literal by doubling the quotes inside, so it's becomes 'it''s'. The text is
// copied first because replace() changes the string it is called on.
QString sqlText(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// Rows per second: 20,000 rows in 400 ms give 50,000. A time of 0 ms gives 0 instead of a division
// by zero.
double rate(qint64 rows, qint64 ms)
{
    return ms > 0 ? rows * 1000.0 / ms : 0.0;
}

// All values arrive as doubles, so the format may use only floating-point conversions, even for
// counts and milliseconds. Values that the format does not use are ignored by printf.
void print(const char *format, double a = 0, double b = 0, double c = 0)
{
    std::printf(format, a, b, c);
    std::fflush(stdout);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QStringList args = app.arguments();
    const int folders = args.size() > 1 ? args[1].toInt() : 10000;
    const int filesPerFolder = args.size() > 2 ? args[2].toInt() : 10;
    // The pointer lives until main returns, so a temporary work folder is deleted at exit, while a
    // folder named on the command line is kept.
    std::unique_ptr<QTemporaryDir> temp;
    QString work = args.size() > 3 ? args[3] : QString();
    if (work.isEmpty()) {
        temp.reset(new QTemporaryDir);
        work = temp->path();
    }
    const QString storeData = work + QStringLiteral("/store");
    const QString cliFile = work + QStringLiteral("/cli.db");
    QDir().mkpath(storeData + QStringLiteral("/db"));
    // A work folder may still hold the databases of an earlier run, whose rows and tables would
    // get in the way of the new ones.
    QFile::remove(storeData + QStringLiteral("/db/main.db"));
    QFile::remove(cliFile);
    // One factor is widened first so that the product is computed in 64 bits.
    const qint64 files = qint64(folders) * filesPerFolder;

    PNDAO::setDataFolder(storeData);
    if (!PNDAO::init()) {
        std::fprintf(stderr, "init failed: %s\n", qPrintable(PNDAO::initErrorText()));
        return 1;
    }

    // 1. The store, a folder per transaction.
    QElapsedTimer timer;
    timer.start();
    int failures = 0;
    for (int f = 0; f < folders; ++f) {
        const QString path = folderPath(f);
        PNDAO::beginTransaction();
        PNDFolder folder = scannedFolder(path);
        // The folder goes in before its files because its id is stored in each file row.
        if (PNDAO::insertFolder(folder) < 0)
            ++failures;
        for (int i = 0; i < filesPerFolder; ++i) {
            const PNFL file = scannedFile(path, fileName(i), 1000 + i, folder.id());
            if (!PNDAO::insertFile(file))
                ++failures;
            bool error = false;
            // Every generated hash is new to the queue, so finding one there counts as a failure
            // just as an error does.
            if (PNDAO::existsInQueue(file.hash(), &error) || error)
                ++failures;
            if (!PNDAO::insertQueuedFile(PNFLq(QStringLiteral("ADD"), file)))
                ++failures;
        }
        PNDAO::endTransaction();
    }
    const qint64 storeMs = timer.elapsed();

    // 2. Hand-out: take the next row, mark it, and remove it once "uploaded".
    timer.restart();
    qint64 handedOut = 0;
    for (;;) {
        bool error = false;
        // An invalid row means the queue is empty. An error ends the loop as well, and the check
        // at the end then finds fewer rows handed out than files written.
        const PNFLq row = PNDAO::nextQueuedFile(&error);
        if (error || !row.isValid())
            break;
        PNDAO::setQueuedFileAcquired(row);
        PNDAO::removeQueuedFile(row);
        ++handedOut;
    }
    const qint64 handOutMs = timer.elapsed();

    // 3. Opening the filled file again (schema and integrity check, repairs).
    PNDAO::destroy();
    // The clock restarts after the store is closed, so only the opening is timed.
    timer.restart();
    const bool reopened = PNDAO::init();
    const qint64 reopenMs = timer.elapsed();
    PNDAO::destroy();

    // 4. The same rows through the sqlite3 command line, in one transaction on a file with
    // the same schema.
    const QString sqlFile = work + QStringLiteral("/rows.sql");
    {
        QProcess schema;
        // The schema is taken from the store's own file, so both databases have the same tables
        // and indexes to maintain. With --nosys the sqlite_ tables are left out, since a script
        // cannot create those itself.
        schema.start(QStringLiteral("sqlite3"),
                     {storeData + QStringLiteral("/db/main.db"), QStringLiteral(".schema --nosys")});
        schema.waitForFinished(60000);
        // The file and its stream live in this block so that the text is flushed and the file
        // closed before sqlite3 reads it.
        QFile out(sqlFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(sqlFile));
            return 1;
        }
        QTextStream sql(&out);
        sql.setCodec("UTF-8");
        sql << schema.readAllStandardOutput() << "\nPRAGMA synchronous=OFF;\nBEGIN;\n";
        for (int f = 0; f < folders; ++f) {
            const QString path = folderPath(f);
            const PNDFolder folder = scannedFolder(path);
            sql << "INSERT INTO pnt_folder(pnc_parentid,pnc_name,pnc_path,pnc_hash) VALUES (-1,"
                << sqlText(folder.name()) << ',' << sqlText(folder.path()) << ',' << sqlText(folder.hash()) << ");\n";
            for (int i = 0; i < filesPerFolder; ++i) {
                // The script cannot ask for the folder's id, so it uses f + 1, the number of the
                // folder in order of insertion counted from 1.
                const PNFL file = scannedFile(path, fileName(i), 1000 + i, f + 1);
                sql << "INSERT INTO pnt_fl (pnc_name, pnc_path, pnc_hash, pnc_phash, pnc_chksum, pnc_size, "
                       "pnc_created, pnc_modified, pnc_mp, pnc_revision, pnc_lastchecked, pnc_err, pnc_nextupload, "
                       "pnc_parentfolder, pnc_folderid) VALUES ("
                    << sqlText(file.name()) << ',' << sqlText(file.path()) << ',' << sqlText(file.hash()) << ','
                    << sqlText(file.phash()) << ",NULL," << file.size() << ',' << file.created() << ','
                    << file.modified() << ",1,0,0,0,0," << sqlText(file.parentFolder()) << ',' << f + 1 << ");\n";
                sql << "INSERT OR REPLACE INTO pnt_flq (pnc_cmd, pnc_hash, pnc_size, pnc_queued, pnc_attempts, "
                       "pnc_accuired, pnc_mp, pnc_path, pnc_name, pnc_apath, waitforzerosize) VALUES ('ADD',"
                    << sqlText(file.hash()) << ',' << file.size() << ',' << file.modified() << ",0,0,1,"
                    << sqlText(file.path()) << ',' << sqlText(file.name()) << ",'',0);\n";
            }
        }
        sql << "COMMIT;\n";
    }
    QProcess cli;
    cli.setStandardInputFile(sqlFile);
    // Writing the script is not timed, but starting sqlite3, parsing the text and creating the
    // tables are.
    timer.restart();
    cli.start(QStringLiteral("sqlite3"), {cliFile});
    cli.waitForFinished(600000);
    const qint64 cliMs = timer.elapsed();
    if (cli.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", cli.readAllStandardError().constData());
        return 1;
    }

    // Folder rows are left out of both rates. With the defaults, 10,000 folders of 10 files make
    // 100,000 files and 200,000 rows.
    const qint64 rows = 2 * files; // file rows and queue rows
    std::printf("%d folders x %d files: %lld file rows and %lld queue rows (and %d folder rows)\n", folders,
                filesPerFolder, static_cast<long long>(files), static_cast<long long>(files), folders);
    print("store, a transaction per folder:     %9.0f rows/s (%.0f ms)\n", rate(rows, storeMs), storeMs);
    print("sqlite3 command line, one transaction: %7.0f rows/s (%.0f ms)\n", rate(rows, cliMs), cliMs);
    // Above 1 the store was slower: 2000 ms against 500 ms prints 4.00. The lower bound of 1 ms
    // keeps the divisor from being zero.
    print("ratio (store time / command line time): %6.2f\n", storeMs > 0 ? double(storeMs) / double(qMax<qint64>(1, cliMs))
                                                                          : 0.0);
    print("hand-out (next, acquire, remove):    %9.0f rows/s (%.0f ms)\n", rate(handedOut, handOutMs), handOutMs);
    print("reopen of the filled file:           %9.0f ms\n", reopenMs);
    std::printf("summary: rows=%lld store_rows_per_s=%.0f sqlite3_rows_per_s=%.0f store_to_sqlite3_time_ratio=%.2f "
                "handout_rows_per_s=%.0f reopen_ms=%lld failures=%d\n",
                static_cast<long long>(rows), rate(rows, storeMs), rate(rows, cliMs),
                double(storeMs) / double(qMax<qint64>(1, cliMs)), rate(handedOut, handOutMs),
                static_cast<long long>(reopenMs), failures);
    std::fflush(stdout);
    // The figures are printed before this check, so a failed run still shows them but exits with
    // 1.
    if (failures || handedOut != files || !reopened) {
        std::fprintf(stderr, "%d failed statements, %lld of %lld rows handed out, reopen %s\n", failures,
                     static_cast<long long>(handedOut), static_cast<long long>(files), reopened ? "ok" : "failed");
        return 1;
    }
    return 0;
}
