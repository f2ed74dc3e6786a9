/*
 * Walks a folder through one readdir stream, opened by the constructor, stepped by next and closed
 * by the destructor, with a stream that did not open behaving as an empty folder.
 */
#include "direntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Platform {

namespace {

unsigned char typeOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return DT_DIR;
    if (S_ISREG(mode))
        return DT_REG;
    if (S_ISLNK(mode))
        return DT_LNK;
    if (S_ISFIFO(mode))
        return DT_FIFO;
    if (S_ISSOCK(mode))
        return DT_SOCK;
    if (S_ISCHR(mode))
        return DT_CHR;
    if (S_ISBLK(mode))
        return DT_BLK;
    // A mode of no listed kind stays DT_UNKNOWN even after a look-up.
    return DT_UNKNOWN;
}

}

DirEntries::DirEntries(const QByteArray &nativePath)
{
    DIR *dir = ::opendir(nativePath.constData());
    if (!dir)
        return;
    m_dir = dir;
    // The descriptor belongs to the stream and ends with closedir, so it must not be closed on its
    // own.
    m_fd = ::dirfd(dir);
}

DirEntries::~DirEntries()
{
    if (m_dir)
        ::closedir(static_cast<DIR *>(m_dir));
}

bool DirEntries::next(const char **name, unsigned char *type, bool resolveUnknown)
{
    if (!m_dir)
        return false;
    while (const dirent *entry = ::readdir(static_cast<DIR *>(m_dir))) {
        const char *text = entry->d_name;
        // Only these two exact names are dropped; ".a" and "..." are listed.
        if (text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0)))
            continue;
        unsigned char kind = entry->d_type;
        if (kind == DT_UNKNOWN && resolveUnknown) {
            struct stat info;
            if (::fstatat(m_fd, text, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            kind = typeOfMode(info.st_mode);
        }
        *name = text;
        *type = kind;
        return true;
    }
    return false;
}

}
