// The server side of paths that vanished from a backup folder (or became excluded): each is
// deleted on the service, one request at a time, and once the service has confirmed it (or
// answers 404, already gone) its rows leave the backup database, so the folder's totals drop.
//
//   addToDeleteQueue ─▶ queue ─(tick, one entry)─▶ shouldDelete? ─no─▶ dropped (logged)
//                                                      │yes
//                                                      ▼
//                                  POST ?dl=true | ?dlDir=true ─▶ _deleteRequestFinished
//                                                      200/404: rows removed; else logged
//
// A path already waiting, or on its way, is not queued again when a later scan reports it.
// Before each request it checks that the backup folder is present (its path is there and,
// on Linux, its drive is still mounted) and that the path really is gone, hidden while hidden
// files are not backed up, or excluded. A failed request is not retried: the rows stay and
// the next scan reports the path again.
//
// The process-wide pftpExec: installFactory() makes pftpExec::instance() answer one of these.
// Lives on the GUI thread and is never destroyed before the program ends (tests make their
// own). The network access manager is the HTTP configuration's and is not owned.
#pragma once

#include "pftpexec.h"
#include "scandeleteevent.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>

class excludeList;
class PManagedMountpoint;
class QNetworkReply;

class PftpDeleteQueue : public pftpExec
{
    Q_OBJECT

public:
    // The Part of the delete pace: one entry per tick, so at most four requests a second.
    static constexpr int kTickMs = 250;
    // A request that moves no byte for this long fails, so the queue never stalls for good.
    static constexpr int kTransferTimeoutMs = 60000;

    explicit PftpDeleteQueue(int tickMs = kTickMs);
    ~PftpDeleteQueue() override;

    // Makes pftpExec::instance() create a PftpDeleteQueue; false once an instance exists.
    static bool installFactory();

    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    int queuedCount() const { return m_deleteQueue.size(); }
    bool isBusy() const { return m_busy; }
    bool hasMountpoint(qint64 id) const { return m_mountpoints.contains(id); }

public slots:
    void addToDeleteQueue(scanDeleteEvent event);
    void processDeleteQueue();
    void _deleteRequestFinished();
    void MountpointAdded(qint64 MountpointId, const QString &MountpointName, const QString &MountpointPath);
    void MountpointRemoved(qint64 MountpointId);

private:
    bool shouldDelete(scanDeleteEvent &event);
    void sendDelete(const scanDeleteEvent &event);
    void removeRows(const scanDeleteEvent &event);
    // Names one path of one backup folder in the queue.
    static QString queueKey(const scanDeleteEvent &event);

    bool m_busy = false;
    // Copies of the live backup folders, children of this object.
    QHash<qint64, PManagedMountpoint *> m_mountpoints;
    QList<scanDeleteEvent> m_deleteQueue;
    // The queueKey() of every entry of m_deleteQueue.
    QSet<QString> m_queued;
    QPointer<QNetworkReply> m_reply;
    scanDeleteEvent m_current;
    QTimer m_tick;
    excludeList *m_excluder = nullptr;
    int m_transferTimeoutMs = kTransferTimeoutMs;
};
