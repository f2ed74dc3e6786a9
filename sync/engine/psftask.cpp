#include "psftask.h"

#include "syncfilesystem.h"

#include <QDir>
#include <QFileInfo>

namespace PFSEvents {

PSFTask::PSFTask(const QString &root, int delayMs, QObject *parent) : QObject(parent), m_root(root)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PSFTask::timeout);
    m_timer.start(delayMs);
}

bool PSFTask::covers(const QString &path)
{
    if (isSubPath(m_root, path) || isSubPath(path, m_root)) {
        m_timer.stop();
        return true;
    }
    return false;
}

void PSFTask::timeout()
{
    emit killmenow();
    walk(m_root);
}

void PSFTask::walk(const QString &folder)
{
    // A folder deleted meanwhile lists nothing, which ends its part of the walk.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
        QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (entry.isDir()) {
            emit folderAdded(path);
            walk(path);
        } else {
            emit fileAdded(path);
        }
    }
}

}
