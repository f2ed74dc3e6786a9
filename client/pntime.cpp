/*
 * Turns the service's fixed-width stamps into seconds since 1970. parse() does the matching and
 * the arithmetic; the other two narrow its result to the unsigned 32-bit range and differ in what
 * they return on failure.
 */
#include "pntime.h"

#include <QDate>

namespace PNTime {

namespace {

constexpr int kLength = 21; // yyyy-MM-dd-THH:mm:ssZ
// The Julian day of 1970-01-01.
constexpr qint64 kUnixEpochJulianDay = 2440588;

// The caller makes sure the range lies inside text. ASCII digits alone count, and *value is
// written on success only.
bool digits(const QString &text, int from, int count, int *value)
{
    int v = 0;
    for (int i = from; i < from + count; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

}

bool parse(const QString &text, qint64 *secs)
{
    // Hand-matched rather than through QDateTime::fromString: listings carry several
    // stamps per file, and the pattern is fixed.
    if (text.size() != kLength || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-')
        || text.at(10) != QLatin1Char('-') || text.at(11) != QLatin1Char('T')
        || text.at(14) != QLatin1Char(':') || text.at(17) != QLatin1Char(':')
        || text.at(20) != QLatin1Char('Z'))
        return false;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, &year) || !digits(text, 5, 2, &month) || !digits(text, 8, 2, &day)
        || !digits(text, 12, 2, &hour) || !digits(text, 15, 2, &minute) || !digits(text, 18, 2, &second))
        return false;
    // A second of 60 is refused as well, so leap seconds do not parse.
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return false;
    // 2014-06-17-T18:55:52Z is day 16238; 16238 * 86400 + 68152 gives 1403031352.
    const qint64 days = QDate(year, month, day).toJulianDay() - kUnixEpochJulianDay;
    *secs = days * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

qint64 revisionTime(const QString &text)
{
    qint64 secs = 0;
    // Times before 1970 are negative and refused, and so is kUnreadable itself, so a real time
    // never equals the marker.
    if (!parse(text, &secs) || secs < 0 || secs >= kUnreadable)
        return kUnreadable;
    return secs;
}

uint attributeTime(const QString &text)
{
    qint64 secs = 0;
    // The result 0 also stands for the first second of 1970; callers cannot tell the two apart.
    if (!parse(text, &secs) || secs < 0 || secs >= kUnreadable)
        return 0;
    return uint(secs);
}

}
