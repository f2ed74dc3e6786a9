// The download listing parser against the local service, on a thread of its own as the
// restore runs it: picked files and folder change logs become user download records in one
// queue whose id depends only on the selection; relative paths under the restore folder,
// deleted files, cancelling, and names that would lead out of the restore folder.
#include "pdlparser.h"

#include "pnsettings.h"
#include "requestidentity.h"

#include "clientenv.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

using PDownload::PDownloadParser;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");
constexpr qint64 kT0 = 1402995352; // 2014-06-17T08:55:52Z

// The download queue as the parser sees it.
struct Queue
{
    // run() puts the parser on a thread of its own while the tests read from theirs, so the
    // members below are touched only under this lock. It is mutable so that the const taken() can
    // lock too.
    mutable QMutex mutex;
    QList<PDLq> records;
    // Grows together with records inside one locked section, so index i means the same record in
    // both lists. The times count from the clock start in init().
    QList<qint64> postedAtMs;
    QElapsedTimer clock;
    QStringList dropped;

    QList<PDLq> taken() const
    {
        QMutexLocker lock(&mutex);
        return records;
    }
};

// One uploaded file as the service's JSON, on device PC and mountpoint Photos, so the path
// 2012/b07.jpg is later listed as /anna/PC/Photos/2012/b07.jpg.
QJsonObject photo(const QString &path, int size, bool deleted = false)
{
    return QJsonObject{{"device", "PC"},       {"mountpoint", "Photos"}, {"path", path},      {"size", size},
                       {"md5", QString(32, QLatin1Char('e'))}, {"created", kT0}, {"modified", kT0 + 1},
                       {"deleted", deleted}};
}

PDLq picked(const QString &remotePath, qint64 size)
{
    PDLq record(PDownload::UserDownload, remotePath.section(QLatin1Char('/'), -1), QString(), 0);
    record.setRemotePath(remotePath);
    record.setRemoteSize(size);
    return record;
}

}

class DownloadParserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void filesOnlyCompleteAtOnce();
    void queueIdDependsOnTheSelectionOnly();
    void folderChangeLogs_data();
    void folderChangeLogs();
    void recordsGoToTheQueueInBatchesWhileTheLogStreams();
    void closingTheWizardCancels();
    void stopAfterTheLastChangeLogStillDrops();
    void namesThatWouldLeaveTheRestoreFolder();
    void failedRequestStillCompletes();
    void streamedChangeLogsStayLinearAndBounded_data();
    void streamedChangeLogsStayLinearAndBounded();

private:
    struct Result
    {
        bool completed = false;
        bool failed = false;
        bool cancelled = false;
        QString queueId;
        qint64 files = 0;
        qint64 bytes = 0;
        int progress = 0;
    };
    // Runs the parser on its own thread until it has deleted itself.
    Result run(PDownloadParser *parser, const std::function<void(PDownloadParser *)> &afterStart = {});
    int serveChangeLog(const QString &path, const QString &body);

    QString changeLogOf(int files) const;

    std::unique_ptr<LocalService> m_service;
    // Read by the completion handler in run(), so a test that expects a failure has to set it
    // before it calls run(). init() puts it back to false.
    bool m_failureExpected = false;
    Queue m_queue;
    std::unique_ptr<plog::Capture> m_log;
};

// Uploads 47 files for the whole run: a.jpg with 10 bytes, gone.jpg with 5 bytes and deleted, and
// 45 files of 100 bytes in 2012. The folder tests count on this: 46 live files with 10 + 45 * 100
// = 4510 bytes, or 47 files with 4515 bytes once the deleted one is included.
void DownloadParserTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    QJsonArray files{photo(QStringLiteral("a.jpg"), 10), photo(QStringLiteral("gone.jpg"), 5, true)};
    for (int i = 0; i < 45; ++i)
        files.append(photo(QStringLiteral("2012/b%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 100));
    QVERIFY(m_service->addFiles(kUser, files));
    // The queue is set through a static function, so these two callbacks serve the parsers of all
    // tests and hold this object's address. They write under the lock and only note what they get:
    // a dropped id does not remove the records posted for it.
    PDownloadParser::setDownloadQueue(
        [this](const PDLq &record) {
            QMutexLocker lock(&m_queue.mutex);
            m_queue.records << record;
            m_queue.postedAtMs << m_queue.clock.elapsed();
            return true;
        },
        [this](const QString &id) {
            QMutexLocker lock(&m_queue.mutex);
            m_queue.dropped << id;
        });
}

void DownloadParserTest::init()
{
    ClientEnv::freshStore();
    m_failureExpected = false;
    PNSettings::instance()->setPort(m_service->apiPort());
    RequestIdentity::setCredentials(kUser, kPassword);
    QMutexLocker lock(&m_queue.mutex);
    m_queue.records.clear();
    m_queue.postedAtMs.clear();
    m_queue.clock.start();
    m_queue.dropped.clear();
    m_log = std::make_unique<plog::Capture>();
    QVERIFY(m_service->clearFaults());
}

void DownloadParserTest::cleanup()
{
    m_log.reset();
}

// Takes a parser made with new and without a parent, since Qt refuses to move a child to another
// thread. The parser is gone when this returns, so callers may use only the Result. startLoading
// runs on the new thread, the signals come back to the test's thread, and the parser's destruction
// quits the thread and so ends the wait.
DownloadParserTest::Result DownloadParserTest::run(PDownloadParser *parser,
                                                   const std::function<void(PDownloadParser *)> &afterStart)
{
    Result result;
    QThread thread;
    parser->moveToThread(&thread);
    // With this as the context object, signals emitted on the parser's thread are queued to the
    // test's thread, so the handlers can change result without a lock.
    connect(parser, &PDownloadParser::parseProgress, this, [&] { ++result.progress; });
    connect(parser, &PDownloadParser::completedParsing, this,
            [&](bool failed, const QString &id, qint64 files, qint64 bytes) {
                // QVERIFY leaves only this handler, so an unexpected failure also keeps completed
                // false and the caller's own check then stops the test.
                if (!m_failureExpected)
                    QVERIFY(!failed);
                result.failed = failed;
                result.completed = true;
                result.queueId = id;
                result.files = files;
                result.bytes = bytes;
            });
    connect(parser, &PDownloadParser::cancelDownloadPreparedFiles, this, [&](const QString &id) {
        result.cancelled = true;
        result.queueId = id;
    });
    // The QThread object itself lives in the test's thread, so quit() is queued there and runs
    // while finished.wait() keeps the event loop turning.
    connect(parser, &QObject::destroyed, &thread, &QThread::quit);
    QSignalSpy finished(&thread, &QThread::finished);
    thread.start();
    QMetaObject::invokeMethod(parser, "startLoading", Qt::QueuedConnection);
    if (afterStart)
        afterStart(parser);
    if (!finished.wait(60000))
        qWarning("the parser did not end");
    // finished is emitted shortly before the thread really ends, and destroying a QThread that
    // still runs aborts the program, so the local thread object has to be joined first.
    thread.wait();
    QCoreApplication::processEvents(); // the queued signals of its last moments
    return result;
}

// Uses the service's fault hook with status 200, so the parser takes body for an ordinary change
// log. It is set for one request to path. Callers take a negative return as not set, hence their
// checks for >= 0.
int DownloadParserTest::serveChangeLog(const QString &path, const QString &body)
{
    return m_service->setFault(QJsonObject{{"kind", "status"}, {"status", 200}, {"path", path}, {"times", 1},
                                           {"body", body}});
}

void DownloadParserTest::filesOnlyCompleteAtOnce()
{
    auto *parser = new PDownloadParser;
    parser->addFiles({picked(QStringLiteral("/anna/PC/Docs/a.txt"), 3), picked(QStringLiteral("/anna/PC/Docs/b.txt"), 4)});
    const Result result = run(parser);
    QVERIFY(result.completed);
    QCOMPARE(result.files, qint64(2));
    QCOMPARE(result.bytes, qint64(7));
    QCOMPARE(result.queueId.size(), 40);
    const QList<PDLq> queued = m_queue.taken();
    QCOMPARE(queued.size(), 2);
    for (const PDLq &record : queued)
        QCOMPARE(record.queueId(), result.queueId);
    QVERIFY(m_service->requests().isEmpty());
}

// Runs a whole restore for each selection with a new parser, so an id that took in the time or a
// running counter would differ between the two equal selections.
void DownloadParserTest::queueIdDependsOnTheSelectionOnly()
{
    const auto idOf = [this](const QStringList &folders) {
        auto *parser = new PDownloadParser;
        parser->addFiles({picked(QStringLiteral("/anna/PC/Docs/a.txt"), 3)});
        for (const QString &folder : folders)
            parser->addRequest(folder);
        return run(parser).queueId;
    };
    const QString photos = QStringLiteral("/anna/PC/Photos");
    const QString year = QStringLiteral("/anna/PC/Photos/2012");
    const QString first = idOf({photos, year});
    QCOMPARE(idOf({photos, year}), first);
    // The order of the folders is part of the selection: the same two folders the other way round
    // make another queue.
    QVERIFY(idOf({year, photos}) != first);
}

void DownloadParserTest::folderChangeLogs_data()
{
    QTest::addColumn<bool>("includeDeleted");
    QTest::newRow("deleted files skipped") << false;
    QTest::newRow("deleted files included") << true;
}

void DownloadParserTest::folderChangeLogs()
{
    QFETCH(bool, includeDeleted);
    auto *parser = new PDownloadParser;
    if (includeDeleted)
        parser->setIncludeDeleted();
    // Asking twice must fetch the folder once: a second pass would double the 46 records to 92.
    parser->addRequest(QStringLiteral("/anna/PC/Photos"));
    parser->addRequest(QStringLiteral("/anna/PC/Photos")); // "Duplicate request"
    const Result result = run(parser);
    QVERIFY(result.completed);
    const int expected = 46 + (includeDeleted ? 1 : 0);
    QCOMPARE(result.files, qint64(expected));
    // One progress signal comes for each accepted file, so a skipped gone.jpg must not raise the
    // count.
    QCOMPARE(result.progress, expected);
    QCOMPARE(result.bytes, qint64(10 + 45 * 100 + (includeDeleted ? 5 : 0)));
    QVERIFY(m_log->contains(QStringLiteral("Duplicate request /anna/PC/Photos")));
    QCOMPARE(m_log->contains(QStringLiteral("Ignoring deleted file /anna/PC/Photos/gone.jpg")), !includeDeleted);
    QVERIFY(m_log->contains(QStringLiteral("Found base path /anna/PC/Photos")));
    QVERIFY(m_log->contains(QStringLiteral("Completed all requests %1 files ").arg(expected)));
    const QList<PDLq> queued = m_queue.taken();
    QCOMPARE(queued.size(), expected);
    QHash<QString, PDLq> byName;
    for (const PDLq &record : queued) {
        QCOMPARE(record.queueId(), result.queueId);
        QCOMPARE(record.type(), int(PDownload::UserDownload));
        byName.insert(record.name(), record);
    }
    // The relative path keeps the selected folder's own name and drops what is above it:
    // /anna/PC/Photos/a.jpg becomes /Photos/a.jpg.
    const PDLq top = byName.value(QStringLiteral("a.jpg"));
    QCOMPARE(top.relativePath(), QStringLiteral("/Photos/a.jpg"));
    QCOMPARE(top.remotePath(), QStringLiteral("/anna/PC/Photos/a.jpg"));
    QCOMPARE(top.remoteSize(), qint64(10));
    QCOMPARE(top.revision(), 1);
    QCOMPARE(top.checksum(), QString(32, QLatin1Char('e')));
    QCOMPARE(top.remoteState(), QStringLiteral("COMPLETED"));
    QCOMPARE(top.created(), kT0);
    QCOMPARE(top.modified(), kT0 + 1);
    const PDLq below = byName.value(QStringLiteral("b07.jpg"));
    QCOMPARE(below.relativePath(), QStringLiteral("/Photos/2012/b07.jpg"));
    QCOMPARE(below.remotePath(), QStringLiteral("/anna/PC/Photos/2012/b07.jpg"));
    QCOMPARE(byName.contains(QStringLiteral("gone.jpg")), includeDeleted);
    if (includeDeleted)
        QVERIFY(byName.value(QStringLiteral("gone.jpg")).deleted());
}

void DownloadParserTest::recordsGoToTheQueueInBatchesWhileTheLogStreams()
{
    // About 19 KB at 20 KB/s: the change log takes a second to arrive.
    QVERIFY(m_service->slowTo(QStringLiteral("/pfs/anna/PC/Photos"), 20000, 1) >= 0);
    // The 46 records make batches of 20, 20 and a rest of 6. At about 400 bytes each (19 KB over
    // 46), a batch of 20 takes some 8 KB, or 0.4 s at this speed, so the limits below leave a
    // margin for a busy machine.
    auto *parser = new PDownloadParser;
    parser->addRequest(QStringLiteral("/anna/PC/Photos"));
    const Result result = run(parser);
    QVERIFY(result.completed);
    QMutexLocker lock(&m_queue.mutex);
    const QList<qint64> at = m_queue.postedAtMs;
    QCOMPARE(at.size(), 46);
    // Twenty at a time, the first twenty long before the log has ended.
    QVERIFY2(at.at(19) - at.at(0) < 50, qPrintable(QString::number(at.at(19) - at.at(0))));
    // Index 19 ends the first batch and index 20 begins the second. A parser that posted
    // everything at the end would show almost no gap here.
    QVERIFY2(at.at(20) - at.at(19) > 100, qPrintable(QString::number(at.at(20) - at.at(19))));
    QVERIFY2(at.last() - at.at(19) > 200, qPrintable(QString::number(at.last() - at.at(19))));
}

void DownloadParserTest::closingTheWizardCancels()
{
    QVERIFY(m_service->stall(QStringLiteral("/pfs/anna/PC/Photos"), 10.0, 1) >= 0);
    auto *parser = new PDownloadParser;
    parser->addRequest(QStringLiteral("/anna/PC/Photos"));
    const Result result = run(parser, [this](PDownloadParser *p) {
        // The stop is sent only once the log shows that the request has begun; sent earlier, it
        // would test a cancel before any request.
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Starting request")), 10000);
        QMetaObject::invokeMethod(p, "stoprightnow", Qt::QueuedConnection);
    });
    QVERIFY(result.cancelled);
    QVERIFY(!result.completed);
    QMutexLocker lock(&m_queue.mutex);
    QCOMPARE(m_queue.dropped, QStringList{result.queueId}); // what was queued for it goes too
}

// A stop that reaches the parser after its last change log ended, while it waits to be
// deleted, drops what it posted: nothing else would.
void DownloadParserTest::stopAfterTheLastChangeLogStillDrops()
{
    auto *parser = new PDownloadParser;
    parser->addRequest(QStringLiteral("/anna/PC/Photos"));
    // Posted from the result itself, so it arrives before the parser's deletion.
    connect(parser, &PDownloadParser::completedParsing, parser,
            [parser] { QMetaObject::invokeMethod(parser, "stoprightnow", Qt::QueuedConnection); }, Qt::DirectConnection);
    const Result result = run(parser);
    QVERIFY(result.completed);
    QMutexLocker lock(&m_queue.mutex);
    QCOMPARE(m_queue.records.size(), 46);
    QCOMPARE(m_queue.dropped, QStringList{result.queueId});
}

// Serves five entries of which one belongs below the base. The others each try another way out: a
// name that is '..', a climbing folder path, a folder beside the base, and a name with slashes and
// climbs inside. Skipping them must not fail the restore.
void DownloadParserTest::namesThatWouldLeaveTheRestoreFolder()
{
    const QString revision = QStringLiteral("<currentRevision><number>1</number><state>COMPLETED</state><size>1</size>"
                                            "<created>2014-06-17-T08:55:52Z</created><modified>2014-06-17-T08:55:52Z"
                                            "</modified><md5>%1</md5><updated>2014-06-17-T08:55:52Z</updated>"
                                            "</currentRevision>")
                                 .arg(QString(32, QLatin1Char('f')));
    const auto file = [&](const QString &name, const QString &abspath) {
        return QStringLiteral("<file name=\"%1\"><abspath>%2</abspath>%3</file>\n").arg(name, abspath, revision);
    };
    // The base path writes the user in capitals while the request below says /anna, so the parser
    // has to cope with two spellings of the same user.
    const QString body = QStringLiteral("<?xml version=\"1.0\"?>\n<changelog>\n  <basepath>/ANNA/PC/Photos</basepath>\n")
        + file(QStringLiteral("ok.jpg"), QStringLiteral("/ANNA/PC/Photos")) + file(QStringLiteral(".."), QStringLiteral("/ANNA/PC/Photos"))
        + file(QStringLiteral("x.jpg"), QStringLiteral("/ANNA/PC/Photos/../../.."))
        + file(QStringLiteral("y.jpg"), QStringLiteral("/ANNA/PC/Other"))
        + file(QStringLiteral("a/../../z.jpg"), QStringLiteral("/ANNA/PC/Photos/sub")) + QStringLiteral("</changelog>\n");
    QVERIFY(serveChangeLog(QStringLiteral("/pfs/anna/PC/Photos"), body) >= 0);
    auto *parser = new PDownloadParser;
    parser->addRequest(QStringLiteral("/anna/PC/Photos"));
    const Result result = run(parser);
    QVERIFY(result.completed);
    const QList<PDLq> queued = m_queue.taken();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().relativePath(), QStringLiteral("/Photos/ok.jpg"));
    // The user's own section comes back in the account's letter case.
    QCOMPARE(queued.first().remotePath(), QStringLiteral("/anna/PC/Photos/ok.jpg"));
    QVERIFY(m_log->contains(QStringLiteral("Skipping unsafe name '..' in /ANNA/PC/Photos")));
    QVERIFY(m_log->contains(QStringLiteral("Skipping unsafe name 'x.jpg' in /ANNA/PC/Photos/../../..")));
    QVERIFY(m_log->contains(QStringLiteral("Skipping /ANNA/PC/Other/y.jpg: not below /ANNA/PC/Photos")));
    QVERIFY(m_log->contains(QStringLiteral("Skipping unsafe name 'a/../../z.jpg'")));
}

void DownloadParserTest::failedRequestStillCompletes()
{
    // The 500 hits the one folder request. The picked file is still delivered, and run() checks
    // that the restore is not reported as failed, in contrast to a refused change log in
    // streamedChangeLogsStayLinearAndBounded().
    QVERIFY(m_service->failWithStatus(QStringLiteral("/pfs/anna/PC/Photos"), 500, 1) >= 0);
    auto *parser = new PDownloadParser;
    parser->addFiles({picked(QStringLiteral("/anna/PC/Docs/a.txt"), 3)});
    parser->addRequest(QStringLiteral("/anna/PC/Photos"));
    const Result result = run(parser);
    QVERIFY(result.completed);
    QCOMPARE(result.files, qint64(1));
    QVERIFY(m_log->contains(QStringLiteral("Error on requestFinished(); ")));
}

// Leaves the closing changelog tag off, so that a caller can append more entries or a broken tail.
// With 0 files it is just the header, whose length the data rows use to cut the header from a
// longer log.
QString DownloadParserTest::changeLogOf(int files) const
{
    const QString revision = QStringLiteral("<currentRevision><number>1</number><state>COMPLETED</state><size>1</size>"
                                            "<created>2014-06-17-T08:55:52Z</created><modified>2014-06-17-T08:55:52Z"
                                            "</modified><md5>%1</md5><updated>2014-06-17-T08:55:52Z</updated>"
                                            "</currentRevision>")
                                 .arg(QString(32, QLatin1Char('f')));
    QString body = QStringLiteral("<?xml version=\"1.0\"?>\n<changelog>\n  <basepath>/ANNA/PC/Photos</basepath>\n");
    for (int i = 0; i < files; ++i)
        body += QStringLiteral("<file name=\"f%1.jpg\"><abspath>/ANNA/PC/Photos</abspath>%2</file>\n").arg(i).arg(revision);
    return body;
}

// The change log arrives in the reply's 1 KB pieces. A large one is read whole; one with
// a token beyond the bound (a 4 MiB unterminated processing instruction took 21 s) fails
// the restore at once, keeping what came before it.
void DownloadParserTest::streamedChangeLogsStayLinearAndBounded_data()
{
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("fails");
    // The test puts changeLogOf(3) in front, so the header is cut off here and the total is 3 +
    // 20000 = 20003. The names f0.jpg to f2.jpg then occur twice and are counted twice.
    QTest::newRow("20,000 files") << changeLogOf(20000).mid(changeLogOf(0).size()) + QStringLiteral("</changelog>\n")
                                  << false;
    QTest::newRow("4 MiB processing instruction") << QStringLiteral("<?pi ") + QString(4 << 20, QLatin1Char('a')) << true;
    QTest::newRow("2 MiB text") << QStringLiteral("<file name=\"x\"><abspath>") + QString(2 << 20, QLatin1Char('a'))
            + QStringLiteral("</abspath></file></changelog>")
                                << true;
}

void DownloadParserTest::streamedChangeLogsStayLinearAndBounded()
{
    QFETCH(QString, tail);
    QFETCH(bool, fails);
    QVERIFY(serveChangeLog(QStringLiteral("/pfs/anna/PC/Photos"), changeLogOf(3) + tail) >= 0);
    auto *parser = new PDownloadParser;
    parser->addRequest(QStringLiteral("/anna/PC/Photos"));
    m_failureExpected = fails;
    QElapsedTimer clock;
    clock.start();
    const Result result = run(parser);
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(result.completed);
    QCOMPARE(result.failed, fails);
    // On a refusal the three leading entries are still reported, and completedParsing arrives with
    // failed set instead of not at all.
    QCOMPARE(result.files, qint64(fails ? 3 : 20003));
    QCOMPARE(m_log->contains(QStringLiteral("Change log of /anna/PC/Photos refused: ")), fails);
}

QTEST_GUILESS_MAIN(DownloadParserTest)
#include "downloadparser.moc"
