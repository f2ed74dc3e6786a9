/*
 * Parses, prints and orders four-part version numbers. Parsing does not report errors: text with
 * too few parts leaves all four numbers at 0, which isValid() then refuses.
 */
#include "pnversion.h"

#include <QStringList>

PNVersion::PNVersion(int major, int minor, int hotfix, int build)
    : m_major(major), m_minor(minor), m_hotfix(hotfix), m_build(build)
{
}

PNVersion::PNVersion(const QString &text)
{
    // Empty parts keep their place: "3..21" has three parts and becomes 3.0.21.1.
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return;
    // A part that is not a number reads as 0.
    m_major = parts.at(0).toInt();
    m_minor = parts.at(1).toInt();
    m_hotfix = parts.at(2).toInt();
    m_build = parts.size() == 4 ? parts.at(3).toInt() : 1;
}

QString PNVersion::toString() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_hotfix).arg(m_build);
}

QString PNVersion::toDottedString() const
{
    return QStringList{QString::number(m_major), QString::number(m_minor), QString::number(m_hotfix),
                       QString::number(m_build)}
        .join(QLatin1Char('.'));
}

int PNVersion::compare(const PNVersion &other) const
{
    const int mine[] = {m_major, m_minor, m_hotfix, m_build};
    const int theirs[] = {other.m_major, other.m_minor, other.m_hotfix, other.m_build};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] < theirs[i])
            return -1;
        if (mine[i] > theirs[i])
            return 1;
    }
    return 0;
}
