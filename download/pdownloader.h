// The downloader on a thread of its own: runs the download instances. Here only what the
// component functions wire and what the controller stops.
#pragma once

#include "downloadtypes.h"
#include "pdlq.h"

#include "stoplatch.h"

#include <QObject>
#include <QVariant>

namespace PDownload {

class PDownloader : public QObject
{
    Q_OBJECT

public:
    explicit PDownloader(QObject *parent = nullptr);

    // How often init(...) has run in this process.
    static int initCount();

public slots:
    void init(const QString &user, const QString &password, qint64 rate, bool paused, int maxDownloads);
    void stop(Pelto::StopLatchPtr latch);
    void stopDownload(PDLq item);
    void startDownload(PDLq item);
    void stopDownloadingError(const QString &text);
    void downloadRateChanged(qint64 rate);
    void maxDownloadsChanged(int count);

signals:
    void addedDownload(PDLq item);
    void updatedDownload(PDLq item, PDownload::DownloadFileAction action);
    void removedDownload(PDLq item);
    void clearDownloadsForQueue(const QString &queueId);
    void addCompletedDownload(PDLq item);
    void addErrorDownload(PDLq item, PDownload::DownloadError error, QVariant detail);
};

}
