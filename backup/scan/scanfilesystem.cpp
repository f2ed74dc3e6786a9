#include "scanfilesystem.h"

#include <QFile>
#include <QTextCodec>

#include <cstring>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ScanFileSystem {

namespace {

QDir::Filters withHidden(QDir::Filters filters, bool includeHidden)
{
    return includeHidden ? filters | QDir::Hidden : filters;
}

}

QDir::Filters scanFileFilter(bool includeHidden)
{
    return withHidden(QDir::Files | QDir::Readable | QDir::NoSymLinks | QDir::NoDotAndDotDot, includeHidden);
}

QDir::Filters scanFolderFilter(bool includeHidden)
{
    return withHidden(QDir::Dirs | QDir::Readable | QDir::NoSymLinks | QDir::NoDotAndDotDot, includeHidden);
}

qint64 deviceOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_dev);
}

bool isReparsePoint(const QString &path, qint64 rootDevice)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode))
        return true;
    return rootDevice != -1 && qint64(st.st_dev) != rootDevice;
}

namespace {

// Whether `bytes` decode as UTF-8 with nothing invalid and nothing left over.
bool decodesAsUtf8(const char *bytes, int size, QString *text = nullptr)
{
    static QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString decoded = utf8->toUnicode(bytes, size, &state);
    if (text)
        *text = decoded;
    return state.invalidChars == 0 && state.remainingChars == 0;
}

bool isUtf8Name(const char *name)
{
    // Most names are ASCII: one test a byte.
    const char *p = name;
    while (*p && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    return !*p || decodesAsUtf8(name, int(std::strlen(name)));
}

// Whether the calling thread reads past file permissions (root, unless it gave up the right).
bool readsPastPermissions()
{
    if (::geteuid() != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &header, caps) != 0)
        return false;
    const quint32 bypass = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    return (caps[0].effective & bypass) != 0;
}

}

Listing::Listing(const QString &folder, Kind kind, bool includeHidden)
    : m_kind(kind),
      m_includeHidden(includeHidden),
      m_user(::geteuid()),
      m_readsAll(readsPastPermissions()),
      m_entries(QFile::encodeName(folder))
{
}

bool Listing::canList() const
{
    // The caller's effective rights decide what it can read, not those of its real user.
    return m_entries.isOpen() && ::faccessat(m_entries.fd(), ".", R_OK | X_OK, AT_EACCESS) == 0;
}

bool Listing::readable(const char *name, const PNFL::DiskState &state) const
{
    // The owner's bits alone decide for the owner, and root's rights for root; the kernel
    // answers the rest.
    if (m_readsAll || (state.owner == m_user && (state.mode & S_IRUSR)))
        return true;
    return ::faccessat(m_entries.fd(), name, R_OK, AT_EACCESS) == 0;
}

bool Listing::next(QString *name, PNFL::DiskState *state)
{
    const char *native = nullptr;
    unsigned char type = DT_UNKNOWN;
    // The statx below tells an entry of unknown type.
    while (m_entries.next(&native, &type, false)) {
        if (native[0] == '.' && !m_includeHidden)
            continue;
        // The entry's type from the listing where the file system gives one: links, and
        // folders among files (files among folders), cost no statx.
        if (type != DT_UNKNOWN
            && (m_kind == Files ? type != DT_REG : m_kind == Folders ? type != DT_DIR : type != DT_REG && type != DT_DIR))
            continue;
        if (!PNFL::readDiskState(m_entries.fd(), native, false, state))
            continue;
        const bool file = S_ISREG(state->mode);
        const bool folder = S_ISDIR(state->mode);
        if (m_kind == Files ? !file : m_kind == Folders ? !folder : !file && !folder)
            continue;
        if (!readable(native, *state))
            continue;
        if (!isUtf8Name(native)) {
            m_skipped.append(QByteArray(native));
            continue;
        }
        *name = QFile::decodeName(native);
        return true;
    }
    return false;
}

QString readableName(const QByteArray &native)
{
    QString text;
    for (int i = 0; i < native.size();) {
        // The shortest valid sequence that starts here, else the byte itself.
        int length = 1;
        QString decoded;
        while (length <= 4 && i + length <= native.size() && !decodesAsUtf8(native.constData() + i, length, &decoded))
            ++length;
        if (length <= 4 && i + length <= native.size()) {
            text += decoded;
            i += length;
            continue;
        }
        const uint value = static_cast<unsigned char>(native.at(i));
        text += QStringLiteral("\\x") + QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        ++i;
    }
    return text;
}

bool isHidden(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'), path.endsWith(QLatin1Char('/')) ? -2 : -1);
    const int start = slash + 1;
    return start < path.size() && path.at(start) == QLatin1Char('.');
}

}
