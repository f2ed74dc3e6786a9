// The sleep manager: the keep-awake request reaches the system once per change, from any
// thread; a disabled manager only says so; suspend and resume are relayed.
#include "pwinpowermanager.h"
#include "sleepmanager.h"

#include "plog.h"
#include "power/fakekeepawake.h"
#include "power/fakepowereventsource.h"

#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <vector>

namespace {

// Puts a real sleepmanager and PWinPowerManager on top of fakes. The fakes are handed over through
// unique_ptr, while keep and source stay behind as plain pointers for the test to inspect and
// drive. Member order matters: both pointers are set before power and sleep consume them, and
// power is built before sleep, which takes its address, and destroyed after it.
class SleepFixture
{
public:
    explicit SleepFixture(bool enabled)
        : keep(new ppower::FakeKeepAwake)
        , source(new ppower::FakePowerEventSource)
        , power(std::unique_ptr<ppower::PowerEventSource>(source))
        , sleep(std::unique_ptr<ppower::KeepAwake>(keep), enabled, &power)
    {
    }

    ppower::FakeKeepAwake *keep;
    ppower::FakePowerEventSource *source;
    PWinPowerManager power;
    sleepmanager sleep;
};

// "H" for a hold, "R" for a release.
QString calls(const ppower::FakeKeepAwake *keep)
{
    QString text;
    for (bool held : keep->calls())
        text += held ? QLatin1Char('H') : QLatin1Char('R');
    return text;
}

}

class SleepManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void oncePerChange_data()
    {
        QTest::addColumn<QString>("requests"); // A keep awake, S allow sleep
        QTest::addColumn<QString>("calls");
        QTest::newRow("two holds then a release") << "AAS" << "HR";
        // Expects no call at all, so a new manager has to count as released already.
        QTest::newRow("release while released") << "S" << "";
        QTest::newRow("alternating") << "ASAS" << "HRHR";
        QTest::newRow("repeated releases") << "ASSS" << "HR";
        // The first A gives H, the second nothing; the first S gives R, the second nothing; the
        // next A gives H again: HRH.
        QTest::newRow("hold again after release") << "AASSAA" << "HRH";
    }
    void oncePerChange()
    {
        QFETCH(QString, requests);
        QFETCH(QString, calls);
        SleepFixture f(true);
        for (QChar r : requests)
            f.sleep.setKeepAwake(r == QLatin1Char('A'));
        // The fetched column hides the helper of the same name, hence the leading colons.
        QCOMPARE(::calls(f.keep), calls);
    }

    void disabledOnlyWarns()
    {
        SleepFixture f(false);
        // Has to exist before the requests, or their warnings would not be collected.
        plog::Capture capture;
        f.sleep.setKeepAwake(true);
        f.sleep.setKeepAwake(false);
        QVERIFY(f.keep->calls().isEmpty());
        const QString warning = QStringLiteral("Disregarding sleep toggle request because the sleepmanager is disabled");
        int warnings = 0;
        for (const QString &line : capture.lines())
            warnings += line.contains(warning) ? 1 : 0;
        // One warning for the hold and one for the release: each refused request is reported.
        QCOMPARE(warnings, 2);
    }

    // Requests racing from many threads still reach the system as strict hold/release pairs.
    void concurrentRequestsStayPaired()
    {
        SleepFixture f(true);
        constexpr int kThreads = 8;
        constexpr int kRequests = 2000;
        QSemaphore start;
        std::vector<QThread *> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(QThread::create([&f, &start] {
                // Holds every thread here until all are created, so that their loops overlap
                // instead of running one after another.
                start.acquire();
                for (int n = 0; n < kRequests; ++n)
                    f.sleep.setKeepAwake(QRandomGenerator::global()->bounded(2) == 1);
            }));
            threads.back()->start();
        }
        start.release(kThreads);
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(20000));
            delete thread;
        }
        // The random requests may end on a hold; this closes it, and adds no call if the state is
        // already released.
        f.sleep.setKeepAwake(false);

        const QList<bool> seen = f.keep->calls();
        // Guards first() and last(), which must not be called on an empty list.
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), true);
        QCOMPARE(seen.last(), false);
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen.at(i) != seen.at(i - 1), "two holds or two releases in a row");
    }

    void powerEventsRelayed()
    {
        SleepFixture f(false); // the relay does not depend on the keep-awake switch
        QSignalSpy suspended(&f.sleep, &sleepmanager::windowsSuspended);
        QSignalSpy resumed(&f.sleep, &sleepmanager::windowsResumed);
        f.source->prepareForSleep(true);
        f.source->prepareForSleep(false);
        // A second resume without a suspend in between must be relayed too, hence two resumes
        // against one suspend.
        f.source->prepareForSleep(false);
        QTRY_COMPARE(resumed.count(), 2);
        QCOMPARE(suspended.count(), 1);
    }
};

QTEST_GUILESS_MAIN(SleepManagerTest)
#include "sleepmanager.moc"
