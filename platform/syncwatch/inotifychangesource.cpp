#include "inotifychangesource.h"

#include "plog.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

auto *inotifySourceLog = plog::logger("PFSWW");

constexpr quint32 kInotifyFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
// Several hundred records per buffer; a few buffers per wake-up.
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

// A failed watch below a root: a folder gone (or replaced by a file) since it was listed is
// no loss, an unreadable one is left out with a warning; the system's limit ends the walk.
bool inotifyStopsWalk(const WatchTree::Folder *parent, const QString &name, int error, QString *reason)
{
    const QString folder = parent ? WatchTree::pathOf(parent, name) : name;
    if (error == ENOSPC || error == ENOMEM) {
        *reason = inotifyErrorText(error, folder);
        return true;
    }
    if (error != ENOENT && error != ENOTDIR)
        inotifySourceLog->warn("%1", inotifyErrorText(error, folder));
    return false;
}

}

InotifyChangeSource::InotifyChangeSource(QObject *parent) : ChangeSource(parent)
{
    if (m_tree.descriptor() < 0) {
        inotifySourceLog->error("inotify_init1 failed: %1", QString::fromLocal8Bit(std::strerror(m_tree.openError())));
    } else {
        m_notifier = new QSocketNotifier(m_tree.descriptor(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &InotifyChangeSource::readRecords);
    }
    m_moveTimer.setSingleShot(true);
    m_moveTimer.setInterval(kUnpairedMoveMs);
    connect(&m_moveTimer, &QTimer::timeout, this, &InotifyChangeSource::flushPendingMoves);
}

InotifyChangeSource::~InotifyChangeSource()
{
    // Before the tree closes its descriptor.
    delete m_notifier;
}

bool InotifyChangeSource::subscribe(const QString &rootGiven, QString *error)
{
    const QString root = inotifyCleanRoot(rootGiven);
    QString reason;
    if (m_tree.descriptor() < 0) {
        reason = QStringLiteral("No inotify instance");
    } else if (m_roots.contains(root)) {
        reason = QStringLiteral("Already watching %1").arg(root);
    } else {
        struct stat st;
        if (::stat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            reason = QStringLiteral("No folder at %1").arg(root);
    }
    if (reason.isEmpty()) {
        WatchTree::WalkRules rules;
        rules.mask = kInotifyFolderMask;
        // A sync root reached through a link is watched where the link leads.
        rules.followTopLink = true;
        rules.failed = [&reason](Folder *parent, const QString &name, int code) {
            if (!parent) {
                reason = inotifyErrorText(code, name);
                return true;
            }
            return inotifyStopsWalk(parent, name, code, &reason);
        };
        Folder *top = nullptr;
        if (m_tree.watchRoot(root, rules, &top) == 0) {
            m_tree.anchor(top);
            m_roots.append(root);
            m_watchOfRoot.insert(root, top->wd());
            m_rootOfWatch.insert(top->wd(), root);
            return true;
        }
        // Nothing stays watched for the root.
        m_tree.dropUnlessHeld(top);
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

void InotifyChangeSource::watchNew(Folder *parent, const QString &name)
{
    QString error;
    WatchTree::WalkRules rules;
    rules.mask = kInotifyFolderMask;
    rules.failed = [&error](Folder *above, const QString &below, int code) {
        return inotifyStopsWalk(above, below, code, &error);
    };
    if (m_tree.watchBelow(parent, name, rules) != 0) {
        inotifySourceLog->error("%1", error);
        emit overflow(); // changes below the folder cannot be seen: rescan
    }
}

void InotifyChangeSource::dropRoot(const QString &root)
{
    const int wd = m_watchOfRoot.take(root);
    m_rootOfWatch.remove(wd);
    if (Folder *top = m_tree.folder(wd))
        m_tree.releaseRoot(top);
    m_roots.removeAll(root);
    for (auto it = m_writing.begin(); it != m_writing.end();) {
        if (inotifyIsBelow(root, *it))
            it = m_writing.erase(it);
        else
            ++it;
    }
}

void InotifyChangeSource::readRecords()
{
    // A few buffers per wake-up, then back to the event loop: a writer that keeps the queue
    // full must not starve the timers that deliver the records (the notifier fires again).
    m_tree.read(kInotifyReadsPerWake, [this](const WatchTree::Record &record) { handleRecord(record); });
    if (!m_pendingMoves.empty() && !m_moveTimer.isActive())
        m_moveTimer.start();
}

void InotifyChangeSource::handleRecord(const WatchTree::Record &record)
{
    const quint32 mask = record.mask;
    if (mask & IN_Q_OVERFLOW) {
        flushPendingMoves();
        emit overflow();
        return;
    }
    // A move out followed by anything but its move in has left the tree: its watches go
    // before the next record is looked at, so none of them speaks for the old place.
    if (!(mask & IN_MOVED_TO) || (!m_pendingMoves.empty() && m_pendingMoves.back().cookie != record.cookie))
        flushPendingMoves();
    Folder *folder = m_tree.folder(record.wd);
    if (!folder)
        return; // a watch released already; its last records are of no interest

    if (record.name.isEmpty()) {
        if (!(mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)))
            return;
        const auto root = m_rootOfWatch.constFind(record.wd);
        if (root != m_rootOfWatch.constEnd()) {
            const QString lost = *root;
            flushPendingMoves();
            dropRoot(lost);
            emit rootLost(lost);
        } else if (mask & IN_IGNORED) {
            m_tree.forget(folder, false);
        }
        // A folder below a root that moves or goes is reported by its parent's record.
        return;
    }

    const QString path = WatchTree::pathOf(folder, record.name);
    const bool isFolder = mask & IN_ISDIR;
    if (mask & IN_MOVED_TO) {
        takeMoveIn(folder, record.name, path, isFolder, record.cookie);
        return;
    }
    if (mask & IN_MOVED_FROM) {
        m_pendingMoves.push_back({record.cookie, record.wd, record.name, path, isFolder});
        return;
    }
    if (mask & IN_CREATE) {
        if (isFolder)
            watchNew(folder, record.name);
        emit added(path);
    } else if (mask & IN_DELETE) {
        m_writing.remove(path);
        if (isFolder) {
            if (Folder *gone = m_tree.child(folder, record.name))
                m_tree.forget(gone, false);
        }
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

void InotifyChangeSource::takeMoveIn(Folder *folder, const QString &name, const QString &path, bool isFolder,
                                     quint32 cookie)
{
    if (!m_pendingMoves.empty() && m_pendingMoves.back().cookie == cookie) {
        const PendingMove from = m_pendingMoves.back();
        m_pendingMoves.clear();
        m_moveTimer.stop();
        if (isFolder) {
            Folder *moved = m_tree.child(m_tree.folder(from.wd), from.name);
            if (moved) {
                m_tree.move(moved, folder, name);
            } else {
                // Not watched where it was (it could not be then): watched from here on.
                watchNew(folder, name);
            }
        }
        if (m_writing.remove(from.path))
            m_writing.insert(path);
        emit renamed(from.path, path);
        return;
    }
    if (isFolder)
        watchNew(folder, name);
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
        if (move.isDir) {
            if (Folder *gone = m_tree.child(m_tree.folder(move.wd), move.name))
                m_tree.forget(gone, true);
        }
        m_writing.remove(move.path);
        emit removed(move.path);
    }
}

}
