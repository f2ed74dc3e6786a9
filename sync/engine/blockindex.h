// The blocked index: every sync operation that failed in a way a plain retry of the same
// event would not cure (a refused local delete, a failed upload or download, an upload
// refused for lack of capacity, a transfer whose drive vanished) is held as one blocked
// entry, in memory and as a row of the sync database, until a retry succeeds.
//
// A process-wide object made by initialize() on the sync thread and never destroyed while the
// program runs; every static operation acts on it and runs on the sync thread (no lock). The
// retry tick, every 5000 ms while entries are held:
//
//   delete entries -> tried in place (one attempt each tick)
//   upload entries -> gathered into one new upload event   (TryBlockedUpload)
//   download items -> gathered into one new download event (TryBlockedDownload)
//
// each direction at most once per 30000 ms after its last activity, uploads first, never both
// in one tick. Only delete entries survive a restart. StateChanged announces the counts by
// kind to the tray and the HTTP configuration; it crosses threads queued.
#pragma once

#include "blockedentry.h"
#include "blockstate.h"
#include "psyncstate.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace PDao {
class PSyncDatabase;
}

namespace PSync {

class PDownloadEvent;
class PUploadEvent;

class BlockIndex : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 5000;
    // After the first share list is applied, so that shares settle before retries run.
    static constexpr int kDeferredStartMs = 15000;
    // Least time between two retries of one direction.
    static constexpr int kRetrySpacingMs = 30000;

    // What the index takes from its surroundings; tests put fakes in.
    struct Hooks
    {
        // Seconds since 1970 (UTC), for the stored attempt times.
        std::function<qint64()> nowSecs;
        // A clock that only moves forward (ms), for the spacing of retries.
        std::function<qint64()> elapsedMs;
        // Whether the drive that holds a path is there; missing-root entries wait for it.
        std::function<bool(const QString &path)> driveRootPresent;
        // Whether refused credentials must not be tried now: the tick does nothing then.
        std::function<bool()> authBlocked;
        // Asks the account hub for a fresh capacity figure.
        std::function<void()> requestCapacityUpdate;
    };
    static Hooks defaultHooks();

    // Makes the index and loads the stored entries; false on a second call ("Already
    // initialized") and when the rows cannot be read, in which case the index is kept empty
    // (logged once) and sync goes on. The database is borrowed. Every static operation is
    // safe before initialize() too: it does nothing and answers "nothing blocked".
    static bool initialize(PDao::PSyncDatabase *db, Hooks hooks = defaultHooks());
    // Null before initialize().
    static BlockIndex *instance();
    // Ends the index; tests start each case afresh with it.
    static void destroy();

    static void setRootPaths(const SyncRootPaths &roots);
    static void addBlock(BlockedEntry entry);
    static void reportUploadResult(const QString &path, bool succeeded);
    // False when no entry is held under the path.
    static bool reportDownloadResult(const QString &path, bool succeeded);
    static void retryAll();

    static bool isBlocked(const QString &path);
    // An upload or capacity entry lies strictly below the path.
    static bool hasBlockUnder(const QString &path);
    static bool hasBlocks();
    static bool hasCapacityBlocks();
    static void clearCapacityBlocks();
    static bool hasMissingRootBlocks();
    static int countMissingRootBlocks();
    static void refreshState();
    static void deferredStart();
    static void stopTimer();
    static void resumeAfterConnect();

    // Case twins (type 9, made by the controller's local dispatch): the path of the entry
    // at or above `path`, empty when none.
    static QString caseTwinCovering(const QString &path);
    // The paths of every case-twin entry.
    static QStringList caseTwins();
    // Removes the case-twin entry of exactly this path with its row; false when none is held.
    static bool removeCaseTwin(const QString &path);

    BlockState state() const { return m_state; }
    // The held entries by path (a copy).
    QMap<QString, BlockedEntry> entries() const { return m_entries; }
    QTimer *retryTimer() { return &m_timer; }
    QTimer *deferredStartTimer() { return &m_deferredTimer; }
    int uploadsInFlight() const { return m_uploadsInFlight; }
    int downloadsInFlight() const { return m_downloadsInFlight; }
    SyncRootPaths rootPaths() const { return m_roots; }
    PDao::PSyncDatabase *database() const { return m_db; }

    // For the block matcher, on the sync thread: the held entries, changed in place.
    QMap<QString, BlockedEntry> &heldEntries()
    {
        m_countStale = true; // the next announcement counts every entry again
        return m_entries;
    }
    void restartUploadClock() { m_uploadClock = m_hooks.elapsedMs(); }
    void restartDownloadClock() { m_downloadClock = m_hooks.elapsedMs(); }
    qint64 nowSecs() const { return m_hooks.nowSecs(); }

signals:
    void TryBlockedUpload(PSync::PUploadEvent *event);
    void TryBlockedDownload(PSync::PDownloadEvent *event);
    void StateChanged(PSync::BlockState state);

public slots:
    void tick();

private:
    BlockIndex(PDao::PSyncDatabase *db, Hooks hooks);

    bool load();
    void add(BlockedEntry entry);
    // True when a held entry already stands for the new one.
    bool isCovered(const BlockedEntry &entry) const;
    bool passesRoots(const BlockedEntry &entry) const;
    bool tryDelete(BlockedEntry &entry);
    void retryUploads(QList<QString> paths);
    void retryDownloads(const QList<QString> &paths);
    bool prepareUpload(BlockedEntry &entry);
    // Hands the retry to the controller; without a receiver the event goes and every entry
    // is free for the next retry.
    template <typename Event>
    void emitRetry(Event *event);
    // A retried entry reported back: gone with its row, or free for the next retry.
    void settle(QMap<QString, BlockedEntry>::iterator it, bool succeeded);
    void removeRow(const BlockedEntry &entry, const char *failureText);
    void updateRow(const BlockedEntry &entry);
    void recount();
    // Announces the state after one entry left and/or one came, without a walk over all
    // entries unless they were changed from outside since the last full count.
    void recountAfter(const BlockedEntry *removed, const BlockedEntry *added);
    bool expired(qint64 clock) const;
    void startTimerIfIdle();
    void stopTimerIfEmpty();
    // The held type-2 entry at or above the path (strictly above when `strictly`), or null.
    const BlockedEntry *folderDeleteAbove(const QString &path, bool strictly) const;
    // The held entry of `type` at or above the path (strictly above when `strictly`), or null.
    const BlockedEntry *entryAbove(const QString &path, bool strictly, int type) const;
    QString text(const BlockedEntry &entry) const { return entry.toString(m_hooks.nowSecs()); }

    PDao::PSyncDatabase *m_db;
    Hooks m_hooks;
    QTimer m_timer;
    QTimer m_deferredTimer;
    // Ordered by path: one entry per path; a held folder delete is found from a path below it
    // by looking its parents up.
    QMap<QString, BlockedEntry> m_entries;
    BlockState m_state;
    bool m_countStale = false;
    SyncRootPaths m_roots;
    qint64 m_uploadClock = -1; // -1: never started, counts as expired
    qint64 m_downloadClock = -1;
    int m_uploadsInFlight = 0;
    int m_downloadsInFlight = 0;
};

}
