// One local change of the sync folder: its kind, the changed path and, for a rename, the path
// it had before. A plain value, copied freely and registered as "PFSEvents::PFilesystemEvent"
// so that it crosses threads in queued signals. Every "\" of a path given is read as "/".
#pragma once

#include <QMetaType>
#include <QString>

namespace PFSEvents {

class PFilesystemEvent
{
public:
    enum Kind : qint32 {
        None = 0,
        FileAdded = 1,
        FileModified = 2,
        FileRenamed = 3,
        PathDeleted = 4,
        FolderRenamed = 5,
        FolderAdded = 6,
    };

    PFilesystemEvent() = default;
    PFilesystemEvent(qint32 kind, const QString &path, const QString &oldPath = QString());

    bool isRename() const { return kind == FileRenamed || kind == FolderRenamed; }
    bool isFileChange() const { return kind == FileAdded || kind == FileModified; }
    bool isDelete() const { return kind == PathDeleted; }
    bool isFolderAdded() const { return kind == FolderAdded; }
    // Deletes always; any other change while its path exists on disk.
    bool isStillValid() const;
    // "Path DELETED /a/b" and the like, for the logs.
    QString toString() const;

    bool operator==(const PFilesystemEvent &other) const
    {
        return kind == other.kind && path == other.path && oldPath == other.oldPath;
    }

    qint32 kind = None;
    QString name;
    QString path;
    QString oldName;
    QString oldPath;
};

void registerFilesystemEventType();

}

Q_DECLARE_METATYPE(PFSEvents::PFilesystemEvent)
