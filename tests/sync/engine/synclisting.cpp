// The sync listing through the sync request client against the local service: records
// and folders while the listing streams, the service's count headers, a refused listing
// that is sent again, and a listing that stalls.
#include "psyncpftp.h"
#include "psyncrequests.h"

#include "notificationcenter.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace PSync;

namespace {
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");
// The identifier "state-1" has to come back as the queueId of each record, and localPath is the
// folder that the records' local paths are built under.
const PSyncListRequest kListing{QStringLiteral("/home/anna/Sync"), QStringLiteral("/anna/Pelto/Sync"),
                                QStringLiteral("state-1")};
// Live files in the seed. File i lies under d(i / 100), so 600 files fill d0 to d5; a deleted
// entry added beside them brings the service's own count to 601.
constexpr int kFiles = 600;
}

// One service and its 601 entries serve the whole class, and the tests do not write to it; client
// and log capture are new for each test.
class SyncListingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listingStreamsIntoRecords();
    void refusedListingIsSentAgain();
    void stalledListingIsAborted();

private:
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<PSyncPftp> m_client;
    std::unique_ptr<plog::Capture> m_log;
};

void SyncListingTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess(false));
    testApplicationState();
    Account::NotificationCenter::instance()->setNewCredentialsDelay(10);
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    QJsonArray files;
    for (int i = 0; i < kFiles; ++i) {
        // For i = 257 this gives d2/sub/f257.bin with size 258 and an md5 of 29 zeros followed by
        // 101, the index in hex padded to 32 digits.
        files.append(QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"},
                                 {"path", QStringLiteral("d%1/sub/f%2.bin").arg(i / 100).arg(i)},
                                 {"size", i + 1}, {"md5", QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'))}});
    }
    files.append(QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"}, {"path", "gone.txt"}, {"content", "x"},
                             {"deleted", true}});
    QVERIFY(m_service->addFiles(kUser, files));
}

void SyncListingTest::init()
{
    ClientEnv::freshStore();
    PNSettings::instance()->setPort(m_service->apiPort());
    RequestIdentity::initialize(m_service->baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    m_client = std::make_unique<PSyncPftp>(m_service->baseUrl());
    m_client->initialize();
    m_client->setRetryDelay(20);
    m_log = std::make_unique<plog::Capture>();
    plog::setLevel(plog::Level::Trace);
    // A slow-down or stall that one test left unused would otherwise hit the next test's listing.
    QVERIFY(m_service->clearFaults());
}

void SyncListingTest::cleanup()
{
    // The client goes first, so whatever it logs while it ends still falls into the capture.
    m_client.reset();
    m_log.reset();
}

void SyncListingTest::listingStreamsIntoRecords()
{
    // Slowed down, so the listing takes a while to arrive.
    QVERIFY(m_service->slowTo(QStringLiteral("/pfs/anna/Pelto/Sync"), 100000, 1) >= 0);
    QElapsedTimer clock;
    clock.start();
    qint64 firstFileMs = -1;
    int files = 0;
    QStringList folders;
    connect(m_client.get(), &PSyncPftp::gotFile, this, [&](const PDLq &file) {
        if (firstFileMs < 0)
            firstFileMs = clock.elapsed();
        ++files;
        // A failed check here returns from the handler alone; the failure is recorded, while the
        // listing and the counting go on.
        QVERIFY(file.localPath().startsWith(kListing.localPath + QStringLiteral("/d")));
        QCOMPARE(file.queueId(), kListing.identifier);
    });
    connect(m_client.get(), &PSyncPftp::gotFolder, this, [&](const QString &path) { folders << path; });
    QSignalSpy completed(m_client.get(), &PSyncPftp::fileListingCompletedR);
    m_client->getFileListing(kListing);
    QVERIFY(completed.wait(60000));
    const qint64 doneMs = clock.elapsed();
    QVERIFY(completed.first().at(1).toBool()); // the counts match the headers
    QCOMPARE(completed.first().at(0).value<PSyncListRequest>().identifier, kListing.identifier);
    QCOMPARE(files, kFiles);
    QCOMPARE(folders.size(), 1 + 6 * 2); // Sync, d0..d5 and their sub folders
    // Shows that records come out during the transfer. A client that parsed the reply after its
    // end would signal the first file and the completion almost together.
    QVERIFY2(doneMs - firstFileMs > 200, qPrintable(QStringLiteral("%1 %2").arg(firstFileMs).arg(doneMs)));
    // 600 of 601: the deleted gone.txt is in the total, yet no gotFile came for it.
    QVERIFY(m_log->contains(QStringLiteral("Finished files: %1/%2 (1)").arg(kFiles).arg(kFiles + 1)));
}

void SyncListingTest::refusedListingIsSentAgain()
{
    QVERIFY(m_service->refuseCredentials(kUser, 1) >= 0);
    int files = 0;
    connect(m_client.get(), &PSyncPftp::gotFile, this, [&] { ++files; });
    QSignalSpy completed(m_client.get(), &PSyncPftp::fileListingCompletedR);
    m_client->getFileListing(kListing);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 1, 20000);
    QCOMPARE(completed.count(), 0);
    Account::NotificationCenter::instance()->provideNewCredentials(kUser, kPassword);
    QVERIFY(completed.wait(60000));
    QVERIFY(completed.first().at(1).toBool());
    // Exactly 600 also means that the refused attempt brought no records that would be counted
    // twice.
    QCOMPARE(files, kFiles);
    QVERIFY(m_log->contains(QStringLiteral("Retrying... PathLister")));
}

void SyncListingTest::stalledListingIsAborted()
{
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "stall"}, {"path", "/pfs/anna/Pelto/Sync"}, {"after_bytes", 5000},
                                            {"seconds", 5}, {"times", 1}})
            >= 0);
    // Both limits lie far below the 5 second stall, so the client has to give up before the
    // service goes on.
    m_client->setListingTimeouts(300, 150);
    int files = 0;
    connect(m_client.get(), &PSyncPftp::gotFile, this, [&] { ++files; });
    QSignalSpy completed(m_client.get(), &PSyncPftp::fileListingCompletedR);
    m_client->getFileListing(kListing);
    QVERIFY(completed.wait(20000));
    QVERIFY(!completed.first().at(1).toBool());
    // Records read from the first 5000 bytes were already signalled, so a receiver of gotFile may
    // hold part of a listing and must wait for the flag in fileListingCompletedR.
    QVERIFY(files > 0 && files < kFiles);
    QVERIFY(m_log->contains(QStringLiteral("Timeout ")));
}

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(SyncListingTest)
#include "synclisting.moc"
