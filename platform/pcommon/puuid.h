// Time-based identifiers of server events (RFC 4122 version 1 UUIDs): they order by the
// moment they were made, which is what the event stream's filters and confirmations need.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUuid>

namespace PeltoCommon {

class PUuid
{
public:
    // The null identifier.
    PUuid();
    // Reads the standard text form (with or without braces). Anything that is not a
    // time-based UUID gives the null identifier.
    explicit PUuid(const QString &text);

    bool isNull() const { return m_uuid.isNull(); }
    // Lower-case text without braces; empty for the null identifier.
    QString toString() const;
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
    QUuid m_uuid;
    qint64 m_ticks = 0; // 100 ns intervals since 1582-10-15, as carried by the identifier
};

}

Q_DECLARE_METATYPE(PeltoCommon::PUuid)
