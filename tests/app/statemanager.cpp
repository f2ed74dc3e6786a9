// The state hub: reactions of the state bits (signals and keep-awake requests), byte counters
// coalesced in time, capacity errors, system messages and suspend/resume relayed from the
// power manager.
#include "pnsettings.h"
#include "pnstatemanager.h"
#include "pwinpowermanager.h"
#include "sleepmanager.h"
#include "wl_tovena.h"

#include "plog.h"
#include "power/fakekeepawake.h"
#include "settings/settingsbackend.h"
#include "testtmp.h"
#include "power/fakepowereventsource.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <vector>

namespace {

// A hub over a fake keep-awake and a fake power source.
class HubFixture
{
public:
    // Members are initialised in declaration order, not in the order of this list. The raw
    // pointers must therefore be declared before the managers that receive them, and sleep before
    // hub. Destruction runs the other way round, so the hub goes before the managers it was built
    // on.
    HubFixture()
        : keep(new ppower::FakeKeepAwake)
        , source(new ppower::FakePowerEventSource)
        , power(std::unique_ptr<ppower::PowerEventSource>(source))
        , sleep(std::unique_ptr<ppower::KeepAwake>(keep), true, &power)
        , hub(&sleep)
    {
    }

    // Borrowed pointers for driving the fakes and reading them back. The unique_ptrs handed to
    // sleep and power carry the ownership, so nothing may delete these here.
    ppower::FakeKeepAwake *keep;
    ppower::FakePowerEventSource *source;
    PWinPowerManager power;
    sleepmanager sleep;
    pnStateManager hub;
};

// Every announcement of the hub, in order, as short texts ("connected:true", "state").
class Recorder
{
public:
    // The lambdas capture this and hang on the hub as their context object, so a recorder must not
    // be copied or moved and has to live for as long as the hub may emit. Hub and recorder share
    // one thread, so events are appended during the emission itself and no event loop is needed.
    explicit Recorder(pnStateManager *hub)
    {
        auto add = [this](const QString &event) { events.append(event); };
        // Makes one slot per signal. add and name are captured by value because the slots outlive
        // this constructor: flag("paused") called with true appends "paused:true".
        auto flag = [add](const char *name) {
            return [add, name](bool on) { add(QLatin1String(name) + (on ? QLatin1String(":true") : QLatin1String(":false"))); };
        };
        QObject::connect(hub, &pnStateManager::accountLockedChanged, hub, flag("locked"));
        QObject::connect(hub, &pnStateManager::pausedStateChanged, hub, flag("paused"));
        QObject::connect(hub, &pnStateManager::connectedStateChanged, hub, flag("connected"));
        QObject::connect(hub, &pnStateManager::syncing, hub, flag("syncing"));
        // Records only that the state changed. The tests compare the value itself through state().
        QObject::connect(hub, &pnStateManager::stateChanged, hub, [add] { add(QStringLiteral("state")); });
    }
    // Compared as a whole list, so a wrong order or a doubled signal fails just like a missing
    // one.
    QStringList events;
};

// "H" for a hold, "R" for a release.
QString keepAwakeCalls(const ppower::FakeKeepAwake *keep)
{
    // A hold followed by a release gives "HR" and no call gives an empty text, so one comparison
    // checks the kind, number and order of the requests.
    QString text;
    for (bool held : keep->calls())
        text += held ? QLatin1Char('H') : QLatin1Char('R');
    return text;
}

// Plain int copies, so that a single name and an or-ed mask both have the exact type of the int
// columns below. QTest checks the type of each streamed value against its column.
const int Busy1 = pnStateManager::BusyFirst;
const int Busy2 = pnStateManager::BusySecond;
const int Connected = pnStateManager::Connected;
const int Paused = pnStateManager::Paused;
const int CapacityErr = pnStateManager::CapacityErrorState;
const int Locked = pnStateManager::AccountLocked;
const int Syncing = pnStateManager::Synchronising;

}

// QTest runs the private slots in the order of declaration, and a slot ending in _data supplies
// the rows for its namesake. Most tests build a hub of their own, but PNSettings is shared by the
// whole process, so a test that changes it has to put it back.
class StateManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The names and the config root are set before PNSettings is asked
    // for, so that the settings belong to the test folder and not to the user's own configuration.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(wl_tovena::instance()->organizationName());
        QCoreApplication::setApplicationName(wl_tovena::instance()->applicationName());
        Platform::setConfigRoot(testTempRoot() + QStringLiteral("/config"));
        // The baseline the later tests count on: a system message is announced only while this is
        // on.
        PNSettings::instance()->setNotifyOnCompletedTransfer(true);
    }

    // The rows pin an asymmetry: an add is dropped when even one of its bits is already set, while
    // a removal goes ahead as soon as one of its bits is set.
    void bitReactions_data()
    {
        QTest::addColumn<QList<int>>("setup"); // bits added one by one before recording
        QTest::addColumn<bool>("add");         // addState, else removeState
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("keepAwake");

        // Expected by the calls that are dropped: not even the general state change may be
        // announced.
        const QStringList none;
        QTest::newRow("connect") << QList<int>{} << true << Connected << Connected
                                 << QStringList{"connected:true", "state"} << "";
        QTest::newRow("connect while connected does nothing") << QList<int>{Connected} << true << Connected << Connected
                                                              << none << "";
        // Connected overlaps with the word, so Syncing is not taken over either and the word stays
        // at Connected alone. Callers that add several bits at once must know that none of them is
        // set yet.
        QTest::newRow("one bit already set stops the whole add")
            << QList<int>{Connected} << true << (Connected | Syncing) << Connected << none << "";
        QTest::newRow("lock") << QList<int>{} << true << Locked << Locked << QStringList{"locked:true", "state"} << "";
        QTest::newRow("synchronising") << QList<int>{} << true << Syncing << Syncing
                                       << QStringList{"syncing:true", "state"} << "";
        QTest::newRow("capacity error") << QList<int>{} << true << CapacityErr << CapacityErr << QStringList{"state"}
                                        << "";
        QTest::newRow("busy holds the machine awake") << QList<int>{} << true << Busy1 << Busy1 << QStringList{"state"}
                                                      << "H";
        // The hold was already made by Busy1 during the setup, whose calls are cleared before
        // recording, so the empty text means that no second hold is asked for.
        QTest::newRow("second busy kind asks nothing more")
            << QList<int>{Busy1} << true << Busy2 << (Busy1 | Busy2) << QStringList{"state"} << "";
        // The order of the signals belongs to the hub and cannot come from the mask, since or-ing
        // keeps no order. The general change comes once, after the specific ones.
        QTest::newRow("added reactions in their order")
            << QList<int>{} << true << (Syncing | Busy1 | Connected | Locked) << (Syncing | Busy1 | Connected | Locked)
            << QStringList{"locked:true", "connected:true", "syncing:true", "state"} << "H";
        // Paused replaces the word instead of joining it: Connected, Syncing and Locked are gone
        // afterwards. Listeners get no "connected:false" or "locked:false" for that and must draw
        // the conclusion from the pause itself.
        QTest::newRow("pause clears the word without other announcements")
            << QList<int>{Connected, Syncing, Locked} << true << Paused << Paused << QStringList{"paused:true", "state"}
            << "";
        // Busy1 vanishes with the rest of the word, so the hold made for it has to be given back
        // here. No later removeState could do it, because the bit is no longer set.
        QTest::newRow("pause releases the keep-awake") << QList<int>{Busy1} << true << Paused << Paused
                                                       << QStringList{"paused:true", "state"} << "R";
        // Only the old bits are wiped. Syncing disappears, but Connected comes in the same call as
        // Paused and therefore stays and is announced.
        QTest::newRow("pause and connect together")
            << QList<int>{Syncing} << true << (Paused | Connected) << (Paused | Connected)
            << QStringList{"paused:true", "connected:true", "state"} << "";

        QTest::newRow("disconnect") << QList<int>{Connected} << false << Connected << 0
                                    << QStringList{"connected:false", "state"} << "";
        QTest::newRow("disconnect while disconnected does nothing") << QList<int>{} << false << Connected << 0 << none
                                                                    << "";
        QTest::newRow("resume") << QList<int>{Paused} << false << Paused << 0 << QStringList{"paused:false", "state"}
                                << "";
        QTest::newRow("unlock") << QList<int>{Locked} << false << Locked << 0 << QStringList{"locked:false", "state"}
                                << "";
        QTest::newRow("synchronising ends") << QList<int>{Syncing} << false << Syncing << 0
                                            << QStringList{"syncing:false", "state"} << "";
        QTest::newRow("last busy bit releases") << QList<int>{Busy2} << false << Busy2 << 0 << QStringList{"state"}
                                                << "R";
        // The release depends on what is left, not on what was removed: Busy2 remains, so the hold
        // stays.
        QTest::newRow("busy bit with the other still set keeps awake")
            << QList<int>{Busy1, Busy2} << false << Busy1 << Busy2 << QStringList{"state"} << "";
        // Two bits go but only one hold was made, so exactly one "R" is expected.
        QTest::newRow("both busy bits at once release") << QList<int>{Busy1, Busy2} << false << (Busy1 | Busy2) << 0
                                                        << QStringList{"state"} << "R";
        // Paused is in the mask although it was never set, and it is still announced as false,
        // between connected and syncing.
        QTest::newRow("removed reactions in their order")
            << QList<int>{Syncing, Connected, Locked} << false << (Syncing | Connected | Locked | Paused) << 0
            << QStringList{"locked:false", "connected:false", "paused:false", "syncing:false", "state"} << "";
        // Syncing alone lets the call through, and then the reactions follow the given mask. A
        // listener can thus hear "connected:false" without having been connected.
        QTest::newRow("removed reactions also for given bits that were not set")
            << QList<int>{Syncing} << false << (Connected | Syncing) << 0
            << QStringList{"connected:false", "syncing:false", "state"} << "";
        QTest::newRow("removal keeps the other bits") << QList<int>{Locked, Connected, Syncing} << false
                                                      << (Locked | Syncing) << Connected
                                                      << QStringList{"locked:false", "syncing:false", "state"} << "";
    }
    // Runs one row: bring the hub to its starting word, forget what that caused, make one call and
    // compare word, signals and keep-awake requests.
    void bitReactions()
    {
        QFETCH(QList<int>, setup);
        QFETCH(bool, add);
        QFETCH(int, bits);
        QFETCH(int, state);
        QFETCH(QStringList, events);
        QFETCH(QString, keepAwake);

        HubFixture f;
        // Goes through addState so that the keep-awake requests match the bits, which toggleState
        // would not ensure. Order counts in a new row: a Paused placed last would wipe the bits
        // before it.
        for (int bit : setup)
            f.hub.addState(bit);
        // Without this the row that pauses a busy hub would read "HR" instead of "R". The recorder
        // is made after the setup for the same reason.
        f.keep->clear();
        Recorder recorder(&f.hub);

        if (add)
            f.hub.addState(bits);
        else
            f.hub.removeState(bits);

        // Compared straight after the call with no event loop in between, so the reactions must
        // happen inside addState and removeState.
        QCOMPARE(f.hub.state(), state);
        QCOMPARE(recorder.events, events);
        QCOMPARE(keepAwakeCalls(f.keep), keepAwake);
    }

    // Toggling is a plain exclusive or: Connected and Busy1, toggled with Busy1 and Syncing,
    // leaves Connected and Syncing. Busy1 goes on and off without a hold or a release, so code
    // that needs the machine awake has to use addState.
    void toggleHasNoReactions()
    {
        HubFixture f;
        Recorder recorder(&f.hub);
        f.hub.toggleState(Connected | Busy1);
        QCOMPARE(f.hub.state(), Connected | Busy1);
        f.hub.toggleState(Busy1 | Syncing);
        QCOMPARE(f.hub.state(), Connected | Syncing);
        QCOMPARE(recorder.events, (QStringList{"state", "state"}));
        QVERIFY(f.keep->calls().isEmpty());
    }

    // "CONNECTED " is also the tail of "DISCONNECTED ", so the first check alone would accept the
    // wrong line. The check that no disconnect was logged makes it conclusive.
    void connectionIsLogged()
    {
        HubFixture f;
        plog::Capture capture;
        const QString product = wl_tovena::instance()->productName();
        f.hub.addState(Connected, QStringLiteral("ignored"));
        QVERIFY(capture.contains(QStringLiteral("CONNECTED ") + product));
        QVERIFY(!capture.contains(QStringLiteral("DISCONNECTED")));
        f.hub.removeState(Connected);
        QVERIFY(capture.contains(QStringLiteral("DISCONNECTED ") + product));
    }

    // Three changes inside one period: one report, with the values at its end.
    void bytesCoalesced()
    {
        // The upload counter passes through 100 and 200 to 300 while the download counter stays at
        // 7, so the single report must carry 300 and 7.
        HubFixture f;
        f.hub.setBytesInterval(50);
        QSignalSpy spy(&f.hub, &pnStateManager::bytesChanged);
        f.hub.setBytesUpload(100);
        f.hub.setBytesDownload(7);
        f.hub.setBytesUpload(200);
        f.hub.setBytesUpload(300);
        // No event loop has run yet, so a timer cannot have fired. A count above zero would mean
        // that a setter emits by itself.
        QCOMPARE(spy.count(), 0);
        QVERIFY(spy.wait());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), (QVariantList{qint64(300), qint64(7)}));

        // The next change opens the next period.
        f.hub.setBytesDownload(9);
        // Only the download counter changed, yet the report must repeat the 300: it carries both
        // current totals, not differences.
        QCOMPARE(spy.count(), 1);
        QVERIFY(spy.wait());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1), (QVariantList{qint64(300), qint64(9)}));
    }

    // Changes that never stop must not postpone the report: the timer is not restarted.
    void bytesSteadyStreamStillReports()
    {
        HubFixture f;
        f.hub.setBytesInterval(40);
        QSignalSpy spy(&f.hub, &pnStateManager::bytesChanged);
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        // Each turn makes a change and then runs the event loop for up to 5 ms. With an interval
        // of 40 the report is due after about eight turns, but a timer restarted by every change
        // would never get there and the loop would end at its limit.
        do {
            f.hub.setBytesUpload(++sent);
        } while (!spy.wait(5) && clock.elapsed() < 5000);
        QCOMPARE(spy.count(), 1);
        // The wait ends with the report and no change follows it, so the reported value must be
        // the last one set.
        QCOMPARE(spy.at(0).at(0).toLongLong(), sent);
        QVERIFY2(clock.elapsed() < 5000, "a steady stream of changes postponed the report");
    }

    // Posted by name, as the upload queue does: only capacity errors count, in running totals.
    void capacityErrors()
    {
        HubFixture f;
        QSignalSpy spy(&f.hub, &pnStateManager::capacityError);
        // The slot and its argument types are looked up by text at run time, so renaming either
        // still compiles and shows only in the returned false. A failed QVERIFY leaves just this
        // lambda, but it marks the test as failed.
        auto post = [&f](qint64 files, qint64 bytes, Pn::Error err) {
            QVERIFY(QMetaObject::invokeMethod(&f.hub, "_addError", Qt::QueuedConnection, Q_ARG(qint64, files),
                                              Q_ARG(qint64, bytes), Q_ARG(Pn::Error, err)));
        };
        post(1, 100, Pn::ErrorCapacity);
        post(1, 70, Pn::ErrorOther);
        post(1, 50, Pn::ErrorCapacity);
        // The calls are queued and run only while this macro turns the event loop. They arrive in
        // order, so by the second signal the other error has been handled as well: its 70 bytes
        // are missing from the total of 150.
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0), (QVariantList{qint64(1), qint64(100)}));
        QCOMPARE(spy.at(1), (QVariantList{qint64(2), qint64(150)}));
        QCOMPARE(f.hub.state(), CapacityErr);
    }

    // The four combinations show that a message needs both: notifications on and a hub that is not
    // paused.
    void systemMessages_data()
    {
        QTest::addColumn<bool>("notify");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("shown");
        QTest::newRow("notifications on") << true << false << true;
        QTest::newRow("notifications off") << false << false << false;
        QTest::newRow("paused") << true << true << false;
        QTest::newRow("off and paused") << false << true << false;
    }
    // The slot is called directly, so the signal can be counted at once, unlike the posted
    // addSystemMessage. Notifications are switched back on at the end because the test of the
    // process-wide hub expects a message.
    void systemMessages()
    {
        QFETCH(bool, notify);
        QFETCH(bool, paused);
        QFETCH(bool, shown);
        PNSettings::instance()->setNotifyOnCompletedTransfer(notify);
        HubFixture f;
        if (paused)
            f.hub.addState(Paused);
        QSignalSpy spy(&f.hub, &pnStateManager::systemMessageAdded);
        f.hub._addSystemMessage(QStringLiteral("Upload finished!"), QStringLiteral("Done"), QStringLiteral("UPLQ"));
        QCOMPARE(spy.count(), shown ? 1 : 0);
        if (shown)
            QCOMPARE(spy.at(0), (QVariantList{"Upload finished!", "Done", "UPLQ"}));
        PNSettings::instance()->setNotifyOnCompletedTransfer(true);
    }

    void csidError()
    {
        HubFixture f;
        QSignalSpy spy(&f.hub, &pnStateManager::CSIDError);
        // Has to stand before the call. It also acts as a check, since QTest fails the test when
        // the announced message does not come.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("CSIDError detected.*bad id")));
        f.hub._addCSIDError(QStringLiteral("bad id"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("bad id"));
    }

    // The power source's events travel through the power and sleep managers to the hub.
    void suspendAndResumeRelayed()
    {
        HubFixture f;
        QSignalSpy suspended(&f.hub, &pnStateManager::windowsSuspended);
        QSignalSpy resumed(&f.hub, &pnStateManager::windowsResumed);
        f.source->prepareForSleep(true);
        // Waits with a running event loop, so the test holds whether the managers pass the event
        // on directly or queued. The counts of the other signal show that the two directions are
        // not mixed up.
        QTRY_COMPARE(suspended.count(), 1);
        QCOMPARE(resumed.count(), 0);
        f.source->prepareForSleep(false);
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(suspended.count(), 1);
    }

    // The process-wide hub: asked for first from several threads at once, it is made once,
    // lives on the event-loop thread, and runs the posted calls there.
    void processWideHubFromWorkerThreads()
    {
        constexpr int kThreads = 8;
        // Starts with no permits, so every worker blocks until all are running. Releasing all
        // eight at once makes their first calls to instance() overlap as far as possible.
        QSemaphore start;
        // Sized in advance, so each worker writes an element of its own and the vector never
        // reallocates. It is read only after all the threads have been waited for.
        std::vector<pnStateManager *> seen(kThreads, nullptr);
        std::vector<QThread *> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(QThread::create([&start, &seen, i] {
                start.acquire();
                seen[i] = pnStateManager::instance();
            }));
            threads.back()->start();
        }
        start.release(kThreads);
        for (QThread *thread : threads) {
            // This thread blocks here without handling events. Making the hub must therefore not
            // depend on the main event loop, or the workers would still be stuck when the ten
            // seconds are up.
            QVERIFY(thread->wait(10000));
            delete thread;
        }
        pnStateManager *hub = pnStateManager::instance();
        for (pnStateManager *p : seen)
            QCOMPARE(p, hub);
        // Queued calls run on the thread an object lives on. Had one of the three stayed with the
        // worker that first asked for it, its queued calls would have no event loop once that
        // worker ended.
        QCOMPARE(hub->thread(), qApp->thread());
        QCOMPARE(sleepmanager::instance()->thread(), qApp->thread());
        QCOMPARE(PWinPowerManager::instance()->thread(), qApp->thread());

        QSignalSpy capacity(hub, &pnStateManager::capacityError);
        QSignalSpy messages(hub, &pnStateManager::systemMessageAdded);
        QThread *slotThread = nullptr;
        connect(hub, &pnStateManager::capacityError, hub, [&slotThread] { slotThread = QThread::currentThread(); });
        std::unique_ptr<QThread> poster(QThread::create([] {
            pnStateManager::addError(1, 100, Pn::ErrorCapacity);
            pnStateManager::addError(1, 50, Pn::ErrorCapacity);
            pnStateManager::addSystemMessage(QStringLiteral("Download finished!"), QStringLiteral("All done"),
                                             QStringLiteral("Downloader"));
        }));
        poster->start();
        QVERIFY(poster->wait(10000));
        // The poster is done, but this thread has not handled events since. Zero shows that
        // addError only posts and emits nothing on the calling thread.
        QCOMPARE(capacity.count(), 0);
        QTRY_COMPARE(capacity.count(), 2);
        // The totals 1 + 1 and 100 + 50 start from zero, so no earlier test may report capacity
        // errors to the process-wide hub.
        QCOMPARE(capacity.at(1), (QVariantList{qint64(2), qint64(150)}));
        QCOMPARE(slotThread, qApp->thread());
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(2).toString(), QStringLiteral("Downloader"));
    }
};

// Creates a QCoreApplication, which gives the tests qApp and an event loop without needing a
// display.
QTEST_GUILESS_MAIN(StateManagerTest)
#include "statemanager.moc"
