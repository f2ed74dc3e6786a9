// The Linux change source: one inotify instance (non-blocking, close-on-exec) read through a
// QSocketNotifier whenever the kernel has records, so nothing polls. inotify watches single
// folders, so every folder below a root gets a watch of its own (kept in a WatchTree): at
// subscribe, and for each folder that appears later (created or moved in) before its added()
// is emitted.
//
// Records become signals as follows: a create is added(); a delete is removed(); the first
// modify of a file, or a close after writing without one, is modified() (so one per write,
// however many blocks were written); a move out and a move in with the same cookie are
// renamed(); a move out whose pair does not follow within kUnpairedMoveMs is removed() (the
// item left the watched tree), a move in without a pair is added(). A full kernel queue is
// overflow(), once every root has been walked again: the folders made while records were
// lost are watched by then, and watches of folders gone meanwhile are let go. A root
// deleted, moved or unmounted is rootLost(root).
//
// A walk races with the changes it watches: a folder listed may be renamed or deleted
// before its watch is set or it is listed. No such failure is passed over: the folder is
// tried again once the records read so far say where it went (a rename moves it in the
// tree); when it stays out of reach, or a watch is refused for another reason, the loss is
// an overflow().
//
// Lives on one thread, takes no lock; owned by its parent (the watcher).
#pragma once

#include "changesource.h"

#include "watchtree/watchtree.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <vector>

class QSocketNotifier;

namespace Platform {

class InotifyChangeSource : public ChangeSource
{
    Q_OBJECT

public:
    // How long a move out waits for the move in of the same cookie; the kernel queues the
    // two together, so this only covers a pair split across two reads.
    static constexpr int kUnpairedMoveMs = 20;
    // Reads after which a folder that could not be watched or listed, and whose records
    // never told where it went, counts as lost.
    static constexpr int kUnfinishedTries = 5;

    explicit InotifyChangeSource(QObject *parent = nullptr);
    ~InotifyChangeSource() override;

    bool subscribe(const QString &root, QString *error) override;
    bool unsubscribe(const QString &root) override;
    bool isSubscribed(const QString &root) const override;
    QStringList roots() const override;

    // Number of folders watched now, over all roots.
    int watchCount() const { return m_tree.size(); }
    // The paths of the folders watched now, as the tree knows them.
    QStringList watchedFolders() const;

    // Tests replace the system call that sets a watch (to play the watch limit); it answers
    // like inotify_add_watch: the descriptor, or -1 with errno set.
    using AddWatch = WatchTree::AddWatch;
    void setAddWatch(AddWatch addWatch) { m_tree.setAddWatch(std::move(addWatch)); }

private:
    using Folder = WatchTree::Folder;

    // A folder the walk could not reach: the entry `name` of the folder watched as `wd` was
    // not watched, or (empty name) that folder could not be listed.
    struct Unfinished
    {
        int wd;
        QString name;
        int tries;
    };

    struct PendingMove
    {
        quint32 cookie;
        // The folder it left and its name there.
        int wd;
        QString name;
        QString path;
        bool isDir;
    };

    void readRecords();
    void handleRecord(const WatchTree::Record &record);
    void flushPendingMoves();
    void takeMoveIn(Folder *folder, const QString &name, const QString &path, bool isDir, quint32 cookie);

    // Watches the new folder `name` in `parent` with everything below it; when the system's
    // limit of watches is reached, logs the reason and signals an overflow.
    void watchNew(Folder *parent, const QString &name);
    void dropRoot(const QString &root);
    // The rules of a walk below a root; `reason` gets the text of a failure that ends it.
    WatchTree::WalkRules walkRules(QString *reason);
    // A watch below a root could not be set: true (the reason set) when the walk must end.
    bool watchFailed(Folder *parent, const QString &name, int error, QString *reason);
    void listingFailed(Folder *folder, int error);
    // The folders left out by walks are tried again; those out of reach too long are lost.
    void retryUnfinished();
    // After lost records: every root walked again, watches of folders not met let go.
    void rewalkRoots();

    WatchTree m_tree;
    QSocketNotifier *m_notifier = nullptr;

    QStringList m_roots;
    // The watch of each root's own folder, both ways.
    QHash<QString, int> m_watchOfRoot;
    QHash<int, QString> m_rootOfWatch;
    // Files being written whose modified() went out already.
    QSet<QString> m_writing;
    std::vector<PendingMove> m_pendingMoves;
    std::vector<Unfinished> m_unfinished;
    QTimer m_moveTimer;
};

}
