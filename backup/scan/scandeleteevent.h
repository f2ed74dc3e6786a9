// One backup path that a scan found gone (or that became excluded), for the server-delete
// component: the path, whether it is a folder, its backup folder, and its key in the backup
// database (the folder-tree key of a folder, the file key of a file), computed once here.
// Passed by value across threads.
#pragma once

#include <QFileInfo>
#include <QList>
#include <QMetaType>
#include <QString>

class scanDeleteEvent
{
public:
    // Not valid, and of no backup folder.
    scanDeleteEvent() = default;
    scanDeleteEvent(const QFileInfo &file, qint64 mountpointId, bool isFolder);

    bool isValid() const { return m_valid; }
    QFileInfo fileInfo() const { return m_file; }
    QString absoluteFilePath() const { return m_file.absoluteFilePath(); }
    QString pathKey() const { return m_pathKey; }
    bool isDir() const { return m_folder; }
    qint64 mountpointId() const { return m_mountpointId; }
    bool hasMountpoint() const { return m_mountpointId != -1; }

private:
    bool m_valid = false;
    QFileInfo m_file;
    QString m_pathKey;
    bool m_folder = false;
    qint64 m_mountpointId = -1;
};

Q_DECLARE_METATYPE(scanDeleteEvent)
Q_DECLARE_METATYPE(scanDeleteEvent *)
Q_DECLARE_METATYPE(QList<scanDeleteEvent *>)
