// One stored exclusion rule (a row of pnt_excludes).
#pragma once

#include <QMetaType>
#include <QString>

class QSqlRecord;

class ExcludeRule
{
public:
    explicit ExcludeRule(const QSqlRecord &record);
    // A rule to insert; backslashes of the string become slashes.
    ExcludeRule(const QString &type, const QString &string, bool active);

    bool valid = true;
    QString type;
    QString string;
    bool active = false;
    qint64 id = 0;
};

