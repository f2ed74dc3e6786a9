#include "watchtree.h"

#include "dirlist/direntries.h"

#include <QFile>
#include <QVarLengthArray>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Platform {

namespace {

// One read takes this much of the system's queue at most: a few thousand records.
constexpr int kWatchTreeReadBytes = 256 * 1024;

}

WatchTree::WatchTree()
    : m_addWatch([](int fd, const char *path, quint32 mask) { return inotify_add_watch(fd, path, mask); })
    , m_buffer(kWatchTreeReadBytes / sizeof(inotify_event))
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        m_openError = errno;
}

WatchTree::~WatchTree()
{
    // Closing the descriptor ends every watch at once.
    if (m_fd >= 0)
        ::close(m_fd);
}

void WatchTree::setAddWatch(AddWatch addWatch)
{
    m_addWatch = std::move(addWatch);
}

WatchTree::Folder *WatchTree::folder(int wd) const
{
    const auto it = m_folders.find(wd);
    return it == m_folders.end() ? nullptr : const_cast<Folder *>(&it->second);
}

WatchTree::Folder *WatchTree::child(const Folder *parent, const QString &name) const
{
    return parent ? parent->m_children.value(name, nullptr) : nullptr;
}

QString WatchTree::joinNames(const Folder *folder, const Folder *stop, const QString &name)
{
    QVarLengthArray<const QString *, 32> parts;
    int size = name.size() + 1;
    for (const Folder *up = folder; up && up != stop; up = up->m_parent) {
        parts.append(&up->m_name);
        size += up->m_name.size() + 1;
    }
    QString joined;
    joined.reserve(size);
    const auto append = [&joined](const QString &part) {
        if (!joined.isEmpty() && !joined.endsWith(QLatin1Char('/')))
            joined += QLatin1Char('/');
        joined += part;
    };
    for (int i = parts.size() - 1; i >= 0; --i)
        append(*parts.at(i));
    if (!name.isEmpty())
        append(name);
    return joined;
}

QString WatchTree::pathOf(const Folder *folder, const QString &name)
{
    return joinNames(folder, nullptr, name);
}

QString WatchTree::relativePath(const Folder *folder, const Folder *ancestor)
{
    return joinNames(folder, ancestor, QString());
}

int WatchTree::watchRoot(const QString &path, const WalkRules &rules, Folder **top)
{
    return walk(nullptr, QString(), path, rules, top);
}

int WatchTree::watchBelow(Folder *parent, const QString &name, const WalkRules &rules, Folder **top)
{
    return walk(parent, name, pathOf(parent, name), rules, top);
}

int WatchTree::rewalk(Folder *folder, WalkRules rules)
{
    rules.walkKnownTop = true;
    if (!folder->m_parent)
        return walk(nullptr, QString(), folder->m_name, rules, nullptr);
    return walk(folder->m_parent, folder->m_name, pathOf(folder, QString()), rules, nullptr);
}

bool WatchTree::isAtItsPath(const Folder *folder, quint32 mask)
{
    // Setting a watch on a watched folder answers that watch; IN_MASK_ADD leaves its mask.
    const quint32 flags = mask | IN_MASK_ADD | IN_ONLYDIR | (folder->m_parent ? IN_DONT_FOLLOW : 0);
    const int wd = m_addWatch(m_fd, QFile::encodeName(pathOf(folder, QString())).constData(), flags);
    if (wd < 0)
        return false;
    if (wd == folder->m_wd)
        return true;
    // Another folder there, which nothing here watched: that watch goes again.
    if (!this->folder(wd))
        inotify_rm_watch(m_fd, wd);
    return false;
}

int WatchTree::walk(Folder *parent, const QString &name, const QString &path, const WalkRules &rules, Folder **top)
{
    struct Step
    {
        Folder *parent;
        QString name;
        QByteArray native;
    };
    if (top)
        *top = nullptr;
    std::vector<Step> stack;
    stack.push_back(Step{parent, name, QFile::encodeName(path)});
    bool first = true;
    while (!stack.empty()) {
        Step step = std::move(stack.back());
        stack.pop_back();
        const bool isTop = first;
        first = false;
        const quint32 mask = rules.mask | IN_ONLYDIR | (isTop && rules.followTopLink ? 0 : IN_DONT_FOLLOW);
        errno = 0;
        const int wd = m_addWatch(m_fd, step.native.constData(), mask);
        if (wd < 0) {
            const int error = errno;
            if (rules.failed && rules.failed(step.parent, step.parent ? step.name : path, error))
                return error;
            continue;
        }
        const bool known = m_folders.count(wd) > 0;
        Folder *folder = place(step.parent, step.name, isTop && !step.parent ? path : QString(), wd);
        if (!folder)
            continue; // the folder above itself: a loop through a bind mount
        if (isTop && top)
            *top = folder;
        if (rules.watched)
            rules.watched(folder);
        // A root met as a folder watched already has its subtree watched.
        if (isTop && !step.parent && known && !rules.walkKnownTop)
            continue;

        // Gone, moved or unreadable since its watch: the owner decides what that means.
        errno = 0;
        Platform::DirEntries entries(step.native);
        if (!entries.isOpen() && rules.unlisted)
            rules.unlisted(folder, errno);
        const char *entry = nullptr;
        unsigned char type = DT_UNKNOWN;
        while (entries.next(&entry, &type)) {
            // Files are most of a listing: they cost no path.
            if (type != DT_DIR)
                continue;
            QByteArray native = step.native;
            if (!native.endsWith('/'))
                native += '/';
            native += entry;
            stack.push_back(Step{folder, QFile::decodeName(entry), std::move(native)});
        }
    }
    return 0;
}

WatchTree::Folder *WatchTree::place(Folder *parent, const QString &name, const QString &topPath, int wd)
{
    Folder *known = folder(wd);
    Folder *occupant = child(parent, name);
    if (known) {
        if (known == occupant || !parent)
            return known;
        for (const Folder *up = parent; up; up = up->m_parent) {
            if (up == known)
                return nullptr;
        }
        // The same folder under a new name (a rename not seen), or a top folder that the
        // walk of a tree around it reached: it moves here with its subtree.
        detach(known);
        if (occupant)
            forget(occupant, true);
        attach(known, parent, name);
        return known;
    }
    // Another folder under this name: the one watched there is gone.
    if (occupant)
        forget(occupant, true);
    Folder *folder = &m_folders[wd];
    folder->m_wd = wd;
    if (parent)
        attach(folder, parent, name);
    else
        folder->m_name = topPath;
    return folder;
}

void WatchTree::detach(Folder *folder)
{
    if (!folder->m_parent)
        return;
    QHash<QString, Folder *> &siblings = folder->m_parent->m_children;
    const auto it = siblings.find(folder->m_name);
    if (it != siblings.end() && *it == folder)
        siblings.erase(it);
    folder->m_parent = nullptr;
}

void WatchTree::attach(Folder *folder, Folder *parent, const QString &name)
{
    folder->m_parent = parent;
    folder->m_name = name;
    // The key shares the name's text.
    parent->m_children.insert(folder->m_name, folder);
}

void WatchTree::unanchor(Folder *folder)
{
    if (folder->m_anchors > 0)
        --folder->m_anchors;
}

void WatchTree::releaseRoot(Folder *folder)
{
    unanchor(folder);
    dropUnlessHeld(folder);
}

void WatchTree::dropUnlessHeld(Folder *folder)
{
    if (folder && !isHeld(folder))
        forget(folder, true);
}

bool WatchTree::isHeld(const Folder *folder)
{
    for (; folder; folder = folder->m_parent) {
        if (folder->m_anchors > 0)
            return true;
    }
    return false;
}

void WatchTree::forget(Folder *folder, bool releaseTop)
{
    // First the whole subtree, while every folder in it can still name its path: the roots
    // inside stay as top folders and need theirs.
    std::vector<Folder *> gone;
    std::vector<std::pair<Folder *, QString>> kept;
    std::vector<Folder *> stack{folder};
    while (!stack.empty()) {
        Folder *current = stack.back();
        stack.pop_back();
        gone.push_back(current);
        for (Folder *below : qAsConst(current->m_children)) {
            if (below->m_anchors > 0)
                kept.emplace_back(below, below->path());
            else
                stack.push_back(below);
        }
    }
    for (auto &root : kept) {
        root.first->m_parent = nullptr;
        root.first->m_name = std::move(root.second);
    }
    detach(folder);
    for (Folder *current : gone) {
        const int wd = current->m_wd;
        if (current != folder || releaseTop)
            inotify_rm_watch(m_fd, wd);
        m_folders.erase(wd);
    }
}

void WatchTree::move(Folder *folder, Folder *parent, const QString &name)
{
    for (const Folder *up = parent; up; up = up->m_parent) {
        if (up == folder)
            return; // the system refuses to move a folder into itself; nothing to follow
    }
    Folder *occupant = child(parent, name);
    if (occupant == folder)
        return;
    detach(folder);
    // An empty folder that the rename replaced.
    if (occupant)
        forget(occupant, true);
    attach(folder, parent, name);
}

void WatchTree::forEachIn(Folder *folder, const std::function<void(Folder *)> &visit) const
{
    std::vector<Folder *> stack{folder};
    while (!stack.empty()) {
        Folder *current = stack.back();
        stack.pop_back();
        visit(current);
        for (Folder *below : qAsConst(current->m_children))
            stack.push_back(below);
    }
}

int WatchTree::read(int maxReads, const std::function<void(const Record &)> &handle)
{
    int records = 0;
    m_drained = false;
    for (int reads = 0; reads < maxReads;) {
        char *bytes = reinterpret_cast<char *>(m_buffer.data());
        const ssize_t got = ::read(m_fd, bytes, m_buffer.size() * sizeof(inotify_event));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            m_drained = true; // EAGAIN: everything queued has been read
            break;
        }
        ++reads;
        // The system pads every record so that the next one is aligned again, and hands
        // out whole records only.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(bytes + at);
            const ssize_t size = ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
            if (at + size > got)
                break;
            Record record{event->wd, event->mask, event->cookie, QString()};
            if (event->len > 0)
                record.name = QString::fromLocal8Bit(event->name, int(strnlen(event->name, event->len)));
            handle(record);
            ++records;
            at += size;
        }
    }
    return records;
}

}
