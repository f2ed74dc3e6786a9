// Connection state: reconnection delays, the long-outage banner, keep-alive timers and
// the deadline of a connection attempt.
#include "statemanager.h"

#include <plog.h>

#include <QAbstractSocket>
#include <QSignalSpy>
#include <QTest>

using PNote::Intervals;
using PNote::StateManager;

namespace {
// The proportions matter more than the values: the ping time-out is three ping intervals long, and
// the low jitter is no larger than the delay floor. The connection time-out is not set and keeps
// its default.
Intervals fastIntervals()
{
    Intervals iv;
    iv.pingIntervalMs = 100;
    iv.pingTimeoutMs = 300;
    iv.subscribeDeadlineMs = 300;
    iv.delayFloorMs = 20;
    iv.delayStepMs = 60;
    iv.delayCapMs = 600;
    iv.jitterLowMs = -20;
    iv.jitterHighMs = -10;
    return iv;
}
}

// The tests report connection changes to a StateManager as its user would and watch its signals
// through QSignalSpy. The waits run the event loop, without which the timers would not fire. Each
// test makes its own StateManager, so no timer carries over to the next.
class StateManagerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    void defaults()
    {
        // reconnectionDelay() expects numbers that follow from these defaults, so changing one
        // here means working out its rows again.
        const Intervals iv;
        QCOMPARE(iv.pingIntervalMs, 7000);
        QCOMPARE(iv.pingTimeoutMs, 14000);
        QCOMPARE(iv.connectTimeoutMs, 5000);
        QCOMPARE(iv.delayFloorMs, 2000);
        QCOMPARE(iv.delayStepMs, 6000);
        QCOMPARE(iv.delayCapMs, 60000);
        QCOMPARE(iv.jitterLowMs, -2000);
        QCOMPARE(iv.jitterHighMs, -1000);
    }

    void reconnectionDelay_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("socketError");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        const int refused = QAbstractSocket::ConnectionRefusedError;
        const int notFound = QAbstractSocket::HostNotFoundError;
        const int closed = QAbstractSocket::RemoteHostClosedError;
        const int timeout = QAbstractSocket::SocketTimeoutError;
        QTest::newRow("refused stays at the floor") << 7 << refused << 2000 << 2000;
        QTest::newRow("host not found stays at the floor") << 0 << notFound << 2000 << 2000;
        // The rows fit a step of 6000 times (attempts + 2) for a closed connection and times at
        // least 1 for other errors, less a jitter of 1000 or 2000. Closed after one attempt: 3 *
        // 6000 = 18000, so 16000 to 17000. The cap of 60000 comes before the jitter, hence 58000
        // to 59000. Refused and not found stay at 2000 without jitter.
        QTest::newRow("closed, first wait") << 0 << closed << 10000 << 11000;
        QTest::newRow("closed, one attempt") << 1 << closed << 16000 << 17000;
        QTest::newRow("closed, two attempts") << 2 << closed << 22000 << 23000;
        QTest::newRow("closed, capped") << 40 << closed << 58000 << 59000;
        QTest::newRow("other, first wait") << 0 << timeout << 4000 << 5000;
        QTest::newRow("other, one attempt") << 1 << timeout << 4000 << 5000;
        QTest::newRow("other, two attempts") << 2 << timeout << 10000 << 11000;
        QTest::newRow("unknown error (-1)") << 3 << -1 << 16000 << 17000;
        QTest::newRow("other, capped") << 100 << timeout << 58000 << 59000;
    }

    void reconnectionDelay()
    {
        QFETCH(int, attempts);
        QFETCH(int, socketError);
        QFETCH(int, low);
        QFETCH(int, high);
        StateManager state(0);
        const int delay = state.reconnectionDelay(attempts, socketError);
        QVERIFY2(delay >= low && delay <= high, qPrintable(QString::number(delay)));
        const int jitter = state.reconnectionJitter();
        QVERIFY(jitter == -2000 || jitter == -1000);
    }

    // Refused connections are retried at the floor; the banner comes once, at the 4th tick.
    void retriesAndBanner()
    {
        plog::Capture capture;
        StateManager state(8, fastIntervals());
        QSignalSpy retries(&state, &StateManager::retry);
        state.setConnected(false, QAbstractSocket::ConnectionRefusedError);
        QCOMPARE(state.retryInterval(), 20);
        // Waits for six retries, two beyond the fourth tick, so a banner repeated on later ticks
        // would be counted below.
        QTRY_VERIFY_WITH_TIMEOUT(retries.count() >= 6, 20000);
        int banners = 0;
        for (const QString &line : capture.lines())
            banners += line.contains(QLatin1String("Setting disconnected state")) ? 1 : 0;
        QCOMPARE(banners, 1);
        QVERIFY(capture.contains(QStringLiteral("Retrying .. Disconnected since startup / 4 attempts")));

        // A confirmed subscription resets the count; the next outage may write the banner again.
        state.setConnected(true, -1);
        QCOMPARE(state.attempts(), 0);
        QVERIFY(!state.isRetrying());
        state.setConnected(false, QAbstractSocket::ConnectionRefusedError);
        QTRY_VERIFY_WITH_TIMEOUT(state.attempts() >= 4, 20000);
        // The wording depends on history: "since startup" until a connection has been made, "for"
        // and a duration afterwards.
        QVERIFY(capture.contains(QStringLiteral("Retrying .. Disconnected for ")));
        state.reset();
        QVERIFY(!state.isRetrying());
        QCOMPARE(state.attempts(), 0);
    }

    // A ping after the interval; no pong within the time-out drops the connection, and each
    // pong postpones the next ping.
    void keepAlive()
    {
        StateManager state(0, fastIntervals());
        QSignalSpy pings(&state, &StateManager::ping);
        QSignalSpy drops(&state, &StateManager::force_dc);
        state.setConnected(true, -1);
        QVERIFY(pings.wait(5000));
        state.receivedPong();
        QVERIFY(pings.wait(5000));
        QCOMPARE(drops.count(), 0);
        QVERIFY(drops.wait(5000)); // no pong this time
        // The time-out lasts 300 ms and a ping interval 100 ms. Still two pings at the drop means
        // that none is sent while a pong is awaited.
        QCOMPARE(pings.count(), 2);
        state.setConnected(false, QAbstractSocket::RemoteHostClosedError);
        // 400 ms is four ping intervals, so the silence shows that losing the connection stopped
        // the pings.
        QVERIFY(!pings.wait(400));
    }

    // An attempt that never reaches a subscription is dropped at its deadline.
    void attemptDeadline()
    {
        Intervals iv = fastIntervals();
        // Moves the first ping far beyond the test, so that a drop can come from the deadline
        // alone and not from a missing pong.
        iv.pingIntervalMs = 60000;
        StateManager state(0, iv);
        QSignalSpy drops(&state, &StateManager::force_dc);
        state.attemptStarted();
        QVERIFY(drops.wait(5000));
        state.attemptStarted();
        state.setConnected(true, -1);
        // Twice the deadline of 300 ms passes without a drop: the confirmed subscription has ended
        // it.
        QVERIFY(!drops.wait(600));
    }
};

// The timers and the spies need an event loop, and the QCoreApplication made here is enough for
// it.
QTEST_GUILESS_MAIN(StateManagerTest)
#include "statemanagertest.moc"
