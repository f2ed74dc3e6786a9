/*
 * Builds a rule from a stored row, taken as it stands, or from given values with the separators
 * unified.
 */
#include "excluderule.h"

#include <QSqlRecord>
#include <QVariant>

ExcludeRule::ExcludeRule(const QSqlRecord &record)
{
    const int idIndex = record.indexOf(QLatin1String("id"));
    const int typeIndex = record.indexOf(QLatin1String("type"));
    const int stringIndex = record.indexOf(QLatin1String("string"));
    const int activeIndex = record.indexOf(QLatin1String("active"));
    // A column absent from the row leaves its field at the default.
    if (idIndex >= 0)
        id = record.value(idIndex).toLongLong();
    if (typeIndex >= 0)
        type = record.value(typeIndex).toString();
    if (stringIndex >= 0)
        string = record.value(stringIndex).toString();
    if (activeIndex >= 0)
        active = record.value(activeIndex).toBool();
}

// Replaces in a copy, as the argument is const: "C:\a" becomes "C:/a". The id stays 0.
ExcludeRule::ExcludeRule(const QString &type, const QString &string, bool active)
    : type(type), string(QString(string).replace(QLatin1Char('\\'), QLatin1Char('/'))), active(active)
{
}
