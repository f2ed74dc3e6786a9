#include "serviceurls.h"

#include "pnflq.h"
#include "pnmpl.h"
#include "pnsettings.h"

#include <QFileInfo>
#include <QUrl>

namespace {

const QString kSyncDevice = QStringLiteral("Pelto");
const QString kSyncTestDevice = QStringLiteral("sync_test");

// One whole segment: only the unreserved characters stay.
QString encodedSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The folder's own path or a path below it, by the scanner's rule (same letter case, then a
// "/" unless the folder path already ends in one).
bool isAtOrBelow(const QString &folder, const QString &path)
{
    if (path.size() == folder.size())
        return path == folder;
    if (path.size() < folder.size() || !path.startsWith(folder))
        return false;
    return folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

} // namespace

QString percentEncodePath(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "/+"));
}

QString deviceUrl(const QString &device)
{
    PNSettings *settings = PNSettings::instance();
    QString url = settings->baseUrl() + QLatin1Char('/') + encodedSegment(settings->uname()) + QLatin1Char('/');
    url += device.isEmpty() ? encodedSegment(settings->devName()) : device;
    return url;
}

QString mountpointPathPart(const QString &name, const QString &mountpointPath, const QString &fullPath)
{
    QString joined;
    if (mountpointPath.isEmpty() || fullPath.isEmpty()) {
        joined = name;
    } else {
        if (!isAtOrBelow(mountpointPath, fullPath))
            return QString();
        const QString remainder = fullPath.right(fullPath.size() - mountpointPath.size());
        // A folder given with its trailing "/" (the root, say) leaves no separator in front
        // of the remainder; one is put back so the name does not run into the path.
        const bool needsSeparator = !fullPath.startsWith(QLatin1Char('/'))
            || (!remainder.isEmpty() && !remainder.startsWith(QLatin1Char('/')));
        joined = needsSeparator ? name + QLatin1Char('/') + remainder : name + remainder;
    }
    QString part = percentEncodePath(joined);
    part.replace(QLatin1String("+"), QLatin1String("%2B"));
    part.remove(QLatin1String("%03"));
    part.replace(QLatin1String("//"), QLatin1String("/"));
    return part;
}

QString mountpointFilePart(const PNMPL &mountpoint, const QFileInfo &file)
{
    return mountpointPathPart(mountpoint.name(), mountpoint.path(), file.absoluteFilePath());
}

QString pathUrl(const PNMPL &mountpoint, const QFileInfo &file)
{
    QString part = mountpointFilePart(mountpoint, file);
    if (part.isEmpty())
        return QString();
    part.replace(QLatin1String("//"), QLatin1String("/"));

    const QString device = mountpoint.device();
    QString prefix;
    if (device.compare(kSyncDevice, Qt::CaseInsensitive) == 0)
        prefix = deviceUrl(kSyncDevice);
    else if (device.compare(kSyncTestDevice, Qt::CaseInsensitive) == 0)
        prefix = deviceUrl(kSyncTestDevice);
    else
        prefix = deviceUrl(QString());

    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return prefix + part;
}

QString uploadFolderPath(const PNMPL &mountpoint, const PNFLq &row)
{
    const QString part = mountpointPathPart(mountpoint.name(), mountpoint.path(), row.path());
    if (part.isEmpty())
        return QString();
    PNSettings *settings = PNSettings::instance();
    const QString device = row.sync() ? mountpoint.device() : settings->devName();
    return settings->uname() + QLatin1Char('/') + device + QLatin1Char('/') + part;
}
