/*
 * Reads dotted version texts into four numbers and compares them as numbers, not as text.
 * fromText() and setVersion() share read(), which checks the number of parts before it touches a
 * field, so a rejected text changes nothing.
 */
#include "pversion.h"

#include <QDebug>
#include <QStringList>

#include <tuple>

PVersion::PVersion(int major, int minor, int hotfix, int build)
    : m_major(major)
    , m_minor(minor)
    , m_hotfix(hotfix)
    , m_build(build)
{
}

PVersion PVersion::fromText(const QString &text)
{
    PVersion version;
    version.read(text);
    return version;
}

void PVersion::setVersion(const QString &text)
{
    if (!read(text))
        qDebug() << "Invalid version string for PVersion::setVersion" << text;
}

bool PVersion::read(const QString &text)
{
    // Empty parts keep their place: "1..3" reads as 1.0.3 with build 1 instead of being rejected
    // for having two parts.
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return false;
    m_major = parts.at(0).toInt();
    m_minor = parts.at(1).toInt();
    m_hotfix = parts.at(2).toInt();
    m_build = parts.size() == 4 ? parts.at(3).toInt() : 1;
    return true;
}

bool PVersion::isNewerThan(const PVersion &other) const
{
    return std::tie(m_major, m_minor, m_hotfix, m_build)
        > std::tie(other.m_major, other.m_minor, other.m_hotfix, other.m_build);
}

bool PVersion::operator==(const PVersion &other) const
{
    return std::tie(m_major, m_minor, m_hotfix, m_build)
        == std::tie(other.m_major, other.m_minor, other.m_hotfix, other.m_build);
}

QString PVersion::toString() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_hotfix).arg(m_build);
}
