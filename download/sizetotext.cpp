/*
 * Formats byte counts as KB, MB or GB text in one process-wide locale, kept behind a mutex so that
 * several threads can set and read it.
 */
#include "sizetotext.h"

#include <QMutex>

namespace {
QMutex s_localeMutex;
QLocale s_locale = QLocale::system();
}

void setDisplayLocale(const QLocale &locale)
{
    QMutexLocker lock(&s_localeMutex);
    s_locale = locale;
}

QLocale displayLocale()
{
    QMutexLocker lock(&s_localeMutex);
    return s_locale;
}

QString sizeToText(qint64 bytes)
{
    // Fixed notation with the locale's decimal separator and no grouping: "1024.00 MB".
    QLocale locale = displayLocale();
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const double value = double(bytes);
    // 1536 bytes read as 1.50 KB; 1048575 bytes still fall here and round up to 1024.00 KB.
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(locale.toString(value / 1024.0, 'f', 2));
    if (bytes < 1073741824)
        return QStringLiteral("%1 MB").arg(locale.toString(value / 1048576.0, 'f', 2));
    return QStringLiteral("%1 GB").arg(locale.toString(value / 1073741824.0, 'f', 2));
}
