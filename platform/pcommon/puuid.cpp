#include "puuid.h"

namespace PeltoCommon {

namespace {
// 100 ns intervals between the UUID epoch (1582-10-15) and the Unix epoch.
constexpr qint64 kUuidEpochOffset = Q_INT64_C(0x01B21DD213814000);
constexpr qint64 kTicksPerMs = 10000;
}

PUuid::PUuid() = default;

PUuid::PUuid(const QString &text)
{
    const QUuid parsed(text);
    if (parsed.isNull() || parsed.version() != QUuid::Time || parsed.variant() != QUuid::DCE)
        return;
    m_uuid = parsed;
    const quint64 timeHigh = quint64(parsed.data3 & 0x0fff);
    m_ticks = qint64((timeHigh << 48) | (quint64(parsed.data2) << 32) | quint64(parsed.data1));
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
    const qint64 sinceUnix = m_ticks - kUuidEpochOffset;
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
    if (m_ticks != other.m_ticks)
        return m_ticks < other.m_ticks;
    return m_uuid < other.m_uuid;
}

}
