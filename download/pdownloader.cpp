#include "pdownloader.h"

#include <QAtomicInt>

static QAtomicInt s_initCount;

namespace PDownload {

PDownloader::PDownloader(QObject *parent)
    : QObject(parent)
{
}

int PDownloader::initCount()
{
    return s_initCount.loadAcquire();
}

void PDownloader::init(const QString &, const QString &, qint64, bool, int)
{
    s_initCount.ref();
}

void PDownloader::stop(Pelto::StopLatchPtr latch)
{
    if (latch)
        latch->release();
}

void PDownloader::stopDownload(PDLq) {}

void PDownloader::startDownload(PDLq) {}

void PDownloader::stopDownloadingError(const QString &) {}

void PDownloader::downloadRateChanged(qint64) {}

void PDownloader::maxDownloadsChanged(int) {}

}
