// The scan manager: queues and runs the scans of the backup folders on the engine thread.
// Here only what the controller and the component functions use of it.
#pragma once

#include "scandeleteevent.h"

#include "stoplatch.h"

#include <QObject>
#include <QString>

class TheQueue;

class PScanManager : public QObject
{
    Q_OBJECT

public:
    explicit PScanManager(QObject *parent = nullptr);

    void setUploadQueue(TheQueue *queue) { m_queue = queue; }
    TheQueue *uploadQueue() const { return m_queue; }
    bool isStopping() const { return m_stopping; }

public slots:
    void queueScanByMpId(qint64 mountpointId);
    void queueEventScan(const QString &path);
    void stopScanning();
    void startScan(qint64 mountpointId, qint64 from, qint64 to);
    // No scan runs here, so the stop is answered at once.
    void stop(Pelto::StopLatchPtr latch);
    void deleteMountpointRequest(const QString &name);

signals:
    void scanStarted(const QString &name);
    void scanMpDone(const QString &name);
    void abortedAll();
    void deletedPath(scanDeleteEvent event);
    void deleteMountPointConfirm(const QString &name, bool flag);

private:
    TheQueue *m_queue = nullptr;
    bool m_stopping = false;
};
