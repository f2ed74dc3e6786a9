// The registry of the shared folders inside the sync folder: a share table that mirrors the
// share rows of the sync database, the hidden ".peltosky" in every shared folder with the
// share's byte form, the shared-folder icon, and the stripping of both when a folder stops
// being shared (retried every clear period while local changes keep coming). Every change of
// the set is announced whole by SharesUpdated.
//
// The same object holds back deletes that touch shares (sharedfoldermanagerdeletes.cpp): a
// deleted shared folder, a deleted folder that contains shares, a delete inside a share whose
// folder is gone. A held delete that does not turn out to be a move falls due after
// kHeldDeleteMs and comes back through DelayedEvent; folder-added changes that arrive while
// deletes wait come back once, kDelayedEventMs after the last of them.
//
// Created by the sync controller on the sync thread, without parent; it borrows the sync
// database and the folder cache given by setContext. Sync thread only, no locks.
//
// A share whose local path is not strictly below the sync root is not registered: it gets no
// folder, dotfile or icon (share paths come from the service and from other users' names).
#pragma once

#include "pfilesystemevent.h"
#include "sharedfolder.h"

#include "pcommon/owner.h"
#include "traymessage.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

namespace PDao {
class PSyncDatabase;
}

namespace plog {
class Logger;
}

namespace PSync {

class PSyncFolderCache;

// The manager's logger "SFM".
plog::Logger *sharedFoldersLog();

// The share's dotfile in a folder.
QString shareDotfilePath(const QString &folder);
// Whether folder + "/.peltosky" exists.
bool hasShareDotfile(const QString &folder);

class SharedFolderManager : public QObject
{
    Q_OBJECT
public:
    // A held delete falls due once it is older than this.
    static constexpr qint64 kHeldDeleteMs = 2000;
    // A folder that cannot be stripped is given up once no local change came for this long.
    static constexpr qint64 kQuietMs = 1000;
    static constexpr int kDeleteTickMs = 1000;
    // The parent-delete check has a period of its own so that it does not spin the sync
    // thread's event loop while a parent delete waits.
    static constexpr int kParentDeleteTickMs = 100;
    static constexpr int kClearTickMs = 500;
    static constexpr int kSubShareTickMs = 1000;
    static constexpr int kDelayedEventMs = 2000;

    // What the manager does to folders and shows the user; tests replace it.
    struct Hooks
    {
        // Moves an item to the recycle bin; false when it is still there.
        std::function<bool(const QString &path)> recycle;
        std::function<bool(const QString &folder)> setSharedIcon;
        std::function<bool(const QString &folder)> clearIcon;
        std::function<void(const Pelto::TrayMessage &message)> showTrayMessage;
        // Milliseconds of a monotonic clock.
        std::function<qint64()> now;
    };
    static Hooks defaultHooks();

    struct Intervals
    {
        int deleteTickMs = kDeleteTickMs;
        int parentDeleteTickMs = kParentDeleteTickMs;
        int clearTickMs = kClearTickMs;
        int subShareTickMs = kSubShareTickMs;
        int delayedEventMs = kDelayedEventMs;
    };

    explicit SharedFolderManager(QObject *parent = nullptr);
    ~SharedFolderManager() override;

    void setHooks(const Hooks &hooks);
    void setIntervals(const Intervals &intervals);

    void setContext(PDao::PSyncDatabase *db, PSyncFolderCache *cache);
    // The local root that setContext read from the current state.
    static QString syncRootPath();

    bool loadShares();
    bool updateShares(const SharedFolderSet &shares);
    SharedFolderSet shares() const;
    int shareCount() const { return int(m_byRemote.size()); }

    bool isSharedPath(const QString &path) const;
    SharedFolder shareForPath(const QString &path) const;
    PeltoCommon::PathInfo pathInfoForPath(const QString &path) const;
    PeltoCommon::PathInfo pathInfoForRemotePath(const QString &path) const;
    bool sharesBelow(const QString &path, QStringList &below) const;
    bool relatedShare(const QString &path, QString &related) const;

    bool addShare(const SharedFolder &share);
    bool clearShare(const SharedFolder &share);
    bool removeShare(const QString &path);
    bool removeExpiredShare(const QString &path);
    bool updateShare(const SharedFolder &share);
    bool moveSharedFolder(const QString &from, const QString &to);
    bool moveSharedFolderFromDotfile(const QString &newPath, QString &oldPath);

    bool verifyShareSettings(const SharedFolder &share);
    bool rewriteDotfile(const SharedFolder &share);
    SharedFolder readDotfile(const QString &folder) const;
    bool clearShareFiles(const QString &folder);
    void clearShareFilesOrRetry(const QString &folder);
    int pendingDotfileClears() const { return m_dotfileClears.size(); }

    // Through the tray hook, for the share events as well.
    void showTrayMessage(const Pelto::TrayMessage &message) const { m_hooks.showTrayMessage(message); }

    void restartQuietClock();
    qint64 quietMs() const;

    // Held deletes (sharedfoldermanagerdeletes.cpp).
    void sharedFolderDeleted(const PFSEvents::PFilesystemEvent &event);
    void parentOfSharesDeleted(const PFSEvents::PFilesystemEvent &event, const QStringList &shares);
    void subShareChildDeleted(const QString &path);
    void cancelPendingDeletes(const QString &path);
    // True while any delete waits, of a shared folder or of a folder that contains shares.
    bool hasPendingDeletes() const;
    bool isBelowPendingDelete(const QString &path) const;
    bool pendingParentDeleteOf(const QString &path, QString &parent) const;
    bool isInsideVanishedShare(const QString &path) const;
    void queueDelayedEvent(const PFSEvents::PFilesystemEvent &event);
    int pendingShareDeleteCount() const { return m_pendingShareDeletes.size(); }
    int pendingParentDeleteCount() const { return m_pendingParentDeletes.size(); }
    int pendingSubShareDeleteCount() const { return m_pendingSubShareDeletes.size(); }
    int delayedEventCount() const { return m_delayedEvents.size(); }

    // The nearest folder at or above path (inside the sync root) that holds a dotfile.
    static bool findShareRootAbove(const QString &path, QString &root);

signals:
    void SharesUpdated(SharedFolderSet shares);
    void DelayedEvent(PFSEvents::PFilesystemEvent event);

public slots:
    void timeout_delayed_deletes();
    void timeout_delayed_parent_deletes();
    void timeout_delayed_clear_dotfile();
    void timeout_delayed_subshare_deletes();
    void timeout_delayed_events();

private:
    struct PendingShareDelete
    {
        qint64 startMs = 0;
        QString path;
        PFSEvents::PFilesystemEvent event;
    };
    struct PendingParentDelete
    {
        PFSEvents::PFilesystemEvent event;
        qint64 startMs = 0;
        QString path;
        QStringList shares;
    };
    struct PendingSubShareDelete
    {
        QString path;
        qint64 startMs = 0;
    };
    struct DotfileClear
    {
        QString folder;
        int attempts = 0;
    };
    using Record = std::shared_ptr<SharedFolder>;

    // Table rules.
    bool tableAdd(const SharedFolder &share);
    bool tableRemove(const SharedFolder &share);
    bool tableAddOrUpdate(const SharedFolder &share);

    bool registerShare(const SharedFolder &share);
    bool deleteShare(const SharedFolder &share);
    bool clearShareLogged(const SharedFolder &share, const char *missingText, const QString &path);
    bool isInsideSyncRoot(const QString &localPath) const;
    bool isDue(qint64 startMs) const;
    void announce();
    static void startUnlessRunning(QTimer &timer);

    QMap<QString, PendingShareDelete> m_pendingShareDeletes;
    QMap<QString, PendingParentDelete> m_pendingParentDeletes;

    PDao::PSyncDatabase *m_db = nullptr;
    QPointer<PSyncFolderCache> m_cache;
    QMap<QString, Record> m_byId;
    QMap<QString, Record> m_byRemote;
    QMap<QString, Record> m_byLocal;

    QTimer m_deleteTimer;
    QTimer mParentDeleteTimer;
    QTimer m_clearTimer;
    QList<DotfileClear> m_dotfileClears;
    QMap<QString, PendingSubShareDelete> m_pendingSubShareDeletes;
    QTimer mPendingSubShareDeleteTimer;
    qint64 m_quietStartMs = 0;
    QTimer m_eventTimer;
    QList<PFSEvents::PFilesystemEvent> m_delayedEvents;

    Hooks m_hooks;
};

}
