// The upload queue manager: hands queued files to the uploader on the engine thread. Here
// only what the component functions wire and what the controller stops.
#pragma once

#include "pnflq.h"
#include "uploaderrorkind.h"

#include "stoplatch.h"
#include "../client/pnfilerevision.h"

#include <QObject>
#include <QSet>

class TheQueue : public QObject
{
    Q_OBJECT

public:
    explicit TheQueue(QObject *parent = nullptr);

    static int initCount();
    // How often loadMountpoints() has run in this process.
    static int loadMountpointsCount();
    bool isPaused() const { return m_paused; }
    bool isConnected() const { return m_connected; }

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

signals:
    void startUploading(PNFLq file);
    void clearFiles(QSet<QString> files);
    void QueueState(qint64 files, qint64 bytes, qint64 newFiles, qint64 newBytes);
    void deleteMountPointConfirm(const QString &name, bool flag);

private:
    bool m_stopping = false;
    bool m_paused = false;
    bool m_connected = false;
};
