// The account notification hub: requests for new credentials and capacity, announcements of
// new credentials, and the authentication state.
#include "notificationcenter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

using Account::NotificationCenter;

// The slots share the one object behind NotificationCenter::instance(), and Qt Test runs them in
// the order declared here. What a slot changes on the hub is still there for the next one, so a
// slot that shortens the delay has to put it back.
class NotificationHubTest : public QObject
{
    Q_OBJECT

private slots:
    void everyRequestIsAnsweredAfterTheDelay();
    void requestsFromAnotherThreadArriveOnTheHubsThread();
    void capacitySignalsAreQueued();
    void credentials();
    void authState_data();
    void authState();
};

// Three requests within 100 ms give three announcements, each about 500 ms after its call;
// merging them is the recovery's business.
void NotificationHubTest::everyRequestIsAnsweredAfterTheDelay()
{
    NotificationCenter *hub = NotificationCenter::instance();
    QCOMPARE(NotificationCenter::kNewCredentialsDelayMs, 500);
    QElapsedTimer clock;
    QList<qint64> arrivals;
    QObject context; // no receiver outlives the test, even when it fails
    // The lambda writes to clock and arrivals by reference. Because context is declared after
    // both, it is destroyed before them and takes the connection with it, so a late announcement
    // can't write to dead locals.
    connect(hub, &NotificationCenter::NewCredentialsRequested, &context, [&] { arrivals << clock.elapsed(); });

    QList<qint64> calls;
    clock.start();
    for (int i = 0; i < 3; ++i) {
        // The pauses come before the second and third call, so the calls fall at about 0, 30 and
        // 60 ms. That is well inside the 500 ms delay, so no answer may have arrived when the loop
        // ends, although qWait() has been running the event loop.
        if (i > 0)
            QTest::qWait(30);
        calls << clock.elapsed();
        hub->requestNewCredentials();
    }
    QVERIFY(arrivals.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 3, 5000);
    for (int i = 0; i < 3; ++i) {
        const qint64 delay = arrivals.at(i) - calls.at(i);
        // Answers are paired with calls by position: a third call at 60 ms answered at 562 ms
        // gives a delay of 502. The upper bound is wide so that a busy machine does not fail the
        // test.
        QVERIFY2(delay >= 490 && delay < 3000, qPrintable(QString::number(delay)));
    }
    // The wait above ends as soon as three have arrived; this one gives a surplus fourth time to
    // show up.
    QTest::qWait(100);
    QCOMPARE(arrivals.size(), 3);
}

void NotificationHubTest::requestsFromAnotherThreadArriveOnTheHubsThread()
{
    NotificationCenter *hub = NotificationCenter::instance();
    hub->setNewCredentialsDelay(20);
    QThread *receivedOn = nullptr;
    QObject context;
    // A direct connection runs the lambda in whichever thread emits. With the default type Qt
    // would queue it to the thread of context, and the comparison below would hold even for a
    // signal emitted on the worker.
    connect(hub, &NotificationCenter::NewCredentialsRequested, &context,
            [&] { receivedOn = QThread::currentThread(); }, Qt::DirectConnection);

    QThread worker;
    worker.start();
    QObject onWorker;
    onWorker.moveToThread(&worker);
    // onWorker lives on the worker thread, so the queued lambda, and with it the request, runs
    // there.
    QMetaObject::invokeMethod(&onWorker, [hub] { hub->requestNewCredentials(); }, Qt::QueuedConnection);
    QTRY_VERIFY(receivedOn);
    QCOMPARE(receivedOn, QThread::currentThread());
    QCOMPARE(hub->thread(), QThread::currentThread());
    // Destroying a QThread that still runs aborts the program, so the thread is stopped and waited
    // for before worker and onWorker leave scope.
    worker.quit();
    QVERIFY(worker.wait(5000));
    hub->setNewCredentialsDelay(NotificationCenter::kNewCredentialsDelayMs);
}

void NotificationHubTest::capacitySignalsAreQueued()
{
    NotificationCenter *hub = NotificationCenter::instance();
    QSignalSpy requested(hub, &NotificationCenter::CapacityUpdateRequested);
    QSignalSpy provided(hub, &NotificationCenter::CapacityUpdateProvided);
    hub->requestCapacityUpdate();
    hub->provideCapacityUpdate();
    hub->requestCapacityUpdate();
    // Nothing is emitted inside the calls themselves; the spies fill once QTRY_COMPARE lets the
    // event loop run.
    QCOMPARE(requested.count(), 0);
    QCOMPARE(provided.count(), 0);
    QTRY_COMPARE(requested.count(), 2);
    QCOMPARE(provided.count(), 1);
}

void NotificationHubTest::credentials()
{
    NotificationCenter *hub = NotificationCenter::instance();
    QSignalSpy provided(hub, &NotificationCenter::NewCredentialsProvided);
    hub->setCredentials(QStringLiteral("anna"), QStringLiteral("first"));
    QCOMPARE(hub->user(), QStringLiteral("anna"));
    QCOMPARE(hub->password(), QStringLiteral("first"));

    hub->provideNewCredentials(QStringLiteral("anna"), QStringLiteral("second"));
    QCOMPARE(hub->password(), QStringLiteral("second"));
    // The new password can be read at once, while its announcement still waits for the event loop.
    QCOMPARE(provided.count(), 0);
    QTRY_COMPARE(provided.count(), 1);
    QCOMPARE(provided.at(0), (QVariantList{QStringLiteral("anna"), QStringLiteral("second")}));
    QTest::qWait(10);
    QCOMPARE(provided.count(), 1); // setCredentials announced nothing
}

void NotificationHubTest::authState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("blocked");
    // The rows run in order on the same hub, so the last one takes the state from 3 back to 0 and
    // shows that the block is lifted again.
    QTest::newRow("start") << 0 << false;
    QTest::newRow("1") << 1 << false;
    QTest::newRow("blocked") << 2 << true;
    QTest::newRow("gave up, client exits") << 3 << true;
    QTest::newRow("back to normal") << 0 << false;
}

void NotificationHubTest::authState()
{
    QFETCH(int, state);
    NotificationCenter::instance()->setAuthState(state);
    QCOMPARE(NotificationCenter::instance()->authState(), state);
    QTEST(NotificationCenter::instance()->isAuthBlocked(), "blocked");
}

// The tests get a QCoreApplication, which the timers and queued calls need, but no GUI.
QTEST_GUILESS_MAIN(NotificationHubTest)
#include "notificationhub.moc"
