// The download queue on the engine thread: stages records and hands them to the
// downloader. Here only what the component functions and the controller use of it.
#pragma once

#include "downloadtypes.h"
#include "pdlq.h"

#include "stoplatch.h"
#include "../client/initerror.h"

#include <QObject>
#include <QVariant>

namespace PDownload {

class PDownloadQueue : public QObject
{
    Q_OBJECT

public:
    explicit PDownloadQueue(QObject *parent = nullptr);

public slots:
    // Fails with "Invalid download cache" when the data folder is not a writable folder;
    // always ends with init_complete().
    void initializeDownloadQueue(Pelto::InitError *error, const QString &dataFolder);
    void stop(Pelto::StopLatchPtr latch);
    void ApplicationPaused() {}
    void ApplicationResumed() {}
    void NetConnected() {}
    void NetDisconnected() {}
    void completeDownload(PDLq item);
    void completeDownloadWithError(PDLq item, PDownload::DownloadError error, QVariant detail);
    void clearDownloadRequested(PDownload::DownloadType type);

signals:
    void init_complete();
    void queueChanged(qint64 files, qint64 bytes, qint64 doneFiles, qint64 doneBytes);
    void stopDownloading(PDLq item);
    void startDownload(PDLq item);
    void stopDownloadingError(const QString &text);
    void clearDownloadCompleted(PDownload::DownloadType type);
};

}
