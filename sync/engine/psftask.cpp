#include "psftask.h"

#include "syncfilesystem.h"

#include "dirlist/direntries.h"

#include <QFile>
#include <QStringBuilder>

#include <dirent.h>

namespace PFSEvents {

namespace {

bool psfTaskIsAscii(const char *name)
{
    for (; *name; ++name) {
        if (static_cast<unsigned char>(*name) >= 0x80)
            return false;
    }
    return true;
}

}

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
    walkTree(m_root, [this](const QString &path, bool isFolder) {
        if (isFolder)
            emit folderAdded(path);
        else
            emit fileAdded(path);
        return true;
    });
}

void PSFTask::walkTree(const QString &folder, const std::function<bool(const QString &path, bool isFolder)> &found)
{
    // The listing's own entry types (a look-up only where the file system gives none), so
    // an entry costs no stat here. As the listing filter: folders and files, hidden ones
    // too; links and system items (FIFOs, sockets, devices) left out.
    // A folder deleted meanwhile lists nothing: that part of the walk ends.
    Platform::DirEntries entries(QFile::encodeName(folder));
    const char *name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (entries.next(&name, &type)) {
        if (type != DT_DIR && type != DT_REG)
            continue;
        // One allocation for the path, the walk makes one per entry: a plain ASCII name (the
        // usual one) is the same in every locale's encoding and needs no decoding first.
        const QString path = psfTaskIsAscii(name) ? QString(folder % QLatin1Char('/') % QLatin1String(name))
                                                  : QString(folder % QLatin1Char('/') % QFile::decodeName(name));
        if (found(path, type == DT_DIR) && type == DT_DIR)
            walkTree(path, found);
    }
}

}
