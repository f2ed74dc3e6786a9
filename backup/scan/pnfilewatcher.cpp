#include "pnfilewatcher.h"

#include "excludelist.h"

#include "pnsettings.h"

#include "backupwatch/dirchangesource.h"
#include "plog.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>

#include <sys/stat.h>

namespace {

plog::Logger *watcherLog() { return plog::logger("WinWatcher"); }

// "/a//b/" and "/a/b" are one folder; "/" stays itself.
QString watcherNormalPath(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

QString watcherJoin(const QString &root, const QString &rel)
{
    if (rel.isEmpty())
        return root;
    return root.endsWith(QLatin1Char('/')) ? root + rel : root + QLatin1Char('/') + rel;
}

bool watcherIsDir(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder that holds a relative name: "" for a name at the root.
QString watcherParentRel(const QString &rel)
{
    const int slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : rel.left(slash);
}

// A folder below the watched one that is hidden or lies in a hidden folder. The watched
// folder's own place was checked when it became a backup folder.
bool watcherIsHiddenBelowRoot(const QString &relFolder)
{
    if (relFolder.isEmpty())
        return false;
    if (relFolder.startsWith(QLatin1Char('.')))
        return true;
    return relFolder.contains(QLatin1String("/."));
}

}

PNFileWatcher::PNFileWatcher(std::unique_ptr<Platform::DirChangeSource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{
}

PNFileWatcher::~PNFileWatcher()
{
    stopPolling();
    if (m_source) {
        for (const Entry &entry : qAsConst(m_entries))
            m_source->removeRoot(entry.key);
    }
    if (!m_entries.isEmpty())
        watcherLog()->info(QStringLiteral("Deleted OK"));
}

void PNFileWatcher::replaceRules()
{
    m_rules = std::make_unique<excludeList>(QStringLiteral("filewatcher"));
    connect(m_rules.get(), qOverload<const QStringList &>(&excludeList::updated), this,
            &PNFileWatcher::excludesChanged);
}

void PNFileWatcher::addPaths(const QStringList &paths)
{
    for (const QString &path : paths)
        addPath(path);
}

void PNFileWatcher::removePaths(const QStringList &paths)
{
    for (const QString &path : paths)
        removePath(path);
}

void PNFileWatcher::addPath(const QString &path)
{
    const QString normal = watcherNormalPath(path);
    if (m_paths.contains(normal) || m_retrying.contains(normal))
        return;
    watcherLog()->info(QStringLiteral("Adding path %1"), normal);
    attemptAdd(normal);
}

void PNFileWatcher::attemptAdd(const QString &path)
{
    int error = 0;
    const int key = m_source ? m_source->addRoot(path, &error) : 0;
    if (key > 0) {
        m_retrying.remove(path);
        m_entries.append(Entry{path, key});
        m_paths.append(path);
        if (m_entries.size() == 1)
            startPolling();
        watcherLog()->info(QStringLiteral("Added path %1"), path);
        emit watching(path);
        return;
    }
    if (error != ENOSPC && error != ENOMEM) {
        // Gone, not a folder, or not ours to read: nothing to wait for.
        m_retrying.remove(path);
        watcherLog()->error(QStringLiteral("invalid directoryHandle value %1"), path);
        // A folder that is there but cannot be watched (no right to read it, say) goes on
        // changing unseen; one that is gone is the presence watcher's to tell.
        if (error != ENOENT && error != ENOTDIR)
            emit unwatched(path);
        return;
    }
    watcherLog()->error(QStringLiteral("ReadDirChange FAIL %1 %2"), path, error);
    const int attempts = m_retrying.value(path) + 1;
    if (attempts >= kMaxAddAttempts) {
        m_retrying.remove(path);
        watcherLog()->error(QStringLiteral("Giving up watching %1 after %2 attempts"), path, attempts);
        emit unwatched(path);
        return;
    }
    m_retrying.insert(path, attempts);
    // From the event loop: the thread goes on handling the other folders meanwhile.
    QTimer::singleShot(m_retryMs, this, [this, path] { retryAdd(path); });
}

void PNFileWatcher::retryAdd(const QString &path)
{
    // Removed while it waited.
    if (!m_retrying.contains(path))
        return;
    attemptAdd(path);
}

void PNFileWatcher::removePath(const QString &path)
{
    const QString normal = watcherNormalPath(path);
    watcherLog()->info(QStringLiteral("Remove path request received! %1"), normal);
    if (m_retrying.remove(normal) > 0)
        return;
    if (!m_paths.contains(normal)) {
        watcherLog()->warn(QStringLiteral("Attempting to remove unwatched path %1"), normal);
        return;
    }
    int index = -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).path == normal) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        watcherLog()->info(QStringLiteral("ERROR Removed path ( %1 ) "), normal);
        return;
    }
    m_paths.removeAll(normal);
    const Entry entry = m_entries.takeAt(index);
    if (m_source)
        m_source->removeRoot(entry.key);
    watcherLog()->info(QStringLiteral("Unwatching PATH( %1 ) "), normal);
    if (m_entries.isEmpty())
        stopPolling();
}

void PNFileWatcher::startPolling()
{
    m_timer = new QTimer(this);
    m_timer->setInterval(m_pollMs);
    connect(m_timer, &QTimer::timeout, this, &PNFileWatcher::runLoop);
    m_timer->start();
    // Records are taken from the system as they come, so that its queue does not run over
    // between two ticks; they are handed out at the tick.
    const int fd = m_source ? m_source->readableDescriptor() : -1;
    if (fd >= 0) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { m_source->readPending(); });
    }
}

void PNFileWatcher::stopPolling()
{
    delete m_notifier;
    m_notifier = nullptr;
    delete m_timer;
    m_timer = nullptr;
}

void PNFileWatcher::runLoop()
{
    if (!m_source)
        return;
    const bool includeHidden = PNSettings::instance()->includeHidden();
    // Each root's batch once per tick at most.
    for (int i = 0, roots = m_entries.size(); i < roots; ++i) {
        const std::optional<Platform::DirChangeBatch> batch = m_source->pollOne();
        if (!batch)
            break;
        handleBatch(*batch, includeHidden);
    }
}

void PNFileWatcher::handleBatch(const Platform::DirChangeBatch &batch, bool includeHidden)
{
    const Entry *entry = nullptr;
    for (const Entry &candidate : qAsConst(m_entries)) {
        if (candidate.key == batch.key)
            entry = &candidate;
    }
    if (!entry) {
        watcherLog()->info(QStringLiteral("INVALID ITEM"));
        return;
    }
    const QString root = entry->path;
    for (const Platform::DirWatchError &failed : batch.unwatched)
        watcherLog()->error(QStringLiteral("ReadDirChange FAIL %1 %2"), watcherJoin(root, failed.name), failed.error);
    if (!batch.unwatched.isEmpty()) {
        // Like lost records: what changes in there goes unseen, and the full scan that
        // follows covers the rest of this batch.
        emit unwatched(root);
        return;
    }
    if (batch.overflow) {
        watcherLog()->warn(QStringLiteral("Changes below %1 were lost, it needs a full scan"), root);
        emit rescanNeeded(root);
        return;
    }
    // Distinct folders in order of their first change: a name that is a folder now stands
    // for itself, any other for the folder that holds it.
    QStringList folders;
    QSet<QString> seen;
    QSet<QString> existing;
    for (const QString &name : batch.names) {
        QString rel = name;
        if (watcherIsDir(watcherJoin(root, name)))
            existing.insert(name);
        else
            rel = watcherParentRel(name);
        if (seen.contains(rel))
            continue;
        seen.insert(rel);
        folders.append(rel);
    }
    for (const QString &rel : qAsConst(folders)) {
        const QString folder = watcherJoin(root, rel);
        if (!existing.contains(rel) && !watcherIsDir(folder))
            continue;
        if (isFiltered(rel, folder, includeHidden))
            continue;
        emit pathChanged(folder);
    }
}

bool PNFileWatcher::isFiltered(const QString &relFolder, const QString &folder, bool includeHidden)
{
    if (!includeHidden && watcherIsHiddenBelowRoot(relFolder))
        return true;
    return m_rules && m_rules->isExcluded(folder);
}
