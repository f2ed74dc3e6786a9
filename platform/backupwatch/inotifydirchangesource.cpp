// The change source over inotify: one non-blocking descriptor, one watch per folder.
#include "dirchangesource.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Every kind of change but reads: names, folders, attributes, sizes, writes and creations.
constexpr uint32_t kInotifyWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE
    | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Past this many distinct names waiting for one root, a rescan of the root is cheaper than
// the list (and the memory stays bounded whatever the rate of changes).
constexpr int kInotifyMaxNamesPerRoot = 200000;
// One read takes this much of the system's queue at most.
constexpr int kInotifyReadBytes = 256 * 1024;

QString inotifyJoin(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    if (name.isEmpty())
        return folder;
    return folder + QLatin1Char('/') + name;
}

QString inotifyFullPath(const QString &root, const QString &rel)
{
    if (rel.isEmpty())
        return root;
    return root.endsWith(QLatin1Char('/')) ? root + rel : root + QLatin1Char('/') + rel;
}

bool inotifyIsLimitError(int error)
{
    return error == ENOSPC || error == ENOMEM;
}

class InotifyDirChangeSource final : public DirChangeSource
{
public:
    explicit InotifyDirChangeSource(int fd) : m_fd(fd), m_buffer(kInotifyReadBytes / sizeof(inotify_event)) {}
    ~InotifyDirChangeSource() override { ::close(m_fd); }

    int addRoot(const QString &path, int *error) override;
    bool removeRoot(int key) override;
    std::optional<DirChangeBatch> pollOne() override;
    int readableDescriptor() const override { return m_fd; }
    void readPending() override;

private:
    struct Owner
    {
        int root;
        QString rel;
    };
    struct Root
    {
        QString path;
        // Watched folders below the root (relative, "" the root) and their watches; sorted,
        // so that a folder and everything below it form one range.
        QMap<QString, int> dirs;
        QStringList names;
        QSet<QString> named;
        bool overflow = false;
        QList<DirWatchError> unwatched;
    };
    struct MoveFrom
    {
        int wd;
        QString name;
    };
    enum class LimitRule { Stop, Note };

    int watchTree(int key, const QString &top, bool report, bool isRootItself, LimitRule limit);
    void unwatchTree(int key, const QString &top);
    void addOwner(int wd, int key, const QString &rel);
    void dropOwner(int wd, int key, const QString &rel);
    bool remapTree(int fromKey, const QString &fromRel, int toKey, const QString &toRel);
    void movedDir(const MoveFrom &from, int toWd, const QString &toName);
    void note(int key, const QString &name);
    void handle(const inotify_event &event);
    QList<QString> treeOf(const Root &root, const QString &top) const;

    int m_fd;
    // Records as the system writes them: aligned for inotify_event.
    std::vector<inotify_event> m_buffer;
    std::map<int, Root> m_roots;
    // A folder watched under two roots (one root inside another) has one watch, two owners.
    QHash<int, QList<Owner>> m_owners;
    // Folders renamed away whose new name has not been read yet, by the rename's cookie.
    QHash<quint32, MoveFrom> m_moves;
    int m_lastPolled = 0;
};

int InotifyDirChangeSource::addRoot(const QString &path, int *error)
{
    const int key = nextKey();
    Root root;
    root.path = path;
    m_roots.emplace(key, root);
    const int failed = watchTree(key, QString(), false, true, LimitRule::Stop);
    if (failed != 0) {
        unwatchTree(key, QString());
        m_roots.erase(key);
        if (error)
            *error = failed;
        return 0;
    }
    return key;
}

bool InotifyDirChangeSource::removeRoot(int key)
{
    if (m_roots.find(key) == m_roots.end())
        return false;
    unwatchTree(key, QString());
    m_roots.erase(key);
    return true;
}

QList<QString> InotifyDirChangeSource::treeOf(const Root &root, const QString &top) const
{
    QList<QString> rels;
    if (top.isEmpty())
        return root.dirs.keys();
    if (root.dirs.contains(top))
        rels.append(top);
    const QString below = top + QLatin1Char('/');
    for (auto it = root.dirs.lowerBound(below); it != root.dirs.end() && it.key().startsWith(below); ++it)
        rels.append(it.key());
    return rels;
}

int InotifyDirChangeSource::watchTree(int key, const QString &top, bool report, bool isRootItself, LimitRule limit)
{
    Root &root = m_roots.at(key);
    std::vector<QString> stack{top};
    while (!stack.empty()) {
        const QString rel = stack.back();
        stack.pop_back();
        const QByteArray native = QFile::encodeName(inotifyFullPath(root.path, rel));
        if (report)
            note(key, rel);
        // The root may be reached through a link; below it links are not followed, as the
        // scan does not follow them either.
        const bool first = isRootItself && rel == top;
        const uint32_t flags = kInotifyWatchMask | IN_ONLYDIR | (first ? 0 : IN_DONT_FOLLOW);
        const int wd = inotify_add_watch(m_fd, native.constData(), flags);
        if (wd < 0) {
            const int error = errno;
            if (first || (limit == LimitRule::Stop && inotifyIsLimitError(error)))
                return error;
            root.unwatched.append(DirWatchError{rel, error});
            continue;
        }
        // The same folder met twice below one root (a bind mount of an ancestor): not again.
        bool loop = false;
        for (const Owner &owner : m_owners.value(wd)) {
            if (owner.root == key && owner.rel != rel)
                loop = true;
        }
        if (loop)
            continue;
        addOwner(wd, key, rel);
        root.dirs.insert(rel, wd);

        DIR *dir = opendir(native.constData());
        if (!dir)
            continue;
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info;
                QByteArray child = native;
                child += '/';
                child += entry->d_name;
                isDir = lstat(child.constData(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (isDir)
                stack.push_back(inotifyJoin(rel, QFile::decodeName(entry->d_name)));
        }
        closedir(dir);
    }
    return 0;
}

void InotifyDirChangeSource::unwatchTree(int key, const QString &top)
{
    Root &root = m_roots.at(key);
    for (const QString &rel : treeOf(root, top)) {
        dropOwner(root.dirs.value(rel), key, rel);
        root.dirs.remove(rel);
    }
}

void InotifyDirChangeSource::addOwner(int wd, int key, const QString &rel)
{
    QList<Owner> &owners = m_owners[wd];
    for (const Owner &owner : owners) {
        if (owner.root == key && owner.rel == rel)
            return;
    }
    owners.append(Owner{key, rel});
}

void InotifyDirChangeSource::dropOwner(int wd, int key, const QString &rel)
{
    auto it = m_owners.find(wd);
    if (it == m_owners.end())
        return;
    for (int i = it->size() - 1; i >= 0; --i) {
        if (it->at(i).root == key && it->at(i).rel == rel)
            it->removeAt(i);
    }
    if (it->isEmpty()) {
        m_owners.erase(it);
        inotify_rm_watch(m_fd, wd);
    }
}

bool InotifyDirChangeSource::remapTree(int fromKey, const QString &fromRel, int toKey, const QString &toRel)
{
    Root &from = m_roots.at(fromKey);
    const QList<QString> rels = treeOf(from, fromRel);
    if (rels.isEmpty() || rels.first() != fromRel)
        return false;
    for (const QString &rel : rels) {
        const int wd = from.dirs.take(rel);
        const QString renamed = toRel + rel.mid(fromRel.size());
        for (Owner &owner : m_owners[wd]) {
            if (owner.root == fromKey && owner.rel == rel)
                owner = Owner{toKey, renamed};
        }
        m_roots.at(toKey).dirs.insert(renamed, wd);
        // Every folder of the tree has a new path: none of its content was seen there.
        note(toKey, renamed);
    }
    return true;
}

void InotifyDirChangeSource::movedDir(const MoveFrom &from, int toWd, const QString &toName)
{
    const QList<Owner> fromOwners = m_owners.value(from.wd);
    const QList<Owner> toOwners = m_owners.value(toWd);
    if (fromOwners.size() == 1 && toOwners.size() == 1
        && remapTree(fromOwners.first().root, inotifyJoin(fromOwners.first().rel, from.name), toOwners.first().root,
                     inotifyJoin(toOwners.first().rel, toName))) {
        return;
    }
    for (const Owner &owner : fromOwners)
        unwatchTree(owner.root, inotifyJoin(owner.rel, from.name));
    for (const Owner &owner : toOwners)
        watchTree(owner.root, inotifyJoin(owner.rel, toName), true, false, LimitRule::Note);
}

void InotifyDirChangeSource::note(int key, const QString &name)
{
    Root &root = m_roots.at(key);
    if (root.overflow || root.named.contains(name))
        return;
    if (root.names.size() >= kInotifyMaxNamesPerRoot) {
        root.overflow = true;
        root.names.clear();
        root.named.clear();
        return;
    }
    root.named.insert(name);
    root.names.append(name);
}

void InotifyDirChangeSource::handle(const inotify_event &event)
{
    if (event.mask & IN_Q_OVERFLOW) {
        for (auto &entry : m_roots) {
            entry.second.overflow = true;
            entry.second.names.clear();
            entry.second.named.clear();
        }
        return;
    }
    const auto it = m_owners.constFind(event.wd);
    if (it == m_owners.constEnd())
        return;
    const QList<Owner> owners = *it;
    if (event.mask & IN_IGNORED) {
        for (const Owner &owner : owners) {
            Root &root = m_roots.at(owner.root);
            if (root.dirs.value(owner.rel, -1) == event.wd)
                root.dirs.remove(owner.rel);
        }
        m_owners.remove(event.wd);
        return;
    }
    // A watched folder's own end is told by its parent's record; the root's by the test of
    // its presence.
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
        return;

    const QString name = event.len ? QFile::decodeName(QByteArray(event.name, int(strnlen(event.name, event.len))))
                                   : QString();
    for (const Owner &owner : owners)
        note(owner.root, inotifyJoin(owner.rel, name));
    if (!(event.mask & IN_ISDIR))
        return;
    if (event.mask & IN_MOVED_FROM) {
        m_moves.insert(event.cookie, MoveFrom{event.wd, name});
        return;
    }
    if (event.mask & IN_MOVED_TO) {
        const auto move = m_moves.constFind(event.cookie);
        if (move != m_moves.constEnd()) {
            const MoveFrom from = *move;
            m_moves.erase(move);
            movedDir(from, event.wd, name);
            return;
        }
    }
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        for (const Owner &owner : owners)
            watchTree(owner.root, inotifyJoin(owner.rel, name), true, false, LimitRule::Note);
    }
}

void InotifyDirChangeSource::readPending()
{
    for (;;) {
        char *bytes = reinterpret_cast<char *>(m_buffer.data());
        const ssize_t got = ::read(m_fd, bytes, m_buffer.size() * sizeof(inotify_event));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The system pads every record so that the next one is aligned again.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(bytes + at);
            const ssize_t size = ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
            if (at + size > got)
                break;
            handle(*event);
            at += size;
        }
    }
    // A rename whose new name is not among the records read went out of the watched trees;
    // the system keeps watching the folder where it went, so its watches end here.
    for (auto it = m_moves.cbegin(); it != m_moves.cend(); ++it) {
        const QList<Owner> owners = m_owners.value(it->wd);
        for (const Owner &owner : owners)
            unwatchTree(owner.root, inotifyJoin(owner.rel, it->name));
    }
    m_moves.clear();
}

std::optional<DirChangeBatch> InotifyDirChangeSource::pollOne()
{
    readPending();
    if (m_roots.empty())
        return std::nullopt;
    // Roots take turns, starting after the one polled last.
    auto start = m_roots.upper_bound(m_lastPolled);
    for (size_t i = 0; i < m_roots.size(); ++i) {
        if (start == m_roots.end())
            start = m_roots.begin();
        Root &root = start->second;
        if (root.overflow || !root.names.isEmpty() || !root.unwatched.isEmpty()) {
            DirChangeBatch batch;
            batch.key = start->first;
            batch.overflow = root.overflow;
            batch.names.swap(root.names);
            batch.unwatched.swap(root.unwatched);
            root.named.clear();
            root.overflow = false;
            m_lastPolled = start->first;
            return batch;
        }
        ++start;
    }
    return std::nullopt;
}

}

std::unique_ptr<DirChangeSource> createDirChangeSource(int *error)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    return std::make_unique<InotifyDirChangeSource>(fd);
}

}
