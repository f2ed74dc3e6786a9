// Deleting a backup folder against the local service: the components' confirmations
// (bounded in time), the remote delete with its encoded address, and the local clean-up
// that leaves a sibling folder's exclusions alone.
#include "deletemountpointtask.h"
#include "notificationcenter.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "clientenv.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// The expected addresses below spell this name out, as in "/pfs/anna/", and the faults are set on
// such paths too.
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");
}

// Stands for the scan manager, the upload queue manager and the uploader.
class FakeComponent : public QObject
{
    Q_OBJECT

public:
    // With false the component notes the request but never confirms, as one that hangs would.
    explicit FakeComponent(bool answers) : m_answers(answers) {}
    QStringList requests;

public slots:
    // The first confirmation names another folder and must be ignored. Three answering components
    // thus send nine signals, of which the task may count three.
    void deleteMountpointRequest(const QString &name)
    {
        requests << name;
        if (m_answers) {
            emit deleteMountPointConfirm(QStringLiteral("someone else's"), true);
            emit deleteMountPointConfirm(name, true);
            emit deleteMountPointConfirm(name, true); // counts once
        }
    }

signals:
    void deleteMountPointConfirm(const QString &name, bool flag);

private:
    bool m_answers;
};

// Keeps the steps of the local clean-up in one list, calls, so that a test can compare their order
// across methods. Each step reports success. Removed exclusions go to a list of their own.
class FakeStore : public PFTP::MountpointDeletionStore
{
public:
    QList<QObject *> parts;
    QStringList excludes;
    QStringList removedExcludes;
    QStringList calls;

    // Any name is found, with the id 7 and a fixed path. The id comes back in entries such as
    // "queue 7".
    Row mountpointByName(const QString &name) override { return Row{true, 7, name, QStringLiteral("/home/a/Photos")}; }
    TreeResult removeFolderTree(const QString &path) override
    {
        calls << QStringLiteral("tree ") + path;
        return TreeRemoved;
    }
    // The comma operator first notes the call and then returns true. The next two methods do the
    // same.
    bool removeQueuedFiles(qint64 id) override { return calls << QStringLiteral("queue %1").arg(id), true; }
    bool removeFiles(qint64 id) override { return calls << QStringLiteral("files %1").arg(id), true; }
    bool removeMountpoint(qint64 id) override { return calls << QStringLiteral("row %1").arg(id), true; }
    QStringList pathExclusions() override { return excludes; }
    // Only notes the path. The list that pathExclusions() hands out stays unchanged while the task
    // goes through it.
    void removePendingExclusion(const QString &path) override { removedExcludes << path; }
    void commitExclusions() override { calls << QStringLiteral("commit"); }
    void mountpointDeleted(const QString &name, const QString &path) override
    {
        calls << QStringLiteral("deleted ") + name + QLatin1Char(' ') + path;
    }
    QList<QObject *> components() override { return parts; }
};

// Covers the deletion at two levels. The first two tests run DeleteMountpointTask, which asks the
// components in m_store for confirmation, deletes on the service and then cleans up through the
// store. The table-driven test runs DeleteMountpointRemoteTask alone, to try out the service's
// possible answers. The service and the store are shared by all tests, so cleanup() empties what
// the store recorded, and init() clears the requests and makes a new session and manager.
class DeleteMountpointTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deletesRemotelyThenLocally();
    void silentComponentTimesOut();
    void remoteDeleteOutcomes_data();
    void remoteDeleteOutcomes();

private:
    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
    FakeStore m_store;
};

void DeleteMountpointTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    // The folder that deletesRemotelyThenLocally removes. The plus sign in its name is there to
    // test the encoding of the address.
    QVERIFY(m_service->addFiles(kUser, QJsonArray{QJsonObject{{"device", "My PC"}, {"mountpoint", "Photos+1"},
                                                              {"path", "a.jpg"}, {"content", "x"}}}));
    // The task reaches the store through this pointer. The store is a member, so it lives as long
    // as the tests run.
    PFTP::setMountpointDeletionStore(&m_store);
    // The third value is the one that silentComponentTimesOut lowers to make the wait for
    // confirmations run out.
    PFTP::setDeleteMountpointTiming({20, 20, 2000});
}

void DeleteMountpointTest::init()
{
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, kUser, kPassword));
    m_manager = new QNetworkAccessManager(this);
    // The tests compare the whole list of requests, so it has to start empty.
    QVERIFY(m_service->clearRequests());
}

void DeleteMountpointTest::cleanup()
{
    // qDeleteAll frees the components but leaves their pointers in the list, so the list must be
    // cleared as well before the next test uses it.
    qDeleteAll(m_store.parts);
    m_store.parts.clear();
    m_store.calls.clear();
    m_store.removedExcludes.clear();
    delete m_manager;
    m_manager = nullptr;
}

void DeleteMountpointTest::deletesRemotelyThenLocally()
{
    m_store.parts = QList<QObject *>{new FakeComponent(true), new FakeComponent(true), new FakeComponent(true)};
    // Only the folder itself and "raw" inside it may go. "/home/a/Photos2/keep" also begins with
    // "/home/a/Photos", so a plain prefix comparison would wrongly remove it.
    m_store.excludes = QStringList{QStringLiteral("/home/a/Photos/raw"), QStringLiteral("/home/a/Photos2/keep"),
                        QStringLiteral("/home/a/Photos"), QStringLiteral("/home/a/Other")};
    PFTP::DeleteMountpointTask task(QStringLiteral("My PC"), QStringLiteral("Photos+1"),
                                    QStringLiteral("/home/a/Photos"), m_manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(done.wait(20000));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    for (QObject *part : m_store.parts)
        QCOMPARE(static_cast<FakeComponent *>(part)->requests, QStringList{QStringLiteral("Photos+1")});
    const auto requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QStringLiteral("POST"));
    // The space must be sent as %20 and the plus as %2B, since a bare plus can be read as a space.
    QCOMPARE(requests.first().rawPath, QStringLiteral("/pfs/anna/My%20PC/Photos%2B1"));
    QCOMPARE(requests.first().queryItem(QStringLiteral("dl")), QStringLiteral("true"));
    QCOMPARE(m_store.removedExcludes,
             (QStringList{QStringLiteral("/home/a/Photos/raw"), QStringLiteral("/home/a/Photos")}));
    // The tree goes first, then the queued files, the files and the folder's own row. The
    // exclusions are committed before the deletion is announced.
    QCOMPARE(m_store.calls, (QStringList{"tree /home/a/Photos", "queue 7", "files 7", "row 7", "commit",
                                         "deleted Photos+1 /home/a/Photos"}));
}

// Two of three components confirm and one stays silent. The task must fail before it touches the
// service or the store, so that nothing is deleted while a component may still be using the
// folder.
void DeleteMountpointTest::silentComponentTimesOut()
{
    PFTP::setDeleteMountpointTiming({20, 20, 100});
    m_store.parts = QList<QObject *>{new FakeComponent(true), new FakeComponent(false), new FakeComponent(true)};
    PFTP::DeleteMountpointTask task(QStringLiteral("My PC"), QStringLiteral("Photos+1"),
                                    QStringLiteral("/home/a/Photos"), m_manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(done.wait(5000));
    QVERIFY(!task.isSuccess());
    QVERIFY(m_service->requests().isEmpty());
    QVERIFY(m_store.calls.isEmpty());
    // The timing applies to later tasks too, so the longer limit is put back.
    PFTP::setDeleteMountpointTiming({20, 20, 2000});
}

void DeleteMountpointTest::remoteDeleteOutcomes_data()
{
    QTest::addColumn<QString>("fault"); // "", "alive:N" (N answers that the folder lives), "404", "423", "401"
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<int>>("statuses"); // of the requests, in order
    QTest::newRow("deleted at once") << "" << true << "" << QList<int>{200};
    // A status of 200 is not enough for success: while the body still describes the folder, the
    // task tries again. Here two such answers come first and the third request really deletes.
    QTest::newRow("still there twice, then deleted") << "alive:2" << true << "" << QList<int>{200, 200, 200};
    // Four attempts are the limit. A fifth request would show up as an extra status.
    QTest::newRow("still there at every attempt")
        << "alive:4" << false << "Unable to delete folder remotely" << QList<int>{200, 200, 200, 200};
    QTest::newRow("already gone") << "404" << true << "" << QList<int>{404};
    QTest::newRow("locked account") << "423" << false << "Account has been locked" << QList<int>{423};
    QTest::newRow("refused password, then new credentials") << "401" << true << "" << QList<int>{401, 200};
}

// Would catch a retry count off by one, a 404 taken for a failure, a locked account taken for
// another error, and a refused password that fails the deletion or restarts it twice.
void DeleteMountpointTest::remoteDeleteOutcomes()
{
    // The columns "succeeds" and "error" are not fetched here, because QTEST reads them by name
    // further down.
    QFETCH(QString, fault);
    QFETCH(QList<int>, statuses);
    // A live folder of its own for each case; the faults answer only its deletion.
    static int row = 0;
    const QString folder = QStringLiteral("Folder%1").arg(++row);
    QVERIFY(m_service->addFiles(kUser, QJsonArray{QJsonObject{{"device", "My PC"}, {"mountpoint", folder},
                                                              {"path", "a.jpg"}, {"content", "x"}}}));
    QVERIFY(m_service->clearRequests());
    // Faults are matched on the decoded path, so the space stands as it is and not as %20.
    const QString path = QStringLiteral("/pfs/anna/My PC/") + folder;
    if (fault.startsWith(QLatin1String("alive:"))) {
        const QString alive = QStringLiteral("<?xml version=\"1.0\"?>\n<mountPoint>\n  <name>%1</name>\n"
                                             "  <device>My PC</device>\n  <user>anna</user>\n</mountPoint>\n")
                                  .arg(folder);
        // "alive:" has six characters, so mid(6) leaves the number: "alive:2" gives 2. After that
        // many answers the fault is used up and the service handles the request itself.
        QVERIFY(m_service->setFault(QJsonObject{{"kind", "status"}, {"status", 200}, {"path", path},
                                                {"body", alive}, {"times", fault.mid(6).toInt()}}) >= 0);
    } else if (fault == QLatin1String("404")) {
        QVERIFY(m_service->failWithStatus(path, 404, 1) >= 0);
    } else if (fault == QLatin1String("423")) {
        QVERIFY(m_service->failWithStatus(path, 423, 1) >= 0);
    } else if (fault == QLatin1String("401")) {
        QVERIFY(m_service->refuseCredentials(kUser, 1) >= 0);
    }
    Account::NotificationCenter *hub = Account::NotificationCenter::instance();
    hub->setNewCredentialsDelay(10);
    int recoveries = 0;
    // Plays the part that obtains new credentials. The stored password is already right and the
    // service merely refuses it once, so announcing it again is enough. The lambda refers to a
    // local counter, which is why the connection is cut before the function ends.
    connect(hub, &Account::NotificationCenter::NewCredentialsRequested, this, [&] {
        ++recoveries;
        hub->provideNewCredentials(kUser, kPassword);
    });

    PFTP::DeleteMountpointRemoteTask task(QStringLiteral("My PC"), folder, m_manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(done.wait(20000));
    QTEST(task.isSuccess(), "succeeds");
    // The error text is compared only for a failed task.
    if (!task.isSuccess())
        QTEST(task.errorString(), "error");
    // The service may record a request slightly after the task has completed, so the number is
    // waited for.
    QTRY_COMPARE(m_service->requests().size(), statuses.size());
    QList<int> seen;
    for (const LocalService::Request &request : m_service->requests())
        seen << request.status;
    QCOMPARE(seen, statuses);
    QCOMPARE(recoveries, fault == QLatin1String("401") ? 1 : 0);
    // Nothing more follows the completion: no late retry, no second restart.
    QTest::qWait(100);
    QCOMPARE(done.count(), 1);
    QCOMPARE(m_service->requests().size(), statuses.size());
    disconnect(hub, nullptr, this, nullptr);
    // A fault left over could answer requests of the next case.
    QVERIFY(m_service->clearFaults());
}

QTEST_GUILESS_MAIN(DeleteMountpointTest)
#include "deletemountpoint.moc"
