// The upload engine end to end: the upload queue manager with a real backup database (read
// back with sqlite3), the uploader against the local service over TLS, and for locked files
// the real PeltoVSS, started here with the link's keys. A plain file is booked on its row; the
// locked test file goes through the locked-file queue and a shadow copy, is uploaded from
// the copy, and from then on waits in the delayed queue until a day has passed.
#include "thequeue.h"

#include "pdelayedfilequeue.h"
#include "plockedfilequeue.h"
#include "puploader.h"
#include "uploadcontext.h"

#include "../backup/db/dbfixture.h"
#include "../client/appstatefixture.h"
#include "localservice.h"
#include "lockedfiles.h"
#include "pnfl.h"
#include "pnmpl.h"
#include "uploadaccount.h"
#include "vsspeer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

const int kWaitMs = 60000;
// 2024-05-01 10:35:00 UTC, and the start of its hour.
const qint64 k1035 = 1714559700;
const qint64 k1000 = 1714557600;

QByteArray randomContent(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}

class LockedPathTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void backsUpAFileAndBooksItsRevision();
    void lockedFileIsUploadedFromItsShadowCopyOnceADay();

private:
    // The file on disk, its row in pnt_fl, and its queue row.
    PNFLq makeFile(const QString &name, const QByteArray &content, const QString &cmd = QStringLiteral("ADD"));
    // Waits for the `n`-th report of `hash` (from 1); its outcome, or -1 when none came.
    int nthOutcome(QSignalSpy &reports, const QString &hash, int n, PNFileRevision *revision = nullptr);
    QList<LocalService::Request> uploadsOf(const QString &name);
    QString q(const QString &sql) const { return m_db->query(sql); }

    std::unique_ptr<LocalService> m_service;
    QProcess m_vss;
    QString m_keys;
    std::unique_ptr<dbtest::Fixture> m_db;
    std::unique_ptr<TheQueue> m_queue;
    std::unique_ptr<PUploader> m_uploader;
    qint64 m_now = k1035;
    qint64 m_folderId = 0;
    QString m_folder;
    int m_vssPort = 0;
};

void LockedPathTest::initTestCase()
{
    testApplicationState();
    const QString root = testTempRoot();
    m_keys = LockedFiles::useOwnHome(root + QStringLiteral("/locked home"));
    QVERIFY(!m_keys.isEmpty());
    m_service = std::make_unique<LocalService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    QVERIFY(UploadAccount::useAccount(*m_service, 30000));
    PNSettings::instance()->setUseScheduledBackup(false);

    // The service on a free port, with the keys of this home; its log in a folder of the test.
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    m_vssPort = ports.port(0);
    QVERIFY(LockedFiles::startService(m_vss, root + QStringLiteral("/all users"), m_vssPort, kWaitMs));
}

void LockedPathTest::cleanupTestCase()
{
    m_vss.terminate();
    m_vss.waitForFinished(kWaitMs);
}

void LockedPathTest::init()
{
    qRegisterMetaType<PNMPL>("PNMPL");
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    m_folder = m_db->dataFolder() + QStringLiteral("/My Data");
    QVERIFY(QDir().mkpath(m_folder));
    PNMPL mpl(QStringLiteral("My Data"), m_folder, QStringLiteral("My PC"));
    QVERIFY(PNDAO::insertMountpoint(mpl));
    m_folderId = mpl.id();
    QVERIFY(m_service->clearRequests());

    m_now = k1035;
    m_queue = std::make_unique<TheQueue>();
    m_queue->setClock([this] { return m_now; });
    m_queue->init();
    m_queue->lockedQueue()->setCheckInterval(50);
    m_queue->delayedQueue()->setCheckInterval(50);
    Requester::Settings link = LockedFiles::linkTo(m_vssPort, 10000);
    link.workTimeoutMs = kWaitMs;
    m_queue->setCopyLinkSettings(link);
    m_queue->mountpointInserted(mpl);
    m_uploader = std::make_unique<PUploader>();
    m_uploader->init();
    m_uploader->MountpointAdded(m_folderId, QStringLiteral("My Data"), m_folder);
    connect(m_queue.get(), &TheQueue::startUploading, m_uploader.get(), &PUploader::UploadQueueHasFilesTest);
    connect(m_uploader.get(), &PUploader::completedUploadTest, m_queue.get(), &TheQueue::uploadCompletedSlot);
    connect(m_queue.get(), &TheQueue::clearFiles, m_uploader.get(), &PUploader::UploadQueueRequestedStop);
    m_queue->NetConnected();
}

void LockedPathTest::cleanup()
{
    auto latch = Pelto::makeStopLatch();
    m_uploader->stop(latch);
    QTRY_VERIFY_WITH_TIMEOUT(latch->isReleased(), kWaitMs);
    m_uploader.reset();
    m_queue.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_db.reset();
}

PNFLq LockedPathTest::makeFile(const QString &name, const QByteArray &content, const QString &cmd)
{
    const QString path = m_folder + QLatin1Char('/') + name;
    if (!writeFile(path, content))
        qWarning("cannot write %s", qPrintable(path));
    PNFL row{QFileInfo(path)};
    row.setMountpointId(m_folderId);
    if (!PNDAO::insertFile(row))
        qWarning("cannot store the row of %s", qPrintable(path));
    return PNFLq(cmd, PNDAO::selectFileByHash(row.hash()));
}

int LockedPathTest::nthOutcome(QSignalSpy &reports, const QString &hash, int n, PNFileRevision *revision)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int seen = 0;
        for (const QList<QVariant> &report : qAsConst(reports)) {
            if (report.at(0).toString() == hash && ++seen == n) {
                if (revision)
                    *revision = report.at(2).value<PNFileRevision>();
                return report.at(1).value<Pn::UploadError>();
            }
        }
        if (clock.elapsed() > kWaitMs)
            return -1;
        reports.wait(200);
    }
}

QList<LocalService::Request> LockedPathTest::uploadsOf(const QString &name)
{
    QList<LocalService::Request> out;
    for (const LocalService::Request &r : m_service->requestsTo(QStringLiteral("/pfs/anna/My PC/My Data/") + name)) {
        if (r.queryItem(QStringLiteral("cphash")).isEmpty())
            out << r;
    }
    return out;
}

// Faults caught: a revision the service gave that never reaches the file's row, a queue row
// left behind after the upload, content other than the file's.
void LockedPathTest::backsUpAFileAndBooksItsRevision()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    const PNFLq row = makeFile(QStringLiteral("plain file.bin"), randomContent(200000));
    QVERIFY(m_queue->queueFile(row));
    PNFileRevision revision;
    QCOMPARE(nthOutcome(reports, row.hash(), 1, &revision), int(Pn::NoError));
    QVERIFY(revision.number() > 0);
    QCOMPARE(revision.md5().toLatin1(), VssTest::md5sum(row.absolutePath()));
    QCOMPARE(q(QStringLiteral("SELECT pnc_revision, pnc_nextupload FROM pnt_fl WHERE pnc_name = 'plain file.bin';")),
             QStringLiteral("%1|0").arg(revision.number()));
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("0"));
}

// Faults caught: the locked file uploaded from the live path or never; a body named after the
// source instead of the copy; the copy left on disk; a next upload that is not a day after
// the hour began; a file changed within the day uploaded at once, or never again.
void LockedPathTest::lockedFileIsUploadedFromItsShadowCopyOnceADay()
{
    QSignalSpy reports(m_uploader.get(), &PUploader::completedUploadTest);
    const QString name = QStringLiteral("add_el_support.sql");
    const PNFLq row = makeFile(name, randomContent(150000));
    const QString copy = LockedFiles::copyFolder() + QLatin1Char('/') + name;
    QVERIFY(m_queue->queueFile(row));
    QCOMPARE(nthOutcome(reports, row.hash(), 1), int(Pn::LockedFileError));
    PNFileRevision revision;
    QCOMPARE(nthOutcome(reports, row.hash(), 2, &revision), int(Pn::NoError));
    QCOMPARE(revision.md5().toLatin1(), VssTest::md5sum(row.absolutePath()));
    QList<LocalService::Request> uploads = uploadsOf(name);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(QUrl::fromPercentEncoding(uploads.first().json.value(QStringLiteral("upload_filename")).toString().toUtf8()),
             copy);
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!m_queue->isCopying());
    QCOMPARE(m_queue->trackedCopies(), 0);
    QCOMPARE(q(QStringLiteral("SELECT pnc_revision, pnc_nextupload FROM pnt_fl WHERE pnc_name = '%1';").arg(name)),
             QStringLiteral("%1|%2").arg(revision.number()).arg(k1000 + 86400));
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("0"));

    // Changed an hour later (new bytes, the same size as the stored row, as a scan would find
    // it): the scan's row waits for the day to pass.
    m_now = k1035 + 3600;
    QVERIFY(writeFile(row.absolutePath(), randomContent(150000)));
    const PNFLq changed(QStringLiteral("MOD"), PNDAO::selectFileByHash(row.hash()));
    QVERIFY(!m_queue->queueFile(changed));
    QVERIFY(m_queue->delayedQueue()->contains(row.absolutePath()));
    QTest::qWait(300);
    QCOMPARE(reports.count(), 2);
    m_now = k1000 + 86400 + 1;
    QCOMPARE(nthOutcome(reports, row.hash(), 3), int(Pn::LockedFileError));
    QCOMPARE(nthOutcome(reports, row.hash(), 4, &revision), int(Pn::NoError));
    QCOMPARE(revision.md5().toLatin1(), VssTest::md5sum(row.absolutePath()));
    QCOMPARE(uploadsOf(name).size(), 2);
    QVERIFY(!QFileInfo::exists(copy));
    QCOMPARE(q(QStringLiteral("SELECT pnc_nextupload FROM pnt_fl WHERE pnc_name = '%1';").arg(name)),
             QString::number(k1000 + 2 * 86400));
}

QTEST_GUILESS_MAIN(LockedPathTest)
#include "lockedpath.moc"
