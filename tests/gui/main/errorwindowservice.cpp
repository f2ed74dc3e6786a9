// The upload-error window against the local service, with the engine components as the
// program makes them: a file whose upload the service answers with 507 (storage full) is
// listed as a capacity error; with the fault gone, Retry (its folders handed to the backup
// scheduler's pathChanged, as the controller wires the main window's scan requests) rescans
// the folder and the file reaches the service.
#include "showerrorlistgui.h"

#include "controller/components.h"
#include "pftpdeletequeue.h"

#include "pbackupscheduler.h"
#include "perrorcounter.h"
#include "pndao.h"
#include "pnsettings.h"
#include "pscanmanager.h"
#include "puploader.h"
#include "thequeue.h"

#include "appstatefixture.h"
#include "dbfixture.h"
#include "localservice.h"
#include "settingsfixture.h"
#include "threadcall.h"
#include "uploadaccount.h"

#include "plog.h"

#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 60000;
const QString kServiceFile = QStringLiteral("/pfs/anna/My PC/My Data/reports/q1.txt");

}

class ErrorWindowServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void capacityErrorIsListedAndRetriedOnceTheServiceHasRoom();

private:
    // The uploads of the file the service took (its answer 200 to a request without cphash).
    int acceptedUploads();
    QStringList linesOf(showErrorListGui *window) const;

    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<dbtest::Fixture> m_db;
    QThread m_engine;
};

void ErrorWindowServiceTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY(testApplicationState());
    plog::setLevel(plog::Level::Trace);
    qRegisterMetaType<PNMPL>("PNMPL");
    m_service = std::make_unique<LocalService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    QVERIFY(UploadAccount::useAccount(*m_service, 5000));
    PNSettings *settings = PNSettings::instance();
    settings->setupCompleted();
    settings->setUseScheduledBackup(false);
    // The temporary folder may lie below a hidden one.
    settings->setIncludeHidden(true);
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());

    // The engine components and their wiring as the controller loads them.
    m_engine.setObjectName(QStringLiteral("Engine"));
    m_engine.start();
    QVERIFY(!initUploadComponent(&m_engine).failed);
    PNDAO::instance()->moveToThread(&m_engine);
    QVERIFY(PftpDeleteQueue::installFactory());
    QVERIFY(!initBackupComponents(&m_engine).failed);
    PBackupScheduler *scheduler = backupSchedulerInstance();
    PScanManager *scans = scanManagerInstance();
    PUploader *uploader = uploaderInstance();
    scans->setUploadQueue(uploadQueueInstance());
    connect(scheduler, &PBackupScheduler::queueFullScan, scans, &PScanManager::queueScanByMpId);
    connect(scans, &PScanManager::scanMpDone, scheduler, &PBackupScheduler::scanFinished);
    connect(scans, &PScanManager::scanMpAborted, scheduler, &PBackupScheduler::scanAborted);
    connect(scheduler, &PBackupScheduler::queueEventScan, scans, &PScanManager::queueEventScan);
    connect(uploader, &PUploader::hasFilesUploading, scheduler, &PBackupScheduler::hasFilesUploading);
}

void ErrorWindowServiceTest::cleanupTestCase()
{
    stopBackupComponents();
    stopUploadComponent();
    m_engine.quit();
    m_engine.wait();
}

int ErrorWindowServiceTest::acceptedUploads()
{
    int accepted = 0;
    for (const LocalService::Request &request : m_service->requestsTo(kServiceFile)) {
        if (request.queryItem(QStringLiteral("cphash")).isEmpty() && request.status == 200)
            ++accepted;
    }
    return accepted;
}

QStringList ErrorWindowServiceTest::linesOf(showErrorListGui *window) const
{
    QStringList lines;
    auto *view = window->findChild<QListView *>(QStringLiteral("listView"));
    for (int row = 0; view && view->model() && row < view->model()->rowCount(); ++row)
        lines << view->model()->index(row, 0).data().toString();
    return lines;
}

// Faults caught: a refused upload that never reaches the folder's error list (or reaches it
// as another kind), a Retry that clears nothing, asks for no scan or for the wrong folder, and
// a file that stays off the service once it has room.
void ErrorWindowServiceTest::capacityErrorIsListedAndRetriedOnceTheServiceHasRoom()
{
    const QString folder = m_db->dataFolder() + QStringLiteral("/My Data");
    const QString file = folder + QStringLiteral("/reports/q1.txt");
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write("first quarter\n") == 14);
    }
    const int full = m_service->failWithStatus(QStringLiteral("*/q1.txt"), 507);
    QVERIFY(full > 0);
    PNMPL row(QStringLiteral("My Data"), folder, QStringLiteral("My PC"));
    QVERIFY(PNDAO::insertMountpoint(row));
    // The folder is known to the scheduler and the scan manager before the program is online,
    // as after a start.
    PScanManager *scans = scanManagerInstance();
    QTRY_VERIFY(backupSchedulerInstance()->hasMountpoint(row.id()));
    QTRY_VERIFY(callOnThreadOf(scans, [&] { return scans->hasMountpoint(row.id()); }));
    Pelto::AccountInfo account;
    account.setUserName(UploadAccount::kUser);
    account.setCapacity(-1);
    Pelto::ApplicationState::setAccountInfo(account);
    Pelto::ApplicationState::setNetConnected(true);

    TheQueue *queue = uploadQueueInstance();
    const auto errorsOfFolder = [&] {
        return callOnThreadOf(queue, [&] { return queue->errorCounter()->errorList(row.id()); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(errorsOfFolder().size(), 1, kWaitMs);
    QCOMPARE(errorsOfFolder().first().first, Pn::CapacityError);
    QCOMPARE(acceptedUploads(), 0);

    QPointer<showErrorListGui> window = new showErrorListGui(row.name(), row.id());
    window->show();
    QTRY_COMPARE(linesOf(window), QStringList{QStringLiteral("Capacity Error :: ") + file});

    QVERIFY(m_service->removeFault(full));
    // As the controller wires the main window's scan requests.
    connect(window.data(), &showErrorListGui::pathsToCheck, backupSchedulerInstance(), &PBackupScheduler::pathChanged);
    QSignalSpy retried(window.data(), &showErrorListGui::pathsToCheck);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
    QTRY_VERIFY(!window);
    QCOMPARE(retried.count(), 1);
    QCOMPARE(retried.first().first().toString(), folder + QStringLiteral("/reports"));
    QCOMPARE(errorsOfFolder().size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(acceptedUploads(), 1, kWaitMs);
    QTRY_VERIFY(m_db->query(QStringLiteral("SELECT pnc_revision FROM pnt_fl WHERE pnc_name = 'q1.txt';")).toInt() > 0);
}

QTEST_MAIN(ErrorWindowServiceTest)
#include "errorwindowservice.moc"
