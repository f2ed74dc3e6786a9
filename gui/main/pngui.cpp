#include "pngui.h"

#include "pdownloadguimodel.h"
#include "puploadmodel.h"

#include <QCloseEvent>

pnGui::pnGui(PBackupScheduler *, PDownload::PDownloadGuiModel *downloads, PUpload::PUploadModel *uploads,
             QWidget *parent)
    : QWidget(parent)
{
    if (downloads)
        connect(downloads, &PDownload::PDownloadGuiModel::bytesUpdated, this, &pnGui::downloadProgressSlot);
    if (uploads)
        connect(uploads, &PUpload::PUploadModel::bytesUpdated, this, &pnGui::uploadProgressSlot);
}

void pnGui::init()
{
    ++m_listingRequests;
}

void pnGui::showPage(int page)
{
    m_page = page == SettingsPage ? SettingsPage : FirstPage;
}

void pnGui::clearDownloadQueueCompleted(PDownload::DownloadType) {}

void pnGui::AccountInfoChanged(Pelto::AccountInfo) {}

void pnGui::schedulingChangeOk(bool, bool) {}

void pnGui::uploadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                               qint64 bytesPerSecond)
{
    m_uploadProgress = {filesDone, bytesDone, filesTotal, bytesTotal, bytesPerSecond};
}

void pnGui::downloadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                                 qint64 bytesPerSecond)
{
    m_downloadProgress = {filesDone, bytesDone, filesTotal, bytesTotal, bytesPerSecond};
}

void pnGui::closeEvent(QCloseEvent *event)
{
    event->ignore();
    emit windowClosedByUser();
}
