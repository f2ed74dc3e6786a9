#include "pathnamechecks.h"

#include <QStringList>

namespace {

const QChar kIllegal[] = {QLatin1Char(':'), QLatin1Char('?'), QLatin1Char('*'), QLatin1Char('<'),
                          QLatin1Char('"'), QLatin1Char('>'), QLatin1Char('|'), QLatin1Char('\\')};

const char *const kReserved[] = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                 "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                 "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

}

bool containsIllegalCharacter(const QString &text)
{
    for (const QChar c : text) {
        for (const QChar illegal : kIllegal) {
            if (c == illegal)
                return true;
        }
    }
    return false;
}

bool isReservedDeviceName(const QString &path)
{
    const QStringRef last = path.midRef(path.lastIndexOf(QLatin1Char('/')) + 1);
    for (const char *reserved : kReserved) {
        const QLatin1String name(reserved);
        if (last.compare(name, Qt::CaseInsensitive) == 0)
            return true;
        if (last.size() > name.size() && last.startsWith(name, Qt::CaseInsensitive)
            && last.at(name.size()) == QLatin1Char('.'))
            return true;
    }
    return false;
}

namespace PSync {

bool isSafeName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool isSafeRemotePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList sections = path.mid(1).split(QLatin1Char('/'));
    for (const QString &section : sections) {
        if (!isSafeName(section))
            return false;
    }
    return true;
}

}
