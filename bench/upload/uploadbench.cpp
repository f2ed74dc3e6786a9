// Upload benchmark.
//  1. Queue: N backed-up file rows queued with queueFile in one transaction, then handed out by
//     the manager's own tick to an uploader that answers each row at once; rows per second and
//     peak memory per row, beside the sqlite3 command line inserting and deleting N rows of
//     pnt_flq in one transaction.
//  2. Rate: an upload body posted to the local service with network/uploadrate at 1 MB/s for
//     about `seconds`; the rate the service received, from its request record.
//
//   pelto_bench_upload [rows] [seconds] [tick ms]
#include "pnuploaddevice.h"
#include "pnuploadratecontroller.h"
#include "thequeue.h"
#include "uploadrequests.h"

#include "localservice.h"
#include "pndao.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlField>
#include <QSqlRecord>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

namespace {

using bench::peakRssKb;
using bench::runUntil;



double sqliteReference(const QString &file, int rows)
{
    QString sql = QStringLiteral("BEGIN;\n");
    for (int i = 0; i < rows; ++i)
        sql += QStringLiteral("INSERT INTO pnt_flq (pnc_cmd, pnc_hash, pnc_size, pnc_mp, pnc_path, pnc_name, "
                              "pnc_accuired) VALUES ('ADD', 'ref%1', 100, 1, '/ref', 'f%1', 0);\n")
                   .arg(i);
    sql += QStringLiteral("DELETE FROM pnt_flq WHERE pnc_hash LIKE 'ref%';\nCOMMIT;\n");
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
    process.waitForStarted();
    process.write(sql.toUtf8());
    process.closeWriteChannel();
    process.waitForFinished(600000);
    return rows / qMax(0.001, clock.elapsed() / 1000.0);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The schema check compares the database with the program version.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QStringList args = app.arguments();
    const int rows = args.size() > 1 ? args[1].toInt() : 100000;
    const int seconds = args.size() > 2 ? args[2].toInt() : 30;
    const int tickMs = args.size() > 3 ? args[3].toInt() : TheQueue::kTickMs;
    qRegisterMetaType<PNFileRevision>("PNFileRevision");
    qRegisterMetaType<Pn::UploadError>("Pn::UploadError");

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("db"));
    PNDAO::setDataFolder(dir.path());
    if (!PNDAO::init()) {
        std::printf("database: %s\n", qPrintable(PNDAO::initErrorText()));
        return 1;
    }
    TheQueue queue;
    queue.setTickInterval(tickMs);
    queue.init();
    PNMPL folder(QStringLiteral("data"), dir.path() + QStringLiteral("/data"), QStringLiteral("PC"));
    PNDAO::insertMountpoint(folder);
    queue.mountpointInserted(folder);
    queue.NetConnected();

    // An uploader that answers every row at once.
    qint64 done = 0;
    QObject::connect(&queue, &TheQueue::startUploading, &queue, [&](PNFLq row) {
        QMetaObject::invokeMethod(
            &queue, [&, row] {
                queue.uploadCompletedSlot(row.hash(), Pn::NoError, PNFileRevision());
                ++done;
            },
            Qt::QueuedConnection);
    });

    const long rssBefore = peakRssKb();
    QElapsedTimer clock;
    clock.start();
    PNDAO::beginTransaction();
    for (int i = 0; i < rows; ++i) {
        const QString path = folder.path() + QStringLiteral("/d%1").arg(i / 1000);
        const QString name = QStringLiteral("f%1.txt").arg(i);
        QSqlRecord record;
        for (const auto &f : QList<QPair<QString, QVariant>>{{"pnc_cmd", "ADD"},
                                                             {"pnc_hash", PNFL::pathHash(path, name)},
                                                             {"pnc_size", 100},
                                                             {"pnc_mp", folder.id()},
                                                             {"pnc_path", path},
                                                             {"pnc_name", name}}) {
            QSqlField field(f.first, f.second.type());
            field.setValue(f.second);
            record.append(field);
        }
        queue.queueFile(PNFLq(record));
    }
    PNDAO::endTransaction();
    const double queuedSeconds = clock.elapsed() / 1000.0;
    const bool finished = runUntil([&] { return done >= rows; }, qint64(rows) * 10 + 600000);
    const double totalSeconds = clock.elapsed() / 1000.0;
    const long rssAfter = peakRssKb();
    std::printf("queue: %d rows queued in %.2f s, handed out and completed in %.2f s%s\n", rows, queuedSeconds,
                totalSeconds, finished ? "" : " (unfinished)");
    const double ourRate = done / qMax(0.001, totalSeconds);
    const double peakPerRow = (rssAfter - rssBefore) * 1024.0 / qMax(1, rows);
    const double sqliteRate = sqliteReference(PNDAO::databaseFilePath(), rows);
    std::printf("sqlite3: %.0f rows/s inserted and deleted in one transaction\n", sqliteRate);

    // Rate.
    double receivedRate = 0;
    {
        LocalService service;
        if (service.start() && service.createAccount(QStringLiteral("bench"), QStringLiteral("bench pass"))
            && service.adminJson("POST", QStringLiteral("/admin/accounts/bench/mountpoints"),
                                 {{"device", "PC"}, {"name", "Data"}}) == 201) {
            RequestIdentity::initialize(service.baseUrl());
            RequestIdentity::setCredentials(QStringLiteral("bench"), QStringLiteral("bench pass"));
            const qint64 rate = 1048576;
            const QString path = dir.path() + QStringLiteral("/body.bin");
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            QByteArray block(1 << 20, 'r');
            for (int i = 0; i < seconds; ++i)
                file.write(block);
            file.close();
            PNFLq row{QFileInfo(path)};
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            row.setMd5(QString::fromLatin1(QCryptographicHash::hash(in.readAll(), QCryptographicHash::Md5).toHex()));
            pnUploadRateController limiter;
            limiter.changeRate(rate);
            QNetworkAccessManager nam;
            auto *device = new pnUploadDevice(path, row.md5(), 0, 0, &nam);
            device->setRateController(&limiter);
            device->open(QIODevice::ReadOnly);
            QNetworkRequest request = UploadRequests::upload(service.baseUrl() + QStringLiteral("/bench/PC/Data/body.bin"),
                                                             row, *device, RequestIdentity::current());
            request.setSslConfiguration(LocalService::sslConfiguration());
            QNetworkReply *reply = nam.post(request, device);
            limiter.addUploadDevice(device);
            runUntil([reply] { return reply->isFinished(); }, qint64(seconds) * 3000 + 60000);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const auto recorded = service.requestsTo(QStringLiteral("/pfs/bench/PC/Data/body.bin"));
            if (!recorded.isEmpty()) {
                const double ms = recorded.last().json.value(QStringLiteral("duration_ms")).toDouble();
                receivedRate = recorded.last().bodySize / qMax(0.001, ms / 1000.0);
            }
            std::printf("rate: status %d, %.0f B/s received of %lld B/s set\n", status, receivedRate, rate);
        } else {
            std::printf("rate: local service: %s\n", qPrintable(service.errorString()));
        }
    }
    std::printf("summary: rows_per_s=%.0f peak_bytes_per_row=%.1f sqlite_rows_per_s=%.0f received_rate_bps=%.0f "
                "rate_error_pct=%.2f\n",
                ourRate, peakPerRow, sqliteRate, receivedRate, (receivedRate / 1048576.0 - 1.0) * 100.0);
    return 0;
}
