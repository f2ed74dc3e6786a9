#include "inotifychangesource.h"

#include "plog.h"

#include <QFile>
#include <QSocketNotifier>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

auto *inotifySourceLog = plog::logger("PFSWW");

constexpr quint32 kInotifyFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Enough for several hundred records per read; the kernel hands out whole records only.
constexpr int kInotifyReadBytes = 256 * 1024;
constexpr int kInotifyReadsPerWake = 16;

QString inotifyErrorText(int error, const QString &folder)
{
    if (error == ENOSPC) {
        return QStringLiteral("The system's limit of inotify watches (fs.inotify.max_user_watches) is reached at %1")
            .arg(folder);
    }
    return QStringLiteral("Cannot watch %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(error)));
}

bool inotifyIsBelow(const QString &root, const QString &path)
{
    return path == root || (path.startsWith(root) && path.size() > root.size()
                            && (root.endsWith(QLatin1Char('/')) || path.at(root.size()) == QLatin1Char('/')));
}

QString inotifyCleanRoot(const QString &root)
{
    QString clean = root;
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

}

InotifyChangeSource::InotifyChangeSource(QObject *parent)
    : ChangeSource(parent)
    , m_addWatch([](int fd, const char *path, quint32 mask) { return inotify_add_watch(fd, path, mask); })
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        inotifySourceLog->error("inotify_init1 failed: %1", QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &InotifyChangeSource::readRecords);
    }
    m_buffer.resize(kInotifyReadBytes);
    m_moveTimer.setSingleShot(true);
    m_moveTimer.setInterval(kUnpairedMoveMs);
    connect(&m_moveTimer, &QTimer::timeout, this, &InotifyChangeSource::flushPendingMoves);
}

InotifyChangeSource::~InotifyChangeSource()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InotifyChangeSource::subscribe(const QString &rootGiven, QString *error)
{
    const QString root = inotifyCleanRoot(rootGiven);
    QString reason;
    if (m_fd < 0) {
        reason = QStringLiteral("No inotify instance");
    } else if (m_roots.contains(root)) {
        reason = QStringLiteral("Already watching %1").arg(root);
    } else {
        struct stat st;
        if (::stat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            reason = QStringLiteral("No folder at %1").arg(root);
    }
    if (reason.isEmpty()) {
        m_roots.append(root);
        if (watchTree(root, root, &reason))
            return true;
        dropRoot(root);
    }
    if (error)
        *error = reason;
    return false;
}

bool InotifyChangeSource::unsubscribe(const QString &rootGiven)
{
    const QString root = inotifyCleanRoot(rootGiven);
    if (!m_roots.contains(root))
        return false;
    dropRoot(root);
    return true;
}

bool InotifyChangeSource::isSubscribed(const QString &root) const
{
    return m_roots.contains(inotifyCleanRoot(root));
}

QStringList InotifyChangeSource::roots() const
{
    return m_roots;
}

bool InotifyChangeSource::watchFolder(const QString &root, const QString &folder, QString *error)
{
    errno = 0;
    const int wd = m_addWatch(m_fd, QFile::encodeName(folder).constData(), kInotifyFolderMask);
    if (wd < 0) {
        const int code = errno;
        // A folder gone (or replaced by a file) since it was listed is no loss.
        if (code == ENOENT || code == ENOTDIR)
            return true;
        if (code == ENOSPC || code == ENOMEM) {
            *error = inotifyErrorText(code, folder);
            return false;
        }
        // An unreadable folder is left out; what can be read stays watched.
        inotifySourceLog->warn("%1", inotifyErrorText(code, folder));
        return true;
    }
    // The same folder under a new name (a rename not seen) keeps one entry.
    const auto known = m_pathOfWatch.constFind(wd);
    if (known != m_pathOfWatch.constEnd())
        m_watchOfPath.remove(*known);
    m_pathOfWatch.insert(wd, folder);
    m_watchOfPath.insert(folder, wd);
    m_rootOfWatch.insert(wd, root);
    return true;
}

bool InotifyChangeSource::watchTree(const QString &root, const QString &top, QString *error)
{
    // The watch goes on before the listing, so a folder made meanwhile shows up in one of
    // the two.
    QStringList stack{top};
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        if (!watchFolder(root, folder, error))
            return false;
        DIR *dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(name);
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                isFolder = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (isFolder)
                stack.append(path);
        }
        ::closedir(dir);
    }
    return true;
}

void InotifyChangeSource::forgetWatch(int wd, bool release)
{
    if (release)
        inotify_rm_watch(m_fd, wd);
    const QString path = m_pathOfWatch.take(wd);
    m_rootOfWatch.remove(wd);
    const auto it = m_watchOfPath.find(path);
    if (it != m_watchOfPath.end() && *it == wd)
        m_watchOfPath.erase(it);
}

void InotifyChangeSource::forgetTree(const QString &folder, bool release)
{
    QList<int> watches;
    const auto exact = m_watchOfPath.constFind(folder);
    if (exact != m_watchOfPath.constEnd())
        watches.append(*exact);
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = m_watchOfPath.lowerBound(prefix); it != m_watchOfPath.end() && it.key().startsWith(prefix); ++it)
        watches.append(*it);
    for (const int wd : watches)
        forgetWatch(wd, release);
}

void InotifyChangeSource::dropRoot(const QString &root)
{
    QList<int> watches;
    for (auto it = m_rootOfWatch.cbegin(); it != m_rootOfWatch.cend(); ++it) {
        if (*it == root)
            watches.append(it.key());
    }
    for (const int wd : watches)
        forgetWatch(wd, true);
    m_roots.removeAll(root);
    for (auto it = m_writing.begin(); it != m_writing.end();) {
        if (inotifyIsBelow(root, *it))
            it = m_writing.erase(it);
        else
            ++it;
    }
}

QString InotifyChangeSource::rootHolding(const QString &path) const
{
    QString best;
    for (const QString &root : m_roots) {
        if (inotifyIsBelow(root, path) && root.size() > best.size())
            best = root;
    }
    return best;
}

void InotifyChangeSource::renameTree(const QString &from, const QString &to)
{
    const QString newRoot = rootHolding(to);
    QList<QPair<QString, int>> moved;
    const auto exact = m_watchOfPath.constFind(from);
    if (exact != m_watchOfPath.constEnd())
        moved.append({exact.key(), *exact});
    const QString prefix = from + QLatin1Char('/');
    for (auto it = m_watchOfPath.lowerBound(prefix); it != m_watchOfPath.end() && it.key().startsWith(prefix); ++it)
        moved.append({it.key(), *it});
    for (const auto &entry : moved)
        m_watchOfPath.remove(entry.first);
    for (const auto &entry : moved) {
        const QString path = to + entry.first.mid(from.size());
        m_watchOfPath.insert(path, entry.second);
        m_pathOfWatch.insert(entry.second, path);
        m_rootOfWatch.insert(entry.second, newRoot);
    }
}

void InotifyChangeSource::readRecords()
{
    // A few buffers per wake-up, then back to the event loop: a writer that keeps the queue
    // full must not starve the timers that deliver the records (the notifier fires again).
    for (int reads = 0; reads < kInotifyReadsPerWake; ++reads) {
        const ssize_t length = ::read(m_fd, m_buffer.data(), size_t(m_buffer.size()));
        if (length < 0) {
            if (errno == EINTR)
                continue;
            break; // EAGAIN: everything queued has been read
        }
        if (length == 0)
            break;
        ssize_t offset = 0;
        while (offset + ssize_t(sizeof(inotify_event)) <= length) {
            const auto *record = reinterpret_cast<const inotify_event *>(m_buffer.constData() + offset);
            const QString name = record->len ? QFile::decodeName(record->name) : QString();
            offset += ssize_t(sizeof(inotify_event)) + record->len;
            handleRecord(record->wd, record->mask, record->cookie, name);
        }
    }
    if (!m_pendingMoves.empty() && !m_moveTimer.isActive())
        m_moveTimer.start();
}

void InotifyChangeSource::handleRecord(int wd, quint32 mask, quint32 cookie, const QString &name)
{
    if (mask & IN_Q_OVERFLOW) {
        flushPendingMoves();
        emit overflow();
        return;
    }
    // A move out followed by anything but its move in has left the tree: its watches go
    // before the next record is read, so none of them speaks for the old place.
    if (!(mask & IN_MOVED_TO))
        flushPendingMoves();
    const auto found = m_pathOfWatch.constFind(wd);
    if (found == m_pathOfWatch.constEnd())
        return; // a watch released already; its last records are of no interest
    const QString folder = *found;
    const QString root = m_rootOfWatch.value(wd);

    if (name.isEmpty()) {
        if (!(mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)))
            return;
        if (folder == root) {
            flushPendingMoves();
            dropRoot(root);
            emit rootLost(root);
        } else if (mask & IN_IGNORED) {
            forgetWatch(wd, false);
        }
        // A folder below a root that moves or goes is reported by its parent's record.
        return;
    }

    const QString path = folder + QLatin1Char('/') + name;
    const bool isFolder = mask & IN_ISDIR;
    if (mask & IN_MOVED_TO) {
        takeMoveIn(path, isFolder, cookie);
        return;
    }
    if (mask & IN_MOVED_FROM) {
        m_pendingMoves.push_back({cookie, path, isFolder});
        return;
    }
    if (mask & IN_CREATE) {
        if (isFolder) {
            QString error;
            if (!watchTree(root, path, &error)) {
                inotifySourceLog->error("%1", error);
                emit overflow(); // changes below the folder cannot be seen: rescan
            }
        }
        emit added(path);
    } else if (mask & IN_DELETE) {
        m_writing.remove(path);
        if (isFolder)
            forgetTree(path, false);
        emit removed(path);
    } else if (mask & IN_MODIFY) {
        if (!isFolder && !m_writing.contains(path)) {
            m_writing.insert(path);
            emit modified(path);
        }
    } else if (mask & IN_CLOSE_WRITE) {
        if (!m_writing.remove(path))
            emit modified(path);
    }
}

void InotifyChangeSource::takeMoveIn(const QString &path, bool isFolder, quint32 cookie)
{
    if (!m_pendingMoves.empty() && m_pendingMoves.back().cookie == cookie) {
        const PendingMove from = m_pendingMoves.back();
        m_pendingMoves.pop_back();
        flushPendingMoves();
        if (isFolder)
            renameTree(from.path, path);
        if (m_writing.remove(from.path))
            m_writing.insert(path);
        emit renamed(from.path, path);
        return;
    }
    flushPendingMoves();
    const QString root = rootHolding(path);
    if (isFolder) {
        QString error;
        if (!watchTree(root, path, &error)) {
            inotifySourceLog->error("%1", error);
            emit overflow();
        }
    }
    emit added(path);
}

void InotifyChangeSource::flushPendingMoves()
{
    m_moveTimer.stop();
    if (m_pendingMoves.empty())
        return;
    std::vector<PendingMove> pending;
    pending.swap(m_pendingMoves);
    for (const PendingMove &move : pending) {
        // The item still exists outside the watched tree: its watches must not report there.
        if (move.isDir)
            forgetTree(move.path, true);
        m_writing.remove(move.path);
        emit removed(move.path);
    }
}

}
