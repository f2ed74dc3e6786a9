// The backup folders' change watcher: watches every backup folder with all its folders
// through a change source and turns each batch of changed names into the folders affected,
// once each: a changed file gives its folder, a new or changed folder itself, a deleted one
// its parent. It drops folders below a hidden folder of the backup folder (unless hidden
// files are backed up) and those its exclusion rules exclude, and emits the rest.
//
//   addPath ──▶ source ── batches (every 250 ms) ──▶ folders ──▶ filter ──▶ pathChanged
//
// It polls only while it watches something. A folder that cannot be watched for lack of
// watches is tried again after 1000 ms, a few times, from the event loop. When the source
// lost records it reports nothing of that batch and asks for a rescan of the folder
// instead (rescanNeeded), so that no change is lost. A folder it gives up on (the watch
// limit, no memory, no right to read it), or one whose new sub-folder cannot be watched, is
// announced with unwatched(): its changes go unseen, so its owner scans it by schedule.
//
// Lives on the watcher thread (PNFileWatcherThread) and is used there only, its exclusion
// rules included; it owns its source and its rules. Intervals are injectable for tests.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace Platform {
class DirChangeSource;
struct DirChangeBatch;
}
class QSocketNotifier;
class QTimer;
class excludeList;

class PNFileWatcher : public QObject
{
    Q_OBJECT

public:
    // The tick that hands out the batches gathered.
    static constexpr int kPollMs = 250;
    // A folder that could not be watched for lack of watches is tried again after this long,
    // at most kMaxAddAttempts times in all.
    static constexpr int kRetryMs = 1000;
    static constexpr int kMaxAddAttempts = 5;

    // Without a source (the system refused one) nothing is ever watched.
    explicit PNFileWatcher(std::unique_ptr<Platform::DirChangeSource> source, QObject *parent = nullptr);
    ~PNFileWatcher() override;

    void setPollInterval(int ms) { m_pollMs = ms; }
    void setRetryInterval(int ms) { m_retryMs = ms; }

    bool isPolling() const { return m_timer != nullptr; }
    int entryCount() const { return int(m_entries.size()); }
    bool hasRules() const { return m_rules != nullptr; }

public slots:
    void addPath(const QString &path);
    void addPaths(const QStringList &paths);
    void removePath(const QString &path);
    void removePaths(const QStringList &paths);
    QStringList paths() const { return m_paths; }
    void runLoop();
    // Makes the exclusion rules "filewatcher" on the calling thread (the watcher's), new.
    void replaceRules();

signals:
    void pathChanged(const QString &folder);
    // Records were lost below this watched path: it must be scanned as a whole.
    void rescanNeeded(const QString &path);
    // Changes of this path (or of a folder below it) go unseen from now on; watching() when
    // it is watched again (a new addition succeeded).
    void unwatched(const QString &path);
    void watching(const QString &path);
    // Entries added to or removed from the exclusion rules, as they are.
    void excludesChanged(const QStringList &paths);

private:
    struct Entry
    {
        QString path;
        int key;
    };

    void attemptAdd(const QString &path);
    void retryAdd(const QString &path);
    void handleBatch(const Platform::DirChangeBatch &batch, bool includeHidden);
    bool isFiltered(const QString &relFolder, const QString &folder, bool includeHidden);
    void startPolling();
    void stopPolling();

    std::unique_ptr<Platform::DirChangeSource> m_source;
    std::unique_ptr<excludeList> m_rules;
    QList<Entry> m_entries;
    QStringList m_paths;
    // Paths waiting for another attempt, with the attempts made.
    QHash<QString, int> m_retrying;
    QTimer *m_timer = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    int m_pollMs = kPollMs;
    int m_retryMs = kRetryMs;
};
