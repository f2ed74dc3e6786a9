/*
 * Decides by path text alone whether a download may write to a place, and names the error log
 * beside it. The segment check looks at the relative path as received, the containment check at
 * the normalised result; a target must pass both.
 */
#include "downloadtarget.h"

#include <QDir>
#include <QStringList>

namespace PDownload {

bool isSafeRelativePath(const QString &relativePath)
{
    if (relativePath.contains(QChar(0)))
        return false;
    const QStringList sections = relativePath.split(QLatin1Char('/'));
    for (const QString &section : sections) {
        // Whole segments are compared, so names such as "a..b" or "..." pass.
        if (section == QLatin1String(".") || section == QLatin1String(".."))
            return false;
    }
    return true;
}

bool liesStrictlyBelow(const QString &basePath, const QString &path)
{
    if (basePath.isEmpty() || basePath.contains(QChar(0)) || path.contains(QChar(0)))
        return false;
    QString base = QDir::cleanPath(basePath);
    // With the slash, base "/data/a" does not accept "/data/ab/x"; the root "/" already ends in
    // one.
    if (!base.endsWith(QLatin1Char('/')))
        base.append(QLatin1Char('/'));
    const QString target = QDir::cleanPath(path);
    return target.size() > base.size() && target.startsWith(base);
}

bool isSafeDownloadTarget(const QString &basePath, const QString &relativePath)
{
    // Joined without a separator: "/data" needs "/x", since "x" would give "/datax", which is
    // refused.
    return isSafeRelativePath(relativePath) && liesStrictlyBelow(basePath, basePath + relativePath);
}

QString downloadErrorLogPath(const QString &basePath, const QString &relativePath)
{
    if (basePath.isEmpty())
        return QString();
    const QString fallback = basePath + QStringLiteral("/file_download.log");
    const QStringList sections = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (sections.isEmpty())
        return fallback;
    // For "/Photos/a.jpg" below "/data" the log is "/data/Photos.download.log".
    const QString section = sections.first();
    const QString path = basePath + QLatin1Char('/') + section + QStringLiteral(".download.log");
    if (!isSafeRelativePath(section) || !liesStrictlyBelow(basePath, path))
        return fallback;
    return path;
}

}
