// The backup-folder list behind the main window's Backup page: one row (pnMountPointItem) per
// backup folder, in the order the mountpoint broker announced them. It is also the GUI's entry
// for adding a folder (a createMountpointEvent), deleting one (a delete task), and asking the
// scan manager for scans; it builds the account line, keeps the process-wide folder count of
// the application state current and owns the GUI-thread copies of the folders' managed
// mountpoints.
//
//   folderDropped(path) ──refusals──▶ mountPointAddError(code, text)
//        │ event valid and ready: pending, startNetwork()
//        ▼
//   event finished() ──no row yet──▶ retried each second (the event's return timer)
//        │ row announced by the broker (MountpointAdded)
//        ▼
//   success: mountPointAdded(name, id)      failure: row and its pnt_mpl row dropped
//
// A process-wide singleton on the GUI thread (instance()); tests make models of their own.
// The broker, the scan manager, the application state and the presence watcher reach it by
// queued signals. The presence watcher runs on a thread the model makes at construction and
// ends with stopPresenceWatcher() (the controller's shutdown, or the destructor).
#pragma once

#include "accountinfo.h"
#include "createmountpointevent.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <functional>

class PManagedMountpoint;
class QNetworkAccessManager;
class QThread;
class excludeList;
class pnMountPointItem;
namespace PFTP {
class PftpTask;
}

class pnMountPointModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The managed copies coalesce their counter signals over this interval.
    static constexpr int kCopyUpdateIntervalMs = 250;
    // The presence watcher's thread is waited for this long when it stops.
    static constexpr int kPresenceStopWaitMs = 5000;

    // Seams: what makes a folder creation and a folder delete. Unset, the real ones.
    using CreateEventFactory = std::function<createMountpointEvent *(
        const QString &path, bool networkFolderExists, const QString &ip, const QStringList &paths,
        const QStringList &names)>;
    using DeleteTaskFactory = std::function<PFTP::PftpTask *(const QString &deviceName, const QString &name,
                                                             const QString &path, QNetworkAccessManager *manager)>;

    static pnMountPointModel *instance();

    explicit pnMountPointModel(QObject *parent = nullptr);
    ~pnMountPointModel() override;

    void setCreateEventFactory(CreateEventFactory factory) { m_createEvent = std::move(factory); }
    void setDeleteTaskFactory(DeleteTaskFactory factory) { m_deleteTask = std::move(factory); }

    // One row more than there are folders when there are none: the empty-state row.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The painter reads rows through itemAt(); data() has nothing to give.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Null outside the list (and for the empty-state row).
    pnMountPointItem *itemAt(int row) const;
    int folderCount() const { return mChildren.size(); }

    // Our startScan() to the manager's, its scanStarted() to scanStarted(), its scanMpDone()
    // and scanMpAborted() to scanFinished().
    void setScanManager(QObject *scanManager);
    void setMaintenance(bool on);
    bool isMaintenance() const { return maintenance; }
    bool isPaused() const { return paused; }
    bool isConnected() const { return connected; }
    Pelto::AccountInfo accountInfo() const { return account; }
    QString accountText() const;
    // startScan(id, capacity, usage) for every row no exclusion keeps out.
    void scanAllMountpoints();

    // The managed copy of a folder; null when none is held.
    PManagedMountpoint *managedCopy(qint64 id) const { return managedById.value(id); }
    bool isCreationPending(const QString &name) const { return pendingCreates.contains(name); }
    QStringList deletingFolders() const { return deletingNames; }

    // Quits and joins the presence watcher's thread; the watcher comes back to this thread.
    void stopPresenceWatcher();
    bool isPresenceWatcherRunning() const;

    // The folder is not there (its path or drive gone, or another drive in its place).
    bool isAbsent(const QString &name) const;
    // The watcher does not see the folder's changes: it is scanned at an interval only.
    bool isCheckedByScheduleOnly(const QString &name) const { return scheduleOnly.contains(name); }
    // What the folder's row says of its presence and watching; empty while nothing is amiss.
    QString stateText(const QString &name) const;

signals:
    void maintainanceChanged(bool on);
    // The account line, rich text.
    void updateCapacityString(const QString &text);
    // A folder whose creation succeeded; the controller connects it to the backup scheduler.
    void mountPointAdded(const QString &name, qint64 id);
    void mountPointAddError(createMountpointEvent::createError code, const QString &text);
    void mountPointDeleteError(const QString &text);
    // Folder id, then the account's capacity and usage, or 0 and 0; the scan manager reads
    // only the id.
    void startScan(qint64 mountpointId, qint64 capacity, qint64 usage);

public slots:
    void PausedApp();
    void ResumedApp();
    void ConnectedHTTP();
    void DisconnectedHTTP();
    void AccountInfoChanged(Pelto::AccountInfo info);
    void useScheduledBackupStateChanged(bool use);
    void pathAppeared(const QString &path);
    void pathDissappeared(const QString &path);
    void scanStarted(const QString &name);
    void scanFinished(const QString &name);
    void restoring(const QString &name);
    void mountPointIsWaitingForSchedule(const QString &name);
    // The scheduler's judgement of a folder's presence (its drive's identity, an emptied root).
    void mountPointIsNotPresent(const QString &name);
    void mountPointIsNowPresent(const QString &name);
    void mountPointIsCheckedByScheduleOnly(const QString &name);
    void mountPointIsWatched(const QString &name);
    void scheduleUpdated(QDateTime next, QDateTime second, QDateTime third, bool flag);
    void excludesUpdated(const QStringList &rules);
    void startScanofIndex(const QModelIndex &index);
    void folderDropped(const QString &path);
    void createMountPointFinished(const QString &name);
    void folderDeleteRequest(int row);
    void completedDelete();
    void MountpointAdded(qint64 id, const QString &name, const QString &path);
    void MountpointRemoved(qint64 id);
    void updateData(int row);

private slots:
    // A row's update(): refreshes the row that object occupies now.
    void rowUpdated();

private:
    void init();
    void applyPaused(bool on);
    void applyConnected(bool on);
    void removeRow(pnMountPointItem *item);
    // The folder's pnt_mpl row goes too; the upload queue manager then drops its master and
    // the broker announces it gone.
    void dropDatabaseRow(qint64 id);
    void handOverFolderCount();
    QStringList rowPaths() const;
    QStringList rowNames() const;
    bool allRowsExcluded() const;
    createMountpointEvent *makeCreateEvent(const QString &path, bool network, const QString &ip);
    PFTP::PftpTask *makeDeleteTask(const QString &name, const QString &path);

    QList<pnMountPointItem *> mChildren;
    QMap<QString, pnMountPointItem *> mChildrenByName;
    QMap<QString, pnMountPointItem *> mChildrenByPath;
    QMap<QString, createMountpointEvent *> pendingCreates;
    QStringList deletingNames;
    // The running delete tasks and the folder each deletes.
    QHash<PFTP::PftpTask *, QString> deleteTasks;
    QObject *scanManager = nullptr;
    bool paused = false;
    bool connected = false;
    bool useSchedule = false;
    excludeList *exclusions = nullptr;
    QHash<qint64, PManagedMountpoint *> managedById;
    QHash<QString, PManagedMountpoint *> managedByName;
    QHash<QString, PManagedMountpoint *> managedByPath;
    Pelto::AccountInfo account;
    bool maintenance = false;
    QSet<QString> scheduleOnly;
    // The count last handed to the application state; logged when it changes.
    int handedOverCount = -1;

    QThread *presenceThread = nullptr;
    bool movedPresenceWatcher = false;
    CreateEventFactory m_createEvent;
    DeleteTaskFactory m_deleteTask;
};
