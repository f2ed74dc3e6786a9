// A weekly backup schedule on a clock the test sets: when a run is due, the seconds to the
// next start and since the latest one, when a run must stop, the week list's day names, and
// the bookkeeping of one run.
#include "pscheduleitem.h"

#include "fakelocalclock.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The week of Monday 1 January 2024.
QDateTime on(const QString &day, const QString &time)
{
    // Monday has index 0, so the offset is also the number of days after 1 January: "Friday" gives
    // 4 and so 5 January 2024. indexOf matches case exactly and returns -1 for an unknown name, so
    // a day must be spelled here as in weekList.
    const int offset = PScheduleItem::weekList().indexOf(day);
    Q_ASSERT(offset >= 0);
    // Two spellings of the time are accepted, told apart by length: "10:00:00" has 8 characters,
    // "09:59:59.200" has 12. The milliseconds matter for the rows at the edges of the due window.
    const QTime t = QTime::fromString(time, time.size() > 8 ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss"));
    Q_ASSERT(t.isValid());
    return QDateTime(QDate(2024, 1, 1).addDays(offset), t);
}

// The order and the bare commas matter: makeSchedule splits this text at each comma, and
// defaultScheduleAndReset compares it with daysText character for character.
const QString kEveryDay = QStringLiteral("Monday,Tuesday,Wednesday,Thursday,Friday,Saturday,Sunday");

}

// Qt Test runs the private slots one by one and calls arithmetic once per row of arithmetic_data.
// The slots have one clock in common, so a test sets it before it asks anything that depends on
// the time.
class ScheduleItemTest : public QObject
{
    Q_OBJECT

private slots:
    void arithmetic_data();
    void arithmetic();
    void dayNames();
    void defaultScheduleAndReset();
    void oneRun();

private:
    std::unique_ptr<PScheduleItem> makeSchedule(const QString &days, const QString &start, const QString &maxDuration);

    // The schedules get the address of this clock, so moving it changes what an existing schedule
    // answers. As a member it outlives the schedules, which are locals of the tests.
    FakeLocalClock m_clock;
};

std::unique_ptr<PScheduleItem> ScheduleItemTest::makeSchedule(const QString &days, const QString &start,
                                                              const QString &maxDuration)
{
    auto schedule = std::make_unique<PScheduleItem>();
    schedule->setClock(&m_clock);
    // Splitting an empty text would give a list with one empty name, not an empty list, so the "no
    // days" rows need this case of their own.
    schedule->setDays(days.isEmpty() ? QStringList() : days.split(QLatin1Char(',')));
    schedule->setStart(QTime::fromString(start, QStringLiteral("hh:mm")));
    // "00:00" parses to a valid time and stands for no limit. That differs from the invalid time a
    // reset leaves, though maxDurationSeconds gives -1 for both.
    schedule->setMaxDuration(QTime::fromString(maxDuration, QStringLiteral("hh:mm")));
    return schedule;
}

void ScheduleItemTest::arithmetic_data()
{
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("maxDuration");
    QTest::addColumn<QString>("runDay");
    // Independent of runDay, so a row can have a run in progress with no run day noted, and the
    // effect of each on isDue shows separately.
    QTest::addColumn<bool>("running");
    QTest::addColumn<QDateTime>("now");
    // The name of the method to call; arithmetic turns it into the call and fails on a name it
    // does not know.
    QTest::addColumn<QString>("quantity");
    // One type serves the yes/no answers (as 0 or 1) and the seconds. Qt Test checks a row's value
    // types against the columns, hence the LL on the numbers.
    QTest::addColumn<qint64>("expected");

    const QString mon = QStringLiteral("Monday");
    const QString tue = QStringLiteral("Tuesday");
    const QString sun = QStringLiteral("Sunday");
    // As a run day this means that no run has been noted yet.
    const QString none;

    // The default schedule: every day at 00:00, no maximum duration. Its window opens at
    // midnight, not a second before (no wrap past midnight).
    QTest::newRow("default due at 00:00:00.000") << kEveryDay << "00:00" << "00:00" << none << false
                                                 << on(mon, "00:00:00.000") << "isDue" << 1LL;
    // Together with the next row this pins the end of the window to the millisecond: 2.999 s after
    // the start is in, 3.000 s is out.
    QTest::newRow("default due at 00:00:02.999") << kEveryDay << "00:00" << "00:00" << none << false
                                                 << on(mon, "00:00:02.999") << "isDue" << 1LL;
    QTest::newRow("default not due at 00:00:03.000") << kEveryDay << "00:00" << "00:00" << none << false
                                                     << on(mon, "00:00:03.000") << "isDue" << 0LL;
    // Half a second before Monday's start, yet not due, while 0.8 s before a 10:00 start is. At
    // this moment Sunday's own start lies almost a whole day back.
    QTest::newRow("default not due at 23:59:59.5") << kEveryDay << "00:00" << "00:00" << none << false
                                                   << on(sun, "23:59:59.500") << "isDue" << 0LL;
    // -1 and not 0, so that "no limit" cannot be mistaken for a limit that is used up at once.
    QTest::newRow("default has no maximum duration") << kEveryDay << "00:00" << "00:00" << none << false
                                                     << on(mon, "12:00:00") << "maxDurationSeconds" << -1LL;
    // Five seconds into a run, a limit of 00:00 taken literally would already have passed.
    QTest::newRow("default never stops, shortly after start") << kEveryDay << "00:00" << "00:00" << none << true
                                                              << on(mon, "00:00:05") << "shouldStop" << 0LL;
    QTest::newRow("default never stops, late in the day") << kEveryDay << "00:00" << "00:00" << none << true
                                                          << on(mon, "23:59:59") << "shouldStop" << 0LL;

    // The window of a start at 10:00: from just under one second before to just under three after.
    QTest::newRow("10:00 due at 09:59:59.2") << kEveryDay << "10:00" << "00:00" << none << false
                                             << on(mon, "09:59:59.200") << "isDue" << 1LL;
    QTest::newRow("10:00 due at 10:00:02.9") << kEveryDay << "10:00" << "00:00" << none << false
                                             << on(mon, "10:00:02.900") << "isDue" << 1LL;
    // 1.1 s early is out, where 0.8 s early above is in.
    QTest::newRow("10:00 not due at 09:59:58.9") << kEveryDay << "10:00" << "00:00" << none << false
                                                 << on(mon, "09:59:58.900") << "isDue" << 0LL;
    QTest::newRow("10:00 not due at 10:00:03.0") << kEveryDay << "10:00" << "00:00" << none << false
                                                 << on(mon, "10:00:03.000") << "isDue" << 0LL;
    // A run starts at most once per weekday; a run of yesterday does not count.
    QTest::newRow("10:00 not due again on its run day") << kEveryDay << "10:00" << "00:00" << mon << false
                                                        << on(mon, "10:00:00") << "isDue" << 0LL;
    // Only a run day equal to today blocks a start. If any noted run day did, a daily schedule
    // would run once and then never again.
    QTest::newRow("10:00 due the day after its run day") << kEveryDay << "10:00" << "00:00" << sun << false
                                                         << on(mon, "10:00:00") << "isDue" << 1LL;
    // The time fits and no run day is noted, so the running flag alone must hold the start back.
    QTest::newRow("10:00 not due while running") << kEveryDay << "10:00" << "00:00" << none << true
                                                 << on(mon, "10:00:00") << "isDue" << 0LL;

    // 02:00 on Monday only.
    QTest::newRow("Monday 02:00, Monday 03:00: a week less an hour") << "Monday" << "02:00" << "00:00" << none << false
                                                                     << on(mon, "03:00:00") << "secondsToNextRun"
                                                                     << 601200LL;
    // One hour to midnight and two more after it make 10800 s; the search has to wrap from the end
    // of the week to Monday.
    QTest::newRow("Monday 02:00, Sunday 23:00: three hours") << "Monday" << "02:00" << "00:00" << none << false
                                                             << on(sun, "23:00:00") << "secondsToNextRun" << 10800LL;
    // Today still counts while its start lies ahead. Skipping it would give a week more, 608400 s
    // instead of 3600.
    QTest::newRow("Monday 02:00, Monday 01:00: one hour") << "Monday" << "02:00" << "00:00" << none << false
                                                          << on(mon, "01:00:00") << "secondsToNextRun" << 3600LL;
    // The time of day matches exactly; only the day keeps the run from being due.
    QTest::newRow("Monday 02:00, not due on Tuesday") << "Monday" << "02:00" << "00:00" << none << false
                                                      << on(tue, "02:00:00") << "isDue" << 0LL;
    // A file may spell the days in any case; every rule then agrees with hasDay.
    QTest::newRow("monday 02:00, due on Monday") << "monday" << "02:00" << "00:00" << none << false
                                                 << on(mon, "02:00:00") << "isDue" << 1LL;
    // Must equal the row for "Monday": seven days less an hour, 604800 - 3600 = 601200. A day that
    // was not recognised could not give a week's wait.
    QTest::newRow("monday 02:00, Monday 03:00") << "monday" << "02:00" << "00:00" << none << false
                                                << on(mon, "03:00:00") << "secondsToNextRun" << 601200LL;
    QTest::newRow("monday 02:00, Sunday 23:00") << "monday" << "02:00" << "00:00" << none << false
                                                << on(sun, "23:00:00") << "secondsToNextRun" << 10800LL;
    QTest::newRow("monday 02:00, Monday 01:00") << "monday" << "02:00" << "00:00" << none << false
                                                << on(mon, "01:00:00") << "secondsToNextRun" << 3600LL;
    // The run day is spelled "Monday" and the schedule's day "mondaY"; the run must still count as
    // today's.
    QTest::newRow("mondaY 02:00, not due again on its run day") << "mondaY" << "02:00" << "00:00" << mon << false
                                                                << on(mon, "02:00:00") << "isDue" << 0LL;

    // Wednesday and Friday at 08:00: the next start skips the days between.
    QTest::newRow("Wed+Fri 08:00, Monday 09:00") << "Wednesday,Friday" << "08:00" << "00:00" << none << false
                                                 << on(mon, "09:00:00") << "secondsToNextRun" << 169200LL;
    // From Friday 09:00 the next start is Wednesday 08:00, past the end of the week: five days
    // less an hour, 432000 - 3600 = 428400.
    QTest::newRow("Wed+Fri 08:00, Friday 09:00") << "Wednesday,Friday" << "08:00" << "00:00" << none << false
                                                 << on(QStringLiteral("Friday"), "09:00:00") << "secondsToNextRun"
                                                 << 428400LL;
    // Looking backwards from Monday, Friday is the nearest scheduled day: three days and an hour,
    // 259200 + 3600 = 262800.
    QTest::newRow("Wed+Fri 08:00, since Friday's start on Monday") << "Wednesday,Friday" << "08:00" << "00:00" << none
                                                                   << false << on(mon, "09:00:00")
                                                                   << "secondsSinceScheduledStart" << 262800LL;
    // No days at all: the next start is today's or tomorrow's.
    QTest::newRow("no days, before the start") << "" << "02:00" << "00:00" << none << false << on(mon, "01:00:00")
                                               << "secondsToNextRun" << 3600LL;
    // Today's start has passed, so the count runs to Tuesday 02:00, 23 hours or 82800 s.
    QTest::newRow("no days, after the start") << "" << "02:00" << "00:00" << none << false << on(mon, "03:00:00")
                                              << "secondsToNextRun" << 82800LL;
    // An empty day list still gives a countdown, but no day passes the check in isDue, even at the
    // exact start time.
    QTest::newRow("no days, never due") << "" << "02:00" << "00:00" << none << false << on(mon, "02:00:00")
                                        << "isDue" << 0LL;

    // 22:00 every day with two hours at most: the run of the evening stops just after midnight.
    QTest::newRow("22:00 for 2h, maximum") << kEveryDay << "22:00" << "02:00" << none << true << on(mon, "23:59:00")
                                           << "maxDurationSeconds" << 7200LL;
    // 22:00 to 23:59 is 119 minutes, 7140 s, which is below the limit of 7200, so the next row
    // expects no stop.
    QTest::newRow("22:00 for 2h, since at 23:59:00") << kEveryDay << "22:00" << "02:00" << none << true
                                                     << on(mon, "23:59:00") << "secondsSinceScheduledStart" << 7140LL;
    QTest::newRow("22:00 for 2h, no stop at 23:59:00") << kEveryDay << "22:00" << "02:00" << none << true
                                                       << on(mon, "23:59:00") << "shouldStop" << 0LL;
    // Tuesday is a scheduled day too, but its 22:00 is still ahead, so the time counts from
    // Monday's start: 7200 s to midnight plus 1. Counting from Tuesday's start would lose the run
    // in progress.
    QTest::newRow("22:00 for 2h, since at 00:00:01") << kEveryDay << "22:00" << "02:00" << none << true
                                                     << on(tue, "00:00:01") << "secondsSinceScheduledStart" << 7201LL;
    // 7201 s is over the limit of 7200, so the stop comes although the date has changed.
    QTest::newRow("22:00 for 2h, stop at 00:00:01") << kEveryDay << "22:00" << "02:00" << none << true
                                                    << on(tue, "00:00:01") << "shouldStop" << 1LL;

    // On a day outside the schedule's days the time counts from the latest scheduled start.
    QTest::newRow("Monday 22:00 for 2h, since on Tuesday 00:30") << "Monday" << "22:00" << "02:00" << none << true
                                                                 << on(tue, "00:30:00") << "secondsSinceScheduledStart"
                                                                 << 9000LL;
    // 22:00 to 00:30 is 9000 s, over the limit of 7200, and the stop must not depend on Tuesday
    // being a scheduled day.
    QTest::newRow("Monday 22:00 for 2h, stop on Tuesday 00:30") << "Monday" << "22:00" << "02:00" << none << true
                                                                << on(tue, "00:30:00") << "shouldStop" << 1LL;
    QTest::newRow("monday 22:00 for 2h, since on Tuesday 00:30") << "monday" << "22:00" << "02:00" << none << true
                                                                 << on(tue, "00:30:00") << "secondsSinceScheduledStart"
                                                                 << 9000LL;
    // 3600 s of 7200 are used, so the run goes on.
    QTest::newRow("Monday 22:00 for 2h, no stop on Monday 23:00") << "Monday" << "22:00" << "02:00" << none << true
                                                                  << on(mon, "23:00:00") << "shouldStop" << 0LL;
    // Before today's start the latest start is a week back when yesterday had none, so no
    // run counts as still within its window.
    QTest::newRow("Monday 22:00, since on Monday 10:00") << "Monday" << "22:00" << "14:00" << none << false
                                                         << on(mon, "10:00:00") << "secondsSinceScheduledStart"
                                                         << 561600LL;
}

void ScheduleItemTest::arithmetic()
{
    // QFETCH finds a column by name and type, so each variable must match its addColumn above.
    QFETCH(QString, days);
    QFETCH(QString, start);
    QFETCH(QString, maxDuration);
    QFETCH(QString, runDay);
    QFETCH(bool, running);
    QFETCH(QDateTime, now);
    QFETCH(QString, quantity);
    QFETCH(qint64, expected);

    const std::unique_ptr<PScheduleItem> schedule = makeSchedule(days, start, maxDuration);
    // Run day and running flag are set directly because startRun would set both at once, with
    // today as the run day. A row with yesterday's run day, or running without a run day, could
    // not be made that way.
    schedule->setRunDay(runDay);
    schedule->setRunning(running);
    m_clock.set(now);

    // The bool answers widen to 0 or 1 here, and QCOMPARE needs both sides to be of one type, the
    // qint64 of the column.
    qint64 actual = 0;
    if (quantity == QLatin1String("isDue"))
        actual = schedule->isDue();
    else if (quantity == QLatin1String("secondsToNextRun"))
        actual = schedule->secondsToNextRun();
    else if (quantity == QLatin1String("secondsSinceScheduledStart"))
        actual = schedule->secondsSinceScheduledStart();
    else if (quantity == QLatin1String("shouldStop"))
        actual = schedule->shouldStop();
    else if (quantity == QLatin1String("maxDurationSeconds"))
        actual = schedule->maxDurationSeconds();
    else
        QFAIL(qPrintable(QStringLiteral("no such quantity: ") + quantity));
    QCOMPARE(actual, expected);
}

void ScheduleItemTest::dayNames()
{
    // The order is part of the contract: the helper on() takes a day's index in this list as its
    // offset from Monday.
    QCOMPARE(PScheduleItem::weekList(),
             QStringList({"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}));
    // The week wraps at its end; a name that is not a day comes back unchanged, as the third check
    // shows.
    QCOMPARE(PScheduleItem::nextDayName(QStringLiteral("Sunday")), QStringLiteral("Monday"));
    QCOMPARE(PScheduleItem::nextDayName(QStringLiteral("Wednesday")), QStringLiteral("Thursday"));
    QCOMPARE(PScheduleItem::nextDayName(QStringLiteral("Caturday")), QStringLiteral("Caturday"));

    // One name in lower case on purpose: the answers below must still read "Tuesday", the spelling
    // of weekList and not that of the list passed in.
    const QStringList days{QStringLiteral("tuesday"), QStringLiteral("Saturday")};
    // The last argument chooses the direction: false looks ahead from Wednesday and finds
    // Saturday, true looks back and finds Tuesday.
    QCOMPARE(PScheduleItem::nearestScheduledDay(days, QStringLiteral("Wednesday"), false), QStringLiteral("Saturday"));
    QCOMPARE(PScheduleItem::nearestScheduledDay(days, QStringLiteral("Wednesday"), true), QStringLiteral("Tuesday"));
    QCOMPARE(PScheduleItem::nearestScheduledDay(days, QStringLiteral("Sunday"), false), QStringLiteral("Tuesday"));
    // The day asked about counts itself when it is scheduled. Callers that need a later day must
    // therefore move on one day first.
    QCOMPARE(PScheduleItem::nearestScheduledDay(days, QStringLiteral("Saturday"), false), QStringLiteral("Saturday"));
    // With nothing to find, the day asked about is returned, so the result alone does not prove
    // that a day is scheduled.
    QCOMPARE(PScheduleItem::nearestScheduledDay({}, QStringLiteral("Sunday"), false), QStringLiteral("Sunday"));
    QCOMPARE(PScheduleItem::nearestScheduledDay(days, QStringLiteral("Caturday"), false), QStringLiteral("Caturday"));

    // Ahead from Friday to Monday is 3 days, back is 4; between two different days the directions
    // add up to 7.
    QCOMPARE(PScheduleItem::dayDistance(QStringLiteral("Friday"), QStringLiteral("Monday"), false), 3);
    QCOMPARE(PScheduleItem::dayDistance(QStringLiteral("Friday"), QStringLiteral("Monday"), true), 4);
    // The same day is 0 apart, never 7. The full week that the "Monday 02:00, Monday 03:00" row
    // expects has to come from elsewhere.
    QCOMPARE(PScheduleItem::dayDistance(QStringLiteral("Friday"), QStringLiteral("Friday"), false), 0);
    // An unknown name also gives 0, so 0 does not tell "same day" from "no such day".
    QCOMPARE(PScheduleItem::dayDistance(QStringLiteral("Friday"), QStringLiteral("Caturday"), false), 0);

    const std::unique_ptr<PScheduleItem> schedule = makeSchedule(QStringLiteral("Monday"), "10:00", "00:00");
    // The reverse of the lower-case rows above: here the schedule has "Monday" and the question
    // varies in case.
    QVERIFY(schedule->hasDay(QStringLiteral("monday")));
    QVERIFY(schedule->hasDay(QStringLiteral("MONDAY")));
    QVERIFY(!schedule->hasDay(QStringLiteral("Tuesday")));
    // todayName follows the clock alone; Sunday is not one of this schedule's days.
    m_clock.set(on(QStringLiteral("Sunday"), "10:00:00"));
    QCOMPARE(schedule->todayName(), QStringLiteral("Sunday"));
}

void ScheduleItemTest::defaultScheduleAndReset()
{
    // Built directly, without makeSchedule, so that the constructor's own values are seen. No
    // clock is set, and nothing below asks for the current time.
    PScheduleItem schedule;
    QCOMPARE(schedule.label(), QStringLiteral("default"));
    QCOMPARE(schedule.days(), PScheduleItem::weekList());
    QCOMPARE(schedule.daysText(), kEveryDay);
    QCOMPARE(schedule.start(), QTime(0, 0));
    QCOMPARE(schedule.maxDuration(), QTime(0, 0));
    QVERIFY(schedule.isValid());
    QVERIFY(schedule.validate());
    QVERIFY(!schedule.lastCompleted().isValid());
    QVERIFY(!schedule.interrupted().isValid());
    QVERIFY(!schedule.isRunning() && !schedule.uploadsStarted() && !schedule.lastRunIncomplete());

    // A reset before reading keeps what the file may leave out and clears the rest; the
    // schedule must then pass the check again.
    const QDateTime completed(QDate(2024, 1, 1), QTime(3, 0));
    // These calls give the fields values that differ from the defaults, so that the checks after
    // reset can tell kept from cleared.
    schedule.setPaths({QStringLiteral("/data")});
    schedule.setLastCompleted(completed);
    schedule.setRunDay(QStringLiteral("Monday"));
    schedule.setRunning(true);
    schedule.setLastRunIncomplete(true);
    schedule.reset();
    QVERIFY(!schedule.isValid());
    QVERIFY(schedule.label().isEmpty());
    QVERIFY(schedule.paths().isEmpty());
    // Before the reset this was a valid 00:00; now it is invalid. Both mean no limit, so code that
    // needs the seconds can use maxDurationSeconds without telling them apart.
    QVERIFY(!schedule.maxDuration().isValid());
    QCOMPARE(schedule.maxDurationSeconds(), -1);
    QCOMPARE(schedule.start(), QTime(0, 0));
    QCOMPARE(schedule.days(), PScheduleItem::weekList());
    QCOMPARE(schedule.lastCompleted(), completed);
    // The run day has to survive: isDue relies on it to refuse a second start on the same day.
    QCOMPARE(schedule.runDay(), QStringLiteral("Monday"));
    QVERIFY(!schedule.isRunning() && !schedule.lastRunIncomplete());
}

// A run from its start to its completion, and a run stopped for lasting too long, as the
// main window sees them.
void ScheduleItemTest::oneRun()
{
    const std::unique_ptr<PScheduleItem> schedule = makeSchedule(kEveryDay, "10:00", "01:00");
    // The spy must exist before the first emitUpdated. The count of 1 further down also shows that
    // starting and completing a run do not emit the signal by themselves.
    QSignalSpy updated(schedule.get(), &PScheduleItem::scheduleUpdated);
    m_clock.set(on(QStringLiteral("Monday"), "10:00:01"));
    QVERIFY(schedule->isDue());

    // Traces of an earlier run that was cut short. startRun must remove both, or the new run would
    // be reported as interrupted and incomplete.
    schedule->setInterrupted(on(QStringLiteral("Sunday"), "11:00:00"));
    schedule->setLastRunIncomplete(true);
    schedule->startRun();
    QVERIFY(schedule->isRunning());
    // startRun takes the day from the clock, so the clock must be set before the call.
    QCOMPARE(schedule->runDay(), QStringLiteral("Monday"));
    QVERIFY(!schedule->interrupted().isValid());
    QVERIFY(!schedule->lastRunIncomplete());
    // Now blocked twice, by the running flag and by the run day; completing the run lifts only the
    // first.
    QVERIFY(!schedule->isDue());

    schedule->markUploadsStarted();
    QVERIFY(schedule->uploadsStarted());
    m_clock.set(on(QStringLiteral("Monday"), "10:20:00"));
    // Noting the completion time and ending the run are two calls: this one takes the clock's
    // 10:20:00, completedWorking clears the flags.
    schedule->setLastCompletedNow();
    QCOMPARE(schedule->lastCompleted(), on(QStringLiteral("Monday"), "10:20:00"));
    schedule->completedWorking();
    QVERIFY(!schedule->isRunning() && !schedule->uploadsStarted() && !schedule->lastRunIncomplete());
    // Done for today, even when the start time comes again before the run day is cleared.
    m_clock.set(on(QStringLiteral("Monday"), "10:00:00"));
    QVERIFY(!schedule->isDue());
    // With the run day gone and the run over, nothing else blocks the start, which proves that the
    // run day alone did.
    schedule->setRunDay(QString());
    QVERIFY(schedule->isDue());

    // The next run and the time until it are computed once and then kept.
    m_clock.set(on(QStringLiteral("Monday"), "10:30:00"));
    schedule->emitUpdated();
    QCOMPARE(updated.count(), 1);
    // Today's start is half an hour past, so the first argument, the next run, is Tuesday's. The
    // third is the interruption time, invalid here, and the fourth is true after a complete run.
    QCOMPARE(updated.at(0).at(0).toDateTime(), on(QStringLiteral("Tuesday"), "10:00:00"));
    QVERIFY(!updated.at(0).at(1).toDateTime().isValid());
    QVERIFY(!updated.at(0).at(2).toDateTime().isValid());
    QCOMPARE(updated.at(0).at(3).toBool(), true);
    m_clock.advanceMs(1800 * 1000);
    // Measured from 11:00, after the clock has moved: 23 hours to Tuesday 10:00. From 10:30, when
    // the next run was announced, it would be 84600.
    QCOMPARE(schedule->secondsUntilNextRun(), 82800);

    // Tuesday's run lasts too long: interrupted, incomplete, and reported so.
    m_clock.set(on(QStringLiteral("Tuesday"), "10:00:00"));
    // The next run kept so far, Tuesday 10:00, has now been reached, so it is computed anew; the
    // second update has to name Wednesday.
    schedule->computeNextRun();
    schedule->startRun();
    schedule->markUploadsStarted();
    // 3601 s after the start, one second over the limit of an hour.
    m_clock.set(on(QStringLiteral("Tuesday"), "11:00:01"));
    QVERIFY(schedule->shouldStop());
    // shouldStop only answers; the run ends with this call. It notes the clock's time and clears
    // the flags as completedWorking does, but leaves the run marked incomplete.
    schedule->markInterrupted();
    QCOMPARE(schedule->interrupted(), on(QStringLiteral("Tuesday"), "11:00:01"));
    QVERIFY(!schedule->isRunning() && !schedule->uploadsStarted() && schedule->lastRunIncomplete());
    schedule->emitUpdated();
    // One more than before, so starting and interrupting a run emit nothing either; whoever
    // changes the state has to call emitUpdated.
    QCOMPARE(updated.count(), 2);
    QCOMPARE(updated.at(1).at(0).toDateTime(), on(QStringLiteral("Wednesday"), "10:00:00"));
    QCOMPARE(updated.at(1).at(2).toDateTime(), on(QStringLiteral("Tuesday"), "11:00:01"));
    QCOMPARE(updated.at(1).at(3).toBool(), false);
}

// The guiless main needs no display. The moc file is included below because the class with
// Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(ScheduleItemTest)
#include "scheduleitem.moc"
