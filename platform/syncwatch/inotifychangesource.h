// The Linux change source: one inotify instance (non-blocking, close-on-exec) read through a
// QSocketNotifier whenever the kernel has records, so nothing polls. inotify watches single
// folders, so every folder below a root gets a watch of its own: at subscribe, and for each
// folder that appears later (created or moved in) before its added() is emitted.
//
// Records become signals as follows: a create is added(); a delete is removed(); the first
// modify of a file, or a close after writing without one, is modified() (so one per write,
// however many blocks were written); a move out and a move in with the same cookie are
// renamed(); a move out whose pair does not follow within kUnpairedMoveMs is removed() (the
// item left the watched tree), a move in without a pair is added(). A full kernel queue is
// overflow(). A root deleted, moved or unmounted is rootLost(root).
//
// Lives on one thread, takes no lock; owned by its parent (the watcher).
#pragma once

#include "changesource.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <functional>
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

    explicit InotifyChangeSource(QObject *parent = nullptr);
    ~InotifyChangeSource() override;

    bool subscribe(const QString &root, QString *error) override;
    bool unsubscribe(const QString &root) override;
    bool isSubscribed(const QString &root) const override;
    QStringList roots() const override;

    // Number of folders watched now, over all roots.
    int watchCount() const { return int(m_pathOfWatch.size()); }

    // Tests replace the system call that sets a watch (to play the watch limit); it answers
    // like inotify_add_watch: the descriptor, or -1 with errno set.
    using AddWatch = std::function<int(int fd, const char *path, quint32 mask)>;
    void setAddWatch(AddWatch addWatch) { m_addWatch = std::move(addWatch); }

private:
    struct PendingMove
    {
        quint32 cookie;
        QString path;
        bool isDir;
    };

    void readRecords();
    void handleRecord(int wd, quint32 mask, quint32 cookie, const QString &name);
    void flushPendingMoves();
    void takeMoveIn(const QString &path, bool isDir, quint32 cookie);

    // Watches `folder` and every folder below it for `root`; false with errno's reason in
    // *error when a watch cannot be set.
    bool watchTree(const QString &root, const QString &folder, QString *error);
    bool watchFolder(const QString &root, const QString &folder, QString *error);
    // Forgets the watches of `folder` and below; with `release` they are removed from the
    // kernel too (a folder that left the tree but still exists elsewhere).
    void forgetTree(const QString &folder, bool release);
    void forgetWatch(int wd, bool release);
    void dropRoot(const QString &root);
    void renameTree(const QString &from, const QString &to);
    // The deepest subscribed root at or above the path.
    QString rootHolding(const QString &path) const;

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
    AddWatch m_addWatch;

    QStringList m_roots;
    QHash<int, QString> m_pathOfWatch;
    // Ordered, so that the watches of a subtree are one range.
    QMap<QString, int> m_watchOfPath;
    QHash<int, QString> m_rootOfWatch;
    // Files being written whose modified() went out already.
    QSet<QString> m_writing;
    std::vector<PendingMove> m_pendingMoves;
    QTimer m_moveTimer;
};

}
