#include "psftask.h"

#include "syncfilesystem.h"

#include <QFile>
#include <QStringBuilder>

#include <dirent.h>
#include <sys/stat.h>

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
    walk(m_root);
}

void PSFTask::walk(const QString &folder)
{
    // The listing's own entry types (a look-up only where the file system gives none), so
    // an entry costs no stat here. As the listing filter: folders and files, hidden ones
    // too; links and system items (FIFOs, sockets, devices) left out.
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return; // deleted meanwhile: that part of the walk ends
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info;
            const QByteArray child = native + '/' + name;
            if (::lstat(child.constData(), &info) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type != DT_DIR && type != DT_REG)
            continue;
        // One allocation for the path, the walk makes one per entry: a plain ASCII name (the
        // usual one) is the same in every locale's encoding and needs no decoding first.
        const QString path = psfTaskIsAscii(name) ? QString(folder % QLatin1Char('/') % QLatin1String(name))
                                                  : QString(folder % QLatin1Char('/') % QFile::decodeName(name));
        if (type == DT_DIR) {
            emit folderAdded(path);
            walk(path);
        } else {
            emit fileAdded(path);
        }
    }
    ::closedir(dir);
}

}
