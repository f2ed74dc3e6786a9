// The service task framework: results and error texts, the chaining of child tasks, the
// headers of server tasks, and, against the local service, leaf and composite tasks that
// fail with the service's error text and restart once after new credentials.
#include "notificationcenter.h"
#include "pftptask.h"
#include "pnuser.h"
#include "requestidentity.h"
#include "servererrorreply.h"
#include "taskconfig.h"

#include "clientenv.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"
#include "xmlfixture.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using PFTP::PftpTask;

namespace {

// A well-formed address that configure() accepts, for tests that need a configured layer but no
// answer. No test waits for a reply from it.
const QString kUnusedServer = QStringLiteral("https://127.0.0.1:9/pfs");

// A task that needs no request: it starts or refuses to, and succeeds or fails at once.
class FakeTask : public PftpTask
{
    Q_OBJECT

public:
    // The log is shared by the tasks of one test and not owned. It must outlive them, which is why
    // the tests declare it before the chain that owns the tasks.
    FakeTask(const QString &name, QStringList *log, QNetworkAccessManager *manager, QObject *parent = nullptr)
        : PftpTask(manager, parent), m_name(name), m_log(log)
    {
    }

    // These switches are read by start(), so a test has to set them before the task or its chain
    // is started.
    bool startable = true;
    bool succeeds = true;
    bool completesTwice = false;

    // Tells apart two ways of failing. A task that cannot start returns false, leaves no entry in
    // the log and announces nothing. A task that starts and fails returns true, and the failure is
    // learned from its state once completed() arrives.
    bool start() override
    {
        // Opens the run before a result is recorded; the other tasks here that run also begin with
        // it.
        beginRun();
        if (!startable)
            return fail(QStringLiteral("%1 cannot start").arg(m_name));
        *m_log << m_name;
        // The outcome is recorded before completion is announced, because listeners read it as
        // soon as the signal arrives.
        if (succeeds)
            succeedWithResult(m_name);
        else
            fail(QStringLiteral("%1 failed").arg(m_name));
        // Both signals are emitted from one queued call, after start() has returned. The parent is
        // listening by then and receives the second signal directly after the first. Using the
        // task as context drops the call if the task is deleted earlier.
        if (completesTwice)
            QMetaObject::invokeMethod(this, [this] { emit completed(); emit completed(); }, Qt::QueuedConnection);
        else
            completeLater();
        return true;
    }
    QString name() const override { return m_name; }

    // Exposed for the result conventions.
    using PftpTask::fail;
    using PftpTask::failWithArg;
    using PftpTask::succeed;

private:
    QString m_name;
    QStringList *m_log;
};

// GET of the task layer's server base URL and the given segments, the way every request task
// is built: headers stamped, the body as the result, 401 waits for new credentials.
class GetTask : public PftpTask
{
    Q_OBJECT

public:
    GetTask(const QString &name, const QStringList &segments, QNetworkAccessManager *manager, QObject *parent = nullptr)
        : PftpTask(manager, parent), m_name(name), m_segments(segments)
    {
    }

    // Counts the requests sent, restarts included. A start refused by isSane() is not counted.
    int starts = 0;

    // Also runs again after a 401, once new credentials are there, so it builds a new request each
    // time and keeps nothing from the previous attempt.
    bool start() override
    {
        beginRun();
        // Checked before the address is built: without a network manager or a configured server
        // there is nothing to send, and the caller gets false without a completion.
        if (!isSane())
            return fail(QStringLiteral("Insane"));
        QNetworkRequest request(PFTP::taskUrl(m_segments));
        prepareRequest(request);
        QNetworkReply *reply = networkAccessManager()->get(request);
        // The reply finishes through the event loop, so connecting after get() does not miss the
        // signal.
        connect(reply, &QNetworkReply::finished, this, &GetTask::finished);
        logRequest(reply);
        ++starts;
        return true;
    }
    QString name() const override { return m_name; }

private slots:
    // Ends a run in one of three ways: it stores the body, stores an error text, or waits for
    // credentials. The first two announce completion; the third leaves the task running.
    void finished()
    {
        // sender() gives the reply only while this slot is being invoked by its signal, so the
        // slot must not be called directly.
        auto *reply = qobject_cast<QNetworkReply *>(sender());
        logReply(reply);
        if (reply->error() != QNetworkReply::NoError) {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401) {
                // Returns without announcing completion, so a parent or spy notices nothing
                // between the 401 and the restarted request.
                waitForNewCredentials(reply);
                return;
            }
            // The text depends on the body: a readable service error gives "404 - DeviceNotFound -
            // ...", anything else an "HTTP Error" line with the task name and status. See
            // serviceErrorText() and otherHttpErrorText().
            failFromReply(reply);
        } else {
            succeedWithResult(reply->readAll());
        }
        // Deferred, because the reply is still emitting the signal that led here.
        reply->deleteLater();
        // Comes last, since listeners may read the result or start the next child right away.
        announceCompleted();
    }

private:
    QString m_name;
    QStringList m_segments;
};

// Runs its children one after another; succeeds with the last child's result, fails with
// the first failing child's error.
class ChainTask : public PftpTask
{
    Q_OBJECT

public:
    ChainTask(QNetworkAccessManager *manager, QObject *parent = nullptr) : PftpTask(manager, parent) {}

    // Run in list order. The list does not own the tasks; the tests give them the chain as parent,
    // which deletes them with it.
    QList<PftpTask *> children;
    // When false, handleChild() stores neither a result nor an error, which leaves the chain in
    // its initial state even though its children have run.
    bool recordsOutcome = true;
    // Names in the order in which handleChild() received the completed children.
    QStringList handled;

    // Passes on the answer of startChildren(): false if the first child refuses to start, true
    // once it is running. Later children that refuse are reported through completion instead, as
    // start() has long returned.
    bool start() override
    {
        beginRun();
        if (!isSane())
            return fail(QStringLiteral("Insane"));
        return startChildren(children);
    }
    QString name() const override { return QStringLiteral("ChainTask"); }
    // Called with each completed child. True lets the chain go on to the next one, and false ends
    // it. The child's error must be copied here, because the chain reports its own errorString().
    bool handleChild(PftpTask *child) override
    {
        handled << child->name();
        if (!child->isSuccess()) {
            if (recordsOutcome)
                fail(child->errorString());
            return false;
        }
        // next() is null for the last child, so only that child's result becomes the chain's. With
        // first, second and third, the first two pass through without storing anything.
        if (recordsOutcome && !child->next())
            succeedWithResult(child->result());
        return true;
    }
};

}

// Tests the task base class in two settings. Tests with FakeTask or small local classes need no
// service and check results, chaining, headers and logging. The others call startService() and
// send real requests through GetTask. Configuration, log level and hub connections are global to
// the process, so init() and cleanup() reset them around every test, and a test may change them
// freely.
class ServiceTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resultConventions();
    void serverErrorReply_data();
    void serverErrorReply();
    void configuration_data();
    void configuration();
    void insaneTasksDoNotStart();

    void childrenRunOneAfterAnother();
    void aChildThatCannotStartFailsTheChain();
    void aFailedChildEndsTheChain();
    void aChainThatRecordsNothingIsNotCompleted();
    void aDoubleCompletionIsAnnouncedOnce();

    void taskHeaders_data();
    void taskHeaders();
    void commonHeadersAfterAccept();
    void loggedUrlsHideQueryValues();

    void leafTaskAgainstTheService();
    void serviceErrorText();
    void otherHttpErrorText();
    void restartsOnceAfterNewCredentials();
    void aRestartThatCannotStartCompletesTheTask();
    void compositeAgainstTheService();

private:
    void startService();
    // Plays the credential recovery: every request for credentials is answered with these.
    void answerCredentialRequests(const QString &password);

    // Created afresh in init() and deleted in cleanup(), so no connection or pending request
    // passes from one test to the next.
    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<LocalService> m_service;
    // Counted by the handler that answerCredentialRequests() installs; a test that connects its
    // own handler leaves it at 0.
    int m_credentialRequests = 0;
};

void ServiceTasksTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess(false));
    // Set once, since the notification center is a single shared instance; it applies to each test
    // that goes through a credential recovery.
    Account::NotificationCenter::instance()->setNewCredentialsDelay(10);
}

// Puts the layer back into a configured state. This matters after tests that leave it with an
// empty configuration, such as insaneTasksDoNotStart().
void ServiceTasksTest::init()
{
    ClientEnv::freshStore();
    m_manager = new QNetworkAccessManager(this);
    PFTP::TaskConfig config;
    config.server = kUnusedServer;
    config.user = QStringLiteral("anna");
    QVERIFY(PFTP::configure(config));
    m_credentialRequests = 0;
}

// QtTest also calls this after a failed test, so the global state is restored whichever way the
// test ended.
void ServiceTasksTest::cleanup()
{
    // The handlers are lambdas on a hub that outlives the test. Left connected, an old one would
    // answer and count the next test's credential requests as well.
    disconnect(Account::NotificationCenter::instance(), nullptr, this, nullptr);
    m_service.reset();
    delete m_manager;
    m_manager = nullptr;
    plog::setLevel(plog::Level::Info);
}

// Starts a service with one account and one file, then replaces the unused address from init()
// with the service's own. Tests rely on PC existing and on there being no device called Laptop.
void ServiceTasksTest::startService()
{
    QVERIFY(ServiceFixture::startWithAccount(m_service, QStringLiteral("anna"), QStringLiteral("secret")));
    QVERIFY(m_service->addFiles(QStringLiteral("anna"),
                                QJsonArray{QJsonObject{{"device", "PC"}, {"mountpoint", "Docs"},
                                                       {"path", "a.txt"}, {"content", "hello"}}}));
    QVERIFY(ServiceFixture::pointTasksAt(*m_service, QStringLiteral("anna"), QStringLiteral("secret")));
}

// Must be called before the task starts, so that the first 401 already finds a listener.
void ServiceTasksTest::answerCredentialRequests(const QString &password)
{
    auto *hub = Account::NotificationCenter::instance();
    // Naming this test object as the receiver is what allows cleanup() to remove the connection.
    connect(hub, &Account::NotificationCenter::NewCredentialsRequested, this, [this, hub, password] {
        ++m_credentialRequests;
        // The identity is updated before the hub announces the credentials, so that a task
        // restarted by the announcement can stamp its request with them.
        RequestIdentity::setCredentials(QStringLiteral("anna"), password);
        hub->provideNewCredentials(QStringLiteral("anna"), password);
    });
}

// The task is never started here; the outcome methods are called directly to fix what they leave
// behind.
void ServiceTasksTest::resultConventions()
{
    QStringList log;
    FakeTask task(QStringLiteral("Fake"), &log, m_manager);
    QCOMPARE(task.errorString(), QStringLiteral("Not completed yet"));
    QVERIFY(!task.isSuccess());
    task.succeed();
    QVERIFY(task.isSuccess());
    // Succeeding without a result stores true as the value, so value() is not empty after a
    // success.
    QCOMPARE(task.value(), QVariant(true));
    // fail() returns false, which lets a start() method record its error and refuse in one return
    // statement.
    QVERIFY(!task.fail(QStringLiteral("broken")));
    QVERIFY(!task.isSuccess()); // failing after success clears it
    QCOMPARE(task.errorString(), QStringLiteral("broken"));
    // The argument itself contains %2. It has to come through untouched, so text from outside that
    // happens to hold a placeholder is not altered.
    QVERIFY(!task.failWithArg(QStringLiteral("Unable to %1"), QStringLiteral("read %2")));
    QCOMPARE(task.errorString(), QStringLiteral("Unable to read %2"));
}

// The indented and compact rows expect the same text, so blanks between elements must not reach
// it. A missing or non-numeric code makes the reply invalid, while missing texts do not: the
// code-only row gives "409 -  - ", with two empty parts around the second separator.
void ServiceTasksTest::serverErrorReply_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::newRow("indented") << "task-error.indented.xml" << true << "404 - X - gone";
    QTest::newRow("compact") << "task-error.compact.xml" << true << "404 - X - gone";
    QTest::newRow("code only") << "task-error-code-only.xml" << true << "409 -  - ";
    QTest::newRow("code not a number") << "task-error-not-a-number.xml" << false << "Invalid Error";
    QTest::newRow("html page") << "html-error.html" << false << "Invalid Error";
    // A well-formed error from the other kind of request has a different layout and must not be
    // accepted as a task error.
    QTest::newRow("file-request body") << "server-error.indented.xml" << false << "Invalid Error";
}

// The expected values are not fetched; QTEST looks them up by column name, so those names must
// match the data function.
void ServiceTasksTest::serverErrorReply()
{
    QFETCH(QString, fixture);
    QXmlStreamReader reader(xmlFixture(fixture));
    const PFTP::ServerErrorReply reply(&reader);
    QTEST(reply.isValid(), "valid");
    QTEST(reply.toString(), "text");
}

// An address is usable here if it is complete, with scheme and host. The second and fourth rows
// are no addresses at all; the third lacks just the scheme.
void ServiceTasksTest::configuration_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("usable");
    QTest::newRow("https") << "https://127.0.0.1:8443/pfs" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no scheme") << "127.0.0.1/pfs" << false;
    QTest::newRow("words") << "not a url" << false;
}

void ServiceTasksTest::configuration()
{
    QFETCH(QString, server);
    PFTP::TaskConfig config;
    config.server = server;
    config.user = QStringLiteral("anna");
    config.paused = true;
    QTEST(PFTP::configure(config), "usable");
    // Checked for the unusable rows too: configure() stores the server even when it returns false.
    QCOMPARE(PFTP::taskConfig().server, server);
    // configure() also fills the start-up copy. Setting paused to false and calling setServer()
    // afterwards shows that the two copies are separate.
    QVERIFY(PFTP::startupConfig().paused);
    config.paused = false;
    PFTP::setServer(config);
    QVERIFY(PFTP::startupConfig().paused); // setServer leaves the start-up list's copy
}

void ServiceTasksTest::insaneTasksDoNotStart()
{
    // The layer is configured by init(), so the null manager is the sole reason for this refusal.
    GetTask withoutManager(QStringLiteral("User"), {QStringLiteral("anna")}, nullptr);
    QVERIFY(!withoutManager.start());
    QCOMPARE(withoutManager.errorString(), QStringLiteral("Insane"));

    // Now the manager is valid and the configuration is empty, which isolates the other condition.
    PFTP::setServer(PFTP::TaskConfig()); // before the controller configured the layer
    GetTask unconfigured(QStringLiteral("User"), {QStringLiteral("anna")}, m_manager);
    QSignalSpy completed(&unconfigured, &PftpTask::completed);
    QVERIFY(!unconfigured.start());
    QCOMPARE(unconfigured.errorString(), QStringLiteral("Insane"));
    // Runs the event loop for a moment, so that a completion queued by mistake would reach the spy
    // before the count is checked.
    QTest::qWait(10);
    QCOMPARE(completed.count(), 0);
}

// Checks order, hand-over and result of a chain in which each child succeeds.
void ServiceTasksTest::childrenRunOneAfterAnother()
{
    QStringList log;
    ChainTask chain(m_manager);
    for (const char *name : {"first", "second", "third"})
        chain.children << new FakeTask(QLatin1String(name), &log, m_manager, &chain);
    QSignalSpy completed(&chain, &PftpTask::completed);
    QVERIFY(chain.start());
    QCOMPARE(log, QStringList{"first"}); // the next one waits for the first to complete
    // wait() looks for a signal emitted from now on, so this also requires that completion comes
    // after start() has returned.
    QVERIFY(completed.wait(5000));
    QCOMPARE(log, (QStringList{"first", "second", "third"}));
    // Each child that ran was also handed to handleChild(), in the same order.
    QCOMPARE(chain.handled, log);
    QVERIFY(chain.isSuccess());
    QCOMPARE(chain.result().toString(), QStringLiteral("third"));
    // A further turn of the event loop, to catch a second completion that would come late.
    QTest::qWait(10);
    QCOMPARE(completed.count(), 1);
}

// Covers both places where a child can refuse. In the middle of a chain the failure arrives with
// completed(); at the first child it makes the chain's own start() return false.
void ServiceTasksTest::aChildThatCannotStartFailsTheChain()
{
    QStringList log;
    ChainTask chain(m_manager);
    auto *first = new FakeTask(QStringLiteral("first"), &log, m_manager, &chain);
    auto *second = new FakeTask(QStringLiteral("second"), &log, m_manager, &chain);
    auto *third = new FakeTask(QStringLiteral("third"), &log, m_manager, &chain);
    // Only the middle child refuses, so the log must stop at "first": the third child is not tried
    // after the refusal.
    second->startable = false;
    chain.children << first << second << third;
    plog::Capture capture;
    QSignalSpy completed(&chain, &PftpTask::completed);
    // True although the chain is going to fail, because at this point only the first child has
    // been started.
    QVERIFY(chain.start());
    QVERIFY(completed.wait(5000));
    QCOMPARE(log, QStringList{"first"});
    QVERIFY(!chain.isSuccess());
    // The refusing child's text becomes the chain's error without ChainTask recording it; the
    // framework does that when a start fails.
    QCOMPARE(chain.errorString(), QStringLiteral("second cannot start"));
    QVERIFY(capture.contains(QStringLiteral("Failed to start internal task : second : second cannot start")));

    // The first child cannot start: the chain does not start either.
    ChainTask refused(m_manager);
    auto *only = new FakeTask(QStringLiteral("only"), &log, m_manager, &refused);
    only->startable = false;
    refused.children << only;
    // The refusal is visible at once, so there is no completion to wait for.
    QVERIFY(!refused.start());
    QCOMPARE(refused.errorString(), QStringLiteral("only cannot start"));
}

// Unlike a refusal, this child starts and is therefore in the log. Its failure goes through
// handleChild(), which returns false and keeps the second child from running.
void ServiceTasksTest::aFailedChildEndsTheChain()
{
    QStringList log;
    ChainTask chain(m_manager);
    auto *first = new FakeTask(QStringLiteral("first"), &log, m_manager, &chain);
    auto *second = new FakeTask(QStringLiteral("second"), &log, m_manager, &chain);
    first->succeeds = false;
    chain.children << first << second;
    plog::Capture capture;
    QSignalSpy completed(&chain, &PftpTask::completed);
    QVERIFY(chain.start());
    QVERIFY(completed.wait(5000));
    QCOMPARE(log, QStringList{"first"});
    QCOMPARE(chain.errorString(), QStringLiteral("first failed"));
    QVERIFY(capture.contains(QStringLiteral("Internal event failed : first : first failed")));
    QTest::qWait(10);
    // The failed chain must be announced once, just like a successful one.
    QCOMPARE(completed.count(), 1);
}

void ServiceTasksTest::aChainThatRecordsNothingIsNotCompleted()
{
    QStringList log;
    ChainTask chain(m_manager);
    chain.recordsOutcome = false;
    chain.children << new FakeTask(QStringLiteral("last"), &log, m_manager, &chain);
    QSignalSpy completed(&chain, &PftpTask::completed);
    QVERIFY(chain.start());
    QVERIFY(completed.wait(5000));
    // The child succeeded and the chain was announced, but neither implies success for the chain.
    // A composite has to record its outcome in handleChild(), or it keeps the initial text "Not
    // completed yet".
    QVERIFY(!chain.isSuccess());
    QCOMPARE(chain.errorString(), QStringLiteral("Not completed yet"));
}

// The child's second signal arrives when the chain has already dealt with it. It must be logged
// and ignored, not handled as another step or announced again.
void ServiceTasksTest::aDoubleCompletionIsAnnouncedOnce()
{
    QStringList log;
    ChainTask chain(m_manager);
    auto *child = new FakeTask(QStringLiteral("twice"), &log, m_manager, &chain);
    child->completesTwice = true;
    chain.children << child;
    plog::Capture capture;
    QSignalSpy completed(&chain, &PftpTask::completed);
    QVERIFY(chain.start());
    QVERIFY(completed.wait(5000));
    QTest::qWait(20);
    QCOMPARE(completed.count(), 1);
    QVERIFY(capture.contains(QStringLiteral("Double complete from twice >> ChainTask")));
}

// The device name is sent percent-encoded as UTF-8. The last row turns / into %2F, ? into %3F, &
// into %26, the blank into %20 and é into %C3%A9.
void ServiceTasksTest::taskHeaders_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("encodedDevice");
    QTest::newRow("token, blank in the name") << "tok-1" << "Anna PC" << QByteArray("Anna%20PC");
    QTest::newRow("no token") << "" << "PC" << QByteArray("PC");
    QTest::newRow("reserved characters") << "t" << QString::fromUtf8("a/b?c&d é") << QByteArray("a%2Fb%3Fc%26d%20%C3%A9");
}

// Fixes the names, order and values of the headers of a server task, with and without a token.
void ServiceTasksTest::taskHeaders()
{
    QFETCH(QString, token);
    QFETCH(QString, device);
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    RequestIdentity::setDeviceIds(QStringLiteral("1234567890ssssssssssssssssss"), QStringLiteral("sid-1"), device);
    // Local and without Q_OBJECT, since moc does not handle local classes. start() merely
    // satisfies the interface; the test calls addTaskHeaders() itself.
    class HeaderTask : public PftpTask
    {
    public:
        HeaderTask(const QString &token, QNetworkAccessManager *manager) : PftpTask(token, manager) {}
        bool start() override { return false; }
        QString name() const override { return QStringLiteral("HeaderTask"); }
    };
    HeaderTask headerTask(token, m_manager);
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1/opin/tasks/anna/getTasks")));
    QVERIFY(headerTask.addTaskHeaders(request));
    // The comparison includes the order, so the optional token header has to be added at its place
    // between the client id and the common headers.
    QList<QByteArray> expected{"x-client-taskversion", "x-client-device", "Accept", "x-client-cid"};
    if (!token.isEmpty())
        expected << "x-auth-token";
    expected << "User-Agent" << "Authorization" << "X-PeltoAPIVersion" << "X-Pfs-DeviceName";
    QCOMPARE(request.rawHeaderList(), expected);
    QCOMPARE(request.rawHeader("x-client-taskversion"), QByteArray("1"));
    QTEST(request.rawHeader("x-client-device"), "encodedDevice");
    QCOMPARE(request.rawHeader("Accept"), QByteArray("application/xml"));
    QCOMPARE(request.rawHeader("x-client-cid"), QByteArray("1234567890ssssssssssssssssss"));
    // Serves both cases: a header that is not set reads as an empty value, which equals the empty
    // token.
    QCOMPARE(request.rawHeader("x-auth-token"), token.toUtf8());
}

// An ordinary request gets Accept and the common headers, without the x-client entries or the
// device name that addTaskHeaders() adds.
void ServiceTasksTest::commonHeadersAfterAccept()
{
    class HeaderTask : public PftpTask
    {
    public:
        using PftpTask::PftpTask;
        bool start() override { return false; }
        QString name() const override { return QStringLiteral("HeaderTask"); }
    };
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    HeaderTask task(m_manager);
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1/pfs/anna")));
    QVERIFY(task.prepareRequest(request));
    QCOMPARE(request.rawHeaderList(),
             (QList<QByteArray>{"Accept", "User-Agent", "Authorization", "X-PeltoAPIVersion"}));
}

// Query values may be keys, so the log shows the parameter names and replaces each value with
// three dots.
void ServiceTasksTest::loggedUrlsHideQueryValues()
{
    PFTP::TaskConfig config;
    config.server = kUnusedServer;
    config.user = QStringLiteral("anna");
    PFTP::setServer(config);
    class QueryTask : public PftpTask
    {
    public:
        using PftpTask::PftpTask;
        bool start() override
        {
            QNetworkRequest request(PFTP::taskUrl({QStringLiteral("links")}, {{"APIKEY", "SECRETKEY"}, {"x", "1"}}));
            QNetworkReply *reply = networkAccessManager()->get(request);
            logRequest(reply);
            // The log line is written before this, so no answer is needed and the request can be
            // dropped.
            reply->abort();
            reply->deleteLater();
            return true;
        }
        QString name() const override { return QStringLiteral("QueryTask"); }
    };
    // Set before the task runs, so the request line can be captured; cleanup() returns the level
    // to Info.
    plog::setLevel(plog::Level::Trace);
    plog::Capture capture;
    QueryTask task(m_manager);
    task.start();
    QVERIFY(capture.contains(QStringLiteral("GET https://127.0.0.1:9/pfs/links?APIKEY=...&x=...")));
    // Looks through everything captured, not just the line matched above, so the value may not
    // turn up in another message either.
    QVERIFY(!capture.contains(QStringLiteral("SECRETKEY")));
}

void ServiceTasksTest::leafTaskAgainstTheService()
{
    startService();
    GetTask task(QStringLiteral("GetUserTask"), {QStringLiteral("anna")}, m_manager);
    QSignalSpy completed(&task, &PftpTask::completed);
    QVERIFY(task.start());
    // The time is an upper limit; wait() returns as soon as the signal arrives.
    QVERIFY(completed.wait(30000));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QXmlStreamReader reader(task.result().toByteArray());
    QCOMPARE(PNUser(&reader).username(), QStringLiteral("anna"));
    const QList<LocalService::Request> seen = m_service->requestsTo(QStringLiteral("/pfs/anna"));
    // One request is enough: the credentials go out with the first one instead of after a refusal.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().header("Accept"), QByteArray("application/xml"));
    QCOMPARE(seen.first().authUser, QStringLiteral("anna"));
}

void ServiceTasksTest::serviceErrorText()
{
    startService();
    GetTask task(QStringLiteral("GetDeviceTask"), {QStringLiteral("anna"), QStringLiteral("Laptop")}, m_manager);
    QSignalSpy completed(&task, &PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(completed.wait(30000));
    QVERIFY(!task.isSuccess());
    // Code, reason and message come from the service's XML body, in the format tested in
    // serverErrorReply().
    QCOMPARE(task.errorString(), QStringLiteral("404 - DeviceNotFound - No device 'Laptop'"));
}

void ServiceTasksTest::otherHttpErrorText()
{
    startService();
    // Makes the service answer with an HTML page, as a gateway might, so there is no service error
    // to read. A positive return value means the fault was accepted.
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "status"}, {"path", "/pfs/anna"}, {"status", 502},
                                            {"content_type", "text/html"},
                                            {"body", "<html><body><h1>502 Bad Gateway</h1></body></html>"}})
            > 0);
    GetTask task(QStringLiteral("GetUserTask"), {QStringLiteral("anna")}, m_manager);
    QSignalSpy completed(&task, &PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(completed.wait(30000));
    QVERIFY(task.errorString().startsWith(QStringLiteral("HTTP Error GetUserTask - (502) ")));
    // Something must follow the status, but the wording is left open because it is not the
    // service's own.
    QVERIFY(task.errorString().size() > QStringLiteral("HTTP Error GetUserTask - (502) ").size());
}

// Refused twice: two requests for new credentials, two restarts, one completion, three
// requests on the wire. A task that kept its first subscription would restart twice on the
// second recovery.
void ServiceTasksTest::restartsOnceAfterNewCredentials()
{
    startService();
    // The service turns down the next two authentications even though the password is right, so
    // the same credentials succeed on the third attempt.
    QVERIFY(m_service->refuseCredentials(QStringLiteral("anna"), 2) > 0);
    answerCredentialRequests(QStringLiteral("secret"));
    plog::setLevel(plog::Level::Debug);
    plog::Capture capture;

    GetTask task(QStringLiteral("GetUserTask"), {QStringLiteral("anna")}, m_manager);
    QSignalSpy completed(&task, &PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(completed.wait(30000));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QCOMPARE(m_credentialRequests, 2);
    // The first start plus one restart for each of the two refusals.
    QCOMPARE(task.starts, 3);
    QCOMPARE(capture.lines().filter(QStringLiteral("Restarted task GetUserTask")).size(), 2);

    // Later recoveries no longer concern it.
    Account::NotificationCenter::instance()->provideNewCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    // Gives a subscription left over from the recoveries time to act; a further start would raise
    // the counts checked next.
    QTest::qWait(200);
    QCOMPARE(task.starts, 3);
    QCOMPARE(completed.count(), 1);

    const QList<LocalService::Request> seen = m_service->requestsTo(QStringLiteral("/pfs/anna"));
    QCOMPARE(seen.size(), 3);
    // The log is in order of arrival: two refusals, then the answer that completes the task.
    QCOMPARE(seen.at(0).status, 401);
    QCOMPARE(seen.at(1).status, 401);
    QCOMPARE(seen.at(2).status, 200);
}

// A restart can be refused just like a first start, but by now somebody is waiting for
// completed(). The task must therefore announce the failure, or its owner would wait for ever.
void ServiceTasksTest::aRestartThatCannotStartCompletesTheTask()
{
    startService();
    QVERIFY(m_service->refuseCredentials(QStringLiteral("anna"), 1) > 0);
    auto *hub = Account::NotificationCenter::instance();
    // The layer loses its server before the recovery answers.
    connect(hub, &Account::NotificationCenter::NewCredentialsRequested, this, [hub] {
        // With the configuration emptied, isSane() is false when the restart calls start(). The
        // order matters: the server has to be gone before the credentials are provided.
        PFTP::setServer(PFTP::TaskConfig());
        hub->provideNewCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    });
    plog::Capture capture;
    GetTask task(QStringLiteral("GetUserTask"), {QStringLiteral("anna")}, m_manager);
    QSignalSpy completed(&task, &PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(completed.wait(30000));
    // The text set by the refused start, "Insane", is replaced by one that names the failed
    // recovery.
    QCOMPARE(task.errorString(), QStringLiteral("Unable to restart task after auth error"));
    QVERIFY(capture.contains(QStringLiteral("Unable to restart task GetUserTask")));
    QTest::qWait(50);
    QCOMPARE(completed.count(), 1);
}

// A refusal inside a chain is settled by the child alone: it repeats its own request, and the
// chain neither restarts nor learns of the 401.
void ServiceTasksTest::compositeAgainstTheService()
{
    startService();
    QVERIFY(m_service->refuseCredentials(QStringLiteral("anna"), 1) > 0);
    answerCredentialRequests(QStringLiteral("secret"));
    ChainTask chain(m_manager);
    auto *user = new GetTask(QStringLiteral("GetUserTask"), {QStringLiteral("anna")}, m_manager, &chain);
    auto *device = new GetTask(QStringLiteral("GetDeviceTask"), {QStringLiteral("anna"), QStringLiteral("PC")},
                               m_manager, &chain);
    chain.children << user << device;
    QSignalSpy completed(&chain, &PftpTask::completed);
    QVERIFY(chain.start());
    QVERIFY(completed.wait(30000));
    QVERIFY2(chain.isSuccess(), qPrintable(chain.errorString()));
    // The first child appears once despite its two requests, because it completes only after the
    // restart.
    QCOMPARE(chain.handled, (QStringList{"GetUserTask", "GetDeviceTask"}));
    // The chain's result is the body fetched by its last child, the device listing.
    QVERIFY(chain.result().toByteArray().contains("<name>PC</name>"));
    QTest::qWait(50);
    QCOMPARE(completed.count(), 1);

    QStringList paths;
    for (const LocalService::Request &r : m_service->requests())
        paths << QStringLiteral("%1 %2").arg(r.path).arg(r.status);
    // The repeated request comes before the one for the device, so the second child waited for the
    // recovery and then passed at the first attempt.
    QCOMPARE(paths, (QStringList{"/pfs/anna 401", "/pfs/anna 200", "/pfs/anna/PC 200"}));
}

// A core application is enough: the tasks need an event loop and the network, but no windows.
QTEST_GUILESS_MAIN(ServiceTasksTest)
#include "servicetasks.moc"
