/*
 * Turns news about backup folders, connection, pause, account and scans into rows of a Qt list,
 * and runs the requests that add or delete a folder. A folder is held twice: as a managed copy,
 * made and dropped on the broker's word, and as a row that paints from it and may outlive it until
 * the delete completes. Adding starts in folderDropped(), which parks a create event; the broker's
 * announcement makes the row, and the event's finished signal brings both together. Deleting runs
 * from folderDeleteRequest() to completedDelete(). The row list and its name and path indexes have
 * to change together.
 */
#include "pnmountpointmodel.h"

#include "pnmountpointitem.h"

#include "excludelist.h"
#include "pareyouthere.h"
#include "pmanagedmountpoint.h"
#include "pmanagedmountpointbroker.h"
#include "syncfilesystem.h"

#include "deletemountpointtask.h"
#include "phttpconfig.h"
#include "pndao.h"
#include "pnmpl.h"
#include "sizetotext.h"

#include "applicationstate.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QDir>
#include <QMutex>
#include <QThread>

namespace {

plog::Logger *mpmLog() { return plog::logger("MPM"); }

QString productName() { return wl_tovena::instance()->productName(); }

}

// The thread of the first caller becomes the model's thread, where its rows live and its queued
// slots run. The mutex guards the creation only, not later use of the model.
pnMountPointModel *pnMountPointModel::instance()
{
    static QMutex mutex;
    static pnMountPointModel *self = nullptr;
    QMutexLocker lock(&mutex);
    if (!self)
        self = new pnMountPointModel;
    return self;
}

pnMountPointModel::pnMountPointModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // A queued signal can carry the enum only once its type is registered under the name that the
    // signal's signature spells.
    qRegisterMetaType<createMountpointEvent::createError>("createMountpointEvent::createError");
    // Has to come before the broker is connected: MountpointAdded() reads the paused, connected
    // and schedule flags and asks exclusions, all of which are set up there.
    init();

    PManagedMountpointBroker *broker = PManagedMountpointBroker::instance();
    connect(broker, &PManagedMountpointBroker::MountpointAdded, this, &pnMountPointModel::MountpointAdded);
    connect(broker, &PManagedMountpointBroker::MountpointDeleted, this, &pnMountPointModel::MountpointRemoved);
    connect(PNSettings::instance(), &PNSettings::useScheduledBackupStateChanged, this,
            &pnMountPointModel::useScheduledBackupStateChanged);
    PAreYouThere *watcher = PAreYouThere::instance();
    // The watcher may live on presenceThread by now. The default connection type then queues its
    // signals, so both slots still run on the model's thread.
    connect(watcher, &PAreYouThere::Appeared, this, &pnMountPointModel::pathAppeared);
    connect(watcher, &PAreYouThere::DisAppeared, this, &pnMountPointModel::pathDissappeared);
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance())
        connect(state, &Pelto::ApplicationState::AccountInfoChanged, this, &pnMountPointModel::AccountInfoChanged);
}

pnMountPointModel::~pnMountPointModel()
{
    // presenceThread is a child of this object, and destroying a QThread that still runs aborts
    // the process, so it has to end before the base class deletes the children.
    stopPresenceWatcher();
    // Rows before the copies they read, and neither reaching this half-destroyed list.
    for (pnMountPointItem *item : qAsConst(mChildren))
        item->disconnect(this);
    // Rows and copies are also children of this object. A deleted child leaves its parent's list,
    // so the base destructor does not delete them a second time.
    qDeleteAll(mChildren);
    mChildren.clear();
    qDeleteAll(managedById);
    managedById.clear();
}

void pnMountPointModel::init()
{
    presenceThread = new QThread(this);
    presenceThread->setObjectName(QStringLiteral("AreYouThere"));
    presenceThread->start(QThread::InheritPriority);
    PAreYouThere *watcher = PAreYouThere::instance();
    // Only from its own thread can it be moved; one that another holder runs stays there.
    if (watcher->thread() == thread()) {
        watcher->moveToThread(presenceThread);
        // Tells stopPresenceWatcher() that the watcher has to be handed back before its thread
        // ends.
        movedPresenceWatcher = true;
    } else {
        mpmLog()->error(QStringLiteral("The presence watcher runs on another thread already"));
    }

    PNSettings *settings = PNSettings::instance();
    paused = settings->isPaused();
    useSchedule = settings->useScheduledBackup();
    // Stays false until NetConnected arrives. Until then accountText() shows the connecting text,
    // unless the account is valid or the program is paused.
    connected = false;

    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        connect(state, &Pelto::ApplicationState::ApplicationPaused, this, &pnMountPointModel::PausedApp);
        connect(state, &Pelto::ApplicationState::ApplicationResumed, this, &pnMountPointModel::ResumedApp);
        connect(state, &Pelto::ApplicationState::NetConnected, this, &pnMountPointModel::ConnectedHTTP);
        connect(state, &Pelto::ApplicationState::NetDisconnected, this, &pnMountPointModel::DisconnectedHTTP);
    } else {
        mpmLog()->error(QStringLiteral("No application state to follow"));
    }

    exclusions = new excludeList(QStringLiteral("MPM"), this);
    connect(exclusions, QOverload<const QStringList &>::of(&excludeList::updated), this,
            &pnMountPointModel::excludesUpdated);
}

// Returns at once when the thread is not running, so a second call after a completed stop does
// nothing. An object can be pushed off only by its own thread, which is why the handover is queued
// to the watcher instead of being done here.
void pnMountPointModel::stopPresenceWatcher()
{
    if (!presenceThread || !presenceThread->isRunning())
        return;
    if (movedPresenceWatcher) {
        movedPresenceWatcher = false;
        PAreYouThere *watcher = PAreYouThere::instance();
        QThread *home = thread();
        // Handed back from its own thread, which ends right after; a later holder may move it again.
        const bool posted = QMetaObject::invokeMethod(watcher, [watcher, home] {
            watcher->moveToThread(home);
            QThread::currentThread()->quit();
        }, Qt::QueuedConnection);
        // The quit() inside the queued call will not run if the call could not be posted, so the
        // event loop is ended directly.
        if (!posted)
            presenceThread->quit();
    } else {
        presenceThread->quit();
    }
    // The thread reacts only after the handler it is busy with returns. The wait is bounded so
    // that a slow one cannot hold this thread for ever.
    if (!presenceThread->wait(kPresenceStopWaitMs))
        mpmLog()->error(QStringLiteral("The presence watcher did not stop within %1 ms"), kPresenceStopWaitMs);
}

bool pnMountPointModel::isPresenceWatcherRunning() const
{
    return presenceThread && presenceThread->isRunning();
}

// ---- model shape ----

int pnMountPointModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has rows, and a row has no children.
    if (parent.isValid())
        return 0;
    // An empty list still reports one row. Row 0 can therefore be valid for the view while
    // itemAt(0) returns nullptr, so code that takes a row number from the view must check the
    // result.
    return mChildren.isEmpty() ? 1 : mChildren.size();
}

// Empty for every role: what a row shows is read from the object that itemAt() returns.
QVariant pnMountPointModel::data(const QModelIndex &, int) const
{
    return QVariant();
}

pnMountPointItem *pnMountPointModel::itemAt(int row) const
{
    return row >= 0 && row < mChildren.size() ? mChildren.at(row) : nullptr;
}

// Ignores numbers outside the list. That covers the -1 which rowUpdated() passes for a row no
// longer listed, and row 0 of an empty list.
void pnMountPointModel::updateData(int row)
{
    if (row < 0 || row >= mChildren.size())
        return;
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at);
}

void pnMountPointModel::rowUpdated()
{
    // Looked up now: a row number taken when the row was added goes stale once an earlier row goes.
    updateData(mChildren.indexOf(qobject_cast<pnMountPointItem *>(sender())));
}

// ---- wiring and state ----

void pnMountPointModel::setScanManager(QObject *manager)
{
    if (!manager) {
        mpmLog()->error(QStringLiteral("No scan manager to ask for scans"));
        return;
    }
    scanManager = manager;
    // Signals and slots are matched by name at run time, so the manager can be any QObject that
    // has them. The chain stops at the first connection that fails, and those after it are then
    // not made.
    const bool wired = connect(this, SIGNAL(startScan(qint64, qint64, qint64)), manager,
                               SLOT(startScan(qint64, qint64, qint64)))
        && connect(manager, SIGNAL(scanStarted(QString)), this, SLOT(scanStarted(QString)))
        && connect(manager, SIGNAL(scanMpDone(QString)), this, SLOT(scanFinished(QString)))
        // An aborted scan ends as well: the row would show Scanning until the next scan.
        && connect(manager, SIGNAL(scanMpAborted(QString)), this, SLOT(scanFinished(QString)));
    if (!wired)
        mpmLog()->error(QStringLiteral("The scan manager lacks the scan signals or slot"));
}

// The row setters only store the flag and announce nothing. The signal goes out after all rows
// hold the new value, so a listener that repaints then sees it.
void pnMountPointModel::setMaintenance(bool on)
{
    maintenance = on;
    for (pnMountPointItem *item : qAsConst(mChildren))
        item->setMaintenance(on);
    emit maintainanceChanged(on);
}

// The flag is kept here as well as in the rows, because a row added later starts from it and
// accountText() reads it. It must be set before that text is built.
void pnMountPointModel::applyPaused(bool on)
{
    paused = on;
    for (pnMountPointItem *item : qAsConst(mChildren))
        item->setPaused(on);
    emit updateCapacityString(accountText());
}

void pnMountPointModel::applyConnected(bool on)
{
    connected = on;
    for (pnMountPointItem *item : qAsConst(mChildren))
        item->setConnected(on);
    handOverFolderCount();
    emit updateCapacityString(accountText());
}

void pnMountPointModel::PausedApp()
{
    applyPaused(true);
}

void pnMountPointModel::ResumedApp()
{
    applyPaused(false);
}

void pnMountPointModel::ConnectedHTTP()
{
    applyConnected(true);
}

void pnMountPointModel::DisconnectedHTTP()
{
    applyConnected(false);
}

void pnMountPointModel::useScheduledBackupStateChanged(bool use)
{
    useSchedule = use;
    for (pnMountPointItem *item : qAsConst(mChildren))
        item->setUseSchedule(use);
}

// The lookup is by exact string, so the watcher has to report a path in the spelling that
// addPath() was given.
void pnMountPointModel::pathAppeared(const QString &path)
{
    if (pnMountPointItem *item = mChildrenByPath.value(path))
        item->setPresent(true);
    else
        mpmLog()->error(QStringLiteral("Path appeared for ??? %1"), path);
}

void pnMountPointModel::pathDissappeared(const QString &path)
{
    if (pnMountPointItem *item = mChildrenByPath.value(path))
        item->setPresent(false);
    else
        mpmLog()->error(QStringLiteral("Path dissappeared for ??? %1"), path);
}

void pnMountPointModel::mountPointIsNotPresent(const QString &name)
{
    if (pnMountPointItem *item = mChildrenByName.value(name))
        item->setPresent(false);
}

void pnMountPointModel::mountPointIsNowPresent(const QString &name)
{
    if (pnMountPointItem *item = mChildrenByName.value(name))
        item->setPresent(true);
}

void pnMountPointModel::mountPointIsCheckedByScheduleOnly(const QString &name)
{
    // The name is kept even when no row has it yet, so stateText() gives the right text once the
    // folder is added.
    scheduleOnly.insert(name);
    if (pnMountPointItem *item = mChildrenByName.value(name))
        emit item->update();
}

void pnMountPointModel::mountPointIsWatched(const QString &name)
{
    // remove() is true only if the name was in the set, so a folder that was watched all along
    // causes no repaint.
    if (scheduleOnly.remove(name)) {
        if (pnMountPointItem *item = mChildrenByName.value(name))
            emit item->update();
    }
}

// A name without a row counts as not absent.
bool pnMountPointModel::isAbsent(const QString &name) const
{
    const pnMountPointItem *item = mChildrenByName.value(name);
    return item && !item->isPresent();
}

QString pnMountPointModel::stateText(const QString &name) const
{
    // Absence wins over the schedule note: while the folder is gone, how it is checked does not
    // matter.
    if (isAbsent(name))
        return tr("Absent: the folder or its drive is not there; nothing of it is deleted from the backup");
    if (scheduleOnly.contains(name)) {
        // The interval is in seconds and the division rounds down: 9000 gives 2 hours. Anything
        // under an hour, such as 1800, would give 0 and is raised to 1.
        const int hours = qMax(1, PNSettings::instance()->networkScanInterval() / 3600);
        return tr("Checked by schedule only: changes in this folder cannot be watched, it is scanned every %n hour(s)",
                  nullptr, hours);
    }
    return QString();
}

void pnMountPointModel::scanStarted(const QString &name)
{
    if (pnMountPointItem *item = mChildrenByName.value(name))
        item->setScanning(true);
    else
        mpmLog()->error(QStringLiteral("Could not set scan-started. Mountpoint doesn't exist : %1"), name);
}

void pnMountPointModel::scanFinished(const QString &name)
{
    pnMountPointItem *item = mChildrenByName.value(name);
    if (!item) {
        mpmLog()->error(QStringLiteral("Could not set scan-finished. Mountpoint doesn't exist : %1"), name);
        return;
    }
    if (item->state() != pnMountPointItem::Deleting)
        item->setScanning(false);
}

void pnMountPointModel::restoring(const QString &name)
{
    if (pnMountPointItem *item = mChildrenByName.value(name))
        item->setRestoring(true);
}

void pnMountPointModel::mountPointIsWaitingForSchedule(const QString &name)
{
    pnMountPointItem *item = mChildrenByName.value(name);
    if (!item)
        return;
    item->setStatusMark(pnMountPointItem::WaitingForFirstScan);
    // The scanning flag is shared by the whole application, so it is cleared only if no row at all
    // is Scanning or Initializing. Another folder may still be at work when this one begins to
    // wait.
    bool busy = false;
    for (pnMountPointItem *row : qAsConst(mChildren)) {
        const pnMountPointItem::State state = row->state();
        busy = busy || state == pnMountPointItem::Scanning || state == pnMountPointItem::Initializing;
    }
    if (!busy)
        Pelto::ApplicationState::setScanning(false);
    emit item->update();
}

// Only the first and third times are used. A valid third time marks every row Incomplete;
// otherwise a row with a completed backup is marked Updated, and one whose lastCompleted() is 0
// keeps the mark it had.
void pnMountPointModel::scheduleUpdated(QDateTime next, QDateTime, QDateTime third, bool)
{
    for (pnMountPointItem *item : qAsConst(mChildren)) {
        item->setNextBackup(next);
        if (third.isValid())
            item->setStatusMark(pnMountPointItem::Incomplete);
        else if (item->lastCompleted() != 0)
            item->setStatusMark(pnMountPointItem::Updated);
        // setNextBackup() stores without announcing, so the repaint for the new time is asked for
        // here.
        emit item->update();
    }
}

// The account is stored first, because accountText() and later scan requests read it from the
// field. A full account marks all rows Overflowing; one with room again lifts that mark.
void pnMountPointModel::AccountInfoChanged(Pelto::AccountInfo info)
{
    account = info;
    if (account.isFull()) {
        for (pnMountPointItem *item : qAsConst(mChildren))
            item->setStatusMark(pnMountPointItem::Overflowing);
    } else {
        for (pnMountPointItem *item : qAsConst(mChildren)) {
            // Account news also arrives when nothing was full. Rows in other states are passed
            // over, so such news starts no scans.
            if (item->state() != pnMountPointItem::Overflowing)
                continue;
            item->setStatusMark(pnMountPointItem::Initializing);
            // Calling the signal by name as a queued call delays it until control is back in the
            // event loop, after this loop has gone through the rows. Capacity and usage are passed
            // as 0.
            if (!QMetaObject::invokeMethod(this, "startScan", Qt::QueuedConnection, Q_ARG(qint64, item->mountpointId()),
                                           Q_ARG(qint64, 0), Q_ARG(qint64, 0)))
                mpmLog()->error(QStringLiteral("Could not ask for a scan of %1"), item->name());
        }
    }
    emit updateCapacityString(accountText());
}

// Acts on the change, not on the state. A row that becomes excluded has its data removed from the
// database, one that becomes included again is scanned, and an unchanged row causes neither.
// setExcluded() must come last, since isExcluded() still has to give the old value for the
// comparison.
void pnMountPointModel::excludesUpdated(const QStringList &)
{
    for (pnMountPointItem *item : qAsConst(mChildren)) {
        const bool excluded = exclusions->isExcluded(item->path());
        if (excluded && !item->isExcluded()) {
            mpmLog()->trace(QStringLiteral("Asking database to remove all data from %1"), item->path());
            if (!QMetaObject::invokeMethod(PNDAO::instance(), "removeAllFilesAndFoldersForMp", Qt::QueuedConnection,
                                           Q_ARG(qint64, item->mountpointId())))
                mpmLog()->error(QStringLiteral("Could not ask the database to remove the rows of %1"), item->name());
        } else if (!excluded && item->isExcluded()) {
            mpmLog()->info(QStringLiteral("Requesting scan of un-excluded mounpoint %1"), item->path());
            emit startScan(item->mountpointId(), 0, 0);
        }
        item->setExcluded(excluded);
    }
    mpmLog()->trace(QStringLiteral("EXcludesUpdated"));
    handOverFolderCount();
}

// A refused request is only logged; no signal tells the view about it.
void pnMountPointModel::startScanofIndex(const QModelIndex &index)
{
    pnMountPointItem *item = index.isValid() ? itemAt(index.row()) : nullptr;
    if (!item) {
        mpmLog()->error(QStringLiteral("Could not start scan as requested. Invalid index %1"), index.row());
        return;
    }
    switch (item->state()) {
    case pnMountPointItem::Scanning:
    case pnMountPointItem::Initializing:
    case pnMountPointItem::Deleting:
    case pnMountPointItem::Paused:
    case pnMountPointItem::Uploading:
        mpmLog()->error(QStringLiteral("Could not start scan as requested. Mountpoint is busy"));
        return;
    default:
        break;
    }
    mpmLog()->trace(QStringLiteral("Starting scan as requested %1"), item->name());
    emit startScan(item->mountpointId(), account.capacity(), account.usage());
}

// Excluded rows are skipped, but busy ones are not, unlike in startScanofIndex(): the scan manager
// gets a request for those too.
void pnMountPointModel::scanAllMountpoints()
{
    for (pnMountPointItem *item : qAsConst(mChildren)) {
        if (!item->isExcluded())
            emit startScan(item->mountpointId(), account.capacity(), account.usage());
    }
}

QString pnMountPointModel::accountText() const
{
    // Rich text: the name is the service's, not ours.
    const QString user = account.userName().toHtmlEscaped();
    // The order of the tests matters. This text needs all three conditions, so a paused program or
    // a lost account falls through to the next test.
    if (!account.isValid() && !connected && !paused)
        return tr("Connecting to server...");
    // An invalid account whose user name is known passes this test and shows its stored figures.
    if (!account.isValid() && account.userName().isEmpty())
        return paused ? tr("Paused - Not connected") : tr("Error connecting to server...");
    // Paused is tested before unlimited, so a paused account shows its usage without a capacity.
    // The two-argument arg() fills both places in one pass, so a user name containing %2 is not
    // itself replaced.
    if (paused)
        return tr("(Paused)Account: %1 | %2 used").arg(user, sizeToText(account.usage()));
    if (account.isUnlimited())
        return tr("Account: %1 | %2 used").arg(user, sizeToText(account.usage()));
    return tr("Account: %1 | %2 of %3 used |").arg(user, sizeToText(account.usage()), sizeToText(account.capacity()));
}

// ---- rows ----

void pnMountPointModel::MountpointAdded(qint64 id, const QString &name, const QString &path)
{
    if (managedById.contains(id)) {
        mpmLog()->error(QStringLiteral("Mountpoint %1 announced again; keeping its row"), name);
        return;
    }
    auto *copy = new PManagedMountpoint(id, name, path, this);
    PAreYouThere::addPath(path);
    // The three indexes point to the same copy, but the destructor deletes through the id index
    // alone, so a copy must be in that one.
    managedById.insert(id, copy);
    managedByName.insert(name, copy);
    managedByPath.insert(path, copy);
    copy->setUpdateInterval(kCopyUpdateIntervalMs);

    auto *item = new pnMountPointItem(copy, connected, paused, useSchedule, this);
    // A folder announced while the start-up tasks run shows it as the others do.
    item->setMaintenance(maintenance);
    if (exclusions->isExcluded(item->path())) {
        mpmLog()->trace(QStringLiteral("Added excluded mountpoint %1"), name);
        item->setExcluded(true);
    }
    // A pending create under this name means that folderDropped() asked for the folder, as opposed
    // to one the broker announced on its own.
    if (pendingCreates.contains(name)) {
        mpmLog()->trace(QStringLiteral("Set creating for %1"), name);
        item->setAdding(true);
    }
    mpmLog()->trace(QStringLiteral("Added mountpoint %1 %2"), name, copy->ip());

    // With the first folder rowCount() stays at 1, as the empty list reports a row too. The change
    // is therefore announced as a new layout and not as an inserted row.
    emit layoutAboutToBeChanged();
    mChildren.append(item);
    mChildrenByName.insert(item->name(), item);
    mChildrenByPath.insert(item->path(), item);
    // Connected only once the row is listed: rowUpdated() finds a row by its place in mChildren
    // and could do nothing with an earlier signal.
    connect(item, &pnMountPointItem::update, this, &pnMountPointModel::rowUpdated);
    emit layoutChanged();

    handOverFolderCount();
}

void pnMountPointModel::MountpointRemoved(qint64 id)
{
    // take() returns nullptr for an unknown id, so a repeated announcement only hands over the
    // count again.
    PManagedMountpoint *copy = managedById.take(id);
    if (copy) {
        PAreYouThere::removePath(copy->path());
        managedByName.remove(copy->name());
        managedByPath.remove(copy->path());
        // The row stays until its delete completes; it holds the copy weakly.
        copy->deleteLater();
    }
    handOverFolderCount();
}

void pnMountPointModel::removeRow(pnMountPointItem *item)
{
    mpmLog()->trace(QStringLiteral("Removed mp %1"), item->name());
    emit layoutAboutToBeChanged();
    mChildren.removeAll(item);
    // insert() replaces an entry with the same key, so the name may point to a newer row by now.
    // The entry goes only if it is still this row's; the path index is treated alike.
    if (mChildrenByName.value(item->name()) == item)
        mChildrenByName.remove(item->name());
    if (mChildrenByPath.value(item->path()) == item)
        mChildrenByPath.remove(item->path());
    emit layoutChanged();
    item->disconnect(this);
    // Deleted from the event loop, so a pointer that a caller further up the stack still holds
    // stays usable until then.
    item->deleteLater();
}

void pnMountPointModel::dropDatabaseRow(qint64 id)
{
    // An event that got no id reports -1, and then there is no database row to remove.
    if (id < 0)
        return;
    PNMPL row;
    // Only the id is filled in. The lambda below keeps its own copy of the object, since this
    // local is gone by the time the call runs.
    row.setId(id);
    // On the database's thread: a transaction running there must not hold this thread.
    if (!QMetaObject::invokeMethod(PNDAO::instance(), [row] { PNDAO::removeMountpoint(row); }, Qt::QueuedConnection))
        mpmLog()->error(QStringLiteral("Could not ask the database to remove mp %1"), id);
}

// True for an empty list as well; handOverFolderCount() then gives 0 either way.
bool pnMountPointModel::allRowsExcluded() const
{
    for (pnMountPointItem *item : mChildren) {
        if (!item->isExcluded())
            return false;
    }
    return true;
}

void pnMountPointModel::handOverFolderCount()
{
    // All or nothing: three rows of which one is excluded count as 3, and three excluded rows
    // count as 0. Callers run this after a row or its exclusion changed.
    const int count = allRowsExcluded() ? 0 : mChildren.size();
    if (count != handedOverCount)
        mpmLog()->info(QStringLiteral("Backup folders: %1"), count);
    // Serves only to log a changed count once. The count itself is passed on at every call,
    // changed or not.
    handedOverCount = count;
    Pelto::ApplicationState::setMountpointCount(count);
}

QStringList pnMountPointModel::rowPaths() const
{
    QStringList paths;
    for (pnMountPointItem *item : mChildren)
        paths << item->path();
    return paths;
}

QStringList pnMountPointModel::rowNames() const
{
    QStringList names;
    for (pnMountPointItem *item : mChildren)
        names << item->name();
    return names;
}

// ---- adding a folder ----

createMountpointEvent *pnMountPointModel::makeCreateEvent(const QString &path, bool network, const QString &ip)
{
    // m_createEvent, when set, stands in for the constructor and may return nullptr, which
    // folderDropped() checks. The event gets the paths and names as they are now; rows added later
    // are not in them.
    createMountpointEvent *event = m_createEvent ? m_createEvent(path, network, ip, rowPaths(), rowNames())
                                                 : new createMountpointEvent(path, network, ip, rowPaths(), rowNames());
    if (event)
        event->setParent(this);
    return event;
}

// The checks run in order and the first one that fails ends the request with a single
// mountPointAddError. Nothing is stored until the event has passed its own checks too.
void pnMountPointModel::folderDropped(const QString &path)
{
    PNSettings *settings = PNSettings::instance();
    if (!settings->isSetupCompleted()) {
        emit mountPointAddError(createMountpointEvent::SetupIncomplete,
                                tr("You have to complete setup before adding folders to backup"));
        return;
    }
    if (account.isFull()) {
        emit mountPointAddError(createMountpointEvent::AccountFull,
                                tr("Your account is full. You cannot add additional folders to backup"));
        return;
    }
    // Without a sync folder nothing lies inside it: an empty location would put every
    // absolute path below the root.
    const QString syncFolder = settings->syncFolderLocation();
    // Both paths are normalised and lowered first, so spelling does not hide a folder inside the
    // sync folder: "/Data/Sync/" and "/data/sync/a/../b" become "/data/sync" and "/data/sync/b".
    if (!syncFolder.isEmpty()
        && isSubPath(QDir::cleanPath(syncFolder).toLower(), QDir::cleanPath(path).toLower())) {
        emit mountPointAddError(createMountpointEvent::PathConflict,
                                tr("You cannot add folders inside your %1 folder to backup").arg(productName()));
        return;
    }
    if (paused) {
        emit mountPointAddError(createMountpointEvent::Paused, tr("Cannot add folders when paused %1").arg(productName()));
        return;
    }
    if (rowPaths().contains(path)) {
        emit mountPointAddError(createMountpointEvent::PathConflict, tr("The path is in conflict with %1").arg(path));
        return;
    }

    bool network = false;
    QString ip;
    // The first row that is not on a local drive supplies the address. With local rows only,
    // network stays false and ip empty.
    for (pnMountPointItem *item : qAsConst(mChildren)) {
        if (!item->isLocalDrive()) {
            network = true;
            ip = item->ip();
            break;
        }
    }

    createMountpointEvent *event = makeCreateEvent(path, network, ip);
    if (!event) {
        mpmLog()->error(QStringLiteral("No folder creation for %1"), path);
        return;
    }
    connect(event, &createMountpointEvent::restoring, this, &pnMountPointModel::restoring);
    // The event can have failed while it was constructed. It is not in pendingCreates yet, so
    // disposing of it is all the cleanup needed.
    if (event->code() != createMountpointEvent::Success) {
        mpmLog()->trace(QStringLiteral("Initializationerror creating mountpoint %1"), event->message());
        emit mountPointAddError(event->code(), event->message());
        event->deleteLater();
        return;
    }
    if (!event->isReady()) {
        mpmLog()->error(QStringLiteral("Creation of %1 is not ready"), path);
        event->deleteLater();
        return;
    }

    const QString name = event->name();
    // The lambda holds the name, not the event. createMountPointFinished() looks the event up
    // again and finds nothing once it has been taken out.
    connect(event, &createMountpointEvent::finished, this, [this, name] { createMountPointFinished(name); });
    // Entered before startNetwork(), since both MountpointAdded() and createMountPointFinished()
    // look for the name here and need it from the moment the request is under way.
    pendingCreates.insert(name, event);
    event->startNetwork();
    if (event->code() != createMountpointEvent::Success) {
        mpmLog()->trace(QStringLiteral("Networkerror creating mountpoint %1"), event->message());
        emit mountPointAddError(event->code(), event->message());
        // Nothing of it will come: no row was written (or no request is running), so waiting
        // for the broker's announcement would retry each second for ever.
        pendingCreates.remove(name);
        // Cut off before the deferred deletion, so a finished signal that still comes from the
        // event does not reach this model.
        event->disconnect(this);
        event->deleteLater();
    }
}

// Two independent events meet here: the end of the create request and the broker's announcement
// that makes the row. The request is settled only when both have happened.
void pnMountPointModel::createMountPointFinished(const QString &name)
{
    createMountpointEvent *event = pendingCreates.value(name);
    if (!event) {
        mpmLog()->trace(QStringLiteral("Networkerror creating mountpoint finished but no such mountpoint exists %1"),
                        name);
        return;
    }
    pnMountPointItem *item = mChildrenByName.value(name);
    if (!item) {
        mpmLog()->trace(QStringLiteral("Round trip not complete for mp %1 ... Retrying"), name);
        // The request can end before the broker has announced the folder. The event stays in
        // pendingCreates and is asked to finish again later, which leads back here.
        event->restartDelayedReturn();
        return;
    }
    pendingCreates.remove(name);
    event->disconnect(this);
    // The deletion waits for the event loop, so the code, id and message of the event can still be
    // read below.
    event->deleteLater();

    if (event->code() == createMountpointEvent::Success && event->id() != -1) {
        mpmLog()->trace(QStringLiteral("Mountpoint created successfully %1 %2"), name, event->id());
        item->setRestoring(false);
        if (useSchedule)
            item->setWaitingForFirstScan(true);
        PNDAO::notifyMountpointCreated(event->id());
        emit mountPointAdded(item->name(), item->mountpointId());
    } else if (event->code() == createMountpointEvent::InvalidCsid) {
        mpmLog()->error(QStringLiteral("CSID error when creating mountpoint %1"), name);
        removeRow(item);
        dropDatabaseRow(event->id());
        return;
    } else {
        mpmLog()->error(QStringLiteral("Unknown error when creating mountpoint %1"), name);
        removeRow(item);
        dropDatabaseRow(event->id());
        emit mountPointAddError(event->code(), event->message());
    }
    handOverFolderCount();
}

// ---- deleting a folder ----

PFTP::PftpTask *pnMountPointModel::makeDeleteTask(const QString &name, const QString &path)
{
    const QString device = PNSettings::instance()->devName();
    QNetworkAccessManager *manager = Pelto::PHttpConfig::networkAccessManager();
    // m_deleteTask, when set, stands in for the real task and may return nullptr;
    // folderDeleteRequest() treats that like a failed start. A task is made a child of the model
    // and so does not outlive it.
    PFTP::PftpTask *task = m_deleteTask ? m_deleteTask(device, name, path, manager)
                                        : new PFTP::DeleteMountpointTask(device, name, path, manager);
    if (task)
        task->setParent(this);
    return task;
}

void pnMountPointModel::folderDeleteRequest(int row)
{
    pnMountPointItem *item = itemAt(row);
    if (!item)
        return;
    if (paused) {
        emit mountPointDeleteError(tr("Cannot delete folders while %1 paused...").arg(productName()));
        return;
    }
    const QString name = item->name();
    // A name stays in this list from the request until completedDelete() or a failed start, so one
    // folder has at most one delete task.
    if (deletingNames.contains(name)) {
        emit mountPointDeleteError(tr("Already deleting folder %1").arg(name));
        return;
    }
    // The broker may have dropped the copy already; the row is then marked without it.
    if (PManagedMountpoint *copy = managedById.value(item->mountpointId()))
        copy->startDelete();
    deletingNames.append(name);
    item->startDelete();

    PFTP::PftpTask *task = makeDeleteTask(name, item->path());
    if (!task || !task->start()) {
        const QString reason = task ? task->errorString() : QStringLiteral("no delete task");
        // A delete that never ran leaves the folder as it was: a later request may try again.
        deletingNames.removeAll(name);
        item->setDeleting(false);
        if (task)
            task->deleteLater();
        emit mountPointDeleteError(tr("Could not delete folder : %1").arg(reason));
        return;
    }
    // completedDelete() learns the folder's name from this map. A task whose start failed is not
    // entered.
    deleteTasks.insert(task, name);
    connect(task, &PFTP::PftpTask::completed, this, &pnMountPointModel::completedDelete);
    mpmLog()->trace(QStringLiteral("Starting delete of '%1'"), name);
}

void pnMountPointModel::completedDelete()
{
    auto *task = qobject_cast<PFTP::PftpTask *>(sender());
    if (!task || !deleteTasks.contains(task))
        return;
    // Taking the entry out makes a second completed signal of the same task fail the test above.
    const QString name = deleteTasks.take(task);
    const bool success = task->isSuccess();
    const QString reason = task->errorString();
    task->disconnect(this);
    task->deleteLater();

    pnMountPointItem *item = mChildrenByName.value(name);
    // Released after success and failure alike, so that a failed delete can be requested again and
    // a new folder may reuse the name.
    deletingNames.removeAll(name);
    // The row goes on the word of the task, not of the broker. MountpointRemoved() drops the copy
    // separately and may run before or after this.
    if (success && item) {
        mpmLog()->trace(QStringLiteral("Completed delete of '%1'"), name);
        removeRow(item);
        handOverFolderCount();
    } else if (success) {
        // The delete succeeded but no row has that name. The list and both indexes are logged so
        // that they can be compared for an entry one of them lacks.
        mpmLog()->error(QStringLiteral("Unknown return value for completedDelete '%1'"), name);
        for (pnMountPointItem *row : qAsConst(mChildren))
            mpmLog()->trace(QStringLiteral("mChildren        '%1'"), row->name());
        for (auto it = mChildrenByName.cbegin(); it != mChildrenByName.cend(); ++it)
            mpmLog()->trace(QStringLiteral("mChildrenByName  '%1'"), it.key());
        for (auto it = mChildrenByPath.cbegin(); it != mChildrenByPath.cend(); ++it)
            mpmLog()->trace(QStringLiteral("mChildrenByPath  '%1'"), it.value()->name());
    } else {
        // The folder is still there after a failed delete, so its row leaves the deleting state
        // and shows its ordinary one again.
        if (item)
            item->setDeleting(false);
        emit mountPointDeleteError(tr("Could not delete folder : %1").arg(reason));
    }
}
