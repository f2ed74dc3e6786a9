// Byte counts for display, in the number format of the process-wide locale.
#pragma once

#include <QLocale>
#include <QString>

// The locale the texts use; the controller sets a copy of the system locale at start.
void setDisplayLocale(const QLocale &locale);
QLocale displayLocale();

// "%1 KB" below 1 MiB, "%1 MB" below 1 GiB, else "%1 GB", with two decimals.
QString sizeToText(qint64 bytes);
