/*
 * Works through two queues filled at construction: the exclusion paths are stored in one go, then
 * the folders are created one at a time, each waiting for the answer to the one before. Control
 * passes by direct call after a success, by a queued call after a local refusal, and through the
 * current event's finished signal. Each success adds to the path and name lists handed to the next
 * event, so queue order decides which of two conflicting folders is made. Once m_finished is set,
 * neither a queued next step nor a late answer is acted on.
 */
#include "addfoldersaction.h"

#include "standardfolders.h"

#include "createmountpointevent.h"
#include "pexcludelist.h"
#include "pndao.h"
#include "syncfilesystem.h"

#include "plog.h"

#include <QDir>
#include <QNetworkAccessManager>

plog::Logger *AddFoldersAction::log()
{
    static plog::Logger *const logger = plog::logger("AFA");
    return logger;
}

QList<DefaultFolder> defaultBackupFolders()
{
    QList<DefaultFolder> folders;
    int id = 0;
    // Numbered before the existence check: of three entries whose second path is missing, ids 1
    // and 3 remain.
    for (const auto &entry : standardUserFolderList())
        folders.append(DefaultFolder{++id, entry.first, entry.second});
    // erase() returns the entry after the removed one, so the iterator is advanced only when an
    // entry is kept; advancing in both cases would skip entries.
    for (auto it = folders.begin(); it != folders.end();) {
        if (pathExists(it->path)) {
            ++it;
            continue;
        }
        plog::logger("AFA")->warn("Removing non-existing default folder %1", it->path);
        it = folders.erase(it);
    }
    return folders;
}

QStringList defaultExclusionPaths()
{
    return extraDefaultFolders().keys();
}

AddFoldersAction::AddFoldersAction(const QList<DefaultFolder> &folders, const QStringList &exclusionPaths,
                                   QObject *parent)
    : QObject(parent)
{
    for (const DefaultFolder &folder : folders) {
        if (pathExists(folder.path)) {
            log()->trace("Adding %1 to 'add queue'", folder.path);
            m_addQueue.append(QDir::fromNativeSeparators(folder.path));
        } else {
            log()->warn("Could not add default folder %1 to backupset as it does not exist", folder.path);
        }
    }
    for (const QString &path : exclusionPaths) {
        if (pathExists(path)) {
            log()->trace("Adding %1 to 'exclude queue'", path);
            // Kept with forward slashes because AddExcludes() compares these paths with the stored
            // rules as plain, case-sensitive strings.
            m_excludeQueue.append(QDir::fromNativeSeparators(path));
        } else {
            log()->warn("Could not add default folder %1 to backupset as it does not exist", path);
        }
    }
}

AddFoldersAction::~AddFoldersAction()
{
    // An operation still waiting for the service when the wizard goes: its reply has no one
    // to go to.
    delete m_event.data();
}

void AddFoldersAction::start()
{
    log()->trace("Starting automated add of %1 backup folders and %2 excludes", m_addQueue.size(), m_excludeQueue.size());
    AddExcludes();
}

void AddFoldersAction::AddExcludes()
{
    log()->trace("Adding excludes %1", m_excludeQueue.size());
    // With nothing to exclude, the stored rules are neither read nor written.
    if (!m_excludeQueue.isEmpty()) {
        QStringList stored;
        for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
            if (!stored.contains(rule.string))
                stored.append(rule.string);
        }
        for (const QString &path : qAsConst(m_excludeQueue)) {
            // Each new path joins the list at once, so this skips duplicates in the queue as well
            // as existing rules: with A stored and A, B, B queued, addExclusion() is called once,
            // for B.
            if (stored.contains(path))
                continue;
            stored.append(path);
            PExcludeList::instance()->addExclusion(path);
        }
        // The list holds every stored path, so this only adds.
        PNDAO::setExcludes(stored, QStringList());
    }
    AddNextFolder();
}

void AddFoldersAction::AddNextFolder()
{
    if (m_finished)
        return;
    // Also reached when no folder was queued or the last ones were refused locally; skipped
    // folders do not turn the result into a failure.
    if (m_addQueue.isEmpty()) {
        m_result = true;
        finishLater(true);
        return;
    }
    m_currentPath = m_addQueue.takeFirst();
    // Checked against the folders this action added before it as well.
    createMountpointEvent *event = m_makeEvent
        ? m_makeEvent(m_currentPath, false, QString(), m_addedPaths, m_addedNames)
        : new createMountpointEvent(m_currentPath, false, QString(), m_addedPaths, m_addedNames);
    // No request has been sent yet, so Success here means only that the local checks passed.
    if (event->isReady() && event->code() == createMountpointEvent::Success) {
        // Set before the start, as CompletedFolder() ignores a sender that is not the current
        // event.
        m_event = event;
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        event->setNetworkAccessManager(m_network);
        connect(event, &createMountpointEvent::finished, this, &AddFoldersAction::CompletedFolder);
        log()->trace("Adding mountpoint %1 - %2", event->path(), event->name());
        event->startNetwork();
        return;
    }
    // Refused by its own checks (hidden parent, conflicting path or name, read-only drive,
    // name too long): the others are still added.
    log()->warn("Could not initialize network for mountpoint creating");
    log()->trace("Skipped %1: %2", m_currentPath, event->message());
    event->deleteLater();
    // Queued rather than called directly, so a run of refused folders does not nest one call
    // inside another.
    if (!QMetaObject::invokeMethod(this, "AddNextFolder", Qt::QueuedConnection))
        log()->error("Could not queue the next folder");
}

void AddFoldersAction::CompletedFolder()
{
    auto *event = qobject_cast<createMountpointEvent *>(sender());
    // The sender is null when the slot is called directly instead of by a signal.
    if (!event || event != m_event || m_finished)
        return;
    m_event.clear();
    event->disconnect(this);
    // Deferred because this slot runs inside the event's own signal, and its code, name, path and
    // message are still read below.
    event->deleteLater();
    if (event->code() == createMountpointEvent::Success) {
        log()->trace("Added mountpoint %1", event->path());
        m_addedNames.append(event->name());
        m_addedPaths.append(event->path());
        if (m_addQueue.isEmpty()) {
            m_result = true;
            CompletedBoth();
        } else {
            AddNextFolder();
        }
        return;
    }
    log()->error("Could not add folder to backupset %1", event->path());
    // The folders not yet tried stay in m_addQueue, so folders() still lists them after a failure;
    // the refused one has already been taken off.
    m_result = false;
    m_errorText = event->message();
    finishLater(false);
}

void AddFoldersAction::CompletedBoth()
{
    finishLater(m_result);
}

void AddFoldersAction::finishLater(bool success)
{
    if (m_finished)
        return;
    // Set before posting, so the first decision wins. The flag is copied into the posted call and
    // no longer depends on m_result.
    m_finished = true;
    if (!QMetaObject::invokeMethod(this, "finished", Qt::QueuedConnection, Q_ARG(bool, success)))
        log()->error("Could not post the result %1", success);
}
