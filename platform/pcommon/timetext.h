// Time texts exchanged with the service.
#pragma once

#include <QString>

namespace PeltoCommon {

// The zone suffix of a time text for an offset from UTC in seconds: "+00:00", "-05:30".
QString timeZoneToString(int offsetSeconds);

// Seconds since 1970-01-01T00:00:00 UTC of a service time text: the service's own form
// "yyyy-MM-dd-'T'HH:mm:ss'Z'" or ISO 8601 (a text without zone counts as UTC). 0 when the
// text is neither.
qint64 get_timestamp_from_string(const QString &text);

}
