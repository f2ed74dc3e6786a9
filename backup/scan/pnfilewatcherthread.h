// The thread of the backup folders' change watcher. The object itself lives on the thread
// that made it (the GUI thread, where the scheduler owns it); the watcher (PNFileWatcher),
// its change source and its exclusion rules live on the thread it runs, and only there.
//
// The scheduler drives it by queued calls by name of the signals "addPath" and
// "removePath" (one QString each), which reach the watcher queued; the folders the watcher
// reports come back queued and leave as pathChanged(), beside the entries added to or
// removed from the exclusion rules, which leave as they are so that they are scanned again.
//
// startWatching() makes the watcher and hands it to the thread before the thread runs, so
// that no request made right after it can miss the watcher. The destructor ends the thread
// (waiting a bounded time) and the watcher with it.
#pragma once

#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

namespace Platform {
class DirChangeSource;
}
class PNFileWatcher;

class PNFileWatcherThread : public QThread
{
    Q_OBJECT

public:
    using SourceFactory = std::function<std::unique_ptr<Platform::DirChangeSource>()>;

    // How long the destructor waits for the thread to end.
    static constexpr int kStopWaitMs = 5000;

    explicit PNFileWatcherThread(QObject *parent = nullptr);
    ~PNFileWatcherThread() override;

    // Before startWatching(): the source of the watcher (the system's by default) and the
    // watcher's intervals.
    void setSourceFactory(SourceFactory factory) { m_factory = std::move(factory); }
    void setIntervals(int pollMs, int retryMs);

    void startWatching(QThread::Priority priority = QThread::IdlePriority);
    // The watcher, on the watcher thread: reach it by queued calls only. Null before
    // startWatching().
    PNFileWatcher *watcher() const { return m_watcher; }

signals:
    void addPath(const QString &path);
    void addPaths(const QStringList &paths);
    void removePath(const QString &path);
    void removePaths(const QStringList &paths);
    void pathChanged(const QString &path);
    // Records of changes below this watched path were lost: scan it as a whole.
    void rescanNeeded(const QString &path);
    // A watched path whose changes go unseen (the watcher gave up on it or on a folder below
    // it), and one watched again.
    void unwatched(const QString &path);
    void watching(const QString &path);
    void threadExiting(const QString &name);

public slots:
    void pathChangedSlot(const QString &folder);
    void excludesUpdated(const QStringList &paths);
    void updateExcludes(const QString &reason);
    void killFsw();

protected:
    void run() override;

private:
    SourceFactory m_factory;
    PNFileWatcher *m_watcher = nullptr;
    int m_pollMs;
    int m_retryMs;
};
