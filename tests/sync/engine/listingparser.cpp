// The sync listing parser on replies the test writes: records and folder paths while the
// listing streams in, in pieces of any size; the name checks and the refusal of names that
// would leave the sync folder; the count headers; malformed XML; refusals; and the stall
// time-out.
#include "pftplistparser.h"
#include "selectiveindex.h"

#include "pdlq.h"
#include "plog.h"

#include "clientenv.h"
#include "fakereply.h"

#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace PSync;

namespace {

const QString kListed = QStringLiteral("/anna/Pelto/Sync");
const QString kRoot = QStringLiteral("/home/anna/Sync");
constexpr qint64 kT0 = 1402995352; // 2014-06-17T08:55:52Z

QByteArray fixture()
{
    QFile file(QStringLiteral(PELTO_LISTING_FIXTURES "/sync-listing.xml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Run
{
    QList<PDLq> files;
    QStringList folders;
};

}

class ListingParserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void streamsInPiecesOfAnySize_data();
    void streamsInPiecesOfAnySize();
    void countHeaders_data();
    void countHeaders();
    void malformedXmlKeepsWhatWasRead();
    void refusedRequestIsNoted_data();
    void refusedRequestIsNoted();
    void stalledListingIsAborted();
    void aFlowingListingIsNotAborted();

private:
    FakeReply *newReply();
    Run connectParser(PftpListParser *parser, Run *run);

    std::unique_ptr<plog::Capture> m_log;
};

void ListingParserTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
    QVERIFY(!fixture().isEmpty());
}

void ListingParserTest::init()
{
    m_log = std::make_unique<plog::Capture>();
}

FakeReply *ListingParserTest::newReply()
{
    auto *reply = new FakeReply(QUrl(QStringLiteral("https://127.0.0.1:8443/pfs/anna/Pelto/Sync?mode=list")), this);
    reply->setStatus(200);
    return reply;
}

Run ListingParserTest::connectParser(PftpListParser *parser, Run *run)
{
    connect(parser, &PftpListParser::addFile, this, [run](const PDLq &file) { run->files << file; });
    connect(parser, &PftpListParser::addPath, this, [run](const QString &path) { run->folders << path; });
    return *run;
}

void ListingParserTest::streamsInPiecesOfAnySize_data()
{
    QTest::addColumn<int>("pieceSize");
    for (int size : {1, 3, 61, 4096, 1 << 20})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void ListingParserTest::streamsInPiecesOfAnySize()
{
    QFETCH(int, pieceSize);
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QStringLiteral("queue-1")});
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    // Records come out while the listing arrives, before its end.
    reply->feed(body.left(body.indexOf("<folder name=\"Docs\"")), pieceSize);
    QCOMPARE(run.folders, QStringList{kListed});
    QCOMPARE(run.files.size(), 2);
    reply->feed(body.mid(body.indexOf("<folder name=\"Docs\"")), pieceSize);
    reply->finish();
    QVERIFY(completed.wait(5000));
    QCOMPARE(completed.count(), 1);
    QVERIFY(parser.succeeded());
    QVERIFY(m_log->contains(QStringLiteral("Corrected path")));

    QCOMPARE(run.folders, (QStringList{kListed, kListed + QStringLiteral("/Docs")}));
    QCOMPARE(run.files.size(), 3);
    const PDLq a = run.files.at(0);
    QCOMPARE(a.name(), QStringLiteral("a.txt"));
    QCOMPARE(a.type(), int(PDownload::SyncDownload));
    QCOMPARE(a.queueId(), QStringLiteral("queue-1"));
    QCOMPARE(a.remotePath(), kListed + QStringLiteral("/a.txt"));
    QCOMPARE(a.relativePath(), QStringLiteral("/a.txt"));
    QCOMPARE(a.localPath(), kRoot + QStringLiteral("/a.txt"));
    QCOMPARE(a.revision(), 2);
    QCOMPARE(a.remoteSize(), qint64(5));
    QCOMPARE(a.checksum(), QString(32, QLatin1Char('a')));
    QCOMPARE(a.remoteState(), QStringLiteral("COMPLETED"));
    QCOMPARE(a.created(), kT0); // UTC
    QCOMPARE(a.modified(), kT0 + 1);
    QCOMPARE(a.updated(), kT0 + 2);
    QCOMPARE(run.files.at(1).name(), QStringLiteral("half.bin"));
    QCOMPARE(run.files.at(1).remoteState(), QStringLiteral("INCOMPLETE"));
    // The first value of each field wins, whichever revision holds it.
    const PDLq b = run.files.at(2);
    QCOMPARE(b.relativePath(), QStringLiteral("/Docs/b.txt"));
    QCOMPARE(b.localPath(), kRoot + QStringLiteral("/Docs/b.txt"));
    QCOMPARE(b.revision(), 3);
    QCOMPARE(b.remoteSize(), qint64(7));
    QCOMPARE(b.remoteState(), QStringLiteral("COMPLETED"));

    QCOMPARE(parser.filesSeen(), 13);
    QCOMPARE(parser.filesAccepted(), 2);
    QCOMPARE(parser.deletedFilesSkipped(), 1);
    QCOMPARE(parser.foldersSeen(), 8);
    QCOMPARE(parser.foldersAnnounced(), 2);
    QCOMPARE(parser.deletedFoldersSeen(), 1);

    // What this computer cannot hold goes to the selective index.
    for (const char *path : {"/anna/Pelto/Sync/a|b", "/anna/Pelto/Sync/COM1", "/anna/Pelto/Sync/desktop.ini",
                             "/anna/Pelto/Sync/aux.txt", "/anna/Pelto/Sync/x:y.txt", "/anna/Pelto/Sync/~$lock.docx"})
        QVERIFY2(SelectiveIndex::isListed(QString::fromUtf8(path)), path);
    QVERIFY(m_log->contains(QStringLiteral("Illegal charachter in folderpath ")));
    QVERIFY(m_log->contains(QStringLiteral("Illegal folder name ")));
    QVERIFY(m_log->contains(QStringLiteral("Illegal charachter in filepath  /anna/Pelto/Sync/x:y.txt")));
    QVERIFY(m_log->contains(QStringLiteral("Illegal filename /anna/Pelto/Sync/~$lock.docx")));
    // What would climb out of the sync folder is refused, never emitted nor indexed.
    QVERIFY(m_log->contains(QStringLiteral("Refused file with unsafe name or path /anna/Pelto/Sync/..")));
    QVERIFY(m_log->contains(QStringLiteral("Refused file with unsafe name or path /anna/Pelto/Sync/a/../../etc/passwd")));
    QVERIFY(m_log->contains(QStringLiteral("Refused folder with unsafe name or path /anna/Pelto/Sync/..")));
    QVERIFY(m_log->contains(QStringLiteral("Refused folder with unsafe name or path /anna/Pelto/Sync/../../../Deep")));
    for (const PDLq &file : run.files)
        QVERIFY(file.localPath().startsWith(kRoot + QLatin1Char('/')) && !file.localPath().contains(QLatin1String("..")));
    QVERIFY(!SelectiveIndex::isListed(QStringLiteral("/anna/Pelto/Sync/..")));
}

void ListingParserTest::countHeaders_data()
{
    QTest::addColumn<QByteArray>("files");
    QTest::addColumn<QByteArray>("folders");
    QTest::addColumn<bool>("succeeded");
    QTest::newRow("matching, deleted ones counted") << QByteArray("13") << QByteArray("8") << true;
    QTest::newRow("one file more") << QByteArray("14") << QByteArray("8") << false;
    QTest::newRow("one folder less") << QByteArray("13") << QByteArray("7") << false;
    QTest::newRow("no headers") << QByteArray() << QByteArray() << true;
    QTest::newRow("one header only") << QByteArray("99") << QByteArray() << true;
}

void ListingParserTest::countHeaders()
{
    QFETCH(QByteArray, files);
    QFETCH(QByteArray, folders);
    QFETCH(bool, succeeded);
    FakeReply *reply = newReply();
    if (!files.isNull())
        reply->setHeader("path_list_total_files", files);
    if (!folders.isNull())
        reply->setHeader("path_list_total_folders", folders);
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    reply->feed(fixture(), 4096);
    reply->finish();
    QVERIFY(completed.wait(5000));
    QCOMPARE(parser.succeeded(), succeeded);
    QCOMPARE(run.files.size(), 3); // every record was emitted all the same
    QCOMPARE(m_log->contains(QStringLiteral("Failed folder / file count")), !succeeded);
    QVERIFY(m_log->contains(QStringLiteral("Finished files: 2/13 (1) folders: 2/8(1) header: ")));
}

void ListingParserTest::malformedXmlKeepsWhatWasRead()
{
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    reply->feed(body.left(body.indexOf("<folder name=\"Docs\"")) + "</wrong>" + body.mid(body.indexOf("<folder name=\"Docs\"")),
                512);
    reply->finish();
    QVERIFY(completed.wait(5000));
    QVERIFY(parser.succeeded());
    QCOMPARE(run.files.size(), 2);
    QCOMPARE(run.folders, QStringList{kListed});
    QVERIFY(m_log->contains(QStringLiteral("Unreadable listing")));
}

void ListingParserTest::refusedRequestIsNoted_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::newRow("401") << 401 << int(QNetworkReply::AuthenticationRequiredError);
    QTest::newRow("423") << 423 << int(QNetworkReply::UnknownContentError);
    QTest::newRow("500") << 500 << int(QNetworkReply::InternalServerError);
}

void ListingParserTest::refusedRequestIsNoted()
{
    QFETCH(int, status);
    QFETCH(int, error);
    FakeReply *reply = newReply();
    reply->setStatus(status);
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()});
    QSignalSpy completed(&parser, &PftpListParser::completed);
    reply->finish(QNetworkReply::NetworkError(error));
    QVERIFY(completed.wait(5000));
    QVERIFY(!parser.succeeded());
    QCOMPARE(parser.authFailed(), status == 401);
    QCOMPARE(parser.accountLocked(), status == 423);
    QCOMPARE(parser.failedRequest().url().isValid(), status != 500);
    QCOMPARE(parser.requestDescription(), QStringLiteral("PathLister"));
    parser.abandonRequest();
    QVERIFY(completed.wait(5000));
    QVERIFY(!parser.authFailed() && !parser.accountLocked());
}

void ListingParserTest::stalledListingIsAborted()
{
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()}, nullptr, 150, 50);
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    reply->feed(body.left(body.indexOf("<folder name=\"Docs\"")), 4096);
    QVERIFY(completed.wait(5000));
    QVERIFY(!parser.succeeded());
    QVERIFY(m_log->contains(QStringLiteral("Timeout https://127.0.0.1:8443/pfs/anna/Pelto/Sync?mode=list")));
    QCOMPARE(run.files.size(), 2);
}

void ListingParserTest::aFlowingListingIsNotAborted()
{
    FakeReply *reply = newReply();
    PftpListParser parser(reply, PSyncListRequest{kRoot, kListed, QString()}, nullptr, 150, 100);
    Run run;
    connectParser(&parser, &run);
    QSignalSpy completed(&parser, &PftpListParser::completed);
    const QByteArray body = fixture();
    // A piece every 40 ms: the time-out comes several times, the data is never older
    // than the stall limit.
    int offset = 0;
    QTimer pump;
    connect(&pump, &QTimer::timeout, this, [&] {
        if (offset >= body.size()) {
            pump.stop();
            reply->finish();
            return;
        }
        reply->feed(body.mid(offset, 400), 400);
        offset += 400;
    });
    pump.start(40);
    QVERIFY(completed.wait(20000));
    QVERIFY(parser.succeeded());
    QCOMPARE(run.files.size(), 3);
    QVERIFY(!m_log->contains(QStringLiteral("Timeout ")));
}

QTEST_GUILESS_MAIN(ListingParserTest)
#include "listingparser.moc"
