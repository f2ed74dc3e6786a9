#include "puuid.h"

namespace PeltoCommon {

namespace {
// 100 ns intervals between the UUID epoch (1582-10-15) and the Unix epoch.
constexpr qint64 kUuidEpochOffset = Q_INT64_C(0x01B21DD213814000);
constexpr qint64 kTicksPerMs = 10000;

// Reads `digits` hex digits at `at` into `value`; false at the first other character.
template <class Integral>
bool readHex(const QChar *&at, int digits, Integral &value)
{
    quint32 v = 0;
    for (int i = 0; i < digits; ++i) {
        const ushort c = at[i].unicode();
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            return false;
        v = (v << 4) | quint32(nibble);
    }
    at += digits;
    value = Integral(v);
    return true;
}

bool readDash(const QChar *&at)
{
    return (at++)->unicode() == '-';
}

// QUuid's reading of a text: an optional "{", then 8-4-4-4-12 hex digits of either case
// with their dashes; what follows is not looked at. Read here in place: QUuid converts
// the text to Latin-1 first, which costs more than the rest of an event's id.
QUuid parseUuid(QStringView text)
{
    const QChar *at = text.data();
    const QChar *end = at + text.size();
    if (at != end && at->unicode() == '{')
        ++at;
    if (end - at < 36)
        return QUuid();
    uint d1;
    ushort d2, d3;
    uchar d4[8];
    if (!readHex(at, 8, d1) || !readDash(at) || !readHex(at, 4, d2) || !readDash(at) || !readHex(at, 4, d3)
        || !readDash(at) || !readHex(at, 2, d4[0]) || !readHex(at, 2, d4[1]) || !readDash(at))
        return QUuid();
    for (int i = 2; i < 8; ++i) {
        if (!readHex(at, 2, d4[i]))
            return QUuid();
    }
    return QUuid(d1, d2, d3, d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
}
}

PUuid::PUuid() = default;

PUuid::PUuid(const QString &text)
    : PUuid(QStringView(text))
{
}

PUuid::PUuid(QStringView text)
{
    const QUuid parsed = parseUuid(text);
    // Version 1 (its bits in data3) of the DCE variant (the top bits of data4[0] are 10).
    if ((parsed.data3 >> 12) != 1 || (parsed.data4[0] & 0xc0) != 0x80)
        return;
    m_uuid = parsed;
}

QString PUuid::toString() const
{
    if (isNull())
        return QString();
    return m_uuid.toString(QUuid::WithoutBraces);
}

qint64 PUuid::toTimestamp() const
{
    if (isNull())
        return 0;
    const qint64 sinceUnix = ticks() - kUuidEpochOffset;
    // Round towards minus infinity, so that ordering by milliseconds never inverts.
    return sinceUnix >= 0 ? sinceUnix / kTicksPerMs : -((-sinceUnix + kTicksPerMs - 1) / kTicksPerMs);
}

QDateTime PUuid::toDateTime() const
{
    if (isNull())
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(toTimestamp(), Qt::LocalTime);
}

bool PUuid::operator<(const PUuid &other) const
{
    const qint64 mine = ticks();
    const qint64 theirs = other.ticks();
    if (mine != theirs)
        return mine < theirs;
    return m_uuid < other.m_uuid;
}

}
