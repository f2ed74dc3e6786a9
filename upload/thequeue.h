// The upload queue manager: hands queued files to the uploader on the engine thread. Here
// only what the component functions wire and what the controller stops, the masters of the
// backup folders' managed mountpoints (one per pnt_mpl row, built and destroyed on the engine
// thread as the backup database announces its rows), and what a scan hands over: queued rows
// and the folder's totals (PScanUploadQueue). Nothing is handed to an uploader yet.
#pragma once

#include "pnflq.h"
#include "pnmpl.h"
#include "scanuploadqueue.h"
#include "uploaderrorkind.h"

#include "stoplatch.h"
#include "../client/pnfilerevision.h"

#include <QHash>
#include <QObject>
#include <QSet>

class PManagedMountpoint;

class TheQueue : public QObject, public PScanUploadQueue
{
    Q_OBJECT

public:
    explicit TheQueue(QObject *parent = nullptr);

    static int initCount();
    // How often loadMountpoints() has run in this process.
    static int loadMountpointsCount();
    bool isPaused() const { return m_paused; }
    // The master of a backup folder, or null; engine thread only.
    PManagedMountpoint *master(qint64 mountpointId) const { return m_masters.value(mountpointId); }
    bool isConnected() const { return m_connected; }

    // What a scan hands over (engine thread). A folder without a master is not counted.
    bool queueFile(PNFLq file) override;
    void startCountFiles(qint64 mountpointId) override;
    void countFile(qint64 mountpointId, qint64 bytes) override;
    void finishCountFiles(qint64 mountpointId) override;
    void countUnchangedFile(qint64 mountpointId, qint64 files, qint64 bytes) override;

public slots:
    void init();
    void stop(Pelto::StopLatchPtr latch);
    void loadMountpoints();
    void ApplicationPaused() { m_paused = true; }
    void ApplicationResumed() { m_paused = false; }
    void NetConnected() { m_connected = true; }
    void NetDisconnected() { m_connected = false; }
    void uploadCompletedSlot(const QString &path, Pn::UploadError error, PNFileRevision revision);
    void deleteMountpointRequest(const QString &name);
    // Row announcements of the backup database (engine thread).
    void mountpointInserted(PNMPL mpl);
    void mountpointRemoved(PNMPL mpl);
    void filesDeletedFromMountpoint(qint64 mountpointId, qint64 files, qint64 bytes);

signals:
    void startUploading(PNFLq file);
    void clearFiles(QSet<QString> files);
    void QueueState(qint64 files, qint64 bytes, qint64 newFiles, qint64 newBytes);
    void deleteMountPointConfirm(const QString &name, bool flag);

private:
    // Builds the master of a row unless the folder has one; it starts Ready.
    void addMaster(const PNMPL &row);

    // Children of this object, by backup folder id.
    QHash<qint64, PManagedMountpoint *> m_masters;
    bool m_stopping = false;
    bool m_paused = false;
    bool m_connected = false;
};
