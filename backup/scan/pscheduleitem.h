// One weekly backup schedule: the weekdays on which a scheduled run starts, its time of day,
// how long a run may last and what became of the last run, with the schedule's time
// arithmetic (next start, time since the latest start, due now, must stop).
//
// The backup scheduler owns its schedules; the schedule file reader creates them without a
// parent and hands them over. Everything runs on the GUI thread. Times are local times of the
// clock given by setClock() (the system clock by default); weekdays are the English names of
// weekList(), and every rule compares a schedule's days with them without regard to case, so
// a file that spells "monday" gets the same runs as one that spells "Monday".
#pragma once

#include "scheduleerror.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

class LocalClock;
class QXmlStreamReader;

class PScheduleItem : public QObject
{
    Q_OBJECT

public:
    // The default schedule: every day at 00:00, no maximum duration, label "default".
    explicit PScheduleItem(QObject *parent = nullptr);
    // The schedule of the `schedule` element at which the stream stands; the stream is left
    // after its end tag. An XML error inside the element sets error code 1 with the parser's
    // text. The values are checked later, by validate().
    explicit PScheduleItem(QXmlStreamReader *xml, QObject *parent = nullptr);

    // "Monday" to "Sunday"; position = day of the week - 1. Never translated.
    static const QStringList &weekList();
    // The week list's name after day ("Sunday" gives "Monday"); other names come back unchanged.
    static QString nextDayName(const QString &day);
    // The first name of days met when walking the week from day (day itself first), forwards
    // or backwards; day itself when it is no weekday name or no name of days is met. The result
    // is spelled as in the week list.
    static QString nearestScheduledDay(const QStringList &days, const QString &day, bool backwards);
    // Steps from one weekday to another, forwards or backwards (0..6); 0 for equal names and
    // for names outside the week list.
    static int dayDistance(const QString &from, const QString &to, bool backwards);

    // The clock must outlive the schedule; null means the system clock.
    void setClock(const LocalClock *clock);
    const LocalClock *clock() const { return m_clock; }

    // Before a read from the file: clears the flags and the texts, the paths and the error and
    // makes the maximum duration invalid; keeps start, days, the date-times and the run day.
    void reset();

    QString todayName() const;
    bool hasDay(const QString &day) const;
    QString daysText() const;

    // -1 when there is no limit (invalid, or 00:00); else the limit in seconds.
    int maxDurationSeconds() const;
    bool hasMaxDuration() const { return maxDurationSeconds() >= 0; }
    int secondsToNextRun() const;
    void computeNextRun();
    int secondsUntilNextRun();
    void emitUpdated();
    qint64 secondsSinceScheduledStart() const;
    bool shouldStop() const;
    bool isDue() const;

    // Parses the start and maximum duration texts and checks the days, once; error code 3 and
    // the offending value's message on failure. A valid schedule passes at once.
    bool validate();

    // A run's bookkeeping: started, uploads began, scans done, uploads done, stopped for lasting
    // too long.
    void startRun();
    void markUploadsStarted();
    void setLastCompletedNow();
    void completedWorking();
    void markInterrupted();

    int errorCode() const { return m_error.code; }
    QString errorText() const { return m_error.text; }
    QString label() const { return m_label; }
    void setLabel(const QString &label) { m_label = label; }
    QStringList paths() const { return m_paths; }
    void setPaths(const QStringList &paths) { m_paths = paths; }
    QStringList days() const { return m_days; }
    void setDays(const QStringList &days) { m_days = days; }
    QString startText() const { return m_startText; }
    QString maxDurationText() const { return m_maxDurationText; }
    QTime start() const { return m_start; }
    void setStart(const QTime &start) { m_start = start; }
    QTime maxDuration() const { return m_maxDuration; }
    void setMaxDuration(const QTime &maxDuration) { m_maxDuration = maxDuration; }
    QDateTime lastCompleted() const { return m_lastCompleted; }
    void setLastCompleted(const QDateTime &at) { m_lastCompleted = at; }
    QDateTime lastCompletedUpload() const { return m_lastCompletedUpload; }
    void setLastCompletedUpload(const QDateTime &at) { m_lastCompletedUpload = at; }
    QDateTime interrupted() const { return m_interrupted; }
    void setInterrupted(const QDateTime &at) { m_interrupted = at; }
    QDateTime nextRun() const { return m_nextRun; }
    bool isNextRunComputed() const { return m_nextRunComputed; }
    void setNextRunComputed(bool computed) { m_nextRunComputed = computed; }
    bool isValid() const { return m_valid; }
    bool uploadsStarted() const { return m_uploadsStarted; }
    void setUploadsStarted(bool started) { m_uploadsStarted = started; }
    bool lastRunIncomplete() const { return m_lastRunIncomplete; }
    void setLastRunIncomplete(bool incomplete) { m_lastRunIncomplete = incomplete; }
    bool isRunning() const { return m_running; }
    void setRunning(bool running) { m_running = running; }
    QString runDay() const { return m_runDay; }
    void setRunDay(const QString &day) { m_runDay = day; }

signals:
    // (next run, last completed upload, interrupted, complete = not last run incomplete)
    void scheduleUpdated(QDateTime nextRun, QDateTime lastCompletedUpload, QDateTime interrupted, bool complete);

private:
    QDateTime now() const;
    void readElement(QXmlStreamReader *xml);

    const LocalClock *m_clock;
    ScheduleError m_error;
    QString m_label;
    QStringList m_paths;
    QStringList m_days;
    QString m_startText;
    QString m_maxDurationText;
    QTime m_start;
    QTime m_maxDuration;
    QDateTime m_lastCompleted;
    QDateTime m_lastCompletedUpload;
    QDateTime m_interrupted;
    QDateTime m_nextRun;
    bool m_nextRunComputed = false;
    bool m_valid = false;
    bool m_uploadsStarted = false;
    bool m_lastRunIncomplete = false;
    bool m_running = false;
    QString m_runDay;
};
