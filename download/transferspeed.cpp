/*
 * Turns bytes per second into short text, taking the unit from the settings and the number format
 * from displayLocale().
 */
#include "transferspeed.h"

#include "pnsettings.h"
#include "sizetotext.h"

namespace PDownload {

QString transferSpeedText(qint64 bytesPerSecond)
{
    const bool bytes = PNSettings::instance()->useBytes();
    const QString kilo = bytes ? QStringLiteral(" KB/") : QStringLiteral(" Kbit/");
    const QString mega = bytes ? QStringLiteral(" MB/") : QStringLiteral(" Mbit/");
    if (bytesPerSecond <= 0)
        return QStringLiteral(" 0") + kilo;
    const double units = bytes ? double(bytesPerSecond) : double(bytesPerSecond) * 8.0;
    const double kilos = units / 1024.0;
    // With bytes chosen, 1048576 per second stay in kilo-units, while 1572864 read as 1.50 MB/.
    if (kilos > 1024.0)
        return displayLocale().toString(kilos / 1024.0, 'f', 2) + mega;
    return displayLocale().toString(kilos, 'f', 0) + kilo;
}

}
