// The backup-folder list against the local service over TLS, with the real creation event,
// the real delete task, the upload queue manager's masters on an engine thread and the real
// broker: a dropped folder is created on the service and its row arrives, a creation the
// service refuses leaves neither a row nor a pnt_mpl row (read by the sqlite3 command line),
// and a deleted folder is deleted on the service and its row goes.
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "controller/serviceadapters.h"
#include "deletemountpointtask.h"
#include "netcreatemountpoint.h"
#include "phttpconfig.h"
#include "pndao.h"
#include "pnsettings.h"
#include "thequeue.h"

#include "appstatefixture.h"
#include "backupservice.h"
#include "servicefixture.h"
#include "sqlitecli.h"

#include "plog.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

constexpr char kUser[] = "folders";
constexpr char kPassword[] = "folder pass";
constexpr char kDevice[] = "My PC";
constexpr int kWaitMs = 30000;

}

class MountpointServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void droppedFolderIsCreatedOnTheServiceAndItsRowArrives();
    void refusedCreationLeavesNoRow_data();
    void refusedCreationLeavesNoRow();
    void deletedFolderIsDeletedOnTheServiceAndItsRowGoes();

private:
    QString folderPath(const QString &name) const { return m_tree.path() + QLatin1Char('/') + name; }
    QString database() const { return m_data + QStringLiteral("/db/main.db"); }
    QString storedNames() const
    {
        return sqliteCli(database(), QStringLiteral("SELECT pnc_name FROM pnt_mpl ORDER BY pnc_id;"));
    }
    pnMountPointItem *rowNamed(const QString &name) const
    {
        for (int row = 0; row < m_model->folderCount(); ++row) {
            if (m_model->itemAt(row)->name() == name)
                return m_model->itemAt(row);
        }
        return nullptr;
    }
    QStringList requests() { return backupservice::requestLines(*m_service); }

    QTemporaryDir m_tree{QDir::tempPath() + QStringLiteral("/pelto service folders XXXXXX")};
    QString m_data;
    std::unique_ptr<LocalService> m_service;
    QThread m_engine;
    TheQueue *m_queue = nullptr;
    std::unique_ptr<pnMountPointModel> m_model;
};

void MountpointServiceTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(testApplicationState());
    qRegisterMetaType<PNMPL>("PNMPL");
    QVERIFY(m_tree.isValid());
    QVERIFY(ServiceFixture::startWithAccount(m_service, QLatin1String(kUser), QLatin1String(kPassword)));
    QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/devices").arg(QLatin1String(kUser)),
                                  {{"name", kDevice}, {"type", "WORKSTATION"}}),
             201);
    QVERIFY(backupservice::signIn(*m_service, QLatin1String(kUser), QLatin1String(kPassword), QLatin1String(kDevice)));
    QVERIFY(ServiceFixture::pointTasksAt(*m_service, QLatin1String(kUser), QLatin1String(kPassword)));
    const Pelto::InitError http = Pelto::PHttpConfig::initialize();
    QVERIFY2(!http.failed, qPrintable(http.message));
    PNSettings *settings = PNSettings::instance();
    settings->setIncludeHidden(true);
    settings->setupCompleted();
    m_data = m_tree.path() + QStringLiteral("/data");
    QVERIFY(backupservice::freshDatabase(m_data));
    netCreateMountpoint::setTransferTimeout(5000);
    PFTP::setDeleteMountpointTiming({10, 100, 5000});
    PFTP::setMountpointDeletionStore(Pelto::mountpointDeletionAdapter());

    // The masters of the folders, as the program keeps them.
    m_engine.setObjectName(QStringLiteral("Engine"));
    m_engine.start();
    m_queue = new TheQueue;
    m_queue->moveToThread(&m_engine);
    QVERIFY(QMetaObject::invokeMethod(m_queue, "init", Qt::BlockingQueuedConnection));

    m_model = std::make_unique<pnMountPointModel>();
    Pelto::AccountInfo account;
    account.setUserName(QLatin1String(kUser));
    account.setCapacity(-1);
    m_model->AccountInfoChanged(account);
    m_model->ConnectedHTTP();
}

void MountpointServiceTest::cleanupTestCase()
{
    m_model.reset();
    QMetaObject::invokeMethod(m_queue, [this] { delete m_queue; }, Qt::BlockingQueuedConnection);
    m_engine.quit();
    m_engine.wait();
    PFTP::setMountpointDeletionStore(nullptr);
}

void MountpointServiceTest::cleanup()
{
    QVERIFY(ServiceFixture::clearService(*m_service));
}

// Faults caught: a folder added without its create request, a row that never arrives (or
// arrives as a second row), a success announced before the broker's row exists.
void MountpointServiceTest::droppedFolderIsCreatedOnTheServiceAndItsRowArrives()
{
    QVERIFY(QDir().mkpath(folderPath(QStringLiteral("My Docs"))));
    QSignalSpy added(m_model.get(), &pnMountPointModel::mountPointAdded);
    QSignalSpy errors(m_model.get(), &pnMountPointModel::mountPointAddError);
    m_model->folderDropped(folderPath(QStringLiteral("My Docs")));
    QVERIFY(m_model->isCreationPending(QStringLiteral("My Docs")));
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, kWaitMs);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(added.first().first().toString(), QStringLiteral("My Docs"));

    pnMountPointItem *row = rowNamed(QStringLiteral("My Docs"));
    QVERIFY(row);
    QCOMPARE(m_model->folderCount(), 1);
    QCOMPARE(row->mountpointId(), added.first().at(1).toLongLong());
    QCOMPARE(row->path(), folderPath(QStringLiteral("My Docs")));
    QVERIFY(!row->isAdding());
    QVERIFY(row->isWaitingForFirstScan());
    QVERIFY(!m_model->isCreationPending(QStringLiteral("My Docs")));
    QCOMPARE(requests(),
             QStringList{QStringLiteral("POST /pfs/%1/My%20PC/My%20Docs? 201").arg(QLatin1String(kUser))});
    // The upload queue manager marks the folder created on the service.
    QTRY_COMPARE(sqliteCli(database(), QStringLiteral("SELECT pnc_name, pnc_status FROM pnt_mpl;")),
                 QStringLiteral("My Docs|1"));
}

void MountpointServiceTest::refusedCreationLeavesNoRow_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("error");
    QTest::newRow("server error") << "500" << true;
    QTest::newRow("client identity refused") << "csid" << false;
}

// Faults caught: a refused creation whose pnt_mpl row (written before the service answered)
// stays, with a master backing the folder up to a folder the service never made; an error
// box for a refused client identity, which has a handling of its own.
void MountpointServiceTest::refusedCreationLeavesNoRow()
{
    QFETCH(QString, fault);
    QFETCH(bool, error);
    const QString name = QStringLiteral("Refused ") + fault;
    if (fault == QLatin1String("500"))
        QVERIFY(m_service->failWithStatus(QStringLiteral("*/Refused*"), 500) > 0);
    else
        QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/backupfolders/reject-csid"),
                                      {{"user", kUser}, {"times", 1}}),
                 200);
    const QString before = storedNames();
    const int rowsBefore = m_model->folderCount();
    QVERIFY(QDir().mkpath(folderPath(name)));
    QSignalSpy errors(m_model.get(), &pnMountPointModel::mountPointAddError);
    QSignalSpy added(m_model.get(), &pnMountPointModel::mountPointAdded);
    plog::Capture log;
    m_model->folderDropped(folderPath(name));
    QVERIFY(m_model->isCreationPending(name));
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isCreationPending(name), kWaitMs);

    QCOMPARE(added.count(), 0);
    QCOMPARE(errors.count(), error ? 1 : 0);
    if (error) {
        QCOMPARE(int(errors.first().at(0).value<createMountpointEvent::createError>()),
                 int(createMountpointEvent::NetworkFailed));
        QVERIFY2(errors.first().at(1).toString().endsWith(QLatin1String("Internal Server Error")),
                 qPrintable(errors.first().at(1).toString()));
    } else {
        QVERIFY(log.contains(QStringLiteral("CSID error when creating mountpoint ") + name));
    }
    QVERIFY(!rowNamed(name));
    QCOMPARE(m_model->folderCount(), rowsBefore);
    QTRY_COMPARE(storedNames(), before);
    QCOMPARE(requests().size(), 1);
    QVERIFY(requests().first().startsWith(QStringLiteral("POST /pfs/%1/My%20PC/Refused%20").arg(QLatin1String(kUser))));
}

// Faults caught: a delete that never reaches the service, or a deleted folder whose row, copy
// or pnt_mpl row stays.
void MountpointServiceTest::deletedFolderIsDeletedOnTheServiceAndItsRowGoes()
{
    pnMountPointItem *row = rowNamed(QStringLiteral("My Docs"));
    QVERIFY(row);
    const qint64 id = row->mountpointId();
    QSignalSpy errors(m_model.get(), &pnMountPointModel::mountPointDeleteError);
    QSignalSpy counts(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::MountpointCountChanged);
    m_model->folderDeleteRequest(m_model->folderCount() - 1);
    QCOMPARE(m_model->deletingFolders(), QStringList{"My Docs"});
    QTRY_VERIFY_WITH_TIMEOUT(!rowNamed(QStringLiteral("My Docs")), kWaitMs);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(m_model->deletingFolders(), QStringList());
    QVERIFY(requests().contains(QStringLiteral("POST /pfs/%1/My%20PC/My%20Docs?dl=true 200").arg(QLatin1String(kUser))));
    QCOMPARE(storedNames(), QString());
    QTRY_VERIFY(!m_model->managedCopy(id));
    QCOMPARE(counts.last().first().toInt(), 0);
}

QTEST_GUILESS_MAIN(MountpointServiceTest)
#include "mountpointservice.moc"
