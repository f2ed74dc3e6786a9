// The live state of one backup folder: totals, waiting uploads (new "ADD" and modified "MOD"),
// upload errors per kind, state, last completed batch and network share.
//
// One instance per folder is the master: the upload queue manager builds it from the folder's
// row on the engine thread and alone changes it. Every other instance is a copy, living on its
// holder's thread: it receives the master's state once (the sync answer) and then follows the
// master's jmm_ signals, turning them into the public signals for its holder, optionally
// coalesced by a timer (setUpdateInterval).
//
//   copy constructed ──requestSync──▶ mapper ──(queued)──▶ master.jmm_receiveSyncRequest(key)
//        ▲                                                        │
//        └──(queued) jmm_syncUpdateSlot ◀── mapper finds the copy by key ◀──┘
//   copy registers with the mapper, is wired to the master, emits syncFinished()
//
// Master and copies share no memory: everything crosses by queued signals or queued calls.
// Whoever creates an instance owns it and destroys it on the instance's own thread; the
// destructor unregisters it from the mapper (a master's destruction announces
// MountpointDeleted through the broker).
#pragma once

#include "errortally.h"
#include "mountpointstate.h"
#include "pnmpl.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>

class QTimer;

class PManagedMountpoint : public QObject
{
    Q_OBJECT

public:
    // The master of the folder `row` (or, when a master of that id is live already, a copy
    // wired to it without a sync answer).
    explicit PManagedMountpoint(const PNMPL &row, QObject *parent = nullptr);
    // A copy: starts empty and asks the folder's master for its state.
    PManagedMountpoint(qint64 id, const QString &name, const QString &path, QObject *parent = nullptr);
    ~PManagedMountpoint() override;

    // The instance's key in the mapper; made once at construction and kept.
    QString key() const { return m_key; }

    qint64 id() const { return m_id; }
    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString device() const { return m_device; }
    Pn::MountpointState state() const { return m_state; }
    QString typeText() const { return m_typeText; }
    qint64 files() const { return m_files; }
    qint64 bytes() const { return m_bytes; }
    qint64 newFiles() const { return m_newFiles; }
    qint64 newBytes() const { return m_newBytes; }
    qint64 modFiles() const { return m_modFiles; }
    qint64 modBytes() const { return m_modBytes; }
    qint64 queuedFiles() const { return m_queuedFiles; }
    qint64 queuedBytes() const { return m_queuedBytes; }
    qint64 unsynchedFiles() const { return m_newFiles + m_modFiles; }
    qint64 lastCompleted() const { return m_lastCompleted; }
    qint64 errorCount() const { return m_errorCount; }
    qint64 errorBytes() const { return m_errorBytes; }
    ErrorTallies errors() const { return m_errors; }
    bool isNetworkDrive() const { return m_networkDrive; }
    // The share's address; "127.0.0.1" for a folder that is not on a network share.
    QString ip() const;
    bool isRegisteredMaster() const { return m_registeredMaster; }
    bool isBlocked() const { return m_blocked; }
    int updateInterval() const { return m_updateInterval; }

    // Coalescing interval of filesChanged and unsynchedFilesChanged; 0 emits each at once.
    void setUpdateInterval(int ms);
    // Called by the holder of a copy when the user deletes the folder: this instance stops
    // following counters and state, and asks the master to enter MountpointDeleting.
    void startDelete();
    // Master: the folder lies on a network share.
    void setNetworkDrive();
    // Master: the row to write back to the database.
    PNMPL toMPL() const;

signals:
    // Master to copies.
    void jmm_isNetworkDrive();
    void jmm_filesChanged(qint64 files, qint64 bytes);
    void jmm_unsynchedFilesChanged(qint64 newfiles, qint64 newbytes, qint64 modfiles, qint64 modbytes,
                                   qint64 toalfiles, qint64 totalbytes);
    void jmm_stateChanged(Pn::MountpointState newstate);
    void jmm_errorChanged(Pn::UploadError error, qint64 f, qint64 b, qint64 files, qint64 bytes);
    void jmm_lastcompletedChanged(qint64 newlastcompleted);
    // For holders.
    void queueChanged();
    void filesChanged(qint64 files, qint64 bytes);
    void unsynchedFilesChanged(qint64 newfiles, qint64 newbytes, qint64 modfiles, qint64 modbytes,
                               qint64 toalfiles, qint64 totalbytes);
    void stateChanged(Pn::MountpointState state);
    void syncFinished();
    void lastCompletedChanged();
    // Copy to master.
    void jmm_startedDelete();
    void gotError();

public slots:
    // Operations of the master; the forms without `update` mean update = true.
    void setFiles(qint64 files, qint64 bytes, bool update);
    void setFiles(qint64 files, qint64 bytes) { setFiles(files, bytes, true); }
    void addFiles(qint64 files, qint64 bytes, bool update);
    void addFiles(qint64 files, qint64 bytes) { addFiles(files, bytes, true); }
    void setState(Pn::MountpointState state, bool update);
    void setState(Pn::MountpointState state) { setState(state, true); }
    void setModFiles(qint64 files, qint64 bytes, bool update);
    void setModFiles(qint64 files, qint64 bytes) { setModFiles(files, bytes, true); }
    void setNewFiles(qint64 files, qint64 bytes, bool update);
    void setNewFiles(qint64 files, qint64 bytes) { setNewFiles(files, bytes, true); }
    void addModFiles(qint64 files, qint64 bytes, bool update);
    void addModFiles(qint64 files, qint64 bytes) { addModFiles(files, bytes, true); }
    void addNewFiles(qint64 files, qint64 bytes, bool update);
    void addNewFiles(qint64 files, qint64 bytes) { addNewFiles(files, bytes, true); }
    void addQueuedFiles(qint64 files, qint64 bytes, const QString &cmd, bool update);
    void addQueuedFiles(qint64 files, qint64 bytes, const QString &cmd) { addQueuedFiles(files, bytes, cmd, true); }
    // Completed uploads leave the queue; counts never go below 0.
    void completeQueuedFiles(qint64 files, qint64 bytes, const QString &cmd, bool update);
    void completeQueuedFiles(qint64 files, qint64 bytes, const QString &cmd)
    {
        completeQueuedFiles(files, bytes, cmd, true);
    }
    // Files removed from the folder (no clamping).
    void deleteFiles(qint64 files, qint64 bytes, bool update);
    void deleteFiles(qint64 files, qint64 bytes) { deleteFiles(files, bytes, true); }
    void addError(Pn::UploadError error, qint64 bytes);
    void clearErrors();
    void clearErrors(Pn::UploadError error, qint64 files, qint64 bytes);
    // Rows taken out of the queue without an upload (no clamping).
    void removeQueuedFiles(qint64 newfiles, qint64 newbytes, qint64 modfiles, qint64 modbytes);
    void resetQueue();
    QPair<qint64, qint64> errorsByType(Pn::UploadError errorType) const;
    bool hasError() const { return !m_errors.isEmpty(); }

    // The channel from the master to its copies.
    void jmm_isNetworkDriveSlot();
    void jmm_filesChangedSlot(qint64 files, qint64 bytes);
    void jmm_unsynchedFilesChangedSlot(qint64 newfiles, qint64 newbytes, qint64 modfiles, qint64 modbytes,
                                       qint64 queuedfiles, qint64 queuedbytes);
    void jmm_stateChangedSlot(Pn::MountpointState state);
    // Clears the delete block and asks the master for its state again.
    void jmm_startSyncRequest();
    // Master: answers the copy of that key through the mapper. The copy is named by key, never
    // by pointer: it may be gone by the time the request is handled.
    void jmm_receiveSyncRequest(const QString &objectid);
    void jmm_syncUpdateSlot(qint64 files, qint64 bytes, qint64 newfiles, qint64 newbytes, qint64 modfiles,
                            qint64 modbytes, qint64 queuedfiles, qint64 queuedbytes, Pn::MountpointState state,
                            const QVariantList &lst);
    void jmm_lastCompletedUpdated(qint64 lastCompleted);
    void jmm_updateQueuedFilesTimeout();
    void jmm_updateFilesTimeout();
    void jmm_deleteRequest();
    void jmm_errorUpdateSlot(Pn::UploadError error, qint64 f, qint64 b, qint64 files, qint64 bytes);

private:
    friend class PManagedMountpointMapper;

    enum class Channel { Files, Queued };

    void emitUnsynched();
    // One waiting pair (new or modified): set, or add to it and to the batch totals.
    void setWaiting(qint64 &count, qint64 &size, qint64 files, qint64 bytes, bool update);
    void addWaiting(qint64 &count, qint64 &size, qint64 files, qint64 bytes, bool update);
    // A copy takes the six waiting counters from its master.
    void storeWaiting(qint64 newfiles, qint64 newbytes, qint64 modfiles, qint64 modbytes, qint64 queuedfiles,
                      qint64 queuedbytes);
    // Announces one change of a public counter signal, through the channel's timer when coalescing.
    void announce(Channel channel);
    void emitChannel(Channel channel);

    QString m_key;
    Pn::MountpointState m_state = Pn::MountpointNew;
    QString m_name;
    QString m_path;
    QString m_typeText;
    QString m_device;
    qint64 m_id = 0;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    qint64 m_newFiles = 0;
    qint64 m_newBytes = 0;
    qint64 m_modFiles = 0;
    qint64 m_modBytes = 0;
    qint64 m_queuedFiles = 0;
    qint64 m_queuedBytes = 0;
    ErrorTallies m_errors;
    qint64 m_errorCount = 0;
    qint64 m_errorBytes = 0;
    bool m_blocked = false;
    bool m_registeredMaster = false;
    int m_updateInterval = 0;
    QTimer *m_queuedTimer = nullptr;
    QTimer *m_filesTimer = nullptr;
    qint64 m_lastCompleted = 0;
    bool m_networkDrive = false;
    QString m_ip;

    // Built from a row: may become the master. A copy never does.
    bool m_fromRow = false;
    // Registered in the mapper's table of its id (as master or wired copy).
    bool m_wired = false;
};

Q_DECLARE_METATYPE(PManagedMountpoint *)
