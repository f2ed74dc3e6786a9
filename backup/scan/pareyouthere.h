// Whether the backup folders' paths are there: every watched path is on the present or the
// missing list, tested once a second, and each move between the two is announced once with
// Appeared() or DisAppeared(). A path counts as there when it passes the presence test over
// the mount table (Platform::FolderPresence): an unplugged drive whose empty mount
// directory stays behind is missing.
//
// One per process (instance()), moved by its holder (the backup-folder list) onto a thread of
// its own, where every slot, the timer and the tests run; other threads reach it through
// addPath() and removePath(), which queue the calls. The lists are touched on that thread
// only, so they need no lock. Tests make their own watchers and give them a shorter tick.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

class PAreYouThere : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 1000;

    explicit PAreYouThere(QObject *parent = nullptr);
    ~PAreYouThere() override;

    // The one watcher, made on first use on the calling thread; it lasts until the process
    // ends. Its holder moves it to the thread it runs on.
    static PAreYouThere *instance();
    static void addPath(const QString &path);
    static void removePath(const QString &path);

    // Before the first path is added.
    void setTickInterval(int ms) { m_tickMs = ms; }
    bool isPolling() const;
    QStringList presentPaths() const { return m_present; }
    QStringList missingPaths() const { return m_missing; }

signals:
    void Appeared(const QString &path);
    void DisAppeared(const QString &path);
    void addedPath(const QString &path);
    void removedPath(const QString &path);

public slots:
    void _addPath(const QString &path);
    void _removePath(const QString &path);
    void tick();

private:
    QStringList m_missing;
    QStringList m_present;
    QTimer *m_timer;
    int m_watchCount = 0;
    int m_tickMs = kTickMs;
};
