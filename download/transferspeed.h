// The speed shown in the download table's Speed column, in the unit the settings choose
// (bytes or bits); the caller completes it with its "rate.%1sec" text.
#pragma once

#include <QString>

namespace PDownload {

// " KB/" or " MB/" (bytes), " Kbit/" or " Mbit/" (bits); above 1024 kilo-units the value is
// shown in mega-units with two decimals, else whole; zero or less reads " 0 KB/" or " 0 Kbit/".
QString transferSpeedText(qint64 bytesPerSecond);

}
