/*
 * Keeps one weekly backup schedule, filled with defaults or read from XML, and answers when it
 * starts next, whether it is due now and whether its time is up. The time sums work on positions
 * in the week list and seconds of the day, with the time taken from m_clock. An item read from XML
 * holds its start and duration only as text until validate() parses them, so that call comes
 * before any time question. startRun() opens a run, which completedWorking() or markInterrupted()
 * closes.
 */
#include "pscheduleitem.h"

#include "localclock.h"

#include "plog.h"

#include <QXmlStreamReader>

namespace {

plog::Logger *scheduleLog()
{
    static plog::Logger *const log = plog::logger("SCHEDULE");
    return log;
}

constexpr int kSecondsPerDay = 86400;
const QString kTimeFormat = QStringLiteral("hh:mm");

int secondsOfDay(const QTime &t)
{
    return t.hour() * 3600 + t.minute() * 60 + t.second();
}

// Position in the week list, or -1; letter case does not count.
int weekPosition(const QString &day)
{
    const QStringList &week = PScheduleItem::weekList();
    for (int i = 0; i < week.size(); ++i) {
        if (week.at(i).compare(day, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Wraps positions outside 0..6. The extra + 7 is needed because % keeps the sign in C++: -1 gives
// 6, Sunday, and 7 gives 0, Monday.
QString weekDay(int position)
{
    return PScheduleItem::weekList().at(((position % 7) + 7) % 7);
}

}

// Every day at 00:00 without a time limit. m_valid is set by hand after reset(), so validate()
// returns at once and never parses the start and duration texts, which are empty here.
PScheduleItem::PScheduleItem(QObject *parent)
    : QObject(parent)
    , m_clock(LocalClock::system())
{
    reset();
    m_start = QTime::fromString(QStringLiteral("00:00"), kTimeFormat);
    m_maxDuration = QTime::fromString(QStringLiteral("00:00"), kTimeFormat);
    m_label = QStringLiteral("default");
    m_days = weekList();
    m_valid = true;
}

// Monday comes first so that a position equals QDate::dayOfWeek() - 1; the day arithmetic here
// relies on that order.
const QStringList &PScheduleItem::weekList()
{
    static const QStringList week{QStringLiteral("Monday"),   QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                                  QStringLiteral("Thursday"), QStringLiteral("Friday"),  QStringLiteral("Saturday"),
                                  QStringLiteral("Sunday")};
    return week;
}

QString PScheduleItem::nextDayName(const QString &day)
{
    const int position = weekPosition(day);
    return position < 0 ? day : weekDay(position + 1);
}

// The search begins with `day` itself, so a caller that wants a later or earlier day passes the
// neighbouring one. `day` also comes back when no entry of `days` is a known weekday, which a
// caller can tell from a real match only with hasDay().
QString PScheduleItem::nearestScheduledDay(const QStringList &days, const QString &day, bool backwards)
{
    const int position = weekPosition(day);
    if (position < 0)
        return day;
    for (int i = 0; i < 7; ++i) {
        const QString candidate = weekDay(backwards ? position - i : position + i);
        if (days.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    }
    return day;
}

// Steps from `from` in the given direction until it meets `to`: Friday to Monday is 3 forwards and
// 4 backwards. An unknown name gives 0, the same as equal days.
int PScheduleItem::dayDistance(const QString &from, const QString &to, bool backwards)
{
    const int f = weekPosition(from);
    const int t = weekPosition(to);
    if (f < 0 || t < 0)
        return 0;
    for (int i = 0; i < 7; ++i) {
        if ((((backwards ? f - i : f + i) % 7) + 7) % 7 == t)
            return i;
    }
    return 0;
}

void PScheduleItem::setClock(const LocalClock *clock)
{
    m_clock = clock ? clock : LocalClock::system();
}

QDateTime PScheduleItem::now() const
{
    return m_clock->now();
}

// m_days, m_start, m_runDay and the stored dates keep their values. The duration is parsed from a
// text that is no time, which leaves it invalid and so without a limit until validate() sets it.
void PScheduleItem::reset()
{
    m_nextRunComputed = false;
    m_uploadsStarted = false;
    m_lastRunIncomplete = false;
    m_running = false;
    m_valid = false;
    m_error = ScheduleError();
    m_label.clear();
    m_startText.clear();
    m_maxDurationText.clear();
    m_paths.clear();
    m_maxDuration = QTime::fromString(QStringLiteral("INVALID"), kTimeFormat);
}

QString PScheduleItem::todayName() const
{
    return weekDay(now().date().dayOfWeek() - 1);
}

bool PScheduleItem::hasDay(const QString &day) const
{
    return m_days.contains(day, Qt::CaseInsensitive);
}

QString PScheduleItem::daysText() const
{
    return m_days.join(QLatin1Char(','));
}

// -1 stands for no limit, given by 00:00 or an invalid time.
int PScheduleItem::maxDurationSeconds() const
{
    if (!m_maxDuration.isValid() || (m_maxDuration.hour() == 0 && m_maxDuration.minute() == 0))
        return -1;
    return secondsOfDay(m_maxDuration);
}

// The result is r, today's signed distance to the start, plus whole days. With Monday as the only
// day and a start at 06:00, Monday 22:00 gives r = -57600 and k = 7, hence 547200 seconds, or 6
// days and 8 hours. At the very second of the start r is 0 and the following run is meant.
int PScheduleItem::secondsToNextRun() const
{
    const QDateTime current = now();
    const QString today = weekDay(current.date().dayOfWeek() - 1);
    const int r = secondsOfDay(m_start) - secondsOfDay(current.time());
    if (r > 0) {
        if (hasDay(today))
            return r;
        return r + kSecondsPerDay * dayDistance(today, nearestScheduledDay(m_days, today, false), false);
    }
    // Today's start has come: the search begins tomorrow, and coming back to today means a week.
    const QString next = nearestScheduledDay(m_days, nextDayName(today), false);
    const int k = next == today ? 7 : dayDistance(today, next, false);
    return r + kSecondsPerDay * k;
}

void PScheduleItem::computeNextRun()
{
    m_nextRun = now().addSecs(secondsToNextRun());
    m_nextRunComputed = true;
}

// Counts down to the stored time instead of working it out afresh, so the result turns negative
// once that time has passed and stays so until the next run is computed again.
int PScheduleItem::secondsUntilNextRun()
{
    if (!m_nextRunComputed)
        computeNextRun();
    return int(now().msecsTo(m_nextRun) / 1000);
}

void PScheduleItem::emitUpdated()
{
    if (!m_nextRunComputed)
        computeNextRun();
    emit scheduleUpdated(m_nextRun, m_lastCompletedUpload, m_interrupted, !m_lastRunIncomplete);
}

// With Monday as the only day and a start at 22:00, Wednesday 01:00 gives s = -75600. The search
// back from Tuesday finds Monday one day further, so the result is 2 * 86400 - 75600 = 97200
// seconds, or 27 hours.
qint64 PScheduleItem::secondsSinceScheduledStart() const
{
    const QDateTime current = now();
    const int position = current.date().dayOfWeek() - 1;
    const qint64 s = secondsOfDay(current.time()) - secondsOfDay(m_start);
    if (s >= 0 && hasDay(weekDay(position)))
        return s;
    // The latest start lies on an earlier day: the nearest scheduled day before today, which
    // for a schedule that leaves out weekdays need not be yesterday.
    const QString yesterday = weekDay(position - 1);
    const QString latest = nearestScheduledDay(m_days, yesterday, true);
    // No entry is a known weekday, so the start is taken to recur daily.
    if (!hasDay(latest))
        return s >= 0 ? s : kSecondsPerDay + s;
    return qint64(1 + dayDistance(yesterday, latest, true)) * kSecondsPerDay + s;
}

// The limit runs from the scheduled start, not from startRun(), so a run begun late has less time.
// With a limit of 3600 seconds, 3600 still goes on and 3601 stops.
bool PScheduleItem::shouldStop() const
{
    if (!hasMaxDuration())
        return false;
    const qint64 since = secondsSinceScheduledStart();
    const qint64 max = maxDurationSeconds();
    if (max < since)
        return true;
    if (max - since < 50)
        scheduleLog()->debug("shouldStop in %1", max - since);
    return false;
}

bool PScheduleItem::isDue() const
{
    if (m_running)
        return false;
    const QDateTime current = now();
    const QString today = weekDay(current.date().dayOfWeek() - 1);
    // At most one start per weekday, until the run day is cleared.
    if (m_runDay.compare(today, Qt::CaseInsensitive) == 0)
        return false;
    if (!hasDay(today))
        return false;
    // Within the day, without wrapping past midnight.
    const int secs = current.time().msecsTo(m_start) / 1000;
    // Negative values lie after the start. Division truncates towards zero, so 0 covers just under
    // a second on either side and the window ends just short of 3 seconds after the start. A
    // caller must ask more often than the window is long, or it can miss the run.
    if (secs == 0 || secs == -1 || secs == -2) {
        scheduleLog()->info("Schedule is ready @ %1", secs);
        return true;
    }
    return false;
}

// Stops at the first bad value with m_valid still false, so a later call parses everything again.
// Success is remembered, and the texts are not read again while m_valid holds.
bool PScheduleItem::validate()
{
    if (m_valid)
        return true;
    m_maxDuration = QTime::fromString(m_maxDurationText, kTimeFormat);
    if (!m_maxDuration.isValid())
        return m_error.fail(3, QStringLiteral("Illegal value in duration node %1").arg(m_maxDurationText));
    m_start = QTime::fromString(m_startText, kTimeFormat);
    if (!m_start.isValid())
        return m_error.fail(3, QStringLiteral("Illegal value in start node %1").arg(m_startText));
    for (const QString &day : qAsConst(m_days)) {
        if (weekPosition(day) < 0)
            return m_error.fail(3, QStringLiteral("The weekday parameter does not match any valid weekday combination %1").arg(day));
    }
    m_valid = true;
    return true;
}

// m_runDay outlives the run: neither completedWorking() nor markInterrupted() clears it, which
// keeps a run that ends within the start window from being due again at once.
void PScheduleItem::startRun()
{
    m_running = true;
    m_runDay = todayName();
    m_interrupted = QDateTime();
    m_uploadsStarted = false;
    m_lastRunIncomplete = false;
}

void PScheduleItem::markUploadsStarted()
{
    scheduleLog()->debug("Started working...");
    m_uploadsStarted = true;
}

void PScheduleItem::setLastCompletedNow()
{
    m_lastCompleted = now();
}

void PScheduleItem::completedWorking()
{
    scheduleLog()->debug("CompletedWorking");
    scheduleLog()->debug("CompletedWorking reset");
    m_interrupted = QDateTime();
    m_uploadsStarted = false;
    m_lastRunIncomplete = false;
    m_running = false;
}

// The counterpart of completedWorking(): the time and m_lastRunIncomplete stay set until a run
// starts or completes, and emitUpdated() reports them.
void PScheduleItem::markInterrupted()
{
    m_interrupted = now();
    m_uploadsStarted = false;
    m_running = false;
    m_lastRunIncomplete = true;
}

// Reading one `schedule` element of the schedule file.

PScheduleItem::PScheduleItem(QXmlStreamReader *xml, QObject *parent)
    : QObject(parent)
    , m_clock(LocalClock::system())
{
    reset();
    readElement(xml);
}

// Consumes the reader up to the closing `schedule` tag, so the caller can go on with what follows.
// Unknown elements are passed over.
void PScheduleItem::readElement(QXmlStreamReader *xml)
{
    while (!xml->atEnd() && !xml->hasError()) {
        const QXmlStreamReader::TokenType token = xml->readNext();
        if (token == QXmlStreamReader::EndElement && xml->name() == QLatin1String("schedule"))
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml->name().toString();
        if (name == QLatin1String("isWorking")) {
            // Written while uploads were under way: that run never completed, whatever the text.
            scheduleLog()->info("Loaded a working schedule!!!");
            m_lastRunIncomplete = true;
            continue;
        }
        static const QStringList textElements{QStringLiteral("path"),          QStringLiteral("label"),
                                              QStringLiteral("days"),          QStringLiteral("start"),
                                              QStringLiteral("maxduration"),   QStringLiteral("lastCompleted"),
                                              QStringLiteral("lastCompletedUpload"), QStringLiteral("Interupted")};
        if (!textElements.contains(name))
            continue;
        // An empty element has no text token, so its field keeps the value it had.
        if (xml->readNext() != QXmlStreamReader::Characters)
            continue;
        const QString text = xml->text().toString();
        if (name == QLatin1String("path")) {
            QString path = text;
            // Without the trailing slash, "/data/a/" and "/data/a" become equal and
            // removeDuplicates() below keeps one of them.
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            m_paths.append(path);
        } else if (name == QLatin1String("label")) {
            m_label = text;
        } else if (name == QLatin1String("days")) {
            // Empty parts are kept so that validate() sees them: "Monday,,Friday" yields an empty
            // name, which it rejects.
            m_days = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
        } else if (name == QLatin1String("start")) {
            m_startText = text;
        } else if (name == QLatin1String("maxduration")) {
            m_maxDurationText = text;
        } else if (name == QLatin1String("lastCompleted")) {
            m_lastCompleted = QDateTime::fromString(text, Qt::TextDate);
        } else if (name == QLatin1String("lastCompletedUpload")) {
            m_lastCompletedUpload = QDateTime::fromString(text, Qt::TextDate);
        } else {
            m_interrupted = QDateTime::fromString(text, Qt::TextDate);
        }
    }
    if (xml->hasError())
        m_error.fail(1, xml->errorString());
    m_paths.removeDuplicates();
}
