// The confirm state event (type 12): the full reconciliation of the sync folder. It gathers
// three views and compares them: the remote view R (a fresh listing of the sync root), the
// filesystem view F (a scan of the sync folder) and the database view D (the rows and cached
// folders held as synchronised). Every difference becomes a sub-event that the confirmation
// owns and runs itself, one after the other, outside the queue. Logger "PCONF".
//
//   start --getShares--> gotShares (applied to the shared folders)
//     --queued--> startLoadingRemoteData --getFileListing--> addFile / gotFolder ...
//     --fileListingCompletedR--> fileListingCompleted:
//          loadDatabaseData, loadFilesystemData (names into form C, the scan again),
//          processData (the comparison, pconfirmcomparison.cpp)
//     -> nothing differs: "UP TO DATE as per : %1" -> finishEvent
//     -> startProcessingEvents -> processEvent -> sub-event ... --eventCompleted-->
//          internalEventCompleted -> processEvent ... -> finishEvent (pconfirmfollowups.cpp)
//   finishEvent: after a success the rows left uploading are cleared; eventCompleted
//
// It succeeds when no failure was counted (shares, listing, scan, a sub-event other than an
// upload) and it was not aborted; a failed upload only blocks its files. A local root that is
// missing or not a folder ends it unsuccessfully before anything is compared, so that an
// unmounted sync folder never reads as everything deleted.
//
// Made by the sync controller (or the queue's clearAndConfirm) on the sync thread; the queue
// owns it until it hands it over.
#pragma once

#include "confirmentries.h"
#include "pabstractevent.h"

#include "psyncfile.h"
#include "psyncrequests.h"
#include "sharedfolder.h"

#include "pdlq.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>

namespace PSync {

class PConflictedFileEvent;
class PDeletePathEvent;
class PDownloadEvent;
class PLocalDeleteEvent;
class PLocalFolderAdded;
class PLocalMoveEvent;
class PMoveEvent;
class PRemoteFolderAdded;
class PUploadEvent;

class PConfirmStateEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    // How often names are brought into form C before the scan gives up.
    static constexpr int kMaxScanRestarts = 3;
    // A refused share list ends the confirmation this much later.
    static constexpr int kShareFailureDelayMs = 2000;

    explicit PConfirmStateEvent(const QUuid &stateUuid);
    ~PConfirmStateEvent() override;

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return Confirm; }
    bool isLocalOrigin() const override { return false; }
    bool coversPath(const QString &) const override { return true; }
    bool coversPathsBelow(const QString &) const override { return false; }
    QUuid uuid() const override { return m_stateUuid; }
    bool succeeded() const override { return m_failedEvents == 0 && !isAborted(); }

    // What the queue asks of a running confirmation: its upload covers the local path; a
    // queued remote delete lies above the path.
    bool uploadCoversPath(const QString &path) const;
    bool remoteDeleteCovers(const QString &path) const;

    // Tests: the confirmation stops after the comparison, before its sub-events run, and ends
    // unsuccessfully when anything was queued (plannedEvents tells what). The static form
    // applies to every confirmation made afterwards.
    void setStopBeforeProcessing(bool stop) { m_stopBeforeProcessing = stop; }
    static void setStopAllBeforeProcessing(bool stop);
    bool stoppedBeforeProcessing() const { return m_stopped; }
    // The queued sub-events in the order they run (or would run), not yet started.
    QList<PAbstractEvent *> plannedEvents() const;
    PAbstractEvent *runningEvent() const { return currentEvent; }
    // Tests shorten the wait after a refused share list.
    void setShareFailureDelay(int ms) { m_shareFailureDelayMs = ms; }
    qint64 totalEvents() const { return m_totalEvents; }
    qint64 doneEvents() const { return m_doneEvents; }
    qint64 failedEvents() const { return m_failedEvents; }

    // The views once gathered (tests and the benchmark).
    const ConfirmFileSet &filesystemFiles() const { return fsFiles; }
    const ConfirmFileSet &databaseFiles() const { return dbFiles; }
    const QSet<QString> &filesystemFolders() const { return fsFolders; }
    const ConfirmRemoteSet &listedEntries() const { return remoteEntries; }

public slots:
    void gotShares(SharedFolderSet shares, bool succeeded);
    void startLoadingRemoteData();
    void addFile(PDLq item);
    void gotFolder(QString remotePath);
    void fileListingCompleted(PSync::PSyncListRequest request, bool succeeded);
    void loadDatabaseData();
    // False when the scan could not be made (the local root, or names that stay unfixed).
    bool loadFilesystemData();
    void processData();
    void startProcessingEvents();
    void processEvent();
    void internalEventCompleted();
    void finishEvent();

private:
    enum class ScanResult { Done, Restart };
    ScanResult scanFolder(const QString &folder);
    void addAncestors(const QString &folder);
    void endListing();
    bool localRootUsable() const;
    // The comparison's parts (pconfirmcomparison.cpp).
    void compareLocalFolders();
    void compareRemoteFolders();
    void compareLocalFiles(const QSet<QString> &listedPaths);
    void compareRemoteFiles(const ConfirmRemoteSet &changed, const ConfirmRemoteSet &gone);
    void carryPendingRenames();
    // The queue operations.
    void queueLocalFolderAdd(const QString &localPath);
    void queueRemoteFolderAdd(const QString &remotePath);
    void queueLocalDelete(const QString &localPath);
    void queueRemoteDelete(const QString &remotePath);
    // Takes back the queued remote deletes of the path and of everything below it.
    void dropRemoteDeletesFrom(const QString &remotePath);
    void queueLocalMove(const QString &from, const QString &to, bool isFolder);
    void queueRemoteMove(const QString &from, const QString &to);
    void localFileChange(const QString &localPath, const QSet<QString> &listedPaths);
    void queueUpload(const QString &localPath);
    void remoteFileChange(const ConfirmRemoteEntry &entry);
    void queueConflict(const QString &remotePath);
    bool anythingQueued() const;
    void logSummary() const;
    QList<PAbstractEvent *> orderedEvents() const;
    void releaseSubEvent(PAbstractEvent *event);
    QString remoteOf(const QString &localPath) const;
    QString localOf(const QString &remotePath) const;

    QList<PDLq> remoteListing;
    ConfirmFileSet dbFiles;
    ConfirmFileSet fsFiles;
    ConfirmFileSet remoteFiles;
    QList<PSyncFile> pendingRenames;
    QSet<QString> fsFolders;
    QSet<QString> dbFolders;
    QSet<QString> dbRemoteFolders;
    QSet<QString> remoteFolders;
    ConfirmRemoteSet remoteEntries;
    ConfirmRemoteSet dbRemoteEntries;
    // Local paths the database holds a row or a folder for (the held name of case twins).
    QSet<QString> dbLocalPaths;

    PUploadEvent *uploadEvent = nullptr;
    PDownloadEvent *downloadEvent = nullptr;
    QList<PLocalMoveEvent *> localMoves;
    QList<PMoveEvent *> remoteMoves;
    // Ordered maps, so that a run is the same every time for the same difference.
    QMap<QString, PDeletePathEvent *> remoteDeletes;
    QMap<QString, PLocalDeleteEvent *> localDeletes;
    QMap<QString, PLocalFolderAdded *> localFolderAdds;
    QMap<QString, PRemoteFolderAdded *> remoteFolderAdds;
    QMap<QString, PConflictedFileEvent *> conflicts;
    QList<PAbstractEvent *> pendingEvents;
    PAbstractEvent *currentEvent = nullptr;
    qint64 m_totalEvents = 0;
    qint64 m_doneEvents = 0;
    qint64 m_failedEvents = 0;
    QUuid m_stateUuid;

    PSyncListRequest m_request;
    QList<QMetaObject::Connection> m_listingConnections;
    QMetaObject::Connection m_sharesConnection;
    bool m_listing = false;
    bool m_finished = false;
    bool m_processing = false;
    bool m_stopBeforeProcessing = false;
    bool m_stopped = false;
    int m_remoteRootParts = 0;
    int m_shareFailureDelayMs = kShareFailureDelayMs;
};

}
