// Time-based identifiers of server events (RFC 4122 version 1 UUIDs): they order by the
// moment they were made, which is what the event stream's filters and confirmations need.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QUuid>

namespace PeltoCommon {

class PUuid
{
public:
    // The null identifier.
    PUuid();
    // Reads the standard text form (with or without braces), by QUuid's rules. Anything that
    // is not a time-based UUID gives the null identifier.
    explicit PUuid(const QString &text);
    explicit PUuid(QStringView text);
    // The same rule for an identifier already parsed.
    static PUuid fromQUuid(const QUuid &uuid);

    bool isNull() const { return m_uuid.isNull(); }
    // Lower-case text without braces; empty for the null identifier.
    QString toString() const;
    // The identifier itself, without a detour through its text.
    QUuid toQUuid() const { return m_uuid; }
    // Milliseconds since 1970-01-01T00:00:00 UTC; 0 for the null identifier.
    qint64 toTimestamp() const;
    // The time stamp as a local date-time; invalid for the null identifier.
    QDateTime toDateTime() const;

    // Identifiers order by their 100 ns time stamp, then by the rest of their bits, so that
    // equal identifiers, and only they, compare equal.
    bool operator==(const PUuid &other) const { return m_uuid == other.m_uuid; }
    bool operator!=(const PUuid &other) const { return m_uuid != other.m_uuid; }
    bool operator<(const PUuid &other) const;
    bool operator<=(const PUuid &other) const { return !(other < *this); }
    bool operator>(const PUuid &other) const { return other < *this; }
    bool operator>=(const PUuid &other) const { return !(*this < other); }

private:
    // 100 ns intervals since 1582-10-15, as carried by the identifier (0 for the null one).
    qint64 ticks() const
    {
        return qint64((quint64(m_uuid.data3 & 0x0fff) << 48) | (quint64(m_uuid.data2) << 32) | quint64(m_uuid.data1));
    }

    QUuid m_uuid;
};

}

Q_DECLARE_METATYPE(PeltoCommon::PUuid)
Q_DECLARE_TYPEINFO(PeltoCommon::PUuid, Q_MOVABLE_TYPE);
