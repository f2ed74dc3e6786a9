/*
 * Copies a regular file through descriptors and reports failures as errno values. The target
 * folder is opened once, and the checks, the temporary file and the final rename work relative to
 * that descriptor. The content and then the times go into the temporary file, which is closed
 * before it gets its final name. A failure after the temporary file exists leads to its removal at
 * the end.
 */
#include "filecopy.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// 1 MiB, both the most asked of one kernel copy and the size of the fallback buffer.
constexpr size_t kCopyChunk = 1 << 20;
constexpr int kTemporaryNameTries = 16;

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; the errno of a failed close, else 0.
    int reset()
    {
        int error = 0;
        if (m_fd >= 0 && ::close(m_fd) != 0)
            error = errno;
        // Linux gives up the descriptor number even when close() reports an error. Forgetting it
        // keeps the destructor from closing a number that may since belong to another file.
        m_fd = -1;
        return error;
    }

private:
    int m_fd;
};

// The name is used relative to the open folder, so a slash or ".." would lead out of it, and a
// zero character would cut the name short in the system calls.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Copies the whole of `in` into `out`: in the kernel where the file systems allow it, else
// through a buffer.
int copyContent(int in, int out)
{
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            // Null offsets make the kernel use and advance the descriptors' own positions. The
            // fallback below therefore continues where the kernel copy stopped, without repeating
            // or skipping bytes.
            const ssize_t done = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
            if (done > 0)
                continue;
            if (done == 0)
                return 0;
            if (errno == EINTR)
                continue;
            // These errors mean that the kernel cannot copy between these two files, so reading
            // and writing is tried instead. Others, such as ENOSPC, end the copy.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return errno;
            kernelCopy = false;
        }
        static thread_local std::vector<char> buffer(kCopyChunk);
        const ssize_t got = ::read(in, buffer.data(), kCopyChunk);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write() may take fewer bytes than offered; the loop offers the rest until the whole
        // block is out.
        for (ssize_t written = 0; written < got;) {
            const ssize_t step = ::write(out, buffer.data() + written, size_t(got - written));
            if (step < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            written += step;
        }
    }
}

// Gives the temporary file its final name, unless that name was taken meanwhile.
int renameNoReplace(int folder, const char *from, const char *to)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EEXIST leaves here as well, so a taken name does not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link fails on a taken name as well.
    if (::linkat(folder, from, folder, to, 0) != 0)
        return errno;
    ::unlinkat(folder, from, 0);
    return 0;
}

}

int copyFileNoReplace(const QString &source, const QString &folder, const QString &name)
{
    if (!isPlainName(name))
        return EINVAL;
    const QByteArray target = QFile::encodeName(name);
    Descriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid())
        return errno;
    struct stat info;
    if (::fstat(dir.get(), &info) != 0)
        return errno;
    // The owner is read from the open descriptor, so the folder checked is the one written to,
    // even if its path is renamed meanwhile.
    if (info.st_uid != ::geteuid())
        return EACCES;

    Descriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!in.valid())
        return errno;
    struct stat sourceInfo;
    if (::fstat(in.get(), &sourceInfo) != 0)
        return errno;
    if (!S_ISREG(sourceInfo.st_mode))
        return EINVAL;
    // Spares a useless copy when the name is already taken; a dangling symbolic link counts as
    // taken too. The name can still be taken during the copy, which renameNoReplace() catches.
    if (::fstatat(dir.get(), target.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
        temporary = ".pvss-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
        // O_EXCL makes sure the file is new. Only a name collision leads to another try, with a
        // new random name.
        fd = ::openat(dir.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    Descriptor out(fd);

    int error = copyContent(in.get(), out.get());
    if (!error) {
        // Set after the last write, since writing would move the modified time again.
        const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
        if (::futimens(out.get(), times) != 0)
            error = errno;
    }
    // Some file systems report a failed write only at close, so the result is needed before the
    // rename. An earlier error is kept in preference to this one.
    const int closeError = out.reset();
    if (!error)
        error = closeError;
    if (!error)
        error = renameNoReplace(dir.get(), temporary.constData(), target.constData());
    if (error)
        ::unlinkat(dir.get(), temporary.constData(), 0);
    return error;
}

}
