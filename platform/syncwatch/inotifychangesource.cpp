#include "inotifychangesource.h"

#include "plog.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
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
        WatchTree::WalkRules rules = walkRules(&reason);
        // A sync root reached through a link is watched where the link leads.
        rules.followTopLink = true;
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

QStringList InotifyChangeSource::watchedFolders() const
{
    QStringList paths;
    for (const QString &root : m_roots) {
        if (Folder *top = m_tree.folder(m_watchOfRoot.value(root, -1)))
            m_tree.forEachIn(top, [&paths](Folder *folder) { paths.append(folder->path()); });
    }
    return paths;
}

WatchTree::WalkRules InotifyChangeSource::walkRules(QString *reason)
{
    WatchTree::WalkRules rules;
    rules.mask = kInotifyFolderMask;
    rules.failed = [this, reason](Folder *parent, const QString &name, int code) {
        return watchFailed(parent, name, code, reason);
    };
    rules.unlisted = [this](Folder *folder, int code) { listingFailed(folder, code); };
    return rules;
}

bool InotifyChangeSource::watchFailed(Folder *parent, const QString &name, int error, QString *reason)
{
    // At the top of a root the subscription fails; the system's limit ends any walk.
    if (!parent || error == ENOSPC || error == ENOMEM) {
        *reason = inotifyErrorText(error, parent ? WatchTree::pathOf(parent, name) : name);
        return true;
    }
    if (error == ENOENT || error == ENOTDIR) {
        // Deleted, or renamed with a folder above it since it was listed: the records still
        // to come tell which.
        m_unfinished.push_back({parent->wd(), name, 0});
        return false;
    }
    // A folder that may not be read is left out: nothing below it can be synchronised.
    inotifySourceLog->warn("%1", inotifyErrorText(error, WatchTree::pathOf(parent, name)));
    return false;
}

void InotifyChangeSource::listingFailed(Folder *folder, int error)
{
    if (error == ENOENT || error == ENOTDIR) {
        m_unfinished.push_back({folder->wd(), QString(), 0});
        return;
    }
    inotifySourceLog->warn("Cannot list %1: %2", folder->path(), QString::fromLocal8Bit(std::strerror(error)));
}

void InotifyChangeSource::retryUnfinished()
{
    if (m_unfinished.empty())
        return;
    std::vector<Unfinished> entries;
    entries.swap(m_unfinished);
    QString lost;
    for (const Unfinished &entry : entries) {
        Folder *folder = m_tree.folder(entry.wd);
        // Gone, its records read; or watched since, as a folder renamed in.
        if (!folder || (!entry.name.isEmpty() && m_tree.child(folder, entry.name)))
            continue;
        const size_t before = m_unfinished.size();
        QString reason;
        const int error = entry.name.isEmpty() ? m_tree.rewalk(folder, walkRules(&reason))
                                               : m_tree.watchBelow(folder, entry.name, walkRules(&reason));
        if (error != 0) {
            lost = reason;
            continue;
        }
        // Out of reach again: gone for good when the folder above is where the tree says
        // (its records tell the rest); otherwise its rename is still to be read.
        const auto again = std::find_if(m_unfinished.begin() + before, m_unfinished.end(), [&entry](const Unfinished &u) {
            return u.wd == entry.wd && u.name == entry.name;
        });
        if (again == m_unfinished.end())
            continue;
        if (m_tree.isAtItsPath(folder, kInotifyFolderMask)) {
            m_unfinished.erase(again);
        } else if (entry.tries + 1 >= kUnfinishedTries) {
            lost = QStringLiteral("Cannot watch %1: it moved and its new place is not known")
                       .arg(WatchTree::pathOf(folder, entry.name));
            m_unfinished.erase(again);
        } else {
            again->tries = entry.tries + 1;
        }
    }
    if (!lost.isEmpty()) {
        inotifySourceLog->error("%1", lost);
        rewalkRoots();
        emit overflow(); // changes below the folder were not seen: rescan
    }
}

void InotifyChangeSource::rewalkRoots()
{
    m_unfinished.clear();
    const QStringList roots = m_roots;
    for (const QString &root : roots) {
        Folder *top = m_tree.folder(m_watchOfRoot.value(root, -1));
        if (!top)
            continue;
        if (!m_tree.isAtItsPath(top, kInotifyFolderMask)) {
            // Deleted or replaced while records were lost.
            dropRoot(root);
            emit rootLost(root);
            continue;
        }
        QSet<int> met;
        QString reason;
        WatchTree::WalkRules rules = walkRules(&reason);
        rules.followTopLink = true;
        rules.watched = [&met](Folder *folder) { met.insert(folder->wd()); };
        if (m_tree.rewalk(top, rules) != 0) {
            // Watches of folders not reached are kept: they still work.
            inotifySourceLog->error("%1", reason);
            continue;
        }
        // The folders not met are gone; their watches would speak for other folders.
        std::vector<int> gone;
        m_tree.forEachIn(top, [&met, &gone](Folder *folder) {
            if (!met.contains(folder->wd()))
                gone.push_back(folder->wd());
        });
        for (const int wd : gone) {
            if (Folder *folder = m_tree.folder(wd))
                m_tree.forget(folder, true);
        }
    }
}

void InotifyChangeSource::watchNew(Folder *parent, const QString &name)
{
    QString error;
    if (m_tree.watchBelow(parent, name, walkRules(&error)) != 0) {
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
    // Everything queued is read: the tree knows where every folder went.
    if (m_tree.drained())
        retryUnfinished();
}

void InotifyChangeSource::handleRecord(const WatchTree::Record &record)
{
    const quint32 mask = record.mask;
    if (mask & IN_Q_OVERFLOW) {
        flushPendingMoves();
        // Closes were lost too: a file left as being written would never report again.
        m_writing.clear();
        rewalkRoots();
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
