#include "psynceventqueue.h"

#include "pignorelist.h"
#include "psyncfoldercache.h"
#include "plocalevents.h"
#include "psyncfolder.h"
#include "pshellaccessor.h"
#include "pworkevents.h"
#include "syncfilesystem.h"
#include "psyncpathwatcher.h"
#include "sharedfoldermanager.h"

#include "applicationstate.h"
#include "log/plog.h"

#include <QMetaMethod>

#include <algorithm>

namespace PSync {

PSyncEventQueue::PSyncEventQueue(qint64 stampSeed, QObject *parent)
    : QObject(parent)
    , m_nextStamp(stampSeed)
{
    qRegisterMetaType<PSync::PAbstractEvent *>("PSync::PAbstractEvent*");
}

PSyncEventQueue::~PSyncEventQueue()
{
    qDeleteAll(m_queue);
    delete m_current;
}

void PSyncEventQueue::setShellAccessor(PShellAPI::PShellAccessor *accessor)
{
    m_accessor = accessor;
    if (m_watcher && accessor)
        m_watcher->setShellObj(accessor);
}

void PSyncEventQueue::setContext(PDao::PSyncDatabase *db, QObject *requests, PPathBlackList *, QObject *ignoreList,
                                 const SyncRootPaths &roots, SharedFolderManager *shares)
{
    m_roots = roots;
    if (!m_folderCache) {
        if (ignoreList && !qobject_cast<PIgnoreList *>(ignoreList))
            eventQueueLog()->error("The ignore list given is not one: %1", ignoreList->metaObject()->className());
        m_folderCache = new PSyncFolderCache(qobject_cast<PIgnoreList *>(ignoreList), roots, db, this);
        if (!m_folderCache->initialize())
            eventQueueLog()->error("Unable to initialize the folder cache");
        m_watcher = new PSyncPathWatcher(db, roots.localRoot);
        m_watcher->setParent(this);
        if (m_accessor)
            m_watcher->setShellObj(m_accessor);
        m_watcher->setFolderCache(m_folderCache);
    }
    m_context.db = db;
    m_context.requests = requests;
    m_context.shares = shares;
    m_context.watcher = m_watcher;
    m_context.roots = roots;
    if (shares)
        shares->setContext(db, m_folderCache);
}

bool PSyncEventQueue::addEvent(PAbstractEvent *event)
{
    Q_ASSERT(event);
    event->setParent(this);
    event->setStamp(++m_nextStamp);
    event->loadContext(m_context);
    if (event->type() != PAbstractEvent::Empty)
        emit working(true);
    m_queue.append(event);
    eventQueueLog()->debug("Queued %1", event->description());
    startNextEvent();
    return true;
}

void PSyncEventQueue::startNextEvent()
{
    if (m_current)
        return;
    for (int i = 0; i < m_queue.size(); ++i) {
        PAbstractEvent *event = m_queue.at(i);
        if (!event->isValid() || !event->isReady())
            continue;
        m_queue.removeAt(i);
        m_current = event;
        connect(event, &PAbstractEvent::eventCompleted, this, &PSyncEventQueue::currentCompleted,
                Qt::UniqueConnection);
        eventQueueLog()->debug("Starting %1", event->description());
        if (!event->start()) {
            eventQueueLog()->error("Event did not start %1", event->description());
            m_current = nullptr;
            event->deleteLater();
            continue;
        }
        return;
    }
    if (m_queue.isEmpty())
        emit working(false);
}

void PSyncEventQueue::currentCompleted()
{
    PAbstractEvent *event = m_current;
    if (!event || sender() != event)
        return;
    m_current = nullptr;
    disconnect(event, nullptr, this, nullptr);
    event->releaseWorkingPaths();
    event->setParent(nullptr);
    const QString deleted = event->succeeded() ? deletedLocalPath(event) : QString();
    if (!deleted.isEmpty()) {
        m_recentDeletes.append(deleted);
        if (m_recentDeletes.size() > kRecentDeletes)
            m_recentDeletes.removeFirst();
    }
    if (isSignalConnected(QMetaMethod::fromSignal(&PSyncEventQueue::eventFinished)))
        emit eventFinished(event);
    else
        event->deleteLater();
    if (m_startsNext)
        startNextEvent();
    else if (m_queue.isEmpty())
        emit working(false);
}

QString PSyncEventQueue::deletedLocalPath(const PAbstractEvent *event) const
{
    if (event->type() != PAbstractEvent::DeletePath)
        return QString();
    return toLocalPath(static_cast<const PDeletePathEvent *>(event)->remotePath());
}

bool PSyncEventQueue::stop()
{
    if (Pelto::ApplicationState::isAccountLocked())
        return true;
    qDeleteAll(std::exchange(m_queue, {}));
    if (m_current)
        m_current->abort();
    return false;
}

void PSyncEventQueue::clearAndConfirm(const QUuid &uuid)
{
    qDeleteAll(std::exchange(m_queue, {}));
    addEvent(new PConfirmStateEvent(uuid));
}

PEmptyEvent *PSyncEventQueue::queuedEmptyEvent() const
{
    for (PAbstractEvent *event : m_queue) {
        if (event->type() == PAbstractEvent::Empty)
            return static_cast<PEmptyEvent *>(event);
    }
    return nullptr;
}

PUploadEvent *PSyncEventQueue::queuedUploadEvent() const
{
    for (PAbstractEvent *event : m_queue) {
        if (event->type() == PAbstractEvent::Upload)
            return static_cast<PUploadEvent *>(event);
    }
    return nullptr;
}

bool PSyncEventQueue::lastQueuedIsDownload() const
{
    return !m_queue.isEmpty() && m_queue.last()->type() == PAbstractEvent::Download;
}

bool PSyncEventQueue::confirmPending() const
{
    if (m_current && m_current->type() == PAbstractEvent::Confirm)
        return true;
    return !m_queue.isEmpty() && m_queue.first()->type() == PAbstractEvent::Confirm;
}

bool PSyncEventQueue::runningEventCoversPath(const QString &path) const
{
    if (!m_current)
        return false;
    const int type = m_current->type();
    return (type == PAbstractEvent::Upload || type == PAbstractEvent::Confirm) && m_current->coversPath(path);
}

bool PSyncEventQueue::isMove(const PAbstractEvent *event)
{
    return event->type() == PAbstractEvent::Move || event->type() == PAbstractEvent::LocalMove;
}

bool PSyncEventQueue::moveEventCoversPath(const QString &path) const
{
    if (m_current && isMove(m_current) && m_current->coversPath(path))
        return true;
    for (const PAbstractEvent *event : m_queue) {
        if (isMove(event) && event->coversPath(path))
            return true;
    }
    return false;
}

bool PSyncEventQueue::downloadEventsCover(const QString &localPath)
{
    bool covered = false;
    if (m_current && (m_current->type() == PAbstractEvent::Download || m_current->type() == PAbstractEvent::Restore))
        covered = m_current->skipItemsBelow(localPath) || covered;
    for (PAbstractEvent *event : qAsConst(m_queue)) {
        if (event->type() == PAbstractEvent::Download)
            covered = event->skipItemsBelow(localPath) || covered;
    }
    return covered;
}

bool PSyncEventQueue::isPathRemotelyDeleted(const QString &localPath) const
{
    const auto atOrBelow = [&localPath](const QString &deleted) { return isAtOrBelow(deleted, localPath); };
    if (m_current) {
        if (m_current->type() == PAbstractEvent::Confirm)
            return true;
        if (atOrBelow(deletedLocalPath(m_current)))
            return true;
    }
    return std::any_of(m_recentDeletes.cbegin(), m_recentDeletes.cend(), atOrBelow);
}

bool PSyncEventQueue::ensureFolder(const PSyncFolder &folder)
{
    if (!m_folderCache)
        return false;
    if (m_folderCache->hasFolder(folder.localPath))
        return true;
    if (folder.localPath == m_roots.localRoot)
        return m_folderCache->initializeRoot(folder);
    return m_folderCache->getOrCreateFolderId(folder.localPath) >= 0;
}

bool PSyncEventQueue::saveFolderStates()
{
    return m_folderCache && m_folderCache->saveAll();
}

}
