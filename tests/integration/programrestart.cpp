// Each transfer engine of the whole program killed with SIGKILL mid-transfer and started
// again from the same home: a large file's upload resumes at the offset the service holds,
// a restore resumes with a Range request from its partial file, the content on the service
// and on disk equals the source by MD5, and no row is left queued or doubled.
#include "programbackupfixture.h"

#include "pdlq.h"
#include "pdownloaddatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <signal.h>

using namespace programtest;

namespace {

constexpr qint64 kLargeFile = 12 << 20;
constexpr int kTransferBoundMs = 120000;

QByteArray randomContent(qint64 size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(int(size), Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), int(size / 4));
    return bytes;
}

// The service's partial upload of `rel`: bytes held, and bytes of a body being received now
// (-1 when none is).
struct Partial
{
    qint64 held = -1;
    qint64 receiving = -1;
};

Partial partialOf(LocalService &service, const QString &rel)
{
    QJsonDocument reply;
    Partial partial;
    if (service.admin("GET", QStringLiteral("/admin/upload/partials"), {}, &reply) != 200)
        return partial;
    for (const QJsonValue &value : reply.array()) {
        const QJsonObject row = value.toObject();
        if (row.value("rel").toString() != rel)
            continue;
        partial.held = row.value("held").toVariant().toLongLong();
        partial.receiving = row.value("receiving").isNull() ? -1 : row.value("receiving").toVariant().toLongLong();
    }
    return partial;
}

// The requests of the service to `path` with their status and the header named, in order.
QStringList requestLines(LocalService &service, const QString &path, const QByteArray &header)
{
    QStringList lines;
    for (const LocalService::Request &request : service.requestsTo(path)) {
        QString line = QStringLiteral("%1 %2").arg(request.method).arg(request.status);
        if (!request.queryItem(QStringLiteral("cphash")).isEmpty())
            line += QStringLiteral(" post");
        if (request.hasHeader(header))
            line += QLatin1Char(' ') + QString::fromLatin1(request.header(header));
        lines << line;
    }
    return lines;
}

bool killProgram(QProcess &program)
{
    ::kill(pid_t(program.processId()), SIGKILL);
    return program.waitForFinished(30000) && program.exitStatus() == QProcess::CrashExit;
}

QString fileMd5(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? md5Hex(file.readAll()) : QString();
}

}

class ProgramRestartTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        const QString differ = buildAddressesDiffer();
        if (!differ.isEmpty())
            QSKIP(qPrintable(differ));
    }

    // Faults caught: a restarted upload that sends the whole file again or an offset the
    // service does not hold (refused, or corrupt content), an upload row left in the queue or
    // a file row doubled by the rescan after the restart, a revision stored twice.
    void uploadKilledMidFileResumesAtTheServicesOffset()
    {
        QString error;
        const std::unique_ptr<LocalService> service = startService(&error);
        QVERIFY2(service, qPrintable(error));
        ProgramHome home;
        QString folder;
        QVERIFY(prepareHome(home, QStringLiteral("upload restart"), &folder));
        const QByteArray content = randomContent(kLargeFile, 7);
        QVERIFY(writeBytes(folder + QStringLiteral("/large file.bin"), content));
        const QString rel = QStringLiteral("large file.bin"); // below the backup folder
        const QString servicePath = QStringLiteral("/pfs/%1/%2/%3/large file.bin")
                                        .arg(QLatin1String(kUser), QLatin1String(kDevice), QLatin1String(kFolderName));
        // The body's reading pauses a third of the way in: the kill comes then.
        QVERIFY(service->setFault({{"kind", "stall-request"},
                                   {"path", "*/large file.bin"},
                                   {"query", QJsonObject{{"cphash", QJsonValue()}}},
                                   {"after_bytes", kLargeFile / 3},
                                   {"seconds", 20},
                                   {"times", 1}})
                > 0);

        std::unique_ptr<QProcess> program = startProgram(home);
        QVERIFY(program->waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(partialOf(*service, rel).receiving >= kLargeFile / 3,
                                  qPrintable(home.logText().right(3000)), kTransferBoundMs);
        QVERIFY(killProgram(*program));
        // The service keeps what arrived once it sees the connection gone.
        QTRY_VERIFY_WITH_TIMEOUT(partialOf(*service, rel).receiving == -1 && partialOf(*service, rel).held > 0, 60000);
        const qint64 held = partialOf(*service, rel).held;
        QVERIFY(held < kLargeFile);
        QVERIFY(service->clearFaults());

        program = startProgram(home);
        QVERIFY(program->waitForStarted());
        const QMap<QString, QString> expected{{QLatin1Char('/') + rel, md5Hex(content)}};
        QTRY_VERIFY2_WITH_TIMEOUT(serviceFiles(*service) == expected,
                                  qPrintable(listingDifference(expected, serviceFiles(*service)) + "\n"
                                             + home.logText().right(3000)),
                                  kTransferBoundMs);
        QVERIFY(stopProgram(*program));

        // The cut upload, then after the restart a post told what is held and one upload of
        // the rest from there.
        QTRY_VERIFY_WITH_TIMEOUT(requestLines(*service, servicePath, "Content-range").size() >= 4, 30000);
        QStringList uploads = requestLines(*service, servicePath, "Content-range");
        QCOMPARE(uploads.size(), 4);
        // The range's total is the body's length, file and form together.
        const QString rest = QStringLiteral("POST 200 bytes %1-%2/").arg(held).arg(kLargeFile - 1);
        QVERIFY2(uploads.last().startsWith(rest), qPrintable(uploads.last()));
        uploads.removeLast();
        QCOMPARE(uploads, (QStringList{"POST 404 post", "POST 400", "POST 200 post"}));
        const QString revisions = sqliteCli(service->dataDir() + QStringLiteral("/service.db"),
                                            "SELECT count(*) FROM revisions r JOIN entries e ON e.id = r.entry_id"
                                            " WHERE e.name = 'large file.bin';");
        QCOMPARE(revisions, QStringLiteral("1"));
        const QString database = home.dataFolder + QStringLiteral("/db/main.db");
        QCOMPARE(sqliteCli(database, "SELECT count(*) FROM pnt_flq;"), QStringLiteral("0"));
        QCOMPARE(sqliteCli(database, "SELECT count(*) || ' ' || max(pnc_chksum) FROM pnt_fl;"),
                 QStringLiteral("1 ") + md5Hex(content));
    }

    // Faults caught: a restore that starts over after the restart (no Range, the partial file
    // thrown away), a Range that does not begin where the partial file ends, a restored file
    // whose content differs, a complete partial file reported as restored without being put in
    // place, a queue row left behind or the file fetched more than twice.
    void restoreKilledMidFileResumesWithARange()
    {
        QString error;
        const std::unique_ptr<LocalService> service = startService(&error);
        QVERIFY2(service, qPrintable(error));
        ProgramHome home;
        QString folder;
        QVERIFY(prepareHome(home, QStringLiteral("restore restart"), &folder));
        const QByteArray content = randomContent(kLargeFile, 11);
        const QString md5 = md5Hex(content);
        QVERIFY(service->addFiles(QLatin1String(kUser),
                                  QJsonArray{QJsonObject{{"device", kDevice},
                                                         {"mountpoint", kFolderName},
                                                         {"path", "restore me/large file.bin"},
                                                         {"content_b64", QString::fromLatin1(content.toBase64())},
                                                         {"modified", 1600000000}}}));
        const QString remotePath = QStringLiteral("/%1/%2/%3/restore me/large file.bin")
                                       .arg(QLatin1String(kUser), QLatin1String(kDevice), QLatin1String(kFolderName));
        const QString restoreFolder = home.home + QStringLiteral("/Restored files");
        const QString target = restoreFolder + QStringLiteral("/restore me/large file.bin");
        const QString partial = target + QStringLiteral(".peltoskydownload");

        // The restore as the remote browser commits it: one user queue of one file.
        {
            PDao::PDownloadDatabase queue;
            queue.setDataFolder(home.dataFolder);
            QVERIFY(queue.init());
            QVERIFY(queue.createQueue(QStringLiteral("restore-1"), restoreFolder, 1, content.size()));
            PDLq record(PDownload::UserDownload, remotePath, target, QStringLiteral("/restore me/large file.bin"), md5,
                        -1, 1600000000, 1590000000, content.size());
            record.setRevision(-1);
            record.setQueueId(QStringLiteral("restore-1"));
            record.setStatus(PDownload::StatusComitted);
            QVERIFY(queue.addToQueue(record));
            QVERIFY(queue.unload());
        }
        // About 4 MiB a second: the kill comes with a few megabytes on disk.
        QVERIFY(service->setFault({{"kind", "slow"}, {"path", "*/large file.bin"}, {"method", "GET"}, {"rate", 4 << 20}}) > 0);

        std::unique_ptr<QProcess> program = startProgram(home);
        QVERIFY(program->waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(partial).size() >= kLargeFile / 4, qPrintable(home.logText().right(3000)),
                                  kTransferBoundMs);
        QVERIFY(killProgram(*program));
        const qint64 kept = QFileInfo(partial).size();
        QVERIFY(kept > 0 && kept < kLargeFile);
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(service->clearFaults());

        program = startProgram(home);
        QVERIFY(program->waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(target) && !QFileInfo::exists(partial),
                                  qPrintable(home.logText().right(3000)), kTransferBoundMs);
        QCOMPARE(fileMd5(target), md5);
        QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), qint64(1600000000));
        QTRY_COMPARE_WITH_TIMEOUT(sqliteCli(home.dataFolder + QStringLiteral("/db/dlq.db"),
                                            "SELECT (SELECT count(*) FROM pnt_queuedfiles) || ' '"
                                            " || (SELECT count(*) FROM pnt_queue) || ' '"
                                            " || (SELECT count(*) FROM pnt_errors);"),
                                  QStringLiteral("0 0 0"), 30000);
        QVERIFY(stopProgram(*program));

        // The cut request from byte 0, then one from where the partial file ended.
        const QString range = QStringLiteral("GET 206 bytes=%1-%2").arg(kept).arg(kLargeFile);
        const QStringList gets = requestLines(*service, QStringLiteral("/pfs") + remotePath, "Range");
        QCOMPARE(gets.size(), 2);
        QVERIFY2(!gets.first().contains(QStringLiteral("bytes=")), qPrintable(gets.join(", ")));
        QCOMPARE(gets.last(), range);
    }
};

QTEST_GUILESS_MAIN(ProgramRestartTest)
#include "programrestart.moc"
