// The entries of one folder as the system lists them, for walks that look at every entry:
// no "." and "..", the entry's type from the listing itself, and a look-up (relative to the
// open folder, not following a link) only where the file system gives no type.
#pragma once

#include <QByteArray>

namespace Platform {

class DirEntries
{
public:
    // The folder's native path; nothing is listed when it cannot be opened.
    explicit DirEntries(const QByteArray &nativePath);
    ~DirEntries();
    DirEntries(const DirEntries &) = delete;
    DirEntries &operator=(const DirEntries &) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    // The open folder, for look-ups relative to it; -1 when it did not open.
    int fd() const { return m_fd; }

    // The next entry's name (valid until the next call) and its type (a DT_ value: DT_DIR,
    // DT_REG, DT_LNK, ...). With `resolveUnknown` false a DT_UNKNOWN stays as it is, for a
    // caller that looks the entry up anyway; an entry gone before its look-up is skipped.
    bool next(const char **name, unsigned char *type, bool resolveUnknown = true);

private:
    void *m_dir = nullptr;
    int m_fd = -1;
};

}
