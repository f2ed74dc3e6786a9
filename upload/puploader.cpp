#include "puploader.h"

#include "plog.h"

static auto *s_log = plog::logger("Up");
static QAtomicInt s_initCount;

PUploader::PUploader(QObject *parent)
    : QObject(parent)
{
}

int PUploader::initCount()
{
    return s_initCount.loadAcquire();
}

void PUploader::init()
{
    s_initCount.ref();
}

void PUploader::stop(Pelto::StopLatchPtr latch)
{
    if (m_stopping)
        return;
    m_stopping = true;
    if (latch)
        latch->release();
}

void PUploader::UploadQueueHasFilesTest(PNFLq) {}

void PUploader::UploadQueueRequestedStop(QSet<QString>) {}

void PUploader::stopUploading(const QString &)
{
    emit uploadStoppedAsRequested();
}

void PUploader::deleteMountpointRequest(const QString &name)
{
    emit deleteMountPointConfirm(name, false);
}

void PUploader::sslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    // Certificate errors are never ignored: the request fails.
    for (const QSslError &error : errors)
        s_log->error("SSL ERROR : %1", error.errorString());
}
