// The uploader: runs the upload instances on the engine thread. Here only what the
// component functions wire and what the controller stops.
#pragma once

#include "pnflq.h"
#include "uploaderrorkind.h"
#include "uploadfileaction.h"

#include "stoplatch.h"
#include "../client/pnfilerevision.h"

#include <QAtomicInt>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QSslError>

class PUploader : public QObject
{
    Q_OBJECT

public:
    explicit PUploader(QObject *parent = nullptr);

    static int initCount();

public slots:
    void init();
    void stop(Pelto::StopLatchPtr latch);
    void UploadQueueHasFilesTest(PNFLq file);
    void UploadQueueRequestedStop(QSet<QString> files);
    void stopUploading(const QString &name);
    void deleteMountpointRequest(const QString &name);
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

signals:
    void addedDownload(PNFLq file);
    void removedDownload(PNFLq file);
    void updatedUpload(PNFLq file, PUpload::UploadFileAction action);
    void completedUploadTest(const QString &path, Pn::UploadError error, PNFileRevision revision);
    void uploadStoppedAsRequested();
    void hasFilesUploading(int count);
    void deleteMountPointConfirm(const QString &name, bool flag);

private:
    bool m_stopping = false;
};
