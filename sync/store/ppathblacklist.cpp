#include "ppathblacklist.h"

#include "plog.h"
#include "syncfilesystem.h"

#include <QStringList>

namespace PSync {

namespace {

auto *blackListLog = plog::logger("PPBL");

const char *const kNamePatterns[] = {
    "Thumb32Segment.data", "Thumb64Segment.data", "ThumbJPGSegment.data", "~*", "*.~*", "*.tmp", "*-journal",
    ".DS_Store", ".localized", ".crdownload", "thumbs.db", "*.part", "*.crdownload", "*.peltosky",
    "*.peltoskydownload",
};

const char *const kPathPatterns[] = {
    "*/.git/index.lock", "*Icon\r", "* /*", "* ", "*desktop.ini",
};

template <size_t N>
QRegularExpression compile(const char *const (&patterns)[N], bool namePatterns)
{
    QStringList parts;
    for (const char *pattern : patterns) {
        const QString expression = wildcardToRegularExpression(QString::fromLatin1(pattern));
        const QRegularExpression check(expression);
        if (!check.isValid()) {
            if (namePatterns)
                blackListLog->trace("Could not add invalid regexp %1", check.errorString());
            else
                blackListLog->error("Could not add invalid regexp %1", check.errorString());
            continue;
        }
        parts.append(QStringLiteral("(?:%1)").arg(expression));
    }
    QRegularExpression all(QRegularExpression::anchoredPattern(parts.join(QLatin1Char('|'))),
                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    all.optimize();
    return all;
}

}

QString wildcardToRegularExpression(const QString &pattern)
{
    QString expression;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            expression += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            expression += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            const int close = pattern.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) {
                expression += QLatin1String("\\[");
                continue;
            }
            QString set = pattern.mid(i + 1, close - i - 1);
            if (set.startsWith(QLatin1Char('!')))
                set[0] = QLatin1Char('^');
            set.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            expression += QLatin1Char('[') + set + QLatin1Char(']');
            i = close;
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    return expression;
}

PPathBlackList::PPathBlackList(QObject *parent) : QObject(parent)
{
    loadDefaults();
}

PPathBlackList *PPathBlackList::instance()
{
    static PPathBlackList *list = new PPathBlackList; // lives until the process ends
    return list;
}

void PPathBlackList::loadDefaults()
{
    m_namePatterns = compile(kNamePatterns, true);
    m_pathPatterns = compile(kPathPatterns, false);
}

bool PPathBlackList::isBlacklisted(const QString &path) const
{
    if (m_explicit.contains(path))
        return true;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringRef name = slash < 0 ? QStringRef(&path) : path.midRef(slash + 1);
    if (m_namePatterns.match(name).hasMatch())
        return true;
    if (m_pathPatterns.match(path).hasMatch())
        return true;
    if (isSystemFile(path)) {
        blackListLog->trace("is system %1", path);
        return true;
    }
    return false;
}

bool PPathBlackList::isExplicitlyListed(const QString &path) const
{
    return m_explicit.contains(path);
}

}
