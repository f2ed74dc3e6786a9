#include "pfilesystemwatcherwin.h"

#include "blacklistrenamefix.h"
#include "localnames.h"
#include "pathnamechecks.h"
#include "plog.h"
#include "ppathblacklist.h"
#include "psftask.h"
#include "pwinfilenamefixer.h"
#include "syncfilesystem.h"
#include "syncwatch/changesource.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace PFSEvents {

namespace {

auto *watcherWinLog = plog::logger("PFSWW");

enum class WatcherWinItem { Missing, File, Folder, Link };

// What is at the path, in one look-up that does not follow a link.
WatcherWinItem watcherWinItemAt(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return WatcherWinItem::Missing;
    if (S_ISLNK(info.st_mode))
        return WatcherWinItem::Link;
    return S_ISDIR(info.st_mode) ? WatcherWinItem::Folder : WatcherWinItem::File;
}

// The change record turns every "\\" into "/", which would name another item.
bool watcherWinUnsupported(const QString &path)
{
    if (!path.contains(QLatin1Char('\\')))
        return false;
    // Once per path, and not again when the confirmation's scan meets it.
    PSync::LocalNames::warnOnce(path, QStringLiteral("the name holds a backslash"));
    return true;
}

}

PFilesystemWatcherWin::PFilesystemWatcherWin(QObject *parent)
    : QObject(parent)
    , m_source(Platform::ChangeSource::create(this))
    , m_blackList(new PSync::PPathBlackList(this))
    , m_fixer(std::make_unique<Encoding::PWinFilenameFixer>())
{
    connect(m_fixer.get(), &Encoding::PWinFilenameFixer::completedFileFix, this,
            &PFilesystemWatcherWin::fileFixCompleted);
    connect(m_source, &Platform::ChangeSource::added, this, &PFilesystemWatcherWin::m_added);
    connect(m_source, &Platform::ChangeSource::removed, this, &PFilesystemWatcherWin::m_deleted);
    connect(m_source, &Platform::ChangeSource::modified, this, &PFilesystemWatcherWin::m_modified);
    connect(m_source, &Platform::ChangeSource::renamed, this, &PFilesystemWatcherWin::m_renamed);
    connect(m_source, &Platform::ChangeSource::overflow, this, &PFilesystemWatcherWin::sourceOverflow);
    connect(m_source, &Platform::ChangeSource::rootLost, this, &PFilesystemWatcherWin::sourceLostRoot);
}

PFilesystemWatcherWin::~PFilesystemWatcherWin()
{
    qDeleteAll(m_tasks);
    qDeleteAll(m_renameFixes);
}

bool PFilesystemWatcherWin::isWatched(const QString &path) const
{
    return m_watchedPaths.contains(path);
}

bool PFilesystemWatcherWin::subscribe(const QString &path)
{
    QString error;
    if (!m_source->subscribe(path, &error)) {
        watcherWinLog->error("%1", error);
        return false;
    }
    m_watchedPaths.append(path);
    return true;
}

bool PFilesystemWatcherWin::unsubscribe(const QString &pathGiven)
{
    const QString path = toNativePath(pathGiven);
    for (const QString &watched : qAsConst(m_watchedPaths)) {
        if (watched != path) {
            watcherWinLog->info("Nope %1 != %2", path, watched);
            continue;
        }
        m_watchedPaths.removeOne(watched);
        // A root the source lost is no longer subscribed there.
        m_source->unsubscribe(path);
        watcherWinLog->trace("Stopped watching %1", path);
        return true;
    }
    return false;
}

bool PFilesystemWatcherWin::isDropped(const QString &path) const
{
    return m_blackList->isBlacklisted(path) || watcherWinUnsupported(path)
        || PSync::LocalNames::keepsOut(rootOf(path), path);
}

QString PFilesystemWatcherWin::rootOf(const QString &path) const
{
    QString best;
    for (const QString &root : m_watchedPaths) {
        if (root.size() > best.size() && isSubPath(root, path))
            best = root;
    }
    return best;
}

bool PFilesystemWatcherWin::handedToNormaliser(const QString &path)
{
    // Only names below the sync folder are renamed; the folder's own path may be in any form.
    const QString first = firstUnnormalizedBelow(rootOf(path), path);
    if (first.isEmpty())
        return false;
    m_fixer->addRoot(first);
    return true;
}

void PFilesystemWatcherWin::m_added(const QString &path)
{
    if (isDropped(path))
        return;
    // Links are never followed into (walks and listings leave them out): a link to a folder
    // would report what lies outside the sync folder.
    const WatcherWinItem item = watcherWinItemAt(path);
    if (item == WatcherWinItem::Link) {
        watcherWinLog->trace("Link ignored %1", path);
        return;
    }
    if (item == WatcherWinItem::Missing) {
        // Renamed or deleted again before its record was read: nothing tells what it was.
        // The record of that rename reports it under its new name, a delete reports it gone.
        m_vanished.insert(path);
        return;
    }
    if (handedToNormaliser(path))
        return;
    // A walk is dropped only for its own folder or a folder above it. The walk must stay for
    // paths below its root: those reported here were made after the folder's watch, those
    // made before it only the walk can find (the duplicates are harmless).
    const auto dropWalk = [this, &path](QMap<QString, PSFTask *>::iterator it) {
        PSFTask *task = *it;
        task->covers(path);
        delete task;
        return m_tasks.erase(it);
    };
    const auto own = m_tasks.find(path);
    if (own != m_tasks.end())
        dropWalk(own);
    const QString below = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (auto it = m_tasks.lowerBound(below); it != m_tasks.end() && it.key().startsWith(below);)
        it = dropWalk(it);

    const bool isFolder = item == WatcherWinItem::Folder;
    if (isFolder && !isEmptyDir(QDir(path))) {
        auto *task = new PSFTask(path, kWalkDelayMs);
        connect(task, &PSFTask::fileAdded, this, &PFilesystemWatcherWin::walkedFileAdded);
        connect(task, &PSFTask::folderAdded, this, &PFilesystemWatcherWin::md_added);
        connect(task, &PSFTask::killmenow, this, &PFilesystemWatcherWin::task_needs_to_die);
        m_tasks.insert(path, task);
        watcherWinLog->trace("None empty >> rec %1", path);
        if (pathExists(path + QStringLiteral("/.peltosky"))) {
            task->setRootReported();
            emit f_added(path, true);
        }
        return;
    }
    emit f_added(path, isFolder);
}

void PFilesystemWatcherWin::walkedFileAdded(const QString &path)
{
    if (!isDropped(path) && !handedToNormaliser(path))
        emit f_added(path, false);
}

void PFilesystemWatcherWin::md_added(const QString &path)
{
    if (m_blackList->isBlacklisted(path)) {
        watcherWinLog->warn("Did ignore added delayed %1", path);
        return;
    }
    if (!watcherWinUnsupported(path) && !PSync::LocalNames::keepsOut(rootOf(path), path) && !handedToNormaliser(path))
        emit f_added(path, true);
}

void PFilesystemWatcherWin::m_modified(const QString &path)
{
    if (isDropped(path) || handedToNormaliser(path))
        return;
    if (!isDir(path))
        emit f_modified(path);
}

void PFilesystemWatcherWin::m_deleted(const QString &path)
{
    m_vanished.remove(path);
    if (!m_blackList->isBlacklisted(path) && !watcherWinUnsupported(path)
        && !PSync::LocalNames::keepsOut(rootOf(path), path))
        emit f_deleted(path);
}

bool PFilesystemWatcherWin::rebaseWalks(const QString &from, const QString &to)
{
    bool unreported = false;
    const QString below = from + QLatin1Char('/');
    QList<PSFTask *> moved;
    for (auto it = m_tasks.lowerBound(from); it != m_tasks.end() && (it.key() == from || it.key().startsWith(below));) {
        moved.append(*it);
        it = m_tasks.erase(it);
    }
    for (PSFTask *task : qAsConst(moved)) {
        if (task->root() == from && !task->rootReported())
            unreported = true;
        task->rebase(to + task->root().mid(from.size()));
        m_tasks.insert(task->root(), task);
    }
    return unreported;
}

void PFilesystemWatcherWin::m_renamed(const QString &from, const QString &to)
{
    if (m_vanished.remove(from)) {
        // Its add was read after this rename: what arrived is at the new name.
        m_added(to);
        return;
    }
    // A walk not yet made follows its folder, so that its content is reported where it is.
    if (rebaseWalks(from, to) && !m_blackList->isBlacklisted(to) && !to.contains(QLatin1Char('\\'))) {
        // Nothing reported the folder under its old name: the walk reports what is in it.
        return;
    }
    const bool toListed = m_blackList->isBlacklisted(to);
    const bool fromListed = m_blackList->isBlacklisted(from);
    if (needsUnicodeNormalizationBelow(rootOf(from), from))
        return; // the normaliser's own rename; its results come through fileFixCompleted
    if (!toListed && needsUnicodeNormalizationBelow(rootOf(to), to)) {
        // Renamed to a name the normaliser must fix first: the old name is gone now, the new
        // one is reported once it is in form C.
        if (!fromListed && !watcherWinUnsupported(from))
            emit f_deleted(from);
        handedToNormaliser(to);
        return;
    }
    // An item that takes or leaves a name the record cannot carry arrives or goes.
    const bool fromUnsupported =
        from.contains(QLatin1Char('\\')) || PSync::LocalNames::keepsOut(rootOf(from), from);
    const bool toUnsupported = to.contains(QLatin1Char('\\')) || PSync::LocalNames::keepsOut(rootOf(to), to);
    if (fromUnsupported || toUnsupported) {
        if (!toUnsupported)
            m_added(to);
        else if (!fromUnsupported)
            m_deleted(from);
        else
            watcherWinUnsupported(to);
        return;
    }
    if (!toListed && fromListed) {
        watcherWinLog->trace("invalid src %1 >> %2", from, to);
        for (auto it = m_renameFixes.begin(); it != m_renameFixes.end(); ++it) {
            BlacklistRenameFix *fix = *it;
            if (fix->matches(from, to)) {
                m_renameFixes.erase(it);
                delete fix;
                emit f_modified(to);
                return;
            }
        }
        emit f_added(to, isDir(to));
        return;
    }
    if (toListed && !fromListed) {
        watcherWinLog->trace("invalid dest %1 >> %2", from, to);
        auto *fix = new BlacklistRenameFix(from, to, kRenameBackMs);
        connect(fix, &BlacklistRenameFix::killmenow, this, &PFilesystemWatcherWin::path_bl_fix_task_needs_to_die);
        m_renameFixes.append(fix);
        return;
    }
    watcherWinLog->trace("rename %1 >> %2 == U", from, to);
    // Between two black-listed names nothing that is synchronised changed.
    if (!toListed)
        emit f_renamed(from, to, isDir(to));
}

void PFilesystemWatcherWin::fileFixCompleted(const QString &path)
{
    // The normaliser's listing leaves links out. A folder passes whatever its name (as a
    // folder's add record passes the sync folder watcher's own test); a black-listed file
    // does not.
    const bool isFolder = isDir(path);
    if (!isFolder && m_blackList->isBlacklisted(path))
        return;
    emit f_added(path, isFolder);
}

void PFilesystemWatcherWin::task_needs_to_die()
{
    auto *task = qobject_cast<PSFTask *>(sender());
    const auto it = task ? m_tasks.find(task->root()) : m_tasks.end();
    if (it == m_tasks.end() || *it != task) {
        watcherWinLog->error("Task is not in list ffs");
        return;
    }
    m_tasks.erase(it);
    task->deleteLater();
}

void PFilesystemWatcherWin::path_bl_fix_task_needs_to_die()
{
    auto *fix = qobject_cast<BlacklistRenameFix *>(sender());
    if (!fix || !m_renameFixes.removeOne(fix)) {
        watcherWinLog->error("Task is not in list ffs");
        return;
    }
    fix->deleteLater();
}

void PFilesystemWatcherWin::sourceOverflow()
{
    // The records that would have settled them may be among those lost; the scan sees all.
    m_vanished.clear();
    watcherWinLog->error("Changes were lost by the system; the folder needs a full scan");
    emit fullscanplease();
}

void PFilesystemWatcherWin::sourceLostRoot(const QString &root)
{
    watcherWinLog->warn("%1 - %2 - %3", driveRootOf(root), QStringLiteral("The watched folder is gone"), root);
    if (m_watchedPaths.contains(root))
        emit root_dismounted(root);
}

}
