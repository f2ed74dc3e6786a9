// The rate monitor of the transfer tables and the upload table model, both on a fake clock.
#include "pratemonitor.h"

#include "../client/fakeclock.h"

#include <QtTest>

class UploadTableTest : public QObject
{
    Q_OBJECT

private slots:
    void rateMonitorMeasuresOverItsWindow_data();
    void rateMonitorMeasuresOverItsWindow();
};

// Steps: "add K", "remove K", "bytes K N", "wait MS", "rate K R", "total R", "samples K N",
// "totalsamples N".
void UploadTableTest::rateMonitorMeasuresOverItsWindow_data()
{
    QTest::addColumn<QStringList>("steps");
    // Fault caught: a transfer that just began measured over the whole window (a fifth of
    // its speed).
    QTest::newRow("young item is measured over its own time")
        << QStringList{"add a", "bytes a 250000", "wait 1000", "bytes a 250000", "rate a 500000", "total 100000"};
    // Faults caught: a division by zero, or no rate at all, in the first millisecond.
    QTest::newRow("first millisecond spans 10 ms") << QStringList{"add a", "bytes a 1000", "rate a 100000"};
    QTest::newRow("item without samples reads 0") << QStringList{"add a", "wait 7000", "rate a 0", "total 0"};
    // Fault caught: expired samples still counted, or kept for ever.
    QTest::newRow("samples of 5000 ms or older are gone after the question")
        << QStringList{"add a",      "bytes a 100", "wait 6000",   "bytes a 5000", "wait 4999",
                       "samples a 2", "rate a 1000", "samples a 1", "wait 1",       "rate a 0",
                       "samples a 0"};
    QTest::newRow("unknown key answers 0") << QStringList{"rate nobody 0"};
    // Fault caught: removing an item taking its samples out of the total at once.
    QTest::newRow("removed item's samples expire from the total with the window")
        << QStringList{"add a",   "add b",      "wait 10000", "bytes a 5000", "bytes b 5000", "remove a",
                       "total 2000", "totalsamples 2", "wait 5000",  "total 0",     "totalsamples 0"};
    // Fault caught: a duplicate add resetting the item's samples or clock.
    QTest::newRow("duplicate add changes nothing")
        << QStringList{"add a", "bytes a 1000", "wait 1000", "add a", "samples a 1", "rate a 1000"};
    QTest::newRow("bytes for a missing item are dropped")
        << QStringList{"bytes nobody 1000", "totalsamples 0", "total 0"};
}

void UploadTableTest::rateMonitorMeasuresOverItsWindow()
{
    QFETCH(QStringList, steps);
    FakeClock clock;
    PRateMonitor monitor(&clock);
    for (const QString &step : steps) {
        const QStringList p = step.split(QLatin1Char(' '));
        const QString &verb = p.at(0);
        if (verb == QLatin1String("add"))
            monitor.addItem(p.at(1));
        else if (verb == QLatin1String("remove"))
            monitor.removeItem(p.at(1));
        else if (verb == QLatin1String("bytes"))
            monitor.addBytes(p.at(1), p.at(2).toLongLong());
        else if (verb == QLatin1String("wait"))
            clock.advance(p.at(1).toLongLong());
        else if (verb == QLatin1String("rate"))
            QCOMPARE(monitor.rateFor(p.at(1)), p.at(2).toLongLong());
        else if (verb == QLatin1String("total"))
            QCOMPARE(monitor.totalRate(), p.at(1).toLongLong());
        else if (verb == QLatin1String("samples"))
            QCOMPARE(monitor.sampleCount(p.at(1)), p.at(2).toInt());
        else if (verb == QLatin1String("totalsamples"))
            QCOMPARE(monitor.totalSampleCount(), p.at(1).toInt());
        else
            QFAIL(qPrintable(step));
    }
}

QTEST_GUILESS_MAIN(UploadTableTest)
#include "uploadtable.moc"
