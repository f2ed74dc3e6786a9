/*
 * Turns a UTC offset into a zone suffix, and a time text into epoch seconds. The text goes first
 * to a reader of fixed positions, and only if that refuses it to Qt's slower ISO parser.
 */
#include "timetext.h"

#include <QDateTime>

#include <cstdlib>

namespace PeltoCommon {

QString timeZoneToString(int offsetSeconds)
{
    // The sign is written separately, so the division works on a positive value: -19800 gives 330
    // minutes, hence "-05:30". Seconds short of a whole minute are dropped.
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

namespace {
// Digits at [from, from + count) as a number, or -1.
int digits(const QString &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The service's own form, read by position: it arrives with every file event, and Qt's
// format parser costs far more than the event itself.
bool serviceTime(const QString &t, qint64 &seconds)
{
    // The length is tested first, which keeps every later at() and digits() call within the text.
    if (t.size() != 21 || t.at(4) != QLatin1Char('-') || t.at(7) != QLatin1Char('-') || t.at(10) != QLatin1Char('-')
        || t.at(11) != QLatin1Char('T') || t.at(14) != QLatin1Char(':') || t.at(17) != QLatin1Char(':')
        || t.at(20) != QLatin1Char('Z'))
        return false;
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const int hour = digits(t, 12, 2), minute = digits(t, 15, 2), second = digits(t, 18, 2);
    const QDate date(year, month, day);
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    constexpr qint64 kJulianDayOf1970 = 2440588;
    // For 1970-01-02 at 01:00:00 this is 1 * 86400 + 1 * 3600 = 90000.
    seconds = (date.toJulianDay() - kJulianDayOf1970) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}
}

qint64 get_timestamp_from_string(const QString &text)
{
    const QString trimmed = text.trimmed();
    qint64 seconds = 0;
    if (serviceTime(trimmed, seconds))
        return seconds;
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        return 0;
    // Relabels the zone and keeps the clock reading as written, so the result does not depend on
    // the machine's zone.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

}
