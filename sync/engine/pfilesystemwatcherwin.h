// The change watcher below the sync folder watcher: it takes the change source's records
// for each watched root (platform/syncwatch) and classifies them with what only the file
// system can tell:
//
//   source record ─┬─ black-listed name ─────────────────────────── dropped
//                  ├─ name not in form C ──── filename normaliser ── f_added of each path
//                  │                                                  below, once renamed
//                  ├─ folder added with content ── walk after 100 ms ─ f_added of each item
//                  ├─ document renamed to a temporary name, temporary
//                  │  renamed onto it within 500 ms ────────────────── one f_modified
//                  └─ otherwise ───────────── f_added / f_modified / f_deleted / f_renamed
//
// A folder's own modification is never reported. An overflow of the source is passed on as
// fullscanplease(), a lost root as root_dismounted(root). Paths are absolute with "/"
// separators; a name holding "\\" is not reported, because the change record reads every
// "\\" as a separator.
//
// What leaves here is final: each path has passed the black list once and its kind (file or
// folder) was read once, from the walk's listing or one look-up, so the sync folder watcher
// builds its record without asking the disk or the black list again.
//
// Owned by the sync folder watcher (its QObject child) on the sync watcher thread; its walk
// tasks, rename fixes and normaliser live there too. No lock.
#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace Platform {
class ChangeSource;
}
namespace PSync {
class PPathBlackList;
}
namespace Encoding {
class PWinFilenameFixer;
}

namespace PFSEvents {

class PSFTask;
class BlacklistRenameFix;

class PFilesystemWatcherWin : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRenameBackMs = 500;
    static constexpr int kWalkDelayMs = 100;

    explicit PFilesystemWatcherWin(QObject *parent = nullptr);
    ~PFilesystemWatcherWin() override;

    bool isWatched(const QString &path) const;
    // Watches the root and everything below it; false (logged) when the source refuses.
    bool subscribe(const QString &path);
    bool unsubscribe(const QString &path);
    QStringList watchedPaths() const { return m_watchedPaths; }

    Encoding::PWinFilenameFixer *filenameFixer() const { return m_fixer.get(); }
    Platform::ChangeSource *source() const { return m_source; }
    int walkTaskCount() const { return m_tasks.size(); }

signals:
    void root_dismounted(const QString &root);
    void f_added(const QString &path, bool isFolder);
    void f_modified(const QString &path);
    void f_deleted(const QString &path);
    void f_renamed(const QString &from, const QString &to, bool isFolder);
    void fullscanplease();

public slots:
    void m_added(const QString &path);
    void md_added(const QString &path);
    void m_modified(const QString &path);
    void m_deleted(const QString &path);
    void m_renamed(const QString &from, const QString &to);
    void fileFixCompleted(const QString &path);
    void task_needs_to_die();
    void path_bl_fix_task_needs_to_die();

    // The watched root that holds the path (the longest), empty when none does.
    QString rootOf(const QString &path) const;

private:
    // A file the walk listed: neither a link nor a folder, and no walk below it to drop.
    void walkedFileAdded(const QString &path);
    // The black list or the "\\" rule drops the path.
    bool isDropped(const QString &path) const;
    // A name not in form C below the sync folder goes to the normaliser, which reports it
    // once renamed.
    bool handedToNormaliser(const QString &path);
    // The watched root the path lies below; empty for none.
    // Walks at or below `from` follow its rename to `to`; true when the walk of `from`
    // itself moved and nothing had reported that folder.
    bool rebaseWalks(const QString &from, const QString &to);
    void sourceOverflow();
    void sourceLostRoot(const QString &root);

    Platform::ChangeSource *m_source = nullptr;
    QStringList m_watchedPaths;
    PSync::PPathBlackList *m_blackList = nullptr;
    std::unique_ptr<Encoding::PWinFilenameFixer> m_fixer;
    // By root: the walks at or below a path are one range.
    QMap<QString, PSFTask *> m_tasks;
    QList<BlacklistRenameFix *> m_renameFixes;
    // Added, but gone before the record was read; its rename or delete record is still to
    // come (and removes it), so the set stays as small as the changes in flight.
    QSet<QString> m_vanished;
};

}
