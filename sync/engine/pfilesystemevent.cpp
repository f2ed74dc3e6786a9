/*
 * Builds the change record with its paths brought to forward slashes first, so that the names cut
 * from them, the disk test and the log text share one form.
 */
#include "pfilesystemevent.h"

#include <QFileInfo>

namespace PFSEvents {

namespace {

// What follows the last "/" (all of it without one; empty after a trailing "/").
QString lastSection(const QString &path)
{
    // Without a "/" lastIndexOf() gives -1, so the cut starts at 0; in "/a/b.txt" the last one is
    // at 2 and "b.txt" remains.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}

PFilesystemEvent::PFilesystemEvent(qint32 kind, const QString &path, const QString &oldPath)
    : kind(kind)
    , path(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')))
    , oldPath(QString(oldPath).replace(QLatin1Char('\\'), QLatin1Char('/')))
{
    // A bare path would be the parameter, which may still hold backslashes.
    name = lastSection(this->path);
    if (!this->oldPath.isEmpty())
        oldName = lastSection(this->oldPath);
}

bool PFilesystemEvent::isStillValid() const
{
    return kind == PathDeleted || QFileInfo::exists(path);
}

QString PFilesystemEvent::toString() const
{
    switch (kind) {
    case FileAdded:
        return QStringLiteral("File ADDED %1").arg(path);
    case FileModified:
        return QStringLiteral("File MODIFIED %1").arg(path);
    case FileRenamed:
        return QStringLiteral("File RENAMED from %1 to %2").arg(oldPath, path);
    case PathDeleted:
        return QStringLiteral("Path DELETED %1").arg(path);
    case FolderRenamed:
        return QStringLiteral("Folder RENAMED from %1 to %2").arg(oldPath, path);
    case FolderAdded:
        return QStringLiteral("Folder ADDED %1").arg(path);
    default:
        return QStringLiteral("Invalid event");
    }
}

void registerFilesystemEventType()
{
    // Queued connections look the type up by this name, so it must be registered before the first
    // record crosses threads.
    qRegisterMetaType<PFSEvents::PFilesystemEvent>("PFSEvents::PFilesystemEvent");
}

}
