// The folders one inotify instance watches, kept as the tree they form on disk. inotify
// watches single folders, so a watched tree is one watch per folder; both change sources
// (the backup folders' and the sync folder's) keep theirs here and add only how they read
// the records.
//
// What the tree does:
// - one non-blocking, close-on-exec descriptor and its records, read whole and in order;
// - a folder per watch, found by its descriptor or by its parent and name in constant
//   time, whatever the number of folders; a folder keeps its name only (a top folder its
//   path), so memory stays small and a rename costs the same for any subtree;
// - a folder and everything below it watched in one walk (the watch set before the listing,
//   so a folder made meanwhile shows up in one of the two); links below the top are not
//   followed; the same folder met again above itself (a bind mount) is not walked twice;
// - a renamed folder moved with its subtree (the descriptors stay);
// - a folder forgotten with everything below it.
//
// Anchors mark the folders that are roots of their owner (a watched backup folder, the sync
// root). Forgetting a tree keeps the anchored folders inside it, with what lies below them,
// as top folders of their own: one root inside another keeps its watches when the outer
// one goes.
//
// Paths are absolute with "/" separators. One thread, no lock; the owner decides which
// records mean what.
#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

struct inotify_event;

namespace Platform {

class WatchTree
{
public:
    class Folder
    {
    public:
        int wd() const { return m_wd; }
        // Put together from the names up to the top folder.
        QString path() const { return pathOf(this, QString()); }
        // Null for a top folder (a root, or a root left over when the tree around it went).
        Folder *parent() const { return m_parent; }
        bool isAnchored() const { return m_anchors > 0; }

    private:
        friend class WatchTree;

        int m_wd = -1;
        int m_anchors = 0;
        Folder *m_parent = nullptr;
        // The name in the parent (the same text as the parent's key), a top folder's path.
        QString m_name;
        // The watched folders inside, by name; empty (and no allocation) for a leaf.
        QHash<QString, Folder *> m_children;
    };

    // One record as the system wrote it; `name` is empty for a record of the folder itself.
    struct Record
    {
        int wd;
        quint32 mask;
        quint32 cookie;
        QString name;
    };

    // How a walk watches: the mask of every watch (IN_ONLYDIR and, below the top,
    // IN_DONT_FOLLOW are added), and what the owner is told. `watched` comes for each folder
    // once its watch is set, before its listing. `failed` comes for a folder whose watch
    // could not be set (its parent, null at the top of a root; its name below the parent or
    // its path at the top; errno) and answers true to end the walk there. `unlisted` comes
    // for a watched folder that could not be listed (errno): what is below it is not
    // watched. With `walkKnownTop` a top folder watched already is walked all the same
    // (to find what its watches missed).
    struct WalkRules
    {
        quint32 mask = 0;
        bool followTopLink = false;
        bool walkKnownTop = false;
        std::function<void(Folder *)> watched;
        std::function<bool(Folder *parent, const QString &name, int error)> failed;
        std::function<void(Folder *, int error)> unlisted;
    };

    // Answers like inotify_add_watch: the descriptor, or -1 with errno set.
    using AddWatch = std::function<int(int fd, const char *path, quint32 mask)>;

    WatchTree();
    ~WatchTree();
    WatchTree(const WatchTree &) = delete;
    WatchTree &operator=(const WatchTree &) = delete;

    // The descriptor, -1 when the system refused an instance (errno in openError()).
    int descriptor() const { return m_fd; }
    int openError() const { return m_openError; }
    // Tests replace the system call that sets a watch (to play the system's limit).
    void setAddWatch(AddWatch addWatch);

    Folder *folder(int wd) const;
    Folder *child(const Folder *parent, const QString &name) const;
    int size() const { return int(m_folders.size()); }
    // The path of an entry of the folder.
    static QString pathOf(const Folder *folder, const QString &name);
    // The folder's path below an ancestor's ("" the ancestor itself).
    static QString relativePath(const Folder *folder, const Folder *ancestor);

    // Watches the folder at `path` as a top folder, with everything below it. Returns the
    // errno that ended the walk (0 when it went through) and sets *top to the folder of the
    // path (null when its watch failed). A folder watched already (a root inside another,
    // or the same folder under a second name) is the top as it is, not walked again.
    int watchRoot(const QString &path, const WalkRules &rules, Folder **top = nullptr);
    // The same for an entry `name` that appeared in a watched folder.
    int watchBelow(Folder *parent, const QString &name, const WalkRules &rules, Folder **top = nullptr);
    // Walks a watched folder again where the tree says it is, as watchBelow (a top folder
    // as watchRoot) with walkKnownTop.
    int rewalk(Folder *folder, WalkRules rules);
    // The folder's path as the tree knows it still leads to the folder: the system's watch
    // of that path is the folder's own. `mask` is the one its watch was set with.
    bool isAtItsPath(const Folder *folder, quint32 mask);

    void anchor(Folder *folder) { ++folder->m_anchors; }
    void unanchor(Folder *folder);
    // An owner lets go of its root: unanchored, and forgotten unless another root holds it.
    void releaseRoot(Folder *folder);
    // A root whose walk failed: forgotten unless another root holds it (null: nothing to do).
    void dropUnlessHeld(Folder *folder);
    // The folder or one above it is anchored.
    static bool isHeld(const Folder *folder);

    // Forgets the folder and everything below it, except the anchored folders below (they
    // become top folders). The watches below are removed from the system; the folder's own
    // only with `releaseTop` (not when the system ended it already).
    void forget(Folder *folder, bool releaseTop);
    // The folder was renamed to `name` inside `parent`, its subtree with it. A folder it
    // replaced there is forgotten.
    void move(Folder *folder, Folder *parent, const QString &name);
    // The folder and every folder below it, each before its content.
    void forEachIn(Folder *folder, const std::function<void(Folder *)> &visit) const;

    // Reads what the system has queued, at most `maxReads` buffers, and hands each record
    // to `handle` in order (which may change the tree). Returns the number of records.
    int read(int maxReads, const std::function<void(const Record &)> &handle);
    // The last read() took everything the system had queued.
    bool drained() const { return m_drained; }

private:
    int walk(Folder *parent, const QString &name, const QString &path, const WalkRules &rules, Folder **top);
    Folder *place(Folder *parent, const QString &name, const QString &path, int wd);
    // The names below `stop` (null: from the top folder, whose name is its path) down to
    // `folder`, then `name`, joined with "/".
    static QString joinNames(const Folder *folder, const Folder *stop, const QString &name);
    void detach(Folder *folder);
    void attach(Folder *folder, Folder *parent, const QString &name);

    int m_fd = -1;
    int m_openError = 0;
    bool m_drained = true;
    AddWatch m_addWatch;
    // Node-based: a folder stays where it is while others come and go.
    std::unordered_map<int, Folder> m_folders;
    // Records as the system writes them: aligned for inotify_event.
    std::vector<inotify_event> m_buffer;
};

}
