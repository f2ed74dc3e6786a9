#include "puuid.h"

#include <cstring>

namespace PeltoCommon {

namespace {
// 100 ns intervals between the UUID epoch (1582-10-15) and the Unix epoch.
constexpr qint64 kUuidEpochOffset = Q_INT64_C(0x01B21DD213814000);
constexpr qint64 kTicksPerMs = 10000;

constexpr quint64 kLanes = Q_UINT64_C(0x0001000100010001);
constexpr quint64 kBit7 = 0x80 * kLanes;

// Four UTF-16 characters as the 16-bit value of their hex digits (either case), the first
// the highest. The four are read at once, each in a 16-bit lane of one word; `bad` gets a
// bit for any character that is no hex digit.
inline quint32 readHex4(const QChar *at, quint64 &bad)
{
    quint64 w;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    memcpy(&w, at, sizeof w);
#else
    w = quint64(at[0].unicode()) | quint64(at[1].unicode()) << 16 | quint64(at[2].unicode()) << 32
        | quint64(at[3].unicode()) << 48;
#endif
    bad |= w & (0xff80 * kLanes); // beyond ASCII
    // Within lanes below 0x80, bit 7 of a lane tells a comparison without a carry into the
    // next lane: of x + 0x80 - lo for x >= lo, of 0x80 + hi - x for x <= hi. The lanes of
    // characters beyond ASCII, already marked bad, may carry: their result does not count.
    const quint64 ascii = w & (0x7f * kLanes);
    const quint64 lower = ascii | (0x20 * kLanes);
    const quint64 digit = (ascii + (0x80 - '0') * kLanes) & ((0x80 + '9') * kLanes - ascii);
    const quint64 letter = (lower + (0x80 - 'a') * kLanes) & ((0x80 + 'f') * kLanes - lower);
    bad |= ~(digit | letter) & kBit7;
    // '0' to '9' end in their value, 'a' to 'f' (and upper case) in it less 9.
    const quint64 nibbles = (ascii & (0x0f * kLanes)) + ((letter & kBit7) >> 7) * 9;
    // One product moves the lanes' nibbles side by side into the top 16 bits, the first
    // highest; what else it adds stays below bit 44.
    return quint32((nibbles * (Q_UINT64_C(1) | Q_UINT64_C(1) << 20 | Q_UINT64_C(1) << 40 | Q_UINT64_C(1) << 60)) >> 48);
}

// QUuid's reading of a text: an optional "{", then 8-4-4-4-12 hex digits of either case
// with their dashes; what follows is not looked at. Read here in place: QUuid converts
// the text to Latin-1 first and reads digit by digit, which cost more than the rest of an
// event's record.
QUuid parseUuid(QStringView text)
{
    const QChar *at = text.data();
    qsizetype size = text.size();
    if (size > 0 && at->unicode() == '{') {
        ++at;
        --size;
    }
    if (size < 36 || at[8].unicode() != '-' || at[13].unicode() != '-' || at[18].unicode() != '-'
        || at[23].unicode() != '-')
        return QUuid();
    quint64 bad = 0;
    quint32 v[8];
    static constexpr int kGroupAt[8] = {0, 4, 9, 14, 19, 24, 28, 32};
    for (int i = 0; i < 8; ++i)
        v[i] = readHex4(at + kGroupAt[i], bad);
    if (bad)
        return QUuid();
    return QUuid(v[0] << 16 | v[1], ushort(v[2]), ushort(v[3]), uchar(v[4] >> 8), uchar(v[4]), uchar(v[5] >> 8),
                 uchar(v[5]), uchar(v[6] >> 8), uchar(v[6]), uchar(v[7] >> 8), uchar(v[7]));
}
}

PUuid::PUuid() = default;

PUuid::PUuid(const QString &text)
    : PUuid(QStringView(text))
{
}

PUuid::PUuid(QStringView text)
    : PUuid(fromQUuid(parseUuid(text)))
{
}

PUuid PUuid::fromQUuid(const QUuid &uuid)
{
    PUuid made;
    // Version 1 (its bits in data3) of the DCE variant (the top bits of data4[0] are 10).
    if ((uuid.data3 >> 12) == 1 && (uuid.data4[0] & 0xc0) == 0x80)
        made.m_uuid = uuid;
    return made;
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
