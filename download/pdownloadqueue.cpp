#include "pdownloadqueue.h"

#include "plog.h"

#include <QFileInfo>

static auto *s_log = plog::logger("DownloadQueue");

namespace PDownload {

PDownloadQueue::PDownloadQueue(QObject *parent)
    : QObject(parent)
{
}

void PDownloadQueue::initializeDownloadQueue(Pelto::InitError *error, const QString &dataFolder)
{
    const QFileInfo folder(dataFolder);
    if (!folder.isDir() || !folder.isWritable()) {
        s_log->error("Unable to open the download cache in %1", dataFolder);
        if (error)
            *error = Pelto::InitError::failure(QStringLiteral("Invalid download cache"));
    }
    emit init_complete();
}

void PDownloadQueue::stop(Pelto::StopLatchPtr latch)
{
    if (latch)
        latch->release();
}

void PDownloadQueue::completeDownload(PDLq) {}

void PDownloadQueue::completeDownloadWithError(PDLq, PDownload::DownloadError, QVariant) {}

void PDownloadQueue::clearDownloadRequested(PDownload::DownloadType type)
{
    emit clearDownloadCompleted(type);
}

}
