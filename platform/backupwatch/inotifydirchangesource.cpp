// The change source over inotify: the watch tree's descriptor, one watch per folder, and
// the records gathered per root into batches of names relative to the root.
#include "dirchangesource.h"

#include "watchtree/watchtree.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>

#include <cerrno>
#include <climits>
#include <map>

#include <sys/inotify.h>

namespace Platform {

namespace {

// Every kind of change but reads: names, folders, attributes, sizes, writes and creations.
constexpr uint32_t kInotifyWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE
    | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Past this many distinct names waiting for one root, a rescan of the root is cheaper than
// the list (and the memory stays bounded whatever the rate of changes).
constexpr int kInotifyMaxNamesPerRoot = 200000;

QString inotifyJoin(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    if (name.isEmpty())
        return folder;
    return folder + QLatin1Char('/') + name;
}

bool inotifyIsLimitError(int error)
{
    return error == ENOSPC || error == ENOMEM;
}

class InotifyDirChangeSource final : public DirChangeSource
{
public:
    using Folder = WatchTree::Folder;

    InotifyDirChangeSource() = default;

    bool isOpen() const { return m_tree.descriptor() >= 0; }
    int openError() const { return m_tree.openError(); }

    int addRoot(const QString &path, int *error) override;
    bool removeRoot(int key) override;
    std::optional<DirChangeBatch> pollOne() override;
    int readableDescriptor() const override { return m_tree.descriptor(); }
    void readPending() override;

private:
    struct Root
    {
        // The watch of the root's folder; it may end before the root does (the folder
        // deleted), the root then hears nothing until its owner removes it.
        int wd = -1;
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

    // Calls fn(key, name relative to that root) for every root holding the folder: the
    // nearest and any root around it.
    template <typename Fn> void forEachOwner(const Folder *folder, Fn fn) const;
    void watchNew(Folder *parent, const QString &name);
    void movedDir(const MoveFrom &from, Folder *to, const QString &toName);
    void note(int key, const QString &name);
    void handle(const WatchTree::Record &record);

    WatchTree m_tree;
    std::map<int, Root> m_roots;
    // The roots anchored at a folder, by the folder's watch.
    QMultiHash<int, int> m_keysOfWatch;
    // Folders renamed away whose new name has not been read yet, by the rename's cookie.
    QHash<quint32, MoveFrom> m_moves;
    int m_lastPolled = 0;
};

template <typename Fn> void InotifyDirChangeSource::forEachOwner(const Folder *folder, Fn fn) const
{
    for (const Folder *up = folder; up; up = up->parent()) {
        if (!up->isAnchored())
            continue;
        for (auto it = m_keysOfWatch.constFind(up->wd()); it != m_keysOfWatch.cend() && it.key() == up->wd(); ++it)
            fn(it.value(), WatchTree::relativePath(folder, up));
    }
}

int InotifyDirChangeSource::addRoot(const QString &path, int *error)
{
    const int key = nextKey();
    Root &root = m_roots.emplace(key, Root{}).first->second;
    WatchTree::WalkRules rules;
    rules.mask = kInotifyWatchMask;
    // The root may be reached through a link; below it links are not followed, as the
    // scan does not follow them either.
    rules.followTopLink = true;
    Folder *top = nullptr;
    rules.failed = [&root, &top](Folder *parent, const QString &name, int error) {
        if (!parent || inotifyIsLimitError(error))
            return true;
        root.unwatched.append(DirWatchError{inotifyJoin(WatchTree::relativePath(parent, top), name), error});
        return false;
    };
    const int failed = m_tree.watchRoot(path, rules, &top);
    if (failed != 0) {
        // Nothing of the root stays watched, unless another root holds it.
        m_tree.dropUnlessHeld(top);
        m_roots.erase(key);
        if (error)
            *error = failed;
        return 0;
    }
    root.wd = top->wd();
    m_tree.anchor(top);
    m_keysOfWatch.insert(root.wd, key);
    return key;
}

bool InotifyDirChangeSource::removeRoot(int key)
{
    const auto it = m_roots.find(key);
    if (it == m_roots.end())
        return false;
    const int wd = it->second.wd;
    m_roots.erase(it);
    if (!m_keysOfWatch.remove(wd, key))
        return true;
    if (Folder *top = m_tree.folder(wd))
        m_tree.releaseRoot(top);
    return true;
}

void InotifyDirChangeSource::watchNew(Folder *parent, const QString &name)
{
    WatchTree::WalkRules rules;
    rules.mask = kInotifyWatchMask;
    // Every folder of the new tree is named: none of its content was seen.
    rules.watched = [this](Folder *folder) {
        forEachOwner(folder, [this](int key, const QString &rel) { note(key, rel); });
    };
    rules.failed = [this](Folder *above, const QString &below, int error) {
        forEachOwner(above, [this, &below, error](int key, const QString &rel) {
            const QString name = inotifyJoin(rel, below);
            note(key, name);
            m_roots.at(key).unwatched.append(DirWatchError{name, error});
        });
        return false;
    };
    m_tree.watchBelow(parent, name, rules);
}

void InotifyDirChangeSource::movedDir(const MoveFrom &from, Folder *to, const QString &toName)
{
    Folder *moved = m_tree.child(m_tree.folder(from.wd), from.name);
    if (!moved) {
        watchNew(to, toName);
        return;
    }
    m_tree.move(moved, to, toName);
    // Every folder of the tree has a new path: none of its content was seen there.
    m_tree.forEachIn(moved, [this](Folder *folder) {
        forEachOwner(folder, [this](int key, const QString &rel) { note(key, rel); });
    });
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

void InotifyDirChangeSource::handle(const WatchTree::Record &record)
{
    if (record.mask & IN_Q_OVERFLOW) {
        for (auto &entry : m_roots) {
            entry.second.overflow = true;
            entry.second.names.clear();
            entry.second.named.clear();
        }
        return;
    }
    Folder *folder = m_tree.folder(record.wd);
    if (!folder)
        return;
    if (record.mask & IN_IGNORED) {
        m_tree.forget(folder, false);
        return;
    }
    // A watched folder's own end is told by its parent's record; the root's by the test of
    // its presence.
    if (record.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
        return;

    forEachOwner(folder, [this, &record](int key, const QString &rel) { note(key, inotifyJoin(rel, record.name)); });
    if (!(record.mask & IN_ISDIR))
        return;
    if (record.mask & IN_MOVED_FROM) {
        m_moves.insert(record.cookie, MoveFrom{record.wd, record.name});
        return;
    }
    if (record.mask & IN_MOVED_TO) {
        const auto move = m_moves.constFind(record.cookie);
        if (move != m_moves.constEnd()) {
            const MoveFrom from = *move;
            m_moves.erase(move);
            movedDir(from, folder, record.name);
            return;
        }
    }
    if (record.mask & (IN_CREATE | IN_MOVED_TO))
        watchNew(folder, record.name);
}

void InotifyDirChangeSource::readPending()
{
    m_tree.read(INT_MAX, [this](const WatchTree::Record &record) { handle(record); });
    // A rename whose new name is not among the records read went out of the watched trees;
    // the system keeps watching the folder where it went, so its watches end here.
    for (auto it = m_moves.cbegin(); it != m_moves.cend(); ++it) {
        if (Folder *gone = m_tree.child(m_tree.folder(it->wd), it->name))
            m_tree.forget(gone, true);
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
    auto source = std::make_unique<InotifyDirChangeSource>();
    if (!source->isOpen()) {
        if (error)
            *error = source->openError();
        return nullptr;
    }
    return source;
}

}
