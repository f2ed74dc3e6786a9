// The sync folder watcher: turns the change watcher's signals into local change records
// (PFSEvents::PFilesystemEvent) and delivers each through new_event() half a second after it
// was reported, in the order reported. It also takes a watched root that went away out of
// watching, reports it (root_dismounted), tries every 500 ms to watch it again and reports
// its return (root_remounted). Changes that the system dropped come out as fullscanplease(),
// for the controller to confirm the local state.
//
// Pending records wait in one time-ordered queue under one timer: every record waits the
// same delay, so the queue's order is the delivery order and a burst costs no object or
// timer per change.
//
// The sync controller owns one (no parent) on the sync watcher thread and reaches it by
// queued calls of its slots; the volume test uses a short-lived one of its own. No lock.
#pragma once

#include "pfilesystemevent.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>

namespace PSync {
class PPathBlackList;
}

namespace PFSEvents {

class PFilesystemWatcherWin;

class PFilesystemWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDelayMs = 500;
    static constexpr int kRemountRetryMs = 500;

    explicit PFilesystemWatcher(const QString &label, QObject *parent = nullptr);
    ~PFilesystemWatcher() override;

    // Tests shorten the retry; the delay of records stays as it is unless they shorten it too.
    void setIntervals(int delayMs, int remountRetryMs);

    PFilesystemWatcherWin *changeWatcher() const { return m_watcher; }
    QStringList dismountedRoots() const { return m_dismounted; }
    int pendingCount() const { return int(m_pending.size()); }
    bool isRetryingRoots() const { return m_remountTimer && m_remountTimer->isActive(); }

signals:
    void new_event(const PFSEvents::PFilesystemEvent &event);
    void root_dismounted(const QString &root);
    void root_remounted(const QString &root);
    void fullscanplease();

public slots:
    void Reset();
    void add_path(const QString &path);
    void remove_path(const QString &path);
    void init();
    void f_delay_completed();
    void f_added(const QString &path);
    void f_modified(const QString &path);
    void f_removed(const QString &path);
    void f_renamed(const QString &from, const QString &to);
    void root_dismounted_for_path(const QString &root);
    void root_mounted_retry();

private:
    struct Pending
    {
        qint64 due;
        PFilesystemEvent event;
    };

    // The change watcher's records: black list and kind settled there already.
    void checkedAdd(const QString &path, bool isFolder);
    void checkedModify(const QString &path);
    void checkedRemove(const QString &path);
    void checkedRename(const QString &from, const QString &to, bool isFolder);

    // The black list's test, then the queue.
    void delayEvent(const PFilesystemEvent &event);
    void enqueue(PFilesystemEvent &&event);
    void armDelivery();

    QString m_label;
    PFilesystemWatcherWin *m_watcher = nullptr;
    PSync::PPathBlackList *m_blackList = nullptr;
    QTimer *m_remountTimer = nullptr;
    QStringList m_dismounted;
    int m_delayMs = kDelayMs;
    int m_remountRetryMs = kRemountRetryMs;

    QElapsedTimer m_clock;
    std::deque<Pending> m_pending;
    QTimer m_deliveryTimer;
};

}
