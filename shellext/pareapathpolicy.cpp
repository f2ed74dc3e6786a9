/*
 * Converts paths between wire form and the map's form, and supplies the separator and letter case
 * to compare them with.
 */
#include "pareapathpolicy.h"

QChar PAreaPathPolicy::separator() const
{
    return m_kind == ShellPaths ? QLatin1Char('\\') : QLatin1Char('/');
}

Qt::CaseSensitivity PAreaPathPolicy::prefixCase() const
{
    return m_kind == ShellPaths ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

namespace {
QString replaced(QString path, QChar from, QChar to)
{
    return path.replace(from, to);
}
}

QString PAreaPathPolicy::fromWire(const QString &path) const
{
    return m_kind == LinuxPaths ? path : replaced(path, QLatin1Char('/'), QLatin1Char('\\'));
}

QString PAreaPathPolicy::rootFromWire(const QString &path) const
{
    QString root = path;
    // With Linux paths "/a//" becomes "/a" and "/" stays; with shell paths "C:/" becomes "C:".
    const int keep = m_kind == LinuxPaths ? 1 : 0;
    while (root.size() > keep && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // Converted last, because the loop above looks for "/" and would not find "\".
    return fromWire(root);
}

QString PAreaPathPolicy::toWire(const QString &path) const
{
    return m_kind == LinuxPaths ? path : replaced(path, QLatin1Char('\\'), QLatin1Char('/'));
}
