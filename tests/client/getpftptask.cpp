// The generic GET task against the local service: its address and encoded query, the
// service's error texts, a locked account, and one restart after new credentials.
#include "applicationstate.h"
#include "getpftptask.h"
#include "notificationcenter.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "localservice.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using PFTP::GetPFTPTask;

// Runs GetPFTPTask against one local service with a single account, device and folder. The tests
// share three things outside the fixture: the credentials in RequestIdentity, the notification hub
// and the locked flag of the application state. init() makes the session and manager anew, and
// cleanup() cuts the hub connections and lifts the lock, so that the tests do not depend on their
// order.
class GetPftpTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addressAndQuery_data();
    void addressAndQuery();
    void unusablePathsAreNotSent();
    void serviceErrors_data();
    void serviceErrors();
    void restartsOnceAfterNewCredentials();
    void failsWhenNoNewCredentialsCome();

private:
    // True means that the task completed in time, with or without success. False also covers a
    // task that refused to start.
    bool run(GetPFTPTask *task);

    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
};

void GetPftpTaskTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess(false));
    // Called for its effect only: it creates the application state, whose locked flag the tests
    // read and reset through static methods.
    testApplicationState();
    // A short delay keeps the credential tests quick and well within their waits.
    Account::NotificationCenter::instance()->setNewCredentialsDelay(10);
    QVERIFY(ServiceFixture::startWithAccount(m_service, QStringLiteral("anna"), QStringLiteral("secret")));
    // With this file in place "anna/PC" and "anna/PC/Docs" exist on the service, while "anna/Nope"
    // does not.
    QVERIFY(m_service->addFiles(QStringLiteral("anna"),
                                QJsonArray{QJsonObject{{"device", "PC"}, {"mountpoint", "Docs"},
                                                       {"path", "a.txt"}, {"content", "hello"}}}));
}

void GetPftpTaskTest::init()
{
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, QStringLiteral("anna"), QStringLiteral("secret")));
    m_manager = new QNetworkAccessManager(this);
    QVERIFY(m_service->clearRequests());
}

void GetPftpTaskTest::cleanup()
{
    // The tests connect their handlers with the fixture as receiver. Without this call the handler
    // of one test would also answer in the next.
    disconnect(Account::NotificationCenter::instance(), nullptr, this, nullptr);
    delete m_manager;
    m_manager = nullptr;
    // The lock exists twice, on the service and as a flag in this process, and both must be
    // lifted.
    QVERIFY(m_service->lockAccount(QStringLiteral("anna"), false));
    Pelto::ApplicationState::setAccountLocked(false);
}

bool GetPftpTaskTest::run(GetPFTPTask *task)
{
    QSignalSpy done(task, &PFTP::PftpTask::completed);
    if (!task->start())
        return false;
    return done.wait(20000);
}

void GetPftpTaskTest::addressAndQuery_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("items");
    QTest::addColumn<QString>("rawPath");
    // The expected raw path leaves out the query, which the test checks item by item.
    QTest::newRow("two segments, no query") << "anna/PC" << QVariantMap() << "/pfs/anna/PC";
    QTest::newRow("a leading slash") << "/anna/PC" << QVariantMap() << "/pfs/anna/PC";
    // A value holding "&", "=", "+", "#" or "%" stays one value.
    QTest::newRow("values that would inject")
        << "anna/PC/Docs" << QVariantMap{{"mode", "list"}, {"search", "a&b=c+d#e%f"}} << "/pfs/anna/PC/Docs";
    // Left as they are, "?" would start the query and "#" the fragment, so they must arrive as %3F
    // and %23.
    QTest::newRow("a name with reserved characters")
        << "anna/PC/Docs/x?y#z" << QVariantMap() << "/pfs/anna/PC/Docs/x%3Fy%23z";
}

void GetPftpTaskTest::addressAndQuery()
{
    QFETCH(QString, path);
    QFETCH(QVariantMap, items);
    QHash<QString, QString> query;
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        query.insert(it.key(), it.value().toString());
    GetPFTPTask task(path, m_manager);
    // The name keeps the path just as it was given, including a leading slash.
    QCOMPARE(task.name(), QStringLiteral("GET %1").arg(path));
    task.setQueryItems(query);
    QVERIFY(run(&task));
    QTRY_COMPARE(m_service->requests().size(), 1); // recorded once answered
    const QList<LocalService::Request> sent = m_service->requests();
    QTEST(sent.first().rawPath, "rawPath");
    // The number of items shows whether a value was split. Unencoded, "a&b=c+d#e%f" would break at
    // the "&" and add an item named "b" to the two that were set.
    QCOMPARE(sent.first().query.size(), query.size());
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        QCOMPARE(sent.first().queryItem(it.key()), it.value());
    QCOMPARE(sent.first().header("x-client-taskversion"), QByteArray("1"));
    // The path with reserved characters names nothing that was added, so the content is checked
    // only for an answer of 200. The body is then in result(), and value() stays unset.
    if (sent.first().status == 200) {
        QVERIFY(task.isSuccess());
        QVERIFY(task.result().toByteArray().contains("<"));
        QVERIFY(!task.value().isValid());
    }
}

// These tasks fail inside start(), with the error text ready at once and no completion to wait
// for. Resolved by a server, "anna/../bob" would lead to another user's files.
void GetPftpTaskTest::unusablePathsAreNotSent()
{
    for (const QString &path : {QStringLiteral("anna/../bob"), QStringLiteral("anna//PC"), QStringLiteral("anna/.")}) {
        GetPFTPTask task(path, m_manager);
        QVERIFY(!task.start());
        QCOMPARE(task.errorString(), QStringLiteral("Unable to prepare http request"));
    }
    // A task without a network manager is turned down as well, with an error text of its own.
    GetPFTPTask insane(QStringLiteral("anna"), nullptr);
    QVERIFY(!insane.start());
    QCOMPARE(insane.errorString(), QStringLiteral("Insane"));
    QVERIFY(m_service->requests().isEmpty());
}

void GetPftpTaskTest::serviceErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("error");
    // The text joins the HTTP status, the service's error code and its message.
    QTest::newRow("missing device") << "anna/Nope" << false << "404 - DeviceNotFound - No device 'Nope'";
    // The device exists, so the lock alone causes this error.
    QTest::newRow("locked account") << "anna/PC" << true << "Account has been locked";
}

void GetPftpTaskTest::serviceErrors()
{
    QFETCH(QString, path);
    QFETCH(bool, locked);
    QVERIFY(m_service->lockAccount(QStringLiteral("anna"), locked));
    GetPFTPTask task(path, m_manager);
    QVERIFY(run(&task));
    QVERIFY(!task.isSuccess());
    QTEST(task.errorString(), "error");
    // The locked answer must set the flag for the whole process, and the plain 404 must leave it
    // unset.
    QCOMPARE(Pelto::ApplicationState::isAccountLocked(), locked);
}

void GetPftpTaskTest::restartsOnceAfterNewCredentials()
{
    // The old password makes the service refuse the first request, which starts the recovery.
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("old"));
    auto *hub = Account::NotificationCenter::instance();
    // The new password is stored before it is announced, because the restarted request has to be
    // sent with it.
    connect(hub, &Account::NotificationCenter::NewCredentialsRequested, this, [hub] {
        RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
        hub->provideNewCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    });
    GetPFTPTask task(QStringLiteral("anna/PC"), m_manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(done.wait(20000));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    // One request was refused with the old password and one answered with the new one.
    QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/PC")).size(), 2);
    // A later announcement finds the task unsubscribed.
    QSignalSpy provided(hub, &Account::NotificationCenter::NewCredentialsProvided);
    hub->provideNewCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    // The announcement goes out with a delay. Waiting for it makes sure that the counts below are
    // taken after the task could have reacted.
    QVERIFY(provided.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(done.count(), 1);
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/PC")).size(), 2);
}

// Would catch a task that stays subscribed for ever when the recovery gives up, holding
// whoever waits for its completion.
void GetPftpTaskTest::failsWhenNoNewCredentialsCome()
{
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("old"));
    auto *hub = Account::NotificationCenter::instance();
    // Reports that the recovery has failed, in place of new credentials. The reason given here
    // must come back in the task's error text after "No new credentials: ".
    connect(hub, &Account::NotificationCenter::NewCredentialsRequested, this,
            [hub] { hub->failNewCredentials(QStringLiteral("HTTP Error AuthProblemTask - (500) down")); });
    GetPFTPTask task(QStringLiteral("anna/PC"), m_manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(done.wait(20000));
    QVERIFY(!task.isSuccess());
    QCOMPARE(task.errorString(), QStringLiteral("No new credentials: HTTP Error AuthProblemTask - (500) down"));

    // Credentials that come later restart nothing.
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    QSignalSpy provided(hub, &Account::NotificationCenter::NewCredentialsProvided);
    hub->provideNewCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    QVERIFY(provided.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(done.count(), 1);
    // Only the refused request was sent. A second one would mean that the failed task had still
    // been listening.
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/PC")).size(), 1);
}

QTEST_GUILESS_MAIN(GetPftpTaskTest)
#include "getpftptask.moc"
