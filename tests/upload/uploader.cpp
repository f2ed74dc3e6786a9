// The uploader and its upload instances against the local service over TLS: backups end to
// end, content already held, equal files, resume, the outcomes of scripted answers, parking
// for credentials and for a locked account, stops, empty files, the locked-file path and the
// limit of upload threads. Intervals are shortened; the service is the real peer, md5sum the
// independent reference for content.
#include "puploader.h"
#include "puploadqueuecounter.h"
#include "puploaddelayer.h"
#include "netsocket/lowdelay.h"
#include "uploadcontext.h"
#include "uploadinstance.h"

#include "../client/appstatefixture.h"
#include "uploadaccount.h"
#include "checksumgenerator.h"
#include "localservice.h"
#include "notificationcenter.h"
#include "pnfl.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "testtmp.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

using UploadAccount::kPassword;
using UploadAccount::kUser;
const qint64 kFolderId = 7;
const int kWaitMs = 60000;

const char kIllegalMd5[] = "no.pelto.backup.api.exception.PeltoWsException: Illegal state final server generated md5 "
                           "and header md5 don't match up.";

QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

// The content digest by the coreutils tool, not by our code.
QString md5sumOf(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("md5sum"), {path});
    if (!tool.waitForFinished(30000))
        return {};
    return QString::fromLatin1(tool.readAllStandardOutput().left(32));
}

}

class UploaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void backsUpAFileAndFindsTheSameContentElsewhere();
    void equalFilesWaitForTheFirst_data();
    void equalFilesWaitForTheFirst();
    void missingFilesUnknownFoldersAndSyncRows();
    void resumesFromTheBytesTheServiceHolds();
    void restartsAtByteZeroWithoutAUsablePartial();
    void partialHoldingTheWholeFileIsSentAgainWhole_data();
    void partialHoldingTheWholeFileIsSentAgainWhole();
    void outcomesOfScriptedAnswers_data();
    void outcomesOfScriptedAnswers();
    void fileChangedDuringTheUploadIsRetried_data();
    void fileChangedDuringTheUploadIsRetried();
    void parksForCredentialsAndRestartsOnce();
    void parksWhileTheAccountIsLocked();
    void stopsReportOnceEach();
    void emptyFilesAndTheLockedTestFile();
    void transfersStayWithinTheUploadThreads();

private:
    PNFLq makeRow(const QString &name, const QByteArray &content, const QString &cmd = QStringLiteral("ADD"));
    // Waits for the report of `hash`; the outcome, or -1 when none came.
    int outcomeOf(QSignalSpy &reports, const QString &hash, PNFileRevision *revision = nullptr,
                  int timeoutMs = kWaitMs);
    QList<LocalService::Request> requestsFor(const QString &name);
    QList<LocalService::Request> uploadsOf(const QString &name);
    QList<LocalService::Request> postsOf(const QString &name);
    int fault(const QJsonObject &desc) { return m_service->setFault(desc); }
    QString servicePath(const QString &name) const { return QStringLiteral("/pfs/anna/My PC/My Data/") + name; }

    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<PUploader> m_uploader;
    bool m_stopped = false;
    QString m_folder;
};

void UploaderTest::initTestCase()
{
    testApplicationState();
    m_service = std::make_unique<LocalService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    QVERIFY(UploadAccount::useAccount(*m_service, 2000));
}

void UploaderTest::init()
{
    m_folder = testTempRoot() + QStringLiteral("/My Data ") + QString::fromLatin1(QTest::currentTestFunction());
    QDir(m_folder).removeRecursively();
    QVERIFY(QDir().mkpath(m_folder));
    QVERIFY(m_service->clearFaults());
    QVERIFY(m_service->clearRequests());
    PNSettings::instance()->setMaxUploads(2);
    m_uploader = std::make_unique<PUploader>();
    m_uploader->init();
    m_uploader->MountpointAdded(kFolderId, QStringLiteral("My Data"), m_folder);
}

void UploaderTest::cleanup()
{
    // Whatever a test left running is stopped, so that no reply outlives its uploader.
    if (!m_stopped) {
        auto latch = Pelto::makeStopLatch();
        m_uploader->stop(latch);
        QTRY_VERIFY_WITH_TIMEOUT(latch->isReleased(), kWaitMs);
    }
    m_stopped = false;
    m_uploader.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

PNFLq UploaderTest::makeRow(const QString &name, const QByteArray &content, const QString &cmd)
{
    const QString path = m_folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qWarning() << "cannot write" << path;
    file.close();
    PNFL row{QFileInfo(path)};
    row.setMountpointId(kFolderId);
    return PNFLq(cmd, row);
}

int UploaderTest::outcomeOf(QSignalSpy &reports, const QString &hash, PNFileRevision *revision, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        for (const QList<QVariant> &report : qAsConst(reports)) {
            if (report.at(0).toString() == hash) {
                if (revision)
                    *revision = report.at(2).value<PNFileRevision>();
                return report.at(1).value<Pn::UploadError>();
            }
        }
        if (clock.elapsed() > timeoutMs)
            return -1;
        reports.wait(200);
    }
}

QList<LocalService::Request> UploaderTest::requestsFor(const QString &name)
{
    return m_service->requestsTo(servicePath(name));
}

QList<LocalService::Request> UploaderTest::uploadsOf(const QString &name)
{
    QList<LocalService::Request> out;
    for (const LocalService::Request &r : requestsFor(name)) {
        if (r.queryItem(QStringLiteral("cphash")).isEmpty())
            out << r;
    }
    return out;
}

QList<LocalService::Request> UploaderTest::postsOf(const QString &name)
{
    QList<LocalService::Request> out;
    for (const LocalService::Request &r : requestsFor(name)) {
        if (!r.queryItem(QStringLiteral("cphash")).isEmpty())
            out << r;
    }
    return out;
}

// Faults caught: a checksum that is not the content's, a file posted again and again, a body
// sent for content the service holds, a revision not passed on, the checksum thread not of
// idle priority, and the manager's connection left with Nagle's algorithm (every body would
// wait for the service's delayed acknowledgement of the request's header).
void UploaderTest::backsUpAFileAndFindsTheSameContentElsewhere()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    const QByteArray content = randomBytes(300000);
    const PNFLq a = makeRow(QStringLiteral("a file.bin"), content);
    m_uploader->UploadQueueHasFilesTest(a);
    PNFileRevision revision;
    QCOMPARE(outcomeOf(reports, a.hash(), &revision), int(Pn::NoError));
    QVERIFY(revision.number() > 0);
    QCOMPARE(revision.md5(), md5sumOf(a.absolutePath()));
    QCOMPARE(PUpload::uploadContext()->checksumThread->priority(), QThread::IdlePriority);
    QStringList wire;
    for (const LocalService::Request &r : requestsFor(QStringLiteral("a file.bin")))
        wire << QStringLiteral("%1 %2").arg(r.queryItem(QStringLiteral("cphash")).isEmpty() ? "upload" : "post")
                    .arg(r.status);
    QCOMPARE(wire, (QStringList{"post 404", "upload 200"}));
    QCOMPARE(uploadsOf(QStringLiteral("a file.bin")).at(0).header("PMd5"), md5sumOf(a.absolutePath()).toLatin1());
    const Platform::LowDelayCount connections = Platform::setLowDelayOnConnectionsTo(quint16(m_service->apiPort()));
    QVERIFY(connections.connections >= 1);
    QCOMPARE(connections.changed, 0);

    const PNFLq b = makeRow(QStringLiteral("b.bin"), content);
    m_uploader->UploadQueueHasFilesTest(b);
    QCOMPARE(outcomeOf(reports, b.hash(), &revision), int(Pn::NoError));
    QCOMPARE(revision.md5(), md5sumOf(b.absolutePath()));
    QCOMPARE(postsOf(QStringLiteral("b.bin")).size(), 1);
    QCOMPARE(postsOf(QStringLiteral("b.bin")).at(0).status, 200);
    QVERIFY(uploadsOf(QStringLiteral("b.bin")).isEmpty());
}

void UploaderTest::equalFilesWaitForTheFirst_data()
{
    QTest::addColumn<int>("first"); // 0 succeeds, 1 fails, 2 is stopped while it uploads
    QTest::addColumn<int>("firstOutcome");
    QTest::addColumn<int>("secondOutcome");
    QTest::newRow("first succeeds") << 0 << int(Pn::NoError) << int(Pn::NoError);
    QTest::newRow("first fails") << 1 << int(Pn::OtherError) << int(Pn::OtherError);
    QTest::newRow("first stopped") << 2 << int(Pn::ExcludedError) << int(Pn::OtherError);
}

// Faults caught: equal content posted twice at once, a waiting file never resolved (or, when
// the first fails or is stopped, reported as a success, or left waiting on a released one).
void UploaderTest::equalFilesWaitForTheFirst()
{
    QFETCH(int, first);
    QFETCH(int, firstOutcome);
    QFETCH(int, secondOutcome);
    const bool firstFails = first != 0;
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    QSignalSpy actions(m_uploader.get(), &PUploader::updatedUpload);
    const QByteArray content = randomBytes(100000);
    const PNFLq a = makeRow(QStringLiteral("first.bin"), content);
    const PNFLq b = makeRow(QStringLiteral("second.bin"), content);
    // The first's upload is held back long enough for the second's checksum to end, also in a
    // slow (sanitised) build on busy cores; the hold is no stall.
    const PUpload::UploadTimings before = PUpload::uploadContext()->timings;
    PUpload::UploadTimings longer = before;
    longer.stallLimitMs = 10000;
    PUpload::setUploadTimings(longer);
    const auto restore = qScopeGuard([before] { PUpload::setUploadTimings(before); });
    if (first != 2)
        fault({{"kind", "stall"}, {"path", "*/first.bin"}, {"seconds", 4}, {"query", QJsonObject{{"cphash", QJsonValue()}}}});
    if (first == 1) {
        fault({{"kind", "status"}, {"path", "*/first.bin"}, {"status", 500}, {"body", "plain failure"},
               {"query", QJsonObject{{"cphash", QJsonValue()}}}});
    } else if (first == 2) {
        fault({{"kind", "slow-request"}, {"path", "*/first.bin"}, {"rate", 20000}});
    }
    m_uploader->UploadQueueHasFilesTest(a);
    m_uploader->UploadQueueHasFilesTest(b);
    auto secondWaited = [&] {
        for (const QList<QVariant> &e : qAsConst(actions)) {
            if (e.at(0).value<PNFLq>().hash() == b.hash() && e.at(1).toInt() == PUpload::WaitingForOther)
                return true;
        }
        return false;
    };
    if (first == 2) {
        QTRY_VERIFY_WITH_TIMEOUT(secondWaited() && m_uploader->counter()->uploads() == 1, kWaitMs);
        m_uploader->UploadQueueRequestedStop({a.hash()});
    }
    QCOMPARE(outcomeOf(reports, a.hash()), firstOutcome);
    QCOMPARE(outcomeOf(reports, b.hash()), secondOutcome);
    QVERIFY(secondWaited());
    QVERIFY(uploadsOf(QStringLiteral("second.bin")).isEmpty());
    QCOMPARE(postsOf(QStringLiteral("second.bin")).size(), firstFails ? 0 : 1);
}

// Faults caught: a missing file shown in the table or not reported, a row of an unknown folder
// reported (the queue manager does not expect it), a sync row reported twice or not at all.
void UploaderTest::missingFilesUnknownFoldersAndSyncRows()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    QSignalSpy syncReports(m_uploader.get(), &PUploader::completedSyncUpload);
    QSignalSpy added(m_uploader.get(), &PUploader::addedDownload);
    PNFLq missing = makeRow(QStringLiteral("gone.txt"), "x");
    QFile::remove(missing.absolutePath());
    m_uploader->UploadQueueHasFilesTest(missing);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.at(0).at(1).value<Pn::UploadError>(), Pn::MissingFileError);
    QCOMPARE(added.count(), 0);

    PNFL foreign{QFileInfo(makeRow(QStringLiteral("foreign.txt"), "y").absolutePath())};
    foreign.setMountpointId(999);
    m_uploader->UploadQueueHasFilesTest(PNFLq(QStringLiteral("ADD"), foreign));
    QTest::qWait(300);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(m_uploader->liveCount(), 0);

    // The sync area: every account has the service's sync device with its sync folder.
    const QString syncRoot = m_folder + QStringLiteral("/sync");
    QVERIFY(QDir().mkpath(syncRoot));
    QFile file(syncRoot + QStringLiteral("/s.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(randomBytes(4000)) == 4000);
    file.close();
    m_uploader->startSyncUpload(PNFLq(QFileInfo(file.fileName()), syncRoot));
    QTRY_COMPARE_WITH_TIMEOUT(syncReports.count(), 1, kWaitMs);
    QTest::qWait(300);
    QCOMPARE(syncReports.count(), 1);
    QCOMPARE(syncReports.at(0).at(0).value<PNFLq>().uploadError(), Pn::NoError);
}

// Faults caught: a cut upload retried for ever or reported as a success, a resumed upload
// that does not name the bytes held or sends the wrong part of the file.
void UploaderTest::resumesFromTheBytesTheServiceHolds()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    const QByteArray content = randomBytes(400000);
    const PNFLq row = makeRow(QStringLiteral("big.bin"), content);
    const int cut = fault({{"kind", "cut-request"}, {"path", "*/big.bin"}, {"after_bytes", 150000}});
    m_uploader->UploadQueueHasFilesTest(row);
    QCOMPARE(outcomeOf(reports, row.hash()), int(Pn::OtherError));
    const QList<LocalService::Request> cutOnes = uploadsOf(QStringLiteral("big.bin"));
    QVERIFY(!cutOnes.isEmpty());
    for (const LocalService::Request &r : cutOnes)
        QVERIFY(!r.hasHeader("Content-range"));
    QVERIFY(m_service->removeFault(cut));

    QJsonDocument partials;
    QCOMPARE(m_service->admin("GET", QStringLiteral("/admin/upload/partials"), {}, &partials), 200);
    // Other files of this run may have left partials of their own: this file's is the one.
    qint64 held = -1;
    for (const QJsonValue &partial : partials.array()) {
        if (partial.toObject().value("rel").toString() == QLatin1String("big.bin"))
            held = partial.toObject().value("held").toVariant().toLongLong();
    }
    QVERIFY(held > 0 && held < content.size());

    reports.clear();
    QVERIFY(m_service->clearRequests());
    m_uploader->UploadQueueHasFilesTest(row);
    QCOMPARE(outcomeOf(reports, row.hash()), int(Pn::NoError));
    const QList<LocalService::Request> resumed = uploadsOf(QStringLiteral("big.bin"));
    QCOMPARE(resumed.size(), 1);
    QVERIFY2(resumed.at(0).header("Content-range").startsWith("bytes " + QByteArray::number(held) + "-399999/"),
             resumed.at(0).header("Content-range").constData());
    // The service now holds the file's content: the same digest elsewhere needs no body.
    const PNFLq copy = makeRow(QStringLiteral("copy.bin"), content);
    m_uploader->UploadQueueHasFilesTest(copy);
    PNFileRevision revision;
    QCOMPARE(outcomeOf(reports, copy.hash(), &revision), int(Pn::NoError));
    QCOMPARE(revision.md5(), md5sumOf(row.absolutePath()));
    QVERIFY(uploadsOf(QStringLiteral("copy.bin")).isEmpty());
}

// Fault caught: an upload retried after a failure that resumes at the offset an earlier post
// named, although the service now answers CORRUPT.
void UploaderTest::restartsAtByteZeroWithoutAUsablePartial()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    const QByteArray content = randomBytes(200000);
    const PNFLq row = makeRow(QStringLiteral("again.bin"), content);
    const QString md5 = md5sumOf(row.absolutePath());
    // A partial of 5000 bytes, then one upload answered "have not got any data" (retried).
    fault({{"kind", "status"},
           {"path", "*/again.bin"},
           {"status", 200},
           {"times", 1},
           {"query", QJsonObject{{"cphash", md5}}},
           {"body", QStringLiteral("<file name=\"again.bin\"><currentRevision><number>0</number><state>INCOMPLETE"
                                   "</state><size>5000</size><md5>%1</md5></currentRevision></file>")
                        .arg(md5)}});
    fault({{"kind", "status"},
           {"path", "*/again.bin"},
           {"status", 500},
           {"times", 1},
           {"query", QJsonObject{{"cphash", QJsonValue()}}},
           {"body", "no.pelto.backup.api.exeception: Illegal state have not got any data"}});
    QVERIFY(m_service->adminJson("POST", QStringLiteral("/admin/upload/mark"), {{"md5", md5}, {"state", "CORRUPT"}})
            < 300);
    m_uploader->UploadQueueHasFilesTest(row);
    QCOMPARE(outcomeOf(reports, row.hash()), int(Pn::NoError));
    QVERIFY(m_service->admin("DELETE", QStringLiteral("/admin/upload/mark")) < 300);
    const QList<LocalService::Request> uploads = uploadsOf(QStringLiteral("again.bin"));
    QCOMPARE(uploads.size(), 2);
    QVERIFY2(uploads.at(0).header("Content-range").startsWith("bytes 5000-199999/"),
             uploads.at(0).header("Content-range").constData());
    QVERIFY2(!uploads.at(1).hasHeader("Content-range"), uploads.at(1).header("Content-range").constData());
}

void UploaderTest::partialHoldingTheWholeFileIsSentAgainWhole_data()
{
    QTest::addColumn<qint64>("held");
    QTest::newRow("nothing held") << qint64(0);
    QTest::newRow("all bytes held") << qint64(50000);
    QTest::newRow("more bytes held than the file has") << qint64(50001);
}

// Fault caught: an INCOMPLETE answer holding all of the file taken as a resume point, which
// sends an empty range ("bytes 50000-49999/...") that the service never completes, so the
// file is never backed up.
void UploaderTest::partialHoldingTheWholeFileIsSentAgainWhole()
{
    QFETCH(qint64, held);
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    const QByteArray content = randomBytes(50000);
    const PNFLq row = makeRow(QStringLiteral("held.bin"), content);
    const QString md5 = md5sumOf(row.absolutePath());
    fault({{"kind", "status"},
           {"path", "*/held.bin"},
           {"status", 200},
           {"times", 1},
           {"query", QJsonObject{{"cphash", md5}}},
           {"body", QStringLiteral("<file name=\"held.bin\"><currentRevision><number>0</number><state>INCOMPLETE"
                                   "</state><size>%1</size><md5>%2</md5></currentRevision></file>")
                        .arg(held)
                        .arg(md5)}});
    m_uploader->UploadQueueHasFilesTest(row);
    PNFileRevision revision;
    QCOMPARE(outcomeOf(reports, row.hash(), &revision), int(Pn::NoError));
    QCOMPARE(revision.md5(), md5);
    const QList<LocalService::Request> uploads = uploadsOf(QStringLiteral("held.bin"));
    QCOMPARE(uploads.size(), 1);
    QVERIFY2(!uploads.at(0).hasHeader("Content-range"), uploads.at(0).header("Content-range").constData());
}

void UploaderTest::outcomesOfScriptedAnswers_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("onPost");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("uploads");
    const QString marker = QStringLiteral("no.pelto.backup.api.exeception: Upload failed have not got any data");
    // Faults caught: each answer mapped to the wrong outcome, retried when it must not be, or
    // not retried when it must.
    QTest::newRow("507 on the post: storage full") << QJsonObject{{"status", 507}} << true << int(Pn::CapacityError) << 0;
    QTest::newRow("service got no data: retried")
        << QJsonObject{{"status", 500}, {"body", marker}, {"times", 1}} << false << int(Pn::NoError) << 2;
    QTest::newRow("error without the marker: other error")
        << QJsonObject{{"status", 500}, {"body", "have not got any data"}} << false << int(Pn::OtherError) << 1;
    QTest::newRow("client id refused")
        << QJsonObject{{"status", 500}, {"reason", "Invalid CSID"}} << false << int(Pn::OtherError) << 1;
    QTest::newRow("service checksum differs from the header: retried")
        << QJsonObject{{"status", 500},
                       {"times", 1},
                       {"body", QStringLiteral("<error><message>%1</message></error>").arg(QLatin1String(kIllegalMd5))}}
        << false << int(Pn::NoError) << 2;
    QTest::newRow("completed with another digest: retried")
        << QJsonObject{{"status", 200},
                       {"times", 1},
                       {"body", "<file name=\"f\"><currentRevision><number>3</number><state>COMPLETED</state><size>10"
                                "</size><md5>00000000000000000000000000000000</md5></currentRevision></file>"}}
        << false << int(Pn::NoError) << 2;
}

void UploaderTest::outcomesOfScriptedAnswers()
{
    QFETCH(QJsonObject, answer);
    QFETCH(bool, onPost);
    QFETCH(int, outcome);
    QFETCH(int, uploads);
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    const PNFLq row = makeRow(QStringLiteral("scripted.bin"), randomBytes(50000));
    QJsonObject desc = answer;
    desc.insert("kind", "status");
    desc.insert("path", "*/scripted.bin");
    if (onPost)
        desc.insert("query", QJsonObject{{"cphash", md5sumOf(row.absolutePath())}});
    else
        desc.insert("query", QJsonObject{{"cphash", QJsonValue()}});
    QVERIFY(fault(desc) > 0);
    m_uploader->UploadQueueHasFilesTest(row);
    QCOMPARE(outcomeOf(reports, row.hash()), outcome);
    QCOMPARE(uploadsOf(QStringLiteral("scripted.bin")).size(), uploads);
}

void UploaderTest::fileChangedDuringTheUploadIsRetried_data()
{
    QTest::addColumn<bool>("grow");
    QTest::newRow("file grown") << true;
    QTest::newRow("file touched") << false;
}

// Faults caught: a file that changed while it was sent taken as backed up when the service
// does not confirm the content, or never tried again. The stall of the last part: a body the
// service stops reading ends as timed out, unretried.
void UploaderTest::fileChangedDuringTheUploadIsRetried()
{
    QFETCH(bool, grow);
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    QSignalSpy errors(m_uploader.get(), &PUploader::updatedUpload);
    const PNFLq row = makeRow(QStringLiteral("changing.bin"), randomBytes(60000));
    // The service answers the first upload without confirming the content.
    fault({{"kind", "status"},
           {"path", "*/changing.bin"},
           {"status", 200},
           {"times", 1},
           {"query", QJsonObject{{"cphash", QJsonValue()}}},
           {"body", "<file name=\"changing.bin\"><currentRevision><number>0</number><state>QUEUED</state>"
                    "<size>0</size><md5></md5></currentRevision></file>"}});
    bool changed = false;
    connect(m_uploader.get(), &PUploader::updatedUpload, this, [&](PNFLq r, PUpload::UploadFileAction action) {
        if (changed || r.hash() != row.hash() || action != PUpload::Uploading)
            return;
        changed = true;
        QFile file(row.absolutePath());
        if (grow) {
            file.open(QIODevice::Append);
            file.write("more");
            file.close();
        } else {
            file.open(QIODevice::ReadWrite);
            file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200), QFileDevice::FileModificationTime);
            file.close();
        }
    });
    m_uploader->UploadQueueHasFilesTest(row);
    QCOMPARE(outcomeOf(reports, row.hash()), int(Pn::NoError));
    QVERIFY(changed);
    bool retried = false;
    for (const QList<QVariant> &e : qAsConst(errors))
        retried |= e.at(1).toInt() == PUpload::UploadRetryDelayed;
    QVERIFY(retried);
    QCOMPARE(uploadsOf(QStringLiteral("changing.bin")).size(), 2);

    // A body the service stops reading for longer than the stall limit.
    reports.clear();
    const PNFLq stalled = makeRow(QStringLiteral("stalled.bin"), randomBytes(50000));
    fault({{"kind", "stall-request"}, {"path", "*/stalled.bin"}, {"after_bytes", 1000}, {"seconds", 6}});
    m_uploader->UploadQueueHasFilesTest(stalled);
    QCOMPARE(outcomeOf(reports, stalled.hash()), int(Pn::OtherError));
    // The service records the request once it gave up reading it.
    QTRY_COMPARE_WITH_TIMEOUT(uploadsOf(QStringLiteral("stalled.bin")).size(), 1, kWaitMs);
}

// Faults caught: a refused login retried in a loop, more uploads started meanwhile, the
// credentials asked for more than once, parked uploads lost or restarted at once, and the
// problem forgotten when the network comes up (the new credentials then restart nothing).
void UploaderTest::parksForCredentialsAndRestartsOnce()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    QSignalSpy actions(m_uploader.get(), &PUploader::updatedUpload);
    QSignalSpy asked(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsRequested);
    const int refused = m_service->refuseCredentials(kUser);
    const PNFLq a = makeRow(QStringLiteral("a.txt"), randomBytes(3000));
    const PNFLq b = makeRow(QStringLiteral("b.txt"), randomBytes(3000));
    m_uploader->UploadQueueHasFilesTest(a);
    QTRY_VERIFY_WITH_TIMEOUT(m_uploader->hasAuthProblem(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, kWaitMs);
    m_uploader->UploadQueueHasFilesTest(b);
    QTest::qWait(600);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(reports.count(), 0);
    QVERIFY(requestsFor(QStringLiteral("b.txt")).isEmpty());
    bool parked = false;
    for (const QList<QVariant> &e : qAsConst(actions))
        parked |= e.at(0).value<PNFLq>().hash() == a.hash() && e.at(1).toInt() == PUpload::AuthError;
    QVERIFY(parked);
    // The notification link coming up again solves nothing: the parked uploads still wait
    // for the new credentials, which restart them only while the problem is known.
    m_uploader->NetConnected();
    QVERIFY(m_uploader->hasAuthProblem());

    QVERIFY(m_service->removeFault(refused));
    actions.clear();
    QElapsedTimer clock;
    clock.start();
    Account::NotificationCenter::instance()->provideNewCredentials(kUser, kPassword);
    QCOMPARE(outcomeOf(reports, a.hash()), int(Pn::NoError));
    QCOMPARE(outcomeOf(reports, b.hash()), int(Pn::NoError));
    QVERIFY(clock.elapsed() >= 400);
    QStringList restarted;
    for (const QList<QVariant> &e : qAsConst(actions)) {
        if (e.at(0).value<PNFLq>().hash() == a.hash() && restarted.size() < 2)
            restarted << QString::number(e.at(1).toInt());
    }
    QCOMPARE(restarted, (QStringList{QString::number(PUpload::Preparing), QString::number(PUpload::Checksumming)}));
}

// Faults caught: a locked account not parked or not told to the application, a restart
// before the unlock.
void UploaderTest::parksWhileTheAccountIsLocked()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    QSignalSpy actions(m_uploader.get(), &PUploader::updatedUpload);
    QVERIFY(m_service->lockAccount(kUser, true));
    const PNFLq a = makeRow(QStringLiteral("locked.txt"), randomBytes(3000));
    m_uploader->UploadQueueHasFilesTest(a);
    QTRY_VERIFY_WITH_TIMEOUT(m_uploader->isAccountLocked(), kWaitMs);
    QVERIFY(Pelto::ApplicationState::isAccountLocked());
    QTest::qWait(500);
    QCOMPARE(reports.count(), 0);
    bool parked = false;
    for (const QList<QVariant> &e : qAsConst(actions))
        parked |= e.at(1).toInt() == PUpload::AccountLocked;
    QVERIFY(parked);
    QVERIFY(m_service->lockAccount(kUser, false));
    Pelto::ApplicationState::setAccountLocked(false);
    QCOMPARE(outcomeOf(reports, a.hash()), int(Pn::NoError));
}

// Faults caught: the stop signal twice or never, outcomes not those of the stop asked for,
// the latch released before the last report, a stopped upload started again.
void UploaderTest::stopsReportOnceEach()
{
    QSignalSpy done(m_uploader.get(), &PUploader::uploadStoppedAsRequested);
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    m_uploader->stopUploading(QString());
    QCOMPARE(done.count(), 1);

    struct Case
    {
        const char *name;
        std::function<void()> stop;
        Pn::UploadError outcome;
    };
    Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
    const QList<Case> cases{
        {"scheduled.bin", [&] { m_uploader->stopUploading(QString()); }, Pn::ScheduleChangeError},
        {"paused.bin", [&] { m_uploader->ApplicationPaused(); }, Pn::PausedError},
        {"quitting.bin", [&] { m_uploader->stop(latch); }, Pn::Quitting},
    };
    for (const Case &c : cases) {
        fault({{"kind", "slow-request"}, {"path", QStringLiteral("*/") + c.name}, {"rate", 20000}});
        const PNFLq row = makeRow(QString::fromLatin1(c.name), randomBytes(200000));
        m_uploader->UploadQueueHasFilesTest(row);
        QTRY_COMPARE_WITH_TIMEOUT(m_uploader->counter()->uploads(), 1, kWaitMs);
        c.stop();
        QCOMPARE(outcomeOf(reports, row.hash()), int(c.outcome));
        if (c.outcome == Pn::ScheduleChangeError)
            QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, kWaitMs);
        if (c.outcome == Pn::PausedError) {
            // A row accepted while paused runs after the resume.
            const PNFLq late = makeRow(QStringLiteral("late.bin"), randomBytes(2000));
            m_uploader->UploadQueueHasFilesTest(late);
            QTest::qWait(300);
            QVERIFY(requestsFor(QStringLiteral("late.bin")).isEmpty());
            m_uploader->ApplicationResumed();
            QCOMPARE(outcomeOf(reports, late.hash()), int(Pn::NoError));
        }
    }
    QVERIFY(latch->isReleased());
    QCOMPARE(done.count(), 2);
    // A second stop does nothing.
    m_stopped = true;
    auto second = Pelto::makeStopLatch();
    m_uploader->stop(second);
    QVERIFY(!second->isReleased());
}

// Faults caught: an empty modified file sent before it had time to be written (or waited on
// for ever), and the locked-file path not taken for the test file name.
void UploaderTest::emptyFilesAndTheLockedTestFile()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    QSignalSpy waits(PUpload::PUploadDelayer::instance(), &PUpload::PUploadDelayer::finished);
    const PNFLq modified = makeRow(QStringLiteral("empty mod.txt"), QByteArray(), QStringLiteral("MOD"));
    m_uploader->UploadQueueHasFilesTest(modified);
    QCOMPARE(outcomeOf(reports, modified.hash()), int(Pn::NoError));
    QCOMPARE(waits.count(), PUpload::UploadInstance::kMaxModZeroSizeWaits);
    waits.clear();
    const PNFLq added = makeRow(QStringLiteral("empty add.txt"), QByteArray(), QStringLiteral("ADD"));
    m_uploader->UploadQueueHasFilesTest(added);
    QCOMPARE(outcomeOf(reports, added.hash()), int(Pn::NoError));
    QCOMPARE(waits.count(), 1);

    QSignalSpy removed(m_uploader.get(), &PUploader::removedDownload);
    QSignalSpy actions(m_uploader.get(), &PUploader::updatedUpload);
    const PNFLq locked = makeRow(QStringLiteral("ADD_EL_Support.SQL"), "select 1;");
    m_uploader->UploadQueueHasFilesTest(locked);
    QCOMPARE(outcomeOf(reports, locked.hash()), int(Pn::LockedFileError));
    QCOMPARE(removed.count(), 0);
    QCOMPARE(actions.last().at(1).toInt(), int(PUpload::FileOpenDelayed));
    QVERIFY(requestsFor(QStringLiteral("ADD_EL_Support.SQL")).isEmpty());
}

// Faults caught: posts plus uploads above the setting after it was lowered or after a
// requested stop reset the counts under running uploads.
void UploaderTest::transfersStayWithinTheUploadThreads()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    int limit = 2;
    int worst = 0;
    // At each start of a post, posts and uploads running (that one included) stay within the
    // limit of that moment.
    connect(m_uploader.get(), &PUploader::updatedUpload, this, [&](PNFLq, PUpload::UploadFileAction action) {
        if (action == PUpload::Posting)
            worst = qMax(worst, m_uploader->transfersRunning() - limit);
    });
    QList<PNFLq> rows;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("t%1.bin").arg(i);
        fault({{"kind", "slow-request"}, {"path", QStringLiteral("*/") + name}, {"rate", 100000}});
        rows << makeRow(name, randomBytes(60000));
        m_uploader->UploadQueueHasFilesTest(rows.last());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_uploader->counter()->uploads(), 2, kWaitMs);
    m_uploader->UploadQueueRequestedStop({rows.at(5).hash()});
    PNSettings::instance()->setMaxUploads(1);
    limit = 1;
    // The two running may finish; nothing more may start beside the one allowed.
    for (const PNFLq &row : qAsConst(rows))
        QVERIFY(outcomeOf(reports, row.hash()) >= 0);
    QCOMPARE(worst, 0);
}

QTEST_GUILESS_MAIN(UploaderTest)
#include "uploader.moc"
