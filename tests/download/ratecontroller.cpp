// The download rate controller with its ticks driven by hand: grants per tick, refusals, the
// order in which waiting downloads are woken, rate changes and rates of single downloads.
#include "pdownloadinstance.h"
#include "pratecontroller.h"

#include <QTest>

namespace {

// Plays the instances: asks for `wanted` bytes when woken and notes who read first.
struct Reader
{
    QString key;
    qint64 wanted = 512;
    QStringList *log = nullptr;
    PRateController *rate = nullptr;
    qint64 ask()
    {
        const qint64 granted = rate->requestBytes(wanted, key);
        log->append(QStringLiteral("%1:%2").arg(key).arg(granted));
        if (granted == 0)
            rate->addStarved(key);
        return granted;
    }
};

}

class RateControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void grantsPerTick_data();
    void grantsPerTick();
    void refusedReaderIsServedFirstAtTheNextTick();
    void singleRatesAndTheirEnd();
    void readBufferFollowsTheRate_data();
    void readBufferFollowsTheRate();
};

// Each step is "r<bytes>" (a request, answered with its grant), "t" (a tick) or "c<rate>" (a
// rate change); the answers of the requests, in order, are the expected grants.
void RateControllerTest::grantsPerTick_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("grants");
    QTest::newRow("rate 0: everything, never starved") << qint64(0) << "r512 r100000 r512" << "512 100000 512";
    QTest::newRow("1000 B/s: one 512-byte grant per tick") << qint64(1000) << "r512 r512 t r512 r512"
                                                          << "512 0 512 0";
    QTest::newRow("1 B/s: budget 0, every request refused") << qint64(1) << "r512 t r1 t r512" << "0 0 0";
    QTest::newRow("small requests fill the budget, the last overdraws") << qint64(1000) << "r200 r200 r200 r200"
                                                                        << "200 200 200 0";
    QTest::newRow("lowered below what was granted: refused until the tick") << qint64(100000)
                                                                           << "r1000 c1000 r10 t r10"
                                                                           << "1000 0 10";
    QTest::newRow("switched off mid-tick: granted at once") << qint64(1000) << "r512 r512 c0 r512" << "512 0 512";
}

void RateControllerTest::grantsPerTick()
{
    QFETCH(qint64, rate);
    QFETCH(QString, steps);
    QFETCH(QString, grants);
    PRateController controller;
    controller.changeRate(rate);
    QStringList answers;
    for (const QString &step : steps.split(' ')) {
        if (step == QLatin1String("t"))
            controller.newSecond();
        else if (step.startsWith('c'))
            controller.changeRate(step.mid(1).toLongLong());
        else
            answers << QString::number(controller.requestBytes(step.mid(1).toLongLong(), QStringLiteral("k")));
    }
    QCOMPARE(answers.join(' '), grants);
}

// Starved readers are woken before the others, so the one refused in this tick reads first
// in the next; a fault would let the same fast reader win every tick.
void RateControllerTest::refusedReaderIsServedFirstAtTheNextTick()
{
    PRateController controller;
    controller.changeRate(1000);
    QStringList log;
    Reader a{QStringLiteral("a"), 512, &log, &controller};
    Reader b{QStringLiteral("b"), 512, &log, &controller};
    QObject context;
    QObject::connect(&controller, &PRateController::starvedDownloadsGogo, &context, [&] {
        if (controller.isStarved(b.key)) {
            controller.removeStarved(b.key);
            b.ask();
        }
    });
    QObject::connect(&controller, &PRateController::otherDownloadsGogo, &context, [&] { a.ask(); });
    a.ask();
    b.ask();
    QVERIFY(controller.isStarved(QStringLiteral("b")));
    controller.addStarved(QStringLiteral("b"));
    QCOMPARE(controller.starvedCount(), 1);
    controller.newSecond();
    QCOMPARE(log, (QStringList{"a:512", "b:0", "b:512", "a:0"}));
    QVERIFY(controller.isStarved(QStringLiteral("a")));
    controller.endRateControllerForId(QStringLiteral("a"));
    QCOMPARE(controller.starvedCount(), 0);
}

// A key with a rate of its own is bound by it within the global budget, every tick anew.
void RateControllerTest::singleRatesAndTheirEnd()
{
    PRateController controller;
    controller.changeRate(100000);
    const QString key = QStringLiteral("k");
    controller.changeRate(2000, key);
    QVERIFY(controller.isSingleRated(key));
    QCOMPARE(controller.availiablePerTick(key), qint64(1000));
    QCOMPARE(controller.requestBytes(800, key), qint64(800));
    QCOMPARE(controller.requestBytes(800, key), qint64(0));
    QCOMPARE(controller.requestBytes(800, QStringLiteral("other")), qint64(800));
    controller.newSecond();
    QCOMPARE(controller.requestBytes(800, key), qint64(800));
    controller.endRateControllerForId(key);
    QVERIFY(!controller.isSingleRated(key));
    QCOMPARE(controller.requestBytes(800, key), qint64(800));
    controller.changeRate(2000, key);
    controller.changeRate(0, key);
    QVERIFY(!controller.isSingleRated(key));
}

void RateControllerTest::readBufferFollowsTheRate_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("buffer");
    QTest::newRow("no limit") << qint64(0) << 4 * 1024 * 1024;
    QTest::newRow("1000 B/s: the floor") << qint64(1000) << 512;
    QTest::newRow("1 MB/s: a 64th of a tick") << qint64(1048576) << 8192;
    QTest::newRow("1 GB/s: the ceiling") << qint64(1073741824) << 65536;
}

// Under a limit a grant overdraws the budget by at most one buffer; without one the buffer is
// large enough that the event loop does not hold the transfer up.
void RateControllerTest::readBufferFollowsTheRate()
{
    QFETCH(qint64, rate);
    QFETCH(int, buffer);
    QCOMPARE(PDownload::downloadReadBufferSize(rate), buffer);
}

QTEST_MAIN(RateControllerTest)
#include "ratecontroller.moc"
